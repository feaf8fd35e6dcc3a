#include "Orvex/Devices/DeviceManager.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Devices/LocationNotClearedError.h"
#include "Orvex/Devices/PlatformError.h"
#include "Orvex/Platform/QuitHolds.h"
#include "Orvex/Platform/SystemLog.h"

#include <QCollator>
#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace orvex {

namespace {

// Platform callbacks arrive on any thread; the hub's state belongs to the GUI thread.
template<class F>
void onMainThread(F fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// Names compare in natural order: runs of digits by their value ("iPhone 9" before "iPhone 15"), the
// text between them without regard to case, in the user's collation.
int compareNames(const QString& a, const QString& b, const QCollator& collator)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = a[i].isDigit();
        const bool digitB = b[j].isDigit();
        qsizetype endA = i;
        while (endA < a.size() && a[endA].isDigit() == digitA)
            ++endA;
        qsizetype endB = j;
        while (endB < b.size() && b[endB].isDigit() == digitB)
            ++endB;
        QStringView chunkA = QStringView(a).mid(i, endA - i);
        QStringView chunkB = QStringView(b).mid(j, endB - j);
        int result = 0;
        if (digitA && digitB) {
            while (chunkA.size() > 1 && chunkA.front() == u'0')
                chunkA = chunkA.mid(1);
            while (chunkB.size() > 1 && chunkB.front() == u'0')
                chunkB = chunkB.mid(1);
            result = chunkA.size() != chunkB.size() ? (chunkA.size() < chunkB.size() ? -1 : 1)
                                                    : chunkA.compare(chunkB);
        } else {
            result = collator.compare(chunkA, chunkB);
        }
        if (result != 0)
            return result;
        i = endA;
        j = endB;
    }
    return (a.size() - i > 0) ? 1 : (b.size() - j > 0 ? -1 : 0);
}

QList<Device> sortedByName(QList<Device> list)
{
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(list.begin(), list.end(),
                     [&](const Device& a, const Device& b) { return compareNames(a.name, b.name, collator) < 0; });
    return list;
}

QCoro::Task<> reachabilityLoop(QPointer<DeviceManager> manager, CancellationToken token, Clock* clock)
{
    while (!token.isCancelled()) {
        try {
            co_await clock->sleep(DeviceManager::reachabilityIntervalSeconds, token);
        } catch (const CancelledError&) {
            co_return;
        }
        if (token.isCancelled())
            co_return;
        if (manager)
            co_await manager->checkReachability();
    }
}

} // namespace

DeviceManager::DeviceManager(Platforms platforms, std::shared_ptr<WiFiHostMap> wifiHostMap, Clock& clock,
                             QObject* parent)
    : DeviceHub(parent), m_clock(clock), m_platforms(std::move(platforms)), m_wifiHostMap(std::move(wifiHostMap))
{
    if (!m_wifiHostMap)
        m_wifiHostMap = std::make_shared<WiFiHostMap>();
    // A simulator that vanishes is found by the reachability loop only, so it gets no disconnect callback.
    if (m_platforms.device.platform)
        m_platforms.device.platform->setOnUnexpectedDisconnect(makeDisconnectCallback());
    if (m_platforms.android.platform)
        m_platforms.android.platform->setOnUnexpectedDisconnect(makeDisconnectCallback());
    if (m_platforms.deviceServices.setWiFiHostMap)
        m_platforms.deviceServices.setWiFiHostMap(m_wifiHostMap);
    startReachabilityMonitor();
}

DeviceManager::~DeviceManager()
{
    m_reachabilityCancel.cancel();
    // A broadcast waiting for a position its device never got to is not left waiting for ever.
    for (PushLane& lane : m_pushLanes)
        if (lane.waiting)
            std::exchange(lane.waiting, std::nullopt)->share->settle(std::nullopt, true);
}

// ---- lists and published state ----

QList<Device> DeviceManager::simulatorDevices() const
{
    QList<Device> list;
    for (const Device& device : m_devices) {
        if (device.platform == DevicePlatform::iOSSimulator)
            list.append(device);
    }
    return sortedByName(std::move(list));
}

QList<Device> DeviceManager::physicalDevices() const
{
    QList<Device> list;
    for (const Device& device : m_devices) {
        if (device.platform == DevicePlatform::iOSDevice)
            list.append(device);
    }
    return sortedByName(std::move(list));
}

QList<Device> DeviceManager::androidEmulators() const
{
    QList<Device> list;
    for (const Device& device : m_devices) {
        if (device.platform == DevicePlatform::android && device.transport == DeviceTransport::simulator)
            list.append(device);
    }
    return sortedByName(std::move(list));
}

QList<Device> DeviceManager::androidPhysicalDevices() const
{
    QList<Device> list;
    for (const Device& device : m_devices) {
        if (device.platform == DevicePlatform::android && device.transport != DeviceTransport::simulator)
            list.append(device);
    }
    return sortedByName(std::move(list));
}

