// The device hub with the real iPhone platform against the emulated iPhone on USB: it connects over the lockdown and
// CoreDeviceProxy road, teleports, plays a route to its end, and reports the device lost when the tunnel drops.
#include "Orvex/Data/Route.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/iOSDevice/SystemiOSDeviceLayers.h"
#include "Orvex/iOSDevice/iOSDevicePlatform.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/emulator/EmulatediPhone.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

// The emulated phone has its remote-pairing record already, so no background pairing outlives the test.
class PairedLayers final : public SystemiOSDeviceLayers {
public:
    using SystemiOSDeviceLayers::SystemiOSDeviceLayers;
    QCoro::Task<bool> pairRecordExists(QString) override { co_return true; }
};

class DeviceManagerRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLoggingCategory::setFilterRules(QStringLiteral("com.kestrand.Orvex.Tunnel.debug=false"));
        QString whyNot;
        phone = EmulatediPhone::start(EmulatediPhone::Options(), &whyNot);
        if (!phone)
            GTEST_SKIP() << whyNot.toStdString();

        platform = std::make_shared<iOSDevicePlatform>(
            std::make_shared<PairedLayers>(Clock::system(), phone->usbmuxdSocketPath()));
        device.id = phone->udid();
        device.name = phone->options().deviceName;
        device.platform = DevicePlatform::iOSDevice;
        device.transport = DeviceTransport::usb;
        device.availableTransports = {DeviceTransport::usb};
        device.osVersion = phone->options().osVersion;

        // The scan stands in for discovery, which looks at the system's own USB devices.
        DeviceManager::Platforms platforms;
        const Device listed = device;
        platforms.device.platform = platform;
        platforms.device.discoverDevices = [listed]() -> QCoro::Task<QList<Device>> { co_return QList<Device>{listed}; };
        platforms.deviceServices = DeviceManager::iOSDeviceServices::of(platform);
        manager = std::make_unique<DeviceManager>(std::move(platforms),
                                                  std::make_shared<WiFiHostMap>(folder.filePath("wifi-host-map.json")),
                                                  hubClock);
        simulator = std::make_unique<LocationSimulator>(hubClock);
        simulator->setDeviceManager(manager.get());
    }
    void TearDown() override
    {
        simulator.reset();
        manager.reset();
        platform.reset();
        processEvents();
        phone.reset();
        QLoggingCategory::setFilterRules(QString());
    }

    std::optional<Device> listedDevice() const
    {
        for (const Device& d : manager->devices()) {
            if (d.id == device.id)
                return d;
        }
        return std::nullopt;
    }
    DeviceConnectionState::Case state() const
    {
        const std::optional<Device> d = listedDevice();
        return d ? d->connectionState.stateCase() : DeviceConnectionState::Case::disconnected;
    }

    QTemporaryDir folder;
    VirtualClock hubClock;
    std::unique_ptr<EmulatediPhone> phone;
    std::shared_ptr<iOSDevicePlatform> platform;
    std::unique_ptr<DeviceManager> manager;
    std::unique_ptr<LocationSimulator> simulator;
    Device device;
};

Route walk()
{
    Route route;
    route.id = QStringLiteral("walk");
    route.name = QStringLiteral("散步");
    route.speed = 36; // 10 m/s
    route.movementMode = MovementMode::car;
    route.waypoints = {Waypoint{"A", CodableCoordinate{25.0330, 121.5654}, "A", WaypointType::waypoint},
                       Waypoint{"B", CodableCoordinate{25.0333, 121.5654}, "B", WaypointType::waypoint}};
    return route;
}

} // namespace

TEST_F(DeviceManagerRoadTest, connectsTeleportsPlaysARouteAndReportsTheDroppedTunnel)
{
    runTask(manager->refreshPhysicalDevices(), 30000);
    ASSERT_TRUE(listedDevice());
    runTask(manager->connect(*listedDevice()), 60000);
    ASSERT_EQ(state(), DeviceConnectionState::Case::connected) << manager->lastError().value_or(QString()).toStdString();
    EXPECT_TRUE(runTask(platform->isConnected(device)));

    // A teleport reaches the device once.
    EXPECT_TRUE(runTask(simulator->teleport(25.033964, 121.564468), 20000));
    ASSERT_EQ(phone->positions().size(), 1);
    EXPECT_EQ(phone->positions().back(), (EmulatediPhone::Position{25.033964, 121.564468}));

    // A route of about 33 m at 10 m/s: the positions go out while it plays, and its last point ends the run.
    simulator->loadRoute(walk());
    simulator->startRoute(walk());
    for (int step = 0; step < 200 && !simulator->state().is(SimulationState::Case::completed); ++step) {
        advanceAndSettle(hubClock, 0.1);
        waitUntil([&] { return false; }, 20); // lets the pushes travel through the tunnel
    }
    ASSERT_TRUE(waitUntil([&] {
        return !phone->positions().isEmpty()
               && qAbs(phone->positions().back().latitude - 25.0333) < 1e-9;
    }, 10000)) << [&] {
        std::string out = "state " + std::to_string(int(simulator->state().kind())) + ":";
        for (const auto& p : phone->positions())
            out += " " + std::to_string(p.latitude);
        return out;
    }();
    EXPECT_GE(phone->positions().size(), 4);

    // The device drops its tunnel: the next position fails, the channel cannot be rebuilt, the hub hears of it.
    QSignalSpy lost(manager.get(), &DeviceHub::deviceLost);
    phone->dropTunnel();
    const DeviceHub::BroadcastResult result = runTask(manager->broadcastLocation(25.0, 121.0), 30000);
    EXPECT_EQ(result.failed, 1);
    ASSERT_TRUE(waitUntil([&] { return lost.count() == 1; }, 10000));
    EXPECT_EQ(lost.at(0).at(0).value<DeviceHub::DeviceLostEvent>().deviceName, device.name);
    EXPECT_EQ(state(), DeviceConnectionState::Case::error);
    EXPECT_FALSE(runTask(platform->isConnected(device)));
}
