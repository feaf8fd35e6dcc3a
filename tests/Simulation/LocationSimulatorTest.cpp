// Route playback tick by tick on virtual time: completion, laps, travelling back, seeking, waypoint marks, the
// push throttle, teleports and the sleep inhibitor.
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Platform/SystemLog.h"
#include "tests/Simulation/FakeDeviceHub.h"
#include "tests/support/TaskRunner.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <limits>

using namespace orvex;
using namespace orvex::test;

namespace {

using Case = SimulationState::Case;

// 0.01 degree of longitude on the equator; at 36 km/h a tick moves exactly 1 m, so the route ends on tick 1114.
constexpr double kLength = 1113.194907933;
constexpr int kTicksToEnd = 1114;

CodableCoordinate c(double lat, double lon)
{
    return CodableCoordinate{lat, lon};
}

Route makeRoute(const QString& name, QList<CodableCoordinate> points, double speed = 36, bool transient = false)
{
    Route route;
    route.id = name;
    route.name = name;
    route.speed = speed;
    route.movementMode = MovementMode::car;
    route.isTransient = transient;
    const QString letters = QStringLiteral("ABCDEFGH");
    for (qsizetype i = 0; i < points.size(); ++i)
        route.waypoints.append(Waypoint{QString(letters[i]), points[i], QString(letters[i]), WaypointType::waypoint});
    return route;
}

Route equator()
{
    return makeRoute(QStringLiteral("赤道"), {c(0, 0), c(0, 0.01)});
}

void expectAt(const std::optional<CodableCoordinate>& actual, const CodableCoordinate& expected)
{
    ASSERT_TRUE(actual.has_value());
    EXPECT_NEAR(actual->latitude, expected.latitude, 1e-12);
    EXPECT_NEAR(actual->longitude, expected.longitude, 1e-12);
}

struct Harness {
    VirtualClock clock;
    FakeDeviceHub hub{clock};
    FakeSleepInhibitor inhibitor;
    LocationSimulator sim{clock};

    Harness()
    {
        hub.devices = {{QStringLiteral("iPhone 15")}};
        sim.setDeviceManager(&hub);
        sim.setSleepInhibitor(&inhibitor);
    }

    void play(const Route& route)
    {
        sim.loadRoute(route);
        sim.startRoute(route);
        processEvents();
    }

    // Runs the tick loop for `count` ticks of virtual time.
    void ticks(int count)
    {
        for (int i = 0; i < count; ++i) {
            clock.advance(0.1);
            processEvents(2);
        }
    }
};

} // namespace

TEST(LocationSimulatorTest, EquatorRouteCompletesOnTickCeilL)
{
    Harness h;
    h.play(equator());
    EXPECT_EQ(h.sim.state(), Case::navigating);
    EXPECT_TRUE(h.sim.isTickLoopRunning());
    EXPECT_EQ(h.inhibitor.calls, QStringList{"acquire:Orvex 路線模擬進行中"});

    h.ticks(500);
    EXPECT_EQ(h.sim.traveledMeters(), 500.0);
    EXPECT_DOUBLE_EQ(h.sim.progress(), 500.0 / h.sim.engine()->length());
    EXPECT_DOUBLE_EQ(h.sim.distanceTraveled(), 0.5);
    EXPECT_DOUBLE_EQ(h.sim.estimatedTimeRemaining(), (h.sim.engine()->length() - 500) / 10.0);
    EXPECT_NEAR(h.sim.elapsedTime(), 50.0, 1e-6);
    EXPECT_EQ(h.sim.traveledWaypointIds().toSet(), QSet<QString>{"A"});
    EXPECT_EQ(h.sim.traveledCoordinates().size(), 2);

    h.ticks(kTicksToEnd - 501);
    EXPECT_EQ(h.sim.state(), Case::navigating) << "tick 1113 is still short of " << kLength << " m";
    EXPECT_EQ(h.sim.traveledWaypointIds().toSet(), (QSet<QString>{"A", "B"})) << "B lies within half a metre ahead";

    h.ticks(1);
    EXPECT_EQ(h.sim.state(), Case::completed);
    EXPECT_EQ(h.sim.completedLaps(), 1);
    EXPECT_EQ(h.sim.progress(), 1.0);
    EXPECT_EQ(h.sim.estimatedTimeRemaining(), 0.0);
    EXPECT_TRUE(h.sim.traveledCoordinates().isEmpty());
    EXPECT_TRUE(h.sim.traveledWaypointIds().isEmpty());
    expectAt(h.sim.currentLocation(), c(0, 0.01));
    EXPECT_FALSE(h.sim.isTickLoopRunning());
    EXPECT_FALSE(h.inhibitor.held);
    EXPECT_NEAR(h.sim.elapsedTime(), 111.4, 1e-6);

    // The start, one push per second, and the last point once.
    const QList<int> ticks = h.hub.broadcastTicks();
    ASSERT_GE(ticks.size(), 4);
    EXPECT_EQ(ticks.mid(0, 4), (QList<int>{0, 10, 20, 30}));
    EXPECT_EQ(ticks.back(), kTicksToEnd);
    EXPECT_EQ(h.hub.broadcasts.back().longitude, 0.01);
    EXPECT_EQ(ticks.count(kTicksToEnd), 1);

    // Nothing moves after the end.
    const qsizetype pushes = h.hub.broadcasts.size();
    h.ticks(20);
    EXPECT_EQ(h.hub.broadcasts.size(), pushes);
}

