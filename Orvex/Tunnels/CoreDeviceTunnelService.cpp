// The tunnel service session: handshake, verify or pair, listener, PSK tunnel.
#include "Orvex/Tunnels/CoreDeviceTunnelService.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Pairing/PairingExchange.h"
#include "Orvex/Pairing/SRPClient.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Tunnels/CoreDevicePSKTunnel.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTime>

namespace orvex {

namespace {

bool isDictionary(const QVariant& value) { return value.typeId() == QMetaType::QVariantMap; }

std::optional<QVariantMap> walk(QVariantMap map, std::initializer_list<const char*> path)
{
    for (const char* key : path) {
        const QVariant next = map.value(QLatin1String(key));
        if (!isDictionary(next))
            return std::nullopt;
        map = next.toMap();
    }
    return map;
}

QString describe(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QByteArray:
        return QStringLiteral("<%1 bytes>").arg(value.toByteArray().size());
    case QMetaType::QVariantMap:
        return QStringLiteral("{%1}").arg(value.toMap().keys().join(QStringLiteral(", ")));
    case QMetaType::QVariantList:
        return QStringLiteral("[%1 items]").arg(value.toList().size());
    default:
        return value.isValid() ? value.toString() : QStringLiteral("null");
    }
}

QString errorText(const std::exception& error)
{
    if (const auto* orvex = dynamic_cast<const OrvexError*>(&error))
        return orvex->userMessage();
    return QString::fromUtf8(error.what());
}

bool usable(const QString& text) { return !text.isEmpty() && text != QLatin1String("unknown"); }

} // namespace

CoreDeviceTunnelService::CoreDeviceTunnelService(ConnectionFactory factory, QPointer<LogStore> logStore, Clock& clock)
    : m_factory(std::move(factory))
    , m_logStore(std::move(logStore))
    , m_clock(clock)
    , m_password(QString::fromLatin1(SRPClient::defaultPassword))
{
}

void CoreDeviceTunnelService::appLog(LogLevel level, const QString& text) const
{
    if (m_logStore)
        m_logStore->log(level, text);
}

