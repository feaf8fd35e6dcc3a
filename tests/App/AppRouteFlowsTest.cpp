// The route flows in the window the app builds: its own container with the map services pointed by the settings at
// a loopback router, GPX files imported through the route panel's import action, and a long route edited.
#include "Orvex/App/AppContainer.h"
#include "Orvex/App/OrvexApp.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Inspector/InspectorPanelView.h"
#include "Orvex/Inspector/ShareSheetRequests.h"
#include "Orvex/Inspector/RouteEditHUDView.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Platform/Maps/MapServiceSettings.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Simulation/MovementEngine.h"

#include "tests/support/App/AppOverRouter.h"
#include "tests/support/FakeGeoServer.h"
#include "tests/support/TaskRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace orvex;
using namespace orvex::test;

namespace {

// The router's one answer for every walking leg: three points, none of them a leg's end.
const QByteArray kFootRoad = R"({"code":"Ok","routes":[{"geometry":{"type":"LineString",
    "coordinates":[[121.5,25.0],[121.55,25.05],[121.6,25.1]]}}]})";
const QList<CodableCoordinate> kFootRoadPoints{{25.0, 121.5}, {25.05, 121.55}, {25.1, 121.6}};

QString writeWalkGPX(const QString& path, int points)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QByteArray text = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1"><rte><name>Walk</name>
)";
    for (int i = 0; i < points; ++i)
        text += QStringLiteral("<rtept lat=\"%1\" lon=\"%2\"><name>P%3</name></rtept>\n")
                    .arg(25.0 + i * 1e-3, 0, 'f', 6)
                    .arg(121.5 + i * 1e-3, 0, 'f', 6)
                    .arg(i)
                    .toUtf8();
    text += "</rte></gpx>\n";
    file.write(text);
    return path;
}

// The app as main builds it over the loopback router, importing walks of numbered points.
class AppWithRouter : public AppOverRouter {
public:
    using AppOverRouter::AppOverRouter;

    // Starts an import, through the panel's action, of a walk of `points` points.
    void importWalk(int points)
    {
        importFile(writeWalkGPX(QDir(home()).filePath(QStringLiteral("walk-%1.gpx").arg(points)), points));
    }

    // The stored route once `legs` legs were stored for it.
    std::optional<Route> routeWithLegs(qsizetype legs)
    {
        LocationStorage& storage = container().locationStorage();
        const bool computed = waitUntil([&] {
            return storage.routes().size() == 1 && storage.routes().first().navigationSegments.size() == legs;
        }, 20000);
        if (!computed)
            return std::nullopt;
        return storage.routes().first();
    }
};

QStringList footRequests(FakeGeoServer& router)
{
    return router.requests().filter(QStringLiteral("REQ GET /route/v1/foot/"));
}

// What another writer stores into the walk while a rename or a share is open (roads asked again when it is shown, an
// editor's save): each leg bends through one more point. Returns the legs as stored.
QList<NavigationSegment> storeBentLegs(LocationStorage& storage, double latitude)
{
    QList<Route> routes = storage.routes();
    for (NavigationSegment& leg : routes.first().navigationSegments)
        leg.coordinates.insert(1, CodableCoordinate{latitude, 121.7});
    storage.setRoutes(routes);
    storage.saveRoutes();
    return routes.first().navigationSegments;
}

} // namespace

