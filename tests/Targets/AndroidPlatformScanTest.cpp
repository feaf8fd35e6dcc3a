// The Android scan, launch probe, emulator start and reachability against the fake adb and emulator tools.
#include "Orvex/Targets/AndroidPlatform.h"

#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Targets/AndroidPlatformError.h"
#include "tests/support/FakeAndroidSdk.h"
#include "tests/support/TaskRunner.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;
using orvex::androidtest::FakeAndroidSdk;
using orvex::androidtest::runAdvancingClock;
using orvex::androidtest::S;
using orvex::androidtest::ScopedEnvironment;
using orvex::test::runTask;

namespace {

const QString kDevicesHeader = QStringLiteral("List of devices attached\n");

class AndroidScan : public ::testing::Test {
protected:
    AndroidScan() : defaults(dir.filePath(QStringLiteral("defaults.json"))), platform(defaults, clock) {}

    void answerAvdProperty(const QString& serial, const QString& avd)
    {
        sdk.respond({QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("getprop"),
                     QStringLiteral("ro.boot.qemu.avd_name")},
                    avd + u'\n');
    }

    FakeAndroidSdk sdk;
    QTemporaryDir dir;
    UserDefaults defaults;
    VirtualClock clock;
    AndroidPlatform platform;
};

Device emulatorRow(const QString& avd, std::optional<QString> serial = std::nullopt)
{
    Device device;
    device.id = avd;
    device.name = avd;
    device.platform = DevicePlatform::android;
    device.transport = DeviceTransport::simulator;
    device.availableTransports = {DeviceTransport::simulator};
    device.isLaunched = serial.has_value();
    device.runtimeSerial = serial;
    return device;
}

Device phoneRow(const QString& serial)
{
    Device device;
    device.id = serial;
    device.name = serial;
    device.platform = DevicePlatform::android;
    device.transport = DeviceTransport::usb;
    device.availableTransports = {DeviceTransport::usb};
    device.isLaunched = true;
    return device;
}

} // namespace

