// The walk the hub-road tests play over a connected phone: about 100 m due east along one latitude, at 36 km/h with
// one push a second, and what the phone must have received for it (travel order, the route's end pushed).
#pragma once

#include "Orvex/Data/Route.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/emulator/EmulatediPhone.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvex::test {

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

    // Plays the walk to its end; the positions the phone received after the first `before` went east in order and
    // ended at the walk's end.
    void playAndExpectInOrder(LocationSimulator& simulator, VirtualClock& clock, EmulatediPhone& phone,
                              qsizetype before) const
    {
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
        ASSERT_GE(received.size(), 5);
        for (qsizetype i = 1; i < received.size(); ++i) {
            EXPECT_GE(received[i].longitude, received[i - 1].longitude) << "position " << i << " went backwards";
            EXPECT_NEAR(received[i].latitude, latitude, 1e-6);
        }
        EXPECT_NEAR(received.last().longitude, toLongitude(), 1e-6) << "the route's end is pushed";
    }
};

} // namespace orvex::test
