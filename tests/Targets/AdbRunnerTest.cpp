// The adb command layer against the fake adb and emulator: the commands it runs, how it reads their answers,
// and what it refuses before running anything.
#include "Orvex/Targets/AdbRunner.h"

#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Targets/AndroidPlatformError.h"
#include "tests/support/FakeAndroidSdk.h"
#include "tests/support/TaskRunner.h"

#include <gtest/gtest.h>

using namespace orvex;
using orvex::androidtest::FakeAndroidSdk;
using orvex::androidtest::runAdvancingClock;
using orvex::androidtest::S;
using orvex::androidtest::ScopedEnvironment;
using orvex::test::runTask;

namespace {

template<class F>
AndroidPlatformError::Case androidErrorOf(F&& f)
{
    try {
        f();
    } catch (const AndroidPlatformError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no AndroidPlatformError";
    return AndroidPlatformError::Case::adbNotFound;
}

template<class T>
AndroidPlatformError androidErrorFromTask(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const AndroidPlatformError& error) {
        return error;
    }
    ADD_FAILURE() << "task did not fail with AndroidPlatformError";
    return AndroidPlatformError::adbNotFound();
}

} // namespace

TEST(AdbRunnerLocate, SearchOrderFollowsTheSdkVariablesThenTheFixedPlaces)
{
    ScopedEnvironment env;
    env.set("HOME", "/home/u");
    env.set("ANDROID_HOME", "");
    env.unset("ANDROID_SDK_ROOT");
    QStringList candidates = AdbRunner::adbCandidates();
    EXPECT_EQ(candidates.value(0), QStringLiteral("/home/u/Library/Android/sdk/platform-tools/adb"));
    EXPECT_TRUE(candidates.contains(QStringLiteral("/home/u/Android/Sdk/platform-tools/adb")));
    EXPECT_TRUE(candidates.contains(QStringLiteral("/usr/lib/android-sdk/platform-tools/adb")));
    EXPECT_EQ(candidates.last(), QStringLiteral("/usr/bin/adb"));

    // A value ending in "/" is used as it stands.
    env.set("ANDROID_HOME", "/sdk/a/");
    env.set("ANDROID_SDK_ROOT", "/sdk/b");
    candidates = AdbRunner::adbCandidates();
    EXPECT_EQ(candidates.value(0), QStringLiteral("/sdk/a//platform-tools/adb"));
    EXPECT_EQ(candidates.value(1), QStringLiteral("/sdk/b/platform-tools/adb"));
}

TEST(AdbRunnerLocate, AndroidHomeWinsAndTheEmulatorBelongsToTheSameSdk)
{
    FakeAndroidSdk sdk;
    FakeAndroidSdk other;
    ScopedEnvironment env;
    env.set("ANDROID_HOME", QFile::encodeName(sdk.sdkPath()));
    env.set("ANDROID_SDK_ROOT", QFile::encodeName(other.sdkPath()));
    EXPECT_EQ(AdbRunner::locateAdb(), sdk.adbPath());
    EXPECT_EQ(AdbRunner::locateEmulator(), sdk.emulatorPath());

    // A file that is not executable is passed over.
    QFile::setPermissions(sdk.adbPath(), QFileDevice::ReadOwner);
    EXPECT_EQ(AdbRunner::locateAdb(), other.adbPath());
}

TEST(AdbRunnerLocate, NothingFoundWithoutTools)
{
    FakeAndroidSdk sdk(false);
    EXPECT_TRUE(AdbRunner::locateAdb().has_value());
    EXPECT_FALSE(AdbRunner::locateEmulator().has_value());
    ScopedEnvironment env;
    env.unset("ANDROID_HOME");
    EXPECT_FALSE(AdbRunner::locateAdb().has_value());
    EXPECT_FALSE(AdbRunner::locateEmulator().has_value());
}

