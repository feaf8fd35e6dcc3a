// The playback view model: mirrors, the user's switches reaching the simulator, play/stop/route selection,
// slider drags, lost-device notices and the notifications it asks for.
#include "Orvex/Simulation/SimulationViewModel.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Platform/UserDefaults.h"
#include "tests/Simulation/FakeDeviceHub.h"
#include "tests/support/TaskRunner.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

using Case = SimulationState::Case;

Route makeRoute(const QString& name, double lonSpan, double speed, bool transient = false, bool returnToStart = false)
{
    Route route;
    route.id = name;
    route.name = name;
    route.speed = speed;
    route.isTransient = transient;
    route.isReturnToStart = returnToStart;
    route.waypoints = {Waypoint{"A", CodableCoordinate{0, 0}, "A", WaypointType::waypoint},
                       Waypoint{"B", CodableCoordinate{0, lonSpan}, "B", WaypointType::waypoint}};
    return route;
}

// About 11 m: 12 ticks at 36 km/h.
Route shortRoute(const QString& name = QStringLiteral("散步"), bool transient = false)
{
    return makeRoute(name, 0.0001, 36, transient);
}

struct Harness {
    QTemporaryDir temp;
    VirtualClock clock;
    FakeDeviceHub hub{clock};
    UserDefaults defaults{temp.path() + QStringLiteral("/defaults.json")};
    UserPreferences preferences{defaults};
    FakeNotifier notifier;
    LocationSimulator sim{clock};
    SimulationViewModel vm{sim, &hub, preferences, &notifier};

    Harness()
    {
        hub.devices = {{QStringLiteral("iPhone")}};
        sim.setDeviceManager(&hub);
        processEvents();
    }

    void ticks(int count)
    {
        for (int i = 0; i < count; ++i) {
            clock.advance(0.1);
            processEvents(2);
        }
    }
};

} // namespace

TEST(SimulationViewModelTest, MirrorsTheSimulatorAndSendsOnlyTheUsersSpeed)
{
    Harness h;
    EXPECT_EQ(h.vm.state(), Case::idle);
    EXPECT_EQ(h.vm.currentSpeed(), 10.0);

    QSignalSpy simSpeed(&h.sim, &LocationSimulator::currentSpeedChanged);
    h.vm.loadRoute(makeRoute("慢", 0.01, 5));
    EXPECT_EQ(h.vm.currentSpeed(), 5.0) << "the route's speed comes back from the simulator";
    EXPECT_EQ(simSpeed.count(), 1) << "and is not sent to it again";
    EXPECT_NEAR(h.vm.totalDistance(), 1.113194907933, 1e-9);
    EXPECT_EQ(h.vm.totalRoutePoints(), 2);

    h.vm.setCurrentSpeed(20);
    EXPECT_EQ(h.sim.currentSpeed(), 20.0);

    h.vm.play();
    EXPECT_EQ(h.vm.state(), Case::navigating);
    EXPECT_TRUE(h.vm.isPlaybackActive());
    h.ticks(10);
    EXPECT_DOUBLE_EQ(h.vm.distanceTraveled(), h.sim.distanceTraveled());
    EXPECT_DOUBLE_EQ(h.vm.progress(), h.sim.progress());
    EXPECT_DOUBLE_EQ(h.vm.elapsedTime(), h.sim.elapsedTime());
    EXPECT_DOUBLE_EQ(h.vm.estimatedTimeRemaining(), h.sim.estimatedTimeRemaining());
}