bool DeviceManager::hasConnectingDevice() const
{
    return std::any_of(m_devices.cbegin(), m_devices.cend(), [](const Device& device) {
        return device.connectionState.stateCase() == DeviceConnectionState::Case::connecting;
    });
}

QList<Device> DeviceManager::connectedDevices() const
{
    QList<Device> list;
    for (const Device& device : m_devices) {
        if (device.connectionState.isConnected())
            list.append(device);
    }
    return list;
}

const DeviceManager::ScanningPlatform* DeviceManager::scanningPlatformFor(DevicePlatform platform) const
{
    switch (platform) {
    case DevicePlatform::iOSSimulator:
        return &m_platforms.simulator;
    case DevicePlatform::iOSDevice:
        return &m_platforms.device;
    case DevicePlatform::android:
        return &m_platforms.android;
    }
    return nullptr;
}

std::shared_ptr<Platform> DeviceManager::platformFor(DevicePlatform platform) const
{
    const ScanningPlatform* scanning = scanningPlatformFor(platform);
    return scanning ? scanning->platform : nullptr;
}

qsizetype DeviceManager::indexOf(const QString& id) const
{
    for (qsizetype i = 0; i < m_devices.size(); ++i) {
        if (m_devices[i].id == id)
            return i;
    }
    return -1;
}

bool DeviceManager::updateDevice(const QString& id, const std::function<void(Device&)>& mutate)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return false;
    Device changed = m_devices[index];
    mutate(changed);
    if (!(changed == m_devices[index])) {
        m_devices[index] = std::move(changed);
        Q_EMIT devicesChanged();
    }
    return true;
}

void DeviceManager::setDevices(QList<Device> devices)
{
    if (devices == m_devices)
        return;
    m_devices = std::move(devices);
    Q_EMIT devicesChanged();
}

void DeviceManager::setSelectedDevice(std::optional<Device> device)
{
    if (device == m_selectedDevice)
        return;
    m_selectedDevice = std::move(device);
    Q_EMIT selectedDeviceChanged();
}

void DeviceManager::refreshSelection(const QString& id)
{
    if (!m_selectedDevice || m_selectedDevice->id != id)
        return;
    const qsizetype index = indexOf(id);
    if (index >= 0)
        setSelectedDevice(m_devices[index]);
}

void DeviceManager::refreshSelectionFromList()
{
    if (m_selectedDevice)
        refreshSelection(m_selectedDevice->id);
}

void DeviceManager::setLastError(const QString& text)
{
    if (m_lastError == text)
        return;
    m_lastError = text;
    Q_EMIT lastErrorChanged();
}

void DeviceManager::setRefreshFlag(bool& flag, bool value, void (DeviceManager::*signal)())
{
    if (flag == value)
        return;
    flag = value;
    Q_EMIT(this->*signal)();
}

void DeviceManager::setToolFlag(std::optional<bool>& flag, std::optional<bool> value, void (DeviceManager::*signal)())
{
    if (flag == value)
        return;
    flag = value;
    Q_EMIT(this->*signal)();
}

void DeviceManager::logText(LogLevel level, const QString& text)
{
    if (m_logStore)
        m_logStore->log(level, text);
}

void DeviceManager::logSegments(LogLevel level, QList<LogSegment> segments)
{
    if (m_logStore)
        m_logStore->append(LogEntry::make(level, std::move(segments)));
}

QString DeviceManager::localizedDescription(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OrvexError& e) {
        return e.userMessage();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("未知錯誤");
    }
}

// ---- device-lost events ----

void DeviceManager::publishDeviceLost(const QString& key, const QString& deviceName, const QString& reason)
{
    const double now = m_clock.now();
    auto it = m_lastDeviceLostAt.constFind(key);
    if (it != m_lastDeviceLostAt.constEnd() && now - *it < deviceLostDebounceSeconds)
        return;
    m_lastDeviceLostAt.insert(key, now);
    m_lostDeviceNames.insert(key, deviceName);
    Q_EMIT deviceLost(DeviceLostEvent{deviceName, reason});
}

Platform::UnexpectedDisconnectHandler DeviceManager::makeDisconnectCallback()
{
    QPointer<DeviceManager> self(this);
    return [self](const QString& deviceId, const QString& reason) {
        onMainThread([self, deviceId, reason] {
            if (self)
                self->handleConnectionLost(deviceId, reason);
        });
    };
}

