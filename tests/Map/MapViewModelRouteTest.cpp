// Route building on the map model against held, reordered and failing road answers.
#include "Orvex/Data/LogStore.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Simulation/LocationSimulator.h"

#include "tests/support/HeldWorkers.h"
#include "tests/support/RecordingGeoServices.h"
#include "tests/support/TaskRunner.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QScopeGuard>
#include <QThreadPool>
#include <QSet>
#include <QSignalSpy>
#include <gtest/gtest.h>


using namespace orvex;
using namespace orvex::test;

namespace {

CodableCoordinate at(double lat, double lon) { return {lat, lon}; }

Route routeOf(QList<Waypoint> points, QList<NavigationSegment> legs, MovementMode mode, bool returnToStart)
{
    Route route;
    route.waypoints = std::move(points);
    route.navigationSegments = std::move(legs);
    route.movementMode = mode;
    route.isReturnToStart = returnToStart;
    return route;
}

// A road answer recognisable in the result: source, a midpoint, destination.
QList<LocationCoordinate> road(const DirectionsRequest& r)
{
    return {r.source,
            {(r.source.latitude + r.destination.latitude) / 2 + 0.001, (r.source.longitude + r.destination.longitude) / 2},
            r.destination};
}

struct MapModelFixture : ::testing::Test {
    VirtualClock clock;
    LocationSimulator simulator{clock};
    RecordingDirectionsService directions;
    MapViewModel model{simulator, &directions};

