// The pre-shared-key TLS tunnel that the CoreDeviceTunnelService road opens on USB: the same TLS parameters and
// CDTunnel request as the TCP+PSK-TLS tunnel, its own reading of the reply, and a transport left for the caller to
// start.
#pragma once

#include "Orvex/Platform/Clock.h"
#include "Orvex/Tunnels/TunnelPacketTransport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

namespace orvex {

namespace CoreDevicePSKTunnel {

struct ReplyValues {
    QString clientAddress;
    QString serverAddress;
    quint16 serverRSDPort = 0;
    qint64 mtu = 0;
    bool operator==(const ReplyValues&) const = default;
};

// Bounds the TCP connect with the TLS handshake, and the whole CDTunnel reply.
inline constexpr double kConnectTimeout = 10.0;
inline constexpr double kReplyTimeout = 10.0;

// The reply's members as this road reads them: clientParameters.address ("fd00::1"), clientParameters.mtu only
// (1500), the top-level serverAddress only ("fd00::2"), serverRSDPort (58783).
ReplyValues readReply(const QJsonObject& reply);

} // namespace CoreDevicePSKTunnel

// Connects to `host` (an IPv6 address text, or a host name) at `port`, runs the CDTunnel exchange and returns an idle
// transport with the reply's values; bytes the device sent after its reply are its first packet bytes. Failures:
// the connection's own error (an address text that does not parse included), or iOSDeviceError.http2ConnectionFailed
// ("PSK-TLS 連線逾時（10s）", "CDTunnel 讀取逾時（10s）", "CDTunnel 回應為空", "CDTunnel 回應格式異常",
// "CDTunnel JSON 解析失敗"), or the JSON reader's error. The connection is closed on every failure.
QCoro::Task<std::shared_ptr<TunnelPacketTransport>> establishPSKTunnel(QString host, quint16 port, QByteArray psk,
                                                                       Clock& clock = Clock::system());

} // namespace orvex