TEST(AppRoadLegs, AWalkImportAsksTheRouterOncePerLegAndStoresItsRoads)
{
    FakeGeoServer router({{"/route/v1/foot/", 200, kFootRoad}});
    ASSERT_TRUE(router.running());
    AppWithRouter app(router.url());
    app.importWalk(5);
    const std::optional<Route> route = app.routeWithLegs(4);
    ASSERT_TRUE(route.has_value()) << "the imported route never got its legs";

    EXPECT_EQ(footRequests(router).size(), 4) << router.requests().join('\n').toStdString();
    ASSERT_EQ(route->navigationSegments.size(), 4);
    for (qsizetype i = 0; i < 4; ++i) {
        const NavigationSegment& leg = route->navigationSegments[i];
        EXPECT_EQ(leg.fromWaypointId, route->waypoints[i].id);
        EXPECT_EQ(leg.toWaypointId, route->waypoints[i + 1].id);
        EXPECT_EQ(leg.coordinates, kFootRoadPoints) << "leg " << i;
    }
    // The selected route is shown with the roads, not with straight lines.
    const QList<MapPolyline> lines = app.container().mapViewModel().navigationRoutePolylines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.first(), kFootRoadPoints);
}

TEST(AppRoadLegs, ARoutedImportKeepsTheMapsCapOnRequestsInFlight)
{
    // Slow answers: while the first ones are held, the rest must wait their turn.
    FakeGeoServer router({{"/route/v1/foot/", 200, kFootRoad, 0.6}});
    ASSERT_TRUE(router.running());
    AppWithRouter app(router.url());
    app.importWalk(10);
    ASSERT_TRUE(waitUntil([&] { return footRequests(router).size() >= MapViewModel::maxLegRequestsInFlight; }, 10000));
    QTest::qWait(300);
    EXPECT_EQ(footRequests(router).size(), MapViewModel::maxLegRequestsInFlight);

    const std::optional<Route> route = app.routeWithLegs(9);
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(footRequests(router).size(), 9);
    EXPECT_EQ(route->navigationSegments.last().coordinates, kFootRoadPoints);
}

TEST(AppRoadLegs, ARecordedTrackOfMoreThanAThousandLegsStaysStraightWithItsLogLine)
{
    FakeGeoServer router({{"/route/v1/foot/", 200, kFootRoad}});
    ASSERT_TRUE(router.running());
    AppWithRouter app(router.url());
    app.importWalk(1002);
    const std::optional<Route> route = app.routeWithLegs(1001);
    ASSERT_TRUE(route.has_value());

    EXPECT_TRUE(footRequests(router).isEmpty());
    ASSERT_EQ(route->navigationSegments.size(), 1001);
    EXPECT_EQ(route->navigationSegments[500].coordinates,
              (QList<CodableCoordinate>{route->waypoints[500].coordinate, route->waypoints[501].coordinate}));
    QTest::qWait(100);
    QStringList messages;
    for (const LogEntry& entry : app.container().logStore().entries())
        messages << entry.plainText();
    // Computed once: the showing and the import's own ask are one.
    EXPECT_EQ(messages.count(QStringLiteral("路線有 1001 段，視為已記錄的軌跡：路段以直線連接，不查詢道路路線")), 1)
        << messages.join('\n').toStdString();
}

// A pin the user puts down while a routed import is still asking for its legs has its road asked for next, not after
// the import's: it waits for no more than the requests already on their way.
TEST(AppRoadLegs, TheUsersOwnLegGoesBeforeTheLegsOfAnImportStillRunning)
{
    FakeGeoServer router({{"/route/v1/foot/", 200, kFootRoad, 0.25}});
    ASSERT_TRUE(router.running());
    AppWithRouter app(router.url());
    app.importWalk(30);
    ASSERT_TRUE(waitUntil([&] { return footRequests(router).size() >= MapViewModel::maxLegRequestsInFlight; }, 10000));

    MapViewModel& map = app.container().mapViewModel();
    map.startRouteCreation(MovementMode::walk);
    map.addRouteWaypoint({30.0, 130.0});
    const qsizetype sentBefore = footRequests(router).size();
    map.addRouteWaypoint({30.01, 130.01});
    const auto ownLeg = [&] {
        const QStringList sent = footRequests(router);
        for (qsizetype i = 0; i < sent.size(); ++i)
            if (sent[i].contains(QStringLiteral("/130.")))
                return i;
        return qsizetype(-1);
    };
    ASSERT_TRUE(waitUntil([&] { return ownLeg() >= 0; }, 10000)) << router.requests().join('\n').toStdString();
    EXPECT_LE(ownLeg(), sentBefore + MapViewModel::maxLegRequestsInFlight) << router.requests().join('\n').toStdString();
    EXPECT_LT(ownLeg(), 29) << "the pin's leg waited for the whole import";
    ASSERT_TRUE(waitUntil([&] { return map.routeCreationSegments().size() == 1; }, 10000));
    EXPECT_EQ(map.routeCreationSegments().first().coordinates, kFootRoadPoints);

    // The import still gets every one of its legs.
    const std::optional<Route> route = app.routeWithLegs(29);
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(route->navigationSegments.last().coordinates, kFootRoadPoints);
}

