// The simulator platform against stand-in xcrun / xcode-select tools (tests/support/simulator) that keep their
// state in files and log every call: the scan, the tools check, the boot flow, probes and the location posts.
#include "Orvex/Targets/iOSSimulatorPlatform.h"

#include "Orvex/Data/JSONCoding.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Devices/PlatformError.h"
#include "Orvex/Devices/ProcessRunner.h"
#include "Orvex/Platform/SystemLog.h"

#include "tests/support/RecordingNotificationCenter.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;
using orvex::test::runTask;

namespace {

const char* kListing = R"({
  "devices" : {
    "com.apple.CoreSimulator.SimRuntime.iOS-17-5" : [
      {"udid" : "A1B2C3D4-0000-0000-0000-000000000001", "name" : "iPhone 15", "state" : "__STATE_A1B2C3D4-0000-0000-0000-000000000001__",
       "isAvailable" : true, "deviceTypeIdentifier" : "com.apple.CoreSimulator.SimDeviceType.iPhone-15"},
      {"udid" : "IPAD-AIR", "name" : "iPad Air", "state" : "__STATE_IPAD-AIR__", "isAvailable" : true},
      {"udid" : "TV", "name" : "Apple TV", "state" : "Shutdown", "isAvailable" : true},
      {"udid" : "RENAMED", "name" : "My test device", "state" : "Shutdown", "isAvailable" : true},
      {"udid" : "GONE", "name" : "iPhone Old", "state" : "Booted", "isAvailable" : false},
      {"udid" : "BROKEN", "name" : "iPhone Broken", "state" : "Shutdown"},
      {"udid" : "BOOTING", "name" : "iPhone SE", "state" : "Booting", "isAvailable" : true}
    ],
    "com.apple.CoreSimulator.SimRuntime.watchOS-10-5" : [
      {"udid" : "WATCH", "name" : "iPhone Watch", "state" : "Booted", "isAvailable" : true}
    ],
    "com.apple.CoreSimulator.SimRuntime.iOS-16-4" : []
  }
})";

class iOSSimulatorPlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* tool : {"xcrun", "xcode-select", "open"}) {
            const QString target = m_dir.filePath(tool);
            ASSERT_TRUE(QFile::copy(QStringLiteral(ORVEX_TEST_SUPPORT_DIR "/simulator/") + tool, target));
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // A developer folder whose usr/bin/simctl is executable: the tools count as installed.
        const QString developer = m_dir.filePath("Developer");
        QDir().mkpath(developer + "/usr/bin");
        write(developer + "/usr/bin/simctl", "#!/bin/sh\n");
        QFile::setPermissions(developer + "/usr/bin/simctl", QFile::ReadOwner | QFile::ExeOwner);
        write(m_dir.filePath("developer-dir"), (developer + "\n").toUtf8());
        write(m_dir.filePath("devices.json"), kListing);
        setState("A1B2C3D4-0000-0000-0000-000000000001", "Booted");
        setState("IPAD-AIR", "Shutdown");

