// The status bar's texts, the welcome guide's pages and presentation, and the window view drawing the scene.
#include "Orvex/MainWindow/DebugAreaView.h"
#include "Orvex/MainWindow/GeneralSettingsView.h"
#include "Orvex/MainWindow/MainSceneView.h"
#include "Orvex/MainWindow/OnboardingView.h"
#include "Orvex/MainWindow/StatusBarModel.h"
#include "Orvex/Platform/SymbolIcons.h"
#include "Orvex/Simulation/DirectionPad.h"
#include "Orvex/Simulation/PlaybackHUD.h"
#include "tests/MainWindow/MainWindowHarness.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

Device device(const QString& name, DeviceConnectionState state, std::optional<ConnectionStage> stage = std::nullopt)
{
    Device d;
    d.name = name;
    d.connectionState = state;
    d.connectionStage = stage;
    return d;
}

} // namespace

TEST(StatusBarModelTest, SummaryNamesWhoReceivesLocations)
{
    using I = StatusBarSummary::Indicator;
    using C = StatusBarSummary::TextColor;
    const Device a = device("A", DeviceConnectionState::connected());
    const Device b = device("B", DeviceConnectionState::simulating());
    struct Row {
        QList<Device> connected;
        std::optional<Device> selected;
        StatusBarSummary summary;
    };
    const Row rows[] = {
        {{a, b, a}, device("S", DeviceConnectionState::error("x")), {I::green, "廣播中 3 台設備", C::standard}},
        {{a}, std::nullopt, {I::green, "已連接 A", C::primary}},
        {{}, std::nullopt, {I::gray, "未連接設備", C::secondary}},
        {{}, device("S", DeviceConnectionState::disconnected()), {I::gray, "S(未連接)", C::secondary}},
        {{}, device("S", DeviceConnectionState::connecting()), {I::spinner, "正在連接 S", C::secondary}},
        {{}, device("S", DeviceConnectionState::disconnecting()), {I::spinner, "正在中斷 S", C::secondary}},
        {{}, device("S", DeviceConnectionState::error("原因")), {I::red, "S 連線失敗", C::red}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(statusBarSummary(row.connected, row.selected), row.summary) << row.summary.text.toStdString();
}

TEST(StatusBarModelTest, PhaseFollowsTheSelectedConnectingDeviceAndTheNewestTellingLine)
{
    const Device connecting = device("S", DeviceConnectionState::connecting(), ConnectionStage::pairing);
    QList<LogEntry> log{LogEntry::plain(LogLevel::info, "舊的"), LogEntry::plain(LogLevel::warn, "配對等待中"),
                        LogEntry::plain(LogLevel::error, "失敗"), LogEntry::plain(LogLevel::debug, "細節")};
    EXPECT_EQ(connectionPhase(connecting, log), (ConnectionPhase{0.35, "配對等待中"}));
    EXPECT_EQ(connectionPhase(device("S", DeviceConnectionState::connecting(), ConnectionStage::tunneling),
                              {LogEntry::plain(LogLevel::error, "x")}),
              (ConnectionPhase{0.6, "建立加密通道…"}));
    EXPECT_EQ(connectionPhase(device("S", DeviceConnectionState::connecting(), ConnectionStage::connected), {})->fraction,
              1.0);
    EXPECT_EQ(connectionPhase(device("S", DeviceConnectionState::connecting()), log), std::nullopt) << "no stage yet";
    EXPECT_EQ(connectionPhase(std::nullopt, log), std::nullopt);
    for (ConnectionStage stage : {ConnectionStage::bootingDevice, ConnectionStage::discovering, ConnectionStage::pairing,
                                  ConnectionStage::tunneling, ConnectionStage::probingServices,
                                  ConnectionStage::upgradingHelper, ConnectionStage::openingChannel})
        EXPECT_TRUE(connectionStageFallbackText(stage).endsWith(QChar(0x2026)));
}

TEST(OnboardingTest, PagesStepForwardAndBackAndFinishReportsOnce)
{
    OnboardingView view;
    view.show();
    EXPECT_FALSE(view.backButton()->isVisible());
    EXPECT_TRUE(view.nextButton()->isVisible());
    EXPECT_FALSE(view.finishButton()->isVisible());
    EXPECT_EQ(view.dots().size(), 4);
    EXPECT_EQ(view.accentDot(), 0);

    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(view.currentPage(), 1);
    EXPECT_EQ(view.accentDot(), 1);
    EXPECT_TRUE(view.backButton()->isVisible());
    QTest::mouseClick(view.backButton(), Qt::LeftButton);
    EXPECT_EQ(view.currentPage(), 0);
    EXPECT_FALSE(view.backButton()->isVisible());

    QSignalSpy finished(&view, &OnboardingView::finished);
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(view.nextButton(), Qt::LeftButton);
    EXPECT_EQ(view.currentPage(), 3);
    EXPECT_EQ(view.shownPage(), 3);
    EXPECT_EQ(view.finishButton()->text(), QStringLiteral("開始使用 Orvex"));
    EXPECT_FALSE(view.nextButton()->isVisible());
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::mouseClick(view.finishButton(), Qt::LeftButton);
    EXPECT_EQ(finished.count(), 2);
    EXPECT_EQ(view.currentPage(), 3);

    view.setCurrentPage(9);
    EXPECT_EQ(view.shownPage(), 0) << "an index outside the pages shows the welcome page";
}

// The guide promises what this build does on Linux: real iPhones and iPads, never the iOS Simulator's devices.
TEST(OnboardingTest, TheWelcomePageOffersWhatLinuxHas)
{
    OnboardingView view;
    view.show();
    auto* pages = view.findChild<QStackedWidget*>();
    ASSERT_NE(pages, nullptr);
    QStringList welcome;
    for (QLabel* label : pages->widget(0)->findChildren<QLabel*>())
        welcome.append(label->text());
    EXPECT_TRUE(welcome.contains(QStringLiteral("支援 iPhone、iPad 實體設備（USB 與 Wi-Fi）"))) << welcome.join(u'|').toStdString();
    EXPECT_TRUE(welcome.contains(QStringLiteral("支援 Android 模擬器與實體設備")));
    for (int page = 0; page < pages->count(); ++page) {
        for (QLabel* label : pages->widget(page)->findChildren<QLabel*>())
            EXPECT_FALSE(label->text().contains(QStringLiteral("iOS 模擬器"))) << label->text().toStdString();
    }
}

// At the guide's own size every text of every page gets the height it needs, the symbols come from the icon font,
// and the back and next buttons stand apart.
TEST(OnboardingTest, EveryPageShowsItsTextsWholeWithSymbolsAndSpacedButtons)
{
    OnboardingView view;
    view.setFixedSize(560, 480);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* pages = view.findChild<QStackedWidget*>();
    ASSERT_NE(pages, nullptr);
    for (int page = 0; page < 4; ++page) {
        view.setCurrentPage(page);
        processEvents();
        for (QLabel* label : pages->currentWidget()->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) {
                if (SymbolIcons::fontAvailable())
                    EXPECT_FALSE(label->pixmap().isNull()) << "page " << page << ": a symbol without its icon";
                continue;
            }
            const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
            EXPECT_GE(label->height(), needed) << "page " << page << ": " << label->text().toStdString();
            EXPECT_LE(label->geometry().right(), label->parentWidget()->width()) << label->text().toStdString();
        }
    }
    view.setCurrentPage(0);
    processEvents();
    QStringList texts;
    for (QLabel* label : pages->currentWidget()->findChildren<QLabel*>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("歡迎使用 Orvex")));
    view.setCurrentPage(1);
    processEvents();
    const QRect back = view.backButton()->geometry();
    const QRect next = view.nextButton()->geometry();
    EXPECT_GE(next.left() - back.right(), 6) << "the buttons touch";
}

