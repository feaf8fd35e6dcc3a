// Connecting an Android device (helper app install, upgrade, mock-location permission, app start) and moving it
// by location broadcasts, against the fake adb.
#include "Orvex/Targets/AndroidPlatform.h"

#include "Orvex/Devices/LocationNotClearedError.h"
#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Targets/AndroidPlatformError.h"
#include "Orvex/Targets/TovrinPackage.h"
#include "Orvex/Targets/TovrinUpdateService.h"
#include "tests/support/FakeAndroidSdk.h"
#include "tests/support/TaskRunner.h"

#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>

using namespace orvex;
using orvex::androidtest::FakeAndroidSdk;
using orvex::androidtest::S;
using orvex::androidtest::ScopedEnvironment;
using orvex::test::runTask;

namespace {

QStringList withSerial(const QString& serial, QStringList rest)
{
    rest.prepend(serial);
    rest.prepend(QStringLiteral("-s"));
    return rest;
}

const QByteArray kPackage = QByteArrayLiteral("PK\x03\x04 helper package bytes");

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
}

QByteArray sidecarJson(qint64 code, const QString& name, std::optional<QString> sha)
{
    QByteArray json = "{\"versionCode\": " + QByteArray::number(code) + ", \"versionName\": \"" + name.toUtf8() + "\"";
    if (sha)
        json += ", \"sha256\": \"" + sha->toUtf8() + "\"";
    return json + "}";
}

QString packageDigest()
{
    return hexDigest(sha256Digest(kPackage));
}

class AndroidConnect : public ::testing::Test {
protected:
    AndroidConnect() : defaults(dir.filePath(QStringLiteral("defaults.json"))), platform(defaults)
    {
        platform.setOnStageChange([this](const QString& id, ConnectionStage stage) { stages << std::make_pair(id, stage); });
        platform.setOnUnexpectedDisconnect([this](const QString& id, const QString& reason) { lost << id + u'|' + reason; });
    }

    QString cachedPackage() const { return TovrinUpdateService::cacheDirectory() + QStringLiteral("/latest.apk"); }
    void putCachedPackage(std::optional<QByteArray> sidecar)
    {
        writeFile(cachedPackage(), kPackage);
        if (sidecar)
            writeFile(cachedPackage() + QStringLiteral(".json"), *sidecar);
    }

    // A device that answers adb, with or without the helper app and its permission.
    void deviceAnswers(const QString& serial, bool installed, bool permitted)
    {
        sdk.respond(withSerial(serial, S({"get-state"})), QStringLiteral("device\n"));
        sdk.respond(withSerial(serial, S({"shell", "pm", "list", "packages"})),
                    installed ? QStringLiteral("package:com.kestrand.orvex.tovrin\n") : QString());
        sdk.respond(withSerial(serial, S({"shell", "appops", "get"})),
                    permitted ? QStringLiteral("MOCK_LOCATION: allow\n") : QStringLiteral("MOCK_LOCATION: ignore\n"));
        sdk.respond(withSerial(serial, S({"install"})), QStringLiteral("Performing Streamed Install\nSuccess\n"));
        sdk.respond(withSerial(serial, S({"shell", "am", "start"})), QStringLiteral("Starting: Intent\n"));
    }
    void installedVersion(const QString& serial, qint64 code, const QString& name)
    {
        sdk.respond(withSerial(serial, S({"shell", "dumpsys", "package"})),
                    QStringLiteral("    versionCode=%1 minSdk=26 targetSdk=34\n    versionName=%2\n").arg(code).arg(name));
    }
    bool installed(const QString& serial) const
    {
        for (const auto& call : sdk.adbCalls()) {
            if (call.value(1) == serial && call.value(2) == QStringLiteral("install"))
                return true;
        }
        return false;
    }

    template<class T>
    AndroidPlatformError failureOf(QCoro::Task<T> task)
    {
        try {
            runTask(std::move(task));
        } catch (const AndroidPlatformError& error) {
            return error;
        }
        ADD_FAILURE() << "no AndroidPlatformError";
        return AndroidPlatformError::adbNotFound();
    }

    FakeAndroidSdk sdk;
    QTemporaryDir dir;
    UserDefaults defaults;
    AndroidPlatform platform;
    QList<std::pair<QString, ConnectionStage>> stages;
    QStringList lost;
};

