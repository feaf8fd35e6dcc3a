#include "Orvex/Discovery/iOSDeviceScanner.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Pairing/PairRecord.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Tunnels/TunnelManager.h"
#include "Orvex/USB/LockdownPairRecord.h"

#include <QElapsedTimer>
#include <QTime>

#include <algorithm>

namespace orvex {

namespace {

using Services = iOSDeviceScanner::Services;

QString durationText(const QElapsedTimer& since)
{
    return QString::number(since.nsecsElapsed() / 1'000'000) + QStringLiteral("ms");
}

bool usable(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

QString shortTag(const QString& text)
{
    return text.left(8);
}

// A UDID from the host map, the cache or the network names files and secret-store items later on.
bool validUDID(const QString& udid)
{
    return PairRecord::isValidUDID(udid);
}

Services withDefaults(Services services)
{
    if (!services.logStore)
        services.logStore = [] { return static_cast<LogStore*>(nullptr); };
    if (!services.wifiHostMap)
        services.wifiHostMap = [] { return std::shared_ptr<WiFiHostMap>(); };
    if (!services.wifiEndpoints)
        services.wifiEndpoints = std::make_shared<WiFiEndpointTable>();
    if (!services.pairRecordExists)
        services.pairRecordExists = [](const QString& udid) { return PairRecord::exists(udid); };
    if (!services.lockdownPairRecordExists)
        services.lockdownPairRecordExists = [](const QString& udid) { return LockdownPairRecord::exists(udid); };
    if (!services.coreDeviceCache)
        services.coreDeviceCache = std::make_shared<CoreDeviceCache>();
    if (!services.refreshUSBInterfaceMap)
        services.refreshUSBInterfaceMap = [](double timeout) { return refreshUSBInterfaceMap(timeout); };
    if (!services.scanUSBDevices)
        services.scanUSBDevices = [] { return scanUSBDevices(); };
    if (!services.discoverWiFi) {
        services.discoverWiFi = [](QSet<QString> excluded,
                                   double timeout) -> QCoro::Task<QList<WiFiDeviceBrowser::Result>> {
            WiFiDeviceBrowser browser;
            co_return co_await browser.discover(std::move(excluded), timeout);
        };
    }
    if (!services.linkLocalInterfaces)
        services.linkLocalInterfaces = [] { return linkLocalInterfaces(); };
    if (!services.macAddress)
        services.macAddress = [](const QString& name) { return macAddress(name); };
    if (!services.usbNetworkInterfaces)
        services.usbNetworkInterfaces = [] { return appleUSBNetworkInterfaces(); };
    if (!services.clock)
        services.clock = &Clock::system();
    return services;
}

QSet<QString> excludedInterfaces(const Services& services)
{
    const QSet<QString> attached = services.usbNetworkInterfaces();
    QSet<QString> excluded;
    for (const LinkLocalInterface& interface : services.linkLocalInterfaces()) {
        if (isNumberedEnInterfaceAbove3(interface.name) || attached.contains(interface.name))
            excluded.insert(interface.name);
    }
    return excluded;
}

void writePanel(const Services& services, const QList<LogEntry>& entries)
{
    LogStore* store = services.logStore();
    if (!store)
        return;
    for (const LogEntry& entry : entries)
        store->append(entry);
}

void writePanel(const Services& services, LogLevel level, const QString& text)
{
    writePanel(services, {LogEntry::plain(level, text)});
}

QString administrationText(const QString& mac)
{
    bool ok = false;
    const uint firstOctet = mac.left(2).toUInt(&ok, 16);
    if (ok && (firstOctet & 0x02))
        return QStringLiteral("locally administered（虛擬介面）");
    return QStringLiteral("universally administered（真實 OUI）");
}

Device baseRow(const QString& id, const QString& name, const QString& osVersion, DeviceTransport transport)
{
    Device row;
    row.id = id;
    row.name = name;
    row.platform = DevicePlatform::iOSDevice;
    row.osVersion = osVersion;
    row.connectionState = DeviceConnectionState::disconnected();
    row.transport = transport;
    row.availableTransports = {transport};
    row.wifiPairStatus = WiFiPairStatus::notApplicable;
    row.isLaunched = true;
    return row;
}

struct MergeOutput {
    QList<Device> rows;
    QList<LogEntry> panel; // in the order they are to appear
};

// Everything of the merge that blocks (the cache, the host map's lock, the pair-record checks, the interface
// list) runs here, in the background; the log panel's lines are collected and written afterwards, in order.
MergeOutput merge(const Services& services, const QList<USBDeviceInfo>& usbDevices,
                  const QHash<QString, QString>& interfaceMap, const QList<WiFiDeviceBrowser::Result>& wifiResults)
{
    MergeOutput out;
    auto panel = [&out](LogLevel level, const QString& text) { out.panel.append(LogEntry::plain(level, text)); };
    const std::shared_ptr<WiFiHostMap> hostMap = services.wifiHostMap();
    const CoreDeviceCache& cache = *services.coreDeviceCache;

    for (const USBDeviceInfo& device : usbDevices) {
        panel(LogLevel::debug, QStringLiteral("[掃描-DEBUG] USB ") + device.name + QStringLiteral("（")
                                   + shortTag(device.serialNumber) + QStringLiteral("…）")
                                   + (device.networkInterface ? QStringLiteral("BSD=") + *device.networkInterface
                                                              : QStringLiteral("BSD=（sysfs 查不到網路介面）")));
    }

    const QSet<QString> attached = services.usbNetworkInterfaces();
    for (const LinkLocalInterface& interface : services.linkLocalInterfaces()) {
        if (!isNumberedEnInterfaceAbove3(interface.name) && !attached.contains(interface.name))
            continue;
        const QString mac = services.macAddress(interface.name).value_or(QStringLiteral("(no MAC)"));
        panel(LogLevel::debug, QStringLiteral("[掃描-DEBUG] ") + interface.name + QStringLiteral("：MAC=") + mac
                                   + QLatin1Char(' ') + administrationText(mac) + QStringLiteral("；IPv6=")
                                   + interface.address);
    }

    if (!interfaceMap.isEmpty() || usbDevices.size() >= 2) {
        const QString joined = usbInterfaceMapLines(interfaceMap).join(QStringLiteral(", "));
        panel(LogLevel::info,
              QStringLiteral("[掃描] USB UDID↔介面 mapping：") + (joined.isEmpty() ? QStringLiteral("（無）") : joined));
    }

    // Debian's usbmuxd brings up no network link to the device, so most attached devices have none: they still
    // get their row and connect through lockdown. The line says so, instead of sending the user anywhere; being
    // the usual state here, it is news rather than a warning.
    for (const USBDeviceInfo& device : usbDevices) {
        if (device.networkInterface)
            continue;
        panel(LogLevel::info, QStringLiteral("[掃描] USB 設備 ") + device.name + QStringLiteral("（")
                                  + shortTag(device.serialNumber)
                                  + QStringLiteral("…）尚未建立 USB 網路介面 — 將改經 lockdown 連線；"
                                                   "若連線失敗，請解鎖 iPhone 並在「要信任這部電腦嗎？」按「信任」"));
    }

    QHash<QString, Device> table;
    QStringList order; // keys in the order rows were first entered, so the list reads USB devices first
    auto enter = [&](const QString& key, const Device& row) {
        if (!table.contains(key))
            order.append(key);
        table.insert(key, row);
    };

    for (const USBDeviceInfo& device : usbDevices) {
        const QString udid = device.serialNumber;
        if (udid.isEmpty() || !validUDID(udid)) {
            qCDebug(lcDevice).noquote() << QStringLiteral("%1 略過序號格式不符的 USB 設備：%2")
                                               .arg(iOSDeviceScanner::timeOfDay(), device.name);
            continue;
        }
        const CoreDeviceCache::Lookup cached = cache.lookupCoreDeviceEntry(udid);
        const std::optional<WiFiHostMap::Entry> entry = hostMap ? hostMap->mostRecentEntry(udid) : std::nullopt;
        QString name;
        if (usable(cached.name))
            name = *cached.name;
        else if (entry && !entry->cachedName.isEmpty())
            name = entry->cachedName;
        else
            name = device.name + QStringLiteral(" (") + udid.right(4) + QLatin1Char(')');
        QString osVersion;
        if (usable(cached.osVersion))
            osVersion = *cached.osVersion;
        else if (entry && !entry->cachedOsVersion.isEmpty())
            osVersion = entry->cachedOsVersion;
        enter(deviceKey(udid), baseRow(udid, name, osVersion, DeviceTransport::usb));
        qCDebug(lcDevice).noquote()
            << QStringLiteral("%1 USB 設備：%2 (iOS %3)").arg(iOSDeviceScanner::timeOfDay(), name, osVersion);
    }

    QList<CoreDeviceEntry> registry = cache.loadCoreDeviceRegistry();
    registry.removeIf([](const CoreDeviceEntry& entry) { return !validUDID(entry.udid); });

    for (const WiFiDeviceBrowser::Result& result : wifiResults) {
        std::optional<WiFiHostMap::Entry> entry =
            hostMap ? hostMap->entry(result.hostname) : std::nullopt; // the map normalises the name itself, once
        if (entry && !validUDID(entry->udid)) {
            qCWarning(lcDevice).noquote() << QStringLiteral("%1 WiFiHostMap 中 hostname=%2 的 UDID 格式不符，略過")
                                                 .arg(iOSDeviceScanner::timeOfDay(), result.hostname);
            entry.reset();
        }
        if (entry) {
            const QString key = deviceKey(entry->udid);
            const bool hasRow = table.contains(key);
            services.wifiEndpoints->store(hasRow ? table.value(key).id : entry->udid, result);
            if (hasRow) {
                Device row = table.value(key);
                row.availableTransports.insert(DeviceTransport::wifi);
                enter(key, row);
                qCDebug(lcDevice).noquote() << QStringLiteral("%1 Wi-Fi 同 UDID 合併（WiFiHostMap 命中）：%2")
                                                   .arg(iOSDeviceScanner::timeOfDay(), row.name);
            } else {
                const CoreDeviceCache::Lookup cached = cache.lookupCoreDeviceEntry(entry->udid);
                const QString name = usable(cached.name) ? *cached.name : entry->cachedName;
                const QString osVersion = usable(cached.osVersion) ? *cached.osVersion : entry->cachedOsVersion;
                enter(key, baseRow(entry->udid, name, osVersion, DeviceTransport::wifi));
                qCDebug(lcDevice).noquote() << QStringLiteral("%1 Wi-Fi 設備（WiFiHostMap 命中）：%2")
                                                   .arg(iOSDeviceScanner::timeOfDay(), name);
            }
            continue;
        }
        if (const std::optional<CoreDeviceEntry> match = matchCoreDeviceEntry(result.hostname, registry)) {
            const QString key = deviceKey(match->udid);
            const bool hasRow = table.contains(key);
            services.wifiEndpoints->store(hasRow ? table.value(key).id : match->udid, result);
            if (hasRow) {
                Device row = table.value(key);
                row.availableTransports.insert(DeviceTransport::wifi);
                enter(key, row);
                qCDebug(lcDevice).noquote() << QStringLiteral("%1 Wi-Fi 同 UDID 合併：%2（保留 USB 為預設傳輸）")
                                                   .arg(iOSDeviceScanner::timeOfDay(), row.name);
            } else {
                const QString osVersion = match->osVersion.value_or(QString());
                enter(key, baseRow(match->udid, match->name, osVersion, DeviceTransport::wifi));
                qCDebug(lcDevice).noquote() << QStringLiteral("%1 Wi-Fi 設備：%2 (iOS %3)")
                                                   .arg(iOSDeviceScanner::timeOfDay(), match->name, osVersion);
            }
            continue;
        }
        qCCritical(lcDevice).noquote()
            << QStringLiteral("%1 Wi-Fi 設備 hostname=%2 無對應記錄（請先用 USB 連線一次讓 Orvex 學到對應）")
                   .arg(iOSDeviceScanner::timeOfDay(), result.hostname);
    }

    for (const QString& key : order)
        out.rows.append(table.value(key));
    qCInfo(lcDevice).noquote()
        << QStringLiteral("%1 設備掃描完成：共 %2 台").arg(iOSDeviceScanner::timeOfDay()).arg(out.rows.size());

    for (Device& row : out.rows) {
        if (row.transport != DeviceTransport::wifi)
            continue;
        const bool remote = services.pairRecordExists(row.id);
        const bool lockdown = services.lockdownPairRecordExists(row.id);
        row.wifiPairStatus = remote     ? WiFiPairStatus::ready
                             : lockdown ? WiFiPairStatus::needsRepair
                                        : WiFiPairStatus::needsUSB;
        // A record is no use where the device's iOS cannot be reached over Wi-Fi: the row says what a connect
        // would say. Without a record the connect first asks for USB, and so does the row.
        if (row.wifiPairStatus == WiFiPairStatus::ready && !row.osVersion.isEmpty()
            && TunnelManager::isWiFiOutOfReach(row.osVersion))
            row.wifiPairStatus = WiFiPairStatus::requiresIOS182;
        out.panel.append(LogEntry::make(
            LogLevel::info,
            {{QStringLiteral("[Wi-Fi 配對狀態] "), LogSegmentRole::plain},
             {row.name, LogSegmentRole::name},
             {QStringLiteral(" — ") + iOSDeviceScanner::pairStatusText(row.wifiPairStatus), LogSegmentRole::plain}}));
    }
    return out;
}

QCoro::Task<QList<WiFiDeviceBrowser::Result>> scanWiFi(Services services)
{
    auto exclude = [services] { return excludedInterfaces(services); };
    const QSet<QString> excluded = co_await runInBackground(exclude);
    co_return co_await services.discoverWiFi(excluded, 4.0);
}

QCoro::Task<QList<USBDeviceInfo>> scanUSB(Services services)
{
    co_return co_await services.scanUSBDevices();
}

QCoro::Task<QList<Device>> runScan(Services services)
{
    QElapsedTimer scanStart;
    scanStart.start();
    qCInfo(lcDevice).noquote() << QStringLiteral("%1 開始掃描 iOS 設備（USB + Wi-Fi 並行）").arg(iOSDeviceScanner::timeOfDay());
    writePanel(services, LogLevel::debug, QStringLiteral("[掃描] discoverDevices 進入"));
    services.wifiEndpoints->clear();

    QElapsedTimer mapStart;
    mapStart.start();
    QElapsedTimer wifiStart;
    wifiStart.start();
    // Both start now (tasks run eagerly up to their first wait); the Wi-Fi browse goes on while the USB side works.
    QCoro::Task<QHash<QString, QString>> mapTask = services.refreshUSBInterfaceMap(5.0);
    QCoro::Task<QList<WiFiDeviceBrowser::Result>> wifiTask = scanWiFi(services);

    QHash<QString, QString> interfaceMap = co_await mapTask;
    writePanel(services, LogLevel::debug,
               QStringLiteral("[掃描] USB 介面映射完成 [") + durationText(mapStart) + QStringLiteral("]，")
                   + QString::number(interfaceMap.size()) + QStringLiteral(" 條"));

    QElapsedTimer usbStart;
    usbStart.start();
    QList<USBDeviceInfo> usbDevices = co_await scanUSB(services);
    writePanel(services, LogLevel::debug,
               QStringLiteral("[掃描] sysfs 列舉 USB 設備 [") + durationText(usbStart) + QStringLiteral("]，")
                   + QString::number(usbDevices.size()) + QStringLiteral(" 台"));

    const QList<WiFiDeviceBrowser::Result> wifiResults = co_await wifiTask;
    writePanel(services, LogLevel::debug,
               QStringLiteral("[掃描] Wi-Fi mDNS 完成 [") + durationText(wifiStart) + QStringLiteral("]，")
                   + QString::number(wifiResults.size()) + QStringLiteral(" 台"));

    // A device that was just plugged in may not have its link yet: give the system one second, once.
    const bool noneHasInterface = std::none_of(usbDevices.cbegin(), usbDevices.cend(),
                                               [](const USBDeviceInfo& d) { return d.networkInterface.has_value(); });
    if (!usbDevices.isEmpty() && noneHasInterface) {
        writePanel(services, LogLevel::info,
                   QStringLiteral("[掃描] USB 偵測 ") + QString::number(usbDevices.size())
                       + QStringLiteral(" 台但 CDC-NCM 介面未就緒,等 1s 後重試…"));
        try {
            co_await services.clock->sleep(1.0);
        } catch (...) {
            // A wait cut short still counts as the wait.
        }
        interfaceMap = co_await services.refreshUSBInterfaceMap(5.0);
        usbDevices = co_await scanUSB(services);
    }

    const auto withInterface = std::count_if(usbDevices.cbegin(), usbDevices.cend(),
                                             [](const USBDeviceInfo& d) { return d.networkInterface.has_value(); });
    qCInfo(lcDevice).noquote() << QStringLiteral("%1 USB：%2 台；Wi-Fi：%3 台 [掃描總時 %4]")
                                      .arg(iOSDeviceScanner::timeOfDay())
                                      .arg(usbDevices.size())
                                      .arg(wifiResults.size())
                                      .arg(durationText(scanStart));
    writePanel(services, LogLevel::info,
               QStringLiteral("[掃描] USB sysfs 偵測 ") + QString::number(usbDevices.size())
                   + QStringLiteral(" 台，含 CDC-NCM 介面 ") + QString::number(withInterface)
                   + QStringLiteral(" 台；Wi-Fi mDNS ") + QString::number(wifiResults.size()) + QStringLiteral(" 台"));

    auto work = [services, usbDevices, interfaceMap, wifiResults] {
        return merge(services, usbDevices, interfaceMap, wifiResults);
    };
    MergeOutput output = co_await runInBackground(work);
    writePanel(services, output.panel);
    co_return output.rows;
}

QCoro::Task<> runLearning(Services services, QString udid, QString deviceName, QString osVersion)
{
    const std::shared_ptr<WiFiHostMap> hostMap = services.wifiHostMap();
    if (!hostMap)
        co_return;
    const QString normalized = normalizeNameForMatching(deviceName);
    auto exclude = [services] { return excludedInterfaces(services); };
    const QSet<QString> excluded = co_await runInBackground(exclude);
    const QList<WiFiDeviceBrowser::Result> candidates = co_await services.discoverWiFi(excluded, 4.0);

    QStringList hostnames;
    for (const auto& candidate : candidates)
        hostnames.append(candidate.hostname);
    qCInfo(lcDevice).noquote()
        << QStringLiteral("%1 WiFi 學習啟動：UDID=%2 deviceName=%3 (normalized=%4, %5 chars) | mDNS %6 筆: [%7]")
               .arg(iOSDeviceScanner::timeOfDay(), shortTag(udid), deviceName, normalized)
               .arg(normalized.size())
               .arg(candidates.size())
               .arg(hostnames.join(QLatin1Char(',')));
    if (candidates.isEmpty()) {
        qCInfo(lcDevice).noquote() << QStringLiteral("%1 WiFi 學習：mDNS 無結果，無法配對").arg(iOSDeviceScanner::timeOfDay());
        co_return;
    }
    const std::optional<iOSDeviceScanner::HostnameChoice> choice =
        iOSDeviceScanner::chooseHostname(normalized, candidates);
    if (!choice) {
        qCInfo(lcDevice).noquote()
            << QStringLiteral("%1 WiFi 學習：%2 找不到匹配（%3 個 mDNS 候選且名稱不相符）；建議使用者改 iOS "
                              "設備名為 ASCII 後再重試，或在設定中手動關聯")
                   .arg(iOSDeviceScanner::timeOfDay(), deviceName)
                   .arg(candidates.size());
        co_return;
    }
    // The UDID becomes part of file names and secret-store keys once a scan ties a host name to it.
    if (!validUDID(udid)) {
        qCWarning(lcDevice).noquote() << QStringLiteral("%1 WiFi 學習：UDID 格式不符，不記錄").arg(iOSDeviceScanner::timeOfDay());
        co_return;
    }
    const QString hostname = choice->candidate.hostname;
    const QString evidence = choice->evidence;
    auto learn = [services, hostMap, udid, deviceName, osVersion, hostname] {
        QString version = osVersion;
        if (version.isEmpty())
            version = services.coreDeviceCache->lookupCoreDeviceEntry(udid).osVersion.value_or(QString());
        hostMap->learn(hostname, udid, deviceName, version);
        return version;
    };
    const QString versionUsed = co_await runInBackground(learn);
    qCInfo(lcDevice).noquote() << QStringLiteral("%1 WiFi 學習成功：%2 iOS=%3 → %4 | 依據：%5")
                                      .arg(iOSDeviceScanner::timeOfDay(), deviceName, versionUsed, hostname, evidence);
}

} // namespace

iOSDeviceScanner::iOSDeviceScanner(Services services) : m_services(withDefaults(std::move(services))) {}

QString iOSDeviceScanner::timeOfDay()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

QString iOSDeviceScanner::pairStatusText(WiFiPairStatus status)
{
    switch (status) {
    case WiFiPairStatus::ready:
        return QStringLiteral("可直通 Wi-Fi（RemotePairing PairRecord 已就緒）");
    case WiFiPairStatus::needsRepair:
        return QStringLiteral("需重新配對（已有 lockdown record，但缺 RemotePairing；右鍵「重新配對 Wi-Fi」或重連 USB）");
    case WiFiPairStatus::needsUSB:
        return QStringLiteral("需先 USB 連線一次");
    case WiFiPairStatus::requiresIOS182:
        return iOSDeviceError::wifiRequiresIOS182().headline();
    case WiFiPairStatus::notApplicable:
        break;
    }
    return {};
}

QSet<QString> iOSDeviceScanner::excludedWiFiInterfaces() const
{
    return excludedInterfaces(m_services);
}

// The scan copies what it needs into its own frame: nothing of the scanner is touched after a wait, so the
// platform may go away while a scan is under way.
QCoro::Task<QList<Device>> iOSDeviceScanner::discoverDevices()
{
    return runScan(m_services);
}

QCoro::Task<> iOSDeviceScanner::learnWiFiHostname(QString udid, QString deviceName, QString osVersion)
{
    return runLearning(m_services, std::move(udid), std::move(deviceName), std::move(osVersion));
}

std::optional<iOSDeviceScanner::HostnameChoice>
iOSDeviceScanner::chooseHostname(const QString& normalizedName, const QList<WiFiDeviceBrowser::Result>& candidates)
{
    constexpr int kMinimumOverlap = 8;
    if (normalizedName.size() >= kMinimumOverlap) {
        const WiFiDeviceBrowser::Result* best = nullptr;
        qsizetype bestScore = 0;
        QString bestLabel;
        for (const WiFiDeviceBrowser::Result& candidate : candidates) {
            QString label = candidate.hostname.toLower();
            if (label.endsWith(QLatin1String(".local.")))
                label.chop(7);
            else if (label.endsWith(QLatin1String(".local")))
                label.chop(6);
            while (label.endsWith(QLatin1Char('-')))
                label.chop(1);
            qsizetype score = 0;
            if (label.contains(normalizedName))
                score = normalizedName.size();
            else if (!label.isEmpty() && normalizedName.contains(label))
                score = label.size();
            else
                continue;
            if (score > bestScore) {
                best = &candidate;
                bestScore = score;
                bestLabel = label;
            }
        }
        if (best && bestScore >= kMinimumOverlap) {
            if (bestLabel != normalizedName)
                // Likeness, not identity: a stranger's phone with a similar name would be taken too.
                qCInfo(lcDevice).noquote() << QStringLiteral("WiFi 學習：名稱部分比對 %1 ↔ %2（overlap=%3）")
                                                  .arg(normalizedName, best->hostname)
                                                  .arg(bestScore);
            return HostnameChoice{*best, QStringLiteral("名稱比對 overlap=") + QString::number(bestScore)};
        }
    }
    if (candidates.size() == 1)
        return HostnameChoice{candidates.first(), QStringLiteral("mDNS 唯一候選 fallback（環境內無其他 iPhone 廣播）")};
    return std::nullopt;
}

} // namespace orvex