        settings.xcrunPath = m_dir.filePath("xcrun");
        settings.xcodeSelectPath = m_dir.filePath("xcode-select");
        settings.openPath.reset();
        settings.springBoardBudget = 0.6;
        settings.springBoardPollPause = 0.02;
        settings.springBoardSettlePause = 0.02;
    }

    void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    void setState(const QString& udid, const QByteArray& state) { write(m_dir.filePath("state-" + udid), state); }
    QStringList calls() const
    {
        QFile file(m_dir.filePath("calls.log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    void clearCalls() { QFile::remove(m_dir.filePath("calls.log")); }
    std::unique_ptr<iOSSimulatorPlatform> makePlatform()
    {
        return std::make_unique<iOSSimulatorPlatform>(std::make_shared<SimulatorLocationSender>(center), settings);
    }
    static Device simulator(const QString& udid, bool launched = false)
    {
        Device device;
        device.id = udid;
        device.name = udid;
        device.isLaunched = launched;
        return device;
    }

    QTemporaryDir m_dir;
    iOSSimulatorPlatform::Settings settings;
    orvex::test::RecordingNotificationCenter center;
};

} // namespace

TEST(iOSSimulatorOSVersion, FromRuntimeIdentifier)
{
    const struct {
        const char* runtime;
        const char* version;
    } cases[] = {
        {"com.apple.CoreSimulator.SimRuntime.iOS-17-5", "iOS 17.5"},
        {"com.apple.CoreSimulator.SimRuntime.iOS-18-0", "iOS 18.0"},
        {"com.apple.CoreSimulator.SimRuntime.iOS-17-0-1", "iOS 17.0.1"},
        {"com.apple.CoreSimulator.SimRuntime.iOS", "iOS"},
        {"...", "..."},
        {"x.IOS--17--2", "IOS 17.2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iOSSimulatorPlatform::simulatorOSVersion(c.runtime), QString::fromUtf8(c.version)) << c.runtime;
}

TEST_F(iOSSimulatorPlatformTest, ScanKeepsAvailableIPhonesAndIPadsOfIOSRuntimes)
{
    auto platform = makePlatform();
    SystemLogCapture capture;
    const QList<Device> devices = runTask(platform->discoverDevices());
    QStringList names;
    for (const Device& device : devices)
        names << device.name;
    EXPECT_EQ(names, (QStringList{"iPad Air", "iPhone 15", "iPhone SE"}))
        << "sorted by name; other systems, renamed, unavailable and malformed entries left out";
    const Device& phone = devices[1];
    EXPECT_EQ(phone.id, "A1B2C3D4-0000-0000-0000-000000000001");
    EXPECT_EQ(phone.osVersion, "iOS 17.5");
    EXPECT_EQ(phone.platform, DevicePlatform::iOSSimulator);
    EXPECT_EQ(phone.transport, DeviceTransport::simulator);
    EXPECT_TRUE(phone.availableTransports.isEmpty());
    EXPECT_EQ(phone.connectionState, DeviceConnectionState::connected());
    EXPECT_TRUE(phone.isLaunched);
    for (const Device& other : {devices[0], devices[2]}) {
        EXPECT_EQ(other.connectionState, DeviceConnectionState::disconnected()) << other.name.toStdString();
        EXPECT_FALSE(other.isLaunched);
    }
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device", "開始掃描 iOS 模擬器清單"));
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device", "掃描完成：共 3 個可用模擬器，其中 1 個已啟動"));
    EXPECT_EQ(calls(), (QStringList{"-p", "simctl list devices -j"}));
}

TEST_F(iOSSimulatorPlatformTest, EmptyListingAndUnreadableListing)
{
    auto platform = makePlatform();
    write(m_dir.filePath("devices.json"), R"({"devices":{}})");
    SystemLogCapture capture;
    EXPECT_TRUE(runTask(platform->discoverDevices()).isEmpty());
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device", "掃描完成：共 0 個可用模擬器，其中 0 個已啟動"));

    for (const char* bad : {"not json", "[]", R"({"devices":[]})"}) {
        write(m_dir.filePath("devices.json"), bad);
        EXPECT_THROW(runTask(platform->discoverDevices()), JSONDecodingError) << bad;
    }

    write(m_dir.filePath("list-exit"), "1");
    try {
        runTask(platform->discoverDevices());
        FAIL() << "no error";
    } catch (const ProcessRunnerError& error) {
        EXPECT_EQ(error.errorCase(), ProcessRunnerError::Case::nonZeroExit);
    }
}

TEST_F(iOSSimulatorPlatformTest, MissingToolsStopTheScanBeforeAnyListing)
{
    auto platform = makePlatform();
    // No active developer folder.
    QFile::remove(m_dir.filePath("developer-dir"));
    EXPECT_FALSE(runTask(platform->checkToolsAvailable()));
    // A developer folder without simctl.
    write(m_dir.filePath("developer-dir"), m_dir.filePath("Nowhere").toUtf8());
    try {
        runTask(platform->discoverDevices());
        FAIL() << "no error";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.errorCase(), PlatformError::Case::toolchainUnavailable);
    }
    EXPECT_FALSE(calls().contains("simctl list devices -j"));

    settings.xcodeSelectPath = m_dir.filePath("no-xcode-select");
    EXPECT_FALSE(runTask(makePlatform()->checkToolsAvailable()));
}

TEST_F(iOSSimulatorPlatformTest, ProbeAndReachability)
{
    auto platform = makePlatform();
    const struct {
        const char* udid;
        bool launched;
        bool reachable;
    } cases[] = {
        {"A1B2C3D4-0000-0000-0000-000000000001", true, true},
        {"IPAD-AIR", false, false},
        {"GONE", true, false}, // booted but unavailable: the probe says running, reachability says lost
        {"WATCH", true, true}, // any runtime is searched
        {"NOT-LISTED", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runTask(platform->probeLaunchState(simulator(c.udid))),
                  (Platform::LaunchState{c.launched, std::nullopt}))
            << c.udid;
        EXPECT_EQ(runTask(platform->isConnected(simulator(c.udid))), c.reachable) << c.udid;
    }
    write(m_dir.filePath("devices.json"), "garbage");
    EXPECT_EQ(runTask(platform->probeLaunchState(simulator("IPAD-AIR", true))), (Platform::LaunchState{true, std::nullopt}))
        << "an unreadable listing falls back to the record's own answer";
    EXPECT_FALSE(runTask(platform->isConnected(simulator("A1B2C3D4-0000-0000-0000-000000000001"))));
}

TEST_F(iOSSimulatorPlatformTest, BootFlowBootsWaitsAndPollsSpringBoard)
{
    settings.openPath = m_dir.filePath("open");
    auto platform = makePlatform();
    write(m_dir.filePath("springboard-ready-after"), "3");
    // A budget far above three probes: on a loaded machine each probe (a real process) can take a while.
    settings.springBoardBudget = 30.0;
    platform = makePlatform();
    SystemLogCapture capture;
    EXPECT_EQ(runTask(platform->bootDevice(simulator("IPAD-AIR")), 60000), std::nullopt);
    EXPECT_EQ(calls(), (QStringList{"simctl list devices -j", "simctl boot IPAD-AIR", "open -a Simulator",
                                    "simctl bootstatus IPAD-AIR -b",
                                    "simctl spawn IPAD-AIR launchctl print system/com.apple.SpringBoard",
                                    "simctl spawn IPAD-AIR launchctl print system/com.apple.SpringBoard",
                                    "simctl spawn IPAD-AIR launchctl print system/com.apple.SpringBoard"}));
    for (const char* line : {"iOS Simulator boot：IPAD-AIR", "iOS Simulator 等待 framework boot 完成…",
                             "iOS Simulator framework boot 完成，等待 SpringBoard render…",
                             "iOS Simulator SpringBoard ready（額外 ", "iOS Simulator 完整啟動：IPAD-AIR"})
        EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device", QString::fromUtf8(line))) << line;

    // Now booted: connect runs the flow again, which costs one listing and logs nothing.
    clearCalls();
    SystemLogCapture quiet;
    runTask(platform->connect(simulator("IPAD-AIR")));
    EXPECT_EQ(calls(), QStringList{"simctl list devices -j"});
    EXPECT_FALSE(quiet.contains("com.kestrand.Orvex.Device", "iOS Simulator"));
}

TEST_F(iOSSimulatorPlatformTest, BootFlowFailures)
{
    auto platform = makePlatform();
    try {
        runTask(platform->bootDevice(simulator("NOT-LISTED")));
        FAIL() << "no error";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.errorCase(), PlatformError::Case::deviceNotFound);
        EXPECT_EQ(error.text(), "NOT-LISTED");
    }

    write(m_dir.filePath("boot-error"), "Unable to boot device in current state: Booted");
    try {
        runTask(platform->bootDevice(simulator("IPAD-AIR")));
        FAIL() << "no error";
    } catch (const ProcessRunnerError& error) {
        EXPECT_EQ(error.errorCase(), ProcessRunnerError::Case::nonZeroExit);
        EXPECT_TRUE(error.userMessage().contains("Unable to boot device")) << "simctl's own message is kept";
    }
    EXPECT_FALSE(calls().contains("simctl bootstatus IPAD-AIR -b")) << "nothing runs after a failed boot";

    write(m_dir.filePath("devices.json"), "{");
    try {
        runTask(platform->bootDevice(simulator("IPAD-AIR")));
        FAIL() << "no error";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.userMessage(), "命令執行失敗：無法取得模擬器狀態");
    }
}

