// Legs a route holds straight for want of their road, in the window the app builds: the road not back before a save
// or a quit, a router that timed out at an import. They are stored marked, asked again when the route is next shown,
// opened or played (after a restart too), and the roads that come reach the map, the editor and playback.
#include "Orvex/App/AppContainer.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Inspector/RouteEditHUDView.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Platform/Maps/MapServiceSettings.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Simulation/MovementEngine.h"
#include "Orvex/Simulation/SimulationViewModel.h"

#include "tests/support/App/AppOverRouter.h"
#include "tests/support/App/AppQuit.h"
#include "tests/support/FakeGeoServer.h"
#include "tests/support/TaskRunner.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

const QList<CodableCoordinate> kWalk{{25.0, 121.5}, {25.01, 121.51}, {25.02, 121.52}, {25.03, 121.53}};

// The first run's road for every leg it gets.
const QByteArray kFootRoad = R"({"code":"Ok","routes":[{"geometry":{"type":"LineString",
    "coordinates":[[121.5,25.0],[121.55,25.05],[121.6,25.1]]}}]})";
// The next run's: the legs that have it were asked then.
const QByteArray kLaterRoad = R"({"code":"Ok","routes":[{"geometry":{"type":"LineString",
    "coordinates":[[121.4,24.9],[121.42,24.93],[121.44,24.96],[121.45,24.99]]}}]})";
const QList<CodableCoordinate> kLaterRoadPoints{{24.9, 121.4}, {24.93, 121.42}, {24.96, 121.44}, {24.99, 121.45}};

// Where waypoint 2 is dragged, and the paths of the two legs the drag asks for.
const CodableCoordinate kDragged{25.3, 121.7};
const QStringList kDraggedLegs{QStringLiteral("/route/v1/foot/121.5000000,25.0000000;121.7000000,25.3000000"),
                               QStringLiteral("/route/v1/foot/121.7000000,25.3000000;121.5200000,25.0200000")};

QStringList footRequests(FakeGeoServer& router)
{
    return router.requests().filter(QStringLiteral("REQ GET /route/v1/foot/"));
}

Route storedRoute(AppOverRouter& app)
{
    const QList<Route> routes = app.container().locationStorage().routes();
    return routes.isEmpty() ? Route{} : routes.first();
}

QByteArray routesFile(AppOverRouter& app)
{
    QFile file(app.container().locationStorage().routesFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList straightLegWarnings(AppOverRouter& app)
{
    QStringList lines;
    for (const LogEntry& entry : app.container().logStore().entries())
        if (entry.plainText().startsWith(QStringLiteral("無法取得道路路線")))
            lines.append(entry.plainText());
    return lines;
}

// Presses the editor's finish button, once its display is up.
void finishEditing(AppOverRouter& app)
{
    RouteEditHUDView* hud = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (hud = app.window().findChild<RouteEditHUDView*>()) != nullptr; }));
    hud->hud().onFinish();
}

// The map services' wait for a leg, for the runs of one test.
class LegTimeout {
public:
    explicit LegTimeout(double seconds) { UserDefaults::standard().setDouble(MapServiceSettings::kTimeoutKey, seconds); }
    ~LegTimeout() { UserDefaults::standard().remove(MapServiceSettings::kTimeoutKey); }
};

} // namespace