// A quit while an import's legs are on their way stores the route without them; the next start asks for them again
// when the route is shown, as the import would have, and shows its roads. Meanwhile the stored length is that of
// its points, never 0 km.
TEST(AppRoadLegs, ARouteStoredWithoutItsLegsGetsThemAskedWhenNextShown)
{
    QTemporaryDir profile;
    {
        // A router that holds every answer longer than the app stays open.
        FakeGeoServer slow({{"/route/v1/foot/", 200, kFootRoad, 20}});
        ASSERT_TRUE(slow.running());
        AppWithRouter app(slow.url(), profile.path());
        app.importWalk(5);
        LocationStorage& storage = app.container().locationStorage();
        ASSERT_TRUE(waitUntil([&] { return footRequests(slow).size() >= 1 && storage.routes().size() == 1; }, 10000));
        EXPECT_TRUE(storage.routes().first().navigationSegments.isEmpty());
        EXPECT_GT(storage.routes().first().totalDistanceMeters, 400) << "the route is stored as 0 km";
    }

    FakeGeoServer router({{"/route/v1/foot/", 200, kFootRoad}});
    ASSERT_TRUE(router.running());
    AppWithRouter app(router.url(), profile.path());
    LocationStorage& storage = app.container().locationStorage();
    ASSERT_TRUE(waitUntil([&] { return storage.routes().size() == 1; }, 10000));
    Route stored = storage.routes().first();
    ASSERT_TRUE(stored.navigationSegments.isEmpty()) << "the quit stored the legs after all";
    EXPECT_GT(stored.totalDistanceMeters, 400);
    QTest::qWait(200);
    EXPECT_TRUE(footRequests(router).isEmpty()) << "asked before the route was shown";

    app.panel().routeRow(stored).onSelect(stored);
    const std::optional<Route> route = app.routeWithLegs(4);
    ASSERT_TRUE(route.has_value()) << "the legs were never asked again";
    EXPECT_EQ(footRequests(router).size(), 4);
    EXPECT_EQ(route->navigationSegments.first().coordinates, kFootRoadPoints);
    EXPECT_EQ(route->totalDistanceMeters, MovementEngine(*route).length());
    ASSERT_TRUE(waitUntil([&] {
        const QList<MapPolyline> lines = app.container().mapViewModel().navigationRoutePolylines();
        return lines.size() == 4 && lines.first() == kFootRoadPoints;
    }, 10000)) << "the roads are not on the map";
}

