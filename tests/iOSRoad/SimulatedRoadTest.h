// The fixture of the tests that drive the emulated phone through the real hub with the simulator: quiet tunnel
// traces, the road (which each test brings up its own way), and a simulator on virtual ticks bound to the hub.
#pragma once

#include "Orvex/Simulation/LocationSimulator.h"
#include "tests/iOSRoad/EastwardWalk.h"
#include "tests/iOSRoad/HubRoad.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <memory>

namespace orvex::test {

class SimulatedRoadTest : public ::testing::Test, protected HubRoad {
protected:
    void SetUp() override { QLoggingCategory::setFilterRules(QStringLiteral("com.kestrand.Orvex.Tunnel.debug=false")); }
    void TearDown() override
    {
        simulator.reset();
        hub.reset();
        stop();
        QLoggingCategory::setFilterRules(QString());
    }

    // Once the road is up: the simulator sends through its hub, which notes what it was handed.
    void startSimulator()
    {
        hub = std::make_unique<RecordingHub>(*manager);
        simulator = std::make_unique<LocationSimulator>(clock);
        simulator->setDeviceManager(hub.get());
    }

    VirtualClock clock; // the simulation's ticks
    std::unique_ptr<RecordingHub> hub;
    std::unique_ptr<LocationSimulator> simulator;
};

} // namespace orvex::test
