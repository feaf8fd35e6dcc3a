// The two floating editing panels: their texts and rules headless, and their fields on real widgets offscreen.
#include "Orvex/Inspector/AutoFocusedTextField.h"
#include "Orvex/Inspector/BookmarkEditHUDView.h"
#include "Orvex/Inspector/InlineEditField.h"
#include "Orvex/Inspector/RouteEditHUDView.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace orvex {
namespace {

TEST(RouteEditHUDTest, DistanceStatusAndFinishFollowTheValues)
{
    struct Distance {
        double meters;
        const char* text;
    } distances[] = {{0, "--"}, {-3, "--"}, {std::nan(""), "--"}, {999.4, "999 m"}, {999.6, "1000 m"},
                     {1000, "1.00 km"}, {1500, "1.50 km"}};
    for (const Distance& d : distances)
        EXPECT_EQ(RouteEditHUD::distanceText(d.meters), QString::fromUtf8(d.text)) << d.meters;

    struct Count {
        int count;
        const char* status;
        bool finish;
        const char* tooltip;
    } counts[] = {{0, "在地圖上點選必經點...", false, "至少需要 2 個必經點"},
                  {1, "已選擇 1 個必經點", false, "至少需要 2 個必經點"},
                  {2, "已選擇 2 個必經點", true, "完成路線建立"}};
    for (const Count& c : counts) {
        RouteEditHUD hud;
        hud.waypointCount = c.count;
        int finished = 0;
        hud.onFinish = [&] { ++finished; };
        EXPECT_EQ(hud.statusText(), QString::fromUtf8(c.status));
        EXPECT_EQ(hud.finishTooltip(), QString::fromUtf8(c.tooltip));
        hud.finish();
        EXPECT_EQ(finished, c.finish ? 1 : 0);
    }
}

// The check mark taken while the save waits for the last edits: the panel says the route is being saved, and its
// finish, undo, redo, mode and return-to-start wait with it; the cross still answers (it lands the save at once).
TEST(RouteEditHUDTest, WhileTheSaveWaitsThePanelSaysSoAndItsButtonsWait)
{
    RouteEditHUD hud;
    hud.waypointCount = 3;
    hud.canUndo = hud.canRedo = true;
    hud.isSaving = true;
    QStringList calls;
    hud.onFinish = [&] { calls << QStringLiteral("finish"); };
    hud.onUndo = [&] { calls << QStringLiteral("undo"); };
    hud.onRedo = [&] { calls << QStringLiteral("redo"); };
    hud.setSelectedTransportMode = [&](MovementMode) { calls << QStringLiteral("mode"); };
    hud.setIsReturnToStart = [&](bool) { calls << QStringLiteral("return"); };
    hud.onCancel = [&] { calls << QStringLiteral("cancel"); };
    EXPECT_EQ(hud.statusText(), QStringLiteral("正在儲存路線..."));
    EXPECT_FALSE(hud.isFinishEnabled());
    hud.finish();
    hud.undo();
    hud.redo();
    hud.chooseMode(MovementMode::car);
    hud.setReturnToStart(true);
    hud.cancel();
    EXPECT_EQ(calls, QStringList{QStringLiteral("cancel")});
}

TEST(RouteEditHUDTest, CommittedNamesAreTrimmedAndABlankNameKeepsTheRoutesName)
{
    struct Case {
        const char* typed;
        const char* reported;
    } cases[] = {{" \t河濱\u3000 ", "河濱"}, {"   ", "舊名"}, {"", "舊名"}, {"新\n名", "新\n名"}};
    for (const Case& c : cases) {
        RouteEditHUD hud;
        hud.route.name = QStringLiteral("舊名");
        QStringList reported;
        hud.onRename = [&](const QString& name) { reported << name; };
        hud.beginRename();
        EXPECT_EQ(hud.editingName, QStringLiteral("舊名"));
        hud.editingName = QString::fromUtf8(c.typed);
        hud.commitRename();
        EXPECT_FALSE(hud.isEditing);
        EXPECT_EQ(reported, QStringList{QString::fromUtf8(c.reported)}) << c.typed;
    }
}

struct RouteHarness {
    explicit RouteHarness(RouteEditHUD hud)
    {
        auto* layout = new QVBoxLayout(window.get());
        other = new QLineEdit(window.get());
        layout->addWidget(other);
        hud.onRename = [this](const QString& name) { log << QStringLiteral("rename:") + name; };
        hud.onUndo = [this] { log << QStringLiteral("undo"); };
        hud.setSelectedTransportMode = [this](MovementMode mode) { log << QStringLiteral("mode:") + toRaw(mode); };
        view = new RouteEditHUDView(std::move(hud), window.get());
        layout->addWidget(view);
        window->show();
        window->activateWindow();
        ready = QTest::qWaitForWindowActive(window.get());
    }
    InlineEditField* beginRename()
    {
        QTest::mouseClick(view->nameLabel(), Qt::LeftButton);
        InlineEditField* field = view->renameField();
        if (field)
            (void)QTest::qWaitFor([&] { return field->hasFocus(); }, 2000);
        return field;
    }

    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QLineEdit* other = nullptr;
    RouteEditHUDView* view = nullptr;
    QStringList log;
    bool ready = false;
};

RouteEditHUD sampleRoute()
{
    RouteEditHUD hud;
    hud.route.name = QStringLiteral("河濱散步");
    hud.waypointCount = 1;
    return hud;
}

TEST(RouteEditHUDViewTest, ClickingTheNameRenamesInPlaceWithTheWholeNameSelected)
{
    struct Case {
        const char* what;
        std::function<void(RouteHarness&, InlineEditField*)> end;
        QStringList log;
    } cases[] = {
        {"Return commits the trimmed text",
         [](RouteHarness&, InlineEditField* f) {
             QTest::keyClicks(f, QStringLiteral(" Riverside "));
             QTest::keyClick(f, Qt::Key_Return);
         },
         {"rename:Riverside"}},
        {"Escape cancels",
         [](RouteHarness&, InlineEditField* f) {
             QTest::keyClicks(f, QStringLiteral("x"));
             QTest::keyClick(f, Qt::Key_Escape);
         },
         {}},
        {"focus leaving cancels",
         [](RouteHarness& h, InlineEditField* f) {
             QTest::keyClicks(f, QStringLiteral("x"));
             h.other->setFocus(Qt::MouseFocusReason);
         },
         {}},
    };
    for (const Case& c : cases) {
        RouteHarness h(sampleRoute());
        ASSERT_TRUE(h.ready);
        InlineEditField* field = h.beginRename();
        ASSERT_TRUE(field) << c.what;
        EXPECT_TRUE(field->hasFocus()) << c.what;
        EXPECT_EQ(field->selectedText(), QStringLiteral("河濱散步")) << c.what;
        EXPECT_FALSE(h.view->nameLabel()->isVisible());
        c.end(h, field);
        QTest::qWait(0);
        EXPECT_EQ(h.log, c.log) << c.what;
        EXPECT_FALSE(h.view->hud().isEditing) << c.what;
        EXPECT_TRUE(h.view->nameLabel()->isVisible()) << c.what;
        EXPECT_FALSE(h.view->renameField()) << c.what;
    }
}

TEST(RouteEditHUDViewTest, DisabledControlsCallNothingAndTheSwitchStaysUsable)
{
    RouteEditHUD hud = sampleRoute();
    hud.isTransportModeDisabled = true;
    hud.selectedTransportMode = MovementMode::car;
    bool returnToStart = false;
    hud.setIsReturnToStart = [&](bool value) { returnToStart = value; };
    RouteHarness h(std::move(hud));
    ASSERT_TRUE(h.ready);
    EXPECT_TRUE(h.view->modeButton(MovementMode::car)->isChecked());
    EXPECT_FALSE(h.view->modeButton(MovementMode::walk)->isEnabled());
    QTest::mouseClick(h.view->modeButton(MovementMode::walk), Qt::LeftButton);
    QTest::mouseClick(h.view->undoButton(), Qt::LeftButton);
    EXPECT_TRUE(h.log.isEmpty());
    EXPECT_FALSE(h.view->finishButton()->isEnabled());
    EXPECT_EQ(h.view->finishButton()->toolTip(), QStringLiteral("至少需要 2 個必經點"));
    h.view->returnToStartSwitch()->click();
    EXPECT_TRUE(returnToStart);
    EXPECT_EQ(h.view->statusLabel()->text(), QStringLiteral("已選擇 1 個必經點"));
    EXPECT_EQ(h.view->distanceLabel()->text(), QStringLiteral("--"));
}

struct BookmarkHarness {
    explicit BookmarkHarness(std::optional<CodableCoordinate> coordinate, bool withCancel = true)
    {
        auto* layout = new QVBoxLayout(window.get());
        other = new QLineEdit(window.get());
        layout->addWidget(other);
        BookmarkEditHUD hud;
        hud.title = title;
        hud.coordinate = coordinate;
        hud.setTitle = [this](const QString& text) { title = text; };
        hud.onTitleCommitted = [this](const QString& text) { log << QStringLiteral("title:") + text; };
        hud.onFinish = [this] { log << QStringLiteral("finish"); };
        if (withCancel)
            hud.onCancel = [this] { log << QStringLiteral("cancel"); };
        view = new BookmarkEditHUDView(std::move(hud), window.get());
        layout->addWidget(view);
        window->show();
        window->activateWindow();
        ready = QTest::qWaitForWindowActive(window.get())
            && QTest::qWaitFor([&] { return view->titleField()->hasFocus(); }, 2000);
    }

