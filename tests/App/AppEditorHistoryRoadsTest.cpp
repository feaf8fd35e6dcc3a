// The route editor's undo and redo while roads are on their way, in the window the app builds over a loopback router
// that holds some answers: whatever order the drags, the roads and the history steps come in, every leg the editor
// shows and saves runs between its own two points, and a road that came is not lost by stepping back past it.
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Inspector/RouteEditHUDView.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/Map/MapViewModel.h"

#include "tests/support/App/AppOverRouter.h"
#include "tests/support/FakeGeoServer.h"
#include "tests/support/TaskRunner.h"

#include <QFile>
#include <QTest>

#include <algorithm>
#include <cmath>

#include <memory>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

const QList<CodableCoordinate> kWalk{{25.0, 121.5}, {25.01, 121.51}, {25.02, 121.52}, {25.03, 121.53}, {25.04, 121.54}};

// Where the second and the fourth waypoints are dragged.
const CodableCoordinate kSecondDragged{25.2, 121.6};
const CodableCoordinate kFourthDragged{25.3, 121.7};

QString legPath(CodableCoordinate a, CodableCoordinate b)
{
    const auto n = [](double v) { return QString::number(v, 'f', 7); };
    return QStringLiteral("/route/v1/foot/%1,%2;%3,%4").arg(n(a.longitude), n(a.latitude), n(b.longitude), n(b.latitude));
}

// The router's road from `a` to `b`: it starts and ends at the leg's own points, with a bend between, so a leg shows
// by its ends which points it was asked for.
QList<CodableCoordinate> roadBetween(CodableCoordinate a, CodableCoordinate b)
{
    return {a, {(a.latitude + b.latitude) / 2 + 0.003, (a.longitude + b.longitude) / 2}, b};
}

FakeGeoServer::Answer roadAnswer(CodableCoordinate a, CodableCoordinate b, double delay = 0)
{
    QByteArray coordinates;
    for (const CodableCoordinate& c : roadBetween(a, b))
        coordinates += (coordinates.isEmpty() ? "" : ",") + QStringLiteral("[%1,%2]")
                                                                .arg(c.longitude, 0, 'f', 7)
                                                                .arg(c.latitude, 0, 'f', 7)
                                                                .toUtf8();
    return {legPath(a, b), 200,
            R"({"code":"Ok","routes":[{"geometry":{"type":"LineString","coordinates":[)" + coordinates + "]}}]}",
            delay};
}

// The answers for the route's own legs (at once, unless held), and for the legs of the drags (held).
QList<FakeGeoServer::Answer> answers(double dragDelay, QList<qsizetype> heldLegs = {}, double legDelay = 0)
{
    QList<FakeGeoServer::Answer> list;
    for (qsizetype i = 0; i + 1 < kWalk.size(); ++i)
        list.append(roadAnswer(kWalk[i], kWalk[i + 1], heldLegs.contains(i) ? legDelay : 0));
    list.append(roadAnswer(kWalk[0], kSecondDragged, dragDelay));
    list.append(roadAnswer(kSecondDragged, kWalk[2], dragDelay));
    list.append(roadAnswer(kWalk[2], kFourthDragged, dragDelay));
    list.append(roadAnswer(kFourthDragged, kWalk[4], dragDelay));
    list.append(roadAnswer(kWalk[3], kFourthDragged, dragDelay));
    return list;
}

// The same place, as the router's seven decimals give it back.
bool near(CodableCoordinate a, CodableCoordinate b)
{
    return std::abs(a.latitude - b.latitude) < 1e-7 && std::abs(a.longitude - b.longitude) < 1e-7;
}

bool sameLine(const QList<CodableCoordinate>& a, const QList<CodableCoordinate>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), near);
}