std::optional<QString> CoreDeviceTunnelService::pendingHandshakeName(const QString& udid) const
{
    std::lock_guard lock(m_pendingNamesLock);
    const auto it = m_pendingHandshakeNames.constFind(udid);
    return it == m_pendingHandshakeNames.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

std::optional<QString> CoreDeviceTunnelService::pendingHandshakeOSVersion(const QString& udid) const
{
    std::lock_guard lock(m_pendingOSVersionsLock);
    const auto it = m_pendingHandshakeOSVersions.constFind(udid);
    return it == m_pendingHandshakeOSVersions.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

void CoreDeviceTunnelService::closeInBackground(const std::shared_ptr<CoreDeviceControlConnection>& connection)
{
    if (!connection)
        return;
    auto closing = [](std::shared_ptr<CoreDeviceControlConnection> held) -> QCoro::Task<> { co_await held->close(); };
    detachTask(closing(connection), "CoreDeviceTunnelService close");
}

QCoro::Task<std::optional<TunnelInfo>> CoreDeviceTunnelService::connectCoreDeviceTunnelService(QString host,
                                                                                             quint16 port, QString udid,
                                                                                             QString tag)
{
    qCInfo(lcDevice, "%s [%s] 連接 CoreDeviceTunnelService：%s:%hu",
           qUtf8Printable(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))), qUtf8Printable(tag),
           qUtf8Printable(host), port);

    // One exchange, one counter: a concurrent connection to another device never shares or resets it.
    quint64 sequenceNumber = 1;
    std::shared_ptr<CoreDeviceControlConnection> first = m_factory(host, port);
    QVariantMap reply;
    try {
        co_await first->connect();
        const QVariantMap greeting = co_await first->waitForNonEmptyResponse(greetingTimeout);
        const QVariant versionValue = greeting.value(QStringLiteral("ServiceVersion"));
        const quint64 version = versionValue.typeId() == QMetaType::ULongLong ? versionValue.toULongLong() : 0;
        qCInfo(lcDevice, "CoreDeviceTunnelService version: %llu", version);
        appLog(LogLevel::info, QStringLiteral("配對服務版本：%1").arg(version));
        reply = co_await first->sendOnRootChannel(CoreDeviceControlChannel::makeHandshakeRequest(), handshakeTimeout);
    } catch (...) {
        closeInBackground(first);
        throw;
    }

    qCInfo(lcDevice, "CoreDeviceTunnelService Handshake 回應 keys：%s", qUtf8Printable(reply.keys().join(QStringLiteral(", "))));
    if (!isDictionary(reply.value(QStringLiteral("value")))) {
        qCCritical(lcDevice, "Handshake 回應缺少 value 欄位");
        closeInBackground(first);
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("Handshake 回應缺少 value 欄位"));
    }
    const QVariantMap value = reply.value(QStringLiteral("value")).toMap();
    qCInfo(lcDevice, "Handshake 回應 value keys：%s", qUtf8Printable(value.keys().join(QStringLiteral(", "))));
    const auto response = walk(value, {"message", "plain", "_0", "response"});
    if (!response) {
        qCCritical(lcDevice, "無法解析 Handshake 回應結構");
        if (isDictionary(value.value(QStringLiteral("message"))))
            qCDebug(lcDevice, "message keys：%s",
                    qUtf8Printable(value.value(QStringLiteral("message")).toMap().keys().join(QStringLiteral(", "))));
        closeInBackground(first);
        co_return std::nullopt;
    }
    auto body = walk(*response, {"_0", "handshake", "_0"});
    if (!body)
        body = walk(*response, {"_1", "handshake", "_0"});
    if (!body) {
        closeInBackground(first);
        co_return std::nullopt;
    }

    const auto deviceOptions = walk(*body, {"deviceOptions"});
    const QVariant allows = deviceOptions ? deviceOptions->value(QStringLiteral("allowsPairSetup")) : QVariant();
    const bool allowsPairSetup = allows.typeId() == QMetaType::Bool && allows.toBool();
    const QVariant wire = body->value(QStringLiteral("wireProtocolVersion"));
    qCDebug(lcDevice, "CoreDevice handshake：allowsPairSetup=%s, wireProtocol=%lld", allowsPairSetup ? "true" : "false",
            wire.typeId() == QMetaType::LongLong ? wire.toLongLong() : 0ll);
    if (const auto peer = walk(*body, {"peerDeviceInfo"})) {
        auto text = [&peer](const char* key) -> std::optional<QString> {
            const QVariant v = peer->value(QLatin1String(key));
            return v.typeId() == QMetaType::QString ? std::optional<QString>(v.toString()) : std::nullopt;
        };
        const QString name = text("name").value_or(QStringLiteral("unknown"));
        const QString model = text("model").value_or(QStringLiteral("unknown"));
        const std::optional<QString> osVersion = text("osVersion");
        const QString suffix = osVersion && usable(*osVersion) ? QStringLiteral(" iOS ") + *osVersion : QString();
        qCDebug(lcDevice, "peerDeviceInfo：%s %s%s", qUtf8Printable(name), qUtf8Printable(model), qUtf8Printable(suffix));
        appLog(LogLevel::info, name + QLatin1Char(' ') + model + suffix);
        if (usable(name)) {
            std::lock_guard lock(m_pendingNamesLock);
            m_pendingHandshakeNames.insert(udid, name);
        }
        if (osVersion && usable(*osVersion)) {
            std::lock_guard lock(m_pendingOSVersionsLock);
            m_pendingHandshakeOSVersions.insert(udid, *osVersion);
        }
    } else {
        qCDebug(lcDevice, "peerDeviceInfo 為空（設備可能尚未信任本機）");
    }
    if (deviceOptions)
        for (auto it = deviceOptions->constBegin(); it != deviceOptions->constEnd(); ++it)
            qCDebug(lcDevice, "  deviceOption：%s = %s", qUtf8Printable(it.key()), qUtf8Printable(describe(it.value())));

    CoreDeviceControlChannel firstChannel(*first, sequenceNumber, m_logStore);
    firstChannel.setConsentTimeout(m_consentTimeout);
    appLog(LogLevel::info, QStringLiteral("嘗試 Pair Verify..."));
    const std::optional<QByteArray> secret = co_await verifyManualPairing(firstChannel, udid);
    if (secret) {
        qCDebug(lcDevice, "Pair Verify 成功");
        appLog(LogLevel::info, QStringLiteral("Pair Verify 成功"));
        if (!m_tunnelWanted) {
            closeInBackground(first);
            co_return std::nullopt;
        }
        try {
            TunnelInfo info = co_await establishCoreDeviceTunnel(firstChannel, *secret, host);
            closeInBackground(first);
            co_return info;
        } catch (...) {
            closeInBackground(first);
            throw;
        }
    }
    if (!allowsPairSetup) {
        qCCritical(lcDevice, "CoreDeviceTunnelService 拒絕配對");
        appLog(LogLevel::error, QStringLiteral("設備拒絕配對（allowsPairSetup=false）"));
        closeInBackground(first);
        co_return std::nullopt;
    }

    std::shared_ptr<CoreDeviceControlConnection> second;
    try {
        appLog(LogLevel::info, QStringLiteral("Pair Verify 失敗，開始 Pair Setup…"));
        co_await m_clock.sleep(0.2);
        co_await setupManualPairing(firstChannel, udid);
        qCInfo(lcDevice, "配對完成，重新連線進行 Pair Verify...");
        appLog(LogLevel::info, QStringLiteral("配對完成，重新連線…"));
        co_await first->close();

        second = m_factory(host, port);
        co_await second->connect();
        co_await second->waitForNonEmptyResponse(greetingTimeout);
        sequenceNumber = 1; // a new connection is a new exchange for the device
        co_await second->sendOnRootChannel(CoreDeviceControlChannel::makeHandshakeRequest(), handshakeTimeout);

        CoreDeviceControlChannel secondChannel(*second, sequenceNumber, m_logStore);
        secondChannel.setConsentTimeout(m_consentTimeout);
        appLog(LogLevel::info, QStringLiteral("重新 Pair Verify…"));
        const std::optional<QByteArray> renewed = co_await verifyManualPairing(secondChannel, udid);
        if (!renewed)
            throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("重連後 Pair Verify 仍然失敗"));
        if (!m_tunnelWanted) {
            closeInBackground(second);
            closeInBackground(first);
            co_return std::nullopt;
        }
        TunnelInfo info = co_await establishCoreDeviceTunnel(secondChannel, *renewed, host);
        closeInBackground(second);
        closeInBackground(first);
        co_return info;
    } catch (...) {
        closeInBackground(second);
        closeInBackground(first);
        throw;
    }
}

