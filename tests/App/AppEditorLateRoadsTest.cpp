// The route editor in the window the app builds, over a loopback router that holds every answer until the test
// releases it: the user changes the route's mode or turns on the leg back to the start, then deletes the first pin
// before any road has come. Once the answers are in and the edit is saved, the stored route travels the new mode's
// roads on every leg, and its leg back ends at its new first point.
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/ULID.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Inspector/RouteEditHUDView.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/Map/MapViewModel.h"

#include "tests/support/App/AppOverRouter.h"
#include "tests/support/HoldingRouter.h"
#include "tests/support/TaskRunner.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace orvex;
using namespace orvex::test;

namespace {

bool near(CodableCoordinate a, CodableCoordinate b)
{
    return std::abs(a.latitude - b.latitude) < 1e-6 && std::abs(a.longitude - b.longitude) < 1e-6;
}

bool sameLine(const QList<CodableCoordinate>& a, const QList<CodableCoordinate>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), near);
}

// A car route of five points with its car roads, stored as a save of the editor leaves it.
Route carRoute()
{
    Route route;
    route.id = generateULID();
    route.name = QStringLiteral("兜風");
    route.movementMode = MovementMode::car;
    route.speed = 60;
    route.createdAt = route.updatedAt = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < 5; ++i)
        route.waypoints.append(Waypoint{generateULID(), {25.0 + 0.01 * i, 121.5 + 0.013 * i}, QString::number(i + 1),
                                        WaypointType::waypoint});
    for (int i = 0; i + 1 < 5; ++i)
        route.navigationSegments.append(NavigationSegment{
            generateULID(), route.waypoints[i].id, route.waypoints[i + 1].id,
            HoldingRouter::roadBetween(route.waypoints[i].coordinate, route.waypoints[i + 1].coordinate, false)});
    return route;
}

// Why the stored route's legs are not its roads: each joins two neighbouring points (the last and the first on a
// round trip) and is the road of the route's mode between them.
std::string roadsWrong(const Route& route)
{
    std::ostringstream why;
    const qsizetype n = route.waypoints.size();
    const qsizetype legs = n - 1 + (route.isReturnToStart ? 1 : 0);
    if (route.navigationSegments.size() != legs)
        why << route.navigationSegments.size() << " legs for " << legs << "; ";
    for (qsizetype i = 0; i < route.navigationSegments.size() && i < legs; ++i) {
        const Waypoint& a = route.waypoints[i];
        const Waypoint& b = route.waypoints[(i + 1) % n];
        const NavigationSegment& leg = route.navigationSegments[i];
        if (leg.fromWaypointId != a.id || leg.toWaypointId != b.id)
            why << "leg " << i << " joins other points; ";
        else if (!sameLine(leg.coordinates, HoldingRouter::roadBetween(a.coordinate, b.coordinate,
                                                                       route.movementMode == MovementMode::walk))
                 || leg.awaitsRoad)
            why << "leg " << i << " is not its " << toRaw(route.movementMode).toStdString() << " road; ";
    }
    return why.str();
}

} // namespace

TEST(AppEditorLateRoads, AModeOrTheLegBackThenTheFirstPinDeletedSavesTheRoadsOfTheRouteAsItIsNow)
{
    const struct Case {
        const char* name;
        std::function<void(const RouteEditHUD&)> first;
        MovementMode mode;
        bool returnToStart;
    } cases[] = {
        {"步行, then pin 1 deleted", [](const RouteEditHUD& hud) { hud.setSelectedTransportMode(MovementMode::walk); },
         MovementMode::walk, false},
        {"返回起點, then pin 1 deleted", [](const RouteEditHUD& hud) { hud.setIsReturnToStart(true); }, MovementMode::car,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HoldingRouter router;
        AppOverRouter app(router.url());
        LocationStorage& storage = app.container().locationStorage();
        ASSERT_TRUE(waitUntil([&] { return !storage.isLoadingRoutes(); }));
        storage.setRoutes({carRoute()});
        storage.saveRoutes();
        const Route stored = storage.routes().first();
        app.panel().routeRow(stored).onEditRoute(stored);
        MapViewModel& map = app.container().mapViewModel();
        RouteEditHUDView* view = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            view = app.window().findChild<RouteEditHUDView*>();
            return map.isCreatingRoute() && view && view->hud().onFinish;
        }));

        c.first(view->hud());
        processEvents();
        map.deleteWaypoint(0);
        processEvents();
        view->hud().onFinish();
        ASSERT_TRUE(waitUntil([&] { return !map.isCreatingRoute(); }));

        // Every answer the editor and the saved route asked for, newest first, until none is asked any more.
        int quiet = 0;
        for (int round = 0; round < 2000 && quiet < 20; ++round) {
            const qsizetype before = router.requestCount();
            QElapsedTimer turn;
            turn.start();
            while (turn.elapsed() < 10)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (!router.held().isEmpty()) {
                router.answer(router.held().size() - 1, HoldingRouter::Outcome::road);
                quiet = 0;
            } else {
                quiet = router.requestCount() == before ? quiet + 1 : 0;
            }
        }
        EXPECT_GE(router.requestCount(), 2) << "the roads of the edit were never asked for";
        ASSERT_TRUE(waitUntil([&] { return app.content().scene().computingSegmentRouteIds().isEmpty(); }));
        // As the next start reads it.
        storage.flushWrites();
        QFile file(storage.routesFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<Route> saved = LocationStorage::decodeRoutes(file.readAll());
        ASSERT_EQ(saved.size(), 1);
        const Route& route = saved.first();
        EXPECT_EQ(route.movementMode, c.mode);
        EXPECT_EQ(route.isReturnToStart, c.returnToStart);
        ASSERT_EQ(route.waypoints.size(), 4);
        EXPECT_EQ(route.waypoints.first().coordinate, stored.waypoints[1].coordinate);
        EXPECT_EQ(roadsWrong(route), "");
    }
}
