// The fixture of the tests that drive the emulated phone through the real hub with the simulator: quiet tunnel
// traces, the road (which each test brings up its own way), and a simulator on virtual ticks bound to the hub.
#pragma once

#include "Orvex/Simulation/LocationSimulator.h"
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
        stop();
        QLoggingCategory::setFilterRules(QString());
    }

    // Once the road is up: the simulator sends through its hub.
    void startSimulator()
    {
        simulator = std::make_unique<LocationSimulator>(clock);
        simulator->setDeviceManager(manager.get());
    }

    VirtualClock clock; // the simulation's ticks
    std::unique_ptr<LocationSimulator> simulator;
};

} // namespace orvex::test