void DeviceManager::handleConnectionLost(const QString& deviceId, const QString& reason)
{
    const qsizetype index = indexOf(deviceId);
    if (index < 0 || !m_devices[index].connectionState.isConnected())
        return;
    updateDevice(deviceId, [&](Device& device) {
        device.connectionState = DeviceConnectionState::error(reason);
        device.connectionStage.reset();
    });
    refreshSelection(deviceId);
    const QString name = m_devices[indexOf(deviceId)].name;
    logSegments(LogLevel::warn, {{name, LogSegmentRole::name}, {QStringLiteral(" 連線中斷:") + reason, LogSegmentRole::plain}});
    publishDeviceLost(deviceId, name, reason);
}

// ---- reachability ----

void DeviceManager::startReachabilityMonitor()
{
    // A later start replaces the handle; the loop it replaces is left to run, as a second start never happens.
    if (m_reachabilityStarted)
        m_reachabilityCancel = CancellationSource();
    m_reachabilityStarted = true;
    reachabilityLoop(QPointer<DeviceManager>(this), m_reachabilityCancel.token(), &m_clock);
}

QCoro::Task<> DeviceManager::checkReachability()
{
    QList<Device> candidates;
    for (const Device& device : m_devices) {
        if (device.connectionState.isConnected()
            && (device.platform == DevicePlatform::iOSSimulator || device.platform == DevicePlatform::android))
            candidates.append(device);
    }
    QPointer<DeviceManager> self(this);
    for (const Device& device : candidates) {
        std::shared_ptr<Platform> platform = platformFor(device.platform);
        if (!platform)
            continue;
        const bool reachable = co_await platform->isConnected(device);
        if (!self)
            co_return;
        if (!reachable) {
            handleConnectionLost(device.id, device.platform == DevicePlatform::iOSSimulator
                                                ? QStringLiteral("iOS Simulator 失聯（已關閉或關機）")
                                                : QStringLiteral("Android 裝置失聯（adb 不可達）"));
        }
    }
}

// ---- scans ----

void DeviceManager::mergeScanResult(DevicePlatform platform, const QList<Device>& scanned, bool keepListedNameAndVersion)
{
    // One pass to index the present list (first record of each id wins), one over the scan: no quadratic step.
    QHash<QString, qsizetype> firstIndex;
    firstIndex.reserve(m_devices.size());
    for (qsizetype i = m_devices.size() - 1; i >= 0; --i)
        firstIndex.insert(m_devices[i].id, i);
    QSet<QString> scannedIds;
    scannedIds.reserve(scanned.size());

    QList<Device> result;
    result.reserve(m_devices.size() + scanned.size());
    for (const Device& device : m_devices) {
        if (device.platform != platform)
            result.append(device);
    }
    for (const Device& fresh : scanned) {
        scannedIds.insert(fresh.id);
        Device merged = fresh;
        auto it = firstIndex.constFind(fresh.id);
        if (it != firstIndex.constEnd()) {
            const Device& existing = m_devices[*it];
            merged.connectionState = existing.connectionState.isError() ? DeviceConnectionState::disconnected()
                                                                        : existing.connectionState;
            merged.lastSimulatedCoordinate = existing.lastSimulatedCoordinate;
            merged.mayKeepSimulatedPlace = existing.mayKeepSimulatedPlace;
            if (keepListedNameAndVersion) {
                if (!existing.name.isEmpty())
                    merged.name = existing.name;
                if (fresh.osVersion.isEmpty() && !existing.osVersion.isEmpty())
                    merged.osVersion = existing.osVersion;
            }
        }
        result.append(std::move(merged));
    }
    for (const Device& device : m_devices) {
        if (device.platform == platform && !scannedIds.contains(device.id) && device.connectionState.isConnected())
            result.append(device);
    }
    setDevices(std::move(result));
}

void DeviceManager::removeDevices(DevicePlatform platform)
{
    QList<Device> kept;
    for (const Device& device : m_devices) {
        if (device.platform != platform)
            kept.append(device);
    }
    setDevices(std::move(kept));
}

QCoro::Task<> DeviceManager::refreshSimulators()
{
    return runScan(ScanKind::simulators, 0);
}

QCoro::Task<> DeviceManager::refreshPhysicalDevices()
{
    return runScan(ScanKind::physical, 0);
}

QCoro::Task<> DeviceManager::refreshAndroidDevices(int scope)
{
    return runScan(ScanKind::android, scope);
}