TEST_F(AndroidScan, EmulatorWiFiAndUnauthorisedDevicesBecomeRows)
{
    sdk.respond(S({"devices", "-l"}),
                kDevicesHeader + QStringLiteral("emulator-5554 device product:sdk model:sdk_gphone64 transport_id:1\n"
                                                "192.168.1.20:5555 device product:p model:Pixel_8 transport_id:2\n"
                                                "R58M123 unauthorized usb:1-1 transport_id:3\n"
                                                "emulator-5556 offline transport_id:4\n"
                                                "zz01 weird transport_id:5\n"));
    answerAvdProperty(QStringLiteral("emulator-5554"), QStringLiteral("Pixel_7_API_34"));
    sdk.respond(S({"-s", "emulator-5554", "shell", "getprop", "ro.build.version.release"}), QStringLiteral("14\n"));
    sdk.respond(S({"-s", "192.168.1.20:5555", "shell", "getprop", "ro.build.version.release"}), QStringLiteral("15\n"));
    // emulator-5556 never tells its name (no property, console not up).
    sdk.respond(S({"-s", "emulator-5556", "emu"}), QStringLiteral("KO\n"), 1);
    sdk.setAvds({QStringLiteral("Pixel_7_API_34"), QStringLiteral("b_tablet"), QStringLiteral("Automotive_32"),
                 QStringLiteral("Old_20")});
    sdk.setAvdConfig(QStringLiteral("Automotive_32"), QStringLiteral("target=android-32\n"));
    sdk.setAvdConfig(QStringLiteral("Old_20"), QStringLiteral("target=android-20\n"));

    SystemLogCapture log;
    const QList<Device> rows = runAdvancingClock(platform.discoverDevices(), clock);

    QStringList names;
    for (const Device& row : rows)
        names << row.name;
    // By code point: capitals before small letters, a blank before "_"; the unnamed emulator keeps its serial.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Automotive_32"),
                                  QStringLiteral("Old_20"), QStringLiteral("Pixel 8"), QStringLiteral("Pixel_7_API_34"),
                                  QStringLiteral("R58M123"), QStringLiteral("b_tablet"),
                                  QStringLiteral("emulator-5556"), QStringLiteral("zz01")}));

    auto row = [&](const QString& id) {
        for (const Device& d : rows) {
            if (d.id == id)
                return d;
        }
        ADD_FAILURE() << "no row " << id.toStdString();
        return Device();
    };
    Device expected = emulatorRow(QStringLiteral("Pixel_7_API_34"), QStringLiteral("emulator-5554"));
    expected.osVersion = QStringLiteral("Android 14");
    EXPECT_EQ(row(QStringLiteral("Pixel_7_API_34")), expected);

    const Device wifi = row(QStringLiteral("192.168.1.20:5555"));
    EXPECT_EQ(wifi.name, QStringLiteral("Pixel 8"));
    EXPECT_EQ(wifi.transport, DeviceTransport::wifi);
    EXPECT_EQ(wifi.availableTransports, QSet<DeviceTransport>{DeviceTransport::wifi});
    EXPECT_EQ(wifi.osVersion, QStringLiteral("Android 15"));
    EXPECT_EQ(wifi.connectionState, DeviceConnectionState::disconnected());
    EXPECT_EQ(wifi.runtimeSerial, std::nullopt);

    const Device unauthorised = row(QStringLiteral("R58M123"));
    EXPECT_EQ(unauthorised.transport, DeviceTransport::usb);
    EXPECT_EQ(unauthorised.connectionState,
              DeviceConnectionState::error(QStringLiteral("USB 偵錯未授權，請拔接 USB 後在裝置上允許")));
    EXPECT_TRUE(unauthorised.osVersion.isEmpty());
    EXPECT_TRUE(unauthorised.isLaunched);

    const Device unnamed = row(QStringLiteral("emulator-5556"));
    EXPECT_EQ(unnamed.connectionState, DeviceConnectionState::error(QStringLiteral("裝置 offline，請拔接 USB 重試")));
    EXPECT_EQ(unnamed.runtimeSerial, QStringLiteral("emulator-5556"));
    EXPECT_EQ(row(QStringLiteral("zz01")).connectionState,
              DeviceConnectionState::error(QStringLiteral("未知 adb 狀態：weird")));

    Device image = emulatorRow(QStringLiteral("Automotive_32"));
    image.osVersion = QStringLiteral("Android 12L");
    EXPECT_EQ(row(QStringLiteral("Automotive_32")), image);
    EXPECT_TRUE(row(QStringLiteral("Old_20")).osVersion.isEmpty());
    EXPECT_TRUE(row(QStringLiteral("b_tablet")).osVersion.isEmpty());

    // No property was read for entries that are not in state "device".
    for (const QStringList& call : sdk.adbCalls())
        EXPECT_FALSE(call.contains(QStringLiteral("ro.build.version.release")) && call.value(1) == QStringLiteral("R58M123"));
    EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.Device"),
                             QStringLiteral("Android 掃描完成：共 8 台（5 已啟動 / 5 可達）")));
}

TEST_F(AndroidScan, EmptyAndMissingTools)
{
    sdk.respond(S({"devices", "-l"}), kDevicesHeader);
    {
        SystemLogCapture log;
        EXPECT_TRUE(runTask(platform.discoverDevices()).isEmpty());
        EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.Device"),
                                 QStringLiteral("Android 掃描完成：共 0 台（0 已啟動 / 0 可達）")));
    }
    sdk.clearCalls();
    ScopedEnvironment env;
    env.unset("ANDROID_HOME");
    SystemLogCapture log;
    try {
        runTask(platform.discoverDevices());
        ADD_FAILURE() << "scan without adb succeeded";
    } catch (const AndroidPlatformError& error) {
        EXPECT_EQ(error.errorCase(), AndroidPlatformError::Case::adbNotFound);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.Device"), QStringLiteral("未偵測到 adb，跳過 Android 裝置掃描")));
    EXPECT_TRUE(sdk.calls().isEmpty());
}

