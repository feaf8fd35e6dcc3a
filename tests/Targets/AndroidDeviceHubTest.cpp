// The Android platform inside the real device hub: a scan fills the hub's Android lists, a connect reports its
// stages into the record, and a broadcast to a device that vanished from adb becomes one device-lost event even
// though both the platform and the fan-out report it.
#include "Orvex/Data/LogFileManager.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Platform/SerialFileWriter.h"
#include "Orvex/Targets/AndroidPlatform.h"

#include "tests/support/FakeAndroidSdk.h"
#include "tests/support/TaskRunner.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;
using orvex::androidtest::FakeAndroidSdk;
using orvex::androidtest::runAdvancingClock;
using orvex::androidtest::S;
using orvex::androidtest::ScopedEnvironment;
using orvex::test::runTask;

namespace {

class AndroidHub : public ::testing::Test {
protected:
    AndroidHub()
        : defaults(dir.filePath(QStringLiteral("defaults.json"))),
          android(std::make_shared<AndroidPlatform>(defaults, clock)),
          manager(makePlatforms(android), std::make_shared<WiFiHostMap>(dir.filePath(QStringLiteral("wifi.json"))),
                  clock)
    {
    }

    static DeviceManager::Platforms makePlatforms(const std::shared_ptr<AndroidPlatform>& android)
    {
        DeviceManager::Platforms platforms;
        platforms.android = DeviceManager::ScanningPlatform::of(android, &AndroidPlatform::isToolsUnavailable);
        return platforms;
    }

    std::optional<Device> listed(const QString& id) const
    {
        for (const Device& device : manager.devices()) {
            if (device.id == id)
                return device;
        }
        return std::nullopt;
    }

    FakeAndroidSdk sdk;
    QTemporaryDir dir;
    UserDefaults defaults;
    VirtualClock clock;
    std::shared_ptr<AndroidPlatform> android;
    DeviceManager manager;
};

} // namespace

TEST_F(AndroidHub, ScanConnectAndLoseAPhone)
{
    sdk.respond(S({"devices", "-l"}), QStringLiteral("List of devices attached\nR58M1 device usb:1-1 model:Pixel_8\n"));
    sdk.respond(S({"-s", "R58M1", "shell", "getprop", "ro.build.version.release"}), QStringLiteral("15\n"));
    sdk.respond(S({"-s", "R58M1", "get-state"}), QStringLiteral("device\n"));
    sdk.respond(S({"-s", "R58M1", "shell", "pm", "list", "packages"}), QStringLiteral("package:com.kestrand.orvex.tovrin\n"));
    sdk.respond(S({"-s", "R58M1", "shell", "appops", "get"}), QStringLiteral("MOCK_LOCATION: allow\n"));

    runTask(manager.refreshAndroidDevices(2));
    EXPECT_EQ(manager.androidToolsAvailable(), true);
    const auto phone = listed(QStringLiteral("R58M1"));
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->name, QStringLiteral("Pixel 8"));
    EXPECT_EQ(phone->osVersion, QStringLiteral("Android 15"));
    EXPECT_EQ(manager.androidPhysicalDevices().size(), 1);

    runTask(manager.connect(*phone));
    EXPECT_EQ(listed(QStringLiteral("R58M1"))->connectionState, DeviceConnectionState::connected());
    EXPECT_EQ(listed(QStringLiteral("R58M1"))->connectionStage, std::nullopt);

    sdk.respond(S({"-s", "R58M1", "shell", "am", "broadcast"}), QStringLiteral("Broadcast completed: result=0\n"), 0, {}, 1);
    EXPECT_EQ(runTask(manager.broadcastLocation(25.0339639, 121.5644722)), (DeviceHub::BroadcastResult{1, 0, 0, 1}));
    EXPECT_EQ(listed(QStringLiteral("R58M1"))->connectionState, DeviceConnectionState::simulating());

    // The phone is unplugged: the next broadcast fails and adb no longer knows it.
    sdk.respond(S({"-s", "R58M1", "shell", "am", "broadcast"}), QString(), 1, QStringLiteral("error: device 'R58M1' not found\n"), 2);
    sdk.respond(S({"-s", "R58M1", "get-state"}), QString(), 1, QStringLiteral("error: device 'R58M1' not found\n"));
    QSignalSpy lost(&manager, &DeviceHub::deviceLost);
    const DeviceHub::BroadcastResult result = runTask(manager.broadcastLocation(25.04, 121.57));
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(result.sentTo, 1);
    ASSERT_EQ(result.missed.size(), 1);
    EXPECT_EQ(result.missed[0].deviceName, QStringLiteral("Pixel 8"));
    orvex::test::processEvents(10);
    ASSERT_EQ(lost.count(), 1);
    EXPECT_EQ(lost.at(0).at(0).value<DeviceHub::DeviceLostEvent>().deviceName, QStringLiteral("Pixel 8"));
    EXPECT_TRUE(listed(QStringLiteral("R58M1"))->connectionState.isError());
}