TEST(SimulationViewModelTest, PlayAndStopFollowTheState)
{
    Harness h;
    h.vm.play();
    EXPECT_EQ(h.vm.state(), Case::idle) << "no route chosen";

    h.vm.loadRoute(shortRoute());
    h.vm.play();
    h.ticks(12);
    EXPECT_EQ(h.vm.state(), Case::completed);
    EXPECT_EQ(h.vm.completedLaps(), 1);
    h.vm.play();
    EXPECT_EQ(h.vm.state(), Case::navigating);
    EXPECT_EQ(h.vm.completedLaps(), 0) << "a completed route plays again from its start";
    EXPECT_EQ(h.sim.traveledMeters(), 0.0);

    h.vm.beginScrubbing();
    EXPECT_EQ(h.vm.state(), Case::paused);
    h.vm.endScrubbing(0.5);
    EXPECT_EQ(h.vm.state(), Case::navigating);

    // A failed start waits for stop (or a new selection) before it plays.
    h.vm.loadRoute(makeRoute("點", 0, 36));
    h.vm.play();
    EXPECT_EQ(h.vm.state(), SimulationState::error("路線沒有可模擬的座標"));
    h.vm.loadRoute(shortRoute());
    EXPECT_EQ(h.vm.state(), Case::idle);
    h.sim.startRoute(makeRoute("點", 0, 36));
    h.vm.play();
    EXPECT_TRUE(h.vm.state().is(Case::error));
    h.vm.stop();
    EXPECT_EQ(h.vm.state(), Case::idle);
    h.vm.play();
    EXPECT_EQ(h.vm.state(), Case::navigating);
}

TEST(SimulationViewModelTest, StopReloadsTheRouteWithItsOwnSpeed)
{
    Harness h;
    h.vm.loadRoute(makeRoute("慢", 0.01, 5));
    h.vm.play();
    h.vm.setCurrentSpeed(30);
    h.ticks(5);
    h.vm.stop();
    EXPECT_EQ(h.vm.currentSpeed(), 5.0);
    EXPECT_EQ(h.vm.state(), Case::idle);
    EXPECT_NEAR(h.vm.totalDistance(), 1.113194907933, 1e-9) << "ready again at its start";
    ASSERT_TRUE(h.sim.currentLocation().has_value());
    EXPECT_EQ(h.sim.currentLocation()->longitude, 0.0);
}

TEST(SimulationViewModelTest, SwitchesReachTheSimulatorOnTheNextTurn)
{
    Harness h;
    h.vm.loadRoute(makeRoute("圈", 0.01, 36, false, true));
    EXPECT_TRUE(h.vm.canLoop());
    h.vm.setIsLooping(true);
    h.vm.setIsReverseRoute(true);
    EXPECT_FALSE(h.sim.isLooping()) << "not within the same turn";
    processEvents();
    EXPECT_TRUE(h.sim.isLooping());
    EXPECT_TRUE(h.sim.isReverseRoute());

    // A route that does not return to its start cannot loop.
    h.vm.loadRoute(makeRoute("單程", 0.01, 36));
    EXPECT_FALSE(h.vm.canLoop());
    EXPECT_FALSE(h.vm.isLooping());
    EXPECT_TRUE(h.sim.isLooping());
    processEvents();
    EXPECT_FALSE(h.sim.isLooping());
    EXPECT_TRUE(h.sim.isReverseRoute());
}

TEST(SimulationViewModelTest, TransientDraftsReplaceAPlayingRouteInPlace)
{
    Harness h;
    h.vm.loadRoute(makeRoute("原", 0.02, 36));
    h.vm.play();
    h.ticks(100);
    const double fraction = h.sim.progress();
    h.vm.loadRoute(makeRoute("草稿", 0.01, 99, true));
    EXPECT_EQ(h.vm.state(), Case::navigating);
    EXPECT_NEAR(h.sim.progress(), fraction, 1e-12);
    EXPECT_EQ(h.vm.currentSpeed(), 36.0);
    h.ticks(1);
    EXPECT_EQ(h.vm.state(), Case::navigating);

    Harness idle;
    idle.vm.setCurrentSpeed(12);
    idle.vm.loadRoute(makeRoute("草稿", 0.01, 99, true));
    EXPECT_EQ(idle.vm.currentSpeed(), 12.0);
    EXPECT_EQ(idle.vm.state(), Case::idle);
    EXPECT_NEAR(idle.vm.totalDistance(), 1.113194907933, 1e-9);
}

