// The device hub against scripted platforms: scan merges, reachability on virtual time, connect with and without
// the boot question, stages, disconnect, the location fan-out and the debounced device-lost events.
#include "Orvex/Devices/DeviceManager.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Devices/PlatformError.h"
#include "Orvex/Platform/SerialFileWriter.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Simulation/LocationSimulator.h"

#include "tests/support/FakeDevicePlatform.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace orvex;
using orvex::test::FakeDevicePlatform;
using orvex::test::runTask;

namespace {

Device makeDevice(const QString& id, const QString& name, DevicePlatform platform,
                  DeviceConnectionState state = DeviceConnectionState::disconnected(), bool launched = false)
{
    Device device;
    device.id = id;
    device.name = name;
    device.platform = platform;
    device.connectionState = state;
    device.isLaunched = launched;
    device.transport = platform == DevicePlatform::iOSDevice ? DeviceTransport::usb : DeviceTransport::simulator;
    return device;
}

struct AdbMissing : OrvexError {
    AdbMissing() : OrvexError(QStringLiteral("adb missing")) {}
};

class DeviceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_defaults = std::make_unique<UserDefaults>(m_dir.filePath("defaults.json"));
        m_logStore = std::make_unique<LogStore>(*m_defaults, std::make_unique<LogFileManager>(m_dir.filePath("logs")),
                                                LogStore::AppVersion{"1.0", "1"});
        m_baseline = m_logStore->entries().size();
        sim = std::make_shared<FakeDevicePlatform>(DevicePlatform::iOSSimulator);
        ios = std::make_shared<FakeDevicePlatform>(DevicePlatform::iOSDevice);
        android = std::make_shared<FakeDevicePlatform>(DevicePlatform::android);
        hostMap = std::make_shared<WiFiHostMap>(m_dir.filePath("wifi-host-map.json"));
        DeviceManager::Platforms platforms;
        platforms.simulator = DeviceManager::ScanningPlatform::of(sim);
        platforms.device = DeviceManager::ScanningPlatform::of(ios);
        platforms.android = DeviceManager::ScanningPlatform::of(android, [](const std::exception& error) {
            return dynamic_cast<const AdbMissing*>(&error) != nullptr;
        });
        platforms.deviceServices = DeviceManager::iOSDeviceServices::of(ios);
        manager = std::make_unique<DeviceManager>(std::move(platforms), hostMap, clock);
        manager->setLogStore(m_logStore.get());
    }

    void TearDown() override { manager.reset(); }

    // The plain texts logged since the start-up banner.
    QStringList logLines(std::optional<LogLevel> level = std::nullopt) const
    {
        QStringList lines;
        const auto& entries = m_logStore->entries();
        for (qsizetype i = m_baseline; i < entries.size(); ++i) {
            if (!level || entries[i].level == *level)
                lines << entries[i].plainText();
        }
        return lines;
    }
    const LogEntry& lastEntry() const { return m_logStore->entries().constLast(); }

    void seedSimulators(QList<Device> devices)
    {
        sim->scanResult = std::move(devices);
        runTask(manager->refreshSimulators());
    }
    void seedPhysical(QList<Device> devices)
    {
        ios->scanResult = std::move(devices);
        runTask(manager->refreshPhysicalDevices());
    }
    void seedAndroid(QList<Device> devices)
    {
        android->scanResult = std::move(devices);
        runTask(manager->refreshAndroidDevices(2));
    }
    Device device(const QString& id) const
    {
        for (const Device& d : manager->devices()) {
            if (d.id == id)
                return d;
        }
        ADD_FAILURE() << "no device " << id.toStdString();
        return {};
    }
    QStringList ids() const
    {
        QStringList list;
        for (const Device& d : manager->devices())
            list << d.id;
        return list;
    }

    QTemporaryDir m_dir;
    VirtualClock clock;
    std::optional<CodableCoordinate> lastSeen;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<LogStore> m_logStore;
    qsizetype m_baseline = 0;
    std::shared_ptr<FakeDevicePlatform> sim;
    std::shared_ptr<FakeDevicePlatform> ios;
    std::shared_ptr<FakeDevicePlatform> android;
    std::shared_ptr<WiFiHostMap> hostMap;
    std::unique_ptr<DeviceManager> manager;
};

} // namespace

// ---- scans ----

TEST_F(DeviceManagerTest, ScanMergeKeepsStateAndPositionAndDropsVanishedDevices)
{
    seedAndroid({makeDevice("A1", "Pixel", DevicePlatform::android, DeviceConnectionState::connected())});
    Device simulating = makeDevice("S1", "iPhone 15", DevicePlatform::iOSSimulator, DeviceConnectionState::connected());
    seedSimulators({simulating, makeDevice("S2", "iPad", DevicePlatform::iOSSimulator),
                    makeDevice("S3", "iPhone SE", DevicePlatform::iOSSimulator),
                    makeDevice("S4", "iPhone 13", DevicePlatform::iOSSimulator)});
    runTask(manager->broadcastLocation(25.0, 121.5));
    ASSERT_EQ(device("S1").connectionState, DeviceConnectionState::simulating());

    // S4 connecting while the rescan runs: it stays connecting.
    sim->connectGate = std::make_shared<orvex::test::FakeGate>();
    sim->probeAnswer = Platform::LaunchState{true, std::nullopt};
    auto pending = manager->connect(device("S4"));
    ASSERT_EQ(device("S4").connectionState, DeviceConnectionState::connecting()) << "connect waits in the platform";

    Device renamed = makeDevice("S1", "Renamed", DevicePlatform::iOSSimulator);
    renamed.osVersion = "iOS 18.0";
    Device s4 = makeDevice("S4", "iPhone 13", DevicePlatform::iOSSimulator);
    Device s5 = makeDevice("S5", "iPhone 16", DevicePlatform::iOSSimulator, DeviceConnectionState::connected());
    seedSimulators({s5, s4, renamed});

    EXPECT_EQ(ids(), (QStringList{"A1", "S5", "S4", "S1"})) << "others first, then the scan's order; S2/S3 dropped";
    EXPECT_EQ(device("S1").name, "Renamed") << "a simulator rescan takes the scanned name";
    EXPECT_EQ(device("S1").osVersion, "iOS 18.0");
    EXPECT_EQ(device("S1").connectionState, DeviceConnectionState::simulating());
    ASSERT_TRUE(device("S1").lastSimulatedCoordinate);
    EXPECT_EQ(device("S1").lastSimulatedCoordinate->latitude, 25.0);
    EXPECT_EQ(device("S4").connectionState, DeviceConnectionState::connecting());
    EXPECT_EQ(logLines().constLast(), "iOS 模擬器：3 個可用，1 個已啟動");

    // A scan that returns nothing keeps the simulating device, last, and drops the rest.
    seedSimulators({});
    EXPECT_EQ(ids(), (QStringList{"A1", "S5", "S1"}));
    EXPECT_EQ(logLines().constLast(), "iOS 模擬器：0 個可用，0 個已啟動");

    sim->connectGate->release();
    runTask(std::move(pending));
}

TEST_F(DeviceManagerTest, ErrorRecordBecomesDisconnectedOnRescan)
{
    seedSimulators({makeDevice("S1", "iPhone", DevicePlatform::iOSSimulator, DeviceConnectionState::connected())});
    sim->setLocationFailures.insert("S1", "boom");
    runTask(manager->broadcastLocation(1, 2));
    ASSERT_TRUE(device("S1").connectionState.isError());
    seedSimulators({makeDevice("S1", "iPhone", DevicePlatform::iOSSimulator)});
    EXPECT_EQ(device("S1").connectionState, DeviceConnectionState::disconnected());
}

TEST_F(DeviceManagerTest, RealDevicesKeepTheirNameAndVersion)
{
    Device reported = makeDevice("U1", "", DevicePlatform::iOSDevice);
    seedPhysical({reported});
    EXPECT_EQ(device("U1").name, "");
    Device scanned = makeDevice("U1", "Scanned Name", DevicePlatform::iOSDevice);
    scanned.osVersion = "17.5";
    seedPhysical({scanned});
    EXPECT_EQ(device("U1").name, "Scanned Name") << "an empty listed name takes the scanned one";

    // The name the device reported while connecting survives later scans; so does a version the scan lacks.
    ios->probeAnswer = Platform::LaunchState{true, std::nullopt};
    ios->resolvedName = "Reported";
    runTask(manager->connect(device("U1")));
    Device again = makeDevice("U1", "Scanned Name", DevicePlatform::iOSDevice);
    seedPhysical({again});
    EXPECT_EQ(device("U1").name, "Reported");
    EXPECT_EQ(device("U1").osVersion, "17.5");

    // The same rule holds for Android devices.
    Device pixel = makeDevice("A1", "Pixel 8", DevicePlatform::android);
    pixel.osVersion = "14";
    seedAndroid({pixel});
    Device bare = makeDevice("A1", "Other", DevicePlatform::android);
    seedAndroid({bare});
    EXPECT_EQ(device("A1").name, "Pixel 8");
    EXPECT_EQ(device("A1").osVersion, "14");
    EXPECT_EQ(logLines().constLast(), "Android 設備：1 台");
}

TEST_F(DeviceManagerTest, PhysicalScanLogsOneLinePerDeviceAndTheCounts)
{
    seedPhysical({});
    EXPECT_EQ(logLines().constLast(), "iOS 實體設備：未偵測到");

    Device usb = makeDevice("U1", "Lab iPhone", DevicePlatform::iOSDevice);
    usb.osVersion = "17.5";
    Device wifi = makeDevice("U2", "iPad", DevicePlatform::iOSDevice);
    wifi.transport = DeviceTransport::wifi;
    seedPhysical({usb, wifi});
    const QStringList lines = logLines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[lines.size() - 3], "🔌 Lab iPhone - iOS 17.5");
    EXPECT_EQ(lines[lines.size() - 2], "📶 iPad");
    EXPECT_EQ(lines.constLast(), "iOS 實體設備：USB 1 台，WiFi 1 台");
    const auto& entries = m_logStore->entries();
    const LogEntry& first = entries[entries.size() - 3];
    ASSERT_EQ(first.segments.size(), 5);
    EXPECT_EQ(first.segments[0], (LogSegment{"cable.connector.horizontal", LogSegmentRole::sfSymbol}));
    EXPECT_EQ(first.segments[2], (LogSegment{"Lab iPhone", LogSegmentRole::name}));
    EXPECT_EQ(first.segments[4], (LogSegment{"iOS 17.5", LogSegmentRole::version}));
}

