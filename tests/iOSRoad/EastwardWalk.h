// The walk the hub-road tests play over a connected phone: about 100 m due east along one latitude, at 36 km/h with
// one push a second, and what the phone must have received for it: exactly the positions the simulator sent, in
// travel order, the route's end last.
#pragma once

#include "Orvex/Data/Route.h"
#include "Orvex/Simulation/DeviceHub.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/emulator/EmulatediPhone.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvex::test {

// The hub the simulator sends through: the real one, noting every position it was handed, in order.
class RecordingHub : public DeviceHub {
public:
    explicit RecordingHub(DeviceHub& hub) : m_hub(hub)
    {
        QObject::connect(&hub, &DeviceHub::deviceLost, this, &DeviceHub::deviceLost);
        QObject::connect(&hub, &DeviceHub::deviceReconnected, this, &DeviceHub::deviceReconnected);
    }
    QCoro::Task<BroadcastResult> broadcastLocation(double latitude, double longitude) override
    {
        sent.append({latitude, longitude});
        co_return co_await m_hub.broadcastLocation(latitude, longitude);
    }

    QCoro::Task<bool> resendLocation(QString deviceId, double latitude, double longitude) override
    {
        resent.append({latitude, longitude});
        auto sending = m_hub.resendLocation(deviceId, latitude, longitude);
        co_return co_await std::move(sending);
    }

    QList<EmulatediPhone::Position> sent;
    QList<EmulatediPhone::Position> resent;

private:
    DeviceHub& m_hub;
};

struct EastwardWalk {
    QString name;
    double latitude = 0;
    double fromLongitude = 0;

    double toLongitude() const { return fromLongitude + 0.001; }

    Route route() const
    {
        Route route;
        route.id = QStringLiteral("walk");
        route.name = name;
        route.movementMode = MovementMode::walk;
        route.waypoints = {Waypoint{QStringLiteral("a"), CodableCoordinate{latitude, fromLongitude}, QStringLiteral("A")},
                           Waypoint{QStringLiteral("b"), CodableCoordinate{latitude, toLongitude()}, QStringLiteral("B")}};
        return route;
    }

    // Plays the walk to its end through `hub`: the positions the phone received meanwhile are exactly those the
    // simulator sent, none lost, doubled or reordered; they went east and ended at the walk's end.
    void playAndExpectInOrder(LocationSimulator& simulator, VirtualClock& clock, EmulatediPhone& phone,
                              const RecordingHub& hub) const
    {
        const qsizetype before = phone.positions().size();
        const qsizetype sentBefore = hub.sent.size();
        simulator.setPushInterval(1.0);
        simulator.setCurrentSpeed(36);
        simulator.startRoute(route());
        for (int second = 0; second < 30 && !simulator.state().is(SimulationState::Case::completed); ++second) {
            clock.advance(1.0);
            waitUntil([&] { return !simulator.isPushInFlight(); }, 20000);
        }
        EXPECT_TRUE(simulator.state().is(SimulationState::Case::completed));
        // The walk's end goes out as the run completes.
        waitUntil([&] { return std::abs(phone.positions().last().longitude - toLongitude()) < 1e-6; }, 10000);
        const QList<EmulatediPhone::Position> received = phone.positions().mid(before);
        // 100 m at 10 m/s, one push a second: the start, ten seconds of pushes and the end.
        ASSERT_GE(hub.sent.size() - sentBefore, 11);
        EXPECT_EQ(received, hub.sent.mid(sentBefore)) << "a position the simulator sent was lost, doubled or reordered";
        for (qsizetype i = 1; i < received.size(); ++i) {
            EXPECT_GE(received[i].longitude, received[i - 1].longitude) << "position " << i << " went backwards";
            EXPECT_NEAR(received[i].latitude, latitude, 1e-6);
        }
        EXPECT_NEAR(received.last().longitude, toLongitude(), 1e-6) << "the route's end is pushed";
    }
};

} // namespace orvex::test
