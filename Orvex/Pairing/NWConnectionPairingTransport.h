// A pairing transport over one connected byte stream (the plain TCP connection to a device's pairing port).
#pragma once

#include "Orvex/Pairing/PairingTransport.h"
#include "Orvex/Platform/ByteStream.h"
#include "Orvex/Platform/Clock.h"

#include <memory>

namespace orvex {

class NWConnectionPairingTransport final : public PairingTransport {
public:
    explicit NWConnectionPairingTransport(std::shared_ptr<ByteStream> connection, Clock& clock = Clock::system());

    std::shared_ptr<ByteStream> connection() const { return m_state->connection; }

    // The peer's bare host ("::1", "fe80::1%en5", "192.168.1.5"), without brackets or port.
    std::optional<QString> remoteAddress() const override;
    // The host of a stream's peer description ("[::1]:7470", "192.168.1.5:49152", "::1"); none when it has none.
    static std::optional<QString> hostOfPeer(const QString& peerDescription);
    QCoro::Task<> send(QByteArray data) override;
    // Takes at least minLength and at most maxLength bytes from the front of what has arrived. Bytes read beyond
    // that, and bytes of a call that timed out, stay for the next call. The time-out covers the whole call. Fails
    // with iOSDeviceError.connectionFailed: "連線已關閉" once the stream ended and nothing is left, "接收逾時（Ns）"
    // when the bytes do not come in time.
    QCoro::Task<QByteArray> receive(qsizetype minLength, qsizetype maxLength, double timeoutSeconds) override;
    void cancel() override;

private:
    // Shared with running calls, so a transport dropped during a wait leaves them nothing dangling.
    struct State {
        std::shared_ptr<ByteStream> connection;
        QByteArray buffer;
        bool ended = false;
    };
    std::shared_ptr<State> m_state;
    Clock& m_clock;
};

} // namespace orvex
