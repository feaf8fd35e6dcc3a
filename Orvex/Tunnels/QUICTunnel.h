// The QUIC tunnel to a device below iOS 18.2: a QUIC connection with the application protocol
// "RemotePairingTunnelProtocol" to the listener the device opened, kept open until the tunnel is closed. It carries
// nothing itself; the result tells where the device's services and its Remote Service Discovery are reached.
#pragma once

#include "Orvex/Pairing/PairingSession.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/QuicClientConnection.h"

#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

class QUICTunnel {
public:
    struct Result {
        QString innerAddress;
        quint16 innerPort = 0;
        quint16 rsdPort = 0;
        bool operator==(const Result&) const = default;
    };

    static constexpr const char* kApplicationProtocol = "RemotePairingTunnelProtocol";
    static constexpr double kConnectTimeout = 10.0;
    // How often a refused connect (nothing listens yet) is made again within kConnectTimeout.
    static constexpr double kRetryInterval = 0.5;

    explicit QUICTunnel(Clock& clock = Clock::system());
    ~QUICTunnel();
    QUICTunnel(const QUICTunnel&) = delete;
    QUICTunnel& operator=(const QUICTunnel&) = delete;

    // Connects to the listener's serverAddress and serverPort, again every half second while the port refuses. Fails with iOSDeviceError.quicConnectionFailed:
    // "QUIC 連線逾時（10s）" when the handshake is not done in time (the attempt is cancelled), "連線被取消" when
    // it is cancelled, or the connection's own description of its failure.
    QCoro::Task<Result> start(PairingSession::CreateListenerResponse listener);
    // Closes the connection and forgets the result; harmless when repeated.
    void close();

    const std::shared_ptr<QuicClientConnection>& connection() const { return m_connection; }
    const std::optional<Result>& tunnelResult() const { return m_tunnelResult; }

private:
    QCoro::Task<> connectQUIC(QString host, quint16 port);

    Clock& m_clock;
    std::shared_ptr<QuicClientConnection> m_connection;
    std::optional<Result> m_tunnelResult;
};

} // namespace orvex