Device emulator(const QString& avd, const QString& serial)
{
    Device device;
    device.id = avd;
    device.name = avd;
    device.platform = DevicePlatform::android;
    device.transport = DeviceTransport::simulator;
    device.availableTransports = {DeviceTransport::simulator};
    device.isLaunched = true;
    device.runtimeSerial = serial;
    return device;
}

Device phone(const QString& serial, DeviceTransport transport = DeviceTransport::usb)
{
    Device device;
    device.id = serial;
    device.name = serial;
    device.platform = DevicePlatform::android;
    device.transport = transport;
    device.availableTransports = {transport};
    device.isLaunched = true;
    return device;
}

} // namespace

TEST_F(AndroidConnect, EmulatorGetsTheHelperInstalledPermittedAndStarted)
{
    putCachedPackage(sidecarJson(7, QStringLiteral("1.2.0"), packageDigest().toUpper()));
    deviceAnswers(QStringLiteral("emulator-5554"), false, false);
    const QStringList list = withSerial(QStringLiteral("emulator-5554"), S({"shell", "pm", "list", "packages"}));
    sdk.respond(list, QStringLiteral("package:com.kestrand.orvex.tovrin\n"), 0, {}, 2);
    const QStringList permission = withSerial(QStringLiteral("emulator-5554"), S({"shell", "appops", "get"}));
    sdk.respond(permission, QStringLiteral("MOCK_LOCATION: allow\n"), 0, {}, 2);
    defaults.setBool(QStringLiteral("autoUpgradeTovrin"), false); // a first install does not ask the switch

    runTask(platform.connect(emulator(QStringLiteral("Pixel_7"), QStringLiteral("emulator-5554"))));

    EXPECT_EQ(stages, (QList<std::pair<QString, ConnectionStage>>{{"Pixel_7", ConnectionStage::discovering},
                                                                   {"Pixel_7", ConnectionStage::upgradingHelper},
                                                                   {"Pixel_7", ConnectionStage::openingChannel}}));
    const QString s = QStringLiteral("emulator-5554");
    EXPECT_EQ(sdk.adbCalls(),
              (QList<QStringList>{
                  withSerial(s, S({"get-state"})),
                  withSerial(s, S({"shell", "pm", "list", "packages", "com.kestrand.orvex.tovrin"})),
                  withSerial(s, {QStringLiteral("install"), QStringLiteral("-r"), cachedPackage()}),
                  withSerial(s, S({"shell", "pm", "list", "packages", "com.kestrand.orvex.tovrin"})),
                  withSerial(s, S({"shell", "appops", "get", "com.kestrand.orvex.tovrin", "android:mock_location"})),
                  withSerial(s, S({"shell", "appops", "set", "com.kestrand.orvex.tovrin", "android:mock_location", "allow"})),
                  withSerial(s, S({"shell", "appops", "get", "com.kestrand.orvex.tovrin", "android:mock_location"})),
                  withSerial(s, S({"shell", "am", "start", "-n", "com.kestrand.orvex.tovrin/.MainActivity"})),
              }));
}

TEST_F(AndroidConnect, RefusalsBeforeAndAfterTheHelperCheck)
{
    putCachedPackage(sidecarJson(7, QStringLiteral("1.2.0"), std::nullopt));
    sdk.respond(S({"-s", "R58M1", "get-state"}), QStringLiteral("unauthorized\n"));
    auto error = failureOf(platform.connect(phone(QStringLiteral("R58M1"))));
    EXPECT_EQ(error.errorCase(), AndroidPlatformError::Case::deviceUnauthorized);
    EXPECT_TRUE(error.userMessage().startsWith(QStringLiteral("Android 裝置未授權：R58M1\n")));
    EXPECT_EQ(sdk.adbCalls().size(), 1);

    // A phone without the app is never installed unasked, whatever the switch says.
    deviceAnswers(QStringLiteral("R58M2"), false, true);
    error = failureOf(platform.connect(phone(QStringLiteral("R58M2"))));
    EXPECT_EQ(error.errorCase(), AndroidPlatformError::Case::tovrinNotInstalled);
    EXPECT_EQ(error.payload(), QStringLiteral("R58M2"));
    EXPECT_FALSE(installed(QStringLiteral("R58M2")));

    // A phone whose app is not the mock-location app: no grant is tried.
    deviceAnswers(QStringLiteral("R58M3"), true, false);
    installedVersion(QStringLiteral("R58M3"), 7, QStringLiteral("1.2.0"));
    error = failureOf(platform.connect(phone(QStringLiteral("R58M3"))));
    EXPECT_EQ(error.errorCase(), AndroidPlatformError::Case::tovrinNotMockAuthorized);
    for (const auto& call : sdk.adbCalls())
        EXPECT_FALSE(call.contains(QStringLiteral("set")));

    // An emulator without the app and no package on this computer.
    QFile::remove(cachedPackage());
    deviceAnswers(QStringLiteral("emulator-5556"), false, true);
    error = failureOf(platform.connect(emulator(QStringLiteral("Tablet"), QStringLiteral("emulator-5556"))));
    EXPECT_EQ(error.errorCase(), AndroidPlatformError::Case::tovrinNotInstalled);
    EXPECT_EQ(error.payload(), QStringLiteral("emulator-5556"));
}