TEST(LocationSimulatorTest, TravelBackCompletesAtTheStartOnTickTwiceCeilL)
{
    Harness h;
    h.sim.setIsReverseRoute(true);
    h.play(equator());
    h.ticks(kTicksToEnd);
    EXPECT_EQ(h.sim.state(), Case::navigating);
    EXPECT_TRUE(h.sim.isReturningToStart());
    EXPECT_EQ(h.sim.completedLaps(), 0) << "no lap at the far end";
    expectAt(h.sim.currentLocation(), c(0, 0.01));
    EXPECT_DOUBLE_EQ(h.sim.estimatedTimeRemaining(), h.sim.engine()->length() / 10.0);

    h.ticks(1);
    EXPECT_DOUBLE_EQ(h.sim.traveledMeters(), h.sim.engine()->length() - 1);
    h.ticks(kTicksToEnd - 2);
    EXPECT_EQ(h.sim.state(), Case::navigating) << "tick 2227";
    h.ticks(1);
    EXPECT_EQ(h.sim.state(), Case::completed);
    EXPECT_EQ(h.sim.completedLaps(), 1);
    EXPECT_EQ(h.sim.progress(), 0.0);
    EXPECT_EQ(h.sim.distanceTraveled(), 0.0);
    expectAt(h.sim.currentLocation(), c(0, 0));
    EXPECT_EQ(h.hub.broadcastTicks().back(), 2 * kTicksToEnd);
    EXPECT_EQ(h.hub.broadcasts.back().longitude, 0.0);
}

TEST(LocationSimulatorTest, LoopsCountALapPerPassOrPerRoundTrip)
{
    struct Scenario {
        bool reverse;
        QList<int> lapTicks;
    };
    // Looping alone: a lap at each end. Looping and travelling back: one lap per round trip, none at the far end.
    for (const Scenario& s : {Scenario{false, {kTicksToEnd, 2 * kTicksToEnd}}, Scenario{true, {2 * kTicksToEnd}}}) {
        Harness h;
        h.sim.setIsLooping(true);
        h.sim.setIsReverseRoute(s.reverse);
        QSignalSpy laps(&h.sim, &LocationSimulator::lapCompleted);
        h.play(equator());
        QList<int> lapTicks;
        for (int tick = 1; tick <= 2 * kTicksToEnd; ++tick) {
            h.ticks(1);
            if (laps.count() > lapTicks.size())
                lapTicks.append(tick);
        }
        EXPECT_EQ(lapTicks, s.lapTicks) << s.reverse;
        EXPECT_EQ(laps.constLast().at(0).toLongLong(), s.lapTicks.size());
        EXPECT_EQ(h.sim.completedLaps(), s.lapTicks.size());
        EXPECT_EQ(h.sim.state(), Case::navigating);
        // The lap's tick puts the position back at the start; the next moves forward again.
        expectAt(h.sim.currentLocation(), c(0, 0));
        h.ticks(1);
        EXPECT_EQ(h.sim.traveledMeters(), 1.0);
        EXPECT_FALSE(h.sim.isReturningToStart());
    }
}