TEST_F(DeviceManagerTest, MissingToolsRemoveThePlatformsDevices)
{
    seedSimulators({makeDevice("S1", "iPhone", DevicePlatform::iOSSimulator, DeviceConnectionState::connected())});
    seedAndroid({makeDevice("A1", "Pixel", DevicePlatform::android, DeviceConnectionState::connected())});
    EXPECT_EQ(manager->simulatorToolsAvailable(), true);

    // Any other scan error leaves the list alone.
    sim->scanFailure = std::make_exception_ptr(PlatformError::commandFailed("simctl 壞了"));
    runTask(manager->refreshSimulators());
    EXPECT_EQ(ids(), (QStringList{"S1", "A1"}));
    EXPECT_EQ(manager->simulatorToolsAvailable(), true);
    EXPECT_EQ(logLines(LogLevel::error).constLast(), "iOS 模擬器掃描失敗：命令執行失敗：simctl 壞了");

    sim->scanFailure = std::make_exception_ptr(PlatformError::toolchainUnavailable());
    runTask(manager->refreshSimulators());
    EXPECT_EQ(ids(), (QStringList{"A1"})) << "even a connected simulator goes";
    EXPECT_EQ(manager->simulatorToolsAvailable(), false);
    EXPECT_EQ(logLines().constLast(), "iOS 模擬器：未偵測到 iOS 模擬器工具（xcrun simctl），已停用模擬器功能");

    android->scanFailure = std::make_exception_ptr(PlatformError::toolchainUnavailable());
    runTask(manager->refreshAndroidDevices(0));
    EXPECT_EQ(ids(), (QStringList{"A1"})) << "Android's own classifier decides what means adb is missing";
    EXPECT_EQ(manager->androidToolsAvailable(), true);

    android->scanFailure = std::make_exception_ptr(AdbMissing());
    runTask(manager->refreshAndroidDevices(1));
    EXPECT_TRUE(ids().isEmpty());
    EXPECT_EQ(manager->androidToolsAvailable(), false);
    EXPECT_EQ(logLines().constLast(), "Android：未偵測到 adb，已停用 Android 掃描");
    EXPECT_FALSE(manager->isRefreshingAndroidEmulators());
    EXPECT_FALSE(manager->isRefreshingAndroidPhysical());
}

TEST_F(DeviceManagerTest, ScanFlagsAndDroppedRequests)
{
    android->scanGate = std::make_shared<orvex::test::FakeGate>();
    auto first = manager->refreshAndroidDevices(0);
    EXPECT_TRUE(manager->isRefreshingAndroidEmulators());
    EXPECT_FALSE(manager->isRefreshingAndroidPhysical());
    runTask(manager->refreshAndroidDevices(1));
    EXPECT_FALSE(manager->isRefreshingAndroidPhysical()) << "dropped while another Android scan runs";
    EXPECT_EQ(android->calls.count("discover"), 1);
    android->scanGate->release();
    runTask(std::move(first));
    EXPECT_FALSE(manager->isRefreshingAndroidEmulators());

    sim->scanGate = std::make_shared<orvex::test::FakeGate>();
    QSignalSpy spy(manager.get(), &DeviceManager::isRefreshingSimulatorsChanged);
    auto scan = manager->refreshSimulators();
    runTask(manager->refreshSimulators());
    EXPECT_EQ(sim->calls.count("discover"), 1);
    sim->scanGate->release();
    runTask(std::move(scan));
    EXPECT_EQ(spy.count(), 2) << "raised and cleared once";
}

TEST_F(DeviceManagerTest, DerivedListsSortNamesNumerically)
{
    seedSimulators({makeDevice("S1", "iPhone 15", DevicePlatform::iOSSimulator),
                    makeDevice("S2", "iPhone 9", DevicePlatform::iOSSimulator),
                    makeDevice("S3", "iPad Air", DevicePlatform::iOSSimulator)});
    Device emulator = makeDevice("avd", "Pixel_7", DevicePlatform::android);
    Device phone = makeDevice("serial", "Galaxy", DevicePlatform::android);
    phone.transport = DeviceTransport::usb;
    seedAndroid({emulator, phone});
    QStringList names;
    for (const Device& d : manager->simulatorDevices())
        names << d.name;
    EXPECT_EQ(names, (QStringList{"iPad Air", "iPhone 9", "iPhone 15"}));
    ASSERT_EQ(manager->androidEmulators().size(), 1);
    EXPECT_EQ(manager->androidEmulators()[0].id, "avd");
    ASSERT_EQ(manager->androidPhysicalDevices().size(), 1);
    EXPECT_EQ(manager->androidPhysicalDevices()[0].id, "serial");
}

TEST_F(DeviceManagerTest, InitialScanRunsOnceInOrder)
{
    runTask(manager->performInitialScan(true, false));
    EXPECT_EQ(sim->calls, QStringList{"discover"});
    EXPECT_EQ(android->calls, QStringList{"discover"});
    EXPECT_TRUE(ios->calls.isEmpty());
    EXPECT_TRUE(manager->hasPerformedInitialScan());
    runTask(manager->performInitialScan(true, true));
    EXPECT_EQ(sim->calls.size(), 1) << "the first scan happens once";
}

// ---- debounce and lost devices ----

TEST_F(DeviceManagerTest, DeviceLostEventsAreDebouncedPerDevice)
{
    QList<DeviceManager::DeviceLostEvent> events;
    QObject::connect(manager.get(), &DeviceManager::deviceLost,
                     [&](const DeviceManager::DeviceLostEvent& event) { events << event; });
    manager->publishDeviceLost("A", "a", "r1");
    clock.advance(2.9);
    manager->publishDeviceLost("A", "a", "r2");
    manager->publishDeviceLost("B", "b", "r3");
    EXPECT_EQ(events.size(), 2) << "another device has its own window";
    clock.advance(0.2); // 3.1 s after the first
    manager->publishDeviceLost("A", "a", "r4");
    EXPECT_EQ(events.size(), 3);
    // 2 s after a sent event: dropped; 2 s after that dropped one (4 s after the sent one): sent.
    clock.advance(2.0);
    manager->publishDeviceLost("A", "a", "r5");
    clock.advance(2.0);
    manager->publishDeviceLost("A", "a", "r6");
    ASSERT_EQ(events.size(), 4);
    EXPECT_EQ(events.constLast(), (DeviceManager::DeviceLostEvent{"a", "r6"}));
}

TEST_F(DeviceManagerTest, ConnectionLostOnlyForConnectedDevices)
{
    seedSimulators({makeDevice("S1", "iPhone", DevicePlatform::iOSSimulator, DeviceConnectionState::simulating()),
                    makeDevice("S2", "iPad", DevicePlatform::iOSSimulator)});
    QSignalSpy lost(manager.get(), &DeviceManager::deviceLost);
    const auto before = logLines().size();
    manager->handleConnectionLost("S2", "x");
    manager->handleConnectionLost("nope", "x");
    EXPECT_EQ(lost.count(), 0);
    EXPECT_EQ(logLines().size(), before);

    manager->handleConnectionLost("S1", "線斷了");
    EXPECT_EQ(device("S1").connectionState, DeviceConnectionState::error("線斷了"));
    EXPECT_EQ(device("S1").connectionStage, std::nullopt);
    EXPECT_EQ(logLines(LogLevel::warn).constLast(), "iPhone 連線中斷:線斷了");
    EXPECT_EQ(lastEntry().segments[0].role, LogSegmentRole::name);
    ASSERT_EQ(lost.count(), 1);
    // Already in error: no second line, no second event.
    manager->handleConnectionLost("S1", "again");
    EXPECT_EQ(lost.count(), 1);
    EXPECT_EQ(logLines(LogLevel::warn).size(), 1);
}

// A device told lost is told back once it connects again, by the name its loss was told by even when a scan listed
// it under another meanwhile; a first connection, a failed one and a later one after a plain disconnect tell nothing.
TEST_F(DeviceManagerTest, AConnectionAfterALossIsToldAsAReconnection)
{
    seedPhysical({makeDevice("U1", "小明的 iPhone", DevicePlatform::iOSDevice, DeviceConnectionState::disconnected(), true)});
    QStringList reconnected;
    QObject::connect(manager.get(), &DeviceHub::deviceReconnected,
                     [&](const QString& name) { reconnected << name; });
    runTask(manager->connect(device("U1")));
    EXPECT_TRUE(reconnected.isEmpty()) << "a first connection";

    manager->handleConnectionLost("U1", "USB 已拔除");
    // Scanned while unplugged, then back under the name the bus gives it.
    seedPhysical({});
    seedPhysical({makeDevice("U1", "Unknown Apple Device (001E)", DevicePlatform::iOSDevice,
                             DeviceConnectionState::disconnected(), true)});
    ASSERT_EQ(device("U1").name, "Unknown Apple Device (001E)");
    ios->connectFailure = QStringLiteral("裝置未回應");
    EXPECT_ANY_THROW(runTask(manager->connect(device("U1"))));
    EXPECT_TRUE(reconnected.isEmpty()) << "a failed connection";

    ios->connectFailure.reset();
    ios->resolvedName = QStringLiteral("iPhone 15");
    runTask(manager->connect(device("U1")));
    EXPECT_EQ(reconnected, QStringList{"小明的 iPhone"});
    EXPECT_EQ(device("U1").name, "iPhone 15");

    runTask(manager->disconnect(device("U1")));
    runTask(manager->connect(device("U1")));
    EXPECT_EQ(reconnected.size(), 1) << "no loss since the last connection";
}

TEST_F(DeviceManagerTest, UnexpectedDisconnectFromAnotherThreadReachesTheHub)
{
    seedAndroid({makeDevice("A1", "Pixel", DevicePlatform::android, DeviceConnectionState::connected())});
    QSignalSpy lost(manager.get(), &DeviceManager::deviceLost);
    auto callback = android->onUnexpectedDisconnect();
    ASSERT_TRUE(callback);
    EXPECT_FALSE(sim->onUnexpectedDisconnect()) << "simulators are watched by the reachability loop only";
    std::thread([callback] { callback("A1", "adb 斷線"); }).join();
    EXPECT_TRUE(orvex::test::waitUntil([&] { return lost.count() == 1; }));
    EXPECT_EQ(device("A1").connectionState, DeviceConnectionState::error("adb 斷線"));
}