QCoro::Task<std::optional<QByteArray>> CoreDeviceTunnelService::verifyManualPairing(CoreDeviceControlChannel& channel,
                                                                                    QString udid)
{
    qCInfo(lcDevice, "嘗試 Pair Verify via CoreDeviceTunnelService...");
    PairingExchange::VerifyOutcome outcome;
    bool failed = false;
    try {
        outcome = co_await PairingExchange::pairVerify(channel, udid);
    } catch (const std::exception& error) {
        qCInfo(lcDevice, "Pair Verify 失敗：%s", qUtf8Printable(errorText(error)));
        failed = true;
    }
    if (failed) {
        try {
            co_await channel.sendPairVerifyFailed();
        } catch (const std::exception&) {
        }
        co_return std::nullopt;
    }
    switch (outcome.status) {
    case PairingExchange::VerifyOutcome::Status::verified:
        co_return outcome.sharedSecret;
    case PairingExchange::VerifyOutcome::Status::unpaired:
        co_return std::nullopt;
    case PairingExchange::VerifyOutcome::Status::rejected:
    case PairingExchange::VerifyOutcome::Status::unauthenticated:
        break;
    }
    // The device otherwise keeps its half-done verify and refuses the pair setup that may follow.
    bool sent = false;
    try {
        co_await channel.sendPairVerifyFailed();
        sent = true;
    } catch (const std::exception& error) {
        qCInfo(lcDevice, "Pair Verify 失敗：%s", qUtf8Printable(errorText(error)));
    }
    if (!sent) {
        try {
            co_await channel.sendPairVerifyFailed();
        } catch (const std::exception&) {
        }
    }
    co_return std::nullopt;
}