TEST(LocationSimulatorTest, SeekMovesPausedPlaybackAndPushesOnce)
{
    Harness h;
    h.play(makeRoute("三點", {c(0, 0), c(0, 0.01), c(0, 0.02)}));
    h.ticks(3);
    h.sim.pauseSimulation();
    const qsizetype before = h.hub.broadcasts.size();

    h.sim.seek(0.5);
    processEvents();
    EXPECT_EQ(h.sim.state(), Case::paused);
    EXPECT_DOUBLE_EQ(h.sim.traveledMeters(), h.sim.engine()->length() / 2);
    EXPECT_EQ(h.sim.progress(), 0.5);
    expectAt(h.sim.currentLocation(), c(0, 0.01));
    EXPECT_EQ(h.sim.traveledWaypointIds().toSet(), (QSet<QString>{"A", "B"}));
    ASSERT_EQ(h.hub.broadcasts.size(), before + 1);
    EXPECT_NEAR(h.hub.broadcasts.back().longitude, 0.01, 1e-12);

    h.sim.seek(1.5);
    EXPECT_EQ(h.sim.progress(), 1.0);
    expectAt(h.sim.currentLocation(), c(0, 0.02));
    h.sim.seek(std::nan(""));
    EXPECT_EQ(h.sim.progress(), 0.0);
    EXPECT_EQ(h.sim.state(), Case::paused);
}

// Seeking (after a jump elsewhere, and with the slider's preview) leaves the same travelled path and passed
// waypoints as playing there: a recorded track with a waypoint every 1.1 m.
TEST(LocationSimulatorTest, ASeekLeavesTheTravelledStateThatPlayingThereLeaves)
{
    Route track = makeRoute(QStringLiteral("軌跡"), {});
    for (int i = 0; i <= 300; ++i)
        track.waypoints.append(Waypoint{QStringLiteral("P%1").arg(i), c(0, i * 1e-5), QString(), WaypointType::waypoint});
    Harness played;
    played.play(track);
    played.ticks(137);
    const double fraction = played.sim.traveledMeters() / played.sim.engine()->length();

    Harness sought;
    sought.play(track);
    sought.ticks(3);
    sought.sim.pauseSimulation();
    sought.sim.seek(0.9);
    sought.sim.seekPreview(0.2);
    sought.sim.seek(fraction);
    const auto sameTravelledState = [&](int passed) {
        EXPECT_NEAR(sought.sim.traveledMeters(), played.sim.traveledMeters(), 1e-9);
        const TraveledPath& a = sought.sim.traveledCoordinates();
        const TraveledPath& b = played.sim.traveledCoordinates();
        ASSERT_EQ(a.size(), b.size());
        for (qsizetype i = 0; i < a.size(); ++i) {
            EXPECT_NEAR(a.at(i).latitude, b.at(i).latitude, 1e-12) << i;
            EXPECT_NEAR(a.at(i).longitude, b.at(i).longitude, 1e-12) << i;
        }
        EXPECT_EQ(sought.sim.traveledWaypointIds().toSet(), played.sim.traveledWaypointIds().toSet());
        EXPECT_EQ(sought.sim.traveledWaypointIds().toSet().size(), passed);
    };
    sameTravelledState(124);

    // Both go on from there alike, and a jump back forgets what lay beyond.
    sought.sim.resumeSimulation();
    sought.ticks(20);
    played.ticks(20);
    sameTravelledState(142);
    sought.sim.seek(0.1);
    EXPECT_EQ(sought.sim.traveledWaypointIds().toSet().size(), 31);
    EXPECT_TRUE(sought.sim.traveledWaypointIds().contains(QStringLiteral("P30")));
    EXPECT_FALSE(sought.sim.traveledWaypointIds().contains(QStringLiteral("P31")));
}

TEST(LocationSimulatorTest, SeekToTheStartEndsTravellingBack)
{
    Harness h;
    h.sim.setIsReverseRoute(true);
    h.play(equator());
    h.ticks(kTicksToEnd + 5);
    ASSERT_TRUE(h.sim.isReturningToStart());
    h.sim.seek(0.5);
    EXPECT_TRUE(h.sim.isReturningToStart()) << "a seek inside the route keeps the direction";
    h.sim.seek(-1);
    EXPECT_FALSE(h.sim.isReturningToStart());
    h.ticks(1);
    EXPECT_EQ(h.sim.traveledMeters(), 1.0);
}