TEST_F(iOSSimulatorPlatformTest, SlowBootStatusAndSilentSpringBoardStillFinish)
{
    settings.bootStatusTimeout = 0.3;
    auto platform = makePlatform();
    write(m_dir.filePath("bootstatus-sleep"), "5");
    write(m_dir.filePath("springboard-ready-after"), "0");
    SystemLogCapture capture;
    EXPECT_EQ(runTask(platform->bootDevice(simulator("IPAD-AIR")), 15000), std::nullopt);
    EXPECT_GE(calls().filter("simctl spawn").size(), 2) << "probed until the budget ran out";
    EXPECT_FALSE(capture.contains("com.kestrand.Orvex.Device", "SpringBoard ready"));
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device", "iOS Simulator 完整啟動：IPAD-AIR"));
}

TEST_F(iOSSimulatorPlatformTest, LocationsAreNotificationPostsForThatSimulator)
{
    auto platform = makePlatform();
    runTask(platform->setLocation(simulator("A1B2C3D4-0000-0000-0000-000000000001"), 25.033, 121.565));
    runTask(platform->disconnect(simulator("A1B2C3D4-0000-0000-0000-000000000001")));
    ASSERT_EQ(center.posts.size(), 2);
    EXPECT_EQ(center.posts[0].userInfo,
              SimulatorLocationSender::locationUserInfo(25.033, 121.565, {"A1B2C3D4-0000-0000-0000-000000000001"}));
    EXPECT_EQ(center.posts[1].userInfo, SimulatorLocationSender::clearUserInfo({"A1B2C3D4-0000-0000-0000-000000000001"}));
    EXPECT_TRUE(calls().isEmpty()) << "moving a simulator runs no tool";
    EXPECT_FALSE(platform->resolvedDeviceName(simulator("x")));
}

