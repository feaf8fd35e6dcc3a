// The device's trusted services and the session built on them: the location channel, the names it reports,
// and what a connection that fails half-way leaves behind.
#include "Orvex/iOSDevice/iOSDevicePlatform.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"
#include "Orvex/iOSDevice/iOSDevicePlatformSupport.h"

namespace orvex {

using namespace iosdeviceplatform;

namespace {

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
                                                    TunnelInfo tunnel, CancellationToken token,
                                                    std::shared_ptr<ConnectionHoldings> holdings)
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
    // An attempt the user ended (disconnected, perhaps connected afresh since) may fail long after, when its last
    // wait runs out: that is no error of the device, and the row already shows what the user did.
    auto endCancelled = [&](const QString& description) {
        qCDebug(lcDevice, "%s [%s] 已取消的連線結束：%s", timeOfDay().constData(), tag.constData(),
                utf8(description).constData());
        log(LogLevel::debug, QStringLiteral("已取消的連線結束：") + description);
        token.throwIfCancelled();
    };
    if (failure) {
        // Each road names itself in the log: the trusted one in both, the discovery one as the user knows it.
        const bool trusted = tunnel.usesProxy();
        const QString description = describe(failure);
        if (token.isCancelled())
            endCancelled(description);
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
        if (token.isCancelled())
            endCancelled(description);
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
    session.holdings = std::move(holdings);
    storeSession(udid, session);

    qCInfo(lcDevice, "%s 設備連接完成：%s... [總耗時 %s]", timeOfDay().constData(), tag.constData(),
           utf8(formatElapsed(startTime)).constData());
    log(LogLevel::info, QStringLiteral("設備連接完成 [總耗時 %1]").arg(formatElapsed(startTime)));

    if (device.transport == DeviceTransport::usb) {
        // The record is looked for inside the detached task: its keys are in the secret store, and a keyring
        // waiting for its password must not hold up the connection that has just been made.
        auto pairing = [](std::weak_ptr<iOSDevicePlatform> weak, Device copy) -> QCoro::Task<> {
            std::shared_ptr<iOSDevicePlatform> self = weak.lock();
            if (!self)
                co_return;
            auto asking = self->m_layers->pairRecordExists(copy.id);
            if (co_await std::move(asking))
                co_return;
            auto running = self->backgroundWiFiPairing(copy);
            co_await std::move(running);
        };
        detachTask(pairing(weak_from_this(), device), "background Wi-Fi pairing");
    }
}

} // namespace orvex
