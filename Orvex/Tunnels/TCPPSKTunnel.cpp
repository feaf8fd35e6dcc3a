// The TCP+PSK-TLS tunnel. Every wait is bounded (connect and TLS handshake together, and each read of the reply),
// because a device that stops answering must not hold the tunnel manager forever.
#include "Orvex/Tunnels/TCPPSKTunnel.h"

#include "Orvex/Pairing/PairingPacketCodec.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SocketByteStream.h"
#include "Orvex/Platform/SystemLog.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace orvex {

namespace {

QString describe(const std::exception& error)
{
    if (const auto* orvex = dynamic_cast<const OrvexError*>(&error))
        return orvex->userMessage();
    return QString::fromUtf8(error.what());
}

std::optional<qint64> integerMember(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number != std::trunc(number) || std::abs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

std::optional<QString> textMember(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

TCPPSKTunnel::TCPPSKTunnel(Clock& clock) : m_clock(clock) {}

// Dropping the object leaves a standing tunnel to its transport's holders; only close() tears it down.
TCPPSKTunnel::~TCPPSKTunnel() = default;

TlsClientConfig TCPPSKTunnel::pskTlsConfig(QByteArray pskKey)
{
    TlsClientConfig config;
    config.pskIdentity = QByteArray(1, '\0');
    config.pskKey = std::move(pskKey);
    config.priority = QStringLiteral(
        "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+PSK:-CIPHER-ALL:+AES-128-GCM:+CHACHA20-POLY1305:-MAC-ALL:+AEAD");
    return config;
}

QCoro::Task<std::shared_ptr<TlsSession>> TCPPSKTunnel::openPskTls(QString host, quint16 port, QByteArray pskKey,
                                                                   double timeoutSeconds, Clock& clock)
{
    const double deadline = clock.now() + timeoutSeconds;
    std::shared_ptr<SocketByteStream> socket =
        co_await SocketByteStream::connectWhenListening(host, port, timeoutSeconds, clock);
    auto tls = std::make_shared<TlsSession>(socket, pskTlsConfig(std::move(pskKey)), clock);
    try {
        co_await tls->handshake(std::max(0.0, deadline - clock.now()));
    } catch (...) {
        tls->close();
        throw;
    }
    co_return tls;
}

QCoro::Task<std::shared_ptr<TlsSession>> TCPPSKTunnel::connectPSKTLS(QString host, quint16 port, QByteArray pskKey,
                                                                      Clock& clock)
{
    std::shared_ptr<TlsSession> tls;
    try {
        tls = co_await openPskTls(host, port, std::move(pskKey), kConnectTimeout, clock);
    } catch (const TimeoutError&) {
        qCCritical(lcDevice, "PSK-TLS 連線逾時（%llds），cancel 連線", qint64(kConnectTimeout));
        throw iOSDeviceError::tunnelEstablishmentFailed(
            QStringLiteral("PSK-TLS 連線逾時（%1s）").arg(qint64(kConnectTimeout)));
    } catch (const std::exception& error) {
        throw iOSDeviceError::tunnelEstablishmentFailed(QStringLiteral("PSK-TLS 連線失敗：") + describe(error));
    }
    qCDebug(lcDevice, "PSK-TLS 連線已建立到 %s:%hu", qUtf8Printable(host), port);
    co_return tls;
}

QByteArray TCPPSKTunnel::handshakeRequestFrame()
{
    const QJsonObject request{{QStringLiteral("type"), QStringLiteral("clientHandshakeRequest")},
                              {QStringLiteral("mtu"), kRequestedMTU}};
    return PairingPacketCodec::encode(PairingPacketCodec::Magic::cdTunnel, request);
}

TCPPSKTunnel::CDTunnelParameters TCPPSKTunnel::readReply(const QJsonObject& reply)
{
    const QJsonObject clientParameters = reply.value(QStringLiteral("clientParameters")).toObject();
    CDTunnelParameters parameters;
    parameters.clientAddress =
        textMember(clientParameters, "address").value_or(QString::fromLatin1(kDefaultClientAddress));
    parameters.mtu = integerMember(clientParameters, "mtu").value_or(integerMember(reply, "mtu").value_or(kDefaultMTU));
    parameters.serverAddress = textMember(reply, "serverAddress")
                                   .value_or(textMember(reply, "address").value_or(QString::fromLatin1(kDefaultServerAddress)));
    // A port outside 16 bits cannot be dialled; it is treated like a missing one.
    const std::optional<qint64> rsdPort = integerMember(reply, "serverRSDPort");
    parameters.serverRSDPort = rsdPort && *rsdPort >= 0 && *rsdPort <= 65535 ? quint16(*rsdPort) : kDefaultRSDPort;
    return parameters;
}

std::optional<QJsonObject> TCPPSKTunnel::parseReplyBody(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw PairingPacketCodec::JSONError(error.errorString());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

QCoro::Task<QByteArray> TCPPSKTunnel::receiveExactly(std::shared_ptr<ByteStream> connection, qsizetype count,
                                                     double timeoutSeconds)
{
    QByteArray buffer;
    if (count < 1)
        co_return buffer;
    buffer.reserve(count);
    while (buffer.size() < count) {
        QByteArray chunk;
        try {
            // The time-out restarts with every read: a slow but living device is not cut off.
            chunk = co_await connection->read(count - buffer.size(), timeoutSeconds);
        } catch (const TimeoutError&) {
            qCCritical(lcDevice, "CDTunnel receiveExactly 逾時（%llds），cancel 連線", qint64(timeoutSeconds));
            connection->close();
            throw iOSDeviceError::tunnelEstablishmentFailed(
                QStringLiteral("CDTunnel 讀取逾時（%1s）").arg(qint64(timeoutSeconds)));
        }
        if (chunk.isEmpty())
            throw iOSDeviceError::tunnelEstablishmentFailed(QStringLiteral("CDTunnel 連線已關閉"));
        buffer.append(chunk);
    }
    co_return buffer;
}

QCoro::Task<TCPPSKTunnel::CDTunnelParameters> TCPPSKTunnel::cdTunnelHandshake(std::shared_ptr<ByteStream> connection)
{
    const QByteArray frame = handshakeRequestFrame();
    co_await connection->write(frame);
    qCDebug(lcDevice, "CDTunnel handshake 已發送（%lld bytes）", qint64(frame.size()));

    const QByteArray header = co_await receiveExactly(connection, 10, kReceiveTimeout);
    if (header.left(8) != QByteArrayLiteral("CDTunnel"))
        throw iOSDeviceError::tunnelEstablishmentFailed(QStringLiteral("CDTunnel 回應前綴不符"));
    const qsizetype length = (qsizetype(uchar(header[8])) << 8) | uchar(header[9]);
    const QByteArray body = co_await receiveExactly(connection, length, kReceiveTimeout);
    const std::optional<QJsonObject> reply = parseReplyBody(body);
    if (!reply)
        throw iOSDeviceError::tunnelEstablishmentFailed(QStringLiteral("CDTunnel 回應 JSON 解析失敗"));
    qCDebug(lcDevice, "CDTunnel 回應：%s", QJsonDocument(*reply).toJson(QJsonDocument::Compact).constData());
    co_return readReply(*reply);
}

QCoro::Task<TCPPSKTunnel::Result> TCPPSKTunnel::start(PairingSession::CreateListenerResponse listener,
                                                      QByteArray pskKey)
{
    qCInfo(lcDevice, "建立 TCP+PSK-TLS tunnel → %s:%hu", qUtf8Printable(listener.serverAddress), listener.serverPort);
    Clock& clock = m_clock;
    std::shared_ptr<TlsSession> connection =
        co_await connectPSKTLS(listener.serverAddress, listener.serverPort, std::move(pskKey), clock);
    m_connection = connection;

    CDTunnelParameters parameters;
    try {
        parameters = co_await cdTunnelHandshake(connection);
    } catch (...) {
        // A half-made tunnel is dropped by its owner without close(): release the connection here.
        connection->close();
        if (m_connection == connection)
            m_connection.reset();
        throw;
    }
    qCInfo(lcDevice, "CDTunnel handshake 完成：serverAddr=%s, rsdPort=%hu, mtu=%lld",
           qUtf8Printable(parameters.serverAddress), parameters.serverRSDPort, parameters.mtu);

    auto transport = std::make_shared<TunnelPacketTransport>(connection, parameters.clientAddress,
                                                             parameters.serverAddress, parameters.serverRSDPort,
                                                             parameters.mtu);
    transport->start();
    m_transport = transport;
    m_tunnelSummary = TunnelSummary{parameters.serverAddress, parameters.serverRSDPort};
    qCInfo(lcDevice, "TCP+PSK-TLS tunnel 已建立：%s:%hu", qUtf8Printable(parameters.serverAddress),
           parameters.serverRSDPort);
    co_return Result{parameters.serverAddress, parameters.serverRSDPort, transport};
}

void TCPPSKTunnel::close()
{
    if (m_transport) {
        m_transport->close();
        m_transport.reset();
    }
    if (m_connection) {
        m_connection->close();
        m_connection.reset();
    }
    m_tunnelSummary.reset();
    qCInfo(lcDevice, "TCP+PSK-TLS tunnel 已關閉");
}

} // namespace orvex