// The guide and the developer-mode help name the window's parts as the window does (右側面板 and its tabs), in
// Chinese, with full-width punctuation around Chinese text.
TEST(OnboardingTest, TheGuideAndTheDeveloperHelpNameTheWindowsPartsInChinese)
{
    MainWindowHarness h;
    OnboardingView guide;
    GeneralSettingsView settings(h.preferences);
    QStringList texts;
    for (QLabel* label : guide.findChildren<QLabel*>())
        texts.append(label->text());
    for (QLabel* label : settings.findChildren<QLabel*>())
        texts.append(label->text());
    const char* expected[] = {
        "USB 需啟用「開發者模式」；Wi-Fi 需與電腦同網段",
        "開啟 USB 偵錯，並安裝輔助程式 Orvex Tovrin",
        "• 預設自動偵測，設備出現在右側面板的「設備」分頁，點一下就連線",
        "• 以 Wi-Fi adb 連線的 Android 設備，從右側面板「Android 設備」群組的 + 號新增",
        "彈出選單（瞬移到此點、儲存為標記、複製座標）",
        "• 工具列正中的搜尋欄可搜地址、座標、地標，選一個就立刻設為目標位置",
        "• 右側面板分「設備 / 標記 / 路線」三個分頁，標記與路線都在這裡管理",
        "在右側面板的「路線」分頁建立、儲存、匯入匯出 GPX",
        "開啟後，在右側面板的設備上按右鍵會出現除錯用選項（例如 Android 設備的「開啟 Logcat」）。",
    };
    for (const char* text : expected)
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    const QRegularExpression chinese(QStringLiteral("\\p{Han}"));
    for (const QString& text : texts) {
        EXPECT_FALSE(text.contains(QStringLiteral("Inspector")) || text.contains(QStringLiteral("helper"))
                     || text.contains(QStringLiteral("POI")))
            << text.toStdString();
        if (text.contains(chinese)) {
            for (QChar ascii : {u',', u';', u'(', u')'})
                EXPECT_FALSE(text.contains(ascii)) << text.toStdString();
        }
    }
}