TEST_F(iOSSimulatorPlatformTest, HubScansBootsConnectsAndLosesASimulator)
{
    auto sender = std::make_shared<SimulatorLocationSender>(center);
    auto platform = std::make_shared<iOSSimulatorPlatform>(sender, settings);
    DeviceManager::Platforms platforms;
    platforms.simulator = DeviceManager::ScanningPlatform::of(platform);
    VirtualClock hubClock;
    DeviceManager manager(std::move(platforms), std::make_shared<WiFiHostMap>(m_dir.filePath("map.json")), hubClock);
    runTask(manager.refreshSimulators());
    ASSERT_EQ(manager.simulatorDevices().size(), 3);
    EXPECT_EQ(manager.simulatorToolsAvailable(), true);

    int asked = 0;
    manager.setRequestBootConfirmation([&](Device) -> QCoro::Task<bool> {
        ++asked;
        co_return true;
    });
    Device ipad = manager.simulatorDevices()[0];
    runTask(manager.connect(ipad));
    EXPECT_EQ(asked, 1);
    const Device connected = manager.simulatorDevices()[0];
    EXPECT_EQ(connected.connectionState, DeviceConnectionState::connected());
    EXPECT_TRUE(connected.isLaunched);

    EXPECT_EQ(runTask(manager.broadcastLocation(1.5, 2.5)), (DeviceHub::BroadcastResult{2, 0, 0, 2}))
        << "the iPad and the already booted iPhone";
    setState("IPAD-AIR", "Shutdown");
    runTask(manager.checkReachability());
    EXPECT_EQ(manager.simulatorDevices()[0].connectionState,
              DeviceConnectionState::error("iOS Simulator 失聯（已關閉或關機）"));

    // The tools go away: every simulator row goes with them.
    QFile::remove(m_dir.filePath("developer-dir"));
    runTask(manager.refreshSimulators());
    EXPECT_TRUE(manager.simulatorDevices().isEmpty());
    EXPECT_EQ(manager.simulatorToolsAvailable(), false);
}