TEST_F(DeviceManagerTest, ReachabilityLoopFindsGoneSimulatorsEveryFiveSeconds)
{
    seedSimulators({makeDevice("S1", "iPhone", DevicePlatform::iOSSimulator, DeviceConnectionState::connected()),
                    makeDevice("S2", "iPad", DevicePlatform::iOSSimulator, DeviceConnectionState::connected())});
    seedPhysical({makeDevice("U1", "Real", DevicePlatform::iOSDevice, DeviceConnectionState::connected())});
    seedAndroid({makeDevice("A1", "Pixel", DevicePlatform::android, DeviceConnectionState::connected())});
    sim->reachable.insert("S2", false);
    QSignalSpy lost(manager.get(), &DeviceManager::deviceLost);

    orvex::test::advanceAndSettle(clock, 4.9);
    EXPECT_FALSE(sim->calls.contains("isConnected:S1"));
    orvex::test::advanceAndSettle(clock, 0.2);
    EXPECT_TRUE(sim->calls.contains("isConnected:S1"));
    EXPECT_TRUE(android->calls.contains("isConnected:A1"));
    EXPECT_FALSE(ios->calls.contains("isConnected:U1")) << "real iOS devices are watched by their platform";
    EXPECT_EQ(device("S1").connectionState, DeviceConnectionState::connected());
    EXPECT_EQ(device("S2").connectionState, DeviceConnectionState::error("iOS Simulator 失聯（已關閉或關機）"));
    ASSERT_EQ(lost.count(), 1);

    android->reachable.insert("A1", false);
    orvex::test::advanceAndSettle(clock, 5.0);
    EXPECT_EQ(device("A1").connectionState, DeviceConnectionState::error("Android 裝置失聯（adb 不可達）"));
    EXPECT_EQ(sim->calls.count("isConnected:S2"), 1) << "a device in error is no longer tested";
}

// ---- connecting ----

TEST_F(DeviceManagerTest, ConnectUnknownDeviceThrowsDeviceNotFound)
{
    try {
        runTask(manager->connect(makeDevice("ghost", "x", DevicePlatform::iOSSimulator)));
        FAIL() << "no error";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.errorCase(), PlatformError::Case::deviceNotFound);
        EXPECT_EQ(error.text(), "ghost");
    }
    EXPECT_TRUE(sim->calls.isEmpty());
}

TEST_F(DeviceManagerTest, DeclinedBootChangesNothing)
{
    seedSimulators({makeDevice("S1", "iPhone 15", DevicePlatform::iOSSimulator)});
    QList<Device> asked;
    manager->setRequestBootConfirmation([&](Device d) -> QCoro::Task<bool> {
        asked << d;
        co_return false;
    });
    const Device before = device("S1");
    runTask(manager->connect(before));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].id, "S1");
    EXPECT_EQ(device("S1"), before);
    EXPECT_FALSE(manager->selectedDevice());
    EXPECT_EQ(logLines().constLast(), "已取消啟動 iPhone 15");
    EXPECT_EQ(sim->calls, (QStringList{"discover", "probe:S1"}));
}

TEST_F(DeviceManagerTest, AgreedBootStartsThenConnectsWithTheNewSerial)
{
    seedAndroid({makeDevice("Pixel_7", "Pixel 7", DevicePlatform::android)});
    android->bootSerial = "emulator-5554";
    android->stagesDuringConnect = {ConnectionStage::upgradingHelper, ConnectionStage::openingChannel};
    android->connectGate = std::make_shared<orvex::test::FakeGate>();
    bool confirmed = false;
    manager->setRequestBootConfirmation([&](Device) -> QCoro::Task<bool> {
        confirmed = true;
        co_return true;
    });
    auto task = manager->connect(device("Pixel_7"));
    EXPECT_TRUE(confirmed);
    EXPECT_TRUE(orvex::test::waitUntil([&] { return device("Pixel_7").connectionStage == ConnectionStage::openingChannel; }));
    EXPECT_EQ(device("Pixel_7").connectionState, DeviceConnectionState::connecting());
    ASSERT_TRUE(manager->selectedDevice());
    EXPECT_EQ(manager->selectedDevice()->connectionStage, ConnectionStage::openingChannel);
    android->connectGate->release();
    runTask(std::move(task));

    EXPECT_EQ(android->calls.mid(1), (QStringList{"probe:Pixel_7", "boot:Pixel_7", "connect:Pixel_7:emulator-5554"}));
    const Device d = device("Pixel_7");
    EXPECT_EQ(d.connectionState, DeviceConnectionState::connected());
    EXPECT_EQ(d.connectionStage, std::nullopt);
    EXPECT_TRUE(d.isLaunched);
    EXPECT_EQ(d.runtimeSerial, "emulator-5554");
    EXPECT_EQ(manager->selectedDevice(), d);
    EXPECT_EQ(logLines().mid(logLines().size() - 3), (QStringList{"正在啟動 Pixel 7", "正在連接 Pixel 7", "已連接 Pixel 7"}));
    EXPECT_TRUE(ios->learned.isEmpty());
}

TEST_F(DeviceManagerTest, WithoutConfirmationABootHappensUnasked)
{
    seedSimulators({makeDevice("S1", "iPhone", DevicePlatform::iOSSimulator)});
    runTask(manager->connect(device("S1")));
    EXPECT_TRUE(sim->calls.contains("boot:S1"));
    EXPECT_EQ(device("S1").connectionState, DeviceConnectionState::connected());
}

TEST_F(DeviceManagerTest, RunningDeviceSkipsTheQuestion)
{
    m_defaults->setBool("verboseLogging", true);
    Device emulator = makeDevice("avd", "Pixel", DevicePlatform::android);
    emulator.runtimeSerial = "old";
    Device other = makeDevice("avd2", "Pixel 2", DevicePlatform::android);
    other.runtimeSerial = "kept";
    seedAndroid({emulator, other});
    manager->setRequestBootConfirmation([](Device) -> QCoro::Task<bool> {
        ADD_FAILURE() << "asked although running";
        co_return false;
    });
    android->probeAnswer = Platform::LaunchState{true, QString("emulator-5556")};
    runTask(manager->connect(device("avd")));
    EXPECT_EQ(device("avd").runtimeSerial, "emulator-5556");
    EXPECT_TRUE(device("avd").isLaunched);
    EXPECT_FALSE(android->calls.contains("boot:avd"));
    EXPECT_TRUE(logLines(LogLevel::debug).contains("[probe] Pixel 已啟動，跳過詢問"));

    android->probeAnswer = Platform::LaunchState{true, std::nullopt};
    runTask(manager->connect(device("avd2")));
    EXPECT_EQ(device("avd2").runtimeSerial, "kept") << "no reported serial leaves the stored one";
}

TEST_F(DeviceManagerTest, FailedConnectAfterBootLeavesErrorAndLaunched)
{
    seedSimulators({makeDevice("S1", "iPhone", DevicePlatform::iOSSimulator)});
    sim->connectFailure = "SpringBoard 未就緒";
    QSignalSpy lastError(manager.get(), &DeviceManager::lastErrorChanged);
    try {
        runTask(manager->connect(device("S1")));
        FAIL() << "no error";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.errorCase(), PlatformError::Case::connectionFailed) << "the platform's own error, unchanged";
    }
    const Device d = device("S1");
    EXPECT_EQ(d.connectionState, DeviceConnectionState::error("連接失敗：SpringBoard 未就緒"));
    EXPECT_TRUE(d.isLaunched);
    EXPECT_EQ(d.connectionStage, std::nullopt);
    EXPECT_EQ(manager->lastError(), "連接失敗：SpringBoard 未就緒");
    EXPECT_EQ(manager->selectedDevice(), d);
    EXPECT_EQ(lastError.count(), 1);

    sim->bootFailure = "boot 失敗";
    seedSimulators({makeDevice("S2", "iPad", DevicePlatform::iOSSimulator)});
    EXPECT_THROW(runTask(manager->connect(device("S2"))), PlatformError);
    EXPECT_FALSE(device("S2").isLaunched);
    EXPECT_FALSE(sim->calls.contains("connect:S2:"));
}

TEST_F(DeviceManagerTest, ReportedNameAndVersionReplaceTheListedOnes)
{
    hostMap->learn("lab-iphone.local.", "U1", "Lab", "17.0");
    Device phone = makeDevice("U1", "Listed", DevicePlatform::iOSDevice, DeviceConnectionState::disconnected(), true);
    phone.osVersion = "17.0";
    seedPhysical({phone});

    ios->resolvedName = "";
    ios->resolvedVersion = "";
    runTask(manager->connect(device("U1")));
    EXPECT_EQ(device("U1").name, "Listed") << "an empty answer counts as none";
    EXPECT_EQ(hostMap->entry("lab-iphone")->cachedOsVersion, "17.0");

    ios->resolvedName = "My iPhone";
    ios->resolvedVersion = "17.5";
    runTask(manager->connect(device("U1")));
    EXPECT_EQ(device("U1").name, "My iPhone");
    EXPECT_EQ(device("U1").osVersion, "17.5");
    EXPECT_EQ(hostMap->entry("lab-iphone")->cachedOsVersion, "17.5");
    EXPECT_EQ(logLines().constLast(), "已連接 My iPhone");
    EXPECT_TRUE(orvex::test::waitUntil([&] { return ios->learned.size() == 2; }));
    EXPECT_EQ(ios->learned.constLast(), "U1|My iPhone|17.5") << "USB connects learn the Wi-Fi host name";
    EXPECT_EQ(ios->wifiHostMap, hostMap) << "the hub hands its map to the iOS platform";

    Device wifi = makeDevice("U2", "Air", DevicePlatform::iOSDevice, DeviceConnectionState::disconnected(), true);
    wifi.transport = DeviceTransport::wifi;
    seedPhysical({device("U1"), wifi});
    runTask(manager->connect(device("U2")));
    orvex::test::processEvents();
    EXPECT_EQ(ios->learned.size(), 2) << "a Wi-Fi connect learns nothing";
}

TEST_F(DeviceManagerTest, SuccessfulConnectReopensTheLostWindow)
{
    seedSimulators({makeDevice("S1", "iPhone", DevicePlatform::iOSSimulator, DeviceConnectionState::connected(), true)});
    QSignalSpy lost(manager.get(), &DeviceManager::deviceLost);
    manager->handleConnectionLost("S1", "a");
    runTask(manager->connect(device("S1")));
    manager->handleConnectionLost("S1", "b");
    EXPECT_EQ(lost.count(), 2) << "the first loss after a reconnect is always published";
}