TEST_F(AndroidScan, LaunchProbeAndReachability)
{
    sdk.respond(S({"devices", "-l"}), kDevicesHeader + QStringLiteral("emulator-5560 offline\nemulator-5562 device\n"), 0, {}, 1);
    sdk.respond(S({"devices", "-l"}), QString(), 1, QStringLiteral("adb: server gone\n"), 2);
    answerAvdProperty(QStringLiteral("emulator-5560"), QStringLiteral("Pixel_7"));
    answerAvdProperty(QStringLiteral("emulator-5562"), QStringLiteral("Other"));
    sdk.respond(S({"-s", "R58M1", "get-state"}), QStringLiteral("offline\n"));
    sdk.respond(S({"-s", "emulator-5560", "get-state"}), QStringLiteral("device\n"));

    EXPECT_EQ(runTask(platform.probeLaunchState(phoneRow(QStringLiteral("R58M1")))), (Platform::LaunchState{false, {}}));
    // Listed as offline, but answering with the right name: running.
    EXPECT_EQ(runTask(platform.probeLaunchState(emulatorRow(QStringLiteral("Pixel_7")))),
              (Platform::LaunchState{true, QStringLiteral("emulator-5560")}));
    // The device list fails: the record's own values stand.
    EXPECT_EQ(runTask(platform.probeLaunchState(emulatorRow(QStringLiteral("Pixel_7"), QStringLiteral("emulator-9")))),
              (Platform::LaunchState{true, QStringLiteral("emulator-9")}));

    sdk.clearCalls();
    EXPECT_TRUE(runTask(platform.isConnected(emulatorRow(QStringLiteral("Pixel_7"), QStringLiteral("emulator-5560")))));
    EXPECT_FALSE(runTask(platform.isConnected(phoneRow(QStringLiteral("R58M1")))));
    EXPECT_EQ(sdk.adbCalls(), (QList<QStringList>{S({"-s", "emulator-5560", "get-state"}), S({"-s", "R58M1", "get-state"})}));
}

TEST_F(AndroidScan, StartOfARunningImageLaunchesNothing)
{
    sdk.respond(S({"devices", "-l"}), kDevicesHeader + QStringLiteral("emulator-5554 device\n"));
    answerAvdProperty(QStringLiteral("emulator-5554"), QStringLiteral("Pixel_7"));
    EXPECT_EQ(runAdvancingClock(platform.startEmulator(emulatorRow(QStringLiteral("Pixel_7"))), clock),
              QStringLiteral("emulator-5554"));
    EXPECT_FALSE(sdk.emulatorLaunched(QStringLiteral("Pixel_7")));
}

TEST_F(AndroidScan, StartWaitsForItsOwnEmulatorThenForTheBoot)
{
    const QStringList list = S({"devices", "-l"});
    // Calls 1 and 2: the probe and the known set (an old emulator of another image). Then the polls: another
    // image comes up, ours shows up offline, then in state "device".
    sdk.respond(list, kDevicesHeader + QStringLiteral("emulator-5554 device\n"), 0, {}, 1);
    sdk.respond(list, kDevicesHeader + QStringLiteral("emulator-5554 device\n"), 0, {}, 2);
    sdk.respond(list, kDevicesHeader + QStringLiteral("emulator-5554 device\nemulator-5556 device\n"), 0, {}, 3);
    sdk.respond(list, kDevicesHeader + QStringLiteral("emulator-5554 device\nemulator-5556 device\nemulator-5558 offline\n"), 0, {}, 4);
    sdk.respond(list, kDevicesHeader + QStringLiteral("emulator-5554 device\nemulator-5556 device\nemulator-5558 device\n"));
    answerAvdProperty(QStringLiteral("emulator-5554"), QStringLiteral("Old"));
    answerAvdProperty(QStringLiteral("emulator-5556"), QStringLiteral("Other"));
    answerAvdProperty(QStringLiteral("emulator-5558"), QStringLiteral("Pixel_7"));
    const QStringList boot = S({"-s", "emulator-5558", "shell", "getprop", "sys.boot_completed"});
    sdk.respond(boot, QString(), 0, {}, 1);
    sdk.respond(boot, QStringLiteral("1\n"));

    SystemLogCapture log;
    EXPECT_EQ(runAdvancingClock(platform.startEmulator(emulatorRow(QStringLiteral("Pixel_7"))), clock),
              QStringLiteral("emulator-5558"));
    EXPECT_TRUE(sdk.emulatorLaunched(QStringLiteral("Pixel_7")));
    // Recognised at the third poll (9 s), booted after one more boot poll (2 s).
    EXPECT_NEAR(clock.now(), 11.0, 0.6);
    EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.Device"),
                             QStringLiteral("emulator Pixel_7 adb 就緒（9s）→ emulator-5558，等待 framework boot 完成…")));
    EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.Device"), QStringLiteral("emulator Pixel_7 完整啟動（11s）→ emulator-5558")));
    const auto calls = sdk.calls();
    EXPECT_TRUE(calls.contains(S({"emulator", "-avd", "Pixel_7"})));
    // The other new emulator in state "device" was asked for its name; ours was not asked while offline.
    int askedOurs = 0;
    for (const auto& call : sdk.adbCalls())
        askedOurs += call.value(1) == QStringLiteral("emulator-5558") && call.contains(QStringLiteral("ro.boot.qemu.avd_name"));
    EXPECT_EQ(askedOurs, 1);
}

