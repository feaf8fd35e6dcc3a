// The one place that talks to the Android platform tools: stateless operations that run `adb` or `emulator`
// through the process runner and turn their text output into values. Every call locates the tools afresh, so
// installing the tools or changing ANDROID_HOME takes effect on the next call.
#pragma once

#include "Orvex/Devices/ProcessRunner.h"
#include "Orvex/Platform/Clock.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

class AdbRunner {
public:
    AdbRunner() = delete;

    // One line of `adb devices -l`.
    struct AdbDevice {
        QString serial;
        QString state;                 // adb's word, kept as printed
        std::optional<QString> model;  // the "model:" field with "_" shown as blanks
        bool operator==(const AdbDevice&) const = default;
    };

    // The helper app's version as the device's package manager reports it.
    struct TovrinVersion {
        qint64 versionCode = 0;
        QString versionName;
        bool operator==(const TovrinVersion&) const = default;
    };

    struct AvdInfo {
        QString name;
        std::optional<qint64> apiLevel;
        bool operator==(const AvdInfo&) const = default;
    };

    // The helper app's command interface, as the whole system uses it.
    static constexpr const char* tovrinPackage = "com.kestrand.orvex.tovrin";
    static constexpr const char* tovrinReceiver = "com.kestrand.orvex.tovrin/.LocationBroadcastReceiver";
    static constexpr const char* tovrinActivity = "com.kestrand.orvex.tovrin/.MainActivity";
    static constexpr const char* setLocationAction = "com.kestrand.orvex.tovrin.SET_LOCATION";
    static constexpr const char* clearLocationAction = "com.kestrand.orvex.tovrin.CLEAR_LOCATION";
    static constexpr const char* mockLocationOp = "android:mock_location";

    // ---- locating the tools ----

    // Where adb is looked for, in order: the two SDK variables, the original's places, then the Linux ones.
    static QStringList adbCandidates();
    static std::optional<QString> locateAdb();
    // The emulator tool of the SDK that holds the located adb.
    static std::optional<QString> locateEmulator();

    // Test seam: replaces the fixed system places of the search (not the SDK variables nor the home folder
    // ones) while it lives, so a machine that has /usr/bin/adb can still show the missing-tool paths.
    class ScopedSystemCandidates {
    public:
        explicit ScopedSystemCandidates(QStringList paths);
        ~ScopedSystemCandidates();
        ScopedSystemCandidates(const ScopedSystemCandidates&) = delete;
        ScopedSystemCandidates& operator=(const ScopedSystemCandidates&) = delete;

    private:
        std::optional<QStringList> m_previous;
    };

    // ---- parsers and argument builders (no process) ----

    static QList<AdbDevice> parseDevices(const QString& output);
    static std::optional<TovrinVersion> parseTovrinVersion(const QString& output);
    // The API level from the text of an AVD's config.ini ("target=android-34").
    static std::optional<qint64> parseAvdApiLevel(const QString& configText);
    // Reads ~/.android/avd/<name>.avd/config.ini.
    static AvdInfo avdInfo(const QString& avdName);

    // Coordinates as the helper app reads them: "%.6f" in the C locale whatever the user's locale.
    static QString coordinateText(double degrees);
    static QStringList setLocationArguments(const QString& serial, double latitude, double longitude);
    static QStringList clearLocationArguments(const QString& serial);
    static QStringList startAppArguments(const QString& serial);

    // Refuses what must never reach adb's command line from the Wi-Fi sheet (AndroidPlatformError
    // invalidWiFiInput): a host that could be read as an option or holds characters no address has, a port
    // outside 1-65535, a pairing code that is not six digits.
    static void validateHost(const QString& host);
    static void validatePort(qint64 port);
    static void validatePairingCode(const QString& code);

    // ---- device and emulator commands ----

    static QCoro::Task<std::optional<QString>> getState(QString serial);
    static QCoro::Task<QList<AdbDevice>> listDevices();
    static QCoro::Task<QString> getprop(QString property, QString serial);
    static QCoro::Task<std::optional<QString>> getAvdNameForSerial(QString serial, Clock& clock = Clock::system());
    static QCoro::Task<QStringList> listAvds();
    static QCoro::Task<bool> waitForBootCompleted(QString serial, int budgetSeconds, Clock& clock = Clock::system());
    static QCoro::Task<void> pair(QString host, qint64 port, QString code);
    static QCoro::Task<void> connect(QString host, qint64 port);

    // ---- helper-app commands ----

    static QCoro::Task<bool> isTovrinInstalled(QString serial);
    static QCoro::Task<void> installApk(QString serial, QString apkPath, double timeoutSeconds);
    static QCoro::Task<std::optional<TovrinVersion>> installedTovrinVersion(QString serial);
    static QCoro::Task<bool> hasMockLocationPermission(QString serial);
    static QCoro::Task<void> grantMockLocation(QString serial);
    static QCoro::Task<void> clearLocation(QString serial);
    // Judges the answer of a location broadcast; throws AndroidPlatformError broadcastFailed.
    static void checkBroadcastResult(const ProcessResult& result);
};

} // namespace orvex
