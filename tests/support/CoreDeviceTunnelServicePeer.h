// A device's CoreDeviceTunnelService on one libnghttp2 connection: the RemoteXPC handshake and greeting, then the
// control-channel envelopes on the root stream, answered by a PairingDeviceSide. Scriptable for the bad days: a
// handshake answer to replace, a stream reset, a trust prompt answered late or never.
#pragma once

#include "Http2TestPeer.h"
#include "PairingDeviceSide.h"

#include "Orvex/DeviceServices/XPCValue.h"

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>

#include <optional>

namespace orvex::test {

class CoreDeviceTunnelServicePeer : public QObject {
public:
    explicit CoreDeviceTunnelServicePeer(PairingDeviceSide& device,
                                         const QHostAddress& listenAddress = QHostAddress(QHostAddress::LocalHost));

    quint16 port() const { return m_http2.port(); }
    // Serves each new connection afresh (greeting, counters), as a device's service does; otherwise only the first.
    void serveEveryConnection() { m_http2.acceptsNewConnections = true; }
    Http2TestPeer& http2() { return m_http2; }

    // The greeting the service sends once the connection is up.
    XPCDictionary greeting{{"MessageType", XPCValue("Handshake")}, {"ServiceVersion", XPCValue::uint64(1)}};
    XPCDictionary peerDeviceInfo{{"name", XPCValue("測試 iPhone")},
                                 {"model", XPCValue("iPhone15,2")},
                                 {"osVersion", XPCValue("17.4")}};
    // Replaces the whole handshake answer.
    std::optional<XPCDictionary> handshakeReply;
    // Resets the root stream instead of answering the n-th pairing-data event (1-based; 0 = never).
    int resetOnPairingData = 0;
    // The second answer after "awaitingUserConsent": after this many milliseconds, or never when negative.
    int consentDelayMs = 50;

    QList<XPCDictionary> received; // every non-empty envelope the host sent on the root stream, in order
    int pairingDataEvents = 0;

private:
    void onData(qint32 stream, const QByteArray& data);
    void handle(const XPCDictionary& envelope);
    void send(const XPCDictionary& message);

    PairingDeviceSide& m_device;
    Http2TestPeer m_http2;
    QMap<qint32, QByteArray> m_buffers;
    QMap<qint32, qsizetype> m_seen;
    bool m_greeted = false;
    int m_connection = 0;
    quint64 m_messageId = 1;
    quint64 m_sequence = 1;
};

} // namespace orvex::test