TEST(AdbRunnerParse, DeviceList)
{
    struct Case {
        const char* output;
        QList<AdbRunner::AdbDevice> expected;
    };
    const Case cases[] = {
        {"List of devices attached\n\n* daemon not running; starting now at tcp:5037\n* daemon started successfully\n",
         {}},
        {"List of devices attached\nemulator-5554    device product:sdk_gphone64 model:sdk_gphone64_arm64 "
         "device:emu64a transport_id:1\n",
         {{"emulator-5554", "device", QStringLiteral("sdk gphone64 arm64")}}},
        {"single\nR58M123\tdevice\n  R58M999   unauthorized usb:1-1 transport_id:3  \r\n",
         {{"R58M999", "unauthorized", std::nullopt}}},
        {"192.168.1.20:5555 offline model: product:x\nabc device model:A_B model:C\n",
         {{"192.168.1.20:5555", "offline", QString()}, {"abc", "device", QStringLiteral("A B")}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AdbRunner::parseDevices(QString::fromUtf8(c.output)), c.expected) << c.output;
}

TEST(AdbRunnerParse, HelperVersionFromPackageDump)
{
    struct Case {
        const char* dump;
        std::optional<AdbRunner::TovrinVersion> expected;
    };
    const Case cases[] = {
        {"Packages:\n  Package [com.kestrand.orvex.tovrin]\n    versionCode=7 minSdk=26 targetSdk=34\n"
         "    versionName=1.2.0\n",
         AdbRunner::TovrinVersion{7, "1.2.0"}},
        // Two package entries: the first qualifying lines win; a bad first code is skipped.
        {"versionCode=abc\nversionName=2.0\nversionCode=12 minSdk=1\nversionName=3.0\n",
         AdbRunner::TovrinVersion{12, "2.0"}},
        {"versionCode=5\nversionName=\nversionName=1.0\n", std::nullopt},
        {"versionName=1.0\n", std::nullopt},
        {"", std::nullopt},
        {"versionCode=-3\r\nversionName= 0.9 \r\n", AdbRunner::TovrinVersion{-3, "0.9"}},
        {"versionCode=99999999999999999999\nversionName=1\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AdbRunner::parseTovrinVersion(QString::fromUtf8(c.dump)), c.expected) << c.dump;
}

TEST(AdbRunnerParse, AvdApiLevel)
{
    struct Case {
        const char* config;
        std::optional<qint64> expected;
    };
    const Case cases[] = {
        {"avd.ini.encoding=UTF-8\ntarget=android-34\n", 34},
        {"  target=Google Inc.:Google APIs:android-32  \n", 32},
        {"target=android-S\n", std::nullopt},
        {"target=\n", std::nullopt},
        {"target=android-\ntarget=android-30\n", std::nullopt},
        {"image.sysdir.1=system-images/android-33/\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AdbRunner::parseAvdApiLevel(QString::fromUtf8(c.config)), c.expected) << c.config;

    FakeAndroidSdk sdk;
    sdk.setAvdConfig(QStringLiteral("Pixel_7_API_34"), QStringLiteral("target=android-34\n"));
    EXPECT_EQ(AdbRunner::avdInfo(QStringLiteral("Pixel_7_API_34")),
              (AdbRunner::AvdInfo{QStringLiteral("Pixel_7_API_34"), 34}));
    EXPECT_EQ(AdbRunner::avdInfo(QStringLiteral("Missing")), (AdbRunner::AvdInfo{QStringLiteral("Missing"), {}}));
}

TEST(AdbRunnerParse, BroadcastJudgement)
{
    const QString longOutput = QString(300, u'x');
    struct Case {
        ProcessResult result;
        std::optional<QString> failure; // nullopt: accepted
    };
    const Case cases[] = {
        {{0, QStringLiteral("Broadcasting: Intent { act=x }\nBroadcast completed: result=0\n"), {}}, std::nullopt},
        {{0, longOutput, {}}, QStringLiteral("Receiver 沒收到 broadcast（stdout: ") + longOutput.left(200) + u')'},
        {{1, {}, {}}, QStringLiteral("exit 1")},
        {{255, QStringLiteral("Broadcast completed: result=0"), QStringLiteral("error: device offline\n")},
         QStringLiteral("error: device offline\n")},
    };
    for (const Case& c : cases) {
        try {
            AdbRunner::checkBroadcastResult(c.result);
            EXPECT_FALSE(c.failure.has_value());
        } catch (const AndroidPlatformError& error) {
            EXPECT_EQ(error.errorCase(), AndroidPlatformError::Case::broadcastFailed);
            EXPECT_EQ(error.payload(), c.failure.value_or(QStringLiteral("<accepted>")));
        }
    }
}

TEST(AdbRunnerWiFi, InputThatCouldSteerAdbIsRefusedBeforeAnyCommand)
{
    FakeAndroidSdk sdk;
    struct Case {
        const char* host;
        qint64 port;
        const char* code;
    };
    const Case refused[] = {
        {"-H", 5555, "123456"},                 // would be read as an adb option
        {"--one-device", 5555, "123456"},
        {"192.168.1.20;reboot", 5555, "123456"},
        {"host name", 5555, "123456"},
        {"", 5555, "123456"},
        {"192.168.1.20", 0, "123456"},
        {"192.168.1.20", 65536, "123456"},
        {"192.168.1.20", -1, "123456"},
        {"192.168.1.20", 37251, "12345"},
        {"192.168.1.20", 37251, "1234567"},
        {"192.168.1.20", 37251, "12a456"},
        {"192.168.1.20", 37251, " 123456"},
    };
    for (const Case& c : refused) {
        const QString host = QString::fromUtf8(c.host);
        auto error = androidErrorFromTask(AdbRunner::pair(host, c.port, QString::fromUtf8(c.code)));
        EXPECT_EQ(error.errorCase(), AndroidPlatformError::Case::invalidWiFiInput) << c.host << " " << c.port;
        EXPECT_TRUE(error.userMessage().contains(QStringLiteral("\n可能原因："))) << error.userMessage().toStdString();
        if (QByteArray(c.code) == "123456" || c.port < 1 || c.port > 65535) {
            error = androidErrorFromTask(AdbRunner::connect(host, c.port));
            EXPECT_EQ(error.errorCase(), AndroidPlatformError::Case::invalidWiFiInput) << c.host;
        }
    }
    EXPECT_TRUE(sdk.calls().isEmpty());

    // Addresses and host names that are fine go through.
    sdk.respond(S({"connect"}), QStringLiteral("connected to x\n"));
    for (const char* host : {"192.168.1.20", "pixel-7.local", "fe80::1%wlan0", "[fd00::2]"})
        EXPECT_NO_THROW(runTask(AdbRunner::connect(QString::fromUtf8(host), 5555))) << host;
    EXPECT_EQ(sdk.adbCalls().size(), 4);
    EXPECT_EQ(sdk.adbCalls().value(0), S({"connect", "192.168.1.20:5555"}));
}

TEST(AdbRunnerWiFi, PairingIsJudgedByTheMarkerInEitherStream)
{
    FakeAndroidSdk sdk;
    const QStringList args = S({"pair", "192.168.1.20:37251", "123456"});
    sdk.respond(args, QString(), 0, QStringLiteral("Successfully PAIRED to 192.168.1.20:37251 [guid=adb-x]\n"), 1);
    sdk.respond(args, QStringLiteral("Failed: Wrong password or connection was dropped.\n"), 0,
                QStringLiteral("warning: x\n"), 2);
    EXPECT_NO_THROW(runTask(AdbRunner::pair(QStringLiteral("192.168.1.20"), 37251, QStringLiteral("123456"))));
    const auto error =
        androidErrorFromTask(AdbRunner::pair(QStringLiteral("192.168.1.20"), 37251, QStringLiteral("123456")));
    EXPECT_EQ(error.errorCase(), AndroidPlatformError::Case::wifiPairFailed);
    EXPECT_EQ(error.payload(), QStringLiteral("Failed: Wrong password or connection was dropped.\n\nwarning: x"));
    EXPECT_TRUE(error.userMessage().endsWith(QStringLiteral("adb 輸出：") + error.payload()));
    EXPECT_EQ(sdk.adbCalls(), (QList<QStringList>{args, args}));
}

TEST(AdbRunnerWiFi, ConnectionFailuresByTextAndByExitStatus)
{
    FakeAndroidSdk sdk;
    const QStringList args = S({"connect", "10.0.0.5:5555"});
    sdk.respond(args, QStringLiteral("failed to connect to '10.0.0.5:5555': Connection refused\n"), 0, {}, 1);
    sdk.respond(args, QStringLiteral("failed to connect to '10.0.0.5:5555': Connection refused\n"), 1, {}, 2);
    sdk.respond(args, QStringLiteral("already connected to 10.0.0.5:5555\n"), 0, {}, 3);
    const auto error = androidErrorFromTask(AdbRunner::connect(QStringLiteral("10.0.0.5"), 5555));
    EXPECT_EQ(error.errorCase(), AndroidPlatformError::Case::wifiConnectFailed);
    EXPECT_EQ(error.payload(), QStringLiteral("failed to connect to '10.0.0.5:5555': Connection refused"));
    EXPECT_THROW(runTask(AdbRunner::connect(QStringLiteral("10.0.0.5"), 5555)), ProcessRunnerError);
    EXPECT_NO_THROW(runTask(AdbRunner::connect(QStringLiteral("10.0.0.5"), 5555)));
}

TEST(AdbRunnerCommands, MissingAdbFailsOrAnswersNothing)
{
    FakeAndroidSdk sdk;
    ScopedEnvironment env;
    env.unset("ANDROID_HOME");
    EXPECT_EQ(androidErrorFromTask(AdbRunner::listDevices()).errorCase(), AndroidPlatformError::Case::adbNotFound);
    EXPECT_EQ(androidErrorFromTask(AdbRunner::getprop(QStringLiteral("x"), QStringLiteral("s"))).errorCase(),
              AndroidPlatformError::Case::adbNotFound);
    EXPECT_EQ(androidErrorFromTask(AdbRunner::isTovrinInstalled(QStringLiteral("s"))).errorCase(),
              AndroidPlatformError::Case::adbNotFound);
    EXPECT_EQ(androidErrorFromTask(AdbRunner::clearLocation(QStringLiteral("s"))).errorCase(),
              AndroidPlatformError::Case::adbNotFound);
    EXPECT_EQ(androidErrorFromTask(AdbRunner::pair(QStringLiteral("10.0.0.5"), 1, QStringLiteral("123456")))
                  .errorCase(),
              AndroidPlatformError::Case::adbNotFound);
    EXPECT_EQ(runTask(AdbRunner::getState(QStringLiteral("s"))), std::nullopt);
    EXPECT_TRUE(runTask(AdbRunner::listAvds()).isEmpty());
    EXPECT_TRUE(sdk.calls().isEmpty());
}

TEST(AdbRunnerCommands, DeviceQueries)
{
    FakeAndroidSdk sdk;
    sdk.respond(S({"devices", "-l"}), QStringLiteral("List of devices attached\nR58M1 device model:SM_G991B\n"));
    sdk.respond(S({"-s", "R58M1", "get-state"}), QStringLiteral("device\n"));
    sdk.respond(S({"-s", "gone", "get-state"}), QString(), 1, QStringLiteral("error: device 'gone' not found\n"));
    sdk.respond(S({"-s", "R58M1", "shell", "getprop", "ro.build.version.release"}), QStringLiteral(" 14 \r\n"));
    sdk.respond(S({"-s", "bad", "shell", "getprop"}), QString(), 1, QStringLiteral("error: closed\n"));

    EXPECT_EQ(runTask(AdbRunner::listDevices()),
              (QList<AdbRunner::AdbDevice>{{"R58M1", "device", QStringLiteral("SM G991B")}}));
    EXPECT_EQ(runTask(AdbRunner::getState(QStringLiteral("R58M1"))), QStringLiteral("device"));
    EXPECT_EQ(runTask(AdbRunner::getState(QStringLiteral("gone"))), std::nullopt);
    EXPECT_EQ(runTask(AdbRunner::getprop(QStringLiteral("ro.build.version.release"), QStringLiteral("R58M1"))),
              QStringLiteral("14"));
    EXPECT_THROW(runTask(AdbRunner::getprop(QStringLiteral("x"), QStringLiteral("bad"))), ProcessRunnerError);

    EXPECT_EQ(sdk.adbCalls().value(0), S({"devices", "-l"}));
    EXPECT_EQ(sdk.adbCalls().value(1), S({"-s", "R58M1", "get-state"}));
}

TEST(AdbRunnerCommands, AvdNameFromPropertyOrConsoleWithRetries)
{
    FakeAndroidSdk sdk;
    // Emulator 5554 publishes the property; 5556 only answers its console ("name" then "OK"); 5558 never does.
    sdk.respond(S({"-s", "emulator-5554", "shell", "getprop", "ro.boot.qemu.avd_name"}), QStringLiteral("Pixel_7\n"));
    sdk.respond(S({"-s", "emulator-5556", "shell", "getprop", "ro.boot.qemu.avd_name"}), QStringLiteral("  \n"));
    sdk.respond(S({"-s", "emulator-5556", "shell", "getprop", "ro.kernel.qemu.avd_name"}), QString(), 1);
    sdk.respond(S({"-s", "emulator-5556", "emu", "avd", "name"}), QStringLiteral("\r\nTablet_API_33\r\nOK\r\n"));
    sdk.respond(S({"-s", "emulator-5558", "emu", "avd", "name"}), QStringLiteral("OK\n"), 0, {}, 1);
    sdk.respond(S({"-s", "emulator-5558", "emu", "avd", "name"}), QStringLiteral("KO: not ready\n"), 1, {}, 2);
    sdk.respond(S({"-s", "emulator-5558", "emu", "avd", "name"}), QStringLiteral("OK\n"), 0, {}, 3);

    VirtualClock clock;
    EXPECT_EQ(runAdvancingClock(AdbRunner::getAvdNameForSerial(QStringLiteral("emulator-5554"), clock), clock),
              QStringLiteral("Pixel_7"));
    EXPECT_EQ(runAdvancingClock(AdbRunner::getAvdNameForSerial(QStringLiteral("emulator-5556"), clock), clock),
              QStringLiteral("Tablet_API_33"));
    EXPECT_EQ(clock.now(), 0);

    SystemLogCapture log;
    EXPECT_EQ(runAdvancingClock(AdbRunner::getAvdNameForSerial(QStringLiteral("emulator-5558"), clock), clock),
              std::nullopt);
    // Three console attempts with a one-second pause between them.
    EXPECT_NEAR(clock.now(), 2.0, 0.51);
    int attemptLines = 0;
    for (const auto& line : log.lines())
        attemptLines += line.message.startsWith(QStringLiteral("getAvdNameForSerial(emulator-5558) attempt "));
    EXPECT_EQ(attemptLines, 3);
    EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.Device"), QStringLiteral("attempt 2 rc=1 stdout='KO: not ready\n'")));
    int consoleCalls = 0;
    for (const auto& call : sdk.adbCalls())
        consoleCalls += call == S({"-s", "emulator-5558", "emu", "avd", "name"});
    EXPECT_EQ(consoleCalls, 3);
}

TEST(AdbRunnerCommands, BootWaitPollsUntilCompletedOrBudgetSpent)
{
    FakeAndroidSdk sdk;
    const QStringList poll = S({"-s", "emulator-5554", "shell", "getprop", "sys.boot_completed"});
    sdk.respond(poll, QStringLiteral("\n"), 0, {}, 1);
    sdk.respond(poll, QStringLiteral("1\n"), 0, {}, 2);
    VirtualClock clock;
    EXPECT_TRUE(runAdvancingClock(AdbRunner::waitForBootCompleted(QStringLiteral("emulator-5554"), 90, clock), clock));
    EXPECT_NEAR(clock.now(), 2.0, 0.51);
    EXPECT_FALSE(runAdvancingClock(AdbRunner::waitForBootCompleted(QStringLiteral("emulator-5554"), 0, clock), clock));
    EXPECT_EQ(sdk.adbCalls().size(), 2);

    // Without adb the wait goes on polling (nothing answers) until the budget is spent.
    ScopedEnvironment env;
    env.unset("ANDROID_HOME");
    const double start = clock.now();
    EXPECT_FALSE(runAdvancingClock(AdbRunner::waitForBootCompleted(QStringLiteral("emulator-5554"), 10, clock), clock));
    EXPECT_GE(clock.now() - start, 10.0);
    EXPECT_LE(clock.now() - start, 12.5);
}

TEST(AdbRunnerCommands, AvdListKeepsLinesAndSurvivesFailures)
{
    FakeAndroidSdk sdk;
    sdk.setAvds({QStringLiteral("Pixel_7_API_34"), QStringLiteral("  "), QStringLiteral(" Tablet ")});
    EXPECT_EQ(runTask(AdbRunner::listAvds()), (QStringList{QStringLiteral("Pixel_7_API_34"), QStringLiteral("Tablet")}));
    sdk.failAvdList(1, QStringLiteral("PANIC: no SDK\n"));
    SystemLogCapture log;
    EXPECT_TRUE(runTask(AdbRunner::listAvds()).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.Device"), QStringLiteral("emulator -list-avds 失敗：")));
}

TEST(AdbRunnerHelperApp, InstalledVersionPermissionAndInstall)
{
    FakeAndroidSdk sdk;
    const QString serial = QStringLiteral("R58M1");
    sdk.respond(S({"-s", "R58M1", "shell", "pm", "list", "packages", "com.kestrand.orvex.tovrin"}),
                QStringLiteral("package:com.kestrand.orvex.tovrin.debug\n"));
    sdk.respond(S({"-s", "R58M1", "shell", "dumpsys", "package", "com.kestrand.orvex.tovrin"}),
                QStringLiteral("    versionCode=7 minSdk=26 targetSdk=34\n    versionName=1.2.0\n"));
    sdk.respond(S({"-s", "R58M1", "shell", "appops", "get"}), QStringLiteral("MOCK_LOCATION: ignore; time=+1d\n"));
    sdk.respond(S({"-s", "R58M1", "install", "-r", "/tmp/a.apk"}), QStringLiteral("Performing Streamed Install\nSUCCESS\n"), 0, {}, 1);
    sdk.respond(S({"-s", "R58M1", "install", "-r", "/tmp/a.apk"}), QStringLiteral("Performing Streamed Install\n"), 0, {}, 2);
    sdk.respond(S({"-s", "R58M1", "install", "-r", "/tmp/a.apk"}), QString(), 1,
                QStringLiteral("adb: failed to install: INSTALL_FAILED_UPDATE_INCOMPATIBLE\n"), 3);

    EXPECT_TRUE(runTask(AdbRunner::isTovrinInstalled(serial)));
    EXPECT_EQ(runTask(AdbRunner::installedTovrinVersion(serial)), (AdbRunner::TovrinVersion{7, QStringLiteral("1.2.0")}));
    EXPECT_FALSE(runTask(AdbRunner::hasMockLocationPermission(serial)));
    EXPECT_NO_THROW(runTask(AdbRunner::grantMockLocation(serial)));
    EXPECT_NO_THROW(runTask(AdbRunner::installApk(serial, QStringLiteral("/tmp/a.apk"), 120)));
    const auto error = androidErrorFromTask(AdbRunner::installApk(serial, QStringLiteral("/tmp/a.apk"), 120));
    EXPECT_EQ(error.errorCase(), AndroidPlatformError::Case::commandFailed);
    EXPECT_EQ(error.payload(), QStringLiteral("adb install 失敗：Performing Streamed Install\n"));
    EXPECT_THROW(runTask(AdbRunner::installApk(serial, QStringLiteral("/tmp/a.apk"), 120)), ProcessRunnerError);

    const auto calls = sdk.adbCalls();
    EXPECT_EQ(calls.value(2), S({"-s", "R58M1", "shell", "appops", "get", "com.kestrand.orvex.tovrin", "android:mock_location"}));
    EXPECT_EQ(calls.value(3),
              S({"-s", "R58M1", "shell", "appops", "set", "com.kestrand.orvex.tovrin", "android:mock_location", "allow"}));
}

TEST(AdbRunnerHelperApp, ClearLocationBroadcast)
{
    FakeAndroidSdk sdk;
    sdk.respond(S({"-s", "R58M1", "shell", "am", "broadcast"}), QStringLiteral("Broadcast completed: result=0\n"), 0, {}, 1);
    sdk.respond(S({"-s", "R58M1", "shell", "am", "broadcast"}), QString(), 1, QStringLiteral("error: no devices\n"), 2);
    EXPECT_NO_THROW(runTask(AdbRunner::clearLocation(QStringLiteral("R58M1"))));
    EXPECT_EQ(androidErrorFromTask(AdbRunner::clearLocation(QStringLiteral("R58M1"))).payload(),
              QStringLiteral("error: no devices\n"));
    EXPECT_EQ(sdk.adbCalls().value(0),
              S({"-s", "R58M1", "shell", "am", "broadcast", "-n", "com.kestrand.orvex.tovrin/.LocationBroadcastReceiver",
                 "-a", "com.kestrand.orvex.tovrin.CLEAR_LOCATION"}));
}