QCoro::Task<> DeviceManager::runScan(ScanKind kind, int androidScope)
{
    const DevicePlatform platform = kind == ScanKind::simulators ? DevicePlatform::iOSSimulator
                                    : kind == ScanKind::physical ? DevicePlatform::iOSDevice
                                                                 : DevicePlatform::android;
    const ScanningPlatform* scanning = scanningPlatformFor(platform);
    if (!scanning->discoverDevices)
        co_return;
    // Copied: the scan must not depend on this object while it is suspended.
    auto discover = scanning->discoverDevices;
    auto isToolsUnavailable = scanning->isToolsUnavailable;

    switch (kind) {
    case ScanKind::simulators:
        if (m_isRefreshingSimulators)
            co_return;
        setRefreshFlag(m_isRefreshingSimulators, true, &DeviceManager::isRefreshingSimulatorsChanged);
        break;
    case ScanKind::physical:
        if (m_isRefreshingPhysical)
            co_return;
        setRefreshFlag(m_isRefreshingPhysical, true, &DeviceManager::isRefreshingPhysicalChanged);
        break;
    case ScanKind::android:
        if (m_isRefreshingAndroidEmulators || m_isRefreshingAndroidPhysical)
            co_return;
        if (androidScope == 0 || androidScope == 2)
            setRefreshFlag(m_isRefreshingAndroidEmulators, true, &DeviceManager::isRefreshingAndroidEmulatorsChanged);
        if (androidScope == 1 || androidScope == 2)
            setRefreshFlag(m_isRefreshingAndroidPhysical, true, &DeviceManager::isRefreshingAndroidPhysicalChanged);
        break;
    }

    QPointer<DeviceManager> self(this);
    std::optional<QList<Device>> scanned;
    std::exception_ptr failure;
    try {
        scanned = co_await discover();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (scanned) {
        const QList<Device>& list = *scanned;
        switch (kind) {
        case ScanKind::simulators: {
            setToolFlag(m_simulatorToolsAvailable, true, &DeviceManager::simulatorToolsAvailableChanged);
            mergeScanResult(platform, list, false);
            const auto booted = std::count_if(list.cbegin(), list.cend(), [](const Device& device) {
                return device.connectionState.stateCase() == DeviceConnectionState::Case::connected;
            });
            logText(LogLevel::info, QStringLiteral("iOS 模擬器：%1 個可用，%2 個已啟動").arg(list.size()).arg(booted));
            break;
        }
        case ScanKind::physical: {
            mergeScanResult(platform, list, true);
            if (list.isEmpty()) {
                logText(LogLevel::info, QStringLiteral("iOS 實體設備：未偵測到"));
                break;
            }
            int usb = 0;
            int wifi = 0;
            for (const Device& device : list) {
                QList<LogSegment> segments{
                    {device.transport == DeviceTransport::wifi ? QStringLiteral("wifi")
                                                               : QStringLiteral("cable.connector.horizontal"),
                     LogSegmentRole::sfSymbol},
                    {QStringLiteral(" "), LogSegmentRole::plain},
                    {device.name, LogSegmentRole::name}};
                if (!device.osVersion.isEmpty()) {
                    segments.append({QStringLiteral(" - "), LogSegmentRole::plain});
                    segments.append({QStringLiteral("iOS ") + device.osVersion, LogSegmentRole::version});
                }
                logSegments(LogLevel::info, std::move(segments));
                usb += device.transport == DeviceTransport::usb ? 1 : 0;
                wifi += device.transport == DeviceTransport::wifi ? 1 : 0;
            }
            logText(LogLevel::info, QStringLiteral("iOS 實體設備：USB %1 台，WiFi %2 台").arg(usb).arg(wifi));
            break;
        }
        case ScanKind::android:
            setToolFlag(m_androidToolsAvailable, true, &DeviceManager::androidToolsAvailableChanged);
            mergeScanResult(platform, list, true);
            logText(LogLevel::info, QStringLiteral("Android 設備：%1 台").arg(list.size()));
            break;
        }
    } else {
        bool toolsMissing = false;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            if (isToolsUnavailable) {
                toolsMissing = isToolsUnavailable(error);
            } else if (auto* platformError = dynamic_cast<const PlatformError*>(&error)) {
                toolsMissing = platformError->errorCase() == PlatformError::Case::toolchainUnavailable;
            }
        } catch (...) {
        }
        const QString description = localizedDescription(failure);
        switch (kind) {
        case ScanKind::simulators:
            if (toolsMissing) {
                setToolFlag(m_simulatorToolsAvailable, false, &DeviceManager::simulatorToolsAvailableChanged);
                removeDevices(platform);
                logText(LogLevel::info, QStringLiteral("iOS 模擬器：未偵測到 iOS 模擬器工具（xcrun simctl），已停用模擬器功能"));
            } else {
                setToolFlag(m_simulatorToolsAvailable, true, &DeviceManager::simulatorToolsAvailableChanged);
                logText(LogLevel::error, QStringLiteral("iOS 模擬器掃描失敗：") + description);
            }
            break;
        case ScanKind::physical:
            logText(LogLevel::error, QStringLiteral("iOS 實體設備掃描失敗：") + description);
            break;
        case ScanKind::android:
            if (toolsMissing) {
                setToolFlag(m_androidToolsAvailable, false, &DeviceManager::androidToolsAvailableChanged);
                removeDevices(platform);
                logText(LogLevel::info, QStringLiteral("Android：未偵測到 adb，已停用 Android 掃描"));
            } else {
                logText(LogLevel::error, QStringLiteral("Android 設備掃描失敗：") + description);
            }
            break;
        }
    }

    switch (kind) {
    case ScanKind::simulators:
        setRefreshFlag(m_isRefreshingSimulators, false, &DeviceManager::isRefreshingSimulatorsChanged);
        break;
    case ScanKind::physical:
        setRefreshFlag(m_isRefreshingPhysical, false, &DeviceManager::isRefreshingPhysicalChanged);
        break;
    case ScanKind::android:
        setRefreshFlag(m_isRefreshingAndroidEmulators, false, &DeviceManager::isRefreshingAndroidEmulatorsChanged);
        setRefreshFlag(m_isRefreshingAndroidPhysical, false, &DeviceManager::isRefreshingAndroidPhysicalChanged);
        break;
    }
}