TEST(MainSceneViewTest, ToolbarPanelsAndToastFollowTheScene)
{
    MainWindowHarness h;
    h.defaults.setDouble(QStringLiteral("inspector.panelWidth"), 1000);
    MainSceneView view(*h.scene, nullptr, h.defaults);
    view.resize(1280, 800);
    view.show();
    processEvents();
    EXPECT_EQ(view.inspectorHost()->width(), 520);
    EXPECT_FALSE(view.teleportButton()->isEnabled()) << "nothing to teleport to";
    h.map.setTarget(CodableCoordinate{1, 2}, QStringLiteral("目標"), std::nullopt);
    EXPECT_TRUE(view.teleportButton()->isEnabled());

    QTest::mouseClick(view.inspectorToggle(), Qt::LeftButton);
    EXPECT_FALSE(view.inspectorHost()->isVisible());
    EXPECT_FALSE(view.separator()->isVisible());
    QTest::mouseClick(view.inspectorToggle(), Qt::LeftButton);
    EXPECT_EQ(view.inspectorHost()->width(), 520) << "shown again at the same width";

    // Dragging the separator to the right narrows the panel.
    QWidget* grip = view.separator();
    QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(3, 10));
    QMouseEvent move(QEvent::MouseMove, QPointF(103, 10), grip->mapToGlobal(QPointF(103, 10)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grip, &move);
    QTest::mouseRelease(grip, Qt::LeftButton, {}, QPoint(103, 10));
    EXPECT_EQ(view.inspectorHost()->width(), 420);

    QTest::mouseClick(view.debugToggle(), Qt::LeftButton);
    EXPECT_TRUE(view.debugArea()->isVisible());

    h.addRoutes({storedRoute("R", "<b>夜跑</b>", {point("a", 0, 0), point("b", 0, 0.01)})});
    ASSERT_EQ(view.routeList()->count(), 1);
    EXPECT_EQ(view.routeList()->item(0)->text(), QStringLiteral("<b>夜跑</b>"));
    EXPECT_FALSE(view.playbackHUD()->isVisible());
    QTest::mouseClick(view.routeList()->viewport(), Qt::LeftButton, {},
                      view.routeList()->visualItemRect(view.routeList()->item(0)).center());
    processEvents();
    EXPECT_EQ(h.scene->selectedRouteId(), QStringLiteral("R"));
    EXPECT_TRUE(view.playbackHUD()->isVisible());

    h.scene->showImportToast(QStringLiteral("已匯入路線：<i>x</i>"));
    EXPECT_TRUE(view.toast()->isVisible());
    EXPECT_EQ(view.toast()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(view.toast()->testAttribute(Qt::WA_TransparentForMouseEvents));
    h.clock.advance(3);
    EXPECT_FALSE(view.toast()->isVisible());
}

// The direction pad stands over the map only after a teleport, outside the routes tab and without a single-trip
// draft; the lost-device banner goes above it while a notice is set, and its button clears the notice.
TEST(MainSceneViewTest, DirectionPadAndLostDeviceBannerFollowTheMapAreaRules)
{
    MainWindowHarness h;
    h.hub.devices = {{QStringLiteral("iPhone")}};
    MainSceneView view(*h.scene, nullptr, h.defaults);
    view.resize(1280, 800);
    view.show();
    processEvents();
    QWidget* pad = view.directionPad();
    QWidget* banner = view.lostDeviceBanner();
    EXPECT_FALSE(pad->isVisible()) << "idle: nothing to walk from";

    runTask(h.simulator.teleport(25, 121));
    processEvents();
    EXPECT_TRUE(pad->isVisible()) << "after a teleport";
    EXPECT_FALSE(banner->isVisible());

    h.scene->setInspectorTab(InspectorTab::routes);
    processEvents();
    EXPECT_FALSE(pad->isVisible()) << "the routes tab";
    h.scene->setInspectorTab(InspectorTab::bookmarks);
    processEvents();
    EXPECT_TRUE(pad->isVisible());

    h.map.setDraftRoute(storedRoute("D", "單次", {point("a", 25, 121), point("b", 25.01, 121)}));
    processEvents();
    EXPECT_FALSE(pad->isVisible()) << "a single-trip draft";
    // Loading the draft for playback ended the teleported state: the pad is back with the next teleport.
    h.map.setDraftRoute(std::nullopt);
    processEvents();
    runTask(h.simulator.teleport(25, 121));
    processEvents();
    EXPECT_TRUE(pad->isVisible());

    h.playback().setLostDeviceNotice(QStringLiteral("<b>iPhone</b> 連線中斷"));
    processEvents();
    ASSERT_TRUE(banner->isVisible());
    EXPECT_LE(banner->geometry().bottom(), pad->geometry().top()) << "above the pad";
    auto* close = banner->findChild<QToolButton*>(QStringLiteral("closeLostDeviceNotice"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), QStringLiteral("關閉提示"));
    QTest::mouseClick(close, Qt::LeftButton);
    processEvents();
    EXPECT_EQ(h.playback().lostDeviceNotice(), std::nullopt);
    EXPECT_FALSE(banner->isVisible());

    // While a route plays the pad goes, and the notice is the playback display's to show.
    h.playback().setLostDeviceNotice(QStringLiteral("iPhone 連線中斷"));
    h.addRoutes({storedRoute("R", "路線", {point("a", 0, 0), point("b", 0, 0.1)})});
    h.scene->setSelectedRouteId(QStringLiteral("R"));
    h.scene->selectRoute(*h.route(QStringLiteral("R")));
    processEvents();
    h.playback().play();
    processEvents();
    ASSERT_EQ(h.simulator.state(), SimulationState::Case::navigating);
    EXPECT_FALSE(pad->isVisible());
    EXPECT_FALSE(banner->isVisible());
}

// The sign-in sheet closes when its content goes, once; and a sheet still open when its window goes away (a quit
// deletes every window, or its deferred deletion runs as the event loop ends) goes without touching itself.
TEST(MainSceneViewTest, ASheetClosesWithItsContentAndGoesQuietlyWithItsWindow)
{
    MainWindowHarness h;
    enum class Ending { contentDeleted, sheetDeletedLater, windowDeleted };
    for (const Ending ending : {Ending::contentDeleted, Ending::sheetDeletedLater, Ending::windowDeleted}) {
        SCOPED_TRACE(int(ending));
        auto* window = new QWidget;
        auto* view = new MainSceneView(*h.scene, nullptr, h.defaults, window);
        QPointer<QLabel> content;
        view->setLoginSheetFactory([&content](std::function<void()>) {
            content = new QLabel(QStringLiteral("登入"));
            return content.data();
        });
        window->show();
        h.scene->showLoginSheet();
        processEvents();
        ASSERT_NE(content, nullptr);
        QPointer<QDialog> sheet = qobject_cast<QDialog*>(content->window());
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(sheet->isVisible());

        switch (ending) {
        case Ending::contentDeleted:
            delete content;
            processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_EQ(sheet, nullptr) << "the sheet closed and went with its content";
            EXPECT_FALSE(h.scene->isLoginSheetPresented());
            delete window;
            break;
        case Ending::sheetDeletedLater:
            sheet->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_EQ(sheet, nullptr);
            EXPECT_EQ(content, nullptr);
            delete window;
            break;
        case Ending::windowDeleted:
            delete window;
            EXPECT_EQ(sheet, nullptr);
            EXPECT_EQ(content, nullptr);
            break;
        }
        h.scene->closeLoginSheet();
        processEvents();
    }
}