// The length the route panel over the map shows while a long route is edited is kept from change to change (and
// measured away from the window's thread): after every kind of edit, and once the roads it asked for have come
// in, it is the length a fresh measure of the edited points and legs gives, and the saved route keeps it.
TEST(AppRouteEditing, ALongRouteEditedStepByStepKeepsTheLengthOfAFreshMeasure)
{
    FakeGeoServer router({{"/route/v1/foot/", 200, kFootRoad}});
    ASSERT_TRUE(router.running());
    AppWithRouter app(router.url());
    constexpr int kPoints = 25000;   // above the size measured on a worker
    app.importWalk(kPoints);
    const std::optional<Route> route = app.routeWithLegs(kPoints - 1);
    ASSERT_TRUE(route.has_value());
    MapViewModel& map = app.container().mapViewModel();

    app.panel().routeRow(*route).onEditRoute(*route);
    ASSERT_TRUE(waitUntil([&] { return app.window().findChild<RouteEditHUDView*>() != nullptr; }));
    const auto shown = [&] { return app.window().findChild<RouteEditHUDView*>()->hud().totalDistanceMeters; };
    const auto fresh = [&] {
        return MovementEngine(map.routeCreationAllPoints(), map.routeCreationSegments()).length();
    };
    ASSERT_TRUE(waitUntil([&] { return shown() == fresh(); }, 10000)) << shown() << " " << fresh();

    const struct Edit {
        const char* name;
        std::function<void()> apply;
    } edits[] = {
        {"a waypoint moved (its two legs asked of the router)", [&] { map.moveWaypoint(12000, {25.3, 121.2}); }},
        {"a stopover put into a leg", [&] { map.createStopover(5000, {25.1, 121.4}); }},
        {"a waypoint deleted (its neighbours joined by a road)", [&] { map.deleteWaypoint(20000); }},
        {"a waypoint added at the end", [&] { map.addRouteWaypoint({25.4, 121.9}); }},
        {"the leg back to the start", [&] { map.setIsReturnToStart(true); }},
        {"undone", [&] { map.undo(); }},
        {"the first waypoint moved", [&] { map.moveWaypoint(0, {24.9, 121.4}); }},
    };
    for (const Edit& edit : edits) {
        const qsizetype before = footRequests(router).size();
        edit.apply();
        // The loopback router answers at once: what the edit asked for has come in by then.
        QTest::qWait(300);
        EXPECT_TRUE(waitUntil([&] { return shown() == fresh(); }, 10000))
            << edit.name << ": shown " << shown() << ", measured " << fresh() << " ("
            << footRequests(router).size() - before << " roads asked)";
        EXPECT_GT(shown(), 0) << edit.name;
        // The map draws every leg as it now is (a drive's lines are made on a worker, and land a moment later).
        const auto drawn = [&] {
            const QList<NavigationSegment> legs = map.routeCreationSegments();
            const QList<MapPolyline> lines = map.navigationRoutePolylines();
            if (lines.size() != legs.size())
                return false;
            for (qsizetype i = 0; i < legs.size(); ++i)
                if (lines[i] != legs[i].coordinates)
                    return false;
            return true;
        };
        ASSERT_TRUE(waitUntil(drawn, 10000)) << edit.name;
    }
    EXPECT_GT(footRequests(router).size(), 0) << "the edits of a walk route ask for roads";

    const double lengthShown = shown();
    const MapViewModel::FinishedRoute edited{map.routeCreationAllPoints(), map.routeCreationSegments()};
    app.window().findChild<RouteEditHUDView*>()->hud().onFinish();
    ASSERT_TRUE(waitUntil([&] { return !map.isCreatingRoute(); }));
    // A long route whose saved legs were not measured as they are saved (a road that came after the last measure)
    // is stored once a worker has measured them.
    ASSERT_TRUE(waitUntil([&] { return !app.content().scene().isRouteSaveWaiting(); }, 20000));
    const Route saved = app.container().locationStorage().routes().first();
    if (saved.navigationSegments == edited.segments)
        EXPECT_EQ(saved.totalDistanceMeters, lengthShown);
    EXPECT_EQ(saved.totalDistanceMeters, MovementEngine(saved).length());
}

// The app over the router with a walk of three points imported and its two legs in.
class AppRouteRename : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(router.running());
        walkApp = std::make_unique<AppWithRouter>(router.url());
        walkApp->importWalk(3);
        ASSERT_TRUE(walkApp->routeWithLegs(2).has_value());
    }

    FakeGeoServer router{{{"/route/v1/foot/", 200, kFootRoad}}};
    std::unique_ptr<AppWithRouter> walkApp;
};

