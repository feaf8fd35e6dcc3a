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

    std::shared_ptr<ByteStream> connection() const { return m_connection; }

    std::optional<QString> remoteAddress() const override;
    QCoro::Task<> send(QByteArray data) override;
    // Reads until minLength bytes have arrived; the time-out covers the whole call, not each read. A stream that
    // ends first fails with iOSDeviceError.connectionFailed.
    QCoro::Task<QByteArray> receive(qsizetype minLength, qsizetype maxLength, double timeoutSeconds) override;
    void cancel() override;

private:
    std::shared_ptr<ByteStream> m_connection;
    Clock& m_clock;
};

} // namespace orvex