TEST_F(AndroidConnect, InstalledVersionAgainstThePackage)
{
    putCachedPackage(sidecarJson(7, QStringLiteral("1.2.0"), packageDigest()));
    struct Case {
        qint64 installedCode;
        bool autoUpgrade;
        bool expectInstall;
        const char* logFragment;
    };
    const Case cases[] = {
        {5, true, true, "Tovrin 升級：1.0.5 (5) → 1.2.0 (7)"},
        {5, false, false, "Tovrin 有新版 1.2.0 但 autoUpgradeTovrin=false，跳過"},
        {8, true, false, "裝置 Tovrin 版本 1.0.8 (8) 比 bundled 1.2.0 (7) 新，跳過升級"},
        {7, true, false, "Tovrin 版本一致：1.0.7 (7)"},
    };
    int index = 0;
    for (const Case& c : cases) {
        const QString serial = QStringLiteral("PHONE%1").arg(index++);
        deviceAnswers(serial, true, true);
        installedVersion(serial, c.installedCode, QStringLiteral("1.0.%1").arg(c.installedCode));
        defaults.setBool(QStringLiteral("autoUpgradeTovrin"), c.autoUpgrade);
        stages.clear();
        SystemLogCapture log;
        runTask(platform.connect(phone(serial, DeviceTransport::wifi)));
        EXPECT_EQ(installed(serial), c.expectInstall) << c.logFragment;
        EXPECT_EQ(stages.contains(std::make_pair(serial, ConnectionStage::upgradingHelper)), c.expectInstall);
        EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.Device"), QString::fromUtf8(c.logFragment)))
            << c.logFragment;
    }

    // A dump without a version: no comparison, the connect goes on.
    deviceAnswers(QStringLiteral("PHONE9"), true, true);
    installedVersion(QStringLiteral("PHONE9"), 3, QString());
    runTask(platform.connect(phone(QStringLiteral("PHONE9"))));
    EXPECT_FALSE(installed(QStringLiteral("PHONE9")));
}

TEST_F(AndroidConnect, PackageDigestAndSidecarDecideWhatIsChecked)
{
    const QString serial = QStringLiteral("emulator-5554");
    struct Case {
        std::optional<QByteArray> sidecar;
        bool expectInstalled;
    };
    const QString wrong = QString(64, u'a');
    const Case cases[] = {
        {sidecarJson(7, QStringLiteral("1.2.0"), wrong), false},
        {sidecarJson(7, QStringLiteral("1.2.0"), packageDigest().toUpper()), true},
        {sidecarJson(7, QStringLiteral("1.2.0"), std::nullopt), true},
        {QByteArray("{\"versionCode\": \"7\", \"versionName\": \"1.2.0\", \"sha256\": \"") + wrong.toUtf8() + "\"}", true},
        {std::nullopt, true},
    };
    for (const Case& c : cases) {
        QFile::remove(cachedPackage() + QStringLiteral(".json"));
        putCachedPackage(c.sidecar);
        sdk.clearCalls();
        sdk.removeResponses(withSerial(serial, S({"shell", "pm", "list", "packages"})));
        deviceAnswers(serial, false, true);
        sdk.respond(withSerial(serial, S({"shell", "pm", "list", "packages"})),
                    QStringLiteral("package:com.kestrand.orvex.tovrin\n"), 0, {}, 2);
        QFile::remove(sdk.statePath() + QStringLiteral("/count/") + FakeAndroidSdk::keyFor(withSerial(serial, S({"shell", "pm", "list", "packages"}))));
        if (c.expectInstalled) {
            runTask(platform.connect(emulator(QStringLiteral("Pixel_7"), serial)));
        } else {
            const auto error = failureOf(platform.connect(emulator(QStringLiteral("Pixel_7"), serial)));
            EXPECT_EQ(error.errorCase(), AndroidPlatformError::Case::tovrinSha256Mismatch);
            EXPECT_TRUE(error.userMessage().endsWith(QStringLiteral("期望：aaaaaaaaaaaa…，實算：") + packageDigest().left(12)
                                                     + QStringLiteral("…")))
                << error.userMessage().toStdString();
        }
        EXPECT_EQ(installed(serial), c.expectInstalled) << (c.sidecar ? c.sidecar->constData() : "no sidecar");
    }
}