TEST(LocationSimulatorTest, SeekPreviewLeavesThePlaybackDistance)
{
    Harness h;
    h.play(equator());
    h.ticks(100);
    h.sim.pauseSimulation();
    const qsizetype pushes = h.hub.broadcasts.size();
    h.sim.seekPreview(0.5);
    EXPECT_EQ(h.sim.progress(), 0.5);
    expectAt(h.sim.currentLocation(), c(0, 0.005));
    EXPECT_EQ(h.sim.traveledMeters(), 100.0);
    h.sim.resumeSimulation();
    h.ticks(1);
    EXPECT_EQ(h.sim.traveledMeters(), 101.0);
    processEvents();
    EXPECT_EQ(h.hub.broadcasts.size(), pushes) << "no push from the preview; the next is a second after the last";
}

TEST(LocationSimulatorTest, ClosingLegOfAReturnToStartRouteIsTravelled)
{
    Harness h;
    Route route = makeRoute("回到起點", {c(0, 0), c(0, 0.01), c(0.01, 0.01)});
    route.isReturnToStart = true;
    route.navigationSegments = {NavigationSegment{"s", "C", "A", {c(0.01, 0.01), c(0.01, 0), c(0, 0)}}};
    h.play(route);
    const double length = h.sim.engine()->length();
    const double toC = h.sim.engine()->waypointDistances[2].distance;
    EXPECT_GT(length, toC + 2000);
    h.ticks(int(std::ceil(toC)) + 10);
    EXPECT_EQ(h.sim.state(), Case::navigating) << "C is not the end";
    EXPECT_EQ(h.sim.traveledWaypointIds().toSet(), (QSet<QString>{"A", "B", "C"}));
    h.ticks(int(std::ceil(length)) - int(std::ceil(toC)) - 10);
    EXPECT_EQ(h.sim.state(), Case::completed);
    expectAt(h.sim.currentLocation(), c(0, 0));
}

TEST(LocationSimulatorTest, WaypointsCountAsReachedHalfAMetreAhead)
{
    Harness h;
    // B lies 1.0 m east of A.
    const double oneMetre = 0.01 / kLength;
    h.play(makeRoute("近點", {c(0, 0), c(0, oneMetre), c(0, 0.01)}));
    h.sim.tick(0.04); // 0.4 m
    EXPECT_TRUE(h.sim.traveledWaypointIds().isEmpty());
    h.sim.tick(0.02); // 0.6 m: everything within 1.1 m
    EXPECT_EQ(h.sim.traveledWaypointIds().toSet(), (QSet<QString>{"A", "B"}));

    QSignalSpy changed(&h.sim, &LocationSimulator::traveledWaypointIdsChanged);
    h.sim.tick(0.1);
    EXPECT_EQ(changed.count(), 0) << "published only when the set changes";
}

TEST(LocationSimulatorTest, PushThrottleForAnInstantAndForASlowDevice)
{
    {
        Harness h;
        h.play(equator());
        h.ticks(35);
        EXPECT_EQ(h.hub.broadcastTicks(), (QList<int>{0, 10, 20, 30}));
    }
    {
        Harness h;
        h.play(equator());
        // The device takes the start at once, then needs 0.3 s per position: the interval runs from each end.
        h.hub.delaySeconds = 0.3;
        h.ticks(50);
        EXPECT_EQ(h.hub.broadcastTicks(), (QList<int>{0, 10, 23, 36, 49}));
    }
}

TEST(LocationSimulatorTest, ThrottleFollowsIntervalChangesAndSkipsStandingStill)
{
    Harness h;
    h.play(equator());
    h.ticks(10);
    h.sim.setPushInterval(5);
    h.ticks(60);
    EXPECT_EQ(h.hub.broadcastTicks(), (QList<int>{0, 10, 60})) << "5 s after the push before the change";

    for (double speed : {0.0, -5.0, std::nan("")}) {
        Harness still;
        still.sim.loadRoute(equator());
        still.sim.setCurrentSpeed(speed);
        still.sim.startRoute(equator());
        still.ticks(30);
        EXPECT_EQ(still.hub.broadcastTicks(), QList<int>{0}) << "a position that does not move is not sent again";
        EXPECT_EQ(still.sim.traveledMeters(), 0.0) << speed;
        EXPECT_EQ(still.sim.estimatedTimeRemaining(), 0.0);
        EXPECT_NEAR(still.sim.elapsedTime(), 3.0, 1e-6);
        EXPECT_EQ(still.sim.state(), Case::navigating);
    }
}