// Why the legs do not run between their own points, in order; empty when each neighbouring pair of points has one
// leg that is the road between them (`roads`) or at least starts and ends at them.
std::string legsOffTheirPoints(const QList<Waypoint>& points, const QList<NavigationSegment>& legs, bool roads)
{
    QList<Waypoint> waypoints;
    for (const Waypoint& p : points)
        if (p.type == WaypointType::waypoint)
            waypoints.append(p);
    if (legs.size() != waypoints.size() - 1)
        return "legs: " + std::to_string(legs.size());
    std::string why;
    for (qsizetype i = 0; i < legs.size(); ++i) {
        const NavigationSegment& leg = legs[i];
        const Waypoint& from = waypoints[i];
        const Waypoint& to = waypoints[i + 1];
        if (leg.fromWaypointId != from.id || leg.toWaypointId != to.id)
            why += "leg " + std::to_string(i) + " joins other points; ";
        else if (leg.coordinates.isEmpty() || !near(leg.coordinates.first(), from.coordinate)
                 || !near(leg.coordinates.last(), to.coordinate))
            why += "leg " + std::to_string(i) + " runs elsewhere; ";
        else if (roads && (!sameLine(leg.coordinates, roadBetween(from.coordinate, to.coordinate)) || leg.awaitsRoad))
            why += "leg " + std::to_string(i) + " is not its road; ";
    }
    return why;
}

QByteArray routesFile(AppOverRouter& app)
{
    QFile file(app.container().locationStorage().routesFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void finishEditing(AppOverRouter& app)
{
    RouteEditHUDView* hud = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        hud = app.window().findChild<RouteEditHUDView*>();
        return hud && hud->hud().onFinish;
    }));
    hud->hud().onFinish();
}

// The route in the file once it holds `dragged` (or, without it, once it was written again), read back.
std::optional<Route> savedRoute(AppOverRouter& app, const QByteArray& before)
{
    std::optional<Route> route;
    waitUntil([&] {
        const QByteArray now = routesFile(app);
        if (now == before || now.isEmpty())
            return false;
        const QList<Route> routes = LocationStorage::decodeRoutes(now);
        if (routes.size() != 1)
            return false;
        route = routes.first();
        return true;
    }, 10000);
    return route;
}

} // namespace

