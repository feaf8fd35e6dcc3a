#include "CoreDeviceTunnelServicePeer.h"

#include "Orvex/DeviceServices/RemoteXPCMessage.h"
#include "Orvex/DeviceServices/XPCCodec.h"

#include <QTimer>

#include <nghttp2/nghttp2.h>

namespace orvex::test {

namespace {

XPCValue wrap(const QString& key, const XPCValue& inner)
{
    return XPCValue(XPCDictionary{{key, XPCValue(XPCDictionary{{QStringLiteral("_0"), inner}})}});
}

std::optional<XPCDictionary> at(const XPCDictionary& root, std::initializer_list<const char*> path)
{
    XPCDictionary current = root;
    for (const char* key : path) {
        const auto next = current.subscriptGet(QString::fromLatin1(key));
        if (!next || !next->dictionaryValue())
            return std::nullopt;
        current = *next->dictionaryValue();
    }
    return current;
}

qint64 readLE64(const QByteArray& bytes, int offset)
{
    qint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | quint8(bytes[offset + i]);
    return v;
}

} // namespace

CoreDeviceTunnelServicePeer::CoreDeviceTunnelServicePeer(PairingDeviceSide& device, const QHostAddress& listenAddress)
    : m_device(device)
    , m_http2(listenAddress)
{
    // The harness hands over everything a stream carried so far; only the new part is ours to read.
    m_http2.onData = [this](Http2TestPeer&, qint32 stream, const QByteArray& all, bool) {
        if (m_http2.connectionCount != m_connection) {
            m_connection = m_http2.connectionCount;
            m_buffers.clear();
            m_seen.clear();
            m_greeted = false;
            m_messageId = 1;
        }
        const qsizetype seen = m_seen.value(stream);
        m_seen[stream] = all.size();
        onData(stream, all.mid(seen));
    };
}

void CoreDeviceTunnelServicePeer::send(const XPCDictionary& message)
{
    m_http2.sendData(1, writeRemoteXPCWrapper(remotexpc::flagsData, m_messageId++, encodeXPCDictionaryBody(message)),
                     false);
}

void CoreDeviceTunnelServicePeer::onData(qint32 stream, const QByteArray& data)
{
    // The service speaks once the host has opened its reply stream (3), as the device does.
    if (stream == 3 && !m_greeted) {
        m_greeted = true;
        m_http2.respond(1, writeRemoteXPCWrapper(remotexpc::flagsData, 0, encodeXPCDictionaryBody({})), false);
        send(greeting);
        return;
    }
    QByteArray& buffer = m_buffers[stream];
    buffer += data;
    while (buffer.size() >= remotexpc::wrapperLength) {
        const qint64 bodyLength = readLE64(buffer, 8);
        if (buffer.size() < remotexpc::wrapperLength + bodyLength)
            return;
        const QByteArray message = buffer.left(remotexpc::wrapperLength + bodyLength);
        buffer.remove(0, remotexpc::wrapperLength + bodyLength);
        if (stream != 1 || bodyLength == 0)
            continue;
        const XPCDictionary dictionary = decodeXPCMessage(message);
        if (!dictionary.isEmpty())
            handle(dictionary);
    }
}

void CoreDeviceTunnelServicePeer::handle(const XPCDictionary& envelope)
{
    received << envelope;
    const auto message = at(envelope, {"value", "message"});
    if (!message)
        return;
    const auto reply = [this](const XPCValue& content) {
        send(XPCDictionary{
            {"mangledTypeName", XPCValue("RemotePairing.ControlChannelMessageEnvelope")},
            {"value", XPCValue(XPCDictionary{{"message", content},
                                             {"originatedBy", XPCValue("device")},
                                             {"sequenceNumber", XPCValue::uint64(m_sequence++)}})}});
    };

    if (const auto encrypted = at(*message, {"streamEncrypted"})) {
        const auto sealed = encrypted->subscriptGet(QStringLiteral("_0"));
        if (sealed && sealed->dataValue())
            if (const auto answer = m_device.handleEncrypted(*sealed->dataValue()))
                reply(XPCValue(XPCDictionary{{"streamEncrypted", XPCValue(XPCDictionary{{"_0", XPCValue::data(*answer)}})}}));
        return;
    }
    const auto plain = at(*message, {"plain", "_0"});
    if (!plain)
        return;
    if (plain->subscriptGet(QStringLiteral("request"))) {
        if (handshakeReply) {
            send(*handshakeReply);
            return;
        }
        const XPCDictionary body{
            {"deviceOptions", XPCValue(XPCDictionary{{"allowsPairSetup", XPCValue(m_device.allowsPairSetup)}})},
            {"peerDeviceInfo", XPCValue(peerDeviceInfo)},
            {"wireProtocolVersion", XPCValue(qint64(19))}};
        reply(wrap("plain", XPCValue(XPCDictionary{{"response", XPCValue(XPCDictionary{{"_1", wrap("handshake", XPCValue(body))}})}})));
        return;
    }
    const auto event = at(*plain, {"event", "_0"});
    if (!event)
        return;
    if (event->subscriptGet(QStringLiteral("pairVerifyFailed"))) {
        m_device.handlePairVerifyFailed();
        return;
    }
    const auto data = at(*event, {"pairingData", "_0"});
    if (!data)
        return;
    ++pairingDataEvents;
    if (resetOnPairingData == pairingDataEvents) {
        m_http2.resetStream(1, NGHTTP2_CANCEL);
        return;
    }
    const auto answers = m_device.handlePairingData(data->subscriptGet("data")->dataValue().value_or(QByteArray()),
                                                    data->subscriptGet("kind")->stringValue().value_or(QString()),
                                                    data->subscriptGet("startNewSession")->boolValue().value_or(false));
    for (int i = 0; i < answers.size(); ++i) {
        const auto& answer = answers[i];
        XPCValue content;
        switch (answer.kind) {
        case PairingDeviceSide::Answer::Kind::data:
            content = wrap("pairingData", XPCValue(XPCDictionary{{"data", XPCValue::data(answer.data)}}));
            break;
        case PairingDeviceSide::Answer::Kind::awaitingUserConsent:
            content = XPCValue(XPCDictionary{{"awaitingUserConsent", XPCValue(XPCDictionary{})}});
            break;
        case PairingDeviceSide::Answer::Kind::rejected:
            content = XPCValue(XPCDictionary{{"pairingRejectedWithError", XPCValue(XPCDictionary{})}});
            break;
        }
        const XPCValue message = wrap("plain", wrap("event", content));
        if (i == 0) {
            reply(message);
        } else if (consentDelayMs >= 0) {
            // The user answers the prompt later, unasked for: the host is waiting for any message.
            QTimer::singleShot(consentDelayMs, this, [reply, message] { reply(message); });
        }
    }
}

} // namespace orvex::test