TEST(SimulationViewModelTest, ScrubbingShowsTheDragThenSeeks)
{
    Harness h;
    h.vm.loadRoute(makeRoute("長", 0.01, 36));
    h.vm.play();
    h.ticks(10);
    h.vm.beginScrubbing();
    EXPECT_TRUE(h.vm.isScrubbing());
    EXPECT_EQ(h.vm.state(), Case::paused);
    h.vm.setProgress(0.7);
    h.sim.seekPreview(0.7);
    h.sim.seekPreview(0.2);
    EXPECT_EQ(h.vm.progress(), 0.7) << "the slider follows the drag only";
    const qsizetype pushes = h.hub.broadcasts.size();
    h.vm.endScrubbing(0.6);
    processEvents();
    EXPECT_FALSE(h.vm.isScrubbing());
    EXPECT_EQ(h.vm.progress(), 0.6);
    EXPECT_EQ(h.vm.state(), Case::navigating);
    EXPECT_EQ(h.hub.broadcasts.size(), pushes + 1) << "the new place is pushed at once";
    h.vm.endScrubbing(0.1); // without a drag: ignored
    EXPECT_EQ(h.vm.progress(), 0.6);

    h.sim.pauseSimulation();
    h.vm.beginScrubbing();
    h.vm.endScrubbing(0.3);
    EXPECT_EQ(h.vm.state(), Case::paused) << "a drag that starts paused ends paused";
    EXPECT_NEAR(h.sim.progress(), 0.3, 1e-12);
}

// Connecting the lost device again answers the notice that asked for it and nothing else: not another device's
// notice, not a paused route's.
TEST(SimulationViewModelTest, AReconnectionClearsOnlyTheNoticeThatAskedForIt)
{
    const QString phone = QStringLiteral("小明的 iPhone"), pad = QStringLiteral("iPad");
    const auto lost = [](Harness& h, const QString& name) {
        Q_EMIT h.hub.deviceLost({name, QStringLiteral("USB 已拔除")});
    };
    const auto teleported = [](Harness& h) { runTask(h.sim.teleport(1, 1)); };
    struct Scenario {
        const char* what;
        std::function<void(Harness&)> reach;
        QStringList lostDevices;
        QString reconnected;
        std::optional<QString> notice;
    };
    const Scenario scenarios[] = {
        {"teleported, the same device", teleported, {phone}, phone, std::nullopt},
        {"teleported, another device", teleported, {phone}, pad, QStringLiteral("「小明的 iPhone」連線中斷，請重新連接")},
        {"teleported, an earlier loss", teleported, {phone, pad}, phone, QStringLiteral("「iPad」連線中斷，請重新連接")},
        {"paused by the loss",
         [](Harness& h) {
             h.vm.loadRoute(shortRoute());
             h.vm.play();
         },
         {phone}, phone, QStringLiteral("「小明的 iPhone」連線中斷，已暫停")},
    };
    for (const Scenario& s : scenarios) {
        Harness h;
        s.reach(h);
        for (const QString& name : s.lostDevices)
            lost(h, name);
        processEvents();
        Q_EMIT h.hub.deviceReconnected(s.reconnected, s.reconnected);
        processEvents();
        EXPECT_EQ(h.vm.lostDeviceNotice(), s.notice) << s.what;
    }
}

