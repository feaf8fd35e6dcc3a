// A pairing transport over a TCP connection of the user-space TCP inside a tunnel, so pairing frames could travel
// within an established tunnel.
#pragma once

#include "Orvex/Pairing/NWConnectionPairingTransport.h"
#include "Orvex/Pairing/PairingTransport.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Tunnels/TunnelTCPSession.h"

#include <memory>

namespace orvex {

class TunnelTCPSessionPairingTransport final : public PairingTransport {
public:
    explicit TunnelTCPSessionPairingTransport(std::shared_ptr<TunnelTCPSession> session,
                                              Clock& clock = Clock::system());

    const std::shared_ptr<TunnelTCPSession>& session() const { return m_session; }

    // Inside a tunnel there is no address worth naming.
    std::optional<QString> remoteAddress() const override { return std::nullopt; }
    // One TunnelTCPSession::send; its failure passes on unchanged.
    QCoro::Task<> send(QByteArray data) override;
    // At least minLength and at most maxLength bytes from the front of what has arrived; the rest stays for the next
    // call. The time-out bounds the whole call, the wait for the next segment included: "接收逾時（Ns）" when it
    // passes (nothing received is lost), "連線已關閉" once the connection ended and fewer than minLength bytes are
    // left, both as iOSDeviceError.connectionFailed.
    QCoro::Task<QByteArray> receive(qsizetype minLength, qsizetype maxLength, double timeoutSeconds) override;
    // Starts the orderly close of the TCP connection.
    void cancel() override;

private:
    std::shared_ptr<TunnelTCPSession> m_session;
    NWConnectionPairingTransport m_stream;
};

} // namespace orvex
