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

// A stored car route of five points with its roads, as the route list opens it for editing.
Route storedCarRoute(bool returnToStart)
{
    Route route;
    route.id = generateULID();
    route.name = QStringLiteral("兜風");
    route.movementMode = MovementMode::car;
    route.isReturnToStart = returnToStart;
    for (int i = 0; i < 5; ++i)
        route.waypoints.append(Waypoint{generateULID(), {25.0 + 0.01 * i, 121.5 + 0.013 * i}, QString::number(i + 1),
                                        WaypointType::waypoint});
    const auto leg = [&](const Waypoint& a, const Waypoint& b) {
        return NavigationSegment{generateULID(), a.id, b.id, HoldingRouter::roadBetween(a.coordinate, b.coordinate, false)};
    };
    for (int i = 0; i + 1 < 5; ++i)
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
            switch (below(13)) {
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
        const std::string shown = e.legsWrong();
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