QCoro::Task<> CoreDeviceTunnelService::setupManualPairing(CoreDeviceControlChannel& channel, QString udid)
{
    co_await PairingExchange::pairSetup(channel, udid, m_password, m_logStore);
}

QCoro::Task<TunnelInfo> CoreDeviceTunnelService::establishCoreDeviceTunnel(CoreDeviceControlChannel& channel,
                                                                           QByteArray secret, QString host)
{
    const QByteArray clientKey = PairingExchange::clientEncryptKey(secret);
    const QByteArray serverKey = PairingExchange::serverEncryptKey(secret);
    qCDebug(lcDevice, "已衍生 tunnel 加密金鑰（client + server）");
    appLog(LogLevel::info, QStringLiteral("請求 tunnel listener…"));

    const QJsonObject listener{
        {QStringLiteral("transportProtocolType"), QStringLiteral("tcp")},
        {QStringLiteral("key"), QString::fromLatin1(secret.toBase64())},
        {QStringLiteral("peerConnectionsInfo"),
         QJsonArray{QJsonObject{{QStringLiteral("owningPID"), qint64(QCoreApplication::applicationPid())},
                                {QStringLiteral("owningProcessName"), QString::fromLatin1(owningProcessName)}}}}};
    const QJsonObject request{
        {QStringLiteral("request"),
         QJsonObject{{QStringLiteral("_0"), QJsonObject{{QStringLiteral("createListener"), listener}}}}}};
    quint64 counter = 0;
    const QJsonObject reply = co_await PairingExchange::sendEncryptedRequest(channel, request, clientKey, serverKey, counter);

    const QJsonValue portValue = reply.value(QStringLiteral("createListener")).toObject().value(QStringLiteral("port"));
    const double port = portValue.toDouble(-1);
    // A port that is not a whole number, or that no TCP connection can reach, is no listener at all.
    if (!portValue.isDouble() || port != double(qint64(port)) || port < 1 || port > 65535)
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("createListener 回應缺少 port"));
    qCDebug(lcDevice, "TCP listener：port=%ld", long(port));

    appLog(LogLevel::info, QStringLiteral("建立 TCP+PSK-TLS tunnel…"));
    std::shared_ptr<TunnelPacketTransport> transport = co_await establishPSKTunnel(host, quint16(port), secret, m_clock);
    qCInfo(lcDevice, "Tunnel 已建立：address=%s mtu=%ld rsdPort=%hu", qUtf8Printable(transport->clientAddress()),
           long(transport->mtu()), transport->serverRSDPort());
    appLog(LogLevel::info, QStringLiteral("Tunnel 已建立"));
    transport->start();
    qCInfo(lcDevice, "TunnelPacketTransport 已啟動");
    appLog(LogLevel::info, QStringLiteral("封包傳輸層已啟動"));
    auto proxy = std::make_shared<TunnelTCPProxy>(transport, m_clock);
    proxy->start();
    qCInfo(lcDevice, "TunnelTCPProxy 已啟動");
    co_await m_clock.sleep(0);

    TunnelInfo info;
    info.innerAddress = transport->serverAddress();
    info.rsdPort = transport->serverRSDPort();
    info.tunnelType = TunnelInfo::TunnelType::tcpPSKTLS;
    info.proxy = proxy;
    co_return info;
}

} // namespace orvex
