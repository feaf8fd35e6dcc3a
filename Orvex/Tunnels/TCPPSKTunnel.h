// The TCP tunnel to a device: TLS 1.2 over TCP authenticated by the pre-shared key from pair verification (identity
// the single byte 0x00), the CDTunnel exchange that gives the tunnel's addresses, RSD port and MTU, then the same
// stream turned into a running packet transport.
#pragma once

#include "Orvex/Pairing/PairingSession.h"
#include "Orvex/Platform/ByteStream.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/TlsSession.h"
#include "Orvex/Tunnels/TunnelPacketTransport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

class TCPPSKTunnel {
public:
    struct CDTunnelParameters {
        QString clientAddress;
        QString serverAddress;
        quint16 serverRSDPort = 0;
        qint64 mtu = 0;
        bool operator==(const CDTunnelParameters&) const = default;
    };
    struct Result {
        QString innerAddress;
        quint16 rsdPort = 0;
        std::shared_ptr<TunnelPacketTransport> transport;
    };
    struct TunnelSummary {
        QString innerAddress;
        quint16 rsdPort = 0;
        bool operator==(const TunnelSummary&) const = default;
    };

    static constexpr double kConnectTimeout = 10.0;
    static constexpr double kReceiveTimeout = 10.0;
    static constexpr int kRequestedMTU = 16000;
    static constexpr const char* kDefaultClientAddress = "fd00::1";
    static constexpr const char* kDefaultServerAddress = "fd00::2";
    static constexpr quint16 kDefaultRSDPort = 58783;
    static constexpr qint64 kDefaultMTU = 1500;

    explicit TCPPSKTunnel(Clock& clock = Clock::system());
    ~TCPPSKTunnel();
    TCPPSKTunnel(const TCPPSKTunnel&) = delete;
    TCPPSKTunnel& operator=(const TCPPSKTunnel&) = delete;

    // Connects to the listener, runs the CDTunnel exchange and returns the started transport. Failures are
    // iOSDeviceError.tunnelEstablishmentFailed, the connection's or the JSON reader's error; whatever was opened is
    // closed again, so a failed tunnel holds nothing.
    QCoro::Task<Result> start(PairingSession::CreateListenerResponse listener, QByteArray pskKey);
    // Closes the transport and the connection; every field is emptied. Harmless when repeated.
    void close();

    const std::shared_ptr<TlsSession>& connection() const { return m_connection; }
    const std::shared_ptr<TunnelPacketTransport>& transport() const { return m_transport; }
    const std::optional<TunnelSummary>& tunnelSummary() const { return m_tunnelSummary; }

    // ---- shared with the CoreDeviceTunnelService tunnel ----

    // TLS 1.2, PSK key exchange only, suites 0x00A8 then 0xCCAB, identity the single byte 0x00.
    static TlsClientConfig pskTlsConfig(QByteArray pskKey);
    // TCP (a refused port tried again every half second) then the TLS handshake, both within `timeoutSeconds`.
    // Throws the raw failure (SocketConnectError, TlsError, TimeoutError); nothing stays open after a failure.
    static QCoro::Task<std::shared_ptr<TlsSession>> openPskTls(QString host, quint16 port, QByteArray pskKey,
                                                               double timeoutSeconds, Clock& clock);
    // The frame "CDTunnel" + 16-bit length + {"mtu":16000,"type":"clientHandshakeRequest"}.
    static QByteArray handshakeRequestFrame();
    // The reply's members with their fall-backs: clientParameters.address, clientParameters.mtu then mtu,
    // serverAddress then address, serverRSDPort.
    static CDTunnelParameters readReply(const QJsonObject& reply);
    // The JSON object of a reply body; PairingPacketCodec::JSONError when it is not JSON, nothing when it is JSON
    // but not an object.
    static std::optional<QJsonObject> parseReplyBody(const QByteArray& body);

    // ---- steps of start ----

    // "PSK-TLS 連線失敗：…", "PSK-TLS 連線逾時（10s）" as iOSDeviceError.tunnelEstablishmentFailed.
    static QCoro::Task<std::shared_ptr<TlsSession>> connectPSKTLS(QString host, quint16 port, QByteArray pskKey,
                                                                  Clock& clock);
    // Exactly `count` bytes; each read waits at most `timeoutSeconds` of the connection's clock (then the connection
    // is closed).
    static QCoro::Task<QByteArray> receiveExactly(std::shared_ptr<ByteStream> connection, qsizetype count,
                                                  double timeoutSeconds);
    static QCoro::Task<CDTunnelParameters> cdTunnelHandshake(std::shared_ptr<ByteStream> connection);

private:
    Clock& m_clock;
    std::shared_ptr<TlsSession> m_connection;
    std::shared_ptr<TunnelPacketTransport> m_transport;
    std::optional<TunnelSummary> m_tunnelSummary;
};

} // namespace orvex