TEST_F(DeviceManagerTest, DisconnectAlwaysEndsDisconnected)
{
    seedSimulators({makeDevice("S1", "iPhone", DevicePlatform::iOSSimulator, DeviceConnectionState::connected(), true),
                    makeDevice("S2", "iPad", DevicePlatform::iOSSimulator, DeviceConnectionState::connected(), true)});
    runTask(manager->connect(device("S1")));
    ASSERT_EQ(manager->selectedDevice()->id, "S1");

    sim->disconnectFailure = "ignored";
    runTask(manager->disconnect(device("S2")));
    EXPECT_EQ(device("S2").connectionState, DeviceConnectionState::disconnected());
    EXPECT_EQ(manager->selectedDevice()->id, "S1") << "disconnecting another device leaves the selection";

    runTask(manager->disconnect(device("S1")));
    EXPECT_FALSE(manager->selectedDevice());
    EXPECT_EQ(logLines().mid(logLines().size() - 2), (QStringList{"正在中斷 iPhone…", "已中斷 iPhone"}));
}

// A phone whose clear did not reach it keeps its mark by its id, whatever the list does: a rescan after its cable was
// pulled drops its record, and the rescan after the replug lists it again with the mark, under the name the user knew.
// The quit's question and the end line name it all along, and the next start reads it from the file.
TEST_F(DeviceManagerTest, APlaceLeftStaysMarkedByItsIdThroughScansAndIntoTheNextStart)
{
    const QString file = m_dir.filePath("places-left.json");
    manager->setPlaceMarksFile(file);
    const Device phone = makeDevice("P1", "Anna's iPhone", DevicePlatform::iOSDevice);
    seedPhysical({phone});
    runTask(manager->connect(device("P1")));
    ios->clearFailure = "no answer";
    runTask(manager->disconnect(device("P1")));
    const QStringList named{"Anna's iPhone"};
    EXPECT_TRUE(device("P1").mayKeepSimulatedPlace);
    EXPECT_EQ(manager->devicesThatMayKeepTheirPlace(), named);
    EXPECT_TRUE(SerialFileWriter::flushPath(file));
    EXPECT_EQ(PlaceMarksFile::read(file), (QList<PlaceMark>{{"P1", "Anna's iPhone"}}));

    seedPhysical({});
    EXPECT_TRUE(ids().isEmpty());
    EXPECT_EQ(manager->devicesThatMayKeepTheirPlace(), named) << "the mark went with the record";
    EXPECT_EQ(manager->placesToAskAboutAtQuit(), named) << "a mark of this run is asked about though its phone is away";
    Device replugged = phone;
    replugged.name = "Unknown Apple Device";
    seedPhysical({replugged});
    EXPECT_TRUE(device("P1").mayKeepSimulatedPlace);
    EXPECT_EQ(device("P1").name, "Anna's iPhone");
    EXPECT_EQ(manager->devicesThatMayKeepTheirPlace(), named);

    // The next start: told once and shown on the row once listed; the quit asks about it only while it is listed,
    // when the user can still connect it and clear it. The end line names it all along.
    manager.reset();
    DeviceManager::Platforms platforms;
    platforms.device = DeviceManager::ScanningPlatform::of(ios);
    manager = std::make_unique<DeviceManager>(std::move(platforms), hostMap, clock);
    manager->setPlaceMarksFile(file);
    EXPECT_EQ(manager->takePlacesLeftByLastRun(), (QList<PlaceMark>{{"P1", "Anna's iPhone"}}));
    EXPECT_TRUE(manager->takePlacesLeftByLastRun().isEmpty());
    EXPECT_EQ(manager->devicesThatMayKeepTheirPlace(), named);
    EXPECT_TRUE(manager->placesToAskAboutAtQuit().isEmpty()) << "a phone that never came back is asked about";
    seedPhysical({replugged});
    EXPECT_TRUE(device("P1").mayKeepSimulatedPlace);
    EXPECT_EQ(manager->placesToAskAboutAtQuit(), named);
    seedPhysical({});
    EXPECT_TRUE(manager->placesToAskAboutAtQuit().isEmpty());
}

// A connect ends the mark, and the file goes with the last one. A clear is written down while it is out, so a run that
// ends meanwhile leaves it for the next start, and is gone from the file once it reached the phone. The file is written
// on its writer thread: with the writer held, the disconnect and the connect end, and the clear goes out, all the same.
TEST_F(DeviceManagerTest, APlaceMarkEndsWithAConnectAndAClearOutIsWrittenDownUntilItLands)
{
    const QString file = m_dir.filePath("places-left.json");
    manager->setPlaceMarksFile(file);
    const std::shared_ptr<SerialFileWriter> writer = SerialFileWriter::forPath(file);
    seedPhysical({makeDevice("P1", "iPhone", DevicePlatform::iOSDevice)});
    runTask(manager->connect(device("P1")));
    writer->setHeldForTesting(true);
    ios->clearFailure = "no answer";
    runTask(manager->disconnect(device("P1")));
    EXPECT_FALSE(QFile::exists(file)) << "the disconnect waited for the disk";
    EXPECT_TRUE(writer->flush());
    ASSERT_TRUE(QFile::exists(file));
    ios->clearFailure.reset();
    writer->setHeldForTesting(true);
    runTask(manager->connect(device("P1")));
    EXPECT_FALSE(device("P1").mayKeepSimulatedPlace);
    EXPECT_TRUE(manager->devicesThatMayKeepTheirPlace().isEmpty());
    EXPECT_TRUE(QFile::exists(file)) << "the connect waited for the disk";
    EXPECT_TRUE(writer->flush());
    EXPECT_FALSE(QFile::exists(file));

    writer->setHeldForTesting(true);
    ios->disconnectGate = std::make_shared<test::FakeGate>();
    ios->calls.clear();
    auto disconnecting = manager->disconnect(device("P1"));
    test::processEvents();
    EXPECT_EQ(ios->calls, QStringList{"disconnect:P1"}) << "the clear waits behind the disk";
    // What a quit or a signal does before the process ends: the clear out is on disk.
    EXPECT_TRUE(writer->flush());
    EXPECT_EQ(PlaceMarksFile::read(file), (QList<PlaceMark>{{"P1", "iPhone"}})) << "the clear out is not written down";
    ios->disconnectGate->release();
    runTask(std::move(disconnecting));
    EXPECT_FALSE(device("P1").mayKeepSimulatedPlace);
    EXPECT_TRUE(manager->devicesThatMayKeepTheirPlace().isEmpty());
    EXPECT_TRUE(writer->flush());
    EXPECT_FALSE(QFile::exists(file));

    // The end of the run waits for a mark the file lacks, on a disk that sits on the write; not for a write that
    // only takes one away.
    runTask(manager->connect(device("P1")));
    writer->setStalledForTesting(true);
    ios->disconnectGate = std::make_shared<test::FakeGate>();
    disconnecting = manager->disconnect(device("P1"));
    test::processEvents();
    EXPECT_FALSE(manager->flushPlaceMarksUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    ios->disconnectGate->release();
    runTask(std::move(disconnecting));
    EXPECT_TRUE(manager->flushPlaceMarksUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    writer->setStalledForTesting(false);
    EXPECT_TRUE(writer->flush());
    EXPECT_FALSE(QFile::exists(file));
}

// A disk that refuses the file is told only where a mark stays unwritten: a clear that lands leaves nothing to tell,
// one that does not is told once by its device, and the same disk refusing the next write does not tell it again.
TEST_F(DeviceManagerTest, AMarksFileThatCannotBeWrittenIsToldOnlyForAMarkThatStays)
{
    // The folder is missing: the marks cannot be written, and a file that is not there needs no removal.
    const QString file = m_dir.filePath("gone/places-left.json");
    manager->setPlaceMarksFile(file);
    seedPhysical({makeDevice("P1", "Anna's iPhone", DevicePlatform::iOSDevice),
                  makeDevice("P2", "Bo's iPhone", DevicePlatform::iOSDevice)});
    const auto told = [&] {
        SerialFileWriter::flushPath(file);
        test::processEvents();
        return logLines(LogLevel::warn).filter("places-left.json");
    };
    runTask(manager->connect(device("P1")));
    runTask(manager->disconnect(device("P1")));
    EXPECT_TRUE(told().isEmpty()) << "a clear that landed was told as a mark not written down";

    runTask(manager->connect(device("P1")));
    ios->clearFailure = "no answer";
    runTask(manager->disconnect(device("P1")));
    QStringList lines = told();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("「Anna's iPhone」可能仍停在模擬位置，卻未能記在 places-left.json")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("資料夾不存在")) << lines[0].toStdString();

    ios->clearFailure.reset();
    runTask(manager->connect(device("P2")));
    runTask(manager->disconnect(device("P2")));
    EXPECT_EQ(told().size(), 1) << "the same unwritten mark was told again";
    ios->clearFailure = "no answer";
    runTask(manager->connect(device("P2")));
    runTask(manager->disconnect(device("P2")));
    lines = told();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith("「Bo's iPhone」")) << lines[1].toStdString();
}

// The user puts a mark down once the device is dealt with: it goes from the list, the row and the file, and the log
// says so only once the file no longer holds it. A write that fails keeps the mark, as the file does, and says why.
TEST_F(DeviceManagerTest, AMarkPutDownGoesOnceTheFileLostItAndStaysWhenTheWriteFails)
{
    const QString folder = m_dir.filePath("data");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + "/places-left.json";
    PlaceMarksFile::write(file, {{"P1", "Anna's iPhone"}, {"P2", "Bo's Pixel"}, {"P3", "Cy's iPhone"}});
    manager->setPlaceMarksFile(file);
    seedPhysical({makeDevice("P1", "Anna's iPhone", DevicePlatform::iOSDevice)});
    ASSERT_TRUE(device("P1").mayKeepSimulatedPlace);

    EXPECT_EQ(runTask(manager->forgetPlaceMarks({"P1"})), std::nullopt);
    EXPECT_FALSE(device("P1").mayKeepSimulatedPlace);
    EXPECT_EQ(manager->devicesThatMayKeepTheirPlace(), (QStringList{"Bo's Pixel", "Cy's iPhone"}));
    EXPECT_EQ(PlaceMarksFile::read(file), (QList<PlaceMark>{{"P2", "Bo's Pixel"}, {"P3", "Cy's iPhone"}}));
    EXPECT_EQ(logLines(LogLevel::info).constLast(), "已移除 Anna's iPhone 可能仍停在模擬位置的提醒");

    ASSERT_TRUE(QDir(folder).removeRecursively());
    const std::optional<WriteFailure> failure = runTask(manager->forgetPlaceMarks({"P2"}));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->cause.startsWith("資料夾不存在")) << failure->cause.toStdString();
    EXPECT_EQ(manager->devicesThatMayKeepTheirPlace(), (QStringList{"Cy's iPhone", "Bo's Pixel"}));
    EXPECT_TRUE(manager->placesToAskAboutAtQuit().isEmpty()) << "the marks put back are still the last run's";
    EXPECT_TRUE(logLines(LogLevel::warn).constLast().startsWith("未能移除 Bo's Pixel 可能仍停在模擬位置的提醒"));

    // The last mark goes with the file itself.
    ASSERT_TRUE(QDir().mkpath(folder));
    PlaceMarksFile::write(file, {{"P3", "Cy's iPhone"}, {"P2", "Bo's Pixel"}});
    EXPECT_EQ(runTask(manager->forgetPlaceMarks({"P2", "P3", "P9"})), std::nullopt);
    EXPECT_TRUE(manager->devicesThatMayKeepTheirPlace().isEmpty());
    EXPECT_FALSE(QFile::exists(file));
}