TEST_F(AndroidConnect, PackageChoiceAndUnreadablePackage)
{
    EXPECT_EQ(AndroidPlatform::findTovrinPackage(), std::nullopt);
    // A package placed by hand is taken when there is nothing else ...
    writeFile(manualTovrinPackagePath(), kPackage);
    writeFile(manualTovrinPackagePath() + QStringLiteral(".json"), sidecarJson(99, QStringLiteral("9.9"), std::nullopt));
    EXPECT_EQ(AndroidPlatform::findTovrinPackage()->apkPath, manualTovrinPackagePath());
    // ... and the update cache wins whatever the versions.
    putCachedPackage(sidecarJson(7, QStringLiteral("1.2.0"), QStringLiteral("ABC")));
    const auto chosen = AndroidPlatform::findTovrinPackage();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, (AndroidPlatform::BundledTovrinInfo{cachedPackage(), AdbRunner::TovrinVersion{7, "1.2.0"},
                                                            QStringLiteral("ABC")}));

    // A package that cannot be read (a folder where the file should be, unreadable even for root).
    const QString folder = dir.filePath(QStringLiteral("Tovrin.apk"));
    QDir().mkpath(folder);
    const AndroidPlatform::BundledTovrinInfo unreadable{folder, std::nullopt, QStringLiteral("ABC")};
    try {
        runTask(AndroidPlatform::verifyPackageDigest(unreadable));
        ADD_FAILURE() << "an unreadable package passed";
    } catch (const AndroidPlatformError& error) {
        EXPECT_EQ(error, AndroidPlatformError::tovrinSha256Mismatch(QStringLiteral("ABC"), QStringLiteral("<檔案讀取失敗>")));
        EXPECT_TRUE(error.userMessage().endsWith(QStringLiteral("期望：ABC…，實算：<檔案讀取失敗>…")));
    }
}

TEST_F(AndroidConnect, AppStartMayFailWithoutFailingTheConnect)
{
    deviceAnswers(QStringLiteral("R58M1"), true, true);
    // adb disappears after the permission question.
    sdk.respondWithScript(S({"-s", "R58M1", "shell", "appops", "get"}),
                          QStringLiteral("rm -f '%1'\necho 'MOCK_LOCATION: allow'\n").arg(sdk.adbPath()));
    SystemLogCapture log;
    runTask(platform.connect(phone(QStringLiteral("R58M1"))));
    EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.Device"), QStringLiteral("Android 裝置連線成功：R58M1 (adb=R58M1)")));
}

namespace {

// Switches the C library and Qt to German number formatting (decimal comma) for the life of the object,
// building the locale into a private folder when the system has not generated it.
class GermanLocale {
public:
    GermanLocale()
    {
        m_previousC = QByteArray(std::setlocale(LC_ALL, nullptr));
        m_env.set("LC_ALL", "de_DE.UTF-8");
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
            const int status = QProcess::execute(QStringLiteral("localedef"),
                                                 {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                                  QStringLiteral("UTF-8"), m_dir.filePath(QStringLiteral("de_DE.UTF-8"))});
            if (status == 0) {
                m_env.set("LOCPATH", QFile::encodeName(m_dir.path()));
                std::setlocale(LC_ALL, "de_DE.UTF-8");
            }
        }
        m_previousQt = QLocale();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~GermanLocale()
    {
        std::setlocale(LC_ALL, m_previousC.constData());
        QLocale::setDefault(m_previousQt);
    }
    bool active() const
    {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
        return QByteArray(buffer) == "1,5";
    }

private:
    QTemporaryDir m_dir;
    ScopedEnvironment m_env;
    QByteArray m_previousC;
    QLocale m_previousQt;
};

} // namespace