TEST(SimulationViewModelTest, LostDevicesGiveANoticeByStateAndANotificationByChoice)
{
    const DeviceHub::DeviceLostEvent event{QStringLiteral("小明的 iPhone"), QStringLiteral("USB 已拔除")};
    struct Scenario {
        const char* what;
        std::function<void(Harness&)> reach;
        std::optional<QString> notice;
    };
    const Scenario scenarios[] = {
        {"navigating",
         [](Harness& h) {
             h.vm.loadRoute(shortRoute());
             h.vm.play();
         },
         QStringLiteral("「小明的 iPhone」連線中斷，已暫停")},
        {"paused",
         [](Harness& h) {
             h.vm.loadRoute(shortRoute());
             h.vm.play();
             h.sim.pauseSimulation();
         },
         QStringLiteral("「小明的 iPhone」連線中斷，已暫停")},
        {"teleported", [](Harness& h) { runTask(h.sim.teleport(1, 1)); },
         QStringLiteral("「小明的 iPhone」連線中斷，請重新連接")},
        {"idle", [](Harness&) {}, std::nullopt},
    };
    for (const Scenario& s : scenarios) {
        for (bool notify : {true, false}) {
            Harness h;
            h.preferences.setNotifyOnDeviceLost(notify);
            s.reach(h);
            Q_EMIT h.hub.deviceLost(event);
            processEvents();
            EXPECT_EQ(h.vm.lostDeviceNotice(), s.notice) << s.what;
            EXPECT_EQ(h.notifier.calls,
                      notify ? QStringList{"lost:小明的 iPhone:USB 已拔除"} : QStringList{}) << s.what;
            EXPECT_NE(h.vm.state(), Case::error);
        }
    }

    Harness h;
    h.vm.loadRoute(shortRoute());
    h.vm.play();
    Q_EMIT h.hub.deviceLost(event);
    h.sim.pauseSimulation();
    h.vm.play();
    EXPECT_FALSE(h.vm.lostDeviceNotice().has_value()) << "resuming clears the notice";
    Q_EMIT h.hub.deviceLost(event);
    h.vm.setLostDeviceNotice(std::nullopt);
    EXPECT_FALSE(h.vm.lostDeviceNotice().has_value());
}

TEST(SimulationViewModelTest, ArrivalAndLapNotificationsFollowTheSetting)
{
    {
        Harness h;
        h.vm.loadRoute(shortRoute(QStringLiteral("河濱")));
        h.vm.play();
        h.ticks(12);
        EXPECT_EQ(h.vm.state(), Case::completed);
        EXPECT_TRUE(h.notifier.calls.isEmpty()) << "notifyOnArrival is off by default";
    }
    {
        Harness h;
        h.preferences.setNotifyOnArrival(true);
        h.vm.loadRoute(shortRoute(QStringLiteral("河濱")));
        h.vm.play();
        h.ticks(12);
        EXPECT_EQ(h.notifier.calls, QStringList{"completed:河濱"});
    }
    {
        Harness h;
        h.preferences.setNotifyOnArrival(true);
        h.vm.setCurrentSpeed(36); // a draft keeps the speed already set
        h.vm.loadRoute(shortRoute(QStringLiteral("草稿"), true));
        h.vm.play();
        h.ticks(12);
        EXPECT_EQ(h.notifier.calls, QStringList{"arrived"});
    }
    {
        Harness h;
        h.preferences.setNotifyOnArrival(true);
        Route loop = makeRoute("操場", 0.0001, 36, false, true);
        h.vm.loadRoute(loop);
        h.vm.setIsLooping(true);
        h.vm.setIsReverseRoute(true);
        processEvents();
        h.vm.play();
        h.ticks(24);
        EXPECT_EQ(h.notifier.calls, QStringList{"lap:操場:1:back"});
        EXPECT_EQ(h.vm.state(), Case::navigating);
    }
}

TEST(SimulationViewModelTest, SendIntervalFollowsThePreference)
{
    Harness h;
    EXPECT_EQ(h.sim.pushInterval(), 1.0);
    h.preferences.setUpdateInterval(3);
    EXPECT_EQ(h.sim.pushInterval(), 3.0);

    h.defaults.setDouble(PreferenceKey::updateInterval, 7);
    UserPreferences stored(h.defaults);
    LocationSimulator other(h.clock);
    SimulationViewModel vm(other, nullptr, stored, nullptr);
    EXPECT_EQ(other.pushInterval(), 7.0);
    // Without a hub or a notifier the model still works.
    vm.loadRoute(shortRoute());
    vm.play();
    EXPECT_EQ(vm.state(), Case::navigating);
}
