// The panel's widgets offscreen over the real panel model: tabs, device sections, and clicks on rows that the
// item delegates draw.
#include "Orvex/Inspector/InspectorPanelView.h"

#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogFileManager.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Inspector/BookmarkRowView.h"
#include "Orvex/Inspector/RouteRowView.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

namespace orvex {
namespace {

class InspectorPanelViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
        logStore = std::make_unique<LogStore>(*defaults, std::make_unique<LogFileManager>(dir.filePath("logs")),
                                              LogStore::AppVersion{"1.0", "1"});
        storage = std::make_unique<LocationStorage>(dir.filePath(QStringLiteral("store")), *defaults, Clock::system());
        preferences = std::make_unique<UserPreferences>(*defaults);
        hub = std::make_unique<DeviceManager>(DeviceManager::Platforms{}, nullptr, Clock::system());
        hub->setHasPerformedInitialScan(true);
        InspectorPanel::Host host;
        host.selectedTab = [this] { return tab; };
        host.setSelectedTab = [this](InspectorTab t) { tab = t; };
        host.selectedRouteId = [this] { return routeId; };
        host.setSelectedRouteId = [this](std::optional<QString> id) { routeId = id; };
        host.onSelectRoute = [this](const Route& r) { calls << QStringLiteral("selectRoute:") + r.id; };
        host.onClearMapMarkers = [this] { calls << QStringLiteral("clear"); };
        panel = std::make_unique<InspectorPanel>(
            InspectorPanel::Services{*storage, *logStore, *hub, *preferences, *defaults}, std::move(host));
        view = std::make_unique<InspectorPanelView>(*panel, nullptr);
        view->resize(300, 700);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override
    {
        view.reset();
        panel.reset();
    }
    static Route route(const QString& id, const QString& name, qint64 created)
    {
        Route r;
        r.id = id;
        r.name = name;
        r.createdAt = r.updatedAt = QDateTime::fromSecsSinceEpoch(created, Qt::UTC);
        r.waypoints = {Waypoint{id + u'a', {25, 121}, {}, WaypointType::waypoint}};
        return r;
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<LogStore> logStore;
    std::unique_ptr<LocationStorage> storage;
    std::unique_ptr<UserPreferences> preferences;
    std::unique_ptr<DeviceManager> hub;
    InspectorTab tab = InspectorTab::devices;
    std::optional<QString> routeId;
    QStringList calls;
    std::unique_ptr<InspectorPanel> panel;
    std::unique_ptr<InspectorPanelView> view;
};

TEST_F(InspectorPanelViewTest, DeviceTreeHoldsTheThreeSectionsOpenAsStoredAndWritesTheirState)
{
    auto* model = view->deviceTree()->model();
    ASSERT_EQ(model->rowCount(), 3);
    // First launch: the simulators and Android closed, the physical iOS section open with its empty text.
    EXPECT_FALSE(view->deviceTree()->isExpanded(model->index(0, 0)));
    EXPECT_TRUE(view->deviceTree()->isExpanded(model->index(1, 0)));
    EXPECT_FALSE(view->deviceTree()->isExpanded(model->index(2, 0)));
    EXPECT_EQ(model->rowCount(model->index(1, 0)), 1);
    view->deviceTree()->expand(model->index(2, 0));
    EXPECT_EQ(defaults->boolValue(QStringLiteral("inspector.androidExpanded")), true);
    EXPECT_TRUE(view->deviceTree()->isExpanded(view->deviceTree()->model()->index(2, 0)));
}

TEST_F(InspectorPanelViewTest, TabButtonsSwitchTheTabAndTheRouteListFollowsTheStore)
{
    QTest::mouseClick(view->tabButton(InspectorTab::routes), Qt::LeftButton);
    EXPECT_EQ(tab, InspectorTab::routes);
    panel->notifyHostChanged();
    EXPECT_EQ(view->routeEmptyLabel()->text(), QStringLiteral("尚無路線"));
    storage->setRoutes({route("R2", "Later", 200), route("R1", "<i>Earlier</i>", 100)});
    QListView* list = view->routeList();
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("<i>Earlier</i>"));

    // A click on the row selects it; on its trash button with Ctrl held it deletes at once.
    const QRect first = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(first.left() + 40, first.center().y()));
    EXPECT_EQ(routeId, QStringLiteral("R1"));
    EXPECT_EQ(calls, (QStringList{"clear", "selectRoute:R1"}));
    panel->notifyHostChanged();
    RouteRow row = panel->routeRow(storage->routes()[1]);
    const auto buttons = RouteRowView::buttonRects(row, first.adjusted(4, 1, -4, -1), list->font());
    ASSERT_FALSE(buttons.isEmpty());
    EXPECT_EQ(buttons.constLast().first.kind, RouteRowButton::Kind::trash);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      buttons.constLast().second.center().toPoint());
    ASSERT_EQ(storage->routes().size(), 1);
    EXPECT_EQ(storage->routes()[0].id, QStringLiteral("R2"));

    // The search field narrows the list; no match shows the other empty text.
    QTest::keyClicks(view->routeSearchField(), QStringLiteral("zzz"));
    EXPECT_EQ(panel->routeSearchText(), QStringLiteral("zzz"));
    EXPECT_EQ(view->routeEmptyLabel()->text(), QStringLiteral("無符合的路線"));
}

TEST_F(InspectorPanelViewTest, DeletingAPlaceFromItsRowAsksFirst)
{
    LocationBookmark place;
    place.id = QStringLiteral("P1");
    place.title = QStringLiteral("公司");
    place.coordinate = {25, 121};
    storage->setBookmarks({place});
    panel->selectTab(InspectorTab::bookmarks);
    QListView* list = view->bookmarkList();
    ASSERT_EQ(list->model()->rowCount(), 1);
    const QRect rect = list->visualRect(list->model()->index(0, 0));
    BookmarkRow row = panel->bookmarkRow(place);
    row.isHovered = true;
    const auto buttons = BookmarkRowView::buttonRects(row, rect.adjusted(4, 1, -4, -1), list->font());
    ASSERT_FALSE(buttons.isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, buttons.constLast().second.center().toPoint());
    QMessageBox* box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (box = view->findChild<QMessageBox*>()) != nullptr; }, 2000));
    EXPECT_EQ(storage->bookmarks().size(), 1);
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QStringLiteral("刪除"))
            button->click();
    }
    EXPECT_TRUE(storage->bookmarks().isEmpty());
}

} // namespace
} // namespace orvex
