// The map area's wiring over the real map model and window model: what each click and menu choice does in each
// mode, the region written back to the model and (at most once a second) to the settings, the marketplace reload
// after the map settles, and the last region restored at start.
#include "MapModelServicesFixture.h"

#include "Orvex/Data/LogFileManager.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/Map/MapScene.h"
#include "Orvex/Platform/NotificationCenter.h"

#include "tests/support/RecordingMapSurface.h"

using namespace orvex;
using namespace orvex::test;

namespace {

struct MapSceneFixture : MapModelServicesFixture {
    UserPreferences preferences{defaults};
    LogStore logStore{defaults, std::make_unique<LogFileManager>(temp.path() + QStringLiteral("/logs")),
                      LogStore::AppVersion{QStringLiteral("1.0"), QStringLiteral("1")}};
    NotificationCenter notifications;
    MainScene scene{MainScene::Services{simulator, nullptr, storage, preferences, logStore, model, defaults,
                                        notifications, clock, nullptr, nullptr}};
    RecordingMapSurface surface;
    std::unique_ptr<MapScene> mapScene;
    QList<std::pair<QSet<QString>, CoordinateRegion>> cloudLoads;

    MapSceneFixture()
    {
        logStore.setEntries({});
        mapScene = std::make_unique<MapScene>(
            MapScene::Services{model, scene, simulator, preferences, logStore, clock, &pointsOfInterest}, surface);
        mapScene->setCloudLoader([this](const QSet<QString>& ids, const CoordinateRegion& region) {
            cloudLoads.append({ids, region});
        });
        settle();
    }

    void settle()
    {
        clock.runDue();
        processEvents();
        clock.runDue();
    }