QCoro::Task<> DeviceManager::performInitialScan(bool autoDetectSimulators, bool autoDetectPhysicalDevices)
{
    if (m_hasPerformedInitialScan)
        co_return;
    m_hasPerformedInitialScan = true;
    QPointer<DeviceManager> self(this);
    if (autoDetectSimulators) {
        co_await refreshSimulators();
        if (!self)
            co_return;
        co_await refreshAndroidDevices(2);
        if (!self)
            co_return;
    }
    if (autoDetectPhysicalDevices)
        co_await refreshPhysicalDevices();
}

// ---- connecting ----

Platform::StageChangeHandler DeviceManager::makeStageCallback()
{
    QPointer<DeviceManager> self(this);
    QThread* home = thread();
    return [self, home](const QString& deviceId, ConnectionStage stage) {
        // A report made on the GUI thread is applied at once, so it can never land after the connect that made it
        // has finished; reports from other threads are queued there.
        if (QThread::currentThread() == home) {
            if (self)
                self->applyStage(deviceId, stage);
            return;
        }
        onMainThread([self, deviceId, stage] {
            if (self)
                self->applyStage(deviceId, stage);
        });
    };
}

void DeviceManager::applyStage(const QString& deviceId, ConnectionStage stage)
{
    const qsizetype index = indexOf(deviceId);
    // A late report from another thread must not put a stage back on a device whose connect already ended.
    if (index < 0 || m_devices[index].connectionState.stateCase() != DeviceConnectionState::Case::connecting)
        return;
    updateDevice(deviceId, [&](Device& device) { device.connectionStage = stage; });
    setSelectedDevice(m_devices[indexOf(deviceId)]);
}