TEST_F(AndroidConnect, LocationBroadcastUsesCNumbersUnderAGermanLocale)
{
    GermanLocale german;
    if (!german.active())
        GTEST_SKIP() << "no de_DE locale and localedef could not build one";
    sdk.respond(S({"-s", "emulator-5554", "shell", "am", "broadcast"}), QStringLiteral("Broadcasting: Intent\nBroadcast completed: result=0\n"));
    sdk.respond(S({"-s", "R58M1", "shell", "am", "broadcast"}), QStringLiteral("Broadcast completed: result=0\n"));
    runTask(platform.setLocation(emulator(QStringLiteral("Pixel_7"), QStringLiteral("emulator-5554")), 25.0339639, 121.5644722));
    runTask(platform.setLocation(phone(QStringLiteral("R58M1")), -33.8, 151.2));
    const auto calls = sdk.adbCalls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0], S({"-s", "emulator-5554", "shell", "am", "broadcast", "-n",
                           "com.kestrand.orvex.tovrin/.LocationBroadcastReceiver", "-a",
                           "com.kestrand.orvex.tovrin.SET_LOCATION", "--ed", "lat", "25.033964", "--ed", "lng",
                           "121.564472"}));
    EXPECT_EQ(calls[1].mid(9), S({"--ed", "lat", "-33.800000", "--ed", "lng", "151.200000"}));
}

TEST_F(AndroidConnect, FailedBroadcastOnAVanishedDeviceIsOneLostDevice)
{
    sdk.respond(S({"-s", "R58M1", "shell", "am", "broadcast"}), QStringLiteral("Broadcasting: Intent\n"));
    sdk.respond(S({"-s", "R58M1", "get-state"}), QString(), 1, QStringLiteral("error: device 'R58M1' not found\n"));
    const auto error = failureOf(platform.setLocation(phone(QStringLiteral("R58M1")), 1, 2));
    EXPECT_EQ(error.errorCase(), AndroidPlatformError::Case::broadcastFailed);
    EXPECT_EQ(error.payload(), QStringLiteral("Receiver 沒收到 broadcast（stdout: Broadcasting: Intent\n)"));
    EXPECT_EQ(lost, QStringList{QStringLiteral("R58M1|Android 裝置失聯（adb 不可達）")});

    // Still reachable: the failure is thrown, but nothing is reported lost.
    lost.clear();
    sdk.respond(S({"-s", "emulator-5554", "shell", "am", "broadcast"}), QString(), 1);
    sdk.respond(S({"-s", "emulator-5554", "get-state"}), QStringLiteral("device\n"));
    EXPECT_EQ(failureOf(platform.setLocation(emulator(QStringLiteral("Pixel_7"), QStringLiteral("emulator-5554")), 1, 2)).payload(),
              QStringLiteral("exit 1"));
    EXPECT_TRUE(lost.isEmpty());

    // A disconnect of a device that is gone reports it lost on the way, and that its clear did not land.
    lost.clear();
    try {
        runTask(platform.disconnect(phone(QStringLiteral("R58M1"))));
        ADD_FAILURE() << "a clear that did not land ended as a plain disconnect";
    } catch (const LocationNotClearedError& error) {
        EXPECT_EQ(error.target(), LocationNotClearedError::Target::android);
        EXPECT_EQ(error.cause(), QStringLiteral("Receiver 沒收到 broadcast（stdout: Broadcasting: Intent\n)"));
    }
    EXPECT_EQ(lost, QStringList{QStringLiteral("R58M1|Android 裝置失聯（adb 不可達）")});
}

