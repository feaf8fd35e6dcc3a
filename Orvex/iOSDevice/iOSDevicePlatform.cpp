// The connection of a real iPhone or iPad, its session, its location and its end.
#include "Orvex/iOSDevice/iOSDevicePlatform.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"
#include "Orvex/iOSDevice/SystemiOSDeviceLayers.h"

#include <QRegularExpression>
#include <QTime>

#include <algorithm>

namespace orvex {

namespace {

QString describe(const std::exception& error)
{
    if (const auto* orvex = dynamic_cast<const OrvexError*>(&error))
        return orvex->userMessage();
    return QString::fromUtf8(error.what());
}

QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        return QStringLiteral("未知錯誤");
    }
}

// The time of day the device log lines begin with.
QByteArray timeOfDay()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toUtf8();
}

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

bool isCase(const std::exception_ptr& error, iOSDeviceError::Case errorCase)
{
    try {
        std::rethrow_exception(error);
    } catch (const iOSDeviceError& e) {
        return e.is(errorCase);
    } catch (...) {
        return false;
    }
}

// A device that drops the pairing stream before its user answered the trust prompt (its screen was locked).
bool isDroppedPairing(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const iOSDeviceError& e) {
        return e.is(iOSDeviceError::Case::http2ConnectionFailed) && e.payload().contains(QStringLiteral("STREAM_CLOSED"));
    } catch (...) {
        return false;
    }
}

bool isCancellation(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A string port: an optional sign and digits only, 0 to 65535 (a minus sign only with zero).
std::optional<quint16> portFromText(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^([+-]?)([0-9]+)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qulonglong value = match.captured(2).toULongLong(&ok);
    if (!ok || value > 65535)
        return std::nullopt;
    if (match.captured(1) == QLatin1String("-") && value != 0)
        return std::nullopt;
    return quint16(value);
}

QString sortedKeys(const std::optional<XPCValue>& value)
{
    if (!value)
        return QStringLiteral("-");
    const std::optional<XPCDictionary> dictionary = value->dictionaryValue();
    if (!dictionary)
        return QStringLiteral("-");
    QStringList keys = dictionary->keys();
    keys.sort();
    return keys.join(QLatin1Char(','));
}

} // namespace

// One attempt to connect a device: later callers for the same device join it instead of starting their own.
struct iOSDevicePlatform::ConnectAttempt {
    CancellationSource cancel;
    std::vector<AsyncPromise<void>> joiners;
};

// The rebuild of a device's location channel that is under way; every caller that needs one waits for it.
struct iOSDevicePlatform::Rebuild {
    bool done = false;
    std::exception_ptr error;
    std::vector<AsyncPromise<void>> waiters;
};

iOSDevicePlatform::iOSDevicePlatform() : iOSDevicePlatform(std::make_shared<SystemiOSDeviceLayers>()) {}

iOSDevicePlatform::iOSDevicePlatform(std::shared_ptr<iOSDeviceLayers> layers) : m_layers(std::move(layers))
{
    iOSDeviceScanner::Services services;
    services.logStore = [this] { return m_logStore.data(); };
    services.wifiHostMap = [this] { return m_wifiHostMap; };
    services.wifiEndpoints = m_wifiEndpoints;
    m_scanner = std::make_unique<iOSDeviceScanner>(std::move(services));
}

iOSDevicePlatform::~iOSDevicePlatform() = default;

// ---- helpers ----

std::optional<QString> iOSDevicePlatform::nilIfUnknown(const QString& text)
{
    if (text.isEmpty() || text == QLatin1String("unknown"))
        return std::nullopt;
    return text;
}

bool iOSDevicePlatform::isOSVersionAtLeast(const QString& version, int major, int minor)
{
    QList<long long> parts;
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    for (const QString& part : version.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        if (!integer.match(part).hasMatch())
            continue;
        bool ok = false;
        const long long value = part.toLongLong(&ok);
        if (ok)
            parts.append(value);
    }
    if (parts.isEmpty())
        return false;
    if (parts[0] != major)
        return parts[0] > major;
    return (parts.size() > 1 ? parts[1] : 0) >= minor;
}

bool iOSDevicePlatform::sameUDID(const QString& a, const QString& b)
{
    QString left = a;
    QString right = b;
    left.remove(QLatin1Char('-'));
    right.remove(QLatin1Char('-'));
    return left.compare(right, Qt::CaseInsensitive) == 0;
}

std::optional<quint16> iOSDevicePlatform::servicePort(const XPCDictionary& entry)
{
    for (const char* key : {"Port", "port"}) {
        const std::optional<XPCValue> value = entry.subscriptGet(QString::fromLatin1(key));
        if (!value)
            continue;
        if (const std::optional<QString> text = value->stringValue()) {
            if (const std::optional<quint16> port = portFromText(*text))
                return port;
        }
        if (const std::optional<quint64> number = value->uint64Value()) {
            if (*number <= 65535)
                return quint16(*number);
        }
    }
    return std::nullopt;
}

double iOSDevicePlatform::now() const
{
    return m_layers->clock().now();
}

QString iOSDevicePlatform::formatElapsed(double since) const
{
    return QStringLiteral("%1s").arg(formatFixed(now() - since, 2));
}

void iOSDevicePlatform::reportStage(const QString& udid, ConnectionStage stage) const
{
    if (const StageChangeHandler handler = onStageChange())
        handler(udid, stage);
}

void iOSDevicePlatform::log(LogLevel level, const QString& text) const
{
    if (LogStore* store = m_logStore.data())
        store->log(level, text);
}

QCoro::Task<> iOSDevicePlatform::sleep(double seconds, const CancellationToken& token)
{
    auto waiting = m_layers->clock().sleep(seconds, token);
    co_await std::move(waiting);
}