// The end of the run clears each connected device whose place outlives the connection and that holds one, or has its
// first on the way: the iPhone, whose place ends with its connection, and the Android phone that never took a place
// are left alone. A clear
// that does not land marks the phone (the file and the end line; not the quit's question, which comes before), and a
// position waiting behind the clear is never sent, as it would put the place back for good.
TEST_F(DeviceManagerTest, TheEndOfTheRunClearsEachAndroidPhoneHoldingAPlaceAndMarksOneItDoesNotReach)
{
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "landed");
        SetUp();
        const QString file = m_dir.filePath("places-left.json");
        QFile::remove(file);
        manager->setPlaceMarksFile(file);
        android->keepsPlace = true;
        seedAndroid({makeDevice("A1", "Pixel", DevicePlatform::android),
                     makeDevice("A2", "Idle Pixel", DevicePlatform::android),
                     makeDevice("A3", "New Pixel", DevicePlatform::android)});
        seedPhysical({makeDevice("P1", "iPhone", DevicePlatform::iOSDevice)});
        for (const QString& id : {"A1", "P1"})
            runTask(manager->connect(device(id)));
        runTask(manager->broadcastLocation(25.0, 121.5));
        ASSERT_EQ(device("A1").connectionState, DeviceConnectionState::simulating());

        // A route's next position is out to the phone, and the one after waits behind it when the clears go; another
        // phone connected meanwhile has its first position on the way.
        runTask(manager->connect(device("A3")));
        const auto held = std::make_shared<test::FakeGate>();
        android->setLocationGates.insert("A1", held);
        android->setLocationGates.insert("A3", held);
        auto first = test::launchTask(manager->broadcastLocation(25.1, 121.5));
        auto second = test::launchTask(manager->broadcastLocation(25.2, 121.5));
        test::processEvents();
        runTask(manager->connect(device("A2")));
        android->calls.clear();
        android->clearFailure = refused ? std::optional<QString>("refused") : std::nullopt;
        android->clearGate = std::make_shared<test::FakeGate>();
        EXPECT_EQ(manager->clearPlacesAtEndOfRun(), 2);
        EXPECT_TRUE(manager->isClearingLocation());
        EXPECT_EQ(manager->clearPlacesAtEndOfRun(), 0) << "a second end sent a second clear";
        EXPECT_TRUE(SerialFileWriter::flushPath(file));
        EXPECT_EQ(PlaceMarksFile::read(file), (QList<PlaceMark>{{"A1", "Pixel"}, {"A3", "New Pixel"}}))
            << "the clears out are not written down";
        QSignalSpy ended(manager.get(), &DeviceManager::clearsEnded);
        held->release();
        android->clearGate->release();
        ASSERT_TRUE(test::waitUntil([&] { return first->done && second->done && ended.count() == 1; }));
        EXPECT_EQ(runTask(manager->broadcastLocation(25.3, 121.5)).sentTo, 1) << "only the iPhone takes positions now";
        EXPECT_EQ(android->calls, (QStringList{"clear:A1", "clear:A3"})) << "a position went out after the clear";
        EXPECT_FALSE(manager->isClearingLocation());
        for (const QString& id : {"A1", "A3"}) {
            EXPECT_EQ(device(id).mayKeepSimulatedPlace, refused) << id.toStdString();
            EXPECT_EQ(device(id).connectionState,
                      refused ? DeviceConnectionState::simulating() : DeviceConnectionState::connected())
                << id.toStdString();
        }
        EXPECT_FALSE(device("A2").mayKeepSimulatedPlace);
        EXPECT_EQ(manager->devicesThatMayKeepTheirPlace(),
                  refused ? QStringList({"Pixel", "New Pixel"}) : QStringList{});
        EXPECT_TRUE(manager->placesToAskAboutAtQuit().isEmpty()) << "the end of the run's clear was asked about";
        EXPECT_TRUE(SerialFileWriter::flushPath(file));
        EXPECT_EQ(PlaceMarksFile::read(file),
                  (refused ? QList<PlaceMark>{{"A1", "Pixel"}, {"A3", "New Pixel"}} : QList<PlaceMark>{}));
        android->clearFailure.reset();
        android->clearGate.reset();
        android->setLocationGates.clear();
        TearDown();
    }
}

// A marked Android phone that connects is sent the clear of the place it keeps; the mark goes only once the clear
// lands, and stays (said in the log) when it does not. A position sent at once is the place it reports instead, and
// the mark stays for the clear at its disconnect or at the end of the run.
TEST_F(DeviceManagerTest, AMarkedAndroidPhoneThatConnectsIsClearedAndItsMarkGoesOnlyOnceTheClearLands)
{
    enum class Then { lands, refused, placeSentAtOnce };
    for (const Then then : {Then::lands, Then::refused, Then::placeSentAtOnce}) {
        SCOPED_TRACE(int(then));
        SetUp();
        const QString file = m_dir.filePath("places-left.json");
        PlaceMarksFile::write(file, {{"A1", "Pixel"}});
        manager->setPlaceMarksFile(file);
        android->keepsPlace = true;
        seedAndroid({makeDevice("A1", "Pixel", DevicePlatform::android)});
        android->clearGate = std::make_shared<test::FakeGate>();
        android->clearFailure = then == Then::refused ? std::optional<QString>("refused") : std::nullopt;
        runTask(manager->connect(device("A1")));
        EXPECT_TRUE(device("A1").mayKeepSimulatedPlace) << "the connect put the mark down";
        std::shared_ptr<test::detail::RunState<DeviceHub::BroadcastResult>> teleport;
        if (then == Then::placeSentAtOnce)
            teleport = test::launchTask(manager->broadcastLocation(25.0, 121.5));
        test::processEvents();
        EXPECT_EQ(android->calls.filter("clear:"), then == Then::placeSentAtOnce ? QStringList{} : QStringList{"clear:A1"});
        EXPECT_TRUE(device("A1").mayKeepSimulatedPlace) << "the mark went before the clear landed";
        EXPECT_TRUE(SerialFileWriter::flushPath(file));
        EXPECT_EQ(PlaceMarksFile::read(file), (QList<PlaceMark>{{"A1", "Pixel"}}));
        android->clearGate->release();
        test::processEvents();
        if (teleport)
            ASSERT_TRUE(test::waitUntil([&] { return teleport->done; }));
        const bool marked = then != Then::lands;
        EXPECT_EQ(device("A1").mayKeepSimulatedPlace, marked);
        EXPECT_TRUE(SerialFileWriter::flushPath(file));
        EXPECT_EQ(PlaceMarksFile::read(file), (marked ? QList<PlaceMark>{{"A1", "Pixel"}} : QList<PlaceMark>{}));
        if (then == Then::lands)
            EXPECT_EQ(logLines(LogLevel::info).constLast(), "已清除 Pixel 先前留下的模擬位置");
        if (then == Then::refused)
            EXPECT_TRUE(logLines(LogLevel::warn).constLast().startsWith("未能清除 Pixel 先前留下的模擬位置："));
        if (then == Then::placeSentAtOnce) {
            EXPECT_EQ(manager->clearPlacesAtEndOfRun(), 1);
            test::processEvents();
            EXPECT_FALSE(device("A1").mayKeepSimulatedPlace) << "the end of the run's clear landed";
        }
        android->clearGate.reset();
        android->clearFailure.reset();
        TearDown();
    }
}

