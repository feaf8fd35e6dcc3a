// The roads to a device's secure channel: its own tunnel over Wi-Fi or USB, the USB RSD fall-back with its
// pairing, and the lockdown CoreDeviceProxy road as the last resort.
#include "Orvex/iOSDevice/iOSDevicePlatform.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/iOSDevice/iOSDevicePlatformSupport.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"

namespace orvex {

using namespace iosdeviceplatform;

// ---- L1 and L2: the device's own tunnel ----

QCoro::Task<std::optional<TunnelInfo>> iOSDevicePlatform::establishOwnTunnel(Device device, QString shortId,
                                                                             double startTime,
                                                                             std::shared_ptr<ConnectionHoldings> holdings)
{
    if (!holdings)
        holdings = std::make_shared<ConnectionHoldings>();
    const QString udid = device.id;
    const QByteArray tag = utf8(shortId);
    const bool isWiFi = device.transport == DeviceTransport::wifi;
    log(LogLevel::debug, QStringLiteral("[Tunnel] 開始（%1）").arg(isWiFi ? QStringLiteral("WiFi") : QStringLiteral("USB")));

    if (isWiFi) {
        const std::optional<WiFiEndpoint> endpoint = wifiEndpoint(udid);
        if (!endpoint) {
            qCCritical(lcDevice, "%s [%s] 找不到 Wi-Fi endpoint，請重新掃描設備", timeOfDay().constData(), tag.constData());
            log(LogLevel::error, QStringLiteral("Wi-Fi 設備位址遺失，請重新掃描設備後再試"));
            co_return std::nullopt;
        }
        qCInfo(lcDevice, "%s [%s] Wi-Fi endpoint：%s:%hu", timeOfDay().constData(), tag.constData(),
               utf8(endpoint->host).constData(), endpoint->port);
        log(LogLevel::debug, QStringLiteral("[Tunnel] WiFi endpoint：%1:%2").arg(endpoint->host).arg(endpoint->port));
        auto establishing = establishWith(device, shortId, startTime, endpoint->host, endpoint->port, holdings);
        co_return co_await std::move(establishing);
    }

    auto mapping = m_layers->findNetworkInterface(udid);
    const std::optional<QString> registryInterface = co_await std::move(mapping);
    if (!registryInterface) {
        // Without a USB network interface there is nothing to browse or probe: straight on to the fall-backs. Here
        // that is the usual road (Debian's usbmuxd brings up no network link for the phone), not a fault.
        qCInfo(lcDevice, "%s [%s] 找不到 USB 網路介面，跳過自建 tunnel", timeOfDay().constData(), tag.constData());
        log(LogLevel::info, QStringLiteral("[Tunnel] 找不到 USB 網路介面，將改走 USB RSD fallback"));
        co_return std::nullopt;
    }
    auto probing = m_layers->findReachableNeighbor(*registryInterface);
    const std::optional<QString> neighbour = co_await std::move(probing);
    const QString interfaceName = neighbour.value_or(*registryInterface);
    if (interfaceName != *registryInterface)
        log(LogLevel::debug, QStringLiteral("[Tunnel] 用 %1 取代 sysfs 的 %2（避開 NECP block）").arg(interfaceName, *registryInterface));
    log(LogLevel::debug, QStringLiteral("[Tunnel] USB 介面 %1，mDNS 探索中（最多 10s）…").arg(interfaceName));

    for (int pass = 1; pass <= 2; ++pass) {
        std::optional<QString> hostname;
        if (m_wifiHostMap) {
            if (auto known = m_wifiHostMap->mostRecentHostname(udid))
                hostname = known->first;
        }
        std::optional<std::pair<QString, quint16>> found;
        QString browseError;
        try {
            auto browsing = m_layers->findPairingService(interfaceName, hostname);
            found = co_await std::move(browsing);
        } catch (const std::exception& error) {
            browseError = describe(error);
        }
        if (found) {
            log(LogLevel::debug, QStringLiteral("[Tunnel] USB mDNS 完成：%1:%2").arg(found->first).arg(found->second));
            auto establishing = establishWith(device, shortId, startTime, found->first, found->second, holdings);
            co_return co_await std::move(establishing);
        }
        qCCritical(lcDevice, "%s [%s] mDNS 失敗（attempt %ld）：%s", timeOfDay().constData(), tag.constData(), long(pass),
                   utf8(browseError).constData());
        log(LogLevel::debug, QStringLiteral("[Tunnel] mDNS 探索失敗：%1").arg(browseError));

        auto looking = m_layers->linkLocalNeighbor(interfaceName);
        const std::optional<QString> address = co_await std::move(looking);
        if (address) {
            const QString host = *address + QLatin1Char('%') + interfaceName;
            log(LogLevel::debug, QStringLiteral("[Tunnel] NDP 直連：%1:%2").arg(host).arg(kPairingPort));
            auto establishing = establishWith(device, shortId, startTime, host, kPairingPort, holdings);
            co_return co_await std::move(establishing);
        }
        qCCritical(lcDevice, "%s [%s] 也無法從 NDP 取得設備位址（attempt %ld）", timeOfDay().constData(), tag.constData(),
                   long(pass));
        if (pass == 1) {
            log(LogLevel::debug, QStringLiteral("[Tunnel] 等 3s 後重試 mDNS / NDP（介面 IPv6 可能尚未配上）…"));
            try {
                auto pausing = sleep(3.0, CancellationToken());
                co_await std::move(pausing);
            } catch (const CancelledError&) {
            }
        }
    }

    log(LogLevel::debug, QStringLiteral("[Tunnel] mDNS / NDP 重試 2 次都拿不到設備位址，最後試 usbmuxd bridge…"));
    std::shared_ptr<DeviceBridge> bridge = m_layers->makeBridge(udid, kPairingPort);
    QString bridgeError;
    bool started = false;
    try {
        auto starting = bridge->start();
        co_await std::move(starting);
        started = true;
    } catch (const std::exception& error) {
        bridgeError = describe(error);
    }
    if (!started) {
        qCCritical(lcDevice, "%s [%s] usbmuxd bridge 失敗：%s", timeOfDay().constData(), tag.constData(),
                   utf8(bridgeError).constData());
        log(LogLevel::warn, QStringLiteral("[Tunnel] usbmuxd bridge 不可用（%1），將改走 USB RSD fallback").arg(bridgeError));
        bridge->stop();
        co_return std::nullopt;
    }
    // An earlier bridge still in the table belongs to another connection of the device, which stops its own.
    m_usbmuxBridges.insert(udid, bridge);
    holdings->bridge = bridge;
    qCInfo(lcDevice, "%s [%s] usbmuxd bridge 就緒 127.0.0.1:%hu → device:49152", timeOfDay().constData(),
           tag.constData(), bridge->localPort());
    log(LogLevel::debug, QStringLiteral("[Tunnel] usbmuxd bridge 就緒 127.0.0.1:%1 → iPhone:49152").arg(bridge->localPort()));
    auto establishing =
        establishWith(device, shortId, startTime, QStringLiteral("127.0.0.1"), bridge->localPort(), holdings);
    co_return co_await std::move(establishing);
}

QCoro::Task<std::optional<TunnelInfo>> iOSDevicePlatform::establishWith(Device device, QString shortId,
                                                                        double startTime, QString host, quint16 port,
                                                                        std::shared_ptr<ConnectionHoldings> holdings)
{
    const QString udid = device.id;
    const QByteArray tag = utf8(shortId);
    qCInfo(lcDevice, "%s [%s] L1 完成 [%s]：%s:%hu", timeOfDay().constData(), tag.constData(),
           utf8(formatElapsed(startTime)).constData(), utf8(host).constData(), port);
    log(LogLevel::debug, QStringLiteral("[Tunnel] 建立安全通道中…"));
    std::shared_ptr<DeviceTunnelManager> manager = makeTunnelManager(udid);
    holdings->tunnelManager = manager;
    std::exception_ptr failure;
    try {
        auto establishing =
            manager->establishTunnel(host, port, udid, device.osVersion, device.transport == DeviceTransport::wifi);
        TunnelInfo info = co_await std::move(establishing);
        co_return info;
    } catch (...) {
        failure = std::current_exception();
    }
    const QString description = describe(failure);
    // No other road leads to this device over Wi-Fi, and no pairing would help: the caller gets this error itself.
    const bool final = isCase(failure, iOSDeviceError::Case::wifiRequiresIOS182);
    if (final) {
        qCCritical(lcDevice, "%s [%s] Wi-Fi 設備 iOS 低於 18.2，無法建立 tunnel", timeOfDay().constData(), tag.constData());
        log(LogLevel::error, description);
    } else if (isCase(failure, iOSDeviceError::Case::pairRecordMissingNeedsUSB)) {
        qCInfo(lcDevice, "%s [%s] Wi-Fi 缺 RemotePairing 配對記錄（預期 throw）", timeOfDay().constData(), tag.constData());
        log(LogLevel::error, description);
    } else if (isCase(failure, iOSDeviceError::Case::pairRecordInvalidNeedsReUSB)) {
        qCInfo(lcDevice, "%s [%s] Wi-Fi 配對記錄已失效（預期 throw）", timeOfDay().constData(), tag.constData());
        log(LogLevel::error, description);
    } else if (isCase(failure, iOSDeviceError::Case::pairingNotAllowed)) {
        qCInfo(lcDevice, "%s [%s] 自建 tunnel 預期 throw（將走 USB RSD fallback）", timeOfDay().constData(),
               tag.constData());
    } else {
        qCCritical(lcDevice, "%s [%s] 自建 tunnel 失敗：%s", timeOfDay().constData(), tag.constData(),
                   utf8(description).constData());
        log(LogLevel::warn, QStringLiteral("[Tunnel] 失敗：%1").arg(description));
    }
    // The failed manager may hold half a tunnel: close it before it is forgotten.
    holdings->tunnelManager.reset();
    m_tunnelManagers.takeIf(udid, manager);
    auto closing = manager->close();
    co_await std::move(closing);
    if (final)
        std::rethrow_exception(failure);
    co_return std::nullopt;
}

// ---- the USB fall-backs ----

QCoro::Task<std::optional<TunnelInfo>> iOSDevicePlatform::usbRSDFallback(Device device, QString shortId,
                                                                         CancellationToken token,
                                                                         std::shared_ptr<ConnectionHoldings> holdings)
{
    const QString udid = device.id;
    const QByteArray tag = utf8(shortId);
    reportStage(udid, ConnectionStage::pairing);
    qCInfo(lcDevice, "%s [%s] 嘗試 USB RSD fallback 流程...", timeOfDay().constData(), tag.constData());
    log(LogLevel::info, QStringLiteral("正在探索 RSD 服務位址…"));

    auto finding = m_layers->findUSBRSDHost(udid);
    std::optional<QString> host = co_await std::move(finding);
    if (host) {
        log(LogLevel::info, QStringLiteral("[USB-RSD] sysfs 介面對應取得 host=%1").arg(*host));
    } else {
        log(LogLevel::info, QStringLiteral("[USB-RSD] sysfs 介面對應沒拿到 host，退到 mDNS 探索…"));
        auto browsing = m_layers->discoverRemotedService();
        host = co_await std::move(browsing);
        if (host)
            log(LogLevel::info, QStringLiteral("[USB-RSD] mDNS 探索取得 host=%1").arg(*host));
    }
    if (!host) {
        // A phone with no USB network link has no RSD host to find: lockdown's road is then the usual one. Only a
        // link that is there and leads nowhere is worth a warning.
        auto mapping = m_layers->findNetworkInterface(udid);
        const bool linked = (co_await std::move(mapping)).has_value();
        log(linked ? LogLevel::warn : LogLevel::info,
            QStringLiteral("[USB-RSD] 找不到 RSD host（sysfs 介面對應與 mDNS 都失敗）"));
        auto falling = lastResort(udid, shortId, token, holdings);
        co_return co_await std::move(falling);
    }
    qCInfo(lcDevice, "RSD 位址已取得：%s", utf8(*host).constData());
    log(LogLevel::info, QStringLiteral("[USB-RSD] 將連 %1:58783（共重試 5 次，每次間隔 1s）").arg(*host));
    log(LogLevel::info, QStringLiteral("[USB-RSD] 準備連接（此系統沒有需要暫停的系統服務，不會要求管理員密碼）…"));
    auto pausing = m_layers->pauseRemoted();
    const bool paused = co_await std::move(pausing);
    if (!paused) {
        log(LogLevel::warn, QStringLiteral("[USB-RSD] pauseRemoted 失敗（管理員權限被拒絕？）"));
        auto falling = lastResort(udid, shortId, token, holdings);
        co_return co_await std::move(falling);
    }
    auto settling = sleepWhilePaused(2.0, token);
    co_await std::move(settling);
    log(LogLevel::info, QStringLiteral("正在連接 USB RSD…"));

    for (int attempt = 1; attempt <= kUSBRSDAttempts; ++attempt) {
        auto attempting = discoverWantedOverUSB(*host, udid);
        RSDAttempt tried = co_await std::move(attempting);
        std::optional<iOSDeviceLayers::USBDiscovery>& discovery = tried.discovery;
        QString& failure = tried.failure;
        if (discovery) {
            auto pairing = pairOverUSBRSD(device, shortId, *host, std::move(*discovery), token, holdings);
            co_return co_await std::move(pairing);
        }
        qCDebug(lcDevice, "USB RSD 嘗試 %ld/5 失敗：%s", long(attempt), utf8(failure).constData());
        log(LogLevel::info, QStringLiteral("[USB-RSD] 嘗試 %1/5 失敗：%2").arg(attempt).arg(failure));
        if (attempt < kUSBRSDAttempts) {
            auto waiting = sleepWhilePaused(1.0, token);
            co_await std::move(waiting);
        }
    }
    resumeRemotedInBackground();
    auto falling = lastResort(udid, shortId, token, holdings);
    co_return co_await std::move(falling);
}

// A wait while remoted is paused: a cancelled connection starts its resume before it ends.
QCoro::Task<> iOSDevicePlatform::sleepWhilePaused(double seconds, CancellationToken token)
{
    std::exception_ptr cancelled;
    try {
        auto waiting = sleep(seconds, token);
        co_await std::move(waiting);
    } catch (...) {
        cancelled = std::current_exception();
    }
    if (cancelled) {
        resumeRemotedInBackground();
        std::rethrow_exception(cancelled);
    }
}

// One RSD attempt on the USB link. Whoever answers on a neighbour address must be the device asked for: a
// stranger is a failed attempt and its connection is closed.
QCoro::Task<iOSDevicePlatform::RSDAttempt> iOSDevicePlatform::discoverWantedOverUSB(QString host, QString udid)
{
    RSDAttempt attempt;
    try {
        auto discovering = m_layers->discoverOverUSB(host, kUSBRSDPort);
        attempt.discovery = co_await std::move(discovering);
    } catch (const std::exception& error) {
        attempt.failure = describe(error);
    }
    if (attempt.discovery && !attempt.discovery->result.udid.isEmpty()
        && !sameUDID(attempt.discovery->result.udid, udid)) {
        attempt.failure =
            QStringLiteral("RSD 回報的設備 %1… 不是要連接的設備").arg(attempt.discovery->result.udid.left(8));
        closeInBackground(attempt.discovery->connection);
        attempt.discovery.reset();
    }
    co_return attempt;
}

QCoro::Task<std::optional<TunnelInfo>> iOSDevicePlatform::pairOverUSBRSD(Device device, QString shortId, QString host,
                                                                         iOSDeviceLayers::USBDiscovery discovery,
                                                                         CancellationToken token,
                                                                         std::shared_ptr<ConnectionHoldings> holdings)
{
    const QString udid = device.id;
    const QByteArray tag = utf8(shortId);
    const RemoteServiceDiscovery::DiscoveryResult& result = discovery.result;
    qCDebug(lcDevice, "[%s] USB RSD 成功：%s，%ld 個服務", tag.constData(), utf8(result.productType).constData(),
            long(result.services.size()));
    log(LogLevel::info, QStringLiteral("USB RSD 連線成功，發現 %1 個服務").arg(result.services.size()));
    if (const std::optional<QString> version = nilIfUnknown(result.osVersion))
        m_pendingHandshakeOSVersions.insert(udid, *version);
    for (const RemoteServiceDiscovery::ServiceEndpoint& service : result.services)
        qCDebug(lcDevice, "  服務：%s → port %hu", utf8(service.name).constData(), service.port);

    std::optional<quint16> servicePort;
    for (const RemoteServiceDiscovery::ServiceEndpoint& service : result.services) {
        if (service.name == kTunnelServiceName) {
            servicePort = service.port;
            break;
        }
    }

    std::optional<TunnelInfo> tunnel;
    if (!servicePort) {
        qCCritical(lcDevice, "RSD 服務清單中未找到 %s", utf8(kTunnelServiceName).constData());
        log(LogLevel::error, QStringLiteral("設備未提供配對服務"));
    } else {
        qCInfo(lcDevice, "找到 CoreDeviceTunnelService：port %hu", *servicePort);
        log(LogLevel::info, QStringLiteral("找到配對服務（port %1），透過 RemoteXPC 連線…").arg(*servicePort));
        bool mayRetry = true;
        for (int attempt = 1;; ++attempt) {
            std::exception_ptr failure;
            iOSDeviceLayers::TunnelServiceOutcome outcome;
            try {
                auto pairing = m_layers->connectCoreDeviceTunnelService(host, *servicePort, udid, shortId);
                outcome = co_await std::move(pairing);
            } catch (...) {
                failure = std::current_exception();
            }
            if (outcome.deviceName)
                m_pendingHandshakeNames.insert(udid, *outcome.deviceName);
            if (outcome.osVersion)
                m_pendingHandshakeOSVersions.insert(udid, *outcome.osVersion);
            if (!failure) {
                tunnel = outcome.tunnel;
                break;
            }
            if (mayRetry && isDroppedPairing(failure)) {
                qCInfo(lcDevice, "%s [%s] 首次 Pair Setup 收 STREAM_CLOSED，等使用者按 trust 後重試（第 %ld/2 次）",
                       timeOfDay().constData(), tag.constData(), long(attempt));
                log(LogLevel::warn, QStringLiteral("iPhone 沒跳對話框 — 鎖屏時不會跳。解鎖亮屏後按信任。"));
                std::exception_ptr cancelled;
                try {
                    auto waiting = sleep(kTrustRetryWait, token);
                    co_await std::move(waiting);
                } catch (...) {
                    cancelled = std::current_exception();
                }
                if (cancelled) {
                    // A cancelled connection asks for no further trust prompt.
                    closeInBackground(discovery.connection);
                    resumeRemotedInBackground();
                    std::rethrow_exception(cancelled);
                }
                log(LogLevel::info, QStringLiteral("正在重試配對..."));
                mayRetry = false;
                continue;
            }
            const QString description = describe(failure);
            qCCritical(lcDevice, "CoreDeviceTunnelService 連線失敗：%s", utf8(description).constData());
            log(LogLevel::error, QStringLiteral("配對服務連線失敗：%1").arg(description));
            break;
        }
    }

    closeInBackground(discovery.connection);
    resumeRemotedInBackground();
    if (tunnel)
        co_return tunnel;
    token.throwIfCancelled();
    auto falling = lastResort(udid, shortId, token, holdings);
    co_return co_await std::move(falling);
}

QCoro::Task<std::optional<TunnelInfo>> iOSDevicePlatform::lastResort(QString udid, QString shortId,
                                                                     CancellationToken token,
                                                                     std::shared_ptr<ConnectionHoldings> holdings)
{
    qCInfo(lcDevice, "%s [%s] [1C graceful] USB RSD fallback 失敗，最後嘗試 lockdown self-pair…",
           timeOfDay().constData(), utf8(shortId).constData());
    log(LogLevel::info, QStringLiteral("[USB] 舊路徑配對失敗，最後嘗試 lockdown self-pair…"));
    auto connecting = connectViaCoreDeviceProxy(udid, QStringLiteral("usbmuxd"), shortId, holdings, token);
    co_return co_await std::move(connecting);
}

QCoro::Task<std::optional<TunnelInfo>> iOSDevicePlatform::connectViaCoreDeviceProxy(
    QString udid, QString transportName, QString shortId, std::shared_ptr<ConnectionHoldings> holdings,
    CancellationToken token)
{
    if (!holdings)
        holdings = std::make_shared<ConnectionHoldings>();
    const QByteArray tag = utf8(shortId);
    log(LogLevel::debug, QStringLiteral("[Tunnel] 走 lockdown + CoreDeviceProxy（%1）…").arg(transportName));
    std::optional<iOSDeviceLayers::CoreDeviceProxyRoad> road;
    QString failure;
    try {
        auto establishing = m_layers->establishCoreDeviceProxy(udid, transportName, m_logStore);
        road = co_await std::move(establishing);
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!road && token.isCancelled()) {
        // Nobody waits for this attempt any more: its failure is no news beside what the user did since.
        qCDebug(lcDevice, "%s [%s] 已取消的連線：CDProxy 失敗：%s", timeOfDay().constData(), tag.constData(),
                utf8(failure).constData());
        log(LogLevel::debug, QStringLiteral("已取消的連線結束：") + failure);
        co_return std::nullopt;
    }
    if (!road) {
        qCCritical(lcDevice, "%s [%s] CDProxy fallback 失敗：%s", timeOfDay().constData(), tag.constData(),
                   utf8(failure).constData());
        log(LogLevel::warn, QStringLiteral("[Tunnel] CDProxy 失敗：%1").arg(failure));
        co_return std::nullopt;
    }
    if (token.isCancelled()) {
        // The user disconnected while lockdown was slow, and may have connected afresh since: this tunnel is
        // nobody's, and the table's entry (if any) is the fresh connection's.
        qCDebug(lcDevice, "%s [%s] CDProxy 完成時連線已取消，立即關閉此 tunnel", timeOfDay().constData(), tag.constData());
        log(LogLevel::debug, QStringLiteral("[Tunnel] 連線已取消，關閉剛建立的 CDProxy tunnel"));
        if (road->info.proxy)
            road->info.proxy->stop();
        auto closing = road->tunnel->close();
        co_await std::move(closing);
        co_return std::nullopt;
    }
    // An earlier tunnel still in the table belongs to another connection of the device, which closes its own;
    // one this connection opened before (a second road of the same attempt) is closed now.
    if (holdings->coreDeviceProxyTunnel)
        closeInBackground(std::exchange(holdings->coreDeviceProxyTunnel, {}));
    m_cdProxyTunnels.insert(udid, road->tunnel);
    holdings->coreDeviceProxyTunnel = road->tunnel;
    if (road->deviceName && !road->deviceName->isEmpty())
        m_pendingHandshakeNames.insert(udid, *road->deviceName);
    qCInfo(lcDevice, "%s [%s] CDProxy 完成 inner=%s rsdPort=%hu", timeOfDay().constData(), tag.constData(),
           utf8(road->info.innerAddress).constData(), road->info.rsdPort);
    log(LogLevel::debug, QStringLiteral("[Tunnel] CDProxy 完成：%1:%2").arg(road->info.innerAddress).arg(road->info.rsdPort));
    co_return road->info;
}

} // namespace orvex
