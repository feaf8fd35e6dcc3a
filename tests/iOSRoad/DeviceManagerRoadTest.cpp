// The app's whole iOS road against the emulated iPhone, with nothing faked on the host's side: the device hub with
// the real iOS device platform and scanner finds the phone through usbmuxd, connects it over the USB road (lockdown,
// CoreDeviceProxy, RSD, the location instrument), and the simulation teleports it and plays a route into it; a
// disconnect clears the location, and a tunnel the device drops ends in one device-lost event.
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/Route.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Discovery/USBDeviceScan.h"
#include "Orvex/Discovery/iOSDeviceScanner.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/USB/UsbmuxdLockdownTransport.h"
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
using Position = EmulatediPhone::Position;

namespace {

class DeviceManagerRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLoggingCategory::setFilterRules(QStringLiteral("com.kestrand.Orvex.Tunnel.debug=false"));
        QString whyNot;
        phone = EmulatediPhone::start(&whyNot);
        if (!phone)
            GTEST_SKIP() << whyNot.toStdString();

        // The scan: no Apple device in (an empty) sysfs, so the phone is known from usbmuxd alone.
        usbEnvironment.sysfsRoot = sysfs.path();
        usbEnvironment.usbmuxdSocketPath = phone->usbmuxdSocketPath();
        usbEnvironment.linkLocalInterfaces = [] { return QList<LinkLocalInterface>(); };
        usbEnvironment.macAddress = [](const QString&) { return std::optional<QString>(); };
        iOSDeviceScanner::Services scanning;
        scanning.logStore = [this] { return &logStore; };
        scanning.scanUSBDevices = [this] { return scanUSBDevices(usbEnvironment); };
        scanning.refreshUSBInterfaceMap = [](double) -> QCoro::Task<QHash<QString, QString>> { co_return {}; };
        scanning.linkLocalInterfaces = usbEnvironment.linkLocalInterfaces;
        scanning.macAddress = usbEnvironment.macAddress;
        scanning.usbNetworkInterfaces = [] { return QSet<QString>(); };
        scanner = std::make_shared<iOSDeviceScanner>(scanning);

        // The platform's layers are the app's own; only usbmuxd's socket is the emulator's.
        auto layers = std::make_shared<SystemiOSDeviceLayers>();
        SystemiOSDeviceLayers::Hooks hooks;
        const QString socketPath = phone->usbmuxdSocketPath();
        hooks.makeLockdownTransport = [socketPath](const QString& udid,
                                                   const QString& name) -> std::shared_ptr<LockdownTransport> {
            return std::make_shared<UsbmuxdLockdownTransport>(udid, name, socketPath);
        };
        layers->setHooks(hooks);
        platform = std::make_shared<iOSDevicePlatform>(layers);
        platform->setLogStore(&logStore);

        DeviceManager::Platforms platforms;
        std::weak_ptr<iOSDeviceScanner> weakScanner = scanner;
        platforms.device.platform = platform;
        platforms.device.discoverDevices = [weakScanner]() -> QCoro::Task<QList<Device>> {
            auto strong = weakScanner.lock();
            if (!strong)
                co_return QList<Device>();
            co_return co_await strong->discoverDevices();
        };
        platforms.deviceServices = DeviceManager::iOSDeviceServices::of(platform);
        manager = std::make_unique<DeviceManager>(platforms);
        manager->setLogStore(&logStore);
        simulator = std::make_unique<LocationSimulator>(clock);
        simulator->setDeviceManager(manager.get());
    }
    void TearDown() override
    {
        simulator.reset();
        manager.reset();
        platform.reset();
        scanner.reset();
        processEvents();
        phone.reset();
        QLoggingCategory::setFilterRules(QString());
    }

    std::optional<Device> listedPhone() const
    {
        for (const Device& device : manager->devices()) {
            if (device.id == phone->udid())
                return device;
        }
        return std::nullopt;
    }

    void findAndConnect()
    {
        runTask(manager->refreshPhysicalDevices(), 30000);
        const auto found = listedPhone();
        ASSERT_TRUE(found) << "the scan did not list the phone";
        EXPECT_EQ(found->platform, DevicePlatform::iOSDevice);
        EXPECT_EQ(found->transport, DeviceTransport::usb);
        runTask(manager->connect(*found), 60000);
        const auto connected = listedPhone();
        ASSERT_TRUE(connected);
        ASSERT_TRUE(connected->connectionState.isConnected()) << connected->connectionState.errorText().toStdString();
    }

    LogStore logStore;
    VirtualClock clock; // the simulation's ticks
    QTemporaryDir sysfs;
    USBScanEnvironment usbEnvironment;
    std::unique_ptr<EmulatediPhone> phone;
    std::shared_ptr<iOSDeviceScanner> scanner;
    std::shared_ptr<iOSDevicePlatform> platform;
    std::unique_ptr<DeviceManager> manager;
    std::unique_ptr<LocationSimulator> simulator;
};