QCoro::Task<> DeviceManager::connect(Device device)
{
    const QString id = device.id;
    qsizetype index = indexOf(id);
    if (index < 0)
        throw PlatformError::deviceNotFound(id);
    // Steps after an await find the record again by id; `record` carries what this connect stored, so the
    // platform still gets a whole record if a rescan dropped it from the list meanwhile.
    Device record = m_devices[index];
    std::shared_ptr<Platform> platform = platformFor(record.platform);
    if (!platform)
        throw PlatformError::unsupportedPlatform(record.platform);

    QPointer<DeviceManager> self(this);
    const quint64 serial = ++m_connectSerial;
    m_currentConnect.insert(id, serial);
    // After every await: the user may have disconnected the device, or connected it again, meanwhile.
    auto stale = [&] { return m_currentConnect.value(id) != serial; };
    auto apply = [&](const std::function<void(Device&)>& mutate) {
        mutate(record);
        updateDevice(id, mutate);
    };
    auto select = [&] {
        const qsizetype at = indexOf(id);
        setSelectedDevice(at >= 0 ? m_devices[at] : record);
    };
    auto currentName = [&] {
        const qsizetype at = indexOf(id);
        return at >= 0 ? m_devices[at].name : record.name;
    };

    std::exception_ptr failure;
    if (!record.isLaunched) {
        const Platform::LaunchState launch = co_await platform->probeLaunchState(record);
        if (!self || stale())
            co_return;
        if (launch.isLaunched) {
            apply([&](Device& d) {
                d.isLaunched = true;
                if (launch.runtimeSerial)
                    d.runtimeSerial = launch.runtimeSerial;
            });
            logText(LogLevel::debug, QStringLiteral("[probe] ") + currentName() + QStringLiteral(" 已啟動，跳過詢問"));
        } else {
            if (m_requestBootConfirmation) {
                const bool agreed = co_await m_requestBootConfirmation(record);
                if (!self || stale())
                    co_return;
                if (!agreed) {
                    logSegments(LogLevel::info, {{QStringLiteral("已取消啟動 "), LogSegmentRole::plain},
                                                 {currentName(), LogSegmentRole::name}});
                    co_return;
                }
                // The question may have stood open while a rescan dropped the device.
                if (indexOf(id) < 0)
                    throw PlatformError::deviceNotFound(id);
            }
            apply([](Device& d) {
                d.connectionState = DeviceConnectionState::connecting();
                d.connectionStage = ConnectionStage::bootingDevice;
            });
            select();
            logSegments(LogLevel::info,
                        {{QStringLiteral("正在啟動 "), LogSegmentRole::plain}, {currentName(), LogSegmentRole::name}});
            try {
                const std::optional<QString> runtimeSerial = co_await platform->bootDevice(record);
                if (!self)
                    co_return;
                apply([&](Device& d) {
                    if (runtimeSerial)
                        d.runtimeSerial = runtimeSerial;
                    d.isLaunched = true;
                });
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self || stale()) {
                if (failure)
                    std::rethrow_exception(failure);
                co_return;
            }
        }
    }

    if (!failure) {
        logSegments(LogLevel::info, {{QStringLiteral("正在連接 "), LogSegmentRole::plain}, {currentName(), LogSegmentRole::name}});
        apply([](Device& d) {
            d.connectionState = DeviceConnectionState::connecting();
            d.connectionStage = ConnectionStage::discovering;
        });
        select();
        platform->setOnStageChange(makeStageCallback());
        try {
            co_await platform->connect(record);
        } catch (...) {
            failure = std::current_exception();
        }
        // A stale attempt's end (typically the CancelledError of one the user disconnected) belongs to nobody
        // now: the record shows the newer connect or the disconnect, and keeps showing it.
        if (!self || stale()) {
            if (failure)
                std::rethrow_exception(failure);
            co_return;
        }
    }

    if (failure) {
        const QString text = localizedDescription(failure);
        apply([&](Device& d) {
            d.connectionState = DeviceConnectionState::error(text);
            d.connectionStage.reset();
        });
        setLastError(text);
        refreshSelection(id);
        std::rethrow_exception(failure);
    }

    apply([](Device& d) {
        d.connectionState = DeviceConnectionState::connected();
        d.mayKeepSimulatedPlace = false;
        d.connectionStage.reset();
    });
    m_lastDeviceLostAt.remove(id);
    // Told by the name the loss was told by: a rescan while the device was away may have listed it under another.
    if (const auto lost = m_lostDeviceNames.constFind(id); lost != m_lostDeviceNames.constEnd()) {
        const QString name = *lost;
        m_lostDeviceNames.erase(lost);
        Q_EMIT deviceReconnected(name, id);
    }
    if (const auto name = platform->resolvedDeviceName(record); name && !name->isEmpty())
        apply([&](Device& d) { d.name = *name; });
    if (const auto version = platform->resolvedOSVersion(record); version && !version->isEmpty()) {
        apply([&](Device& d) { d.osVersion = *version; });
        m_wifiHostMap->updateOSVersion(id, *version);
    }
    select();
    logSegments(LogLevel::info, {{QStringLiteral("已連接 "), LogSegmentRole::plain}, {currentName(), LogSegmentRole::name}});

    if (record.platform == DevicePlatform::iOSDevice && record.transport == DeviceTransport::usb
        && m_platforms.deviceServices.learnWiFiHostname) {
        auto learn = m_platforms.deviceServices.learnWiFiHostname;
        const QString name = record.name;
        const QString osVersion = record.osVersion;
        // Its own task, not awaited: learning the Wi-Fi host name browses for seconds.
        QMetaObject::invokeMethod(
            this, [learn, id, name, osVersion] { detachTask(learn(id, name, osVersion), "learnWiFiHostname"); },
            Qt::QueuedConnection);
    }
}

void DeviceManager::selectTransport(const Device& device, DeviceTransport transport)
{
    const qsizetype index = indexOf(device.id);
    if (index < 0)
        return;
    const Device& record = m_devices[index];
    if (!record.availableTransports.contains(transport))
        return;
    switch (record.connectionState.stateCase()) {
    case DeviceConnectionState::Case::connecting:
    case DeviceConnectionState::Case::connected:
    case DeviceConnectionState::Case::simulating:
    case DeviceConnectionState::Case::disconnecting:
        return;
    case DeviceConnectionState::Case::error:
    case DeviceConnectionState::Case::disconnected:
        break;
    }
    if (record.transport == transport)
        return;
    updateDevice(device.id, [&](Device& d) {
        d.transport = transport;
        if (d.connectionState.isError())
            d.connectionState = DeviceConnectionState::disconnected();
    });
    refreshSelection(device.id);
}