TEST(LocationSimulatorTest, SeekDuringASlowPushPushesAtOnce)
{
    Harness h;
    h.play(equator());
    h.hub.delaySeconds = 0.3;
    h.ticks(11);
    ASSERT_TRUE(h.sim.isPushInFlight());
    h.sim.seek(0.5);
    EXPECT_EQ(h.hub.broadcastTicks(), (QList<int>{0, 10, 11}));
    h.ticks(5);
    EXPECT_FALSE(h.sim.isPushInFlight());
}

TEST(LocationSimulatorTest, PauseKeepsElapsedTimeAndReleasesTheSleepLock)
{
    Harness h;
    h.play(equator());
    h.ticks(300);
    h.sim.pauseSimulation();
    EXPECT_EQ(h.sim.state(), Case::paused);
    EXPECT_NEAR(h.sim.elapsedTime(), 30.0, 1e-6);
    EXPECT_FALSE(h.sim.isTickLoopRunning());
    const double travelled = h.sim.traveledMeters();
    h.clock.advance(10);
    processEvents();
    EXPECT_EQ(h.sim.traveledMeters(), travelled);

    h.sim.pauseSimulation(); // not navigating: nothing
    h.sim.resumeSimulation();
    h.ticks(50);
    EXPECT_NEAR(h.sim.elapsedTime(), 35.0, 1e-6);
    EXPECT_EQ(h.inhibitor.calls,
              (QStringList{"acquire:Orvex 路線模擬進行中", "release", "acquire:Orvex 路線模擬進行中"}));
    h.sim.stopSimulation();
    EXPECT_FALSE(h.inhibitor.held);
}

TEST(LocationSimulatorTest, StartRefusesRoutesWithoutTwoDistinctPoints)
{
    const Route bad[] = {makeRoute("單點", {c(25, 121)}), makeRoute("重疊", {c(25, 121), c(25, 121)}),
                         makeRoute("空白", {}), makeRoute("壞點", {c(NAN, 121), c(25, 121)})};
    for (const Route& route : bad) {
        Harness h;
        h.play(equator());
        h.ticks(5);
        SystemLogCapture capture;
        h.sim.startRoute(route);
        EXPECT_EQ(h.sim.state(), SimulationState::error(QStringLiteral("路線沒有可模擬的座標"))) << route.name.toStdString();
        EXPECT_NE(h.sim.state(), SimulationState::error(QStringLiteral("別的")));
        EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Simulation",
                                     QStringLiteral("路線「%1」無有效座標，無法模擬").arg(route.name)));
        EXPECT_NEAR(h.sim.engine()->length(), kLength, 1e-6) << "the previous route stays loaded";
        EXPECT_FALSE(h.sim.isTickLoopRunning());
        EXPECT_FALSE(h.inhibitor.held);
        h.ticks(5);
        EXPECT_EQ(h.sim.traveledMeters(), 5.0);
    }
}

TEST(LocationSimulatorTest, StopDropsTheRouteButKeepsPositionAndSettings)
{
    Harness h;
    h.sim.loadRoute(equator());
    h.sim.setCurrentSpeed(72);
    h.sim.setIsLooping(true);
    h.sim.setIsReverseRoute(true);
    h.sim.startRoute(equator());
    h.ticks(10);
    const auto position = h.sim.currentLocation();
    const qsizetype pushes = h.hub.broadcasts.size();
    h.sim.stopSimulation();
    processEvents();

    EXPECT_EQ(h.sim.state(), Case::idle);
    EXPECT_EQ(h.sim.currentLocation(), position);
    EXPECT_EQ(h.sim.currentSpeed(), 72.0);
    EXPECT_TRUE(h.sim.isLooping());
    EXPECT_TRUE(h.sim.isReverseRoute());
    EXPECT_FALSE(h.sim.engine().has_value());
    EXPECT_EQ(h.sim.progress(), 0.0);
    EXPECT_EQ(h.sim.totalDistance(), 0.0);
    EXPECT_EQ(h.sim.totalRoutePoints(), 0);
    EXPECT_EQ(h.sim.elapsedTime(), 0.0);
    EXPECT_TRUE(h.sim.traveledCoordinates().isEmpty());
    EXPECT_TRUE(h.sim.traveledWaypointIds().isEmpty());
    EXPECT_EQ(h.hub.broadcasts.size(), pushes) << "the devices keep their last position";

    // Nothing to play: every playback operation is a no-op.
    h.sim.resumeSimulation();
    h.sim.seek(0.5);
    h.sim.seekPreview(0.5);
    h.sim.tick(0.1);
    h.sim.updateRoute(equator());
    EXPECT_EQ(h.sim.state(), Case::idle);
    EXPECT_FALSE(h.sim.engine().has_value());
}

