// The one hub of every target device: the published device list and selection, the three platforms, the scans
// that fill the list, connecting and disconnecting, the location fan-out, the reachability loop and the
// debounced device-lost events. Lives on the GUI thread; it is the simulation's DeviceHub.
#pragma once

#include "Orvex/Devices/Device.h"
#include "Orvex/Devices/PlaceMarksFile.h"
#include "Orvex/Devices/PlacesLeftRecord.h"
#include "Orvex/Devices/Platform.h"
#include "Orvex/Devices/WiFiHostMap.h"
#include "Orvex/Data/LogEntry.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/WriteFailure.h"
#include "Orvex/Simulation/DeviceHub.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace orvex {

class DeviceManager : public DeviceHub {
    Q_OBJECT
    Q_PROPERTY(QList<orvex::Device> devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(std::optional<orvex::Device> selectedDevice READ selectedDevice NOTIFY selectedDeviceChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool isRefreshingSimulators READ isRefreshingSimulators NOTIFY isRefreshingSimulatorsChanged)
    Q_PROPERTY(bool isRefreshingPhysical READ isRefreshingPhysical NOTIFY isRefreshingPhysicalChanged)
    Q_PROPERTY(bool isRefreshingAndroidEmulators READ isRefreshingAndroidEmulators NOTIFY
                   isRefreshingAndroidEmulatorsChanged)
    Q_PROPERTY(bool isRefreshingAndroidPhysical READ isRefreshingAndroidPhysical NOTIFY
                   isRefreshingAndroidPhysicalChanged)
    Q_PROPERTY(std::optional<bool> simulatorToolsAvailable READ simulatorToolsAvailable NOTIFY
                   simulatorToolsAvailableChanged)
    Q_PROPERTY(std::optional<bool> androidToolsAvailable READ androidToolsAvailable NOTIFY
                   androidToolsAvailableChanged)

public:
    // (deviceName, reason), sent on deviceLost.
    using DeviceLostEvent = DeviceHub::DeviceLostEvent;

    // One kind of target as the hub drives it: the Platform, plus the platform's own scan (which is not part of
    // the interface) and how to tell from a scan error that the platform's tools are missing.
    struct ScanningPlatform {
        std::shared_ptr<Platform> platform;
        std::function<QCoro::Task<QList<Device>>()> discoverDevices;
        // Empty: a PlatformError toolchainUnavailable means the tools are missing.
        std::function<bool(const std::exception&)> isToolsUnavailable;

        // Binds a concrete platform's `discoverDevices()`; the scan holds the platform weakly.
        template<class T>
        static ScanningPlatform of(std::shared_ptr<T> platform,
                                   std::function<bool(const std::exception&)> isToolsUnavailable = {})
        {
            std::weak_ptr<T> weak = platform;
            return ScanningPlatform{std::move(platform), [weak] { return scanWeakly<T>(weak); },
                                    std::move(isToolsUnavailable)};
        }
    };

    // What the hub asks of the real-iPhone platform beyond Platform. An empty function means the platform
    // cannot do it ("iOSDevicePlatform 不可用" for the re-pair; no host-name learning).
    struct iOSDeviceServices {
        std::function<QCoro::Task<>(QString udid, QString name, QString osVersion)> learnWiFiHostname;
        std::function<QCoro::Task<>(Device device)> repairWiFiPairing;
        std::function<void(std::shared_ptr<WiFiHostMap>)> setWiFiHostMap;

        // Binds a concrete platform's learnWiFiHostname, repairWiFiPairing and setWifiHostMap, holding it weakly.
        template<class T>
        static iOSDeviceServices of(const std::shared_ptr<T>& platform)
        {
            std::weak_ptr<T> weak = platform;
            iOSDeviceServices services;
            services.learnWiFiHostname = [weak](QString udid, QString name, QString osVersion) {
                return learnWeakly<T>(weak, std::move(udid), std::move(name), std::move(osVersion));
            };
            services.repairWiFiPairing = [weak](Device device) { return repairWeakly<T>(weak, std::move(device)); };
            services.setWiFiHostMap = [weak](std::shared_ptr<WiFiHostMap> map) {
                if (auto strong = weak.lock())
                    strong->setWifiHostMap(std::move(map));
            };
            return services;
        }
    };

    // The platforms the composition root builds (the simulator and Android ones live above the hub). A kind
    // left without a platform is refused with PlatformError unsupportedPlatform and never scanned.
    struct Platforms {
        ScanningPlatform simulator;
        ScanningPlatform device;
        ScanningPlatform android;
        iOSDeviceServices deviceServices;
    };

    // Asks whether a device that is not running may be started; awaited, never a nested event loop.
    using BootConfirmation = std::function<QCoro::Task<bool>(Device device)>;

    static constexpr double reachabilityIntervalSeconds = 5.0;
    static constexpr double deviceLostDebounceSeconds = 3.0;

    // Installs the disconnect callbacks on the iOS device and Android platforms, hands the Wi-Fi host map
    // (the standard one when none is given) to the iOS device platform and starts the reachability loop.
    explicit DeviceManager(Platforms platforms, std::shared_ptr<WiFiHostMap> wifiHostMap = nullptr,
                           Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~DeviceManager() override;

    // Published state.
    const QList<Device>& devices() const { return m_devices; }
    const std::optional<Device>& selectedDevice() const { return m_selectedDevice; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    bool isRefreshingSimulators() const { return m_isRefreshingSimulators; }
    bool isRefreshingPhysical() const { return m_isRefreshingPhysical; }
    bool isRefreshingAndroidEmulators() const { return m_isRefreshingAndroidEmulators; }
    bool isRefreshingAndroidPhysical() const { return m_isRefreshingAndroidPhysical; }
    std::optional<bool> simulatorToolsAvailable() const { return m_simulatorToolsAvailable; }
    std::optional<bool> androidToolsAvailable() const { return m_androidToolsAvailable; }

    // Where the hub's log lines go; nothing is logged while unset.
    LogStore* logStore() const { return m_logStore; }
    void setLogStore(LogStore* logStore) { m_logStore = logStore; }

    void setRequestBootConfirmation(BootConfirmation confirmation) { m_requestBootConfirmation = std::move(confirmation); }
    bool hasRequestBootConfirmation() const { return static_cast<bool>(m_requestBootConfirmation); }

    // Set by whichever of the launch scan and the device panel begins the first scan.
    bool hasPerformedInitialScan() const { return m_hasPerformedInitialScan; }
    void setHasPerformedInitialScan(bool value) { m_hasPerformedInitialScan = value; }

    Platform* simulatorPlatform() const { return m_platforms.simulator.platform.get(); }
    Platform* devicePlatform() const { return m_platforms.device.platform.get(); }
    Platform* androidPlatform() const { return m_platforms.android.platform.get(); }
    const std::shared_ptr<WiFiHostMap>& wifiHostMap() const { return m_wifiHostMap; }

    // Derived lists, computed on each read; the first four sorted by name in natural order (numbers by value).
    QList<Device> simulatorDevices() const;
    QList<Device> physicalDevices() const;
    QList<Device> androidEmulators() const;
    QList<Device> androidPhysicalDevices() const;
    bool hasConnectingDevice() const;
    QList<Device> connectedDevices() const;

    // Sends the event unless one for the same key was sent less than 3.0 s ago.
    void publishDeviceLost(const QString& key, const QString& deviceName, const QString& reason);

    // The reachability loop: every 5 s, one pass. Started by the constructor.
    void startReachabilityMonitor();
    QCoro::Task<> checkReachability();

    // Scans; they never fail toward the caller, and a second request while the same scan runs is dropped.
    QCoro::Task<> refreshSimulators();
    QCoro::Task<> refreshPhysicalDevices();
    // scope 0: on behalf of the emulator list, 1: of the phones and tablets, 2: both.
    QCoro::Task<> refreshAndroidDevices(int scope);

    // The scans the app runs once at launch, in their order, unless the first scan was already begun.
    QCoro::Task<> performInitialScan(bool autoDetectSimulators, bool autoDetectPhysicalDevices);

    QCoro::Task<> connect(Device device);
    void selectTransport(const Device& device, DeviceTransport transport);
    // The user picked a device in the panel.
    void selectDevice(const Device& device) { setSelectedDevice(device); }
    QCoro::Task<> disconnect(Device device);
    // Clears of the simulated place still out (a disconnect's, a connect's or the end of the run's).
    bool isClearingLocation() const { return m_clearsRunning > 0; }
    // The devices that may still report the simulated place: a clear did not land, or is still out, or the device
    // lost the place's update or its connection while it held one. Named in the run's end line. A device keeps its
    // mark by its id until a clear reaches it (or, where the place ends with the connection, it connects again) or
    // the user puts the mark down, whether the list still shows it or not.
    QStringList devicesThatMayKeepTheirPlace() const;
    // Of those, the ones the quit asks about: every mark of this run but a connected device's (cleared at the end),
    // and a mark the last run left only while its device is listed, when the user can still connect it and clear it.
    // One that never comes back (sold, lent, restarted as the start's alert advised) was told at the start and is not
    // asked about at every quit.
    QStringList placesToAskAboutAtQuit() const;
    // Where the marks are written down as they arise (the clears still out among them), so that the next start can
    // tell them; the marks the file holds are read at once, and shown by their rows when their devices are listed.
    // The file is written on its own writer thread: no disconnect or connect waits for the disk. Unset, the marks
    // live in this run only.
    void setPlaceMarksFile(QString path);
    // At the end of the run: waits for the marks' write until `deadline` when the newest snapshot holds a mark the
    // file may lack (a clear still out, or one that did not land), so a slow disk does not lose what the next start
    // must tell. True when nothing of the kind is left unwritten.
    bool flushPlaceMarksUntil(std::chrono::steady_clock::time_point deadline);
    // The marks the previous run left, once: the window tells them at the start.
    QList<PlaceMark> takePlacesLeftByLastRun() { return m_placesLeft.takeLeftByLastRun(); }
    // The user has dealt with these devices (restored their place, or they are out of reach for good): their marks go,
    // and the file without them. None once the file no longer holds them (it is then said in the log), else why the
    // write failed: the marks stay, as the file keeps them.
    QCoro::Task<std::optional<WriteFailure>> forgetPlaceMarks(QStringList ids);
    // At the end of the run: each connected device whose simulated place outlives the connection, and that holds
    // one or is marked, is sent its clear, all at once, as work the quit waits for (`isClearingLocation`,
    // `clearsEnded`); one whose clear does not land is marked. No position goes to such a device after it. The number
    // of clears sent.
    int clearPlacesAtEndOfRun();
    // The quit was turned down after all: positions go out again.
    void resumeAfterEndOfRun() { m_runEnding = false; }
    // How long a quit may wait for a clear: the rebuild under way, the clear, a channel opened for the
    // clear alone and its clear, with some slack for the channels' closing.
    static constexpr double kClearHoldSeconds = 10.0;
    QCoro::Task<> repairWiFiPairing(Device device);

    void handleConnectionLost(const QString& deviceId, const QString& reason);
    // (devices that took the position, devices that failed).
    QCoro::Task<BroadcastResult> broadcastLocation(double latitude, double longitude) override;
    QCoro::Task<bool> resendLocation(QString deviceId, double latitude, double longitude) override;

    // The user message of any error a platform throws.
    static QString localizedDescription(const std::exception_ptr& error);

Q_SIGNALS:
    void devicesChanged();
    void selectedDeviceChanged();
    void lastErrorChanged();
    void isRefreshingSimulatorsChanged();
    void isRefreshingPhysicalChanged();
    void isRefreshingAndroidEmulatorsChanged();
    void isRefreshingAndroidPhysicalChanged();
    void simulatorToolsAvailableChanged();
    void androidToolsAvailableChanged();
    // The last clear out has ended.
    void clearsEnded();
    // The device-lost events (debounced per device) are DeviceHub::deviceLost.

private:
    template<class T>
    static QCoro::Task<QList<Device>> scanWeakly(std::weak_ptr<T> weak)
    {
        auto platform = weak.lock();
        if (!platform)
            co_return QList<Device>{};
        co_return co_await platform->discoverDevices();
    }
    template<class T>
    static QCoro::Task<> learnWeakly(std::weak_ptr<T> weak, QString udid, QString name, QString osVersion)
    {
        auto platform = weak.lock();
        if (platform)
            co_await platform->learnWiFiHostname(udid, name, osVersion);
    }
    template<class T>
    static QCoro::Task<> repairWeakly(std::weak_ptr<T> weak, Device device)
    {
        auto platform = weak.lock();
        if (!platform)
            throw std::runtime_error("iOSDevicePlatform 不可用");
        co_await platform->repairWiFiPairing(device);
    }

    enum class ScanKind { simulators, physical, android };

    // The fan-out of a broadcast to the given connected devices; each device's outcome is merged into the list as
    // it comes, and the result counts what each device did with this position.
    QCoro::Task<BroadcastResult> sendLocation(QList<Device> targets, double latitude, double longitude);

    // One broadcast's wait for its devices: each settles it once, as taken, failed, replaced (by a newer position
    // before it went out), or neither (the device gone). A device still busy with an earlier position takes
    // this one once it is free; the broadcast waits for such a device only while no device free to take it at once
    // has taken it, so a slow phone neither sets back when the route's next position goes out nor turns a place
    // the others took into a failure.
    struct PushShare {
        int remaining = 0;
        int remainingBusy = 0; // of `remaining`, the devices that were busy when it was asked
        int succeeded = 0;
        int failed = 0;
        int replaced = 0;
        QList<DeviceLostEvent> missed;
        bool ended = false;
        AsyncPromise<void> done;
        void settle(std::optional<bool> took, bool wasBusy, std::optional<DeviceLostEvent> miss = std::nullopt)
        {
            if (took)
                ++(*took ? succeeded : failed);
            if (miss)
                missed.append(std::move(*miss));
            --remaining;
            if (wasBusy)
                --remainingBusy;
            endIfAnswered();
        }
        // A busy device's waiting position that a newer one took the place of.
        void settleReplaced()
        {
            ++replaced;
            settle(std::nullopt, true);
        }
        void endIfAnswered()
        {
            if (ended || (remaining > 0 && (remaining > remainingBusy || succeeded == 0)))
                return;
            ended = true;
            done.resolve();
        }
    };
    struct QueuedPush {
        Device device;
        double latitude = 0;
        double longitude = 0;
        std::shared_ptr<PushShare> share;
    };
    // A device's pushes, one at a time; present while one runs.
    struct PushLane {
        std::optional<QueuedPush> waiting;
    };
    void queuePush(const Device& device, double latitude, double longitude, std::shared_ptr<PushShare> share);
    QCoro::Task<> runPushLane(Device device, double latitude, double longitude, std::shared_ptr<PushShare> share);
    // Folds one device's outcome into the list: true taken, false failed, none when it counts as neither.
    std::optional<bool> mergePushOutcome(const QString& id, double latitude, double longitude,
                                         const std::optional<QString>& errorText);

    const ScanningPlatform* scanningPlatformFor(DevicePlatform platform) const;
    std::shared_ptr<Platform> platformFor(DevicePlatform platform) const;
    qsizetype indexOf(const QString& id) const;
    // Replaces the list record with `id` by `mutate(copy)`; false when the id is not in the list.
    bool updateDevice(const QString& id, const std::function<void(Device&)>& mutate);
    void setDevices(QList<Device> devices);
    void setSelectedDevice(std::optional<Device> device);
    // The selection, when it shows `id`, re-read from the list.
    void refreshSelection(const QString& id);
    // The selection re-read from the list by its own id, when still listed.
    void refreshSelectionFromList();
    void setLastError(const QString& text);
    void setRefreshFlag(bool& flag, bool value, void (DeviceManager::*signal)());
    void setToolFlag(std::optional<bool>& flag, std::optional<bool> value, void (DeviceManager::*signal)());
    void mergeScanResult(DevicePlatform platform, const QList<Device>& scanned, bool keepListedNameAndVersion);
    // Puts the mark of `id` on or off, on its record too when listed, and writes the marks down when they changed
    // (true then). A mark put on is this run's.
    bool setPlaceMark(const QString& id, const QString& name, bool marked);
    // The record of `id` shows whether it is marked.
    void showPlaceMark(const QString& id);
    const PlaceMark* placeMarkOf(const QString& id) const { return m_placesLeft.markOf(id); }
    QStringList placeNames(bool askedAtQuit) const;
    void logMarksLeftUnwritten(const QStringList& names, const WriteFailure& why);
    bool keepsPlaceAfterConnection(const Device& device) const;
    // Sends the clear of `device`'s simulated place, with its disconnect or alone to a device that stays connected,
    // as work a quit waits for, written down while it is out; the device is marked when the clear does not land. Why
    // it did not land; none when it did.
    QCoro::Task<std::optional<QString>> clearPlace(Device device, std::shared_ptr<Platform> platform,
                                                   bool withDisconnect);
    // A marked device that connected is cleared, unless a position went to it at once.
    void clearMarkOnceConnected(const QString& id);
    QCoro::Task<> clearMarkAtConnect(Device device);
    QCoro::Task<> clearAtEndOfRun(Device device, std::shared_ptr<Platform> platform);
    void removeDevices(DevicePlatform platform);
    Platform::StageChangeHandler makeStageCallback();
    Platform::UnexpectedDisconnectHandler makeDisconnectCallback();
    void applyStage(const QString& deviceId, ConnectionStage stage);
    QCoro::Task<> runScan(ScanKind kind, int androidScope);

    void logText(LogLevel level, const QString& text);
    void logSegments(LogLevel level, QList<LogSegment> segments);

    Clock& m_clock;
    Platforms m_platforms;
    std::shared_ptr<WiFiHostMap> m_wifiHostMap;

    QList<Device> m_devices;
    std::optional<Device> m_selectedDevice;
    std::optional<QString> m_lastError;
    QPointer<LogStore> m_logStore;
    QHash<QString, double> m_lastDeviceLostAt;
    // The name each loss was told by, by device id, until the device connects again.
    QHash<QString, QString> m_lostDeviceNames;
    QHash<QString, PushLane> m_pushLanes;
    int m_clearsRunning = 0;
    PlacesLeftRecord m_placesLeft;
    // Names the quit hold of a disconnect's clear, followed by the device's name.
    static inline const QString clearHoldPrefix = QStringLiteral("清除模擬位置：");
    // The newest connect of each device. A newer connect, or a disconnect, makes an earlier one stale: whatever it
    // ends with then never touches the device's record, the selection or the last error.
    QHash<QString, quint64> m_currentConnect;
    quint64 m_connectSerial = 0;
    CancellationSource m_reachabilityCancel;
    bool m_reachabilityStarted = false;
    bool m_isRefreshingSimulators = false;
    bool m_isRefreshingPhysical = false;
    bool m_isRefreshingAndroidEmulators = false;
    bool m_isRefreshingAndroidPhysical = false;
    std::optional<bool> m_simulatorToolsAvailable;
    std::optional<bool> m_androidToolsAvailable;
    bool m_hasPerformedInitialScan = false;
    // The end of the run has sent its clears: no position goes out to a device whose place outlives the connection.
    bool m_runEnding = false;
    BootConfirmation m_requestBootConfirmation;
};

} // namespace orvex
