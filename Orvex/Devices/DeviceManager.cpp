#include "Orvex/Devices/DeviceManager.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Devices/LocationNotClearedError.h"
#include "Orvex/Devices/MainThread.h"
#include "Orvex/Devices/PlatformError.h"
#include "Orvex/Platform/QuitHolds.h"
#include "Orvex/Platform/SystemLog.h"

#include <qcoro/qcorofuture.h>

#include <QCollator>
#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace orvex {

namespace {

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
    QObject::connect(&m_placesLeft, &PlacesLeftRecord::marksLeftUnwritten, this,
                     [this](const QStringList& names, const WriteFailure& why) { logMarksLeftUnwritten(names, why); });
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
    const bool heldPlace = m_devices[index].connectionState.stateCase() == DeviceConnectionState::Case::simulating
                           && keepsPlaceAfterConnection(m_devices[index]);
    updateDevice(deviceId, [&](Device& device) {
        device.connectionState = DeviceConnectionState::error(reason);
        device.connectionStage.reset();
    });
    refreshSelection(deviceId);
    const QString name = m_devices[indexOf(deviceId)].name;
    // Its helper goes on feeding the place to every app on the device whatever became of adb, and nothing of this
    // run will reach it to clear it.
    if (heldPlace)
        setPlaceMark(deviceId, name, true);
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
        d.connectionStage.reset();
    });
    if (platform->keepsPlaceAfterConnection())
        clearMarkOnceConnected(id);
    else
        // The place ended with the connection that held it: the device gets the place it is sent next, or its own.
        setPlaceMark(id, record.name, false);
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
        auto clearing = clearPlace(device, platform, true);
        locationLeft = co_await std::move(clearing);
    }
    if (!self)
        co_return;
    if (!platform)
        setPlaceMark(id, device.name, false);
    updateDevice(id, [](Device& d) { d.connectionState = DeviceConnectionState::disconnected(); });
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

bool DeviceManager::keepsPlaceAfterConnection(const Device& device) const
{
    const std::shared_ptr<Platform> platform = platformFor(device.platform);
    return platform && platform->keepsPlaceAfterConnection();
}

QCoro::Task<std::optional<QString>> DeviceManager::clearPlace(Device device, std::shared_ptr<Platform> platform,
                                                              bool withDisconnect)
{
    const QString id = device.id;
    QPointer<DeviceManager> self(this);
    std::optional<QString> locationLeft;
    // The clear is the user's own work: a quit waits for it (its bound is the platform's rebuild and the channel it
    // opens for the clear), and what it could not wait for is named at the end.
    QuitHolds::Hold hold = QuitHolds::shared().take(clearHoldPrefix + device.name, kClearHoldSeconds);
    ++m_clearsRunning;
    // Written down before it goes out: a run ended by a signal or a logout meanwhile leaves the device marked.
    m_placesLeft.clearSent(PlaceMark{id, device.name});
    try {
        if (withDisconnect)
            co_await platform->disconnect(device);
        else
            co_await platform->clearLocation(device);
    } catch (const LocationNotClearedError& error) {
        locationLeft = error.userMessage();
    } catch (...) {
        // A disconnect always ends disconnected, and the platform has logged its own failure; a clear alone that
        // failed did not land.
        if (!withDisconnect)
            locationLeft = localizedDescription(std::current_exception());
    }
    hold.release();
    if (!self)
        co_return locationLeft;
    // Marked before the clear is said to have ended: a quit that waited for it reads the marks next.
    m_placesLeft.clearEnded(id, device.name, !locationLeft.has_value());
    showPlaceMark(id);
    // A device that stays connected no longer simulates once the clear took its place off, unless a newer position
    // is on its way to it.
    if (!withDisconnect && !locationLeft && !m_pushLanes.contains(id)) {
        updateDevice(id, [](Device& d) {
            if (d.connectionState.stateCase() == DeviceConnectionState::Case::simulating)
                d.connectionState = DeviceConnectionState::connected();
        });
        refreshSelection(id);
    }
    if (--m_clearsRunning == 0)
        Q_EMIT clearsEnded();
    co_return locationLeft;
}

void DeviceManager::clearMarkOnceConnected(const QString& id)
{
    if (!placeMarkOf(id))
        return;
    // A turn later: a position sent at once (the simulation taking a device back after its loss) is the place the
    // device should report, and replaces the clear. The mark then stays until a clear lands.
    QPointer<DeviceManager> self(this);
    QMetaObject::invokeMethod(this, [self, id] {
        if (!self || self->m_runEnding || self->m_pushLanes.contains(id) || !self->placeMarkOf(id)
            || self->m_placesLeft.hasClearOut(id))
            return;
        const qsizetype index = self->indexOf(id);
        // Connected, and not simulating: a position already taken is the place it reports now.
        if (index < 0 || self->m_devices[index].connectionState.stateCase() != DeviceConnectionState::Case::connected)
            return;
        detachTask(self->clearMarkAtConnect(self->m_devices[index]), "清除模擬位置");
    }, Qt::QueuedConnection);
}

QCoro::Task<> DeviceManager::clearMarkAtConnect(Device device)
{
    QPointer<DeviceManager> self(this);
    auto clearing = clearPlace(device, platformFor(device.platform), false);
    const std::optional<QString> left = co_await std::move(clearing);
    if (!self)
        co_return;
    if (left) {
        logSegments(LogLevel::warn, {{QStringLiteral("未能清除 "), LogSegmentRole::plain},
                                     {device.name, LogSegmentRole::name},
                                     {QStringLiteral(" 先前留下的模擬位置：") + *left, LogSegmentRole::plain}});
        co_return;
    }
    logSegments(LogLevel::info, {{QStringLiteral("已清除 "), LogSegmentRole::plain},
                                 {device.name, LogSegmentRole::name},
                                 {QStringLiteral(" 先前留下的模擬位置"), LogSegmentRole::plain}});
}

