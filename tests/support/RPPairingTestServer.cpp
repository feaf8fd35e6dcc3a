#include "RPPairingTestServer.h"

#include "Orvex/Pairing/PairingPacketCodec.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace orvex::test {

namespace {

QJsonObject wrap(const QString& key, const QJsonObject& inner)
{
    return QJsonObject{{key, QJsonObject{{QStringLiteral("_0"), inner}}}};
}

QJsonObject at(QJsonObject object, std::initializer_list<const char*> path)
{
    for (const char* key : path)
        object = object.value(QLatin1String(key)).toObject();
    return object;
}

} // namespace

RPPairingTestServer::RPPairingTestServer(PairingDeviceSide& device, quint16 port, const QHostAddress& address)
    : RPPairingResponder(device)
    , m_server(new QTcpServer(this))
{
    m_server->listen(address, port);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection())
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                const QByteArray answers = feed(socket->readAll());
                if (!answers.isEmpty())
                    socket->write(answers);
            });
    });
}

RPPairingTestServer::~RPPairingTestServer() = default;

quint16 RPPairingTestServer::port() const { return m_server->serverPort(); }

QByteArray RPPairingResponder::feed(const QByteArray& bytes)
{
    m_buffer += bytes;
    QByteArray out;
    while (true) {
        const auto length = PairingPacketCodec::frameLength(m_buffer);
        if (!length || m_buffer.size() < *length)
            return out;
        const QJsonObject body = PairingPacketCodec::decode(m_buffer.left(*length)).body;
        m_buffer.remove(0, *length);
        received << body;
        if (!silent)
            out += answer(body);
    }
}

QByteArray RPPairingResponder::frame(const QJsonObject& message)
{
    const QJsonObject envelope{{QStringLiteral("message"), message},
                               {QStringLiteral("originatedBy"), QStringLiteral("device")},
                               {QStringLiteral("sequenceNumber"), qint64(m_sequence++)}};
    return PairingPacketCodec::encode(PairingPacketCodec::Magic::rpPairing, envelope);
}

QByteArray RPPairingResponder::answer(const QJsonObject& envelope)
{
    const QJsonObject message = envelope.value(QStringLiteral("message")).toObject();
    if (message.contains(QStringLiteral("streamEncrypted"))) {
        const QByteArray sealed = QByteArray::fromBase64(
            message.value(QStringLiteral("streamEncrypted")).toObject().value(QStringLiteral("_0")).toString().toLatin1());
        if (const auto answer = m_device.handleEncrypted(sealed))
            return frame(QJsonObject{{QStringLiteral("streamEncrypted"),
                                      QJsonObject{{QStringLiteral("_0"), QString::fromLatin1(answer->toBase64())}}}});
        return {};
    }
    const QJsonObject plain = at(message, {"plain", "_0"});
    if (plain.contains(QStringLiteral("request"))) {
        if (handshakeReply)
            return PairingPacketCodec::encode(PairingPacketCodec::Magic::rpPairing, *handshakeReply);
        const QJsonObject body{
            {QStringLiteral("deviceOptions"), QJsonObject{{QStringLiteral("allowsPairSetup"), m_device.allowsPairSetup}}},
            {QStringLiteral("peerDeviceInfo"), peerDeviceInfo},
            {QStringLiteral("wireProtocolVersion"), 19}};
        return frame(wrap(QStringLiteral("plain"),
                          QJsonObject{{QStringLiteral("response"),
                                       QJsonObject{{QStringLiteral("_1"), wrap(QStringLiteral("handshake"), body)}}}}));
    }
    const QJsonObject event = at(plain, {"event", "_0"});
    if (event.contains(QStringLiteral("pairVerifyFailed"))) {
        m_device.handlePairVerifyFailed();
        return {};
    }
    const QJsonObject data = at(event, {"pairingData", "_0"});
    const auto answers = m_device.handlePairingData(QByteArray::fromBase64(data.value(QStringLiteral("data")).toString().toLatin1()),
                                                    data.value(QStringLiteral("kind")).toString(),
                                                    data.value(QStringLiteral("startNewSession")).toBool(),
                                                    !trustedConnection);
    QByteArray out;
    for (const auto& answer : answers) {
        QJsonObject eventAnswer;
        switch (answer.kind) {
        case PairingDeviceSide::Answer::Kind::data:
            eventAnswer = wrap(QStringLiteral("pairingData"),
                               QJsonObject{{QStringLiteral("data"), QString::fromLatin1(answer.data.toBase64())}});
            break;
        case PairingDeviceSide::Answer::Kind::awaitingUserConsent:
            eventAnswer = QJsonObject{{QStringLiteral("awaitingUserConsent"), QJsonObject()}};
            break;
        case PairingDeviceSide::Answer::Kind::rejected:
            eventAnswer = QJsonObject{{QStringLiteral("pairingRejectedWithError"),
                                       QJsonObject{{QStringLiteral("wrappedError"), QJsonObject()}}}};
            break;
        }
        out += frame(wrap(QStringLiteral("plain"), wrap(QStringLiteral("event"), eventAnswer)));
    }
    return out;
}

} // namespace orvex::test