// Two waypoints dragged inside one round trip of the router, then a step back: the step taken at the second drag
// held the first drag's legs as they were while their road was on its way. The roads landing before the undo, or
// after it, reach every step that awaits them; redo and the save keep each leg on its own two points.
TEST(AppEditorHistoryRoads, TwoDragsInOneRoundTripThenUndoRedoAndSave)
{
    const struct Case {
        const char* name;
        bool undoOnceLanded;
    } cases[] = {
        {"the roads land, then the undo", true},
        {"the undo, then the roads land", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGeoServer router(answers(2));
        ASSERT_TRUE(router.running());
        AppOverRouter app(router.url());
        app.importRoute(QStringLiteral("散步"), kWalk);
        const std::optional<Route> route = app.routeWithLegs(QStringLiteral("散步"), 4, 20000, 3);
        ASSERT_TRUE(route.has_value());
        ASSERT_TRUE(legsOffTheirPoints(route->waypoints, route->navigationSegments, true).empty());
        app.panel().routeRow(*route).onEditRoute(*route);
        MapViewModel& map = app.container().mapViewModel();
        ASSERT_TRUE(waitUntil([&] { return map.isCreatingRoute(); }));

        map.moveWaypoint(1, kSecondDragged);
        map.moveWaypoint(3, kFourthDragged);
        const auto roadsShown = [&] {
            return legsOffTheirPoints(map.routeCreationAllPoints(), map.routeCreationSegments(), true).empty();
        };
        if (c.undoOnceLanded) {
            ASSERT_TRUE(waitUntil(roadsShown, 10000)) << "the drags' roads never came";
        }
        map.undo();
        EXPECT_EQ(map.routeCreationWaypoints().value(3), kWalk[3]) << "the undo did not take back the second drag";
        EXPECT_EQ(map.routeCreationWaypoints().value(1), kSecondDragged);
        EXPECT_TRUE(waitUntil(roadsShown, 10000))
            << "after the undo: " << legsOffTheirPoints(map.routeCreationAllPoints(), map.routeCreationSegments(), true);
        if (!c.undoOnceLanded)
            QTest::qWait(500);  // the second drag's roads, asked with the first's, came while it was undone

        map.redo();
        EXPECT_EQ(map.routeCreationWaypoints().value(3), kFourthDragged);
        EXPECT_TRUE(waitUntil(roadsShown, 10000))
            << "after the redo: " << legsOffTheirPoints(map.routeCreationAllPoints(), map.routeCreationSegments(), true);

        map.undo();
        const QByteArray before = routesFile(app);
        finishEditing(app);
        const std::optional<Route> saved = savedRoute(app, before);
        ASSERT_TRUE(saved.has_value()) << "nothing was saved";
        EXPECT_EQ(saved->waypoints.value(1).coordinate, kSecondDragged);
        EXPECT_EQ(saved->waypoints.value(3).coordinate, kWalk[3]);
        EXPECT_EQ(legsOffTheirPoints(saved->waypoints, saved->navigationSegments, true), "");
        EXPECT_FALSE(routesFile(app).contains("awaitsRoad"));
    }
}

// A route whose two middle legs are stored straight, waiting for their roads, is opened and a waypoint dragged at
// once; the roads land in the open editor (and the file). Stepping back past the drag keeps them; the save with the
// router gone then writes the roads, not the straight lines over them.
TEST(AppEditorHistoryRoads, RoadsThatLandedInTheEditorOutliveAnUndo)
{
    auto router = std::make_unique<FakeGeoServer>(answers(0, {1, 2}, 2));
    ASSERT_TRUE(router->running());
    AppOverRouter app(router->url());
    app.importRoute(QStringLiteral("散步"), kWalk);
    std::optional<Route> route = app.routeWithLegs(QStringLiteral("散步"), 4, 20000, 3);
    ASSERT_TRUE(route.has_value());
    ASSERT_TRUE(waitUntil([&] { return app.content().scene().computingSegmentRouteIds().isEmpty(); }));

    // The two middle legs as a save before their roads came leaves them.
    LocationStorage& storage = app.container().locationStorage();
    QList<Route> routes = storage.routes();
    for (qsizetype i : {1, 2}) {
        NavigationSegment& leg = routes[0].navigationSegments[i];
        leg.coordinates = {kWalk[i], kWalk[i + 1]};
        leg.awaitsRoad = true;
    }
    storage.setRoutes(routes);
    storage.saveRoutes();
    ASSERT_TRUE(waitUntil([&] { return routesFile(app).count("\"awaitsRoad\":true") == 2; }));

    const Route marked = storage.routes().first();
    app.panel().routeRow(marked).onEditRoute(marked);
    MapViewModel& map = app.container().mapViewModel();
    ASSERT_TRUE(waitUntil([&] { return map.isCreatingRoute(); }));
    map.moveWaypoint(4, kFourthDragged);
    ASSERT_TRUE(waitUntil([&] {
        const QList<NavigationSegment> legs = map.routeCreationSegments();
        return legs.size() == 4 && sameLine(legs[1].coordinates, roadBetween(kWalk[1], kWalk[2]))
               && sameLine(legs[2].coordinates, roadBetween(kWalk[2], kWalk[3]))
               && !routesFile(app).contains("awaitsRoad");
    }, 10000)) << "the stand-ins' roads never reached the editor and the file";

    map.undo();
    EXPECT_EQ(map.routeCreationWaypoints().value(4), kWalk[4]);
    EXPECT_TRUE(waitUntil([&] {
        return legsOffTheirPoints(map.routeCreationAllPoints(), map.routeCreationSegments(), true).empty();
    })) << "after the undo: " << legsOffTheirPoints(map.routeCreationAllPoints(), map.routeCreationSegments(), true);

    // The router gone: nothing asked now could come back.
    router.reset();
    const QByteArray before = routesFile(app);
    finishEditing(app);
    const std::optional<Route> saved = savedRoute(app, before);
    ASSERT_TRUE(saved.has_value()) << "nothing was saved";
    EXPECT_EQ(legsOffTheirPoints(saved->waypoints, saved->navigationSegments, true), "");
    EXPECT_FALSE(routesFile(app).contains("awaitsRoad"));
}