QCoro::Task<> DeviceManager::disconnect(Device device)
{
    const QString id = device.id;
    if (indexOf(id) < 0)
        co_return;
    // A connect still under way ends as the user's disconnect says, whatever it ends with.
    m_currentConnect.remove(id);
    std::shared_ptr<Platform> platform = platformFor(device.platform);
    updateDevice(id, [](Device& d) { d.connectionState = DeviceConnectionState::disconnecting(); });
    refreshSelection(id);
    logSegments(LogLevel::info, {{QStringLiteral("正在中斷 "), LogSegmentRole::plain},
                                 {device.name, LogSegmentRole::name},
                                 {QStringLiteral("…"), LogSegmentRole::plain}});
    QPointer<DeviceManager> self(this);
    std::optional<QString> locationLeft;
    if (platform) {
        // The clear the disconnect sends is the user's own work: a quit waits for it (its bound is the platform's
        // rebuild and the channel it opens for the clear), and what it could not wait for is named at the end.
        const QString clearing = clearHoldPrefix + device.name;
        QuitHolds::Hold hold = QuitHolds::shared().take(clearing, kClearHoldSeconds);
        ++m_clearsRunning;
        try {
            co_await platform->disconnect(device);
        } catch (const LocationNotClearedError& error) {
            locationLeft = error.userMessage();
        } catch (...) {
            // A disconnect always ends disconnected; the platform has logged its own failure.
        }
        hold.release();
        if (self && --m_clearsRunning == 0)
            Q_EMIT clearsEnded();
    }
    if (!self)
        co_return;
    updateDevice(id, [&locationLeft](Device& d) {
        d.connectionState = DeviceConnectionState::disconnected();
        d.mayKeepSimulatedPlace = locationLeft.has_value();
    });
    if (m_selectedDevice && m_selectedDevice->id == id)
        setSelectedDevice(std::nullopt);
    if (locationLeft) {
        logSegments(LogLevel::warn, {{QStringLiteral("已中斷 "), LogSegmentRole::plain},
                                     {device.name, LogSegmentRole::name},
                                     {QStringLiteral("，但 ") + *locationLeft, LogSegmentRole::plain}});
        co_return;
    }
    logSegments(LogLevel::info, {{QStringLiteral("已中斷 "), LogSegmentRole::plain}, {device.name, LogSegmentRole::name}});
}

QStringList DeviceManager::devicesThatMayKeepTheirPlace() const
{
    QStringList names;
    for (const Device& device : m_devices)
        if (device.mayKeepSimulatedPlace && !device.connectionState.isConnected())
            names.append(device.name);
    // A clear still out when the run ends may not have reached its device either.
    for (const QString& work : QuitHolds::shared().heldWork())
        if (work.startsWith(clearHoldPrefix) && !names.contains(work.mid(clearHoldPrefix.size())))
            names.append(work.mid(clearHoldPrefix.size()));
    return names;
}

QCoro::Task<> DeviceManager::repairWiFiPairing(Device device)
{
    if (device.platform != DevicePlatform::iOSDevice) {
        setLastError(QStringLiteral("重新配對 Wi-Fi 僅適用 iOS 真實設備"));
        co_return;
    }
    if (device.transport != DeviceTransport::wifi) {
        setLastError(QStringLiteral("重新配對 Wi-Fi 僅適用 Wi-Fi 設備（當前為 ") + caseName(device.transport)
                     + QStringLiteral("）"));
        co_return;
    }
    auto repair = m_platforms.deviceServices.repairWiFiPairing;
    if (!repair || !m_platforms.device.platform) {
        setLastError(QStringLiteral("iOSDevicePlatform 不可用"));
        co_return;
    }
    QPointer<DeviceManager> self(this);
    std::exception_ptr failure;
    try {
        co_await repair(device);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setLastError(localizedDescription(failure));
        co_return;
    }
    logSegments(LogLevel::info, {{QStringLiteral("[Wi-Fi 重新配對] 完成，自動嘗試連線 "), LogSegmentRole::plain},
                                 {device.name, LogSegmentRole::name}});
    try {
        co_await connect(device);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure)
        setLastError(localizedDescription(failure));
}

// ---- location fan-out ----

QCoro::Task<DeviceHub::BroadcastResult> DeviceManager::broadcastLocation(double latitude, double longitude)
{
    auto sending = sendLocation(connectedDevices(), latitude, longitude);
    co_return co_await std::move(sending);
}

QCoro::Task<bool> DeviceManager::resendLocation(QString deviceId, double latitude, double longitude)
{
    QList<Device> targets = connectedDevices();
    targets.removeIf([&deviceId](const Device& d) { return d.id != deviceId; });
    if (targets.isEmpty())
        co_return false;
    const QString name = targets.constFirst().name;
    QPointer<DeviceManager> self(this);
    auto sending = sendLocation(targets, latitude, longitude);
    const BroadcastResult result = co_await std::move(sending);
    if (!self || result.succeeded == 0)
        co_return false;
    logSegments(LogLevel::info, {{QStringLiteral("已將模擬中的位置重新送到 "), LogSegmentRole::plain},
                                 {name, LogSegmentRole::name}});
    co_return true;
}

