// The scans that fill the device list, and how a scan merges into what the list already holds.
#include "Orvex/Devices/DeviceManager.h"

#include "Orvex/Devices/PlatformError.h"

#include <QSet>

#include <algorithm>

namespace orvex {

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
        // The mark is the device's, not its record's: it comes back with the device after a scan that dropped it,
        // under the name the user knew it by.
        const PlaceMark* mark = placeMarkOf(fresh.id);
        merged.mayKeepSimulatedPlace = mark != nullptr;
        auto it = firstIndex.constFind(fresh.id);
        if (mark && it == firstIndex.constEnd() && keepListedNameAndVersion && !mark->name.isEmpty())
            merged.name = mark->name;
        if (it != firstIndex.constEnd()) {
            const Device& existing = m_devices[*it];
            merged.connectionState = existing.connectionState.isError() ? DeviceConnectionState::disconnected()
                                                                        : existing.connectionState;
            merged.lastSimulatedCoordinate = existing.lastSimulatedCoordinate;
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

} // namespace orvex