TEST(LocationSimulatorTest, LoadRouteTransientDraftsKeepSpeedStateAndPosition)
{
    Harness h;
    h.play(equator());
    h.ticks(20);
    const auto position = h.sim.currentLocation();

    Route draft = makeRoute("草稿", {c(1, 1), c(1, 1.01), c(1, 1.02)}, 5, true);
    h.sim.loadRoute(draft);
    EXPECT_EQ(h.sim.currentSpeed(), 36.0);
    EXPECT_EQ(h.sim.state(), Case::navigating) << "a draft does not change the state";
    EXPECT_EQ(h.sim.currentLocation(), position);
    EXPECT_EQ(h.sim.totalRoutePoints(), 3);
    EXPECT_FALSE(h.sim.isTickLoopRunning()) << "loading always stops the tick";

    Route stored = makeRoute("儲存", {c(1, 1), c(1, 1.01)}, 5);
    stored.movementMode = MovementMode::walk;
    h.sim.loadRoute(stored);
    EXPECT_EQ(h.sim.currentSpeed(), 5.0);
    EXPECT_EQ(h.sim.movementMode(), MovementMode::walk);
    EXPECT_EQ(h.sim.state(), Case::idle);
    expectAt(h.sim.currentLocation(), c(1, 1));
    EXPECT_EQ(h.sim.progress(), 0.0);

    // An unplayable route loads (length 0) but cannot start.
    h.sim.loadRoute(makeRoute("單點", {c(2, 2)}));
    EXPECT_EQ(h.sim.totalDistance(), 0.0);
    EXPECT_EQ(h.sim.state(), Case::idle);
}

TEST(LocationSimulatorTest, UpdateRouteKeepsRelativeProgress)
{
    Harness h;
    h.play(makeRoute("長", {c(0, 0), c(0, 0.02)}));
    h.sim.pauseSimulation();
    h.sim.seek(0.4);
    processEvents();
    const qsizetype pushes = h.hub.broadcasts.size();

    h.sim.updateRoute(makeRoute("短", {c(0, 0), c(0, 0.01)}, 99, true));
    EXPECT_NEAR(h.sim.progress(), 0.4, 1e-12);
    EXPECT_NEAR(h.sim.traveledMeters(), 0.4 * kLength, 1e-6);
    EXPECT_NEAR(h.sim.totalDistance(), kLength / 1000, 1e-9);
    expectAt(h.sim.currentLocation(), c(0, 0.004));
    EXPECT_EQ(h.sim.state(), Case::paused);
    EXPECT_EQ(h.sim.currentSpeed(), 36.0);
    processEvents();
    EXPECT_EQ(h.hub.broadcasts.size(), pushes) << "the next tick pushes, not the update";

    SystemLogCapture capture;
    h.sim.updateRoute(makeRoute("壞", {c(5, 5)}));
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Simulation", QStringLiteral("路線「壞」更新後無有效座標，保留舊引擎")));
    EXPECT_NEAR(h.sim.engine()->length(), kLength, 1e-6);
}

