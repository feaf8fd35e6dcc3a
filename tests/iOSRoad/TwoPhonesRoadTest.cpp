// Two emulated iPhones on one usbmuxd, both connected through the app's own hub and platform, playing one route: the
// second stops answering positions, and the first must still get the route at its pace while the second holds its
// reply, while its location channel is rebuilt, and after it is given up.
#include "Orvex/DeviceServices/DVTLocationClient.h"
#include "Orvex/iOSDevice/iOSDevicePlatform.h"
#include "tests/iOSRoad/SimulatedRoadTest.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;
using Position = EmulatediPhone::Position;

namespace {

class TwoPhonesRoadTest : public SimulatedRoadTest {
protected:
    void SetUp() override
    {
        SimulatedRoadTest::SetUp();
        EmulatediPhone::Options second;
        second.deviceName = QStringLiteral("測試 iPhone 二");
        QString whyNot;
        if (!startTwo(EmulatediPhone::Options(), second, &whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        startSimulator();
    }

    void connectBoth()
    {
        runTask(manager->refreshPhysicalDevices(), 30000);
        for (const EmulatediPhone* each : {phone.get(), secondPhone.get()}) {
            const auto found = listed(each->udid());
            ASSERT_TRUE(found) << "the scan did not list " << each->udid().toStdString();
            runTask(manager->connect(*found), 60000);
            const auto connected = listed(each->udid());
            ASSERT_TRUE(connected && connected->connectionState.isConnected()) << each->udid().toStdString();
        }
    }
};

// The distinct positions in the order they came (a keep-alive sends the last one again).
QList<Position> distinct(const QList<Position>& positions)
{
    QList<Position> out;
    for (const Position& position : positions) {
        if (out.isEmpty() || !(out.last() == position))
            out.append(position);
    }
    return out;
}

} // namespace

// The road's own clock is paused while the route plays, so the silent phone's waits (its reply wait, then the new
// channel's opening) last exactly as long as the phase watched, however slow the machine: a push to the first phone
// that waited on the second would never come, not merely come late.
TEST_F(TwoPhonesRoadTest, ASilentPhoneHoldsBackNoPositionOfTheOther)
{
    connectBoth();
    if (HasFatalFailure())
        return;
    EmulatediPhone& answering = *phone;
    EmulatediPhone& silent = *secondPhone;
    EXPECT_TRUE(runTask(simulator->teleport(25.033964, 121.564468), 20000));
    ASSERT_EQ(silent.positions().size(), 1);
    const int silentChannels = silent.instrumentConnections();

    QSignalSpy lost(manager.get(), &DeviceHub::deviceLost);
    silent.setLocationReply(EmulatediPhone::LocationReply::silent);
    roadClock.pause();

    Route route;
    route.id = QStringLiteral("east");
    route.name = QStringLiteral("往東五百公尺");
    route.movementMode = MovementMode::walk;
    route.waypoints = {Waypoint{QStringLiteral("a"), CodableCoordinate{25.04776, 121.51706}, QStringLiteral("A")},
                       Waypoint{QStringLiteral("b"), CodableCoordinate{25.04776, 121.52206}, QStringLiteral("B")}};
    simulator->setPushInterval(1.0);
    simulator->setCurrentSpeed(36);
    const qsizetype sentBefore = hub->sent.size();
    const qsizetype answeredBefore = distinct(answering.positions()).size();
    simulator->startRoute(route);

    // When (on the simulation's clock) each new position was on the answering phone.
    QList<double> arrivals;
    qsizetype sentSeen = sentBefore;
    const auto play = [&](const char* phase, int ticks) {
        for (int i = 0; i < ticks; ++i) {
            clock.advance(LocationSimulator::tickInterval);
            processEvents();
            if (hub->sent.size() == sentSeen)
                continue;
            sentSeen = hub->sent.size();
            const Position latest = hub->sent.last();
            // Answered before the next tick, as a phone that answers at once is: on the phone and in the list.
            const auto answered = [&] {
                const std::optional<Device> row = listed(answering.udid());
                return !answering.positions().isEmpty() && answering.positions().last() == latest && row
                    && row->lastSimulatedCoordinate == CodableCoordinate{latest.latitude, latest.longitude};
            };
            ASSERT_TRUE(waitUntil(answered, 30000))
                << phase << ": the answering phone never got the position sent at " << clock.now() << " s";
            processEvents(3);
            arrivals.append(clock.now());
        }
    };

    play("while the silent phone holds its reply", 80);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(silent.positions().size(), 2) << "the silent phone was sent a second position while it held the first";
    EXPECT_EQ(silent.instrumentConnections(), silentChannels) << "its channel was rebuilt before its reply wait ended";

    // Its reply wait ends; the new channel it is given never opens while the clock is paused again.
    silent.instruments().channelReplyDelayMs = 600000;
    roadClock.resume();
    roadClock.skip(DVTLocationClient::replyTimeout + 0.5);
    ASSERT_TRUE(waitUntil([&] { return silent.instrumentConnections() > silentChannels; }, 30000))
        << "the silent phone's channel was not rebuilt";
    roadClock.pause();
    play("while the silent phone's channel is rebuilt", 80);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(lost.isEmpty());

    // The rebuild gives up: the silent phone is lost, and the route goes on for the other.
    roadClock.resume();
    roadClock.skip(iOSDevicePlatform::kRebuildConnectTimeout + 0.5);
    ASSERT_TRUE(waitUntil([&] { return lost.size() == 1; }, 30000)) << "the silent phone was not given up";
    EXPECT_EQ(lost.first().first().value<DeviceHub::DeviceLostEvent>().deviceName, silent.options().deviceName);
    play("after the silent phone was lost", 80);
    if (HasFatalFailure())
        return;
    simulator->stopSimulation();

    EXPECT_TRUE(listed(answering.udid())->connectionState.isConnected());
    EXPECT_FALSE(listed(silent.udid())->connectionState.isConnected());
    EXPECT_EQ(silent.positions().size(), 2) << "nothing reached the silent phone after the position it held";
    // Every position the route sent reached the answering phone, in order, none lost or doubled ...
    const QList<Position> received = distinct(answering.positions()).mid(answeredBefore);
    EXPECT_EQ(received, hub->sent.mid(sentBefore));
    // ... at the route's pace all along: one a second, within a tick.
    ASSERT_GE(arrivals.size(), 20);
    for (qsizetype i = 1; i < arrivals.size(); ++i)
        EXPECT_LE(arrivals[i] - arrivals[i - 1], simulator->pushInterval() + LocationSimulator::tickInterval + 1e-6)
            << "position " << i << " came late";
}