std::shared_ptr<DeviceTunnelManager> iOSDevicePlatform::tunnelManager(const QString& udid)
{
    std::shared_ptr<DeviceTunnelManager> manager;
    if (std::optional<std::shared_ptr<DeviceTunnelManager>> existing = m_tunnelManagers.value(udid)) {
        manager = *existing;
    } else {
        manager = m_layers->makeTunnelManager();
        m_tunnelManagers.insert(udid, manager);
    }
    manager->setLogStore(m_logStore);
    return manager;
}

void iOSDevicePlatform::closeInBackground(std::shared_ptr<Closable> closable)
{
    if (!closable)
        return;
    auto closing = [](std::shared_ptr<Closable> held) -> QCoro::Task<> {
        auto running = held->close();
        co_await std::move(running);
    };
    detachTask(closing(std::move(closable)), "close in background");
}

QCoro::Task<> iOSDevicePlatform::closeClient(std::shared_ptr<LocationChannel> client)
{
    // A channel that does not close in time is left to finish on its own: nothing waits on a dead device.
    try {
        auto closing = withTimeout(client->disconnect(), kCloseClientTimeout, {}, m_layers->clock());
        co_await std::move(closing);
    } catch (...) {
    }
}

void iOSDevicePlatform::resumeRemotedInBackground()
{
    auto resuming = [](std::weak_ptr<iOSDevicePlatform> weak) -> QCoro::Task<> {
        std::shared_ptr<iOSDevicePlatform> self = weak.lock();
        if (!self)
            co_return;
        auto running = self->m_layers->resumeRemoted();
        co_await std::move(running);
    };
    detachTask(resuming(weak_from_this()), "resume remoted");
}

void iOSDevicePlatform::installDisconnectHandler(LocationChannel& client, const QString& udid)
{
    std::weak_ptr<iOSDevicePlatform> weak = weak_from_this();
    client.setOnDisconnect([weak, udid](const QString& reason) {
        auto reporting = [](std::weak_ptr<iOSDevicePlatform> weakSelf, QString id, QString why) -> QCoro::Task<> {
            std::shared_ptr<iOSDevicePlatform> self = weakSelf.lock();
            if (!self)
                co_return;
            auto handling = self->handleUnexpectedDisconnect(id, why);
            co_await std::move(handling);
        };
        detachTask(reporting(weak, udid, reason), "connection loss");
    });
}

// ---- Platform ----

QCoro::Task<bool> iOSDevicePlatform::isConnected(Device device)
{
    co_return m_sessions.contains(device.id);
}

std::optional<QString> iOSDevicePlatform::resolvedDeviceName(const Device& device) const
{
    if (std::optional<DeviceSession> current = session(device.id))
        return current->resolvedDeviceName;
    return std::nullopt;
}

std::optional<QString> iOSDevicePlatform::resolvedOSVersion(const Device& device) const
{
    if (std::optional<DeviceSession> current = session(device.id))
        return current->resolvedOSVersion;
    return std::nullopt;
}

void iOSDevicePlatform::cancelConnect(const QString& udid)
{
    // A cancelled attempt leaves the table at once: a connect that follows (the user disconnects and connects
    // again) starts afresh instead of joining an attempt that is only winding down.
    if (std::optional<std::shared_ptr<ConnectAttempt>> attempt = m_connecting.take(udid))
        (*attempt)->cancel.cancel();
}

bool iOSDevicePlatform::isConnecting(const QString& udid) const
{
    return m_connecting.contains(udid);
}

