// The route editor's roads come late, in any order, some failing: whatever the user did meanwhile (drags, deletions,
// added points, stopovers, mode changes, the leg back to the start, undo and redo), once every answer is in each
// pair of neighbouring points has exactly one leg, on its two points, that is the road of the route's mode (or a
// straight line marked as waiting for it, or the straight line the router said it has no road for). The model is
// the one the app builds, asking the app's own directions client over HTTP a loopback router that holds every
// answer until the test releases it.
#include "Orvex/Data/ULID.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/Maps/GeoHttpClient.h"
#include "Orvex/Platform/Maps/OsmGeoServices.h"
#include "Orvex/Simulation/LocationSimulator.h"

#include "tests/support/HoldingRouter.h"
#include "tests/support/TaskRunner.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>

using namespace orvex;
using namespace orvex::test;

namespace {

using Outcome = HoldingRouter::Outcome;

bool near(CodableCoordinate a, CodableCoordinate b)
{
    return std::abs(a.latitude - b.latitude) < 1e-6 && std::abs(a.longitude - b.longitude) < 1e-6;
}

bool sameLine(const QList<CodableCoordinate>& a, const QList<CodableCoordinate>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), near);
}

QString placeKey(CodableCoordinate c)
{
    return QStringLiteral("%1,%2").arg(std::lround(c.latitude * 1e6)).arg(std::lround(c.longitude * 1e6));
}

QString askKey(CodableCoordinate from, CodableCoordinate to, bool walking)
{
    return placeKey(from) + QLatin1Char(';') + placeKey(to) + (walking ? QStringLiteral(" walk") : QStringLiteral(" car"));
}

