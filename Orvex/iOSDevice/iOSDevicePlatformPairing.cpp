// The Wi-Fi pairing of a device: the repair the user asks for and the pairing that runs in the background after
// a USB connection.
#include "Orvex/iOSDevice/iOSDevicePlatform.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Tunnels/TunnelManager.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"
#include "Orvex/iOSDevice/iOSDevicePlatformSupport.h"

namespace orvex {

using namespace iosdeviceplatform;

QCoro::Task<> iOSDevicePlatform::repairWiFiPairing(Device device)
{
    const QString udid = device.id;
    const QByteArray tag = utf8(udid.left(8));
    if (device.transport != DeviceTransport::wifi) {
        qCCritical(lcDevice, "[1A] repairWiFiPairing 僅適用 Wi-Fi 設備，當前 transport=%s",
                   utf8(caseName(device.transport)).constData());
        throw iOSDeviceError::deviceNotReachable(udid);
    }
    const std::optional<WiFiEndpoint> endpoint = wifiEndpoint(udid);
    if (!endpoint) {
        qCCritical(lcDevice, "[1A] [%s] 找不到快取的 Wi-Fi endpoint，先重新整理設備清單", tag.constData());
        log(LogLevel::error, QStringLiteral("[Wi-Fi 重新配對] 找不到此設備的 Wi-Fi 廣播資訊，請先「重新整理設備」"));
        throw iOSDeviceError::mdnsDiscoveryFailed(QStringLiteral("無 Wi-Fi endpoint 快取"));
    }
    qCInfo(lcDevice, "[1A] [%s] 觸發 Wi-Fi 重新配對：%s:%hu", tag.constData(), utf8(endpoint->host).constData(),
           endpoint->port);
    if (LogStore* store = m_logStore.data()) {
        store->append(LogEntry::make(LogLevel::info,
                                     {LogSegment{QStringLiteral("[Wi-Fi 重新配對] 開始（"), LogSegmentRole::plain},
                                      LogSegment{device.name, LogSegmentRole::name},
                                      LogSegment{QStringLiteral("）— 解鎖 iPhone 保持亮屏，依對話框按信任。"),
                                                 LogSegmentRole::plain}}));
    }
    std::shared_ptr<DeviceTunnelManager> manager = makeTunnelManager(udid);
    std::exception_ptr failure;
    try {
        auto repairing = manager->repairWiFiPairing(endpoint->host, endpoint->port, udid);
        co_await std::move(repairing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (LogStore* store = m_logStore.data()) {
            store->append(LogEntry::make(
                LogLevel::info, {LogSegment{QStringLiteral("[Wi-Fi 重新配對] 完成（"), LogSegmentRole::plain},
                                 LogSegment{device.name, LogSegmentRole::name},
                                 LogSegment{QStringLiteral("），請再按「連接」走 Pair Verify 直通"), LogSegmentRole::plain}}));
        }
    }
    // The next connection starts with a fresh manager that reads the new record; this one holds no tunnel.
    m_tunnelManagers.takeIf(udid, manager);
    auto closing = manager->close();
    co_await std::move(closing);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> iOSDevicePlatform::backgroundWiFiPairing(Device device)
{
    const QString udid = device.id;
    const QString shortId = udid.left(8);
    const QByteArray tag = utf8(shortId);
    try {
        auto waiting = sleep(5.0, CancellationToken());
        co_await std::move(waiting);
    } catch (...) {
    }
    auto asking = m_layers->pairRecordExists(udid);
    if (co_await std::move(asking)) {
        qCInfo(lcDevice, "%s [%s] [背景補配對] PairRecord 已存在，跳過", timeOfDay().constData(), tag.constData());
        co_return;
    }
    // The device's own answer in this connection first, the listed version otherwise.
    std::optional<QString> osVersion;
    if (const std::optional<DeviceSession> current = session(udid))
        osVersion = current->resolvedOSVersion;
    if (!osVersion || osVersion->isEmpty())
        osVersion = nilIfUnknown(device.osVersion);
    const bool wifiOutOfReach = TunnelManager::isWiFiOutOfReach(osVersion);
    log(LogLevel::info,
        wifiOutOfReach
            ? QStringLiteral("[背景補 Wi-Fi 配對] 開始 — 配對記錄供 iOS 18.2 以上的 Wi-Fi 直通使用。若 iPhone 詢問是否信任這部電腦，請解鎖並點「信任」")
            : QStringLiteral("[背景補 Wi-Fi 配對] 開始 — 完成後 Wi-Fi 直通可用。若 iPhone 詢問是否信任這部電腦，請解鎖並點「信任」"));
    auto finding = m_layers->findUSBRSDHost(udid);
    std::optional<QString> host = co_await std::move(finding);
    if (!host) {
        auto browsing = m_layers->discoverRemotedService();
        host = co_await std::move(browsing);
    }
    if (!host) {
        // No USB network link (Debian's usbmuxd brings up none): the record is made over the USB session itself.
        auto overSession = pairOverUSBSession(udid, tag, wifiOutOfReach);
        if (co_await std::move(overSession))
            co_return;
        log(LogLevel::warn, QStringLiteral("[背景補配對] 找不到 RSD host，跳過"));
        co_return;
    }
    auto pausing = m_layers->pauseRemoted();
    if (!co_await std::move(pausing)) {
        log(LogLevel::warn, QStringLiteral("[背景補配對] 管理員權限被拒絕，跳過"));
        co_return;
    }
    try {
        auto settling = sleep(2.0, CancellationToken());
        co_await std::move(settling);
    } catch (...) {
    }
    for (int attempt = 1; attempt <= kUSBRSDAttempts; ++attempt) {
        auto attempting = discoverWantedOverUSB(*host, udid);
        RSDAttempt tried = co_await std::move(attempting);
        if (tried.discovery) {
            const iOSDeviceLayers::USBDiscovery& discovery = *tried.discovery;
            std::optional<quint16> servicePort;
            for (const RemoteServiceDiscovery::ServiceEndpoint& service : discovery.result.services) {
                if (service.name == kTunnelServiceName) {
                    servicePort = service.port;
                    break;
                }
            }
            if (!servicePort) {
                log(LogLevel::warn, QStringLiteral("[背景補配對] RSD 服務清單中未找到 tunnel service"));
                closeInBackground(discovery.connection);
                resumeRemotedInBackground();
                co_return;
            }
            std::optional<iOSDeviceLayers::TunnelServiceOutcome> outcome;
            try {
                auto pairing = m_layers->connectCoreDeviceTunnelService(*host, *servicePort, udid, shortId);
                outcome = co_await std::move(pairing);
            } catch (const std::exception& error) {
                tried.failure = describe(error);
            }
            closeInBackground(discovery.connection);
            if (outcome) {
                // Only the pair record was wanted: the tunnel that came with it is closed at once.
                if (outcome->tunnel && outcome->tunnel->proxy)
                    outcome->tunnel->proxy->stop();
                auto reporting = reportPairRecordMade(udid, wifiOutOfReach);
                co_await std::move(reporting);
                resumeRemotedInBackground();
                co_return;
            }
        }
        auto resting = pairingAttemptFailed(attempt, tried.failure);
        co_await std::move(resting);
    }
    log(LogLevel::warn, QStringLiteral("[背景補配對] 嘗試 5 次失敗，下次 USB 連線時會再試"));
    resumeRemotedInBackground();
}

QCoro::Task<> iOSDevicePlatform::reportPairRecordMade(QString udid, bool wifiOutOfReach)
{
    auto asking = m_layers->pairRecordExists(udid);
    if (!co_await std::move(asking))
        log(LogLevel::warn, QStringLiteral("[背景補配對] SRP 流程完成但 PairRecord 未寫入（異常）"));
    else if (wifiOutOfReach)
        // Kept for the day the phone runs iOS 18.2: until then Wi-Fi is out of reach, and the user hears why.
        log(LogLevel::warn, QStringLiteral("[背景補配對] 完成 — 配對記錄已保存，供 iOS 18.2 以上的 Wi-Fi 直通使用\n")
                                + iOSDeviceError::wifiRequiresIOS182().userMessage());
    else
        log(LogLevel::info, QStringLiteral("[背景補配對] 完成 — Wi-Fi 直通已就緒"));
}

QCoro::Task<> iOSDevicePlatform::pairingAttemptFailed(int attempt, QString failure)
{
    qCDebug(lcDevice, "[背景補配對] 嘗試 %ld/5 失敗：%s", long(attempt), utf8(failure).constData());
    if (attempt < kUSBRSDAttempts) {
        try {
            auto waiting = sleep(1.0, CancellationToken());
            co_await std::move(waiting);
        } catch (...) {
        }
    }
}

QString iOSDevicePlatform::connectionEndedBeforeRecordText()
{
    return QStringLiteral("[背景補配對] Wi-Fi 連線用的配對記錄建立前，USB 連線已結束，這次沒有建立記錄\n"
                          "可能原因：已在此電腦中斷連線，或拔除了 USB 線\n"
                          "解決方式：不需操作，下次用 USB 連接這部 iPhone 時會自動再試");
}

QCoro::Task<bool> iOSDevicePlatform::pairOverUSBSession(QString udid, QByteArray tag, bool wifiOutOfReach)
{
    // Lockdown's remote-pairing service first (no trust tap: lockdown vouches for this computer); a device without
    // it is paired with its tunnel service inside the session's own tunnel, at its trust prompt.
    bool throughTunnel = false;
    for (int attempt = 1; attempt <= kUSBRSDAttempts; ++attempt) {
        // The tunnel road runs inside the session: a session that is gone means the USB connection ended before
        // the record was made (the trigger then finds no record at the next USB connection, and tries again).
        const std::optional<DeviceSession> current = throughTunnel ? session(udid) : std::nullopt;
        if (throughTunnel && !current) {
            log(LogLevel::warn, connectionEndedBeforeRecordText());
            co_return true;
        }
        const quint16 servicePort = current ? current->rsdServices.value(kTunnelServiceName) : 0;
        if (throughTunnel && servicePort == 0) {
            log(LogLevel::warn, QStringLiteral("[背景補配對] RSD 服務清單中未找到 tunnel service"));
            co_return true;
        }
        std::optional<bool> taken;
        QString failure;
        try {
            if (!throughTunnel) {
                auto making = m_layers->makePairRecordOverLockdown(udid, QStringLiteral("usbmuxd"));
                taken = co_await std::move(making);
            } else {
                auto making = m_layers->makePairRecordThroughTunnel(current->tunnelInfo, servicePort, udid,
                                                                    QString::fromUtf8(tag));
                taken = co_await std::move(making);
            }
        } catch (const std::exception& error) {
            failure = describe(error);
        }
        if (taken && !*taken) {
            if (throughTunnel)
                co_return false;
            qCInfo(lcDevice, "%s [%s] [背景補配對] 設備未提供 lockdown 配對服務，改經 USB tunnel 的配對服務",
                   timeOfDay().constData(), tag.constData());
            throughTunnel = true;
            --attempt; // a refused service is an answer, not a failed attempt
            continue;
        }
        if (taken) {
            auto reporting = reportPairRecordMade(udid, wifiOutOfReach);
            co_await std::move(reporting);
            co_return true;
        }
        auto resting = pairingAttemptFailed(attempt, failure);
        co_await std::move(resting);
    }
    log(LogLevel::warn, QStringLiteral("[背景補配對] 嘗試 5 次失敗，下次 USB 連線時會再試"));
    co_return true;
}

} // namespace orvex