    QString title = QStringLiteral("台北101");
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QLineEdit* other = nullptr;
    BookmarkEditHUDView* view = nullptr;
    QStringList log;
    bool ready = false;
};

TEST(BookmarkEditHUDViewTest, TitleFieldTakesTheFocusAndSelectsTheTitleOnceOnly)
{
    BookmarkHarness h(CodableCoordinate{25.0339639, -121.5});
    ASSERT_TRUE(h.ready);
    AutoFocusedTextField* field = h.view->titleField();
    EXPECT_EQ(field->selectedText(), QStringLiteral("台北101"));
    EXPECT_EQ(h.view->coordinateLabel()->text(), QStringLiteral("25.033964, -121.500000"));

    // Typing replaces the selected title and lands in the owner's text at once.
    QTest::keyClicks(field, QStringLiteral("Office"));
    EXPECT_EQ(h.title, QStringLiteral("Office"));

    // Shown again, or given a new title from outside: no second focus grab, no new selection.
    h.other->setFocus(Qt::MouseFocusReason);
    field->hide();
    field->show();
    QTest::qWait(20);
    EXPECT_FALSE(field->hasFocus());
    BookmarkEditHUD updated = h.view->hud();
    updated.title = QStringLiteral("外面改的");
    h.view->setHUD(updated);
    EXPECT_EQ(field->text(), QStringLiteral("外面改的"));
    EXPECT_TRUE(field->selectedText().isEmpty());
    // Focus leaving neither commits nor cancels.
    EXPECT_TRUE(h.log.isEmpty());
}

TEST(BookmarkEditHUDViewTest, ReturnReportsTheTitleAndFinishesOnlyWithACoordinate)
{
    struct Case {
        const char* what;
        std::optional<CodableCoordinate> coordinate;
        bool withCancel;
        Qt::Key key;
        QStringList log;
    } cases[] = {
        {"Return with a coordinate", CodableCoordinate{1, 2}, true, Qt::Key_Return, {"title:台北101", "finish"}},
        {"Return without one", std::nullopt, true, Qt::Key_Return, {"title:台北101"}},
        {"Escape cancels the whole edit", CodableCoordinate{1, 2}, true, Qt::Key_Escape, {"cancel"}},
        {"Escape without a handler is still consumed", std::nullopt, false, Qt::Key_Escape, {}},
    };
    for (const Case& c : cases) {
        BookmarkHarness h(c.coordinate, c.withCancel);
        ASSERT_TRUE(h.ready) << c.what;
        QTest::keyClick(h.view->titleField(), c.key);
        EXPECT_EQ(h.log, c.log) << c.what;
    }
    BookmarkHarness h(std::nullopt);
    ASSERT_TRUE(h.ready);
    EXPECT_EQ(h.view->coordinateLabel()->text(), QStringLiteral("請在地圖上點擊指定座標"));
    EXPECT_FALSE(h.view->finishButton()->isEnabled());
    EXPECT_EQ(h.view->finishButton()->toolTip(), QStringLiteral("尚未指定座標"));
    BookmarkEditHUD placed = h.view->hud();
    placed.coordinate = CodableCoordinate{3, 4};
    h.view->setHUD(placed);
    QTest::mouseClick(h.view->finishButton(), Qt::LeftButton);
    EXPECT_EQ(h.log, (QStringList{"title:台北101", "finish"}));
}

} // namespace
} // namespace orvex