// A waypoint dragged and the route saved (by the editor's button, or by the quit's "儲存") before the drag's two roads
// came: the app ends with those legs stored straight and marked. The next start asks nothing until the route is
// shown, opened or played, then asks for those two legs only, once, and the roads reach the stored route, the file,
// the map, the open editor (its line and its length) and playback.
TEST(AppStandInLegs, ALegSavedBeforeItsRoadCameIsAskedAgainAfterARestart)
{
    const struct Case {
        const char* name;
        bool quitSaves;  // saved by the quit's question rather than by the editor's button
        std::function<void(AppOverRouter&, const Route&)> bringBack;
        // What shows the roads once they land.
        std::function<bool(AppOverRouter&)> showsRoads;
    } cases[] = {
        {"saved, then shown", false,
         [](AppOverRouter& app, const Route& route) { app.panel().routeRow(route).onSelect(route); },
         [](AppOverRouter& app) {
             const QList<MapPolyline> lines = app.container().mapViewModel().navigationRoutePolylines();
             return lines.size() == 3 && lines[0] == kLaterRoadPoints && lines[1] == kLaterRoadPoints;
         }},
        {"saved at the quit, then opened", true,
         [](AppOverRouter& app, const Route& route) { app.panel().routeRow(route).onEditRoute(route); },
         [](AppOverRouter& app) {
             MapViewModel& map = app.container().mapViewModel();
             const QList<NavigationSegment> legs = map.routeCreationSegments();
             const Route stored = storedRoute(app);
             return map.isCreatingRoute() && legs.size() == 3 && legs[0].coordinates == kLaterRoadPoints
                    && legs[1].coordinates == kLaterRoadPoints && !legs[0].awaitsRoad
                    && map.navigationRoutePolylines().value(0) == kLaterRoadPoints
                    && app.content().scene().routeEditTotalDistanceMeters() == stored.totalDistanceMeters;
         }},
        {"saved, then played", false,
         [](AppOverRouter& app, const Route& route) {
             app.panel().routeRow(route).onSelect(route);
             SimulationViewModel& playback = app.content().scene().simulationViewModel();
             ASSERT_TRUE(waitUntil([&] { return playback.currentRoute().has_value(); }));
             playback.play();
         },
         [](AppOverRouter& app) {
             SimulationViewModel& playback = app.content().scene().simulationViewModel();
             return playback.state().is(SimulationState::Case::navigating) && playback.currentRoute()
                    && playback.currentRoute()->navigationSegments.value(0).coordinates == kLaterRoadPoints;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir profile;
        {
            QList<FakeGeoServer::Answer> answers;
            for (const QString& leg : kDraggedLegs)
                answers.append({leg, 200, kFootRoad, 30});
            answers.append({QStringLiteral("/route/v1/foot/"), 200, kFootRoad});
            FakeGeoServer router(answers);
            ASSERT_TRUE(router.running());
            AppOverRouter app(router.url(), profile.path());
            app.importRoute(QStringLiteral("散步"), kWalk);
            const std::optional<Route> imported = app.routeWithLegs(QStringLiteral("散步"), 3, 20000, 3);
            ASSERT_TRUE(imported.has_value());
            app.panel().routeRow(*imported).onEditRoute(*imported);
            MapViewModel& map = app.container().mapViewModel();
            ASSERT_TRUE(waitUntil([&] { return map.isCreatingRoute(); }));
            map.moveWaypoint(1, kDragged);
            ASSERT_TRUE(waitUntil([&] { return footRequests(router).size() == 5; })) << "the drag asked nothing";

            if (c.quitSaves) {
                app.window().findChild<QAction*>(QStringLiteral("quitAction"))->trigger();
                ASSERT_TRUE(waitUntil([&] { return unsavedEditsAlert() != nullptr; }));
                QTimer::singleShot(0, unsavedEditsAlert(), [] {
                    for (QAbstractButton* b : unsavedEditsAlert()->buttons())
                        if (b->text() == QStringLiteral("儲存"))
                            b->click();
                });
                ASSERT_TRUE(quitsWithin(5000));
            } else {
                finishEditing(app);
                ASSERT_TRUE(waitUntil([&] { return routesFile(app).contains("25.3"); }));
            }
            const Route saved = storedRoute(app);
            ASSERT_EQ(saved.navigationSegments.size(), 3);
            for (qsizetype i = 0; i < 2; ++i) {
                EXPECT_EQ(saved.navigationSegments[i].coordinates,
                          (QList<CodableCoordinate>{saved.waypoints[i].coordinate, saved.waypoints[i + 1].coordinate}));
                EXPECT_TRUE(saved.navigationSegments[i].awaitsRoad) << "leg " << i;
            }
            EXPECT_FALSE(saved.navigationSegments[2].awaitsRoad) << "a leg with its road is not a stand-in";
            EXPECT_EQ(routesFile(app).count("\"awaitsRoad\":true"), 2);
        }

        FakeGeoServer router({{QStringLiteral("/route/v1/foot/"), 200, kLaterRoad}});
        ASSERT_TRUE(router.running());
        AppOverRouter app(router.url(), profile.path());
        ASSERT_TRUE(waitUntil([&] { return app.container().locationStorage().routes().size() == 1; }));
        const Route stored = storedRoute(app);
        ASSERT_TRUE(stored.navigationSegments.value(0).awaitsRoad) << "the mark did not last the restart";
        QTest::qWait(300);
        EXPECT_TRUE(footRequests(router).isEmpty()) << "asked before the route was shown";

        c.bringBack(app, stored);
        ASSERT_TRUE(waitUntil([&] {
            const Route now = storedRoute(app);
            return now.navigationSegments.value(1).coordinates == kLaterRoadPoints;
        }, 15000)) << "the straight legs never got their roads: " << router.requests().join('\n').toStdString();
        const Route withRoads = storedRoute(app);
        EXPECT_EQ(withRoads.navigationSegments[0].coordinates, kLaterRoadPoints);
        EXPECT_EQ(withRoads.navigationSegments[2].coordinates.size(), 3) << "a leg that had its road was asked again";
        for (const NavigationSegment& leg : withRoads.navigationSegments)
            EXPECT_FALSE(leg.awaitsRoad);
        EXPECT_DOUBLE_EQ(withRoads.totalDistanceMeters, MovementEngine(withRoads).length());
        EXPECT_TRUE(waitUntil([&] { return c.showsRoads(app); }, 10000)) << "the roads did not reach what shows them";
        EXPECT_TRUE(waitUntil([&] { return !routesFile(app).isEmpty() && !routesFile(app).contains("awaitsRoad"); }))
            << "the file still holds the stand-ins";
        EXPECT_EQ(footRequests(router).size(), 2) << router.requests().join('\n').toStdString();

        // Shown again: nothing left to ask.
        app.panel().routeRow(withRoads).onSelect(withRoads);
        QTest::qWait(300);
        EXPECT_EQ(footRequests(router).size(), 2);
    }
}

// An import whose router times out lays every leg straight with one warning and marks them. Showing the route again
// while the router is still silent asks again without a second warning; once the router answers (the next start),
// showing the route brings the roads. A leg the router answers it cannot route stays straight for good, unmarked.
TEST(AppStandInLegs, LegsThatTimedOutAtTheImportGetTheirRoadsOnceTheRouterAnswers)
{
    LegTimeout timeout(1);
    QTemporaryDir profile;
    {
        FakeGeoServer silent({{QStringLiteral("/route/v1/foot/"), 200, kFootRoad, 4}});
        ASSERT_TRUE(silent.running());
        AppOverRouter app(silent.url(), profile.path());
        app.importRoute(QStringLiteral("散步"), kWalk);
        const std::optional<Route> imported = app.routeWithLegs(QStringLiteral("散步"), 3);
        ASSERT_TRUE(imported.has_value());
        for (const NavigationSegment& leg : imported->navigationSegments) {
            EXPECT_EQ(leg.coordinates.size(), 2);
            EXPECT_TRUE(leg.awaitsRoad);
        }
        EXPECT_EQ(straightLegWarnings(app).size(), 1);
        const qsizetype asked = footRequests(silent).size();
        EXPECT_EQ(asked, 3);

        // Shown again (another route chosen in between): asked again, not told again.
        app.importRoute(QStringLiteral("另一條"), {{25.5, 121.9}, {25.51, 121.91}});
        ASSERT_TRUE(app.routeWithLegs(QStringLiteral("另一條"), 1));
        app.panel().routeRow(*imported).onSelect(*imported);
        ASSERT_TRUE(waitUntil([&] { return footRequests(silent).size() >= asked + 1 + 3; }, 10000));
        ASSERT_TRUE(waitUntil([&] { return app.content().scene().computingSegmentRouteIds().isEmpty(); }, 10000));
        EXPECT_EQ(straightLegWarnings(app).size(), 2) << "one for each route, not one for each showing: "
                                                      << straightLegWarnings(app).join('\n').toStdString();
        EXPECT_TRUE(storedRoute(app).navigationSegments.value(0).awaitsRoad);
    }

    // The router back, except for one leg it cannot route.
    FakeGeoServer router({{QStringLiteral("/route/v1/foot/121.5100000,25.0100000;"), 400,
                           R"({"code":"NoRoute","message":"Impossible route between points"})"},
                          {QStringLiteral("/route/v1/foot/"), 200, kLaterRoad}});
    ASSERT_TRUE(router.running());
    AppOverRouter app(router.url(), profile.path());
    ASSERT_TRUE(waitUntil([&] { return app.container().locationStorage().routes().size() == 2; }));
    const Route stored = storedRoute(app);
    app.panel().routeRow(stored).onSelect(stored);
    ASSERT_TRUE(waitUntil([&] {
        const Route now = storedRoute(app);
        return now.navigationSegments.value(0).coordinates == kLaterRoadPoints
               && !now.navigationSegments.value(1).awaitsRoad;
    }, 15000)) << router.requests().join('\n').toStdString();
    const Route now = storedRoute(app);
    EXPECT_EQ(now.navigationSegments[1].coordinates.size(), 2) << "the leg the router cannot route";
    EXPECT_EQ(now.navigationSegments[2].coordinates, kLaterRoadPoints);
    EXPECT_TRUE(waitUntil([&] {
        const QList<MapPolyline> lines = app.container().mapViewModel().navigationRoutePolylines();
        return lines.size() == 3 && lines[0] == kLaterRoadPoints && lines[2] == kLaterRoadPoints;
    })) << "the roads are not on the map";
    const qsizetype asked = footRequests(router).size();
    EXPECT_EQ(asked, 3);

    // Nothing is left to ask of it: the leg without a road is what the router says it is. (The other route, shown
    // in between, asks for its own leg.)
    const Route other = app.container().locationStorage().routes()[1];
    app.panel().routeRow(other).onSelect(other);
    ASSERT_TRUE(waitUntil([&] { return footRequests(router).size() == asked + 1; }));
    ASSERT_TRUE(waitUntil([&] { return app.content().scene().computingSegmentRouteIds().isEmpty(); }));
    app.panel().routeRow(now).onSelect(now);
    QTest::qWait(300);
    EXPECT_EQ(footRequests(router).size(), asked + 1);
}

// A route whose roads timed out earlier in the run and then get "no road here" is told so too: the time-out's line
// reads as passing, and these legs are now straight for good. Each reason is told once for the route.
TEST(AppStandInLegs, NoRoadAfterATimeOutIsToldOnce)
{
    LegTimeout timeout(1);
    const QList<CodableCoordinate> other{{25.5, 121.9}, {25.51, 121.91}};
    FakeGeoServer router({{QStringLiteral("/route/v1/foot/121.9000000,25.5000000;"), 200, kFootRoad},
                          // The import's three legs: held past the wait.
                          {QStringLiteral("/route/v1/foot/"), 200, kFootRoad, 4, -1, 3},
                          {QStringLiteral("/route/v1/foot/"), 400,
                           R"({"code":"NoRoute","message":"Impossible route between points"})"}});
    ASSERT_TRUE(router.running());
    AppOverRouter app(router.url());
    app.importRoute(QStringLiteral("散步"), kWalk);
    const std::optional<Route> imported = app.routeWithLegs(QStringLiteral("散步"), 3);
    ASSERT_TRUE(imported.has_value());
    ASSERT_TRUE(imported->navigationSegments.first().awaitsRoad);
    ASSERT_EQ(straightLegWarnings(app).size(), 1);
    const QString timedOut = straightLegWarnings(app).first();

    // Shown again (another route chosen in between): the router now says there is no road.
    app.importRoute(QStringLiteral("另一條"), other);
    ASSERT_TRUE(app.routeWithLegs(QStringLiteral("另一條"), 1, 20000, 3));
    const auto showAgain = [&] {
        const Route second = app.container().locationStorage().routes()[1];
        app.panel().routeRow(second).onSelect(second);
        const Route first = storedRoute(app);
        app.panel().routeRow(first).onSelect(first);
    };
    showAgain();
    ASSERT_TRUE(waitUntil([&] {
        const Route now = storedRoute(app);
        return std::none_of(now.navigationSegments.cbegin(), now.navigationSegments.cend(),
                            [](const NavigationSegment& leg) { return leg.awaitsRoad; });
    }, 15000)) << "the legs without a road are still marked";
    ASSERT_TRUE(waitUntil([&] { return app.content().scene().computingSegmentRouteIds().isEmpty(); }));
    const QStringList told = straightLegWarnings(app);
    ASSERT_EQ(told.size(), 2) << told.join('\n').toStdString();
    EXPECT_NE(told[1], timedOut) << "the line of the legs without a road is the time-out's";

    // Nothing is left to ask, and nothing more to tell.
    showAgain();
    QTest::qWait(500);
    EXPECT_EQ(straightLegWarnings(app).size(), 2);
}

// The import's leg computation is still at the router when a point is dragged in the editor and the route saved. Its
// answer, asked for where the point was, keeps every id of the saved route but not the dragged point's place: it must
// not replace the legs saved with the drag, which would leave lines that do not meet the pins.
TEST(AppStandInLegs, LegsAskedBeforeADragAndSaveDoNotReplaceTheSavedOnes)
{
    QList<FakeGeoServer::Answer> answers;
    for (const QString& leg : kDraggedLegs)
        answers.append({leg, 200, kLaterRoad});
    // Every leg of the import, answered once the drag is saved.
    answers.append({QStringLiteral("/route/v1/foot/"), 200, kFootRoad, 5});
    FakeGeoServer router(answers);
    ASSERT_TRUE(router.running());
    AppOverRouter app(router.url());
    app.importRoute(QStringLiteral("散步"), kWalk);
    MainScene& scene = app.content().scene();
    ASSERT_TRUE(waitUntil([&] {
        return app.container().locationStorage().routes().size() == 1 && !scene.computingSegmentRouteIds().isEmpty();
    }));
    const Route imported = storedRoute(app);
    ASSERT_TRUE(imported.navigationSegments.isEmpty()) << "the import's legs came before the drag";

    app.panel().routeRow(imported).onEditRoute(imported);
    MapViewModel& map = app.container().mapViewModel();
    ASSERT_TRUE(waitUntil([&] { return map.isCreatingRoute(); }));
    map.moveWaypoint(1, kDragged);
    ASSERT_TRUE(waitUntil([&] {
        const QList<NavigationSegment> legs = map.routeCreationSegments();
        return legs.size() >= 2 && legs[0].coordinates == kLaterRoadPoints && legs[1].coordinates == kLaterRoadPoints;
    })) << "the drag's roads did not reach the editor: " << router.requests().join('\n').toStdString();
    finishEditing(app);
    ASSERT_TRUE(waitUntil([&] { return routesFile(app).contains("25.3"); }));
    ASSERT_FALSE(scene.computingSegmentRouteIds().isEmpty()) << "the import's answer came before the save";

    ASSERT_TRUE(waitUntil([&] { return scene.computingSegmentRouteIds().isEmpty(); }, 20000));
    const Route stored = storedRoute(app);
    ASSERT_EQ(stored.waypoints.size(), kWalk.size());
    EXPECT_EQ(stored.waypoints[1].coordinate, kDragged);
    ASSERT_EQ(stored.navigationSegments.size(), 3);
    for (qsizetype i = 0; i < 2; ++i)
        EXPECT_EQ(stored.navigationSegments[i].coordinates, kLaterRoadPoints)
            << "leg " << i << " took the road asked for where the point was before the drag";
    EXPECT_TRUE(waitUntil([&] {
        const QList<Route> onDisk = LocationStorage::decodeRoutes(routesFile(app));
        return onDisk.size() == 1 && onDisk.first().navigationSegments == storedRoute(app).navigationSegments;
    })) << "the file does not hold the legs the window shows";
}

// A route of straight legs by choice (direct) never asks, marked legs or not.
TEST(AppStandInLegs, ADirectRouteNeverAsks)
{
    QTemporaryDir profile;
    FakeGeoServer router({{QStringLiteral("/route/v1/"), 200, kFootRoad}});
    ASSERT_TRUE(router.running());
    AppOverRouter app(router.url(), profile.path());
    app.importRoute(QStringLiteral("直線"), kWalk);
    std::optional<Route> route = app.routeWithLegs(QStringLiteral("直線"), 3, 20000, 3);
    ASSERT_TRUE(route.has_value());
    const qsizetype asked = router.requests().size();
    // Made a direct route in the editor with its legs still marked (as an older editor might have left them).
    LocationStorage& storage = app.container().locationStorage();
    QList<Route> routes = storage.routes();
    routes[0].movementMode = MovementMode::direct;
    for (NavigationSegment& leg : routes[0].navigationSegments) {
        leg.coordinates = {leg.coordinates.first(), leg.coordinates.last()};
        leg.awaitsRoad = true;
    }
    storage.setRoutes(routes);
    app.panel().routeRow(routes[0]).onEditRoute(routes[0]);
    ASSERT_TRUE(waitUntil([&] { return app.container().mapViewModel().isCreatingRoute(); }));
    finishEditing(app);
    ASSERT_TRUE(waitUntil([&] { return !app.container().mapViewModel().isCreatingRoute(); }));
    QTest::qWait(300);
    EXPECT_EQ(router.requests().size(), asked);
    for (const NavigationSegment& leg : storedRoute(app).navigationSegments)
        EXPECT_FALSE(leg.awaitsRoad) << "a direct route's straight legs are its legs";
}