TEST(LocationSimulatorTest, TeleportEndsPlaybackAndReportsDevices)
{
    {
        Harness h;
        h.play(equator());
        h.ticks(5);
        EXPECT_TRUE(runTask(h.sim.teleport(25.033964, 121.564468)));
        EXPECT_EQ(h.sim.state(), Case::teleported);
        EXPECT_FALSE(h.sim.isTickLoopRunning());
        EXPECT_FALSE(h.inhibitor.held);
        EXPECT_FALSE(h.sim.engine().has_value());
        EXPECT_EQ(h.hub.broadcasts.back().latitude, 25.033964);
        expectAt(h.sim.currentLocation(), c(25.033964, 121.564468));
        const qsizetype pushes = h.hub.broadcasts.size();
        h.ticks(20);
        EXPECT_EQ(h.hub.broadcasts.size(), pushes);
    }
    {
        Harness h;
        h.hub.devices = {{QStringLiteral("好")}, {QStringLiteral("壞"), true}};
        QSignalSpy lost(&h.hub, &DeviceHub::deviceLost);
        SystemLogCapture capture;
        EXPECT_TRUE(runTask(h.sim.teleport(1, 2)));
        EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Simulation", QStringLiteral("廣播部分失敗：1 成功 / 1 失敗")));
        EXPECT_EQ(lost.count(), 1);
        EXPECT_EQ(h.sim.state(), Case::teleported);
    }
    {
        Harness h;
        h.hub.devices.clear();
        SystemLogCapture capture;
        EXPECT_FALSE(runTask(h.sim.teleport(1, 2)));
        EXPECT_FALSE(capture.contains("com.kestrand.Orvex.Simulation", QStringLiteral("廣播")));
        EXPECT_EQ(h.sim.state(), Case::teleported);
    }
    {
        VirtualClock clock;
        LocationSimulator sim(clock);
        SystemLogCapture capture;
        EXPECT_FALSE(runTask(sim.teleport(3, 4)));
        EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Simulation", QStringLiteral("尚未注入 DeviceManager，僅更新本地狀態")));
        EXPECT_EQ(sim.state(), Case::teleported);
        expectAt(sim.currentLocation(), c(3, 4));
        // Playback without a hub only moves the simulator's own state.
        sim.loadRoute(equator());
        sim.startRoute(equator());
        for (int i = 0; i < 15; ++i) {
            clock.advance(0.1);
            processEvents(2);
        }
        EXPECT_EQ(sim.traveledMeters(), 15.0);
        EXPECT_FALSE(sim.isPushInFlight());
    }
}

TEST(LocationSimulatorTest, ARouteStartedDuringASlowTeleportKeepsPlaying)
{
    Harness h;
    h.hub.delaySeconds = 1;
    QCoro::Task<TeleportOutcome> teleport = h.sim.teleport(1, 1);
    h.hub.delaySeconds = 0;
    h.play(equator());
    h.ticks(15);
    ASSERT_TRUE(teleport.isReady());
    EXPECT_EQ(h.sim.state(), Case::navigating);
    EXPECT_TRUE(h.sim.isTickLoopRunning());
    EXPECT_TRUE(h.inhibitor.held);
    EXPECT_EQ(h.sim.traveledMeters(), 15.0);
}

TEST(LocationSimulatorTest, InvalidPlacesNeverReachTheDevices)
{
    Harness h;
    h.play(equator());
    h.ticks(3);
    const qsizetype pushes = h.hub.broadcasts.size();
    const auto position = h.sim.currentLocation();
    EXPECT_FALSE(runTask(h.sim.teleport(std::nan(""), 121)));
    EXPECT_FALSE(runTask(h.sim.teleport(91, 121)));
    EXPECT_FALSE(runTask(h.sim.pushLocation(25, std::numeric_limits<double>::infinity())));
    EXPECT_EQ(h.hub.broadcasts.size(), pushes);
    EXPECT_EQ(h.sim.currentLocation(), position);
    EXPECT_EQ(h.sim.state(), Case::navigating) << "a refused teleport leaves the playback alone";
}

TEST(LocationSimulatorTest, PushLocationLeavesThePlaybackThrottleAlone)
{
    Harness h;
    h.play(equator());
    h.ticks(5);
    EXPECT_TRUE(runTask(h.sim.pushLocation(0.0001, 0.0001)));
    h.ticks(5);
    EXPECT_EQ(h.hub.broadcastTicks(), (QList<int>{0, 5, 10})) << "a direction-pad step does not delay playback pushes";
}

TEST(LocationSimulatorTest, DestroyedWhilePushingDoesNotTouchTheDeadSimulator)
{
    VirtualClock clock;
    FakeDeviceHub hub(clock);
    hub.devices = {{QStringLiteral("慢")}};
    hub.delaySeconds = 1;
    auto sim = std::make_unique<LocationSimulator>(clock);
    sim->setDeviceManager(&hub);
    sim->loadRoute(equator());
    sim->startRoute(equator());
    sim.reset();
    clock.advance(2);
    processEvents();
    EXPECT_EQ(hub.broadcasts.size(), 1);
}