QCoro::Task<> DeviceManager::clearAtEndOfRun(Device device, std::shared_ptr<Platform> platform)
{
    // Its outcome is the mark, written down for the next start and named in the end line.
    auto clearing = clearPlace(std::move(device), std::move(platform), false);
    co_await std::move(clearing);
}

int DeviceManager::clearPlacesAtEndOfRun()
{
    m_runEnding = true;
    int sent = 0;
    // A copy: a clear that ends at once updates the list.
    const QList<Device> devices = m_devices;
    for (const Device& device : devices) {
        const std::shared_ptr<Platform> platform = platformFor(device.platform);
        if (!platform || !platform->keepsPlaceAfterConnection() || !device.connectionState.isConnected()
            || m_placesLeft.hasClearOut(device.id))
            continue;
        // A first position still on its way is held by the phone by the time its clear reaches it: the platform sends
        // a device's broadcasts in order.
        if (device.connectionState.stateCase() != DeviceConnectionState::Case::simulating && !placeMarkOf(device.id)
            && !m_pushLanes.contains(device.id))
            continue;
        detachTask(clearAtEndOfRun(device, platform), "清除模擬位置");
        ++sent;
    }
    return sent;
}

QStringList DeviceManager::devicesThatMayKeepTheirPlace() const
{
    return placeNames(false);
}

QStringList DeviceManager::placesToAskAboutAtQuit() const
{
    return placeNames(true);
}

QStringList DeviceManager::placeNames(bool askedAtQuit) const
{
    QStringList names = m_placesLeft.names(askedAtQuit, [this](const QString& id) {
        const qsizetype index = indexOf(id);
        if (index < 0)
            return PlacesLeftRecord::Listing::absent;
        return m_devices[index].connectionState.isConnected() ? PlacesLeftRecord::Listing::connected
                                                              : PlacesLeftRecord::Listing::notConnected;
    });
    // A clear still out when the run ends may not have reached its device either.
    for (const QString& work : QuitHolds::shared().heldWork())
        if (work.startsWith(clearHoldPrefix) && !names.contains(work.mid(clearHoldPrefix.size())))
            names.append(work.mid(clearHoldPrefix.size()));
    return names;
}

// ---- marks of a simulated place left ----

void DeviceManager::setPlaceMarksFile(QString path)
{
    m_placesLeft.setFile(std::move(path));
    for (const PlaceMark& mark : m_placesLeft.marks())
        updateDevice(mark.id, [](Device& d) { d.mayKeepSimulatedPlace = true; });
}

void DeviceManager::showPlaceMark(const QString& id)
{
    const bool marked = placeMarkOf(id) != nullptr;
    updateDevice(id, [marked](Device& d) { d.mayKeepSimulatedPlace = marked; });
    refreshSelection(id);
}

bool DeviceManager::setPlaceMark(const QString& id, const QString& name, bool marked)
{
    const bool changed = m_placesLeft.setMark(id, name, marked);
    showPlaceMark(id);
    return changed;
}

bool DeviceManager::flushPlaceMarksUntil(std::chrono::steady_clock::time_point deadline)
{
    return m_placesLeft.flushUntil(deadline);
}

void DeviceManager::logMarksLeftUnwritten(const QStringList& names, const WriteFailure& why)
{
    // The run still asks about the marks at its end; only the next start would not know them.
    logText(LogLevel::warn, QStringLiteral("「%1」可能仍停在模擬位置，卻未能記在 %2，下次啟動時無從提醒（%3；%4）")
                                .arg(names.join(QStringLiteral("」、「")), PlaceMarksFile::fileName, why.cause, why.remedy));
}

QCoro::Task<std::optional<WriteFailure>> DeviceManager::forgetPlaceMarks(QStringList ids)
{
    const QList<std::pair<PlaceMark, bool>> forgotten = m_placesLeft.forget(ids);
    for (const auto& [mark, fromLastRun] : forgotten)
        showPlaceMark(mark.id);
    if (forgotten.isEmpty())
        co_return std::nullopt;
    QPointer<DeviceManager> self(this);
    const bool written = co_await m_placesLeft.write();
    std::optional<WriteFailure> failure;
    if (!written)
        failure = m_placesLeft.lastFailure().value_or(writeFailureFor(0));
    if (!self)
        co_return failure;
    for (const auto& [mark, fromLastRun] : forgotten) {
        if (!failure) {
            logSegments(LogLevel::info, {{QStringLiteral("已移除 "), LogSegmentRole::plain},
                                         {mark.name, LogSegmentRole::name},
                                         {QStringLiteral(" 可能仍停在模擬位置的提醒"), LogSegmentRole::plain}});
            continue;
        }
        // The file still holds it, and the next start tells it: so does this run, unless the device connected
        // meanwhile, which ends the mark anyway.
        const qsizetype index = indexOf(mark.id);
        const bool live = index >= 0
            && (m_devices[index].connectionState.isConnected()
                || m_devices[index].connectionState.stateCase() == DeviceConnectionState::Case::connecting);
        if (!placeMarkOf(mark.id) && !live) {
            m_placesLeft.restore(mark, fromLastRun);
            showPlaceMark(mark.id);
        }
        logSegments(LogLevel::warn, {{QStringLiteral("未能移除 "), LogSegmentRole::plain},
                                     {mark.name, LogSegmentRole::name},
                                     {QStringLiteral(" 可能仍停在模擬位置的提醒：%1 無法寫入（%2）")
                                          .arg(PlaceMarksFile::fileName, failure->cause),
                                      LogSegmentRole::plain}});
    }
    co_return failure;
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

} // namespace orvex