Route shortWalk()
{
    Route route;
    route.id = QStringLiteral("walk");
    route.name = QStringLiteral("台北車站散步");
    route.movementMode = MovementMode::walk;
    route.waypoints = {Waypoint{QStringLiteral("a"), CodableCoordinate{25.04776, 121.51706}, QStringLiteral("A")},
                       Waypoint{QStringLiteral("b"), CodableCoordinate{25.04776, 121.51806}, QStringLiteral("B")}};
    return route;
}

} // namespace

TEST_F(DeviceManagerRoadTest, FindsConnectsTeleportsPlaysARouteAndClearsOnDisconnect)
{
    findAndConnect();
    if (HasFatalFailure())
        return;

    EXPECT_TRUE(runTask(simulator->teleport(25.033964, 121.564468), 20000));
    ASSERT_EQ(phone->positions().size(), 1);
    EXPECT_EQ(phone->positions().last(), (Position{25.033964, 121.564468}));

    // A route of about 100 m at 36 km/h, one push a second: the positions arrive in travel order, eastwards.
    simulator->setPushInterval(1.0);
    simulator->setCurrentSpeed(36);
    simulator->startRoute(shortWalk());
    for (int second = 0; second < 30 && !simulator->state().is(SimulationState::Case::completed); ++second) {
        clock.advance(1.0);
        waitUntil([&] { return !simulator->isPushInFlight(); }, 20000);
    }
    EXPECT_TRUE(simulator->state().is(SimulationState::Case::completed));
    // The route's end goes out as the run completes.
    waitUntil([&] { return std::abs(phone->positions().last().longitude - 121.51806) < 1e-6; }, 10000);
    const QList<Position> received = phone->positions().mid(1);
    ASSERT_GE(received.size(), 5);
    for (qsizetype i = 1; i < received.size(); ++i) {
        EXPECT_GE(received[i].longitude, received[i - 1].longitude) << "position " << i << " went backwards";
        EXPECT_NEAR(received[i].latitude, 25.04776, 1e-6);
    }
    EXPECT_NEAR(received.last().longitude, 121.51806, 1e-6) << "the route's end is pushed";

    runTask(manager->disconnect(*listedPhone()), 20000);
    EXPECT_TRUE(waitUntil([&] { return phone->clears() == 1; }));
    EXPECT_FALSE(listedPhone()->connectionState.isConnected());
}

TEST_F(DeviceManagerRoadTest, ADroppedTunnelIsOneDeviceLostEvent)
{
    findAndConnect();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(runTask(simulator->teleport(24.1477, 120.6736), 20000));

    QSignalSpy lost(manager.get(), &DeviceHub::deviceLost);
    phone->dropTunnel();
    // The next push meets the dead tunnel: its attempts and the channel rebuild fail, and the platform gives the
    // device up.
    const auto result = runTask(manager->broadcastLocation(24.15, 120.68), 60000);
    EXPECT_EQ(result.failed, 1);
    ASSERT_TRUE(waitUntil([&] { return lost.size() >= 1; }, 20000));
    // A second push finds no session: no second event.
    runTask(manager->broadcastLocation(24.16, 120.69), 20000);
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(lost.size(), 1);
    const auto event = lost.first().first().value<DeviceHub::DeviceLostEvent>();
    EXPECT_FALSE(event.reason.isEmpty());
    EXPECT_FALSE(listedPhone()->connectionState.isConnected());
    EXPECT_EQ(phone->positions().size(), 1) << "nothing reached the device after the drop";
}