TEST_F(AndroidScan, StartGivesUpAfterItsBudgetAndToleratesASlowBoot)
{
    sdk.respond(S({"devices", "-l"}), kDevicesHeader);
    SystemLogCapture log;
    try {
        runAdvancingClock(platform.startEmulator(emulatorRow(QStringLiteral("Pixel_7"))), clock, 1.0);
        ADD_FAILURE() << "start succeeded without an emulator";
    } catch (const AndroidPlatformError& error) {
        EXPECT_EQ(error.errorCase(), AndroidPlatformError::Case::commandFailed);
        EXPECT_EQ(error.userMessage(), QStringLiteral("adb 命令執行失敗：emulator 啟動逾時（120 秒）：Pixel_7"));
    }
    EXPECT_GE(clock.now(), 120.0);
    EXPECT_LE(clock.now(), 124.0);
    EXPECT_TRUE(sdk.emulatorLaunched(QStringLiteral("Pixel_7")));
    EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.Device"), QStringLiteral("[Pixel_7] 等候啟動 15s，新增 emulator：（無）")));

    // A shorter budget, and an emulator that comes up but never finishes booting: its serial is still returned.
    platform.setEmulatorTimings({10, 1, 4});
    sdk.removeResponses(S({"devices", "-l"}));
    sdk.respondWithScript(S({"devices", "-l"}),
                          QStringLiteral("echo 'List of devices attached'\n"
                                         "[ -e \"%1/launched-Slow\" ] && echo 'emulator-5570 device'\nexit 0\n")
                              .arg(sdk.statePath()));
    answerAvdProperty(QStringLiteral("emulator-5570"), QStringLiteral("Slow"));
    const double start = clock.now();
    EXPECT_EQ(runAdvancingClock(platform.startEmulator(emulatorRow(QStringLiteral("Slow"))), clock),
              QStringLiteral("emulator-5570"));
    EXPECT_GE(clock.now() - start, 5.0);
    EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.Device"),
                             QStringLiteral("emulator Slow framework boot 等待逾時")));
}

TEST_F(AndroidScan, StartWithoutEmulatorTool)
{
    FakeAndroidSdk bare(false);
    bare.respond(S({"devices", "-l"}), kDevicesHeader);
    try {
        runTask(platform.startEmulator(emulatorRow(QStringLiteral("Pixel_7"))));
        ADD_FAILURE() << "start succeeded without the emulator tool";
    } catch (const AndroidPlatformError& error) {
        EXPECT_EQ(error.errorCase(), AndroidPlatformError::Case::adbNotFound);
    }
}

TEST(AndroidPlatformTables, AdbStatesAndAndroidVersions)
{
    EXPECT_EQ(AndroidPlatform::connectionState(QStringLiteral("device")), DeviceConnectionState::disconnected());
    EXPECT_EQ(AndroidPlatform::connectionState(QStringLiteral("Device")),
              DeviceConnectionState::error(QStringLiteral("未知 adb 狀態：Device")));
    const std::pair<qint64, const char*> levels[] = {{21, "5.0"}, {28, "9"}, {32, "12L"}, {36, "16"}};
    for (const auto& [level, version] : levels)
        EXPECT_EQ(AndroidPlatform::androidVersionByAPILevel(level), QString::fromUtf8(version));
    for (qint64 level : {20, 37, 0, -1})
        EXPECT_EQ(AndroidPlatform::androidVersionByAPILevel(level), std::nullopt);
}
