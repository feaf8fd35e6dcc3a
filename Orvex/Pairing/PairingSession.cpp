// The pairing conversation over RPPairing frames, and the sealing of its encrypted control payloads.
#include "Orvex/Pairing/PairingSession.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Pairing/PairingExchange.h"
#include "Orvex/Pairing/PairingPacketCodec.h"
#include "Orvex/Pairing/SRPClient.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/Crypto.h"
#include "Orvex/Platform/SystemLog.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSysInfo>

namespace orvex {

namespace {

constexpr qsizetype kFrameHeaderLength = 9 + 2; // "RPPairing" and the 16-bit length

// {key: {"_0": inner}}: every level of the device's control-channel messages nests its payload this way.
QJsonObject wrap(const QString& key, const QJsonObject& inner)
{
    return QJsonObject{{key, QJsonObject{{QStringLiteral("_0"), inner}}}};
}

// Follows a path of objects; nothing as soon as a step is missing or not an object.
std::optional<QJsonObject> walk(QJsonObject object, std::initializer_list<const char*> path)
{
    for (const char* key : path) {
        const QJsonValue next = object.value(QLatin1String(key));
        if (!next.isObject())
            return std::nullopt;
        object = next.toObject();
    }
    return object;
}

// A pairingData event's TLV8 bytes, travelling as base64 text in JSON.
std::optional<QByteArray> pairingDataBytes(const QJsonObject& event)
{
    const auto inner = walk(event, {"pairingData", "_0"});
    if (!inner || !inner->value(QStringLiteral("data")).isString())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(inner->value(QStringLiteral("data")).toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

QString optionalText(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

} // namespace

PairingSession::PairingSession(std::shared_ptr<PairingTransport> transport, QString udid, QPointer<LogStore> logStore)
    : m_transport(std::move(transport))
    , m_udid(std::move(udid))
    , m_logStore(std::move(logStore))
    , m_password(QString::fromLatin1(SRPClient::defaultPassword))
{
}

void PairingSession::setTimeouts(double replySeconds, double consentSeconds)
{
    m_replyTimeout = replySeconds;
    m_consentTimeout = consentSeconds;
}

QCoro::Task<> PairingSession::sendEnvelope(QJsonObject message, quint64 sequenceNumber)
{
    const QJsonObject envelope{{QStringLiteral("message"), message},
                               {QStringLiteral("originatedBy"), QStringLiteral("host")},
                               {QStringLiteral("sequenceNumber"), qint64(sequenceNumber)}};
    co_await m_transport->send(PairingPacketCodec::encode(PairingPacketCodec::Magic::rpPairing, envelope));
}

QCoro::Task<QJsonObject> PairingSession::receiveFrame(double timeoutSeconds)
{
    const QByteArray header = co_await m_transport->receive(kFrameHeaderLength, kFrameHeaderLength, timeoutSeconds);
    const auto length = PairingPacketCodec::frameLength(header);
    if (!length)
        throw iOSDeviceError::connectionFailed(QStringLiteral("配對封包標頭無法辨識"));
    const qsizetype bodyLength = *length - kFrameHeaderLength;
    QByteArray body;
    if (bodyLength > 0)
        body = co_await m_transport->receive(bodyLength, bodyLength, timeoutSeconds);
    co_return PairingPacketCodec::decode(header + body).body;
}

QCoro::Task<PairingSession::HandshakeInfo> PairingSession::handshake()
{
    const QJsonObject options{{QStringLiteral("hostOptions"), QJsonObject{{QStringLiteral("attemptPairVerify"), true}}},
                              {QStringLiteral("wireProtocolVersion"), 19}};
    const QJsonObject request = wrap(QStringLiteral("plain"), wrap(QStringLiteral("request"),
                                                                   wrap(QStringLiteral("handshake"), options)));
    co_await sendEnvelope(request, 0);
    const QJsonObject reply = co_await receiveFrame(m_replyTimeout);

    const auto response = walk(reply, {"message", "plain", "_0", "response"});
    std::optional<QJsonObject> body;
    if (response) {
        body = walk(*response, {"_0", "handshake", "_0"});
        if (!body)
            body = walk(*response, {"_1", "handshake", "_0"});
    }
    if (!body) {
        qCCritical(lcDevice, "無法解析 Handshake 回應結構");
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("無法解析 Handshake 回應結構"));
    }

    HandshakeInfo info;
    const QJsonValue allows = body->value(QStringLiteral("deviceOptions")).toObject().value(QStringLiteral("allowsPairSetup"));
    info.allowsPairSetup = allows.isBool() && allows.toBool();
    const QJsonValue wire = body->value(QStringLiteral("wireProtocolVersion"));
    info.wireProtocolVersion = wire.isDouble() ? qint64(wire.toDouble()) : 0;
    const QJsonObject peer = body->value(QStringLiteral("peerDeviceInfo")).toObject();
    info.peerDeviceInfo = peer.toVariantMap();
    auto text = [&peer](const char* key) -> std::optional<QString> {
        const QString value = optionalText(peer, key);
        return value.isEmpty() || value == QLatin1String("unknown") ? std::nullopt : std::optional<QString>(value);
    };
    info.deviceName = text("name");
    info.model = text("model");
    info.osVersion = text("osVersion");
    info.identifier = text("identifier");
    qCDebug(lcDevice, "RemotePairing handshake：allowsPairSetup=%s, wireProtocol=%lld",
            info.allowsPairSetup ? "true" : "false", info.wireProtocolVersion);
    m_handshakeInfo = info;
    co_return info;
}

QCoro::Task<QByteArray> PairingSession::exchangePairingData(QByteArray data, QString kind, bool startNewSession)
{
    QJsonObject fields{{QStringLiteral("data"), QString::fromLatin1(data.toBase64())},
                       {QStringLiteral("kind"), kind},
                       {QStringLiteral("startNewSession"), startNewSession}};
    if (kind == QLatin1String(PairingExchange::setupKind))
        fields.insert(QStringLiteral("sendingHost"), QSysInfo::machineHostName());
    const QJsonObject message =
        wrap(QStringLiteral("plain"), wrap(QStringLiteral("event"), wrap(QStringLiteral("pairingData"), fields)));
    co_await sendEnvelope(message, takeSequenceNumber());

    const QJsonObject reply = co_await receiveFrame(m_replyTimeout);
    const auto event = walk(reply, {"message", "plain", "_0", "event", "_0"});
    if (!event)
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("無法解析 pairing 回應結構"));
    if (const auto bytes = pairingDataBytes(*event))
        co_return *bytes;
    if (event->contains(QStringLiteral("awaitingUserConsent"))) {
        qCDebug(lcDevice, "設備等待使用者確認（Trust 對話框）");
        if (m_logStore)
            m_logStore->log(LogLevel::warn, QStringLiteral("iPhone 上會跳「信任這部電腦？」— 請按信任。"));
        const QJsonObject second = co_await receiveFrame(m_consentTimeout);
        const auto secondEvent = walk(second, {"message", "plain", "_0", "event", "_0"});
        if (secondEvent) {
            if (const auto bytes = pairingDataBytes(*secondEvent))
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

QCoro::Task<QByteArray> PairingSession::exchangeEncrypted(QByteArray sealedPayload)
{
    const QJsonObject message{{QStringLiteral("streamEncrypted"),
                               QJsonObject{{QStringLiteral("_0"), QString::fromLatin1(sealedPayload.toBase64())}}}};
    // Encrypted requests carry the current number without using it up, as the device expects.
    co_await sendEnvelope(message, m_sequenceNumber);
    const QJsonObject reply = co_await receiveFrame(m_replyTimeout);
    const QJsonValue payload =
        reply.value(QStringLiteral("message")).toObject().value(QStringLiteral("streamEncrypted")).toObject().value(
            QStringLiteral("_0"));
    const auto decoded =
        QByteArray::fromBase64Encoding(payload.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!payload.isString() || !decoded)
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("加密回應格式異常"));
    co_return decoded.decoded;
}

QCoro::Task<> PairingSession::sendPairVerifyFailed()
{
    const QJsonObject message = wrap(
        QStringLiteral("plain"),
        wrap(QStringLiteral("event"), QJsonObject{{QStringLiteral("pairVerifyFailed"), QJsonObject()}}));
    co_await sendEnvelope(message, takeSequenceNumber());
    qCInfo(lcDevice, "已發送 pairVerifyFailed 事件");
}

QCoro::Task<PairRecord> PairingSession::pairSetup(bool skipHandshake)
{
    if (!skipHandshake)
        co_await handshake();
    co_return co_await PairingExchange::pairSetup(*this, m_udid, m_password, m_logStore);
}

QCoro::Task<PairingSession::PairVerifyResult> PairingSession::pairVerify(bool skipHandshake)
{
    if (!skipHandshake)
        co_await handshake();
    m_encryption.reset();
    const PairingExchange::VerifyOutcome outcome = co_await PairingExchange::pairVerify(*this, m_udid);
    if (outcome.status != PairingExchange::VerifyOutcome::Status::verified) {
        // The device keeps a half-done verify otherwise and refuses the next attempt on this connection.
        try {
            co_await sendPairVerifyFailed();
        } catch (const std::exception&) {
        }
        if (outcome.status == PairingExchange::VerifyOutcome::Status::unauthenticated)
            throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("Pair Verify 設備身分驗證失敗"));
        throw iOSDeviceError::pairingNeedsReconnect();
    }
    PairVerifyResult result;
    result.encryptionKey = outcome.sharedSecret;
    result.clientEncryptKey = PairingExchange::clientEncryptKey(outcome.sharedSecret);
    result.serverEncryptKey = PairingExchange::serverEncryptKey(outcome.sharedSecret);
    // The tunnel's TLS sends the one-byte identity 0x00 with the verify secret as its key.
    result.pskIdentity = QByteArray(1, '\0');
    result.pskKey = outcome.sharedSecret;
    m_encryption = EncryptionState{result.clientEncryptKey, result.serverEncryptKey, 0, 0};
    co_return result;
}

QCoro::Task<PairingSession::CreateListenerResponse> PairingSession::createListener(QByteArray key,
                                                                                   QString transportProtocolType)
{
    if (!m_encryption)
        throw iOSDeviceError::tunnelEstablishmentFailed(QStringLiteral("Pair Verify 尚未完成，無法送 createListener"));
    const QJsonObject listener{
        {QStringLiteral("transportProtocolType"), transportProtocolType},
        {QStringLiteral("key"), QString::fromLatin1(key.toBase64())},
        {QStringLiteral("peerConnectionsInfo"),
         QJsonArray{QJsonObject{{QStringLiteral("owningPID"), qint64(QCoreApplication::applicationPid())},
                                {QStringLiteral("owningProcessName"), QStringLiteral("CoreDeviceService")}}}}};
    const QJsonObject request = wrap(QStringLiteral("request"), QJsonObject{{QStringLiteral("createListener"), listener}});
    const QByteArray sealed =
        sealStreamPayload(QJsonDocument(request).toJson(QJsonDocument::Compact), *m_encryption);
    const QByteArray answer = co_await exchangeEncrypted(sealed);
    if (!m_encryption)
        throw iOSDeviceError::tunnelEstablishmentFailed(QStringLiteral("Pair Verify 尚未完成，無法送 createListener"));
    const QByteArray plain = openStreamPayload(answer, *m_encryption);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(plain, &parseError);
    if (!document.isObject())
        throw iOSDeviceError::tunnelEstablishmentFailed(QStringLiteral("createListener 回應 JSON 解析失敗"));
    QJsonObject object = document.object();
    if (const auto inner = walk(object, {"response", "_1"}))
        object = *inner;
    const QJsonObject created = object.value(QStringLiteral("createListener")).toObject();
    const QJsonValue port = created.value(QStringLiteral("port"));
    const double portNumber = port.toDouble(-1);
    if (!port.isDouble() || portNumber != double(qint64(portNumber)) || portNumber < 1 || portNumber > 65535)
        throw iOSDeviceError::tunnelEstablishmentFailed(QStringLiteral("createListener 回應缺少 port"));

    CreateListenerResponse response;
    response.serverPort = quint16(portNumber);
    const QString address = created.value(QStringLiteral("address")).toString();
    response.serverAddress = !address.isEmpty() ? address : m_transport->remoteAddress().value_or(QString());
    const double rsd = created.value(QStringLiteral("serverRSDPort")).toDouble(-1);
    response.serverRSDPort = rsd >= 1 && rsd <= 65535 && rsd == double(qint64(rsd)) ? quint16(rsd) : defaultRSDPort;
    const QString inner = created.value(QStringLiteral("innerAddress")).toString();
    if (!inner.isEmpty())
        response.innerAddress = inner;
    qCInfo(lcDevice, "createListener 回應：port=%hu", response.serverPort);
    co_return response;
}

QByteArray PairingSession::streamNonce(quint64 counter)
{
    QByteArray nonce(Crypto::chaChaNonceLength, '\0');
    for (int i = 0; i < 8; ++i)
        nonce[i] = char((counter >> (8 * i)) & 0xff);
    return nonce;
}

QByteArray PairingSession::sealStreamPayload(const QByteArray& plaintext, EncryptionState& state)
{
    const quint64 n = state.clientSeq;
    state.clientSeq = n + 1; // unsigned: wraps at 2^64
    return Crypto::chaCha20Poly1305Seal(state.clientKey, streamNonce(n), plaintext);
}

QByteArray PairingSession::openStreamPayload(const QByteArray& payload, EncryptionState& state)
{
    if (payload.size() < Crypto::chaChaTagLength)
        throw iOSDeviceError::tunnelEstablishmentFailed(QStringLiteral("streamEncrypted payload 太短"));
    const quint64 n = state.serverSeq;
    state.serverSeq = n + 1;
    return Crypto::chaCha20Poly1305Open(state.serverKey, streamNonce(n), payload);
}

} // namespace orvex