// The name typed in the route list's rename field changes the stored route's name and nothing else: legs another
// writer stored while the field was open stay, and so does the walk as the file holds it.
TEST_F(AppRouteRename, ARenameKeepsTheLegsStoredWhileItsFieldWasOpen)
{
    AppWithRouter& app = *walkApp;
    LocationStorage& storage = app.container().locationStorage();

    // The row's menu, as a right click opens it, and its "重新命名".
    auto* list = app.window().findChild<InspectorPanelView*>()->findChild<QListView*>(QStringLiteral("routeList"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 1; })) << list->model()->rowCount();
    Q_EMIT list->customContextMenuRequested(list->visualRect(list->model()->index(0, 0)).center());
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* candidate = qobject_cast<QMenu*>(widget); candidate && candidate->isVisible())
                menu = candidate;
        return menu != nullptr;
    }));
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("重新命名"))
            action->trigger();
    menu->close();
    QLineEdit* field = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        field = list->viewport()->findChild<QLineEdit*>(QStringLiteral("routeRenameField"));
        return field != nullptr && field->isVisible();
    })) << "the rename field did not open";

    const QList<NavigationSegment> legs = storeBentLegs(storage, 25.3);
    field->setText(QStringLiteral("河濱晨走"));
    QTest::keyClick(field, Qt::Key_Return);

    ASSERT_EQ(storage.routes().size(), 1);
    EXPECT_EQ(storage.routes().first().name, QStringLiteral("河濱晨走"));
    EXPECT_EQ(storage.routes().first().navigationSegments, legs) << "the rename put the legs of its opening back";
    storage.flushWrites();
    QFile file(storage.routesFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<Route> onDisk = LocationStorage::decodeRoutes(file.readAll());
    ASSERT_EQ(onDisk.size(), 1);
    EXPECT_EQ(onDisk.first().name, QStringLiteral("河濱晨走"));
    EXPECT_EQ(onDisk.first().navigationSegments, legs);
}

// A share's answer writes the share and its name into the stored route, whatever the sheet was opened with: a first
// share, an update and a withdrawal each keep the legs another writer stored while the sheet was open.
TEST_F(AppRouteRename, AShareKeepsTheLegsStoredWhileItsSheetWasOpen)
{
    AppWithRouter& app = *walkApp;
    LocationStorage& storage = app.container().locationStorage();
    InspectorPanel& panel = app.panel();

    const struct Step {
        const char* what;
        bool editMode;
        bool withdraw;
        QString name;
        bool sharedAfter;
    } steps[] = {{"a first share", false, false, QStringLiteral("河濱分享"), true},
                 {"an update", true, false, QStringLiteral("河濱分享（改）"), true},
                 {"a withdrawal", true, true, QStringLiteral("河濱分享（改）"), false}};
    double latitude = 25.3;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Route shown = storage.routes().first();
        RouteRow row = panel.routeRow(shown);
        step.editMode ? row.onEditShare(shown) : row.onShare(shown);
        const QList<NavigationSegment> legs = storeBentLegs(storage, latitude += 0.01);
        const auto callbacks = panel.routeShareCallbacks(step.editMode);
        if (step.withdraw) {
            callbacks.onUnshared();
        } else {
            ShareRouteSheetResult result;
            result.response.id = QStringLiteral("cloud-walk-1");
            result.name = step.name;
            callbacks.onPublished(result);
        }
        const Route stored = storage.routes().first();
        EXPECT_EQ(stored.navigationSegments, legs) << "the share put the legs of its opening back";
        EXPECT_EQ(stored.name, step.name);
        EXPECT_EQ(stored.isShared, step.sharedAfter);
        EXPECT_EQ(stored.cloudId, step.sharedAfter ? std::optional(QStringLiteral("cloud-walk-1")) : std::nullopt);
        // The sheet the row's action opened goes as the panel's answer closes it.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->isWindow() && widget != &app.window())
                widget->close();
        QCoreApplication::processEvents();
    }
}