    QStringList names() const
    {
        QStringList out;
        for (const auto& p : model.routeCreationAllPoints())
            out.append(p.type == WaypointType::returnToStartAnchor ? QStringLiteral("@") : p.name);
        return out;
    }
    QString nameOf(const QString& id) const
    {
        for (const auto& p : model.routeCreationAllPoints())
            if (p.id == id)
                return p.type == WaypointType::returnToStartAnchor ? QStringLiteral("@") : p.name;
        return QStringLiteral("?");
    }
    // Legs as "from>to" by point name, in list order.
    QStringList legs() const
    {
        QStringList out;
        for (const auto& s : model.routeCreationSegments())
            out.append(nameOf(s.fromWaypointId) + QLatin1Char('>') + nameOf(s.toWaypointId));
        return out;
    }
    void answerAll()
    {
        for (int round = 0; round < 20 && directions.requests.pendingCount() > 0; ++round) {
            directions.requests.answerPending(road);
            processEvents();
        }
        processEvents();
    }
};

TEST_F(MapModelFixture, WaypointsGetLegsInAnyAnswerOrderAndReturnToStartAddsAnchorAndClosingLeg)
{
    model.startRouteCreation(MovementMode::car);
    model.setIsReturnToStart(true);
    model.addRouteWaypoint(at(25.0, 121.0));
    EXPECT_EQ(names(), QStringList{"1"}) << "one waypoint has neither leg nor anchor";
    EXPECT_EQ(directions.requests.count(), 0);

    model.addRouteWaypoint(at(25.01, 121.0));
    model.addRouteWaypoint(at(25.02, 121.01));
    ASSERT_EQ(directions.requests.count(), 2);
    EXPECT_EQ(directions.requests.requests()[0].transportType, TransportType::automobile);
    // The second leg answers first.
    directions.requests.answer(1, road(directions.requests.requests()[1]));
    processEvents();
    directions.requests.answer(0, road(directions.requests.requests()[0]));
    processEvents();
    answerAll();

    // The legs stand in their points' order, whatever order their answers came in.
    EXPECT_EQ(names(), (QStringList{"1", "2", "3", "@"}));
    EXPECT_EQ(legs(), (QStringList{"1>2", "2>3", "3>@"}));
    const auto points = model.routeCreationAllPoints();
    EXPECT_EQ(points.last().coordinate, points.first().coordinate);
    EXPECT_EQ(model.navigationRoutePolylines().size(), 3);
    EXPECT_EQ(model.routeCreationSegments()[1].coordinates.size(), 3) << "the road answer's points are kept";

    // A fourth point goes in front of the anchor and the closing leg is made anew from it.
    model.addRouteWaypoint(at(25.03, 121.02));
    EXPECT_EQ(legs(), (QStringList{"1>2", "2>3"}));
    answerAll();
    EXPECT_EQ(names(), (QStringList{"1", "2", "3", "4", "@"}));
    EXPECT_EQ(legs(), (QStringList{"1>2", "2>3", "3>4", "4>@"}));

    const auto finished = model.finishRouteCreation();
    EXPECT_FALSE(model.isCreatingRoute());
    EXPECT_TRUE(model.navigationRoutePolylines().isEmpty());
    ASSERT_EQ(finished.points.size(), 4) << "the anchor stays behind";
    ASSERT_EQ(finished.segments.size(), 4);
    EXPECT_EQ(finished.segments[3].toWaypointId, finished.points[0].id) << "the closing leg ends at the start";
    EXPECT_TRUE(finished.isReturnToStart);

    // Off again removes the anchor and every leg touching it.
    model.beginEditingRoute(routeOf(finished.points, finished.segments, MovementMode::car, true));
    EXPECT_EQ(legs(), (QStringList{"1>2", "2>3", "3>4", "4>@"}));
    model.setIsReturnToStart(false);
    model.recomputeRouteSegments(std::nullopt);
    EXPECT_EQ(names(), (QStringList{"1", "2", "3", "4"}));
    EXPECT_EQ(legs(), (QStringList{"1>2", "2>3", "3>4"}));
}

TEST_F(MapModelFixture, LateLegAnswersNeverLandInAStateTheyNoLongerBelongTo)
{
    struct Case {
        const char* what;
        void (*interfere)(MapViewModel&);
    };
    const Case cases[] = {
        {"the new waypoint was undone", [](MapViewModel& m) { m.undo(); }},
        {"building was cancelled and begun again",
         [](MapViewModel& m) {
             m.cancelRouteCreation();
             m.startRouteCreation(MovementMode::car);
         }},
        {"the route was finished", [](MapViewModel& m) { m.finishRouteCreation(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MapViewModel m{simulator, &directions};
        const int before = directions.requests.count();
        m.startRouteCreation(MovementMode::walk);
        m.addRouteWaypoint(at(1, 1));
        m.addRouteWaypoint(at(1, 2));
        ASSERT_EQ(directions.requests.count(), before + 1);
        c.interfere(m);
        directions.requests.answer(before, road(directions.requests.requests()[before]));
        processEvents();
        EXPECT_TRUE(m.routeCreationSegments().isEmpty());
        EXPECT_TRUE(m.navigationRoutePolylines().isEmpty());
    }
}

TEST_F(MapModelFixture, AnAnswerInTheOldModeIsAskedAgainInTheNewOne)
{
    model.startRouteCreation(MovementMode::walk);
    model.addRouteWaypoint(at(1, 1));
    model.addRouteWaypoint(at(1, 2));
    ASSERT_EQ(directions.requests.count(), 1);
    model.setRouteCreationMovementMode(MovementMode::car);
    EXPECT_FALSE(model.isRecomputingSegments()) << "no leg existed yet to recompute";
    directions.requests.answer(0, road(directions.requests.requests()[0]));
    processEvents();
    EXPECT_TRUE(model.routeCreationSegments().isEmpty()) << "a walking road must not stand in a car route";
    ASSERT_EQ(directions.requests.count(), 2);
    EXPECT_EQ(directions.requests.requests()[1].transportType, TransportType::automobile);
    answerAll();
    EXPECT_EQ(legs(), QStringList{"1>2"});
}

TEST_F(MapModelFixture, OverlappingModeChangesKeepOnlyTheNewestAnswersAndComputingEndsWithThem)
{
    model.startRouteCreation(MovementMode::direct);
    for (int i = 0; i < 3; ++i)
        model.addRouteWaypoint(at(1, 1 + i));
    processEvents();
    ASSERT_EQ(legs(), (QStringList{"1>2", "2>3"}));
    EXPECT_EQ(directions.requests.count(), 0) << "straight legs cost no request";

    model.setRouteCreationMovementMode(MovementMode::walk);
    EXPECT_TRUE(model.isRecomputingSegments());
    model.setRouteCreationMovementMode(MovementMode::car);
    ASSERT_EQ(directions.requests.count(), 4);
    // The newer pass answers first, then the older one lands last.
    directions.requests.answer(2, {{1, 1}, {5, 5}, {1, 2}});
    directions.requests.answer(3, {{1, 2}, {5, 5}, {1, 3}});
    processEvents();
    EXPECT_FALSE(model.isRecomputingSegments());
    directions.requests.answer(0, {{1, 1}, {9, 9}, {1, 2}});
    directions.requests.answer(1, {{1, 2}, {9, 9}, {1, 3}});
    processEvents();
    for (const auto& s : model.routeCreationSegments())
        EXPECT_EQ(s.coordinates[1], at(5, 5)) << "an older pass's answer overwrote a newer one";
    EXPECT_FALSE(model.isRecomputingSegments());
}

TEST_F(MapModelFixture, AtMostFourRoadRequestsAreInFlight)
{
    model.startRouteCreation(MovementMode::direct);
    for (int i = 0; i < 10; ++i)
        model.addRouteWaypoint(at(1, 1 + i * 0.01));
    model.setRouteCreationMovementMode(MovementMode::walk);
    EXPECT_EQ(directions.requests.count(), MapViewModel::maxLegRequestsInFlight);
    directions.requests.answer(0, road(directions.requests.requests()[0]));
    processEvents();
    EXPECT_EQ(directions.requests.pendingCount(), MapViewModel::maxLegRequestsInFlight);
    answerAll();
    EXPECT_EQ(directions.requests.count(), 9);
    EXPECT_FALSE(model.isRecomputingSegments());
}

// Road requests still queued behind the four in flight when their route is closed, or when a newer mode change
// supersedes theirs, are never sent: the next route's first leg goes out as soon as a slot is free.
TEST_F(MapModelFixture, QueuedRoadRequestsOfAClosedRouteOrASupersededModeChangeAreNeverSent)
{
    const auto tenPointsThenWalk = [this] {
        model.startRouteCreation(MovementMode::direct);
        for (int i = 0; i < 10; ++i)
            model.addRouteWaypoint(at(1, 1 + i * 0.01));
        model.setRouteCreationMovementMode(MovementMode::walk);
        ASSERT_EQ(directions.requests.pendingCount(), MapViewModel::maxLegRequestsInFlight);
    };
    const auto answerPendingOnce = [this] {
        directions.requests.answerPending(road);
        processEvents();
    };

    // Closed, then a new route: its leg is the next request sent, and the five dead ones never are.
    tenPointsThenWalk();
    EXPECT_TRUE(model.isRecomputingSegments());
    model.cancelRouteCreation();
    model.startRouteCreation(MovementMode::walk);
    model.addRouteWaypoint(at(2, 2));
    model.addRouteWaypoint(at(2, 3));
    EXPECT_EQ(directions.requests.count(), 4) << "the new leg waits for a free slot";
    answerPendingOnce();
    ASSERT_EQ(directions.requests.count(), 5);
    EXPECT_EQ(directions.requests.requests()[4].source, (LocationCoordinate{2, 2}));
    EXPECT_EQ(directions.requests.requests()[4].destination, (LocationCoordinate{2, 3}));
    EXPECT_FALSE(model.isRecomputingSegments()) << "dropped legs count as done";
    answerAll();
    EXPECT_EQ(directions.requests.count(), 5);
    EXPECT_EQ(legs(), QStringList{"1>2"});
    model.cancelRouteCreation();

    // Walk, then car at once: only the four walking legs already out are sent, then the nine by car.
    const int before = directions.requests.count();
    tenPointsThenWalk();
    model.setRouteCreationMovementMode(MovementMode::car);
    answerAll();
    const QList<DirectionsRequest> sent = directions.requests.requests().mid(before);
    ASSERT_EQ(sent.size(), 4 + 9);
    for (int i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].transportType, i < 4 ? TransportType::walking : TransportType::automobile) << i;
    EXPECT_FALSE(model.isRecomputingSegments());
    ASSERT_EQ(model.routeCreationSegments().size(), 9);
    for (const auto& leg : model.routeCreationSegments())
        EXPECT_EQ(leg.coordinates.size(), 3) << "every leg has its road";
}

TEST_F(MapModelFixture, FailedRoadRequestsGiveStraightLegs)
{
    model.startRouteCreation(MovementMode::walk);
    model.addRouteWaypoint(at(1, 1));
    model.addRouteWaypoint(at(1, 2));
    directions.requests.fail(0, GeoServiceError::Kind::noResult);
    processEvents();
    ASSERT_EQ(model.routeCreationSegments().size(), 1);
    EXPECT_EQ(model.routeCreationSegments()[0].coordinates, (QList<CodableCoordinate>{at(1, 1), at(1, 2)}));
}

// A leg laid straight because its road did not come (a time-out) is marked so the saved route asks again; the mark
// stays with the line however late it is laid: an answer for a drag undone meanwhile, laid again by the redo.
TEST_F(MapModelFixture, AStraightLegStandingInForItsRoadKeepsItsMarkThroughUndoAndRedo)
{
    model.startRouteCreation(MovementMode::walk);
    model.addRouteWaypoint(at(1, 1));
    model.addRouteWaypoint(at(1, 2));
    answerAll();
    ASSERT_EQ(model.routeCreationSegments().size(), 1);
    const int dragged = directions.requests.count();
    model.moveWaypoint(1, at(1, 3));
    ASSERT_EQ(directions.requests.count(), dragged + 1);
    model.undo();
    directions.requests.drop(dragged);
    processEvents();
    EXPECT_FALSE(model.routeCreationSegments().value(0).awaitsRoad) << "the road before the drag is the leg's";

    model.redo();
    processEvents();
    const QList<NavigationSegment> legs = model.routeCreationSegments();
    ASSERT_EQ(legs.size(), 1);
    EXPECT_EQ(legs[0].coordinates, (QList<CodableCoordinate>{at(1, 1), at(1, 3)}));
    EXPECT_TRUE(legs[0].awaitsRoad);
    EXPECT_TRUE(model.finishRouteCreation().segments.value(0).awaitsRoad) << "the saved route asks again";
}

// Why the editor's legs do not run between neighbouring points, each from its start's place to its end's; empty
// when they all do.
std::string legsOffTheirPoints(const MapViewModel& model)
{
    const QList<Waypoint> points = model.routeCreationAllPoints();
    const QList<NavigationSegment> legs = model.routeCreationSegments();
    std::string why;
    if (legs.size() != points.size() - 1)
        why += "legs: " + std::to_string(legs.size()) + "; ";
    for (qsizetype i = 0; i + 1 < points.size(); ++i) {
        const auto leg = std::find_if(legs.cbegin(), legs.cend(), [&](const NavigationSegment& s) {
            return s.fromWaypointId == points[i].id;
        });
        const std::string name = points[i].name.toStdString() + ">" + points[i + 1].name.toStdString();
        if (leg == legs.cend() || leg->toWaypointId != points[i + 1].id)
            why += "no leg " + name + "; ";
        else if (leg->coordinates.size() < 2 || leg->coordinates.first() != points[i].coordinate
                 || leg->coordinates.last() != points[i + 1].coordinate)
            why += "leg " + name + " runs elsewhere; ";
    }
    return why;
}

// A car route of five waypoints whose legs are roads on their points.
Route fivePointRoute()
{
    QList<Waypoint> points;
    QList<NavigationSegment> legs;
    for (int i = 0; i < 5; ++i)
        points.append({QStringLiteral("P%1").arg(i + 1), at(25.0 + i * 0.01, 121.5 + i * 0.01), QString::number(i + 1),
                       WaypointType::waypoint});
    for (int i = 0; i + 1 < 5; ++i) {
        QList<CodableCoordinate> line;
        for (const LocationCoordinate& c : road({{points[i].coordinate.latitude, points[i].coordinate.longitude},
                                                 {points[i + 1].coordinate.latitude, points[i + 1].coordinate.longitude},
                                                 TransportType::automobile}))
            line.append({c.latitude, c.longitude});
        legs.append({QStringLiteral("S%1").arg(i + 1), points[i].id, points[i + 1].id, line});
    }
    return routeOf(points, legs, MovementMode::car, false);
}

// Two waypoints dragged inside one round trip of the router, then a step back: the step taken at the second drag
// holds the first drag's legs as they were while their road was on its way. Whenever the roads come (before the
// undo, after it, not before the save), every step runs each leg between its own two points, and what is not in
// when the route is finished is named as awaited, so it is saved straight and asked again.
TEST_F(MapModelFixture, EveryHistoryStepKeepsEachLegOnItsPoints)
{
    const struct Case {
        const char* name;
        bool answerBeforeUndo;
        bool answerAfterUndo;
    } cases[] = {
        {"the roads land, then the undo", true, false},
        {"the undo, then the roads land", false, true},
        {"the undo, then the save before any road", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapViewModel m{simulator, &directions};
        m.beginEditingRoute(fivePointRoute());
        ASSERT_EQ(legsOffTheirPoints(m), "");
        m.moveWaypoint(1, at(25.2, 121.6));
        m.moveWaypoint(3, at(25.3, 121.7));
        if (c.answerBeforeUndo)
            answerAll();
        m.undo();
        ASSERT_EQ(m.routeCreationWaypoints().value(3), at(25.03, 121.53));
        if (c.answerAfterUndo)
            answerAll();
        if (c.answerBeforeUndo || c.answerAfterUndo) {
            processEvents();
            EXPECT_EQ(legsOffTheirPoints(m), "") << "after the undo";
            m.redo();
            processEvents();
            EXPECT_EQ(m.routeCreationWaypoints().value(3), at(25.3, 121.7));
            EXPECT_EQ(legsOffTheirPoints(m), "") << "after the redo";
            m.undo();
            processEvents();
            EXPECT_EQ(legsOffTheirPoints(m), "") << "after the second undo";
        }
        const MainMapModel::FinishedRoute finished = m.finishRouteCreation();
        const QSet<QString> awaited = [&] {
            QSet<QString> out;
            for (const auto& [from, to] : finished.legsAwaitingRoads)
                out.insert(from + QLatin1Char('>') + to);
            return out;
        }();
        // Each leg is on its points, or named as awaited (the save lays it straight and asks again).
        for (const NavigationSegment& leg : finished.segments) {
            const auto pointOf = [&](const QString& id) {
                return std::find_if(finished.points.cbegin(), finished.points.cend(),
                                    [&](const Waypoint& p) { return p.id == id; })->coordinate;
            };
            const bool onPoints = leg.coordinates.first() == pointOf(leg.fromWaypointId)
                                  && leg.coordinates.last() == pointOf(leg.toWaypointId);
            EXPECT_TRUE(onPoints || awaited.contains(leg.fromWaypointId + QLatin1Char('>') + leg.toWaypointId))
                << leg.fromWaypointId.toStdString() << ">" << leg.toWaypointId.toStdString();
            EXPECT_FALSE(onPoints && awaited.contains(leg.fromWaypointId + QLatin1Char('>') + leg.toWaypointId))
                << "a leg with its road is asked again";
        }
        answerAll();
    }
}

// Answers that come after the ends of their leg moved are not laid on it: a mode change's road for a leg dragged
// since, and the leg joining a deleted waypoint's neighbours once the deletion was undone.
TEST_F(MapModelFixture, AnswersForEndsThatMovedSinceAreNotLaid)
{
    {
        SCOPED_TRACE("a mode change, then a drag");
        MapViewModel m{simulator, &directions};
        m.beginEditingRoute(fivePointRoute());
        const int first = directions.requests.count();
        m.setRouteCreationMovementMode(MovementMode::walk);
        m.moveWaypoint(1, at(25.2, 121.6));
        // The mode change's last two legs free the places the drag's two wait for; the drag's roads come, then the
        // mode change's for the dragged waypoint's legs, asked where it was.
        for (int i : {2, 3})
            directions.requests.answer(first + i, road(directions.requests.requests()[first + i]));
        processEvents();
        ASSERT_EQ(directions.requests.count(), first + 6);
        for (int i : {4, 5})
            directions.requests.answer(first + i, road(directions.requests.requests()[first + i]));
        processEvents();
        for (int i : {0, 1})
            directions.requests.answer(first + i, road(directions.requests.requests()[first + i]));
        processEvents();
        EXPECT_EQ(legsOffTheirPoints(m), "");
        EXPECT_FALSE(m.isRecomputingSegments());
        m.cancelRouteCreation();
    }
    {
        SCOPED_TRACE("a deletion undone");
        MapViewModel m{simulator, &directions};
        m.beginEditingRoute(fivePointRoute());
        const int first = directions.requests.count();
        m.deleteWaypoint(2);
        ASSERT_EQ(directions.requests.count(), first + 1);
        m.undo();
        answerAll();
        EXPECT_EQ(legsOffTheirPoints(m), "");
        m.redo();
        processEvents();
        EXPECT_EQ(m.routeCreationWaypointCount(), 4);
        m.cancelRouteCreation();
    }
}

// Road legs wait as long as the map services' time-out setting says; legs laid straight because directions
// failed are told once in the log, not once per leg, and again only after a road answer came in between.
TEST(MapModelRoadLog, StraightLegsAreLoggedOnceAndRoadRequestsTakeTheConfiguredTimeOut)
{
    VirtualClock clock;
    LocationSimulator simulator{clock};
    RecordingDirectionsService directions;
    LogStore log;
    MapViewModelServices services;
    services.directions = &directions;
    services.logStore = &log;
    services.legTimeoutSeconds = 7;
    MapViewModel model(simulator, services);
    const auto warnings = [&log] {
        QStringList out;
        for (const LogEntry& e : log.entries())
            if (e.level == LogLevel::warn)
                out << e.plainText();
        return out;
    };
    model.startRouteCreation(MovementMode::walk);
    for (int i = 0; i < 4; ++i)
        model.addRouteWaypoint(at(1, 1 + i * 0.01));
    ASSERT_EQ(directions.requests.count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(directions.requests.timeoutOf(i), 7);
    directions.requests.fail(0, GeoServiceError::Kind::network);
    directions.requests.fail(1, GeoServiceError::Kind::network);
    directions.requests.drop(2);
    processEvents();
    ASSERT_EQ(model.routeCreationSegments().size(), 3);
    EXPECT_EQ(warnings(), QStringList{straightLegLogMessage(GeoServiceError(GeoServiceError::Kind::network).userMessage())});
    EXPECT_EQ(warnings().first(), QStringLiteral("無法取得道路路線（無法連線到地圖服務），路段改以直線連接"));

    // A road again, then a failure: one more line.
    model.addRouteWaypoint(at(1, 1.04));
    directions.requests.answer(3, road(directions.requests.requests()[3]));
    processEvents();
    model.addRouteWaypoint(at(1, 1.05));
    directions.requests.fail(4, GeoServiceError::Kind::timedOut);
    processEvents();
    EXPECT_EQ(warnings().size(), 2);
    EXPECT_TRUE(warnings().last().contains(QStringLiteral("地圖服務逾時")));
}

TEST_F(MapModelFixture, WaypointsAreFoundByPositionWhateverTheirNames)
{
    // A route from a file: names are not positions, and one stopover sits on the middle leg.
    Route route;
    route.movementMode = MovementMode::direct;
    route.waypoints = {{"a", at(1, 1), "Home", WaypointType::waypoint},
                       {"b", at(1, 2), "2", WaypointType::waypoint},
                       {"s", at(1, 2.5), "2A", WaypointType::stopover},
                       {"c", at(1, 3), "Office", WaypointType::waypoint},
                       {"d", at(1, 4), "4", WaypointType::waypoint}};
    route.navigationSegments = {{"ab", "a", "b", {}}, {"bs", "b", "s", {}}, {"sc", "s", "c", {}}, {"cd", "c", "d", {}}};
    model.beginEditingRoute(route);

    model.moveWaypoint(2, at(2, 3));
    EXPECT_EQ(model.routeCreationAllPoints()[3].coordinate, at(2, 3)) << "the drag reached \"Office\"";
    EXPECT_EQ(model.routeCreationWaypoints()[2], at(2, 3));

    model.deleteWaypoint(1);
    EXPECT_EQ(names(), (QStringList{"Home", "Office", "3"})) << "the stopover goes with its waypoint; digits renumber";
    EXPECT_EQ(legs(), (QStringList{"Home>Office", "Office>3"})) << "the joining leg goes where the deleted ones were";
    EXPECT_EQ(directions.requests.count(), 0);

    const qsizetype undoable = 2;
    for (qsizetype i = 0; i < undoable; ++i)
        model.undo();
    EXPECT_EQ(model.routeCreationAllPoints(), route.waypoints);

    // A route keeps two waypoints at least; out-of-range indexes change nothing and record nothing.
    model.deleteWaypoint(7);
    model.deleteWaypoint(-1);
    EXPECT_EQ(model.routeCreationAllPoints(), route.waypoints);
    EXPECT_FALSE(model.canUndo());
}

// A recorded drive, long enough for the editor's spare copies and queued lines: a stopover, a deletion and their
// undo and redo change the lists where they change, keep every leg between neighbouring points in order (what lets
// the save keep the lists as they are) and give back exactly what was there, the map's lines with them.
TEST_F(MapModelFixture, EditsOfARecordedDriveKeepTheLegsInOrderAndUndoExactly)
{
    constexpr int kPoints = 25000;
    Route drive;
    drive.movementMode = MovementMode::walk;
    for (int i = 0; i < kPoints; ++i)
        drive.waypoints.append({QStringLiteral("p%1").arg(i), at(25 + i * 1e-5, 121), QStringLiteral("P%1").arg(i),
                                WaypointType::waypoint});
    for (int i = 0; i + 1 < kPoints; ++i)
        drive.navigationSegments.append({QStringLiteral("l%1").arg(i), drive.waypoints[i].id, drive.waypoints[i + 1].id,
                                         {drive.waypoints[i].coordinate, drive.waypoints[i + 1].coordinate}});
    model.beginEditingRoute(drive);
    processEvents();
    const auto inOrder = [this] {
        const QList<Waypoint> points = model.routeCreationAllPoints();
        const QList<NavigationSegment> legs = model.routeCreationSegments();
        if (legs.size() != points.size() - 1)
            return QStringLiteral("%1 legs for %2 points").arg(legs.size()).arg(points.size());
        for (qsizetype i = 0; i < legs.size(); ++i)
            if (legs[i].fromWaypointId != points[i].id || legs[i].toWaypointId != points[i + 1].id)
                return QStringLiteral("leg %1 joins %2 and %3").arg(i).arg(legs[i].fromWaypointId, legs[i].toWaypointId);
        const QList<MapPolyline> lines = model.navigationRoutePolylines();
        if (lines.size() != legs.size())
            return QStringLiteral("%1 lines for %2 legs").arg(lines.size()).arg(legs.size());
        for (qsizetype i = 0; i < legs.size(); ++i)
            if (lines[i] != legs[i].coordinates)
                return QStringLiteral("line %1 is not its leg's").arg(i);
        return QString();
    };
    // A drive's lines are made on a worker when the editor opens: they follow a moment later.
    ASSERT_TRUE(waitUntil([&] { return inOrder().isEmpty(); }, 20000)) << inOrder().toStdString();

    // Roads are answered as they are asked; copies of the lists made on workers come in meanwhile.
    const auto settle = [&](auto done) {
        return waitUntil([&] {
            directions.requests.answerPending(road);
            return !model.hasEditsWaiting() && done() && directions.requests.pendingCount() == 0
                   && inOrder().isEmpty();
        }, 20000);
    };
    const std::optional<Waypoint> stopover = model.createStopover(12000, at(25.12, 121.001));
    ASSERT_TRUE(stopover);
    ASSERT_TRUE(settle([&] { return model.routeCreationSegments()[12000].coordinates.size() == 3; })) << inOrder().toStdString();
    EXPECT_EQ(model.routeCreationAllPoints()[12001].id, stopover->id);
    const QList<Waypoint> withStopover = model.routeCreationAllPoints();
    const QList<NavigationSegment> withStopoverLegs = model.routeCreationSegments();

    model.deleteWaypoint(20000);
    EXPECT_TRUE(settle([&] { return model.routeCreationSegments().size() == kPoints - 1; }))
        << "the joining road goes where the deleted legs were: " << inOrder().toStdString();
    EXPECT_EQ(model.routeCreationAllPoints().size(), kPoints);
    EXPECT_EQ(model.routeCreationAllPoints()[20001].id, QStringLiteral("p20001"));

    model.undo();
    EXPECT_TRUE(settle([] { return true; })) << inOrder().toStdString();
    EXPECT_EQ(model.routeCreationAllPoints(), withStopover);
    EXPECT_EQ(model.routeCreationSegments(), withStopoverLegs);
    model.undo();
    EXPECT_TRUE(settle([] { return true; })) << inOrder().toStdString();
    EXPECT_EQ(model.routeCreationAllPoints(), drive.waypoints);
    EXPECT_EQ(model.routeCreationSegments(), drive.navigationSegments);
    model.redo();
    EXPECT_TRUE(settle([] { return true; })) << inOrder().toStdString();
    EXPECT_EQ(model.routeCreationAllPoints(), withStopover);
    EXPECT_EQ(model.routeCreationSegments(), withStopoverLegs);

    // What is saved is the editor's lists as they are.
    const MainMapModel::FinishedRoute finished = model.finishRouteCreation();
    EXPECT_EQ(finished.points, withStopover);
    EXPECT_EQ(finished.segments, withStopoverLegs);
}

// Every worker of the background pool busy elsewhere, as on a loaded machine: the edits of a recorded drive wait
// for the copies of its lists instead of copying them on the window's thread, in the order they were made, and
// what the editor writes afterwards is always a copy a worker made.
TEST_F(MapModelFixture, ADrivesEditsWaitForCopiesMadeOnWorkersWhenTheWorkersAreLate)
{
    constexpr int kPoints = 25000;
    Route drive;
    drive.movementMode = MovementMode::walk;
    for (int i = 0; i < kPoints; ++i)
        drive.waypoints.append({QStringLiteral("p%1").arg(i), at(25 + i * 1e-5, 121), QString::number(i + 1),
                                WaypointType::waypoint});
    for (int i = 0; i + 1 < kPoints; ++i)
        drive.navigationSegments.append({QStringLiteral("l%1").arg(i), drive.waypoints[i].id, drive.waypoints[i + 1].id,
                                         {drive.waypoints[i].coordinate, drive.waypoints[i + 1].coordinate}});
    QMutex lock;
    QSet<const void*> copies;
    model.setListCopyObserver([&](const void* storage) {
        QMutexLocker locked(&lock);
        copies.insert(storage);
    });
    // Copies still being made when the test ends tell the observer, which needs the set they go into.
    const auto finishCopies = qScopeGuard([] {
        backgroundPool()->waitForDone(20000);
        waitedWorkPool()->waitForDone(20000);
    });
    const auto writtenAreCopies = [&] {
        QMutexLocker locked(&lock);
        return copies.contains(model.routeCreationAllPoints().constData())
               && copies.contains(model.routeCreationSegments().constData());
    };
    const auto runEventLoopFor = [](int milliseconds) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    const auto settle = [&] {
        return waitUntil([&] {
            directions.requests.answerPending(road);
            return !model.hasEditsWaiting() && directions.requests.pendingCount() == 0;
        }, 20000);
    };

    model.beginEditingRoute(drive);
    {
        HeldWorkers workers;
        workers.hold();
        const QList<Waypoint> opened = model.routeCreationAllPoints();
        const std::optional<Waypoint> stopover = model.createStopover(12000, at(25.12, 121.001));
        ASSERT_TRUE(stopover);
        EXPECT_EQ(stopover->name, QStringLiteral("12001A"));
        model.deleteWaypoint(20000);
        model.undo();
        EXPECT_TRUE(model.hasEditsWaiting());
        EXPECT_TRUE(model.canUndo()) << "the edits waiting are undoable";
        runEventLoopFor(300);
        // Nothing was written while the workers were held: a write would have copied the drive here.
        EXPECT_EQ(model.routeCreationAllPoints().constData(), opened.constData());
        EXPECT_EQ(model.routeCreationAllPoints().size(), kPoints);
        EXPECT_TRUE(model.hasEditsWaiting());

        workers.letGo();
        ASSERT_TRUE(settle());
        const QList<Waypoint> points = model.routeCreationAllPoints();
        ASSERT_EQ(points.size(), kPoints + 1) << "the stopover is in, the deletion undone";
        EXPECT_EQ(points[12001].id, stopover->id);
        EXPECT_EQ(points[12001].name, QStringLiteral("12001A"));
        EXPECT_EQ(points[20001].id, QStringLiteral("p20000"));
        EXPECT_TRUE(writtenAreCopies());
    }

    // A road that lands while the workers are held again waits as well, and so does the save of the editor.
    model.moveWaypoint(5000, at(25.05, 121.002));
    ASSERT_TRUE(waitUntil([&] { return !model.hasEditsWaiting(); }, 20000));
    ASSERT_GT(directions.requests.pendingCount(), 0);
    {
        HeldWorkers workers;
        workers.hold();
        runEventLoopFor(600);   // the spare copies the next edit would take are due now, and wait
        directions.requests.answerPending(road);
        model.createStopover(3000, at(25.03, 121.001));
        runEventLoopFor(100);
        EXPECT_TRUE(model.hasEditsWaiting());
        workers.letGo();
        ASSERT_TRUE(settle());
        EXPECT_TRUE(writtenAreCopies());
    }
    const QList<NavigationSegment> legs = model.routeCreationSegments();
    const auto leg = std::find_if(legs.cbegin(), legs.cend(), [](const NavigationSegment& s) {
        return s.fromWaypointId == QStringLiteral("p4999") && s.toWaypointId == QStringLiteral("p5000");
    });
    ASSERT_NE(leg, legs.cend());
    EXPECT_EQ(leg->coordinates.size(), 3) << "the road that waited is on its leg";

    // A road that timed out while the workers were held is laid straight when its turn comes, marked as standing in.
    model.moveWaypoint(7000, at(25.07, 121.002));
    ASSERT_TRUE(waitUntil([&] { return !model.hasEditsWaiting(); }, 20000));
    {
        HeldWorkers workers;
        workers.hold();
        runEventLoopFor(600);
        for (int i : directions.requests.pendingIndexes())
            directions.requests.drop(i);
        model.createStopover(2000, at(25.02, 121.001));
        runEventLoopFor(100);
        EXPECT_TRUE(model.hasEditsWaiting());
        workers.letGo();
        ASSERT_TRUE(settle());
    }
    const QList<NavigationSegment> later = model.routeCreationSegments();
    const auto straight = std::find_if(later.cbegin(), later.cend(), [](const NavigationSegment& s) {
        return s.fromWaypointId == QStringLiteral("p6999") && s.toWaypointId == QStringLiteral("p7000");
    });
    ASSERT_NE(straight, later.cend());
    EXPECT_EQ(straight->coordinates.size(), 2);
    EXPECT_TRUE(straight->awaitsRoad) << "the mark came with the line that waited";

    // Finished while an edit still waits (nothing waited for it): the edit is in what is saved, not lost.
    {
        HeldWorkers workers;
        workers.hold();
        runEventLoopFor(600);
        model.deleteWaypoint(100);
        // The single trip's road is not the editor's: it lands at once, and stays when the editor closes.
        const int trip = directions.requests.count();
        model.appendPendingTeleportTarget(MovementMode::walk, at(24.9, 121.3), at(24.8, 121.2));
        ASSERT_EQ(directions.requests.count(), trip + 1);
        directions.requests.answer(trip, road(directions.requests.requests()[trip]));
        processEvents();
        ASSERT_TRUE(model.draftRoute());
        EXPECT_EQ(model.draftRoute()->navigationSegments.size(), 1);
        const MainMapModel::FinishedRoute finished = model.finishRouteCreation();
        EXPECT_EQ(model.draftRoute()->navigationSegments.size(), 1);
        EXPECT_EQ(finished.points.size(), kPoints + 2);
        EXPECT_TRUE(std::none_of(finished.points.cbegin(), finished.points.cend(),
                                 [](const Waypoint& p) { return p.id == QStringLiteral("p100"); }));
    }
}

TEST_F(MapModelFixture, StopoversAreLabelledFromTheirLegsStartAndSplitIt)
{
    model.startRouteCreation(MovementMode::direct);
    model.addRouteWaypoint(at(1, 1));
    model.addRouteWaypoint(at(1, 2));
    ASSERT_EQ(legs(), QStringList{"1>2"});

    auto first = model.createStopover(0, at(1.1, 1.5));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "1A");
    EXPECT_EQ(names(), (QStringList{"1", "1A", "2"}));
    EXPECT_EQ(legs(), (QStringList{"1>1A", "1A>2"}));
    EXPECT_EQ(model.routeCreationSegments()[0].coordinates, (QList<CodableCoordinate>{at(1, 1), at(1.1, 1.5)}));

    // On either half the next label is 1B.
    auto second = model.createStopover(0, at(1.1, 1.2));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name, "1B");
    EXPECT_EQ(names(), (QStringList{"1", "1B", "1A", "2"}));
    EXPECT_EQ(legs(), (QStringList{"1>1B", "1B>1A", "1A>2"}));

    model.deleteStopover(first->id);
    EXPECT_EQ(names(), (QStringList{"1", "1B", "2"}));
    EXPECT_EQ(legs(), (QStringList{"1>1B", "1B>2"}));

    // Out of range, and a leg whose end is gone: refused without an undo step.
    const auto legsBefore = model.routeCreationSegments();
    EXPECT_FALSE(model.createStopover(5, at(0, 0)));
    EXPECT_EQ(model.routeCreationSegments(), legsBefore);
    const Route broken = routeOf(model.routeCreationAllPoints(),
                                 {{"x", model.routeCreationAllPoints()[0].id, "gone", {}}}, MovementMode::direct, false);
    model.beginEditingRoute(broken);
    EXPECT_FALSE(model.createStopover(0, at(0, 0)));
    EXPECT_EQ(model.routeCreationAllPoints(), broken.waypoints);
    EXPECT_FALSE(model.canUndo());
}

TEST_F(MapModelFixture, StopoverLabelsCountLettersOnTheBase)
{
    model.startRouteCreation(MovementMode::direct);
    model.addRouteWaypoint(at(1, 1));
    for (int i = 2; i <= 12; ++i)
        model.addRouteWaypoint(at(1, i));
    const QString twelve = model.routeCreationAllPoints()[11].id;
    EXPECT_EQ(model.nextStopoverName(twelve), "12A");
    EXPECT_EQ(model.nextStopoverName("nowhere"), "1A");
    // The last leg (12 → 13 does not exist; the first leg 1 → 2) takes 26 letters, then "[" on.
    model.startRouteCreation(MovementMode::direct);
    model.addRouteWaypoint(at(1, 1));
    model.addRouteWaypoint(at(1, 2));
    QStringList labels;
    for (int i = 0; i < 28; ++i)
        labels.append(model.createStopover(0, at(1, 1.001 + i * 0.001))->name);
    EXPECT_EQ(labels.first(), "1A");
    EXPECT_EQ(labels[25], "1Z");
    EXPECT_EQ(labels[26], "1[");
    EXPECT_EQ(labels[27], "1[");
}

TEST_F(MapModelFixture, UndoAndRedoWalkTheHistoryToItsLimitWithoutNewRequests)
{
    model.startRouteCreation(MovementMode::walk);
    for (int i = 0; i < 12; ++i) {
        model.addRouteWaypoint(at(1, 1 + i * 0.01));
        answerAll();
    }
    const auto full = model.routeCreationAllPoints();
    const auto fullLegs = model.routeCreationSegments();
    const int requests = directions.requests.count();
    int undone = 0;
    while (model.canUndo()) {
        model.undo();
        ++undone;
    }
    EXPECT_EQ(undone, MapViewModel::undoStackLimit);
    EXPECT_EQ(model.routeCreationWaypointCount(), 2);
    while (model.canRedo())
        model.redo();
    processEvents();
    EXPECT_EQ(model.routeCreationAllPoints(), full);
    EXPECT_EQ(model.routeCreationSegments(), fullLegs);
    EXPECT_EQ(directions.requests.count(), requests);

    // Undoing a mode change gives back the old mode with the legs computed in it.
    model.setRouteCreationMovementMode(MovementMode::car);
    answerAll();
    EXPECT_NE(model.routeCreationSegments(), fullLegs);
    model.undo();
    EXPECT_EQ(model.routeCreationMovementMode(), MovementMode::walk);
    EXPECT_EQ(model.routeCreationSegments(), fullLegs);

    model.cancelRouteCreation();
    EXPECT_FALSE(model.canUndo());
    EXPECT_FALSE(model.canRedo());
    EXPECT_EQ(model.routeCreationMovementMode(), MovementMode::walk) << "cancel keeps the mode";
}

TEST_F(MapModelFixture, EditingAStoredReturnRouteRoundTrips)
{
    Route route;
    route.isReturnToStart = true;
    route.movementMode = MovementMode::car;
    route.waypoints = {{"w1", at(1, 1), "1", WaypointType::waypoint},
                       {"w2", at(1, 2), "2", WaypointType::waypoint},
                       {"w3", at(2, 2), "3", WaypointType::waypoint}};
    route.navigationSegments = {{"s1", "w1", "w2", {at(1, 1), at(1, 2)}},
                                {"s2", "w2", "w3", {at(1, 2), at(2, 2)}},
                                {"s3", "w3", "w1", {at(2, 2), at(1, 1)}}};
    model.beginEditingRoute(route);
    EXPECT_EQ(names(), (QStringList{"1", "2", "3", "@"}));
    EXPECT_EQ(legs(), (QStringList{"1>2", "2>3", "3>@"}));
    model.recomputeRouteSegments(std::nullopt);
    EXPECT_EQ(directions.requests.count(), 0) << "the closing leg exists";
    const auto finished = model.finishRouteCreation();
    EXPECT_EQ(finished.points, route.waypoints);
    EXPECT_EQ(finished.segments, route.navigationSegments);
}

TEST_F(MapModelFixture, TeleportWithoutDevicesStillTidiesTheMap)
{
    model.setTarget(at(3, 3), QStringLiteral("x"), QStringLiteral("star"));
    model.appendPendingTeleportTarget(MovementMode::direct, at(4, 4), at(3, 3));
    ASSERT_TRUE(model.draftRoute());
    model.setVisibleRegion(at(0, 0), {0.2, 0.3});
    const int moves = model.navigateAction();

    EXPECT_FALSE(runTask(model.teleport(at(5, 6))));
    EXPECT_FALSE(model.targetLocation());
    EXPECT_FALSE(model.targetLocationName());
    EXPECT_TRUE(model.pendingTeleportTargets().isEmpty());
    EXPECT_FALSE(model.draftRoute());
    EXPECT_TRUE(model.draftRoutePolylines().isEmpty());
    EXPECT_EQ(model.centerCoordinate(), at(5, 6));
    EXPECT_EQ(model.navigateAction(), moves + 1);
    EXPECT_EQ(model.zoomLevel(), (CoordinateSpan{0.2, 0.3}));
}

// Framing a route shows its box and a third more, never less than two thousandths of a degree on an axis, centred
// on the box's middle; a route over the 180th meridian is framed the short way round, with the same margin and floor.
TEST_F(MapModelFixture, FramingARouteAddsAThirdWithAFloorOfTwoThousandthsOfADegree)
{
    const auto wp = [](const QString& id, CodableCoordinate c, WaypointType type = WaypointType::waypoint) {
        return Waypoint{id, c, id, type};
    };
    struct Case {
        const char* what;
        QList<Waypoint> points;
        QList<NavigationSegment> legs;
        CodableCoordinate center;
        CoordinateSpan span;
    } cases[] = {
        {"one point", {wp("a", at(25.0, 121.5))}, {}, at(25.0, 121.5), {0.002, 0.002}},
        {"a narrow box", {wp("a", at(25.0, 121.5)), wp("b", at(25.01, 121.501))}, {}, at(25.005, 121.5005), {0.013, 0.002}},
        {"legs count with the points",
         {wp("a", at(25.0, 121.5)), wp("b", at(25.0, 121.6))},
         {{"s", "a", "b", {at(25.0, 121.5), at(25.2, 121.55), at(25.0, 121.6)}}},
         at(25.1, 121.55), {0.26, 0.13}},
        {"stopovers and anchors count too",
         {wp("s", at(10.0, 10.0), WaypointType::stopover), wp("r", at(10.1, 10.2), WaypointType::returnToStartAnchor)},
         {}, at(10.05, 10.1), {0.13, 0.26}},
        {"over the date line", {wp("a", at(-17.0, 179.9)), wp("b", at(-17.0, -179.9))}, {}, at(-17.0, 180.0), {0.002, 0.2 * 1.3}},
        {"a road leg over the date line, centred west of it",
         {wp("a", at(65.0, 179.99)), wp("b", at(65.01, -179.5))},
         {{"s", "a", "b", {at(65.0, 179.99), at(65.02, -179.99), at(65.01, -179.5)}}},
         at(65.01, -179.755), {0.026, 0.51 * 1.3}},
        {"a point on the meridian and one just east of it",
         {wp("a", at(0.0, 180.0)), wp("b", at(0.0, -179.999))}, {}, at(0.0, -179.9995), {0.002, 0.002}},
        {"no upper limit, and no gap wider than the one over the meridian",
         {wp("a", at(-80.0, -120.0)), wp("b", at(0.0, 0.0)), wp("c", at(80.0, 120.0))}, {}, at(0.0, 0.0),
         {160 * 1.3, 240 * 1.3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int moves = model.navigateAction();
        model.showRoute(c.points, c.legs);
        EXPECT_EQ(model.navigateAction(), moves + 1);
        EXPECT_NEAR(model.centerCoordinate().latitude, c.center.latitude, 1e-9);
        EXPECT_NEAR(model.centerCoordinate().longitude, c.center.longitude, 1e-9);
        EXPECT_NEAR(model.zoomLevel().latitudeDelta, c.span.latitudeDelta, 1e-9);
        EXPECT_NEAR(model.zoomLevel().longitudeDelta, c.span.longitudeDelta, 1e-9);
        // Framing the shown route again lands on the same view.
        model.setVisibleRegion(at(0, 0), {1, 1});
        model.zoomToSelectedRoute();
        EXPECT_NEAR(model.zoomLevel().latitudeDelta, c.span.latitudeDelta, 1e-9);
        EXPECT_NEAR(model.zoomLevel().longitudeDelta, c.span.longitudeDelta, 1e-9);
    }
    // Nothing to frame: the map stays.
    const int moves = model.navigateAction();
    model.showRoute({}, {{"s", "a", "b", {at(1, 1), at(2, 2)}}});
    model.clearSelectedRoute();
    model.zoomToSelectedRoute();
    model.fitMapToCoordinates({});
    EXPECT_EQ(model.navigateAction(), moves);
}

// A recorded drive is prepared for the map on a worker and shown as a short route is: its points, ids, one line per
// leg and its frame; so are its roads when they land. A route shown (or the route cleared) while it is prepared wins.
TEST_F(MapModelFixture, ALongRouteIsShownFromAWorkerUnlessAnotherComesFirst)
{
    QList<Waypoint> drive;
    QList<NavigationSegment> legs;
    for (int i = 0; i < 30000; ++i) {
        drive.append(Waypoint{QStringLiteral("p%1").arg(i), at(25.0 + i * 1e-6, 121.0 + i * 2e-6), QString(), WaypointType::waypoint});
        if (i > 0)
            legs.append({QStringLiteral("s%1").arg(i), drive[i - 1].id, drive[i].id, {drive[i - 1].coordinate, drive[i].coordinate}});
    }
    QSignalSpy shown(&model, &MapViewModel::selectedRouteChanged);
    model.showRoute(drive, legs);
    ASSERT_TRUE(waitUntil([&] { return model.selectedRouteAllPoints().size() == drive.size(); }));
    EXPECT_EQ(model.selectedRouteWaypointIds().size(), drive.size());
    EXPECT_EQ(model.selectedRouteWaypointIds().last(), QStringLiteral("p29999"));
    const QList<MapPolyline> lines = model.navigationRoutePolylines();
    ASSERT_EQ(lines.size(), legs.size());
    EXPECT_EQ(lines.last(), legs.last().coordinates);
    EXPECT_NEAR(model.centerCoordinate().latitude, 25.0 + 29999e-6 / 2, 1e-9);
    EXPECT_NEAR(model.zoomLevel().longitudeDelta, 2 * 29999e-6 * 1.3, 1e-9);
    EXPECT_EQ(shown.size(), 1);

    // Its roads landing hand on the same shared points with new legs: the lines are made on the worker too, and the
    // points, ids and pins stay as they are.
    QList<NavigationSegment> roads = legs;
    for (NavigationSegment& road : roads) {
        const CodableCoordinate from = road.coordinates.first(), to = road.coordinates.last();
        road.coordinates = {from, at((from.latitude + to.latitude) / 2 + 1e-7, (from.longitude + to.longitude) / 2), to};
    }
    const QStringList ids = model.selectedRouteWaypointIds();
    model.showRoute(drive, roads);
    EXPECT_EQ(model.navigationRoutePolylines(), lines) << "the roads' lines are not made on the caller's thread";
    ASSERT_TRUE(waitUntil([&] { return model.navigationRoutePolylines().size() == roads.size()
                                       && model.navigationRoutePolylines().first().size() == 3; }));
    EXPECT_EQ(model.navigationRoutePolylines().last(), roads.last().coordinates);
    EXPECT_EQ(model.selectedRouteAllPoints().constData(), drive.constData());
    EXPECT_EQ(model.selectedRouteWaypointIds().constData(), ids.constData());
    EXPECT_EQ(shown.size(), 1) << "the same points are not shown again";

    const QList<Waypoint> shortRoute{Waypoint{"a", at(10, 10), "a", WaypointType::waypoint},
                                     Waypoint{"b", at(10.1, 10.1), "b", WaypointType::waypoint}};
    model.clearSelectedRoute();
    model.showRoute(drive.mid(1), legs.mid(1));
    model.showRoute(shortRoute, {});
    model.showRoute(drive.mid(2), legs.mid(2));
    model.clearSelectedRoute();
    const auto settle = [] {
        backgroundPool()->waitForDone();
        processEvents(10);
    };
    settle();
    EXPECT_TRUE(model.selectedRouteAllPoints().isEmpty());
    EXPECT_TRUE(model.navigationRoutePolylines().isEmpty());
    model.showRoute(drive.mid(3), legs.mid(3));
    model.showRoute(shortRoute, {});
    settle();
    EXPECT_EQ(model.selectedRouteAllPoints(), shortRoute);
}

TEST_F(MapModelFixture, DraftInDirectModeFollowsTheQueue)
{
    model.appendPendingTeleportTarget(MovementMode::direct, at(1, 1), at(0, 0));
    model.appendPendingTeleportTarget(MovementMode::direct, at(2, 2), at(9, 9));
    model.appendPendingTeleportTarget(MovementMode::direct, at(3, 3), at(9, 9));
    auto draft = model.draftRoute();
    ASSERT_TRUE(draft);
    EXPECT_TRUE(draft->isTransient);
    EXPECT_EQ(draft->name, "單次行進");
    QStringList n;
    for (const auto& w : draft->waypoints)
        n.append(w.name);
    EXPECT_EQ(n, (QStringList{"起點", "點1", "點2", "點3"}));
    EXPECT_EQ(draft->waypoints[0].coordinate, at(0, 0)) << "the start is given once";
    EXPECT_EQ(model.draftRoutePolylines().size(), 3);

    // Removing the middle target joins its neighbours straight away.
    model.removePendingTeleportTarget(1, MovementMode::direct);
    draft = model.draftRoute();
    ASSERT_EQ(draft->waypoints.size(), 3);
    EXPECT_EQ(draft->navigationSegments.size(), 2);
    EXPECT_EQ(draft->navigationSegments.last().coordinates, (QList<CodableCoordinate>{at(1, 1), at(3, 3)}));
    EXPECT_EQ(model.pendingTeleportTargets(), (QList<CodableCoordinate>{at(1, 1), at(3, 3)}));

    const auto saved = model.makeRouteFromDraft(QStringLiteral(" \t午後散步 "));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, "午後散步");
    EXPECT_FALSE(saved->isTransient);
    EXPECT_GT(saved->totalDistanceMeters, 0);
    EXPECT_FALSE(model.makeRouteFromDraft(QStringLiteral(" \t")));

    model.removePendingTeleportTarget(0, MovementMode::direct);
    model.removePendingTeleportTarget(0, MovementMode::direct);
    EXPECT_FALSE(model.draftRoute()) << "the last target takes the start with it";
    EXPECT_TRUE(model.draftRoutePolylines().isEmpty());
}

TEST_F(MapModelFixture, DraftAnswersForADiscardedDraftAreDropped)
{
    model.appendPendingTeleportTarget(MovementMode::walk, at(1, 1), at(0, 0));
    ASSERT_EQ(directions.requests.count(), 1);
    model.rebuildDraftRoute();
    model.appendPendingTeleportTarget(MovementMode::walk, at(2, 2), at(0, 0));
    directions.requests.answer(0, road(directions.requests.requests()[0]));
    processEvents();
    EXPECT_TRUE(model.draftRoute()->navigationSegments.isEmpty());
    answerAll();
    EXPECT_EQ(model.draftRoute()->navigationSegments.size(), 1);
}

} // namespace

namespace {

// Car, then walk, then car again before the first car legs have gone out: three changes, and only the newest one's
// legs are still sent and stored. The first car change's queued legs are dropped unsent and its answers in flight
// are never stored, although the draft is back in that very mode.
TEST_F(MapModelFixture, ADraftsSupersededModeChangeSendsAndStoresNothingEvenWhenItsModeComesBack)
{
    for (int i = 0; i < 8; ++i)
        model.appendPendingTeleportTarget(MovementMode::direct, at(1, 1 + (i + 1) * 0.01), at(1, 1));
    ASSERT_EQ(model.draftRoute()->navigationSegments.size(), 8);
    ASSERT_EQ(directions.requests.count(), 0);

    model.computeDraftDirections(MovementMode::car);
    ASSERT_EQ(directions.requests.count(), MapViewModel::maxLegRequestsInFlight);
    model.computeDraftDirections(MovementMode::walk);
    model.computeDraftDirections(MovementMode::car);
    EXPECT_EQ(model.draftRoute()->movementMode, MovementMode::car);

    // The first change's four legs already out answer with a mark of their own.
    const auto marked = [](const DirectionsRequest& r) {
        return QList<LocationCoordinate>{r.source, {9, 9}, r.destination};
    };
    directions.requests.answerPending(marked);
    processEvents();
    answerAll();

    const QList<DirectionsRequest> sent = directions.requests.requests();
    ASSERT_EQ(sent.size(), 4 + 8) << "one request per leg and live change, plus the four already out";
    for (const DirectionsRequest& r : sent)
        EXPECT_EQ(r.transportType, TransportType::automobile);
    const Route draft = *model.draftRoute();
    ASSERT_EQ(draft.navigationSegments.size(), 8);
    for (const NavigationSegment& leg : draft.navigationSegments) {
        ASSERT_EQ(leg.coordinates.size(), 3);
        EXPECT_NE(leg.coordinates[1], at(9, 9)) << "a superseded change's answer was stored";
    }
    EXPECT_EQ(model.draftRoutePolylines().size(), 8);
}

} // namespace

// The window's route flows ask through the model's queue: their requests and the model's own legs share the four
// places in flight, and requests still waiting when the model goes end at once instead of waiting for ever.
TEST(MapViewModelQueuedDirections, SharesTheCapWithTheModelsLegsAndEndsWaitingRequestsWithTheModel)
{
    VirtualClock clock;
    LocationSimulator simulator{clock};
    RecordingDirectionsService directions;
    auto model = std::make_unique<MapViewModel>(simulator, &directions);
    DirectionsService* queued = model->queuedDirections();
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(MapViewModel(simulator, nullptr).queuedDirections(), nullptr) << "no router: no queue to ask";

    model->startRouteCreation(MovementMode::direct);
    for (int i = 0; i < 4; ++i)
        model->addRouteWaypoint(at(1, 1 + i * 0.01));
    model->setRouteCreationMovementMode(MovementMode::walk);   // three legs of the model's own
    const DirectionsRequest request{{1, 1}, {2, 2}, TransportType::walking};
    std::vector<std::shared_ptr<test::detail::RunState<QList<LocationCoordinate>>>> flows;
    for (int i = 0; i < 6; ++i)
        flows.push_back(launchTask(queued->calculateRoute(request, 5)));
    processEvents();
    EXPECT_EQ(directions.requests.count(), MapViewModel::maxLegRequestsInFlight) << "three legs and one flow request";

    // A slot freed by the model's leg goes to the next in line, a flow's request.
    directions.requests.answer(0, road(directions.requests.requests()[0]));
    processEvents();
    EXPECT_EQ(directions.requests.count(), MapViewModel::maxLegRequestsInFlight + 1);
    const int flowRequest = MapViewModel::maxLegRequestsInFlight - 1;
    directions.requests.answer(flowRequest, {{1, 1}, {1.5, 1.6}, {2, 2}});
    processEvents();
    ASSERT_TRUE(flows[0]->done);
    EXPECT_EQ(*flows[0]->value, (QList<LocationCoordinate>{{1, 1}, {1.5, 1.6}, {2, 2}}));

    // Two more flow requests took the freed places; three still wait.
    EXPECT_EQ(directions.requests.count(), MapViewModel::maxLegRequestsInFlight + 2);
    model.reset();
    processEvents();
    for (int i = 3; i < 6; ++i) {
        ASSERT_TRUE(flows[size_t(i)]->done) << "request " << i << " outlived the model";
        EXPECT_TRUE(flows[size_t(i)]->error);
    }
    EXPECT_EQ(directions.requests.count(), MapViewModel::maxLegRequestsInFlight + 2) << "nothing sent once it was gone";
    // Those in flight still end with their answers, the model gone.
    directions.requests.answerPending([](const DirectionsRequest& r) { return road(r); });
    processEvents();
    EXPECT_TRUE(flows[1]->done && flows[2]->done);
}