// The app's model over the holding router, with the window's one reaction that feeds the model back: a change of
// the leg back to the start runs the return-to-start pass on the next turn.
struct Editor {
    HoldingRouter router;
    GeoHttpClient http{[this] {
        MapServiceSettings settings;
        settings.directionsURL = router.url();
        settings.timeoutSeconds = 120;
        return settings;
    }()};
    OsrmDirectionsService directions{http};
    VirtualClock clock{QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC)};
    LocationSimulator simulator{clock};
    std::unique_ptr<MapViewModel> model;
    // Every answer released, by what was asked: a straight leg is right only where the router failed it.
    QSet<QString> passingFailures;
    QSet<QString> noRoad;

    Editor()
    {
        MapViewModelServices services;
        services.directions = &directions;
        services.legTimeoutSeconds = 120;
        model = std::make_unique<MapViewModel>(simulator, services);
        QObject::connect(model.get(), &MapViewModel::isReturnToStartChanged, model.get(), [m = model.get()] {
            QTimer::singleShot(0, m, [m] { m->recomputeRouteSegments(std::nullopt); });
        });
    }

    void release(qsizetype index, Outcome outcome)
    {
        const HoldingRouter::Held& held = router.held()[index];
        const QString key = askKey(held.from, held.to, held.walking);
        if (outcome == Outcome::noRoute)
            noRoad.insert(key);
        else if (outcome != Outcome::road)
            passingFailures.insert(key);
        router.answer(index, outcome);
    }

    // The same road asked again while the router still holds the first ask of it (two history steps inside one
    // road's round trip asked it twice).
    std::string askedTwice;
    void noteAsksOnTheirWay()
    {
        QSet<QString> seen;
        for (const HoldingRouter::Held& held : router.held()) {
            const QString key = askKey(held.from, held.to, held.walking);
            if (seen.contains(key) && askedTwice.empty())
                askedTwice = "asked twice while on its way: " + key.toStdString() + "; ";
            seen.insert(key);
        }
    }

    // Answers everything, in `pick`'s order, until no request comes any more.
    void drain(const std::function<std::pair<qsizetype, Outcome>()>& pick)
    {
        int quiet = 0;
        for (int round = 0; round < 4000 && quiet < 4; ++round) {
            const qsizetype before = router.requestCount();
            QElapsedTimer turn;
            turn.start();
            while (turn.elapsed() < 5)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            noteAsksOnTheirWay();
            if (!router.held().isEmpty()) {
                const auto [index, outcome] = pick();
                release(index, outcome);
                quiet = 0;
            } else {
                const bool still = router.requestCount() == before && !model->hasEditsWaiting()
                                   && !model->hasRoadsOnTheirWay();
                quiet = still ? quiet + 1 : 0;
            }
        }
    }

    // Answers every road asked, as roads, until no request comes any more.
    void answerAll()
    {
        int quiet = 0;
        QElapsedTimer spent;
        spent.start();
        while (quiet < 4 && spent.elapsed() < 240000) {
            QElapsedTimer turn;
            turn.start();
            while (turn.elapsed() < 5)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            noteAsksOnTheirWay();
            if (!router.held().isEmpty()) {
                while (!router.held().isEmpty())
                    release(0, Outcome::road);
                quiet = 0;
            } else {
                quiet = !model->hasEditsWaiting() && !model->hasRoadsOnTheirWay() ? quiet + 1 : 0;
            }
        }
    }

    void setMode(MovementMode mode)
    {
        if (model->routeCreationMovementMode() != mode)
            model->setRouteCreationMovementMode(mode);
    }
    void setReturnToStart(bool value)
    {
        if (model->isReturnToStart() == value)
            return;
        model->pushUndoSnapshot();
        model->setIsReturnToStart(value);
    }

    // Why the editor's legs are not what the user sees them to be; empty when each neighbouring pair of points has
    // one leg on its points, the road of the route's mode or a straight line the router's failure left.
    std::string legsWrong() const
    {
        const QList<Waypoint> points = model->routeCreationAllPoints();
        const QList<NavigationSegment> legs = model->routeCreationSegments();
        const MovementMode mode = model->routeCreationMovementMode();
        std::ostringstream why;
        if (points.size() >= 2 && legs.size() != points.size() - 1)
            why << legs.size() << " legs for " << points.size() << " points; ";
        for (qsizetype i = 0; i + 1 < points.size(); ++i) {
            const Waypoint& a = points[i];
            const Waypoint& b = points[i + 1];
            const auto joins = [&](const NavigationSegment& s) { return s.fromWaypointId == a.id && s.toWaypointId == b.id; };
            const qsizetype count = std::count_if(legs.begin(), legs.end(), joins);
            if (count != 1) {
                why << "points " << i << "-" << i + 1 << " have " << count << " legs; ";
                continue;
            }
            const NavigationSegment& leg = *std::find_if(legs.begin(), legs.end(), joins);
            const QList<CodableCoordinate> straight{a.coordinate, b.coordinate};
            if (mode == MovementMode::direct) {
                if (!sameLine(leg.coordinates, straight))
                    why << "leg " << i << " is not straight in direct mode; ";
                continue;
            }
            const bool walking = mode == MovementMode::walk;
            const QString key = askKey(a.coordinate, b.coordinate, walking);
            if (sameLine(leg.coordinates, HoldingRouter::roadBetween(a.coordinate, b.coordinate, walking))
                && !leg.awaitsRoad)
                continue;
            if (sameLine(leg.coordinates, straight)
                && ((leg.awaitsRoad && passingFailures.contains(key)) || (!leg.awaitsRoad && noRoad.contains(key))))
                continue;
            why << "leg " << i << " (" << leg.coordinates.size() << " points" << (leg.awaitsRoad ? ", marked" : "")
                << ") is not the " << (walking ? "walk" : "car") << " road between its points; ";
        }
        if (model->isReturnToStart() && points.size() >= 2) {
            const qsizetype waypoints = std::count_if(points.begin(), points.end(), [](const Waypoint& p) {
                return p.type == WaypointType::waypoint;
            });
            if (waypoints >= 2 && points.last().type != WaypointType::returnToStartAnchor)
                why << "a round trip without its anchor; ";
            if (points.last().type == WaypointType::returnToStartAnchor
                && !near(points.last().coordinate, points.first().coordinate))
                why << "the leg back ends away from the first point; ";
        }
        return why.str();
    }
};