QCoro::Task<DeviceHub::BroadcastResult> DeviceManager::sendLocation(QList<Device> targets, double latitude,
                                                                     double longitude)
{
    if (targets.isEmpty())
        co_return BroadcastResult{0, 0};

    auto share = std::make_shared<PushShare>();
    share->remaining = int(targets.size());
    for (const Device& device : targets)
        queuePush(device, latitude, longitude, share);
    share->endIfAnswered();
    co_await share->done.future();
    co_return BroadcastResult{share->succeeded, share->failed};
}

// Every device has a lane of its own: a phone that is slow to answer, retrying or rebuilding its channel holds only
// its own pushes, never another's. It is sent the newest position once it is free; one it had no time for is dropped,
// as a later position replaces it anyway.
void DeviceManager::queuePush(const Device& device, double latitude, double longitude, std::shared_ptr<PushShare> share)
{
    auto lane = m_pushLanes.find(device.id);
    if (lane != m_pushLanes.end()) {
        if (lane->waiting)
            std::exchange(lane->waiting, std::nullopt)->share->settle(std::nullopt, true);
        ++share->remainingBusy;
        lane->waiting = QueuedPush{device, latitude, longitude, std::move(share)};
        return;
    }
    m_pushLanes.insert(device.id, PushLane{});
    detachTask(runPushLane(device, latitude, longitude, std::move(share)), "位置推送");
}

QCoro::Task<> DeviceManager::runPushLane(Device device, double latitude, double longitude,
                                         std::shared_ptr<PushShare> share)
{
    QPointer<DeviceManager> self(this);
    const QString id = device.id;
    bool wasBusy = false; // the position waited for an earlier one to end
    for (;;) {
        std::optional<QString> errorText;
        try {
            std::shared_ptr<Platform> platform = platformFor(device.platform);
            if (!platform)
                throw PlatformError::unsupportedPlatform(device.platform);
            co_await platform->setLocation(device, latitude, longitude);
        } catch (...) {
            errorText = localizedDescription(std::current_exception());
        }
        if (errorText) {
            // A platform reports the loss it met, in its own words, on the next turn of the loop: that report is
            // the one the user is told, before the failed push's.
            AsyncPromise<void> nextTurn;
            onMainThread([nextTurn]() mutable { nextTurn.resolve(); });
            co_await nextTurn.future();
        }
        if (!self) {
            share->settle(std::nullopt, wasBusy);
            co_return;
        }
        share->settle(mergePushOutcome(id, latitude, longitude, errorText), wasBusy);
        // Looked up again: the merge's signals may have queued pushes into other lanes meanwhile.
        auto lane = m_pushLanes.find(id);
        if (lane == m_pushLanes.end())
            co_return;
        std::optional<QueuedPush> next = std::exchange(lane->waiting, std::nullopt);
        const qsizetype index = indexOf(id);
        // A device that failed, or that the user disconnected, since the position was asked for is not sent it.
        if (!next || index < 0 || !m_devices[index].connectionState.isConnected()) {
            m_pushLanes.erase(lane);
            if (next)
                next->share->settle(std::nullopt, true);
            co_return;
        }
        wasBusy = true;
        device = next->device;
        latitude = next->latitude;
        longitude = next->longitude;
        share = std::move(next->share);
    }
}

std::optional<bool> DeviceManager::mergePushOutcome(const QString& id, double latitude, double longitude,
                                                    const std::optional<QString>& errorText)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    // A push that ends after the user disconnected the device (or while that runs) must not mark it simulating
    // again, nor turn a finished disconnect into an error: the device left the broadcast with its disconnect.
    const DeviceConnectionState::Case now = m_devices[index].connectionState.stateCase();
    if (now == DeviceConnectionState::Case::disconnecting || now == DeviceConnectionState::Case::disconnected
        || now == DeviceConnectionState::Case::connecting)
        return std::nullopt;
    if (!errorText) {
        updateDevice(id, [&](Device& d) {
            d.connectionState = DeviceConnectionState::simulating();
            d.lastSimulatedCoordinate = CodableCoordinate{latitude, longitude};
        });
        refreshSelection(id);
        return true;
    }
    const QString& text = *errorText;
    updateDevice(id, [&](Device& d) { d.connectionState = DeviceConnectionState::error(text); });
    const QString name = m_devices[index].name;
    logSegments(LogLevel::warn, {{QStringLiteral("["), LogSegmentRole::plain},
                                 {name, LogSegmentRole::name},
                                 {QStringLiteral("] 廣播失敗:") + text, LogSegmentRole::plain}});
    refreshSelection(id);
    publishDeviceLost(id, name, text);
    return false;
}

} // namespace orvex
