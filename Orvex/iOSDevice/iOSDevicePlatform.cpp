// The platform's entry points: connecting a device (one attempt at a time), its end, and what the hub asks of it.
// The roads, the session, the location and the Wi-Fi pairing have their own files.
#include "Orvex/iOSDevice/iOSDevicePlatform.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"
#include "Orvex/iOSDevice/SystemiOSDeviceLayers.h"
#include "Orvex/iOSDevice/iOSDevicePlatformSupport.h"

#include <QRegularExpression>

#include <algorithm>

namespace orvex {

using namespace iosdeviceplatform;

namespace {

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

} // namespace

// One attempt to connect a device: later callers for the same device join it instead of starting their own.
struct iOSDevicePlatform::ConnectAttempt {
    CancellationSource cancel;
    std::vector<AsyncPromise<void>> joiners;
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

std::shared_ptr<DeviceTunnelManager> iOSDevicePlatform::makeTunnelManager(const QString& udid)
{
    // Never one shared with another connection of the device: a cancelled attempt still winding down closes its
    // own manager, and that must not be the one the next attempt is using.
    std::shared_ptr<DeviceTunnelManager> manager = m_layers->makeTunnelManager();
    manager->setLogStore(m_logStore);
    m_tunnelManagers.insert(udid, manager);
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
    m_userDisconnects.take(udid);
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
    // Everything this attempt opens, so that it closes only its own (a newer attempt may be under way meanwhile).
    auto holdings = std::make_shared<ConnectionHoldings>();
    std::optional<TunnelInfo> tunnel;
    std::exception_ptr roadFailure;
    try {
        auto tunneling = establishOwnTunnel(device, shortId, t1, holdings);
        tunnel = co_await std::move(tunneling);
        if (!tunnel && device.transport == DeviceTransport::usb) {
            token.throwIfCancelled();
            auto falling = usbRSDFallback(device, shortId, token, holdings);
            tunnel = co_await std::move(falling);
        }
    } catch (...) {
        roadFailure = std::current_exception();
    }
    if (roadFailure || token.isCancelled()) {
        // A road that failed or was cancelled half-way may still hold a bridge: nothing of it stays open.
        auto releasing = releaseConnection(udid, tunnel, holdings);
        co_await std::move(releasing);
        if (roadFailure)
            std::rethrow_exception(roadFailure);
        token.throwIfCancelled();
    }

    if (!tunnel) {
        auto releasing = releaseConnection(udid, std::nullopt, holdings);
        co_await std::move(releasing);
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
        auto completing = completeConnection(device, shortId, t0, *tunnel, token, holdings);
        co_await std::move(completing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Nothing of a failed road stays open: its tunnel, bridge and proxy go with it.
        auto releasing = releaseConnection(udid, tunnel, holdings);
        co_await std::move(releasing);
        std::rethrow_exception(failure);
    }
}

// ---- the end of a connection ----

QCoro::Task<> iOSDevicePlatform::releaseConnection(QString udid, std::optional<TunnelInfo> tunnel,
                                                  std::shared_ptr<ConnectionHoldings> holdings)
{
    // Taken out of the holdings first: a second release of the same connection finds nothing left to close.
    ConnectionHoldings held;
    if (holdings)
        std::swap(held, *holdings);
    if (held.tunnelManager) {
        m_tunnelManagers.takeIf(udid, held.tunnelManager);
        auto closing = held.tunnelManager->close();
        co_await std::move(closing);
    }
    // The proxy of a tunnel that no manager owns (the USB RSD and CoreDeviceProxy roads) carries the tunnel's
    // transport; stopping it closes the transport and ends its I/O thread.
    if (tunnel && tunnel->proxy)
        tunnel->proxy->stop();
    if (held.coreDeviceProxyTunnel) {
        m_cdProxyTunnels.takeIf(udid, held.coreDeviceProxyTunnel);
        auto closing = held.coreDeviceProxyTunnel->close();
        co_await std::move(closing);
    }
    if (held.bridge) {
        m_usbmuxBridges.takeIf(udid, held.bridge);
        held.bridge->stop();
        qCDebug(lcDevice, "%s [%s] usbmuxd bridge 已清理", timeOfDay().constData(), utf8(udid.left(8)).constData());
    }
}

QCoro::Task<> iOSDevicePlatform::disconnect(Device device)
{
    const QString udid = device.id;
    const QByteArray tag = utf8(udid.left(8));
    qCInfo(lcDevice, "%s 開始中斷連線：%s...", timeOfDay().constData(), tag.constData());
    // A disconnect while the device is still connecting ends that attempt.
    cancelConnect(udid);
    m_userDisconnects.insert(udid, true);
    std::optional<DeviceSession> removed = m_sessions.take(udid);
    if (!removed) {
        qCDebug(lcDevice, "%s [%s] 無已存在的 session，跳過", timeOfDay().constData(), tag.constData());
        co_return;
    }
    std::exception_ptr notCleared;
    try {
        auto clearing = clearAtDisconnect(udid, *removed);
        co_await std::move(clearing);
    } catch (...) {
        notCleared = std::current_exception();
    }
    auto closing = closeClient(removed->locationClient);
    co_await std::move(closing);
    auto releasing = releaseConnection(udid, removed->tunnelInfo, removed->holdings);
    co_await std::move(releasing);
    qCInfo(lcDevice, "%s 設備已中斷連線：%s...", timeOfDay().constData(), tag.constData());
    // The connection is gone all the same; the hub tells the user that the device may still report the place.
    if (notCleared)
        std::rethrow_exception(notCleared);
}

QCoro::Task<> iOSDevicePlatform::handleUnexpectedDisconnect(QString udid, QString reason)
{
    const QByteArray tag = utf8(udid.left(8));
    std::optional<DeviceSession> removed = m_sessions.take(udid);
    if (!removed && m_userDisconnects.contains(udid)) {
        // The user's own disconnect ended the connection while a send or a rebuild still failed on it: nothing was
        // lost unasked, and the hub must not mark the device as lost.
        qCInfo(lcDevice, "%s [%s] 連線已由使用者中斷：%s", timeOfDay().constData(), tag.constData(),
               utf8(reason).constData());
        co_return;
    }
    qCCritical(lcDevice, "%s [%s] 非人為斷線：%s", timeOfDay().constData(), tag.constData(), utf8(reason).constData());
    if (removed) {
        auto closing = closeClient(removed->locationClient);
        co_await std::move(closing);
        // A lost connection keeps nothing open: its tunnel, proxy and bridge are rebuilt by the next connect.
        auto releasing = releaseConnection(udid, removed->tunnelInfo, removed->holdings);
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

} // namespace orvex