// A stored car route of `count` points with its roads, as the route list opens it for editing.
Route storedCarRoute(bool returnToStart, int count = 5)
{
    Route route;
    route.id = generateULID();
    route.name = QStringLiteral("兜風");
    route.movementMode = MovementMode::car;
    route.isReturnToStart = returnToStart;
    for (int i = 0; i < count; ++i)
        route.waypoints.append(Waypoint{generateULID(), {25.0 + 0.01 * (i % 50), 121.5 + 0.013 * i}, QString::number(i + 1),
                                        WaypointType::waypoint});
    const auto leg = [&](const Waypoint& a, const Waypoint& b) {
        return NavigationSegment{generateULID(), a.id, b.id, HoldingRouter::roadBetween(a.coordinate, b.coordinate, false)};
    };
    for (int i = 0; i + 1 < count; ++i)
        route.navigationSegments.append(leg(route.waypoints[i], route.waypoints[i + 1]));
    if (returnToStart)
        route.navigationSegments.append(leg(route.waypoints.last(), route.waypoints.first()));
    return route;
}

// The saved route: each pair of neighbouring points (and the last with the first on a round trip) has one leg on
// its two points, and none is left awaiting a road, since every answer came.
std::string savedWrong(const MainMapModel::FinishedRoute& saved)
{
    std::ostringstream why;
    if (!saved.legsAwaitingRoads.isEmpty())
        why << saved.legsAwaitingRoads.size() << " legs still await their road; ";
    const QList<Waypoint>& points = saved.points;
    const qsizetype legs = points.size() - 1 + (saved.isReturnToStart && points.size() >= 2 ? 1 : 0);
    if (saved.segments.size() != legs)
        why << saved.segments.size() << " saved legs for " << legs << "; ";
    for (qsizetype i = 0; i < legs; ++i) {
        const Waypoint& a = points[i];
        const Waypoint& b = points[(i + 1) % points.size()];
        const auto joins = [&](const NavigationSegment& s) { return s.fromWaypointId == a.id && s.toWaypointId == b.id; };
        const auto leg = std::find_if(saved.segments.begin(), saved.segments.end(), joins);
        if (std::count_if(saved.segments.begin(), saved.segments.end(), joins) != 1)
            why << "points " << i << "-" << (i + 1) % points.size() << " have no single saved leg; ";
        else if (leg->coordinates.size() < 2 || !near(leg->coordinates.first(), a.coordinate)
                 || !near(leg->coordinates.last(), b.coordinate))
            why << "saved leg " << i << " is off its points; ";
    }
    return why.str();
}

} // namespace

// The edits of the user that each found a road land on the wrong leg, one case each, the router answering after
// the next edit was made: the mode's roads after a deletion, the leg back after the first point went or a point was
// added, a mode change undone, then redone.
TEST(MapViewModelLateRoads, EachAnswerLandsOnTheLegItWasAskedForOrOnNone)
{
    const struct Case {
        const char* name;
        bool returnToStart;
        std::function<void(Editor&)> edits;
    } cases[] = {
        {"步行, then pin 1 deleted", false,
         [](Editor& e) {
             e.setMode(MovementMode::walk);
             e.model->deleteWaypoint(0);
         }},
        {"步行, then a stopover on the first leg", false,
         [](Editor& e) {
             e.setMode(MovementMode::walk);
             e.model->createStopover(0, {25.004, 121.509});
         }},
        {"a drag, then 步行, then the neighbour deleted", false,
         [](Editor& e) {
             e.model->moveWaypoint(1, {25.02, 121.49});
             e.setMode(MovementMode::walk);
             e.model->deleteWaypoint(2);
         }},
        {"返回起點, then pin 1 deleted", false,
         [](Editor& e) {
             e.setReturnToStart(true);
             processEvents();
             e.model->deleteWaypoint(0);
         }},
        {"返回起點, then a point added before the road back came", false,
         [](Editor& e) {
             e.setReturnToStart(true);
             processEvents();
             e.model->addRouteWaypoint({25.06, 121.43});
         }},
        {"返回起點, 步行, undo", false,
         [](Editor& e) {
             e.setReturnToStart(true);
             processEvents();
             e.setMode(MovementMode::walk);
             e.model->undo();
         }},
        {"步行 undone before its roads came, then redone", false,
         [](Editor& e) {
             e.setMode(MovementMode::walk);
             e.model->undo();
             e.model->redo();
         }},
        {"a stored round trip made a walk, then its first point deleted", true,
         [](Editor& e) {
             e.setMode(MovementMode::walk);
             e.model->deleteWaypoint(0);
         }},
    };
    for (const Case& c : cases) {
        for (const bool newestFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (newestFirst ? ", answered newest first" : ", answered oldest first"));
            Editor e;
            e.model->beginEditingRoute(storedCarRoute(c.returnToStart));
            processEvents();
            c.edits(e);
            e.drain([&] {
                return std::pair{newestFirst ? e.router.held().size() - 1 : qsizetype(0), Outcome::road};
            });
            EXPECT_EQ(e.legsWrong(), "");
            EXPECT_FALSE(e.model->isRecomputingSegments());
            EXPECT_EQ(savedWrong(e.model->finishRouteCreation()), "");
        }
    }
}