// The helper app refusing the clear (adb reaches the phone, the broadcast exits 1), or adb missing: the disconnect
// says the clear did not land, with the cause the user can act on; a clear that lands ends it quietly.
TEST_F(AndroidConnect, ADisconnectWhoseClearDidNotLandSaysSo)
{
    const QStringList clear = S({"-s", "R58M1", "shell", "am", "broadcast", "-n",
                                 "com.kestrand.orvex.tovrin/.LocationBroadcastReceiver", "-a",
                                 "com.kestrand.orvex.tovrin.CLEAR_LOCATION"});
    sdk.respond(S({"-s", "R58M1", "get-state"}), QStringLiteral("device\n"));
    const struct Case {
        const char* name;
        QString stdoutText;
        int exitCode;
        QString stderrText;
        std::optional<QString> cause; // none: the clear landed
    } cases[] = {
        {"landed", QStringLiteral("Broadcast completed: result=0\n"), 0, {}, std::nullopt},
        {"refused", {}, 1, QStringLiteral("Security exception: not allowed\n"),
         QStringLiteral("Security exception: not allowed")},
        {"silent", {}, 1, {}, QStringLiteral("exit 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sdk.removeResponses(clear);
        sdk.respond(clear, c.stdoutText, c.exitCode, c.stderrText);
        std::optional<QString> cause;
        try {
            runTask(platform.disconnect(phone(QStringLiteral("R58M1"))));
        } catch (const LocationNotClearedError& error) {
            cause = error.cause();
            EXPECT_TRUE(error.userMessage().startsWith(QStringLiteral("Android 裝置可能仍停在模擬位置：清除指令沒有送達（")));
            EXPECT_TRUE(error.userMessage().contains(QStringLiteral("\n解決方式：")));
        }
        EXPECT_EQ(cause, c.cause);
    }
    ScopedEnvironment env;
    env.unset("ANDROID_HOME");
    try {
        runTask(platform.disconnect(phone(QStringLiteral("R58M1"))));
        ADD_FAILURE() << "a clear without adb ended as a plain disconnect";
    } catch (const LocationNotClearedError& error) {
        EXPECT_EQ(error.cause(), QStringLiteral("找不到 adb 工具"));
    }
}

TEST_F(AndroidConnect, OverlappingLocationsKeepOnlyTheNewestPending)
{
    const QStringList broadcast = S({"-s", "R58M1", "shell", "am", "broadcast"});
    sdk.respond(broadcast, QStringLiteral("Broadcast completed: result=0\n"));
    sdk.delay(broadcast, 0.3, 1);
    const Device device = phone(QStringLiteral("R58M1"));
    int finished = 0;
    auto push = [&](double latitude) -> QCoro::Task<> {
        co_await platform.setLocation(device, latitude, 0);
        ++finished;
    };
    auto first = push(1);
    auto second = push(2);
    auto third = push(3);
    ASSERT_TRUE(orvex::test::waitUntil([&] { return finished == 3; }, 10000));

    QStringList sent;
    for (const auto& call : sdk.adbCalls())
        sent << call.value(11);
    // The first ran alone; the second was replaced by the third while it waited.
    EXPECT_EQ(sent, (QStringList{QStringLiteral("1.000000"), QStringLiteral("3.000000")}));
}

TEST_F(AndroidConnect, ADisconnectWaitsForTheBroadcastInFlight)
{
    const QStringList broadcast = S({"-s", "R58M1", "shell", "am", "broadcast"});
    sdk.respond(broadcast, QStringLiteral("Broadcast completed: result=0\n"));
    sdk.delay(broadcast, 0.3, 1);
    const Device device = phone(QStringLiteral("R58M1"));
    bool moved = false;
    bool cleared = false;
    auto move = [&]() -> QCoro::Task<> {
        co_await platform.setLocation(device, 10, 20);
        moved = true;
    };
    auto clear = [&]() -> QCoro::Task<> {
        co_await platform.disconnect(device);
        cleared = true;
    };
    auto first = move();
    auto second = clear();
    ASSERT_TRUE(orvex::test::waitUntil([&] { return moved && cleared; }, 10000));
    const auto calls = sdk.adbCalls();
    ASSERT_EQ(calls.size(), 2);
    // The clear reaches the device after the position, so the device does not stay moved.
    EXPECT_EQ(calls[0].value(8), QStringLiteral("com.kestrand.orvex.tovrin.SET_LOCATION"));
    EXPECT_EQ(calls[1].value(8), QStringLiteral("com.kestrand.orvex.tovrin.CLEAR_LOCATION"));
}