// The helper app refusing the clear at a disconnect (adb reaches the phone; the broadcast exits 1): the phone is
// warned about and marked as an iPhone is (row, file, quit, next start), and the log line says what became of the clear.
TEST_F(AndroidHub, AClearTheHelperRefusedMarksThePhone)
{
    const QString file = dir.filePath(QStringLiteral("places-left.json"));
    manager.setPlaceMarksFile(file);
    LogStore log(defaults, std::make_unique<LogFileManager>(dir.filePath(QStringLiteral("logs"))), LogStore::AppVersion{"1.0", "1"});
    manager.setLogStore(&log);
    sdk.respond(S({"devices", "-l"}), QStringLiteral("List of devices attached\nR58M1 device usb:1-1 model:Pixel_7\n"));
    sdk.respond(S({"-s", "R58M1", "get-state"}), QStringLiteral("device\n"));
    sdk.respond(S({"-s", "R58M1", "shell", "pm", "list", "packages"}), QStringLiteral("package:com.kestrand.orvex.tovrin\n"));
    sdk.respond(S({"-s", "R58M1", "shell", "appops", "get"}), QStringLiteral("MOCK_LOCATION: allow\n"));
    sdk.respond(S({"-s", "R58M1", "shell", "am", "broadcast", "-n", "com.kestrand.orvex.tovrin/.LocationBroadcastReceiver",
                   "-a", "com.kestrand.orvex.tovrin.SET_LOCATION"}),
                QStringLiteral("Broadcast completed: result=0\n"));
    sdk.respond(S({"-s", "R58M1", "shell", "am", "broadcast", "-n", "com.kestrand.orvex.tovrin/.LocationBroadcastReceiver",
                   "-a", "com.kestrand.orvex.tovrin.CLEAR_LOCATION"}),
                QString(), 1, QStringLiteral("Error: Broadcast refused\n"));
    runTask(manager.refreshAndroidDevices(2));
    runTask(manager.connect(*listed(QStringLiteral("R58M1"))));
    runTask(manager.broadcastLocation(25.0, 121.5));

    runTask(manager.disconnect(*listed(QStringLiteral("R58M1"))));
    const auto phone = listed(QStringLiteral("R58M1"));
    EXPECT_EQ(phone->connectionState, DeviceConnectionState::disconnected());
    EXPECT_TRUE(phone->mayKeepSimulatedPlace);
    EXPECT_EQ(manager.placesToAskAboutAtQuit(), QStringList{QStringLiteral("Pixel 7")});
    const LogEntry& said = log.entries().constLast();
    EXPECT_EQ(said.level, LogLevel::warn);
    EXPECT_TRUE(said.plainText().startsWith(
        QStringLiteral("已中斷 Pixel 7，但 Android 裝置可能仍停在模擬位置：清除指令沒有送達（Error: Broadcast refused）")))
        << said.plainText().toStdString();
    SerialFileWriter::flushPath(file);
    EXPECT_EQ(PlaceMarksFile::read(file), (QList<PlaceMark>{{QStringLiteral("R58M1"), QStringLiteral("Pixel 7")}}));
}

TEST_F(AndroidHub, MissingAdbMarksTheAndroidToolsUnavailable)
{
    ScopedEnvironment env;
    env.unset("ANDROID_HOME");
    runTask(manager.refreshAndroidDevices(2));
    EXPECT_EQ(manager.androidToolsAvailable(), false);
    EXPECT_TRUE(manager.androidEmulators().isEmpty());
}

TEST_F(AndroidHub, ConnectingAnImageStartsItsEmulatorFirst)
{
    sdk.setAvds({QStringLiteral("Pixel_7")});
    sdk.setAvdConfig(QStringLiteral("Pixel_7"), QStringLiteral("target=android-34\n"));
    // The emulator shows up in adb once the emulator tool was asked to start it.
    sdk.respondWithScript(S({"devices", "-l"}),
                          QStringLiteral("echo 'List of devices attached'\n"
                                         "[ -e '%1/launched-Pixel_7' ] && echo 'emulator-5554 device product:sdk'\nexit 0\n")
                              .arg(sdk.statePath()));
    sdk.respond(S({"-s", "emulator-5554", "shell", "getprop", "ro.boot.qemu.avd_name"}), QStringLiteral("Pixel_7\n"));
    sdk.respond(S({"-s", "emulator-5554", "shell", "getprop", "sys.boot_completed"}), QStringLiteral("1\n"));
    sdk.respond(S({"-s", "emulator-5554", "get-state"}), QStringLiteral("device\n"));
    sdk.respond(S({"-s", "emulator-5554", "shell", "pm", "list", "packages"}), QStringLiteral("package:com.kestrand.orvex.tovrin\n"));
    sdk.respond(S({"-s", "emulator-5554", "shell", "appops", "get"}), QStringLiteral("MOCK_LOCATION: allow\n"));

    runTask(manager.refreshAndroidDevices(0));
    const auto image = listed(QStringLiteral("Pixel_7"));
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->isLaunched);
    EXPECT_EQ(image->osVersion, QStringLiteral("Android 14"));

    int asked = 0;
    manager.setRequestBootConfirmation([&asked](Device) -> QCoro::Task<bool> {
        ++asked;
        co_return true;
    });
    runAdvancingClock(manager.connect(*image), clock);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(sdk.emulatorLaunched(QStringLiteral("Pixel_7")));
    const auto connected = listed(QStringLiteral("Pixel_7"));
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->connectionState, DeviceConnectionState::connected());
    EXPECT_EQ(connected->runtimeSerial, QStringLiteral("emulator-5554"));
    // Every command after the start addressed the emulator's adb serial, not the image name.
    for (const QStringList& call : sdk.adbCalls())
        EXPECT_NE(call.value(1), QStringLiteral("Pixel_7"));
}