// Three hundred seeded sequences of the user's edits (seeds 1 to 300, a hundred a case so the suite runs them side by
// side) with the answers held and released in random order, some failing; the seed and the edits of a sequence that
// ends wrong are printed.
class LateRoadsSequences : public testing::TestWithParam<int> {};

TEST_P(LateRoadsSequences, RandomEditsWithAnswersInAnyOrderEndWithEveryLegOnItsPoints)
{
    constexpr int kSequencesPerCase = 100;
    constexpr int kStepsPerSequence = 16;
    const int firstSeed = GetParam();
    int wrong = 0;
    for (int seed = firstSeed; seed < firstSeed + kSequencesPerCase && wrong < 3; ++seed) {
        std::mt19937 rng(seed);
        const auto below = [&rng](qsizetype n) { return qsizetype(std::uniform_int_distribution<qsizetype>(0, n - 1)(rng)); };
        const auto place = [&] {
            return CodableCoordinate{25.0 + 0.001 * double(below(60)), 121.5 + 0.001 * double(below(60))};
        };
        const auto outcome = [&] {
            const qsizetype roll = below(100);
            return roll < 75 ? Outcome::road : roll < 85 ? Outcome::serverError : roll < 92 ? Outcome::noRoute : Outcome::cut;
        };
        Editor e;
        e.model->beginEditingRoute(storedCarRoute(below(3) == 0));
        processEvents();
        QStringList done;
        for (int step = 0; step < kStepsPerSequence; ++step) {
            MapViewModel& m = *e.model;
            const qsizetype waypoints = m.routeCreationWaypointCount();
            QStringList stopovers;
            for (const Waypoint& p : m.routeCreationAllPoints())
                if (p.type == WaypointType::stopover)
                    stopovers.append(p.id);
            e.noteAsksOnTheirWay();
            switch (below(14)) {
            case 0: {
                const int i = int(below(std::max<qsizetype>(1, waypoints)));
                m.moveWaypoint(i, place());
                done << QStringLiteral("drag %1").arg(i);
                break;
            }
            case 1: {
                const int i = int(below(std::max<qsizetype>(1, waypoints)));
                m.deleteWaypoint(i);
                done << QStringLiteral("delete %1").arg(i);
                break;
            }
            case 2:
                m.addRouteWaypoint(place());
                done << QStringLiteral("add");
                break;
            case 3:
                if (!m.routeCreationSegments().isEmpty()) {
                    const int leg = int(below(m.routeCreationSegments().size()));
                    m.createStopover(leg, place());
                    done << QStringLiteral("stopover on leg %1").arg(leg);
                }
                break;
            case 4:
                if (!stopovers.isEmpty()) {
                    m.moveStopover(stopovers[below(stopovers.size())], place());
                    done << QStringLiteral("move stopover");
                }
                break;
            case 5:
                if (!stopovers.isEmpty()) {
                    m.deleteStopover(stopovers[below(stopovers.size())]);
                    done << QStringLiteral("delete stopover");
                }
                break;
            case 6: {
                const MovementMode mode = std::array{MovementMode::walk, MovementMode::car, MovementMode::direct}[below(3)];
                e.setMode(mode);
                done << QStringLiteral("mode ") + toRaw(mode);
                break;
            }
            case 7:
                e.setReturnToStart(!m.isReturnToStart());
                done << QStringLiteral("返回起點 %1").arg(m.isReturnToStart() ? "on" : "off");
                break;
            case 8:
                m.undo();
                done << QStringLiteral("undo");
                break;
            case 9:
                m.redo();
                done << QStringLiteral("redo");
                break;
            case 12:
                // An undo or a redo in the very turn the next answer lands, before anything else runs.
                if (!e.router.held().isEmpty()) {
                    const bool back = below(2) == 0;
                    auto once = std::make_shared<QMetaObject::Connection>();
                    *once = QObject::connect(&m, &MapViewModel::routeCreationChanged, &m, [&m, once, back] {
                        QObject::disconnect(*once);
                        QMetaObject::invokeMethod(&m, [&m, back] { back ? m.undo() : m.redo(); }, Qt::QueuedConnection);
                    });
                    const qsizetype i = below(e.router.held().size());
                    e.release(i, Outcome::road);
                    processEvents();
                    QObject::disconnect(*once);
                    done << QStringLiteral("answer %1 with %2 in its turn").arg(i).arg(back ? "undo" : "redo");
                }
                break;
            case 10:
            case 11:
                for (qsizetype k = below(3) + 1; k > 0 && !e.router.held().isEmpty(); --k) {
                    const qsizetype i = below(e.router.held().size());
                    const Outcome o = outcome();
                    e.release(i, o);
                    done << QStringLiteral("answer %1 of %2 (%3)").arg(i).arg(e.router.held().size() + 1).arg(int(o));
                }
                break;
            default:
                processEvents(int(below(4)) + 1);
                done << QStringLiteral("a turn");
                break;
            }
            if (below(2) == 0)
                processEvents();
        }
        e.drain([&] { return std::pair{below(e.router.held().size()), outcome()}; });
        const std::string shown = e.legsWrong() + e.askedTwice;
        const bool recomputing = e.model->isRecomputingSegments();
        const std::string saved = savedWrong(e.model->finishRouteCreation());
        if (!shown.empty() || !saved.empty() || recomputing) {
            ++wrong;
            ADD_FAILURE() << "seed " << seed << ": " << done.join(QStringLiteral(", ")).toStdString() << "\n  shown: "
                          << shown << "\n  saved: " << saved << (recomputing ? "\n  still recomputing" : "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MapViewModelLateRoads, LateRoadsSequences, testing::Values(1, 101, 201),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Seeds" + std::to_string(info.param) + "To" + std::to_string(info.param + 99);
                         });

// A recorded track keeps its straight legs when its mode changes, as its import and its save do: the router is
// asked for none of its legs, and undo gives the mode back.
TEST(MapViewModelLateRoads, ARecordedTrackKeepsItsLegsThroughAModeChange)
{
    Editor e;
    Route track;
    track.id = generateULID();
    track.name = QStringLiteral("行車紀錄");
    track.movementMode = MovementMode::car;
    for (int i = 0; i < 1500; ++i)
        track.waypoints.append(Waypoint{generateULID(), {25.0 + i * 1e-4, 121.5 + i * 1e-4}, QString::number(i + 1),
                                        WaypointType::waypoint});
    for (int i = 0; i + 1 < track.waypoints.size(); ++i)
        track.navigationSegments.append(NavigationSegment{generateULID(), track.waypoints[i].id,
                                                          track.waypoints[i + 1].id,
                                                          {track.waypoints[i].coordinate, track.waypoints[i + 1].coordinate}});
    e.model->beginEditingRoute(track);
    processEvents();
    e.setMode(MovementMode::walk);
    EXPECT_EQ(e.model->routeCreationMovementMode(), MovementMode::walk);
    EXPECT_FALSE(e.model->isRecomputingSegments());
    processEvents(10);
    EXPECT_EQ(e.router.requestCount(), 0) << "the track's legs were asked of the router";
    EXPECT_EQ(e.model->routeCreationSegments(), track.navigationSegments);
    e.model->undo();
    EXPECT_EQ(e.model->routeCreationMovementMode(), MovementMode::car);
    const MainMapModel::FinishedRoute saved = e.model->finishRouteCreation();
    EXPECT_EQ(saved.segments, track.navigationSegments);
    EXPECT_TRUE(saved.legsAwaitingRoads.isEmpty());
}

// Around the bound of routed legs, a stored car route made a walk keeps no road of the car, shown or saved: its
// roads are asked again as walks where they are no more than a routed route's legs, and laid straight and marked
// as waiting for their road where they are more. The bound counts pairs of points: 1,000 legs and a point added are
// 1,001 pairs, whose 1,000 roads are still asked again.
struct BoundCase {
    int legs;
    bool returnToStart;
    bool addPoint;
    bool roadsAsked;
};
const BoundCase kBoundCases[] = {
    {999, false, false, true},  {1000, false, false, true},  {1001, false, false, false}, {1002, false, false, false},
    {999, true, false, true},   {1000, true, false, true},   {1001, true, false, false},  {1002, true, false, false},
    {1000, false, true, true},  {1000, true, true, true},    {1001, false, true, false},
};

// One case a test: each answers a thousand roads over HTTP, which a sanitized build takes its time over.
class RoutedBound : public testing::TestWithParam<BoundCase> {};

TEST_P(RoutedBound, AModeChangeKeepsNoRoadOfTheFormerMode)
{
    {
        const BoundCase& c = GetParam();
        SCOPED_TRACE(std::to_string(c.legs) + " legs" + (c.returnToStart ? ", round trip" : "")
                     + (c.addPoint ? ", a point added" : ""));
        Editor e;
        const Route stored = storedCarRoute(c.returnToStart, c.returnToStart ? c.legs : c.legs + 1);
        ASSERT_EQ(stored.navigationSegments.size(), c.legs);
        e.model->beginEditingRoute(stored);
        processEvents();
        // The added point's road is still on its way when the mode changes: asked again in the new mode.
        if (c.addPoint)
            e.model->addRouteWaypoint({25.3, 122.9});
        processEvents();
        const qsizetype before = e.router.requestCount();
        e.setMode(MovementMode::walk);
        e.answerAll();
        EXPECT_EQ(e.askedTwice, "");
        EXPECT_FALSE(e.model->isRecomputingSegments());
        if (c.roadsAsked)
            EXPECT_GE(e.router.requestCount() - before, c.legs - 1);
        else
            EXPECT_LE(e.router.requestCount() - before, c.addPoint ? 2 : 0) << "the former mode's roads were asked";

        const QList<Waypoint> points = e.model->routeCreationAllPoints();
        const auto check = [&](const QList<NavigationSegment>& legs, const QList<Waypoint>& ends, const char* where) {
            for (const NavigationSegment& leg : legs) {
                const auto at = [&](const QString& id) {
                    return std::find_if(ends.begin(), ends.end(), [&](const Waypoint& p) { return p.id == id; });
                };
                const auto a = at(leg.fromWaypointId);
                const auto b = at(leg.toWaypointId);
                ASSERT_TRUE(a != ends.end() && b != ends.end()) << where;
                const bool walkRoad = sameLine(leg.coordinates, HoldingRouter::roadBetween(a->coordinate, b->coordinate, true))
                                      && !leg.awaitsRoad;
                const bool markedStraight = leg.awaitsRoad && sameLine(leg.coordinates, {a->coordinate, b->coordinate});
                ASSERT_TRUE(walkRoad || (markedStraight && !c.roadsAsked))
                    << where << ": leg " << leg.fromWaypointId.toStdString() << " has " << leg.coordinates.size()
                    << " points" << (leg.awaitsRoad ? ", marked" : "");
            }
        };
        check(e.model->routeCreationSegments(), points, "shown");
        const MainMapModel::FinishedRoute saved = e.model->finishRouteCreation();
        EXPECT_EQ(saved.movementMode, MovementMode::walk);
        EXPECT_TRUE(saved.legsAwaitingRoads.isEmpty());
        EXPECT_EQ(saved.segments.size(), saved.points.size() - (c.returnToStart ? 0 : 1));
        check(saved.segments, saved.points, "saved");
    }
}

INSTANTIATE_TEST_SUITE_P(MapViewModelLateRoads, RoutedBound, testing::ValuesIn(kBoundCases),
                         [](const testing::TestParamInfo<BoundCase>& info) {
                             return std::to_string(info.param.legs) + "Legs" + (info.param.returnToStart ? "RoundTrip" : "OneWay")
                                    + (info.param.addPoint ? "PointAdded" : "");
                         });