// A route measured elsewhere is taken for the same shared lists, loading, starting and stopping alike; another
// route, or the same points in new lists, is measured anew.
TEST(LocationSimulatorTest, AnAdoptedMeasureServesTheRouteItWasMadeFor)
{
    Harness h;
    const Route route = makeRoute(QStringLiteral("長途"), {c(0, 0), c(0, 0.01), c(0, 0.02)});
    const Route shorter = makeRoute(QStringLiteral("短"), {c(0, 0), c(0, 0.01)});
    // A measure of another route stands in, so that taking it shows in the length.
    h.sim.adoptEngine(route, MovementEngine(shorter));
    h.sim.loadRoute(route);
    EXPECT_NEAR(h.sim.totalDistance(), MovementEngine(shorter).length() / 1000, 1e-12);
    h.sim.startRoute(route);
    EXPECT_NEAR(h.sim.totalDistance(), MovementEngine(shorter).length() / 1000, 1e-12);

    Route copied = route;
    copied.waypoints = QList<Waypoint>(route.waypoints.cbegin(), route.waypoints.cend());
    h.sim.loadRoute(copied);
    EXPECT_NEAR(h.sim.totalDistance(), MovementEngine(route).length() / 1000, 1e-12);
}

// Loading and playing read the measure without copying it: a recorded drive's points stay the ones measured, shared
// with the travelled path, rather than a second copy made on the window's thread.
TEST(LocationSimulatorTest, PlayingSharesTheMeasuredPoints)
{
    Harness h;
    const Route route = makeRoute(QStringLiteral("共用"), {c(0, 0), c(0, 0.01), c(0, 0.02)});
    MovementEngine engine(route);
    const QList<CodableCoordinate> measured = engine.coordinates;
    h.sim.adoptEngine(route, std::move(engine));
    h.sim.loadRoute(route);
    h.sim.startRoute(route);
    EXPECT_EQ(h.sim.traveledCoordinates().vertices().constData(), measured.constData());
    h.ticks(3);
    EXPECT_EQ(h.sim.traveledCoordinates().vertices().constData(), measured.constData());
}

// A device connected again after its loss is given what the map shows as active, by the state the simulation is in
// when it comes back; only that device is sent to, and a simulation that holds no position sends nothing.
TEST(LocationSimulatorTest, ADeviceConnectedAgainIsGivenTheActivePosition)
{
    struct Case {
        const char* what;
        std::function<void(Harness&)> reach;
        bool resends;
    };
    const Case cases[] = {
        {"teleported", [](Harness& h) { runTask(h.sim.teleport(25.0478, 121.5170)); }, true},
        {"navigating", [](Harness& h) { h.play(equator()); h.ticks(30); }, true},
        {"paused", [](Harness& h) { h.play(equator()); h.ticks(30); h.sim.pauseSimulation(); }, true},
        {"completed", [](Harness& h) { h.play(equator()); h.ticks(kTicksToEnd + 2); }, true},
        {"stopped by the user", [](Harness& h) { runTask(h.sim.teleport(25.0478, 121.5170)); h.sim.stopSimulation(); },
         false},
        {"a route loaded, not played", [](Harness& h) { h.sim.loadRoute(equator()); }, false},
        {"never started", [](Harness&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        c.reach(h);
        processEvents();
        const std::optional<CodableCoordinate> shown = h.sim.currentLocation();
        const qsizetype broadcasts = h.hub.broadcasts.size();
        Q_EMIT h.hub.deviceReconnected(QStringLiteral("小明的 iPhone"), QStringLiteral("iPhone 15"));
        // Queued: nothing is sent from inside the hub's connect.
        EXPECT_TRUE(h.hub.resends.isEmpty());
        processEvents();
        if (c.resends) {
            ASSERT_TRUE(shown.has_value());
            ASSERT_EQ(h.hub.resends.size(), 1);
            EXPECT_EQ(h.hub.resends.first(),
                      (FakeDeviceHub::Resend{QStringLiteral("iPhone 15"), shown->latitude, shown->longitude}));
        } else {
            EXPECT_TRUE(h.hub.resends.isEmpty());
        }
        EXPECT_EQ(h.hub.broadcasts.size(), broadcasts) << "the other devices were sent to";
    }
}
