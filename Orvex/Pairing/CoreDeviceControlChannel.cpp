// Envelopes of the tunnel service's control channel and the pairing-data conversation with its consent wait.
#include "Orvex/Pairing/CoreDeviceControlChannel.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Pairing/PairingExchange.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SystemLog.h"

#include <QSysInfo>

namespace orvex {

namespace {

QVariantMap wrap(const QString& key, const QVariant& inner)
{
    return QVariantMap{{key, QVariantMap{{QStringLiteral("_0"), inner}}}};
}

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

std::optional<QByteArray> pairingData(const QVariantMap& event)
{
    const auto inner = walk(event, {"pairingData", "_0"});
    if (!inner)
        return std::nullopt;
    const QVariant data = inner->value(QStringLiteral("data"));
    if (data.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return data.toByteArray();
}

} // namespace

CoreDeviceControlChannel::CoreDeviceControlChannel(CoreDeviceControlConnection& connection, quint64& sequenceNumber,
                                                   QPointer<LogStore> logStore)
    : m_connection(connection)
    , m_sequenceNumber(sequenceNumber)
    , m_logStore(std::move(logStore))
{
}

QVariantMap CoreDeviceControlChannel::envelope(const QVariantMap& message, quint64 sequenceNumber)
{
    const QVariantMap value{{QStringLiteral("message"), message},
                            {QStringLiteral("originatedBy"), QStringLiteral("host")},
                            {QStringLiteral("sequenceNumber"), QVariant::fromValue<quint64>(sequenceNumber)}};
    return QVariantMap{{QStringLiteral("mangledTypeName"), QStringLiteral("RemotePairing.ControlChannelMessageEnvelope")},
                       {QStringLiteral("value"), value}};
}

QVariantMap CoreDeviceControlChannel::makeHandshakeRequest()
{
    const QVariantMap body{
        {QStringLiteral("hostOptions"), QVariantMap{{QStringLiteral("attemptPairVerify"), true}}},
        {QStringLiteral("wireProtocolVersion"), QVariant::fromValue<qint64>(19)}};
    return envelope(wrap(QStringLiteral("plain"), wrap(QStringLiteral("request"), wrap(QStringLiteral("handshake"), body))),
                    0);
}

QCoro::Task<QByteArray> CoreDeviceControlChannel::exchangePairingData(QByteArray data, QString kind,
                                                                      bool startNewSession)
{
    QVariantMap fields{{QStringLiteral("data"), data},
                       {QStringLiteral("kind"), kind},
                       {QStringLiteral("startNewSession"), startNewSession}};
    if (kind == QLatin1String(PairingExchange::setupKind))
        fields.insert(QStringLiteral("sendingHost"), QSysInfo::machineHostName());
    // The number is used up as soon as the message exists, whether or not it then goes out.
    const quint64 sequence = m_sequenceNumber++;
    const QVariantMap request = envelope(
        wrap(QStringLiteral("plain"), wrap(QStringLiteral("event"), wrap(QStringLiteral("pairingData"), fields))), sequence);
    const QVariantMap reply = co_await m_connection.sendOnRootChannel(request, requestTimeout);

    const auto event = walk(reply, {"value", "message", "plain", "_0", "event", "_0"});
    if (!event)
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("無法解析 pairing 回應結構"));
    if (const auto bytes = pairingData(*event))
        co_return *bytes;
    if (event->contains(QStringLiteral("awaitingUserConsent"))) {
        qCDebug(lcDevice, "設備等待使用者確認（Trust 對話框）");
        if (m_logStore)
            m_logStore->log(LogLevel::warn, QStringLiteral("iPhone 上會跳「信任這部電腦？」— 請按信任。"));
        const QVariantMap second = co_await m_connection.waitForNonEmptyResponse(m_consentTimeout);
        const auto secondEvent = walk(second, {"value", "message", "plain", "_0", "event", "_0"});
        if (secondEvent) {
            if (const auto bytes = pairingData(*secondEvent))
                co_return *bytes;
            if (secondEvent->contains(QStringLiteral("pairingRejectedWithError")))
                throw iOSDeviceError::pairingRejected();
        }
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("使用者確認後回應異常"));
    }
    if (event->contains(QStringLiteral("pairingRejectedWithError")))
        throw iOSDeviceError::pairingRejected();
    const QString keys = event->keys().join(QStringLiteral(", "));
    qCCritical(lcDevice, "未知的 pairing 回應 event keys：%s", qUtf8Printable(keys));
    throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("未知的 pairing 回應：") + keys);
}

QCoro::Task<QByteArray> CoreDeviceControlChannel::exchangeEncrypted(QByteArray sealedPayload)
{
    const QVariantMap request =
        envelope(QVariantMap{{QStringLiteral("streamEncrypted"), QVariantMap{{QStringLiteral("_0"), sealedPayload}}}},
                 m_sequenceNumber);
    const QVariantMap reply = co_await m_connection.sendOnRootChannel(request, requestTimeout);
    const auto encrypted = walk(reply, {"value", "message", "streamEncrypted"});
    const QVariant payload = encrypted ? encrypted->value(QStringLiteral("_0")) : QVariant();
    if (payload.typeId() != QMetaType::QByteArray)
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("加密回應格式異常"));
    co_return payload.toByteArray();
}

QCoro::Task<> CoreDeviceControlChannel::sendPairVerifyFailed()
{
    const quint64 sequence = m_sequenceNumber++;
    const QVariantMap message = envelope(
        wrap(QStringLiteral("plain"), wrap(QStringLiteral("event"), QVariantMap{{QStringLiteral("pairVerifyFailed"),
                                                                                 QVariantMap()}})),
        sequence);
    co_await m_connection.postOnRootChannel(message);
    qCInfo(lcDevice, "已發送 pairVerifyFailed 事件");
}

} // namespace orvex