QCoro::Task<> iOSDevicePlatform::connect(Device device)
{
    const QString udid = device.id;
    if (m_sessions.contains(udid))
        co_return;
    // A second connect of the same device joins the one under way instead of building a second session.
    if (std::optional<std::shared_ptr<ConnectAttempt>> running = m_connecting.value(udid)) {
        AsyncPromise<void> joined;
        (*running)->joiners.push_back(joined);
        co_await joined.future();
        co_return;
    }
    auto attempt = std::make_shared<ConnectAttempt>();
    m_connecting.insert(udid, attempt);
    std::exception_ptr failure;
    try {
        auto connecting = runConnect(device, attempt->cancel.token());
        co_await std::move(connecting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (std::optional<std::shared_ptr<ConnectAttempt>> current = m_connecting.value(udid); current && *current == attempt)
        m_connecting.take(udid);
    for (AsyncPromise<void>& joiner : attempt->joiners) {
        if (failure)
            joiner.reject(failure);
        else
            joiner.resolve();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> iOSDevicePlatform::runConnect(Device device, CancellationToken token)
{
    const QString udid = device.id;
    const double t0 = now();
    const QString shortId = udid.left(8);
    const bool isWiFi = device.transport == DeviceTransport::wifi;
    qCInfo(lcDevice, "%s 開始連接設備（%s）：%s...", timeOfDay().constData(), isWiFi ? "WiFi" : "USB",
           utf8(shortId).constData());
    reportStage(udid, ConnectionStage::discovering);
    log(LogLevel::info, QStringLiteral("探索設備服務…"));

    const double t1 = now();
    auto tunneling = establishOwnTunnel(device, shortId, t1);
    std::optional<TunnelInfo> tunnel = co_await std::move(tunneling);
    if (!tunnel && device.transport == DeviceTransport::usb) {
        token.throwIfCancelled();
        auto falling = usbRSDFallback(device, shortId, token);
        tunnel = co_await std::move(falling);
    }
    if (tunnel && token.isCancelled()) {
        auto releasing = releaseConnection(udid, tunnel, true);
        co_await std::move(releasing);
        token.throwIfCancelled();
    }
    token.throwIfCancelled();

    if (!tunnel) {
        qCCritical(lcDevice, "%s [%s] 無法建立安全通道", timeOfDay().constData(), utf8(shortId).constData());
        if (isWiFi && isOSVersionAtLeast(device.osVersion, 26, 4)) {
            const iOSDeviceError error = iOSDeviceError::wirelessRegressionIOS264(udid);
            log(LogLevel::error, error.errorDescription());
            throw error;
        }
        if (isWiFi) {
            log(LogLevel::error,
                QStringLiteral("無法透過 Wi-Fi 建立連線。請依以下步驟操作：\n1. 先用 USB 將 iPhone 連接電腦並完成信任（首次配對只能透過 USB）\n2. 確認 iPhone 與電腦在同一個 Wi-Fi 網段\n3. 保持 USB 連線，等日誌出現「[背景補配對] 完成 — Wi-Fi 直通已就緒」\n   （Wi-Fi 連線所需的配對紀錄在這一步透過 USB 建立）\n4. 拔除 USB 線，重新掃描設備後再試"));
        } else {
            log(LogLevel::error,
                QStringLiteral("無法建立連線。請依以下步驟操作：\n1. 確認 iPhone 已解鎖並信任此電腦\n2. 確認 usbmuxd 服務正在執行，且目前使用者有權存取 USB 設備\n3. 重新插拔 USB 線\n4. 重新啟動 Orvex 後重試連線"));
        }
        throw iOSDeviceError(iOSDeviceError::Case::pairingNotAllowed);
    }

    qCInfo(lcDevice, "%s [%s] L2 完成 [%s]：tunnel → %s", timeOfDay().constData(), utf8(shortId).constData(),
           utf8(formatElapsed(t1)).constData(), utf8(tunnel->innerAddress).constData());
    log(LogLevel::info, QStringLiteral("安全通道已建立 [%1]").arg(formatElapsed(t1)));

    std::exception_ptr failure;
    try {
        auto completing = completeConnection(device, shortId, t0, *tunnel, token);
        co_await std::move(completing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Nothing of a failed road stays open: its tunnel, bridge and proxy go with it.
        auto releasing = releaseConnection(udid, tunnel, true);
        co_await std::move(releasing);
        std::rethrow_exception(failure);
    }
}

// ---- L1 and L2: the device's own tunnel ----

QCoro::Task<std::optional<TunnelInfo>> iOSDevicePlatform::establishOwnTunnel(Device device, QString shortId,
                                                                             double startTime)
{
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
        auto establishing = establishWith(device, shortId, startTime, endpoint->host, endpoint->port);
        co_return co_await std::move(establishing);
    }

    auto mapping = m_layers->findNetworkInterface(udid);
    const std::optional<QString> registryInterface = co_await std::move(mapping);
    if (!registryInterface) {
        // Without a USB network interface there is nothing to browse or probe: straight on to the fall-backs.
        qCCritical(lcDevice, "%s [%s] 找不到 USB 網路介面，跳過自建 tunnel", timeOfDay().constData(), tag.constData());
        log(LogLevel::warn, QStringLiteral("[Tunnel] 找不到 USB 網路介面，將改走 USB RSD fallback"));
        co_return std::nullopt;
    }
    auto probing = m_layers->findReachableNeighbor(*registryInterface);
    const std::optional<QString> neighbour = co_await std::move(probing);
    const QString interfaceName = neighbour.value_or(*registryInterface);
    if (interfaceName != *registryInterface)
        log(LogLevel::debug, QStringLiteral("[Tunnel] 用 %1 取代 IOKit 的 %2（避開 NECP block）").arg(interfaceName, *registryInterface));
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
            auto establishing = establishWith(device, shortId, startTime, found->first, found->second);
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
            auto establishing = establishWith(device, shortId, startTime, host, kPairingPort);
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
    if (std::optional<std::shared_ptr<DeviceBridge>> replaced = m_usbmuxBridges.exchange(udid, bridge))
        (*replaced)->stop();
    qCInfo(lcDevice, "%s [%s] usbmuxd bridge 就緒 127.0.0.1:%hu → device:49152", timeOfDay().constData(),
           tag.constData(), bridge->localPort());
    log(LogLevel::debug, QStringLiteral("[Tunnel] usbmuxd bridge 就緒 127.0.0.1:%1 → iPhone:49152").arg(bridge->localPort()));
    auto establishing = establishWith(device, shortId, startTime, QStringLiteral("127.0.0.1"), bridge->localPort());
    co_return co_await std::move(establishing);
}

QCoro::Task<std::optional<TunnelInfo>> iOSDevicePlatform::establishWith(Device device, QString shortId,
                                                                        double startTime, QString host, quint16 port)
{
    const QString udid = device.id;
    const QByteArray tag = utf8(shortId);
    qCInfo(lcDevice, "%s [%s] L1 完成 [%s]：%s:%hu", timeOfDay().constData(), tag.constData(),
           utf8(formatElapsed(startTime)).constData(), utf8(host).constData(), port);
    log(LogLevel::debug, QStringLiteral("[Tunnel] 建立安全通道中…"));
    std::shared_ptr<DeviceTunnelManager> manager = tunnelManager(udid);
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
    if (isCase(failure, iOSDeviceError::Case::pairRecordMissingNeedsUSB)) {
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
    if (std::optional<std::shared_ptr<DeviceTunnelManager>> failed = m_tunnelManagers.take(udid)) {
        auto closing = (*failed)->close();
        co_await std::move(closing);
    }
    co_return std::nullopt;
}

// ---- the USB fall-backs ----

QCoro::Task<std::optional<TunnelInfo>> iOSDevicePlatform::usbRSDFallback(Device device, QString shortId,
                                                                         CancellationToken token)
{
    const QString udid = device.id;
    const QByteArray tag = utf8(shortId);
    reportStage(udid, ConnectionStage::pairing);
    qCInfo(lcDevice, "%s [%s] 嘗試 USB RSD fallback 流程...", timeOfDay().constData(), tag.constData());
    log(LogLevel::info, QStringLiteral("正在探索 RSD 服務位址…"));

    auto finding = m_layers->findUSBRSDHost(udid);
    std::optional<QString> host = co_await std::move(finding);
    if (host) {
        log(LogLevel::info, QStringLiteral("[USB-RSD] IOKit BSD mapping 取得 host=%1").arg(*host));
    } else {
        log(LogLevel::info, QStringLiteral("[USB-RSD] IOKit BSD mapping 沒拿到 host，退到 mDNS 探索…"));
        auto browsing = m_layers->discoverRemotedService();
        host = co_await std::move(browsing);
        if (host)
            log(LogLevel::info, QStringLiteral("[USB-RSD] mDNS 探索取得 host=%1").arg(*host));
    }
    if (!host) {
        log(LogLevel::warn, QStringLiteral("[USB-RSD] 找不到 RSD host（IOKit BSD mapping 與 mDNS 都失敗）"));
        auto falling = lastResort(udid, shortId);
        co_return co_await std::move(falling);
    }
    qCInfo(lcDevice, "RSD 位址已取得：%s", utf8(*host).constData());
    log(LogLevel::info, QStringLiteral("[USB-RSD] 將連 %1:58783（共重試 5 次，每次間隔 1s）").arg(*host));
    log(LogLevel::info, QStringLiteral("[USB-RSD] 準備連接（此系統沒有需要暫停的系統服務，不會要求管理員密碼）…"));
    auto pausing = m_layers->pauseRemoted();
    const bool paused = co_await std::move(pausing);
    if (!paused) {
        log(LogLevel::warn, QStringLiteral("[USB-RSD] pauseRemoted 失敗（管理員權限被拒絕？）"));
        auto falling = lastResort(udid, shortId);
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
            auto pairing = pairOverUSBRSD(device, shortId, *host, std::move(*discovery), token);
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
    auto falling = lastResort(udid, shortId);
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
                                                                         CancellationToken token)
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
    auto falling = lastResort(udid, shortId);
    co_return co_await std::move(falling);
}

QCoro::Task<std::optional<TunnelInfo>> iOSDevicePlatform::lastResort(QString udid, QString shortId)
{
    qCInfo(lcDevice, "%s [%s] [1C graceful] USB RSD fallback 失敗，最後嘗試 lockdown self-pair…",
           timeOfDay().constData(), utf8(shortId).constData());
    log(LogLevel::info, QStringLiteral("[USB] 舊路徑配對失敗，最後嘗試 lockdown self-pair…"));
    auto connecting = connectViaCoreDeviceProxy(udid, QStringLiteral("usbmuxd"), shortId);
    co_return co_await std::move(connecting);
}

QCoro::Task<std::optional<TunnelInfo>> iOSDevicePlatform::connectViaCoreDeviceProxy(QString udid,
                                                                                    QString transportName,
                                                                                    QString shortId)
{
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
    if (!road) {
        qCCritical(lcDevice, "%s [%s] CDProxy fallback 失敗：%s", timeOfDay().constData(), tag.constData(),
                   utf8(failure).constData());
        log(LogLevel::warn, QStringLiteral("[Tunnel] CDProxy 失敗：%1").arg(failure));
        co_return std::nullopt;
    }
    if (std::optional<std::shared_ptr<Closable>> replaced = m_cdProxyTunnels.exchange(udid, road->tunnel))
        closeInBackground(*replaced);
    if (road->deviceName && !road->deviceName->isEmpty())
        m_pendingHandshakeNames.insert(udid, *road->deviceName);
    qCInfo(lcDevice, "%s [%s] CDProxy 完成 inner=%s rsdPort=%hu", timeOfDay().constData(), tag.constData(),
           utf8(road->info.innerAddress).constData(), road->info.rsdPort);
    log(LogLevel::debug, QStringLiteral("[Tunnel] CDProxy 完成：%1:%2").arg(road->info.innerAddress).arg(road->info.rsdPort));
    co_return road->info;
}

// ---- L3, L5 and the session ----

QCoro::Task<QMap<QString, quint16>> iOSDevicePlatform::readTrustedServices(QString udid, QString shortId,
                                                                          TunnelInfo tunnel)
{
    const QByteArray tag = utf8(shortId);
    auto reading = m_layers->readTrustedPeerInfo(tunnel, kPeerInfoTimeout);
    const XPCDictionary peerInfo = co_await std::move(reading);
    qCInfo(lcDevice, "Trusted RSD peerInfo keys：%s", utf8(peerInfo.keys().join(QStringLiteral(", "))).constData());

    XPCDictionary properties = peerInfo;
    if (std::optional<XPCValue> value = peerInfo.subscriptGet(QStringLiteral("Properties"))) {
        if (std::optional<XPCDictionary> dictionary = value->dictionaryValue())
            properties = *dictionary;
    }
    auto firstString = [&properties](std::initializer_list<const char*> keys) -> std::optional<QString> {
        for (const char* key : keys) {
            if (std::optional<XPCValue> value = properties.subscriptGet(QString::fromLatin1(key))) {
                if (std::optional<QString> text = value->stringValue())
                    return text;
            }
        }
        return std::nullopt;
    };
    // Whoever answers inside the tunnel must be the device asked for.
    if (std::optional<QString> reported = firstString({"UniqueDeviceID"}); reported && !reported->isEmpty()) {
        if (!sameUDID(*reported, udid))
            throw iOSDeviceError::connectionFailed(
                QStringLiteral("RSD 回報的設備 %1… 不是要連接的設備").arg(reported->left(8)));
    }
    if (std::optional<QString> version = firstString({"OSVersion", "ProductVersion", "HumanReadableProductVersionString"})) {
        if (std::optional<QString> usable = nilIfUnknown(*version)) {
            m_pendingHandshakeOSVersions.insert(udid, *usable);
            qCInfo(lcDevice, "%s [%s] Trusted RSD osVersion：%s", timeOfDay().constData(), tag.constData(),
                   utf8(*usable).constData());
        }
    }
    if (std::optional<QString> name = firstString({"DeviceName", "UserAssignedDeviceName"})) {
        if (std::optional<QString> usable = nilIfUnknown(*name)) {
            m_pendingHandshakeNames.insert(udid, *usable);
            qCInfo(lcDevice, "%s [%s] Trusted RSD deviceName：%s", timeOfDay().constData(), tag.constData(),
                   utf8(*usable).constData());
        }
    }

    QMap<QString, quint16> services;
    std::optional<XPCDictionary> serviceTable;
    if (std::optional<XPCValue> value = peerInfo.subscriptGet(QStringLiteral("Services")))
        serviceTable = value->dictionaryValue();
    if (serviceTable) {
        for (const auto& entry : serviceTable->entries()) {
            const std::optional<XPCDictionary> service = entry.second.dictionaryValue();
            if (!service)
                continue;
            if (std::optional<quint16> port = servicePort(*service))
                services.insert(entry.first, *port);
        }
    }
    qCInfo(lcDevice, "%s [%s] Trusted RSD：%ld 個服務", timeOfDay().constData(), tag.constData(), long(services.size()));
    qCDebug(lcDevice, "[%s] === Trusted RSD service map dump (S-1 spike) ===", tag.constData());
    if (serviceTable) {
        QStringList names = serviceTable->keys();
        names.sort();
        names.removeDuplicates();
        for (const QString& name : names) {
            const std::optional<XPCDictionary> service = serviceTable->subscriptGet(name)->dictionaryValue();
            if (!service)
                continue;
            const QString port = services.contains(name) ? QString::number(services.value(name)) : QStringLiteral("?");
            qCDebug(lcDevice, "  [S-1] %s port=%s features=%s properties=%s", utf8(name).constData(),
                    utf8(port).constData(), utf8(sortedKeys(service->subscriptGet(QStringLiteral("Features")))).constData(),
                    utf8(sortedKeys(service->subscriptGet(QStringLiteral("Properties")))).constData());
        }
    }
    qCDebug(lcDevice, "[%s] === end S-1 dump ===", tag.constData());
    co_return services;
}

QCoro::Task<> iOSDevicePlatform::completeConnection(Device device, QString shortId, double startTime,
                                                    TunnelInfo tunnel, CancellationToken token)
{
    const QString udid = device.id;
    const QByteArray tag = utf8(shortId);
    reportStage(udid, ConnectionStage::probingServices);
    log(LogLevel::info, QStringLiteral("探索遠端服務…"));
    const double l3 = now();
    QMap<QString, quint16> services;
    std::optional<RemoteServiceDiscovery::DiscoveryResult> rsd;
    std::exception_ptr failure;
    if (tunnel.usesProxy()) {
        try {
            auto reading = readTrustedServices(udid, shortId, tunnel);
            services = co_await std::move(reading);
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        try {
            auto discovering = m_layers->discoverThroughTunnel(tunnel.innerAddress, tunnel.rsdPort);
            rsd = co_await std::move(discovering);
            if (!rsd->udid.isEmpty() && !sameUDID(rsd->udid, udid))
                throw iOSDeviceError::connectionFailed(
                    QStringLiteral("RSD 回報的設備 %1… 不是要連接的設備").arg(rsd->udid.left(8)));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            for (const RemoteServiceDiscovery::ServiceEndpoint& service : rsd->services)
                services.insert(service.name, service.port);
        }
    }
    if (failure) {
        // Each road names itself in the log: the trusted one in both, the discovery one as the user knows it.
        const bool trusted = tunnel.usesProxy();
        const QString description = describe(failure);
        qCCritical(lcDevice, "%s [%s] %sRSD 探索失敗：%s", timeOfDay().constData(), tag.constData(),
                   trusted ? "Trusted " : "", utf8(description).constData());
        log(LogLevel::error,
            (trusted ? QStringLiteral("Trusted RSD 探索失敗：") : QStringLiteral("遠端服務探索失敗：")) + description);
        std::rethrow_exception(failure);
    }
    qCInfo(lcDevice, "%s [%s] L3 完成 [%s]：發現 %ld 個服務", timeOfDay().constData(), tag.constData(),
           utf8(formatElapsed(l3)).constData(), long(services.size()));
    log(LogLevel::info, QStringLiteral("遠端服務探索完成（%1 個服務）[%2]").arg(services.size()).arg(formatElapsed(l3)));
    token.throwIfCancelled();

    reportStage(udid, ConnectionStage::openingChannel);
    log(LogLevel::info, QStringLiteral("建立位置模擬通道…"));
    const double l5 = now();
    std::shared_ptr<LocationChannel> client = m_layers->makeLocationChannel();
    installDisconnectHandler(*client, udid);
    try {
        auto connecting = client->connect(tunnel, services);
        co_await std::move(connecting);
        token.throwIfCancelled();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto closing = client->disconnect();
        co_await std::move(closing);
        if (isCancellation(failure))
            std::rethrow_exception(failure);
        const QString description = describe(failure);
        qCCritical(lcDevice, "%s [%s] DVT 連線失敗：%s", timeOfDay().constData(), tag.constData(),
                   utf8(description).constData());
        log(LogLevel::error, QStringLiteral("位置模擬通道建立失敗：%1").arg(description));
        std::rethrow_exception(failure);
    }
    qCInfo(lcDevice, "%s [%s] L5 完成 [%s]：DVT 位置模擬已就緒", timeOfDay().constData(), tag.constData(),
           utf8(formatElapsed(l5)).constData());
    log(LogLevel::info, QStringLiteral("位置模擬通道已建立 [%1]").arg(formatElapsed(l5)));

    DeviceSession session;
    session.transport = device.transport;
    session.remoteHost = tunnel.innerAddress;
    session.remotePort = tunnel.rsdPort;
    session.tunnelInfo = tunnel;
    session.rsdServices = services;
    if (rsd && rsd->deviceName)
        session.resolvedDeviceName = rsd->deviceName;
    else
        session.resolvedDeviceName = m_pendingHandshakeNames.take(udid);
    if (rsd && nilIfUnknown(rsd->osVersion))
        session.resolvedOSVersion = rsd->osVersion;
    else
        session.resolvedOSVersion = m_pendingHandshakeOSVersions.take(udid);
    session.locationClient = client;
    storeSession(udid, session);

    qCInfo(lcDevice, "%s 設備連接完成：%s... [總耗時 %s]", timeOfDay().constData(), tag.constData(),
           utf8(formatElapsed(startTime)).constData());
    log(LogLevel::info, QStringLiteral("設備連接完成 [總耗時 %1]").arg(formatElapsed(startTime)));

    if (device.transport == DeviceTransport::usb && !m_layers->pairRecordExists(udid)) {
        auto pairing = [](std::weak_ptr<iOSDevicePlatform> weak, Device copy) -> QCoro::Task<> {
            std::shared_ptr<iOSDevicePlatform> self = weak.lock();
            if (!self)
                co_return;
            auto running = self->backgroundWiFiPairing(copy);
            co_await std::move(running);
        };
        detachTask(pairing(weak_from_this(), device), "background Wi-Fi pairing");
    }
}

// ---- the location ----

QCoro::Task<> iOSDevicePlatform::setLocation(Device device, double latitude, double longitude)
{
    const QString udid = device.id;
    const QByteArray tag = utf8(udid.left(8));
    qCDebug(lcDevice, "%s [%s] 模擬位置：%s, %s", timeOfDay().constData(), tag.constData(),
            utf8(formatFixed(latitude, 6)).constData(), utf8(formatFixed(longitude, 6)).constData());
    std::optional<DeviceSession> current = session(udid);
    if (!current) {
        qCCritical(lcDevice, "%s [%s] 模擬位置失敗：設備不可達", timeOfDay().constData(), tag.constData());
        throw iOSDeviceError::deviceNotReachable(udid);
    }
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            auto sending = current->locationClient->setLocation(latitude, longitude);
            co_await std::move(sending);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            if (attempt >= 2)
                qCInfo(lcDevice, "%s [%s] 重建 channel 後 setLocation 成功（第 %ld 次嘗試）", timeOfDay().constData(),
                       tag.constData(), long(attempt));
            co_return;
        }
        const QString description = describe(failure);
        qCCritical(lcDevice, "%s [%s] setLocation 失敗（第 %ld/%ld 次）：%s", timeOfDay().constData(), tag.constData(),
                   long(attempt), long(kSetLocationAttempts), utf8(description).constData());
        if (attempt == kSetLocationAttempts) {
            auto reporting = handleUnexpectedDisconnect(udid, QStringLiteral("setLocation 重試耗盡：%1").arg(description));
            co_await std::move(reporting);
            std::rethrow_exception(failure);
        }

        std::shared_ptr<Rebuild> rebuild = rebuildTask(udid);
        if (!rebuild->done) {
            AsyncPromise<void> waiting;
            rebuild->waiters.push_back(waiting);
            try {
                co_await waiting.future();
            } catch (...) {
            }
        }
        if (rebuild->error) {
            const QString rebuildDescription = describe(rebuild->error);
            qCCritical(lcDevice, "%s [%s] 重建 DVT channel 失敗：%s", timeOfDay().constData(), tag.constData(),
                       utf8(rebuildDescription).constData());
            auto reporting =
                handleUnexpectedDisconnect(udid, QStringLiteral("重建 DVT channel 失敗：%1").arg(rebuildDescription));
            co_await std::move(reporting);
            std::rethrow_exception(rebuild->error);
        }
        current = session(udid);
        if (!current) {
            qCCritical(lcDevice, "%s [%s] 模擬位置失敗：設備不可達", timeOfDay().constData(), tag.constData());
            throw iOSDeviceError::deviceNotReachable(udid);
        }
    }
}

std::shared_ptr<iOSDevicePlatform::Rebuild> iOSDevicePlatform::rebuildTask(const QString& udid)
{
    if (std::optional<std::shared_ptr<Rebuild>> running = m_rebuildTasks.value(udid))
        return *running;
    auto rebuild = std::make_shared<Rebuild>();
    m_rebuildTasks.insert(udid, rebuild);
    detachTask(runRebuild(weak_from_this(), udid, rebuild), "location channel rebuild");
    return rebuild;
}

QCoro::Task<> iOSDevicePlatform::runRebuild(std::weak_ptr<iOSDevicePlatform> weak, QString udid,
                                            std::shared_ptr<Rebuild> rebuild)
{
    std::exception_ptr failure;
    if (std::shared_ptr<iOSDevicePlatform> self = weak.lock()) {
        try {
            auto rebuilding = self->rebuildLocationChannel(udid);
            co_await std::move(rebuilding);
        } catch (...) {
            failure = std::current_exception();
        }
        if (std::optional<std::shared_ptr<Rebuild>> current = self->m_rebuildTasks.value(udid);
            current && *current == rebuild)
            self->m_rebuildTasks.take(udid);
    }
    rebuild->done = true;
    rebuild->error = failure;
    for (AsyncPromise<void>& waiter : rebuild->waiters)
        waiter.resolve();
    rebuild->waiters.clear();
}

QCoro::Task<> iOSDevicePlatform::rebuildLocationChannel(QString udid)
{
    const QByteArray tag = utf8(udid.left(8));
    std::optional<DeviceSession> current = session(udid);
    if (!current)
        throw iOSDeviceError::deviceNotReachable(udid);
    qCInfo(lcDevice, "%s [%s] 重建 DVT LocationSimulation channel…", timeOfDay().constData(), tag.constData());
    auto closingOld = closeClient(current->locationClient);
    co_await std::move(closingOld);
    std::shared_ptr<LocationChannel> client = m_layers->makeLocationChannel();
    installDisconnectHandler(*client, udid);
    std::exception_ptr failure;
    try {
        auto connecting = withTimeout(client->connect(current->tunnelInfo, current->rsdServices), kRebuildConnectTimeout,
                                      {}, m_layers->clock());
        co_await std::move(connecting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A connect given up on must not keep its half-open channel.
        auto closing = closeClient(client);
        co_await std::move(closing);
        std::rethrow_exception(failure);
    }
    std::optional<DeviceSession> latest = session(udid);
    if (latest) {
        latest->locationClient = client;
        storeSession(udid, *latest);
    } else {
        // The device went away meanwhile: the new channel has nobody to serve.
        auto closing = closeClient(client);
        co_await std::move(closing);
    }
    qCInfo(lcDevice, "%s [%s] DVT channel 已重建", timeOfDay().constData(), tag.constData());
}

// ---- the end of a connection ----

QCoro::Task<> iOSDevicePlatform::releaseConnection(QString udid, std::optional<TunnelInfo> tunnel, bool stopBridge)
{
    if (std::optional<std::shared_ptr<DeviceTunnelManager>> manager = m_tunnelManagers.take(udid)) {
        auto closing = (*manager)->close();
        co_await std::move(closing);
    }
    // The proxy of a tunnel that no manager owns (the USB RSD and CoreDeviceProxy roads) carries the tunnel's
    // transport; stopping it closes the transport and ends its I/O thread.
    if (tunnel && tunnel->proxy)
        tunnel->proxy->stop();
    if (std::optional<std::shared_ptr<Closable>> cdProxy = m_cdProxyTunnels.take(udid)) {
        auto closing = (*cdProxy)->close();
        co_await std::move(closing);
    }
    if (stopBridge) {
        if (std::optional<std::shared_ptr<DeviceBridge>> bridge = m_usbmuxBridges.take(udid)) {
            (*bridge)->stop();
            qCDebug(lcDevice, "%s [%s] usbmuxd bridge 已清理", timeOfDay().constData(), utf8(udid.left(8)).constData());
        }
    }
}

QCoro::Task<> iOSDevicePlatform::disconnect(Device device)
{
    const QString udid = device.id;
    const QByteArray tag = utf8(udid.left(8));
    qCInfo(lcDevice, "%s 開始中斷連線：%s...", timeOfDay().constData(), tag.constData());
    // A disconnect while the device is still connecting ends that attempt.
    cancelConnect(udid);
    std::optional<DeviceSession> removed = m_sessions.take(udid);
    if (!removed) {
        qCDebug(lcDevice, "%s [%s] 無已存在的 session，跳過", timeOfDay().constData(), tag.constData());
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto clearing = withTimeout(removed->locationClient->clear(), kClearTimeout, {}, m_layers->clock());
        co_await std::move(clearing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const TimeoutError&) {
            qCCritical(lcDevice, "%s [%s] 清除模擬位置指令送出逾時（1s），跳過", timeOfDay().constData(), tag.constData());
        } catch (...) {
            qCDebug(lcDevice, "%s [%s] 清除模擬位置失敗：%s", timeOfDay().constData(), tag.constData(),
                    utf8(describe(failure)).constData());
        }
    }
    auto closing = closeClient(removed->locationClient);
    co_await std::move(closing);
    auto releasing = releaseConnection(udid, removed->tunnelInfo, true);
    co_await std::move(releasing);
    qCInfo(lcDevice, "%s 設備已中斷連線：%s...", timeOfDay().constData(), tag.constData());
}

QCoro::Task<> iOSDevicePlatform::handleUnexpectedDisconnect(QString udid, QString reason)
{
    const QByteArray tag = utf8(udid.left(8));
    qCCritical(lcDevice, "%s [%s] 非人為斷線：%s", timeOfDay().constData(), tag.constData(), utf8(reason).constData());
    std::optional<DeviceSession> removed = m_sessions.take(udid);
    if (removed) {
        auto closing = closeClient(removed->locationClient);
        co_await std::move(closing);
        // A lost connection keeps nothing open: its tunnel, proxy and bridge are rebuilt by the next connect.
        auto releasing = releaseConnection(udid, removed->tunnelInfo, true);
        co_await std::move(releasing);
        qCInfo(lcDevice, "%s [%s] 非人為斷線清理完成", timeOfDay().constData(), tag.constData());
    }
    if (const UnexpectedDisconnectHandler handler = onUnexpectedDisconnect())
        handler(udid, reason);
}

// ---- what the hub asks beyond Platform ----

QCoro::Task<QList<Device>> iOSDevicePlatform::discoverDevices()
{
    auto scanning = m_scanner->discoverDevices();
    co_return co_await std::move(scanning);
}

QCoro::Task<> iOSDevicePlatform::learnWiFiHostname(QString udid, QString name, QString osVersion)
{
    auto learning = m_scanner->learnWiFiHostname(udid, name, osVersion);
    co_await std::move(learning);
}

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
    std::shared_ptr<DeviceTunnelManager> manager = tunnelManager(udid);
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
    if (std::optional<std::shared_ptr<DeviceTunnelManager>> used = m_tunnelManagers.take(udid)) {
        auto closing = (*used)->close();
        co_await std::move(closing);
    }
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
    if (m_layers->pairRecordExists(udid)) {
        qCInfo(lcDevice, "%s [%s] [背景補配對] PairRecord 已存在，跳過", timeOfDay().constData(), tag.constData());
        co_return;
    }
    log(LogLevel::info, QStringLiteral("[背景補 Wi-Fi 配對] 開始 — 完成後 Wi-Fi 直通可用。若 iPhone 詢問是否信任這部電腦，請解鎖並點「信任」"));
    auto finding = m_layers->findUSBRSDHost(udid);
    std::optional<QString> host = co_await std::move(finding);
    if (!host) {
        auto browsing = m_layers->discoverRemotedService();
        host = co_await std::move(browsing);
    }
    if (!host) {
        // No USB network link (Debian's usbmuxd brings up none): the record is made over the USB session itself.
        auto overSession = pairOverUSBSession(udid, tag);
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
        std::optional<iOSDeviceLayers::USBDiscovery>& discovery = tried.discovery;
        QString& failure = tried.failure;
        if (discovery) {
            std::optional<quint16> servicePort;
            for (const RemoteServiceDiscovery::ServiceEndpoint& service : discovery->result.services) {
                if (service.name == kTunnelServiceName) {
                    servicePort = service.port;
                    break;
                }
            }
            if (!servicePort) {
                log(LogLevel::warn, QStringLiteral("[背景補配對] RSD 服務清單中未找到 tunnel service"));
                closeInBackground(discovery->connection);
                resumeRemotedInBackground();
                co_return;
            }
            std::optional<iOSDeviceLayers::TunnelServiceOutcome> outcome;
            try {
                auto pairing = m_layers->connectCoreDeviceTunnelService(*host, *servicePort, udid, shortId);
                outcome = co_await std::move(pairing);
            } catch (const std::exception& error) {
                failure = describe(error);
            }
            closeInBackground(discovery->connection);
            if (outcome) {
                // Only the pair record was wanted: the tunnel that came with it is closed at once.
                if (outcome->tunnel && outcome->tunnel->proxy)
                    outcome->tunnel->proxy->stop();
                if (m_layers->pairRecordExists(udid))
                    log(LogLevel::info, QStringLiteral("[背景補配對] 完成 — Wi-Fi 直通已就緒"));
                else
                    log(LogLevel::warn, QStringLiteral("[背景補配對] SRP 流程完成但 PairRecord 未寫入（異常）"));
                resumeRemotedInBackground();
                co_return;
            }
        }
        qCDebug(lcDevice, "[背景補配對] 嘗試 %ld/5 失敗：%s", long(attempt), utf8(failure).constData());
        if (attempt < kUSBRSDAttempts) {
            try {
                auto waiting = sleep(1.0, CancellationToken());
                co_await std::move(waiting);
            } catch (...) {
            }
        }
    }
    log(LogLevel::warn, QStringLiteral("[背景補配對] 嘗試 5 次失敗，下次 USB 連線時會再試"));
    resumeRemotedInBackground();
}

QCoro::Task<bool> iOSDevicePlatform::pairOverUSBSession(QString udid, QByteArray tag)
{
    // Lockdown's remote-pairing service first (no trust tap: lockdown vouches for this computer); a device without
    // it is paired with its tunnel service inside the session's own tunnel, at its trust prompt.
    bool throughTunnel = false;
    for (int attempt = 1; attempt <= kUSBRSDAttempts; ++attempt) {
        std::optional<bool> taken;
        QString failure;
        try {
            if (!throughTunnel) {
                auto making = m_layers->makePairRecordOverLockdown(udid, QStringLiteral("usbmuxd"));
                taken = co_await std::move(making);
            } else {
                const std::optional<DeviceSession> current = session(udid);
                const quint16 servicePort = current ? current->rsdServices.value(kTunnelServiceName) : 0;
                taken = false;
                if (current && servicePort != 0) {
                    auto making = m_layers->makePairRecordThroughTunnel(current->tunnelInfo, servicePort, udid,
                                                                        QString::fromUtf8(tag));
                    taken = co_await std::move(making);
                }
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
            if (m_layers->pairRecordExists(udid))
                log(LogLevel::info, QStringLiteral("[背景補配對] 完成 — Wi-Fi 直通已就緒"));
            else
                log(LogLevel::warn, QStringLiteral("[背景補配對] SRP 流程完成但 PairRecord 未寫入（異常）"));
            co_return true;
        }
        qCDebug(lcDevice, "[背景補配對] 嘗試 %ld/5 失敗：%s", long(attempt), utf8(failure).constData());
        if (attempt < kUSBRSDAttempts) {
            try {
                auto waiting = sleep(1.0, CancellationToken());
                co_await std::move(waiting);
            } catch (...) {
            }
        }
    }
    log(LogLevel::warn, QStringLiteral("[背景補配對] 嘗試 5 次失敗，下次 USB 連線時會再試"));
    co_return true;
}

} // namespace orvex
