// The CoreDeviceTunnelService tunnel reads exactly the reply's 10 + L bytes, so a reply that arrives in pieces still
// works and whatever follows it stays in the stream for the packet transport.
#include "Orvex/Tunnels/CoreDevicePSKTunnel.h"

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/TlsSession.h"
#include "Orvex/Tunnels/TCPPSKTunnel.h"

#include <QJsonDocument>

namespace orvex {

namespace CoreDevicePSKTunnel {

ReplyValues readReply(const QJsonObject& reply)
{
    // The shared reader gives the fall-backs; this road ignores the top-level "mtu" and "address".
    QJsonObject narrowed;
    if (reply.contains(QStringLiteral("clientParameters")))
        narrowed.insert(QStringLiteral("clientParameters"), reply.value(QStringLiteral("clientParameters")));
    for (const char* key : {"serverAddress", "serverRSDPort"}) {
        if (reply.contains(QLatin1String(key)))
            narrowed.insert(QLatin1String(key), reply.value(QLatin1String(key)));
    }
    const TCPPSKTunnel::CDTunnelParameters shared = TCPPSKTunnel::readReply(narrowed);
    return ReplyValues{shared.clientAddress, shared.serverAddress, shared.serverRSDPort, shared.mtu};
}

} // namespace CoreDevicePSKTunnel

namespace {

iOSDeviceError failure(const char* text)
{
    return iOSDeviceError::http2ConnectionFailed(QString::fromUtf8(text));
}

// The reply frame, or fewer bytes when the device ended the stream first. Throws the time-out or the connection's
// error.
QCoro::Task<QByteArray> readReplyFrame(std::shared_ptr<TlsSession> tls, Clock& clock)
{
    const double deadline = clock.now() + CoreDevicePSKTunnel::kReplyTimeout;
    QByteArray reply;
    qsizetype wanted = 10;
    while (reply.size() < wanted) {
        const double remaining = deadline - clock.now();
        if (remaining <= 0)
            throw TimeoutError();
        QByteArray chunk = co_await tls->read(wanted - reply.size(), remaining);
        if (chunk.isEmpty())
            break;
        reply.append(chunk);
        if (reply.size() == 10) {
            // Another frame's length means nothing here: do not wait for a body that may never come.
            if (!reply.startsWith(QByteArrayLiteral("CDTunnel")))
                break;
            wanted = 10 + ((qsizetype(uchar(reply[8])) << 8) | uchar(reply[9]));
        }
    }
    co_return reply;
}

QCoro::Task<CoreDevicePSKTunnel::ReplyValues> exchange(std::shared_ptr<TlsSession> tls, Clock& clock)
{
    const QByteArray frame = TCPPSKTunnel::handshakeRequestFrame();
    co_await tls->write(frame);
    qCDebug(lcDevice, "CDTunnel handshake 已發送（%lld bytes）", qint64(frame.size()));

    QByteArray reply;
    try {
        reply = co_await readReplyFrame(tls, clock);
    } catch (const TimeoutError&) {
        qCCritical(lcDevice, "CDTunnel 回應逾時（%llds），cancel 連線", qint64(CoreDevicePSKTunnel::kReplyTimeout));
        throw iOSDeviceError::http2ConnectionFailed(
            QStringLiteral("CDTunnel 讀取逾時（%1s）").arg(qint64(CoreDevicePSKTunnel::kReplyTimeout)));
    }
    if (reply.size() >= 10 && !reply.startsWith(QByteArrayLiteral("CDTunnel")))
        throw failure("CDTunnel 回應格式異常");
    if (reply.size() < 11)
        throw failure("CDTunnel 回應為空");
    const std::optional<QJsonObject> object = TCPPSKTunnel::parseReplyBody(reply.mid(10));
    if (!object)
        throw failure("CDTunnel JSON 解析失敗");
    qCInfo(lcDevice, "CDTunnel handshake 回應：%s", QJsonDocument(*object).toJson(QJsonDocument::Compact).constData());
    co_return CoreDevicePSKTunnel::readReply(*object);
}

} // namespace

QCoro::Task<std::shared_ptr<TunnelPacketTransport>> establishPSKTunnel(QString host, quint16 port, QByteArray psk,
                                                                       Clock& clock)
{
    qCInfo(lcDevice, "建立 PSK-TLS 到 %s:%hu", qUtf8Printable(host), port);
    std::shared_ptr<TlsSession> tls;
    try {
        tls = co_await TCPPSKTunnel::openPskTls(host, port, std::move(psk), CoreDevicePSKTunnel::kConnectTimeout, clock);
    } catch (const TimeoutError&) {
        qCCritical(lcDevice, "PSK-TLS 連線逾時（%llds），cancel 連線", qint64(CoreDevicePSKTunnel::kConnectTimeout));
        throw iOSDeviceError::http2ConnectionFailed(
            QStringLiteral("PSK-TLS 連線逾時（%1s）").arg(qint64(CoreDevicePSKTunnel::kConnectTimeout)));
    }
    qCInfo(lcDevice, "PSK-TLS 連線已建立");

    CoreDevicePSKTunnel::ReplyValues values;
    try {
        values = co_await exchange(tls, clock);
    } catch (...) {
        tls->close();
        throw;
    }
    co_return std::make_shared<TunnelPacketTransport>(tls, values.clientAddress, values.serverAddress,
                                                      values.serverRSDPort, values.mtu);
}

} // namespace orvex