    MapViewContainer container() { return mapScene->makeContainer(); }
};

// A drop in a recorded track changes one waypoint: the map's lists are mended there and the ids stay the list the
// map already holds (what lets the map know them at once); a route that changes its count gets lists made afresh.
// Either way they are the route's own points and ids.
TEST_F(MapSceneFixture, TheRoutesListsFollowEachEditAndKeepTheirIdsWhenOnlyAPointMoved)
{
    Route route;
    route.movementMode = MovementMode::direct;
    for (int i = 0; i < 40; ++i)
        route.waypoints.append({QStringLiteral("w%1").arg(i), CodableCoordinate{25.0 + i * 1e-3, 121.5}, QString::number(i + 1),
                                WaypointType::waypoint});
    for (int i = 0; i + 1 < 40; ++i)
        route.navigationSegments.append({QStringLiteral("l%1").arg(i), route.waypoints[i].id, route.waypoints[i + 1].id,
                                         {route.waypoints[i].coordinate, route.waypoints[i + 1].coordinate}});
    model.beginEditingRoute(route);
    settle();
    const auto expectTheRoutes = [&](const char* step) {
        const MapViewContainer c = container();
        QList<LocationCoordinate> points;
        QStringList ids;
        QList<Waypoint> stopovers;
        for (const Waypoint& w : model.routeCreationAllPoints()) {
            if (w.type == WaypointType::waypoint) {
                points.append({w.coordinate.latitude, w.coordinate.longitude});
                ids.append(w.id);
            } else {
                stopovers.append(w);
            }
        }
        EXPECT_EQ(c.routeCreationWaypoints, points) << step;
        EXPECT_EQ(c.routeWaypointIds, ids) << step;
        EXPECT_EQ(c.stopoverAnnotationData, stopovers) << step;
        return c;
    };
    const MapViewContainer opened = expectTheRoutes("opened");

    model.moveWaypoint(17, CodableCoordinate{25.5, 121.7});
    settle();
    const MapViewContainer moved = expectTheRoutes("a point moved");
    EXPECT_EQ(moved.routeWaypointIds.constData(), opened.routeWaypointIds.constData()) << "the ids are the same list";
    model.moveWaypoint(0, CodableCoordinate{24.9, 121.4});
    model.moveWaypoint(39, CodableCoordinate{25.9, 121.4});
    settle();
    expectTheRoutes("the ends moved");

    model.deleteWaypoint(5);
    settle();
    expectTheRoutes("a point taken away");
    model.moveWaypoint(3, CodableCoordinate{25.3, 121.6});
    settle();
    const MapViewContainer beforeStopovers = expectTheRoutes("a point moved after that");

    // Stopovers put in, moved and taken out mend the lists in place: a stopover leaves the waypoints' lists alone.
    const std::optional<Waypoint> stopover = model.createStopover(10, CodableCoordinate{25.0105, 121.51});
    ASSERT_TRUE(stopover);
    settle();
    const MapViewContainer withStopover = expectTheRoutes("a stopover put on a leg");
    EXPECT_EQ(withStopover.routeWaypointIds.constData(), beforeStopovers.routeWaypointIds.constData());
    EXPECT_EQ(withStopover.routeCreationWaypoints.constData(), beforeStopovers.routeCreationWaypoints.constData());
    model.createStopover(10, CodableCoordinate{25.0102, 121.505});
    model.createStopover(30, CodableCoordinate{25.0302, 121.505});
    settle();
    expectTheRoutes("two more stopovers");
    model.moveStopover(stopover->id, CodableCoordinate{25.0107, 121.52});
    settle();
    expectTheRoutes("a stopover moved");
    model.deleteWaypoint(10);
    settle();
    expectTheRoutes("a waypoint taken away with its stopovers");
    model.undo();
    settle();
    expectTheRoutes("undone");
    model.deleteStopover(stopover->id);
    settle();
    expectTheRoutes("a stopover taken away");
}

TEST_F(MapSceneFixture, APlainClickSetsTheTargetByModeAndMarkingKeepsTheSymbol)
{
    scene.setSelectedBookmarkId(QStringLiteral("b1"));
    model.setTarget(CodableCoordinate{1, 1}, QStringLiteral("Old"), QStringLiteral("star.fill"));
    container().onMarkLocation({25.0, 121.5});
    EXPECT_EQ(model.targetLocation(), (CodableCoordinate{25.0, 121.5}));
    EXPECT_EQ(model.targetLocationName(), std::nullopt);
    EXPECT_EQ(model.targetLocationSymbolName(), QStringLiteral("star.fill"));
    EXPECT_EQ(scene.selectedBookmarkId(), std::nullopt);

    container().onSingleClick({25.1, 121.6});
    EXPECT_EQ(model.targetLocation(), (CodableCoordinate{25.1, 121.6}));
    EXPECT_EQ(model.targetLocationSymbolName(), std::nullopt);

    // Building a route: the click adds a waypoint and leaves the target alone.
    model.startRouteCreation(MovementMode::direct);
    model.setTarget(CodableCoordinate{2, 2}, std::nullopt, std::nullopt);
    container().onSingleClick({25.2, 121.7});
    EXPECT_EQ(model.routeCreationWaypointCount(), 1);
    EXPECT_EQ(model.targetLocation(), (CodableCoordinate{2, 2}));
}

TEST_F(MapSceneFixture, MenuActionsFollowTheModes)
{
    struct Case {
        const char* name;
        std::function<void()> enter;
        bool mark, teleport, save, clear;
    };
    const Case cases[] = {
        {"normal", [] {}, true, true, true, true},
        {"building a route", [this] { model.startRouteCreation(MovementMode::walk); }, true, false, false, false},
        {"placing a new place", [this] { model.beginAddingBookmark(std::nullopt, std::nullopt, {25, 121}); },
         true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.cancelRouteCreation();
        model.resetBookmarkEditing();
        c.enter();
        const MapViewContainer state = container();
        EXPECT_EQ(bool(state.onMarkLocation), c.mark);
        EXPECT_EQ(bool(state.onTeleport), c.teleport);
        EXPECT_EQ(bool(state.onSaveAsBookmark), c.save);
        EXPECT_EQ(bool(state.onClearMarkers), c.clear);
        EXPECT_TRUE(state.onCopyCoordinate);
    }
    // The routes tab outside building and placing keeps plain clicks and the menu off the map.
    model.cancelRouteCreation();
    model.resetBookmarkEditing();
    scene.setInspectorTab(InspectorTab::routes);
    EXPECT_TRUE(container().suppressMapInteraction);
}

TEST_F(MapSceneFixture, APickedPlaceBecomesTheTargetAndIsLogged)
{
    model.setTarget(CodableCoordinate{1, 1}, std::nullopt, QStringLiteral("star.fill"));
    container().onPOISelected(MapItem{std::nullopt, {25.033964, 121.564468}, std::nullopt});
    EXPECT_EQ(model.targetLocationName(), QStringLiteral("未知地點"));
    EXPECT_EQ(model.targetLocationSymbolName(), QStringLiteral("star.fill"));
    ASSERT_FALSE(logStore.entries().isEmpty());
    EXPECT_EQ(logStore.entries().last().plainText(), QStringLiteral("選取地標 「未知地點」 25.033964, 121.564468"));
}

TEST_F(MapSceneFixture, SavingAPlaceTakesAPointOfInterestOnlyWithinTenMetres)
{
    const CodableCoordinate clicked{25.0, 121.5};
    // About 9.9 m and 10.2 m north of the click.
    const LocationCoordinate near{25.0 + 9.9 / 110700.0, 121.5};
    const LocationCoordinate far{25.0 + 10.2 / 110700.0, 121.5};
    for (const auto& [place, taken] : {std::pair{near, true}, std::pair{far, false}}) {
        model.resetBookmarkEditing();
        pointsOfInterest.requests.autoAnswer = [place = place](const PointsOfInterestRequest&) {
            return QList<MapItem>{{QStringLiteral("Park"), place, QStringLiteral("MKPOICategoryPark")},
                                  {QStringLiteral("Second"), place, QStringLiteral("MKPOICategoryCafe")}};
        };
        scene.setInspectorTab(InspectorTab::devices);
        container().onSaveAsBookmark({clicked.latitude, clicked.longitude});
        ASSERT_TRUE(waitUntil([this] { settle(); return model.isEditingBookmark(); }));
        EXPECT_EQ(pointsOfInterest.requests.requests().last().radiusMeters, 50);
        if (taken) {
            EXPECT_EQ(model.editingBookmarkTitle(), QStringLiteral("Park"));
            EXPECT_EQ(model.targetLocation(), (CodableCoordinate{place.latitude, place.longitude}));
            EXPECT_TRUE(model.editingBookmarkSymbolName().has_value());
        } else {
            EXPECT_EQ(model.editingBookmarkTitle(), QStringLiteral("新位置"));
            EXPECT_EQ(model.targetLocation(), clicked);
            EXPECT_EQ(model.editingBookmarkSymbolName(), std::nullopt);
        }
        // The window shows the places tab for the new place.
        EXPECT_EQ(scene.inspectorTab(), InspectorTab::bookmarks);
    }
}

TEST_F(MapSceneFixture, AShiftClickQueuesATargetOnlyFromASimulatedPosition)
{
    container().onAppendPendingTarget({25.0, 121.5});
    EXPECT_TRUE(model.pendingTeleportTargets().isEmpty());
    simulator.setCurrentLocation(CodableCoordinate{24.9, 121.4});
    container().onAppendPendingTarget({25.0, 121.5});
    EXPECT_EQ(model.pendingTeleportTargets(), (QList<CodableCoordinate>{{25.0, 121.5}}));
    ASSERT_TRUE(model.draftRoute());
    EXPECT_EQ(model.draftRoute()->waypoints.first().coordinate, (CodableCoordinate{24.9, 121.4}));
    container().onRemovePendingTarget(0);
    EXPECT_TRUE(model.pendingTeleportTargets().isEmpty());
}

TEST_F(MapSceneFixture, TeleportWithoutADeviceWarnsAndClearsThePin)
{
    container().onTeleport({25.04, 121.56});
    ASSERT_TRUE(waitUntil([this] {
        settle();
        return !logStore.entries().isEmpty()
               && logStore.entries().last().plainText() == QStringLiteral("尚未連線設備，座標未傳送至裝置");
    }));
    EXPECT_EQ(model.targetLocation(), std::nullopt);
    EXPECT_EQ(simulator.currentLocation(), (CodableCoordinate{25.04, 121.56}));
}

TEST_F(MapSceneFixture, PanningWritesTheModelAtOnceTheSettingsAtMostOnceASecondAndReloadsCloudPinsOnce)
{
    preferences.setSelectedCloudCategoryIds({QStringLiteral("food")});
    QList<int> writes;
    QObject::connect(&preferences, &UserPreferences::lastMapCenterLatChanged, [&writes, this] {
        writes.append(int(clock.now() * 1000));
    });
    const double start = clock.now();
    for (int i = 0; i < 5; ++i) {
        surface.userMoveTo({{25.0 + i * 0.01, 121.5}, {0.02, 0.02}});
        settle();
        EXPECT_DOUBLE_EQ(model.centerCoordinate().latitude, surface.region().center.latitude);
        clock.advance(0.1);
    }
    // The first report is written at once, the newest one when the second is over; none per report.
    clock.advance(1.0);
    settle();
    ASSERT_EQ(writes.size(), 2);
    EXPECT_NEAR(*preferences.lastMapCenterLat(), surface.region().center.latitude, 1e-9);
    // One reload, 350 ms after the last report, with its region and the categories of that report.
    ASSERT_EQ(cloudLoads.size(), 1);
    EXPECT_NEAR(cloudLoads[0].second.center.latitude, 25.04, 1e-6);
    EXPECT_EQ(cloudLoads[0].first, QSet<QString>{QStringLiteral("food")});
    EXPECT_GE(clock.now() - start, 0.35);

    // A region reported just before the app goes is kept.
    surface.userMoveTo({{26.0, 121.5}, {0.02, 0.02}});
    settle();
    mapScene.reset();
    EXPECT_NEAR(*preferences.lastMapCenterLat(), 26.0, 1e-6);
}

TEST_F(MapSceneFixture, TheLastRegionIsRestoredOnlyWhenStoredAndWanted)
{
    struct Case {
        const char* name;
        bool restore;
        std::optional<double> lat, lng, spanLat, spanLng;
        bool moves;
        CoordinateSpan span;
    };
    const Case cases[] = {
        {"all four", true, 35.0, 139.0, 0.5, 0.6, true, {0.5, 0.6}},
        {"centre only keeps the span", true, 35.0, 139.0, 0.5, std::nullopt, true, {0.01, 0.01}},
        {"half a centre", true, 35.0, std::nullopt, 0.5, 0.6, false, {}},
        {"not wanted", false, 35.0, 139.0, 0.5, 0.6, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setVisibleRegion({25, 121}, {0.01, 0.01});
        preferences.setRestoreLastLocation(c.restore);
        preferences.setLastMapCenterLat(c.lat);
        preferences.setLastMapCenterLng(c.lng);
        preferences.setLastMapSpanLat(c.spanLat);
        preferences.setLastMapSpanLng(c.spanLng);
        const int moves = model.navigateAction();
        mapScene->appear();
        clock.advance(0.05);
        EXPECT_EQ(model.navigateAction(), moves);
        clock.advance(0.06);
        EXPECT_EQ(model.navigateAction(), c.moves ? moves + 1 : moves);
        if (c.moves) {
            EXPECT_EQ(model.centerCoordinate(), (CodableCoordinate{35.0, 139.0}));
            EXPECT_EQ(model.zoomLevel(), c.span);
        }
    }
}

} // namespace