// A phone whose helper keeps the place is marked when it loses a position's update or its connection while it held
// one: nothing of this run reaches it again to clear it. One that never took a place, and an iPhone (whose place ends
// with its connection), are not.
TEST_F(DeviceManagerTest, APhoneThatLostAnUpdateOrItsConnectionWhileHoldingAPlaceIsMarked)
{
    struct Case {
        const char* what;
        DevicePlatform platform;
        bool tookAPlace;
        bool lost; // the connection, found by the reachability loop; else the update was refused
        bool marked;
    };
    const Case cases[] = {
        {"an Android phone's update refused", DevicePlatform::android, true, false, true},
        {"an Android phone lost", DevicePlatform::android, true, true, true},
        {"an Android phone that held no place", DevicePlatform::android, false, false, false},
        {"an iPhone's update refused", DevicePlatform::iOSDevice, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        android->keepsPlace = true;
        const Device phone = makeDevice("D1", "Phone", c.platform);
        FakeDevicePlatform& platform = c.platform == DevicePlatform::android ? *android : *ios;
        if (c.platform == DevicePlatform::android)
            seedAndroid({phone});
        else
            seedPhysical({phone});
        runTask(manager->connect(device("D1")));
        if (c.tookAPlace)
            EXPECT_EQ(runTask(manager->broadcastLocation(25.0, 121.5)).succeeded, 1);
        if (c.lost) {
            platform.reachable.insert("D1", false);
            runTask(manager->checkReachability());
        } else {
            platform.setLocationFailures.insert("D1", "helper refused");
            EXPECT_EQ(runTask(manager->broadcastLocation(25.1, 121.5)).failed, 1);
        }
        ASSERT_TRUE(device("D1").connectionState.isError());
        EXPECT_EQ(device("D1").mayKeepSimulatedPlace, c.marked);
        EXPECT_EQ(manager->placesToAskAboutAtQuit(), c.marked ? QStringList{"Phone"} : QStringList{});
        TearDown();
    }
}

// Clears of two phones (at their disconnects, their connects and the end of the run) answered late, in any order,
// landed or refused: once every answer is in, each phone is marked exactly when the last clear to end for it did not
// land, its row says the same, the file holds the marks, and no clear is left out.
TEST_F(DeviceManagerTest, MarksFollowTheLastClearToEndWhateverOrderTheClearsAnswerIn)
{
    for (const unsigned seed : {3u, 11u, 2024u, 31337u}) {
        SCOPED_TRACE(seed);
        SetUp();
        std::mt19937 random(seed);
        const QString file = m_dir.filePath("places-left.json");
        QFile::remove(file);
        manager->setPlaceMarksFile(file);
        android->keepsPlace = true;
        android->holdEachClear = true;
        const QStringList phones{"A1", "A2"};
        seedAndroid({makeDevice("A1", "Pixel", DevicePlatform::android), makeDevice("A2", "Tab", DevicePlatform::android)});
        QHash<QString, bool> expected; // marked, by the last clear to end
        std::vector<std::shared_ptr<test::detail::RunState<void>>> running;
        std::vector<std::shared_ptr<test::detail::RunState<DeviceHub::BroadcastResult>>> pushes;
        for (int step = 0; step < 40; ++step) {
            const int action = int(random() % 5);
            const QString id = phones[int(random() % 2)];
            const DeviceConnectionState::Case state = device(id).connectionState.stateCase();
            const bool idle = state == DeviceConnectionState::Case::disconnected
                              || state == DeviceConnectionState::Case::error;
            if (action == 0 && idle)
                running.push_back(test::launchTask(manager->connect(device(id))));
            else if (action == 1 && device(id).connectionState.isConnected())
                running.push_back(test::launchTask(manager->disconnect(device(id))));
            else if (action == 2)
                pushes.push_back(test::launchTask(manager->broadcastLocation(25.0 + step, 121.5)));
            else if (action == 3 && !android->heldClears.isEmpty()) {
                const qsizetype index = qsizetype(random() % android->heldClears.size());
                const bool landed = random() % 3 != 0;
                expected[android->heldClears[index].deviceId] = !landed;
                android->answerHeldClear(index, landed);
            } else if (action == 4 && step > 30)
                manager->clearPlacesAtEndOfRun();
            test::processEvents();
        }
        while (!android->heldClears.isEmpty()) {
            const bool landed = random() % 3 != 0;
            expected[android->heldClears[0].deviceId] = !landed;
            android->answerHeldClear(0, landed);
            test::processEvents();
        }
        ASSERT_TRUE(test::waitUntil([&] {
            return std::all_of(running.begin(), running.end(), [](const auto& r) { return r->done; })
                   && std::all_of(pushes.begin(), pushes.end(), [](const auto& r) { return r->done; });
        }));
        EXPECT_FALSE(manager->isClearingLocation());
        QList<PlaceMark> marks;
        for (const QString& id : phones) {
            EXPECT_EQ(device(id).mayKeepSimulatedPlace, expected.value(id, false)) << id.toStdString();
            if (expected.value(id, false))
                marks.append(PlaceMark{id, device(id).name});
        }
        EXPECT_TRUE(SerialFileWriter::flushPath(file));
        QList<PlaceMark> onDisk = PlaceMarksFile::read(file);
        std::sort(onDisk.begin(), onDisk.end(), [](const PlaceMark& a, const PlaceMark& b) { return a.id < b.id; });
        EXPECT_EQ(onDisk, marks);
        android->holdEachClear = false;
        TearDown();
    }
}

// Connect, disconnect while it runs, connect again: the first connect's late failure (the platform's cancellation)
// belongs to nobody and leaves the device as the newer steps left it, connected or disconnected, and the fresh
// connection still takes positions.
TEST_F(DeviceManagerTest, AStaleConnectsLateEndLeavesTheDeviceAsTheNewerStepsLeftIt)
{
    for (const bool reconnect : {true, false}) {
        SCOPED_TRACE(reconnect ? "connected again" : "left disconnected");
        seedSimulators({makeDevice("S1", "iPhone", DevicePlatform::iOSSimulator, DeviceConnectionState::disconnected(), true)});
        sim->connectFailure.reset();
        auto gate = std::make_shared<orvex::test::FakeGate>();
        sim->connectGate = gate;
        const auto first = orvex::test::launchTask(manager->connect(device("S1")));
        orvex::test::processEvents();
        ASSERT_EQ(device("S1").connectionState, DeviceConnectionState::connecting());
        runTask(manager->disconnect(device("S1")));
        sim->connectGate.reset();
        if (reconnect)
            runTask(manager->connect(device("S1")));
        const Device before = device("S1");
        const std::optional<Device> selected = manager->selectedDevice();

        sim->connectFailure = QStringLiteral("操作已取消");
        gate->release();
        ASSERT_TRUE(orvex::test::waitUntil([&] { return first->done; }));
        EXPECT_TRUE(first->error) << "the stale connect's own caller still hears how it ended";
        EXPECT_EQ(device("S1"), before);
        EXPECT_EQ(device("S1").connectionState,
                  reconnect ? DeviceConnectionState::connected() : DeviceConnectionState::disconnected());
        EXPECT_EQ(manager->selectedDevice(), selected);
        EXPECT_FALSE(manager->lastError()) << manager->lastError()->toStdString();
        sim->connectFailure.reset();
        EXPECT_EQ(runTask(manager->broadcastLocation(25.0, 121.5)).succeeded, reconnect ? 1 : 0);
    }
}

TEST_F(DeviceManagerTest, SelectTransportOnlyForIdleDevices)
{
    Device phone = makeDevice("U1", "iPhone", DevicePlatform::iOSDevice);
    phone.availableTransports = {DeviceTransport::usb, DeviceTransport::wifi};
    Device live = phone;
    live.id = "U2";
    live.connectionState = DeviceConnectionState::connected();
    seedPhysical({phone, live});

    manager->selectTransport(device("U2"), DeviceTransport::wifi);
    EXPECT_EQ(device("U2").transport, DeviceTransport::usb) << "a connected device keeps its transport";
    manager->selectTransport(device("U1"), DeviceTransport::simulator);
    EXPECT_EQ(device("U1").transport, DeviceTransport::usb) << "not an available transport";

    ios->connectFailure = "x";
    ios->probeAnswer = Platform::LaunchState{true, std::nullopt};
    EXPECT_THROW(runTask(manager->connect(device("U1"))), PlatformError);
    ASSERT_TRUE(device("U1").connectionState.isError());
    manager->selectTransport(device("U1"), DeviceTransport::wifi);
    EXPECT_EQ(device("U1").transport, DeviceTransport::wifi);
    EXPECT_EQ(device("U1").connectionState, DeviceConnectionState::disconnected());
    EXPECT_EQ(manager->selectedDevice()->transport, DeviceTransport::wifi) << "the selection follows";
}

TEST_F(DeviceManagerTest, RepairWiFiPairing)
{
    Device usb = makeDevice("U1", "iPhone", DevicePlatform::iOSDevice, DeviceConnectionState::disconnected(), true);
    Device wifi = usb;
    wifi.id = "U2";
    wifi.transport = DeviceTransport::wifi;
    seedPhysical({usb, wifi});

    runTask(manager->repairWiFiPairing(device("U1")));
    EXPECT_EQ(manager->lastError(), "重新配對 Wi-Fi 僅適用 Wi-Fi 設備（當前為 usb）");
    runTask(manager->repairWiFiPairing(makeDevice("S", "s", DevicePlatform::iOSSimulator)));
    EXPECT_EQ(manager->lastError(), "重新配對 Wi-Fi 僅適用 iOS 真實設備");
    EXPECT_FALSE(ios->calls.contains("repair:U1"));

    ios->repairFailure = "SRP 失敗";
    runTask(manager->repairWiFiPairing(device("U2")));
    EXPECT_EQ(manager->lastError(), "連接失敗：SRP 失敗");

    ios->repairFailure.reset();
    runTask(manager->repairWiFiPairing(device("U2")));
    EXPECT_EQ(device("U2").connectionState, DeviceConnectionState::connected());
    EXPECT_TRUE(logLines().contains("[Wi-Fi 重新配對] 完成，自動嘗試連線 iPhone"));
}

// ---- location fan-out ----

TEST_F(DeviceManagerTest, BroadcastWithNoConnectedDeviceDoesNothing)
{
    seedSimulators({makeDevice("S1", "iPhone", DevicePlatform::iOSSimulator)});
    const auto before = logLines().size();
    QSignalSpy changed(manager.get(), &DeviceManager::devicesChanged);
    EXPECT_EQ(runTask(manager->broadcastLocation(1, 2)), (DeviceHub::BroadcastResult{0, 0}));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(logLines().size(), before);
}

TEST_F(DeviceManagerTest, BroadcastMergesSuccessAndFailureThenPublishes)
{
    seedSimulators({makeDevice("S1", "iPhone", DevicePlatform::iOSSimulator, DeviceConnectionState::connected(), true)});
    seedAndroid({makeDevice("A1", "Pixel", DevicePlatform::android, DeviceConnectionState::connected(), true)});
    runTask(manager->connect(device("S1")));
    android->setLocationFailures.insert("A1", "adb 回應錯誤");

    bool recordsUpdatedBeforeEvent = false;
    QObject::connect(manager.get(), &DeviceManager::deviceLost, [&](const DeviceManager::DeviceLostEvent& event) {
        recordsUpdatedBeforeEvent = device("S1").connectionState == DeviceConnectionState::simulating()
            && device("A1").connectionState.isError() && manager->selectedDevice()->lastSimulatedCoordinate;
        EXPECT_EQ(event, (DeviceManager::DeviceLostEvent{"Pixel", "命令執行失敗：adb 回應錯誤"}));
    });
    EXPECT_EQ(runTask(manager->broadcastLocation(25.033, 121.565)),
              (DeviceHub::BroadcastResult{1, 1, 0, 2, {{"Pixel", "命令執行失敗：adb 回應錯誤"}}}));
    EXPECT_TRUE(recordsUpdatedBeforeEvent);
    EXPECT_EQ(device("S1").lastSimulatedCoordinate, (CodableCoordinate{25.033, 121.565}));
    EXPECT_EQ(device("A1").connectionState, DeviceConnectionState::error("命令執行失敗：adb 回應錯誤"));
    EXPECT_EQ(device("A1").lastSimulatedCoordinate, std::nullopt);
    EXPECT_EQ(logLines(LogLevel::warn), QStringList{"[Pixel] 廣播失敗:命令執行失敗：adb 回應錯誤"});
    EXPECT_EQ(manager->selectedDevice(), device("S1"));
}

// A resend goes to the one device named, only while it is connected, is noted in the log panel when taken, and a
// refusal is a loss like a broadcast's.
TEST_F(DeviceManagerTest, AResendGoesToTheOneConnectedDeviceAndAFailureIsALoss)
{
    seedAndroid({makeDevice("A1", "Pixel", DevicePlatform::android, DeviceConnectionState::connected()),
                 makeDevice("A2", "Galaxy", DevicePlatform::android, DeviceConnectionState::connected()),
                 makeDevice("A3", "Away", DevicePlatform::android, DeviceConnectionState::error("USB 已拔除"))});
    QSignalSpy lost(manager.get(), &DeviceManager::deviceLost);

    EXPECT_TRUE(runTask(manager->resendLocation("A1", 25.033, 121.565)));
    EXPECT_EQ(android->calls.filter("setLocation:"), QStringList{"setLocation:A1:25.033,121.565"});
    EXPECT_EQ(device("A1").connectionState, DeviceConnectionState::simulating());
    EXPECT_EQ(device("A1").lastSimulatedCoordinate, (CodableCoordinate{25.033, 121.565}));
    EXPECT_EQ(device("A2").connectionState, DeviceConnectionState::connected());
    EXPECT_EQ(logLines().constLast(), "已將模擬中的位置重新送到 Pixel");

    for (const char* id : {"A3", "nosuch"}) {
        EXPECT_FALSE(runTask(manager->resendLocation(id, 1, 2))) << id;
    }
    EXPECT_EQ(android->calls.filter("setLocation:").size(), 1) << "a device that is not connected was sent to";

    android->setLocationFailures.insert("A2", "adb 回應錯誤");
    EXPECT_FALSE(runTask(manager->resendLocation("A2", 1, 2)));
    EXPECT_TRUE(device("A2").connectionState.isError());
    EXPECT_EQ(logLines(LogLevel::warn), QStringList{"[Galaxy] 廣播失敗:命令執行失敗：adb 回應錯誤"});
    EXPECT_EQ(lost.count(), 1);
}

// A phone that does not answer holds only its own pushes: the other device takes every position as it comes, the
// silent one is sent the newest position once it answers, and a failure drops what was waiting for it.
TEST_F(DeviceManagerTest, ASlowDeviceHoldsOnlyItsOwnPushes)
{
    for (const bool slowFails : {false, true}) {
        SCOPED_TRACE(slowFails ? "the slow device fails" : "the slow device answers late");
        seedAndroid({makeDevice("A1", "Slow", DevicePlatform::android, DeviceConnectionState::connected()),
                     makeDevice("A2", "Fast", DevicePlatform::android, DeviceConnectionState::connected())});
        android->calls.clear();
        auto gate = std::make_shared<orvex::test::FakeGate>();
        android->setLocationGates.insert("A1", gate);
        if (slowFails)
            android->setLocationFailures.insert("A1", "timeout");
        QSignalSpy lost(manager.get(), &DeviceManager::deviceLost);

        auto first = manager->broadcastLocation(1, 1);
        auto second = manager->broadcastLocation(2, 2);
        auto third = manager->broadcastLocation(3, 3);
        EXPECT_EQ(android->calls.filter("setLocation:A2"),
                  (QStringList{"setLocation:A2:1,1", "setLocation:A2:2,2", "setLocation:A2:3,3"}));
        EXPECT_EQ(android->calls.filter("setLocation:A1"), QStringList{"setLocation:A1:1,1"});
        EXPECT_EQ(device("A2").lastSimulatedCoordinate, (CodableCoordinate{3, 3})) << "merged as it came";
        // The second position never reached the slow device: a newer one took its place.
        EXPECT_EQ(runTask(std::move(second)), (DeviceHub::BroadcastResult{1, 0, 0, 2}));

        // The third ended once the fast device took it: the slow one, busy then, gets it (or fails) afterwards,
        // and that outcome goes to the list, not to a broadcast that has ended.
        EXPECT_EQ(runTask(std::move(third)), (DeviceHub::BroadcastResult{1, 0, 0, 2}));

        gate->release();
        const QList<DeviceHub::DeviceLostEvent> missed{{"Slow", "命令執行失敗：timeout"}};
        EXPECT_EQ(runTask(std::move(first)), (slowFails ? DeviceHub::BroadcastResult{1, 1, 0, 2, missed}
                                                        : DeviceHub::BroadcastResult{2, 0, 0, 2}));
        if (slowFails) {
            EXPECT_EQ(android->calls.filter("setLocation:A1").size(), 1) << "a failed device was sent to again";
            EXPECT_TRUE(device("A1").connectionState.isError());
            EXPECT_EQ(lost.count(), 1);
        } else {
            EXPECT_EQ(android->calls.filter("setLocation:A1"),
                      (QStringList{"setLocation:A1:1,1", "setLocation:A1:3,3"}));
            EXPECT_EQ(device("A1").lastSimulatedCoordinate, (CodableCoordinate{3, 3}));
            EXPECT_EQ(lost.count(), 0);
        }
        android->setLocationGates.clear();
        android->setLocationFailures.clear();
    }
}

// Both phones lost while a teleport waits behind their last route position (the teleport never goes out) or while
// they hold it: it was meant for two connected devices and names each with the reason its loss line gave, so the
// words under the loss lines are not "no device connected".
TEST_F(DeviceManagerTest, ATeleportBothPhonesLostOnTheWayNamesThemWithWhy)
{
    for (const bool queued : {true, false}) {
        SCOPED_TRACE(queued ? "lost while the teleport waited its turn" : "lost while they held the teleport");
        // Phones of their own each time: the first pair stays lost.
        const QString one = queued ? "Q1" : "H1";
        const QString two = queued ? "Q2" : "H2";
        seedAndroid({makeDevice(one, "One", DevicePlatform::android, DeviceConnectionState::connected()),
                     makeDevice(two, "Two", DevicePlatform::android, DeviceConnectionState::connected())});
        auto gate = std::make_shared<orvex::test::FakeGate>();
        android->setLocationGates.insert(one, gate);
        android->setLocationGates.insert(two, gate);
        std::optional<QCoro::Task<DeviceHub::BroadcastResult>> route;
        if (queued)
            route.emplace(manager->broadcastLocation(1, 1));
        auto teleport = manager->broadcastLocation(2, 2);
        manager->handleConnectionLost(one, "USB 已拔除");
        manager->handleConnectionLost(two, "USB 已拔除");
        android->setLocationFailures.insert(one, "device offline");
        android->setLocationFailures.insert(two, "device offline");
        gate->release();
        const DeviceHub::BroadcastResult result = runTask(std::move(teleport));
        EXPECT_EQ(result.succeeded, 0);
        EXPECT_EQ(result.sentTo, 2);
        const QString why = "命令執行失敗：device offline";
        EXPECT_EQ(result.missed, (QList<DeviceHub::DeviceLostEvent>{{"One", why}, {"Two", why}}));
        if (queued)
            EXPECT_EQ(android->calls.filter("setLocation:" + one + ":2,2").size(), 0) << "a lost phone was sent the teleport";
        if (route)
            runTask(std::move(*route));
        android->setLocationGates.clear();
        android->setLocationFailures.clear();
    }
}

// Every device is busy and the user teleports twice: the first teleport is replaced on each device by the second,
// which is no failure and no missing device; the second lands on both.
TEST_F(DeviceManagerTest, APlaceReplacedOnEveryBusyDeviceEndsAsReplaced)
{
    seedAndroid({makeDevice("A1", "One", DevicePlatform::android, DeviceConnectionState::connected()),
                 makeDevice("A2", "Two", DevicePlatform::android, DeviceConnectionState::connected())});
    auto gate = std::make_shared<orvex::test::FakeGate>();
    android->setLocationGates.insert("A1", gate);
    android->setLocationGates.insert("A2", gate);
    auto busy = manager->broadcastLocation(1, 1);
    auto replaced = manager->broadcastLocation(2, 2);
    auto newest = manager->broadcastLocation(3, 3);
    EXPECT_EQ(runTask(std::move(replaced)), (DeviceHub::BroadcastResult{0, 0, 2, 2}));
    gate->release();
    EXPECT_EQ(runTask(std::move(newest)), (DeviceHub::BroadcastResult{2, 0, 0, 2}));
    EXPECT_EQ(runTask(std::move(busy)), (DeviceHub::BroadcastResult{2, 0, 0, 2}));
    EXPECT_EQ(android->calls.filter("setLocation:A1"), (QStringList{"setLocation:A1:1,1", "setLocation:A1:3,3"}));
    android->setLocationGates.clear();
}

// A place that no free device took is not reported before the busy ones answered: a teleport to a phone still
// held by its last position waits for its answer, and so does one that every free device refused.
TEST_F(DeviceManagerTest, ABroadcastWaitsForBusyDevicesWhenNoFreeOneTookIt)
{
    for (const bool withRefusingDevice : {false, true}) {
        SCOPED_TRACE(withRefusingDevice ? "the free device refuses" : "no other device");
        QList<Device> devices{makeDevice("B1", "Busy", DevicePlatform::android, DeviceConnectionState::connected())};
        if (withRefusingDevice)
            devices.append(makeDevice("B2", "Refuses", DevicePlatform::android, DeviceConnectionState::connected()));
        seedAndroid(devices);
        android->holdEachSetLocation = {"B1", "B2"};
        android->heldSetLocations.clear();

        auto busy = manager->broadcastLocation(1, 1);
        if (withRefusingDevice) {
            ASSERT_EQ(android->heldSetLocations.size(), 2);
            android->answerHeld(1, true); // B2 takes the first position and is free for the second
            orvex::test::processEvents(3);
        }
        auto teleport = manager->broadcastLocation(2, 2);
        if (withRefusingDevice) {
            ASSERT_EQ(android->heldSetLocations.size(), 2);
            android->answerHeld(1, false); // B2 refuses the second
        }
        orvex::test::processEvents(3);
        EXPECT_FALSE(teleport.isReady()) << "ended before the busy device answered";
        android->answerHeld(0, true); // B1 takes the first, then is sent the second
        orvex::test::processEvents(3);
        EXPECT_FALSE(teleport.isReady());
        ASSERT_EQ(android->heldSetLocations.size(), 1);
        android->answerHeld(0, true);
        const int sentTo = withRefusingDevice ? 2 : 1;
        const QList<DeviceHub::DeviceLostEvent> missed{{"Refuses", "命令執行失敗：no reply"}};
        EXPECT_EQ(runTask(std::move(teleport)), (withRefusingDevice ? DeviceHub::BroadcastResult{1, 1, 0, 2, missed}
                                                                    : DeviceHub::BroadcastResult{1, 0, 0, 1}));
        EXPECT_EQ(runTask(std::move(busy)), (DeviceHub::BroadcastResult{sentTo, 0, 0, sentTo}));
        android->holdEachSetLocation.clear();
    }
}

// Broadcasts and device answers in any order: a device is never sent two positions at once nor an older one after a
// newer, each broadcast ends once its devices have, and a device left answering ends at the newest position.
TEST_F(DeviceManagerTest, PushesLandInOrderWhateverOrderTheDevicesAnswerIn)
{
    for (const unsigned seed : {1u, 7u, 42u, 1234u, 98765u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Fresh devices for every seed: one refused in an earlier round stays in its error.
        const QStringList idsOfRound = {QStringLiteral("A1-%1").arg(seed), QStringLiteral("A2-%1").arg(seed),
                                        QStringLiteral("A3-%1").arg(seed)};
        QList<Device> round;
        for (const QString& id : idsOfRound)
            round.append(makeDevice(id, id, DevicePlatform::android, DeviceConnectionState::connected()));
        seedAndroid(round);
        android->holdEachSetLocation = QSet<QString>(idsOfRound.begin(), idsOfRound.end());
        android->heldSetLocations.clear();
        QHash<QString, double> lastSent;
        std::vector<QCoro::Task<DeviceHub::BroadcastResult>> broadcasts;
        double position = 0;
        QSet<QString> refused;
        for (int step = 0; step < 60; ++step) {
            if (random() % 2 == 0 || android->heldSetLocations.isEmpty()) {
                position += 1;
                broadcasts.push_back(manager->broadcastLocation(position, position));
            } else {
                const qsizetype index = qsizetype(random() % android->heldSetLocations.size());
                const bool taken = random() % 8 != 0;
                if (!taken)
                    refused.insert(android->heldSetLocations[index].deviceId);
                android->answerHeld(index, taken);
            }
            orvex::test::processEvents();
            QSet<QString> out;
            for (const auto& held : android->heldSetLocations) {
                EXPECT_FALSE(out.contains(held.deviceId)) << "two positions out to one device";
                out.insert(held.deviceId);
                if (held.latitude == lastSent.value(held.deviceId, 0))
                    continue; // still out since an earlier step
                EXPECT_GT(held.latitude, lastSent.value(held.deviceId, 0)) << "an older position after a newer one";
                lastSent[held.deviceId] = held.latitude;
            }
        }
        while (!android->heldSetLocations.isEmpty()) {
            android->answerHeld(0, true);
            orvex::test::processEvents();
        }
        for (auto& broadcast : broadcasts)
            runTask(std::move(broadcast));
        for (const QString& id : idsOfRound) {
            if (refused.contains(id))
                EXPECT_TRUE(device(id).connectionState.isError()) << id.toStdString();
            else
                EXPECT_EQ(device(id).lastSimulatedCoordinate, (CodableCoordinate{position, position})) << id.toStdString();
        }
        android->holdEachSetLocation.clear();
    }
}

// A route played through the hub with two devices, one of which stops answering: the answering one is given a new
// position every send interval (within a tick) while the other's push is held, while it is refused and the device
// lost, and after. Nothing the silent device does moves the other's pace.
TEST_F(DeviceManagerTest, ARouteKeepsItsPaceOnOneDeviceWhileAnotherIsSilent)
{
    seedAndroid({makeDevice("A1", "Silent", DevicePlatform::android, DeviceConnectionState::connected()),
                 makeDevice("A2", "Answers", DevicePlatform::android, DeviceConnectionState::connected())});
    android->holdEachSetLocation = {"A1"};
    QList<double> answeredAt;
    QObject::connect(manager.get(), &DeviceManager::devicesChanged, manager.get(), [&] {
        const std::optional<CodableCoordinate> at = device("A2").lastSimulatedCoordinate;
        if (at && (answeredAt.isEmpty() || at != lastSeen))
            answeredAt.append(clock.now());
        lastSeen = at;
    });
    LocationSimulator simulator(clock);
    simulator.setDeviceManager(manager.get());
    Route route;
    route.id = route.name = QStringLiteral("赤道");
    route.speed = 36;
    route.movementMode = MovementMode::car;
    route.waypoints = {Waypoint{"A", CodableCoordinate{0, 0}, "A", WaypointType::waypoint},
                       Waypoint{"B", CodableCoordinate{0, 0.01}, "B", WaypointType::waypoint}};
    simulator.loadRoute(route);
    simulator.startRoute(route);
    const auto ticks = [&](int count) {
        for (int i = 0; i < count; ++i) {
            clock.advance(0.1);
            orvex::test::processEvents(2);
        }
    };
    ticks(80); // the silent device's first push is held all along
    ASSERT_EQ(android->heldSetLocations.size(), 1) << "the silent device was sent more than one position at once";
    android->answerHeld(0, false); // its reply wait ends: refused, the device is lost
    ticks(80);
    EXPECT_TRUE(device("A1").connectionState.isError());
    ASSERT_GE(answeredAt.size(), 15);
    for (qsizetype i = 1; i < answeredAt.size(); ++i)
        EXPECT_LE(answeredAt[i] - answeredAt[i - 1], simulator.pushInterval() + LocationSimulator::tickInterval + 1e-6)
            << "position " << i << " was late";
    simulator.stopSimulation();
}

TEST_F(DeviceManagerTest, DeviceRemovedDuringBroadcastCountsNowhere)
{
    seedSimulators({makeDevice("S1", "iPhone", DevicePlatform::iOSSimulator, DeviceConnectionState::connected())});
    sim->setLocationGates.insert("S1", std::make_shared<orvex::test::FakeGate>());
    auto push = manager->broadcastLocation(1, 1);
    sim->scanFailure = std::make_exception_ptr(PlatformError::toolchainUnavailable());
    runTask(manager->refreshSimulators());
    sim->setLocationGates["S1"]->release();
    EXPECT_EQ(runTask(std::move(push)), (DeviceHub::BroadcastResult{0, 0, 0, 1}));
}

TEST_F(DeviceManagerTest, APushEndingAfterADisconnectLeavesTheDeviceDisconnected)
{
    // One device's push succeeds late, the other's fails late: neither may undo the disconnect made meanwhile.
    seedAndroid({makeDevice("A1", "Pixel", DevicePlatform::android, DeviceConnectionState::connected()),
                 makeDevice("A2", "Galaxy", DevicePlatform::android, DeviceConnectionState::connected())});
    auto gate = std::make_shared<orvex::test::FakeGate>();
    android->setLocationGates.insert("A1", gate);
    android->setLocationGates.insert("A2", gate);
    android->setLocationFailures.insert("A2", "timeout");
    QSignalSpy lost(manager.get(), &DeviceManager::deviceLost);

    auto push = manager->broadcastLocation(1, 1);
    runTask(manager->disconnect(device("A1")));
    runTask(manager->disconnect(device("A2")));
    gate->release();
    EXPECT_EQ(runTask(std::move(push)), (DeviceHub::BroadcastResult{0, 0, 0, 2}));
    EXPECT_EQ(device("A1").connectionState, DeviceConnectionState::disconnected());
    EXPECT_EQ(device("A2").connectionState, DeviceConnectionState::disconnected());
    EXPECT_EQ(lost.count(), 0);
}

TEST_F(DeviceManagerTest, MissingPlatformIsRefused)
{
    DeviceManager::Platforms platforms;
    platforms.simulator = DeviceManager::ScanningPlatform::of(sim);
    DeviceManager bare(std::move(platforms), hostMap, clock);
    sim->scanResult = {makeDevice("S1", "iPhone", DevicePlatform::iOSSimulator)};
    runTask(bare.refreshSimulators());
    runTask(bare.refreshAndroidDevices(2)); // nothing to scan: no flag, no crash
    EXPECT_EQ(bare.devices().size(), 1);
    runTask(bare.repairWiFiPairing([] {
        Device d;
        d.platform = DevicePlatform::iOSDevice;
        d.transport = DeviceTransport::wifi;
        return d;
    }()));
    EXPECT_EQ(bare.lastError(), "iOSDevicePlatform 不可用");
}

TEST_F(DeviceManagerTest, StagesFromOtherThreadsAndLateStages)
{
    seedAndroid({makeDevice("A1", "Pixel", DevicePlatform::android, DeviceConnectionState::disconnected(), true)});
    android->connectGate = std::make_shared<orvex::test::FakeGate>();
    auto task = manager->connect(device("A1"));
    auto callback = android->onStageChange();
    ASSERT_TRUE(callback);
    std::thread([callback] { callback("A1", ConnectionStage::upgradingHelper); }).join();
    EXPECT_TRUE(orvex::test::waitUntil([&] { return device("A1").connectionStage == ConnectionStage::upgradingHelper; }));

    // Reported on the GUI thread just before the connect returns: applied before the connect's own end.
    android->stagesBeforeReturn = {ConnectionStage::openingChannel};
    android->connectGate->release();
    runTask(std::move(task));
    EXPECT_EQ(device("A1").connectionStage, std::nullopt);

    // A report arriving after the connect ended is dropped.
    std::thread([callback] { callback("A1", ConnectionStage::openingChannel); }).join();
    orvex::test::processEvents();
    EXPECT_EQ(device("A1").connectionStage, std::nullopt);
    EXPECT_EQ(device("A1").connectionState, DeviceConnectionState::connected());
}

TEST_F(DeviceManagerTest, OperationsInFlightSurviveTheManager)
{
    seedSimulators({makeDevice("S1", "iPhone", DevicePlatform::iOSSimulator, DeviceConnectionState::connected(), true),
                    makeDevice("S2", "iPad", DevicePlatform::iOSSimulator, DeviceConnectionState::disconnected(), true)});
    sim->setLocationGates.insert("S1", std::make_shared<orvex::test::FakeGate>());
    sim->connectGate = std::make_shared<orvex::test::FakeGate>();
    sim->scanGate = std::make_shared<orvex::test::FakeGate>();
    auto push = manager->broadcastLocation(1, 1);
    auto connect = manager->connect(device("S2"));
    auto scan = manager->refreshSimulators();
    manager.reset();
    sim->setLocationGates["S1"]->release();
    sim->connectGate->release();
    sim->scanGate->release();
    EXPECT_EQ(runTask(std::move(push)), (DeviceHub::BroadcastResult{0, 0, 0, 1}));
    runTask(std::move(connect));
    runTask(std::move(scan));
    orvex::test::advanceAndSettle(clock, 6.0); // the reachability loop ended with its manager
    EXPECT_EQ(sim->calls.filter("isConnected").size(), 0);
}
