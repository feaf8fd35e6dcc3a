// The Platform of Android phones, tablets and emulators: lists them through adb (with emulator images that are not
// running), starts emulators, prepares the helper app Tovrin (install, upgrade, mock-location permission) and
// moves devices by location broadcasts to it. Every operation asks adb afresh; only the broadcast queue per
// device is kept between calls.
#pragma once

#include "Orvex/Devices/Platform.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Targets/AdbRunner.h"

#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

class AndroidPlatform : public QObject, public Platform {
    Q_OBJECT
public:
    // The helper package on this computer that an install or upgrade would use.
    struct BundledTovrinInfo {
        QString apkPath;
        std::optional<AdbRunner::TovrinVersion> version; // from the sidecar; none when it is missing or unreadable
        std::optional<QString> sha256;                   // expected digest as written in the sidecar
        bool operator==(const BundledTovrinInfo&) const = default;
    };

    // How long an emulator start may search for the new emulator, how often it looks, and how long it then
    // waits for Android to finish booting.
    struct EmulatorTimings {
        double startBudgetSeconds = 120;
        double pollIntervalSeconds = 3;
        int bootBudgetSeconds = 90;
    };

    static constexpr const char* lostReason = "Android 裝置失聯（adb 不可達）";

    explicit AndroidPlatform(UserDefaults& defaults = UserDefaults::standard(), Clock& clock = Clock::system(),
                             QObject* parent = nullptr);
    ~AndroidPlatform() override;

    DevicePlatform platformType() const override { return DevicePlatform::android; }

    void setEmulatorTimings(EmulatorTimings timings) { m_timings = timings; }
    EmulatorTimings emulatorTimings() const { return m_timings; }

    // ---- scan and emulators ----

    // Every adb entry and every emulator image no running emulator answers for, sorted by name.
    QCoro::Task<QList<Device>> discoverDevices();
    QCoro::Task<LaunchState> probeLaunchState(Device device) override;
    QCoro::Task<std::optional<QString>> bootDevice(Device device) override;
    // Starts the emulator image `device.id` (or finds it running) and returns its adb serial.
    QCoro::Task<QString> startEmulator(Device device, CancellationToken token = {});
    QCoro::Task<bool> isConnected(Device device) override;

    static DeviceConnectionState connectionState(const QString& adbState);
    QCoro::Task<QString> fetchOSVersion(QString serial, QString adbState);
    // "5.0" … "16" by API level; none outside the known levels.
    static std::optional<QString> androidVersionByAPILevel(qint64 apiLevel);
    // Starts the emulator tool detached with its three streams on /dev/null; throws the launch error.
    static void spawnEmulator(const QString& emulatorPath, const QString& avdName);

    // ---- helper app, connection and location ----

    QCoro::Task<> connect(Device device) override;
    QCoro::Task<> setLocation(Device device, double latitude, double longitude) override;
    // Clears the simulated location; throws LocationNotClearedError when the clear did not land.
    QCoro::Task<> disconnect(Device device) override;
    // The helper keeps its mock location until it is told to clear, whatever becomes of adb or of this app.
    bool keepsPlaceAfterConnection() const override { return true; }
    QCoro::Task<> clearLocation(Device device) override;
    QCoro::Task<> detectLostConnection(Device device);

    // The update cache's package first, then the application's, then one placed by hand.
    static std::optional<BundledTovrinInfo> findTovrinPackage();
    // Throws AndroidPlatformError tovrinSha256Mismatch when the package's digest is not the sidecar's.
    static QCoro::Task<> verifyPackageDigest(const BundledTovrinInfo& package);

    // The serial adb knows the device by: a running emulator's runtime serial, else the id.
    static QString serialOf(const Device& device);
    // Whether a scan failure means the Android tools are missing (the hub then marks them unavailable).
    static bool isToolsUnavailable(const std::exception& error);

private:
    struct QueuedBroadcast {
        Device device;
        std::optional<std::pair<double, double>> coordinate; // none: clear the location
        QList<AsyncPromise<void>> waiters;
    };
    struct BroadcastQueue {
        bool running = false;
        std::optional<QueuedBroadcast> pending;
    };

    QCoro::Task<> installHelper(const Device& device, const QString& serial, const std::optional<BundledTovrinInfo>& package);
    QCoro::Task<> upgradeHelperIfOlder(const Device& device, const QString& serial,
                                       const std::optional<BundledTovrinInfo>& package, bool autoUpgrade);
    QCoro::Task<> ensureMockLocation(Device device, QString serial);
    QCoro::Task<> startHelperApp(QString serial);
    QCoro::Task<> enqueue(Device device, std::optional<std::pair<double, double>> coordinate);
    QCoro::Task<> drainBroadcasts(QString deviceId);
    QCoro::Task<> sendLocation(Device device, double latitude, double longitude);
    QCoro::Task<> sendClear(Device device);
    void reportStage(const QString& deviceId, ConnectionStage stage) const;
    bool autoUpgradeTovrin() const;

    UserDefaults& m_defaults;
    Clock& m_clock;
    EmulatorTimings m_timings;
    // One adb broadcast per device at a time: overlapping ones could land out of order and leave the device at an
    // older position, so while one runs only the newest request waits.
    std::map<QString, BroadcastQueue> m_broadcasts;
};

} // namespace orvex
