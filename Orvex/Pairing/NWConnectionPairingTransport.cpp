// Pairing transport over a connected byte stream.
#include "Orvex/Pairing/NWConnectionPairingTransport.h"

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/OrvexError.h"

#include <algorithm>

namespace orvex {

NWConnectionPairingTransport::NWConnectionPairingTransport(std::shared_ptr<ByteStream> connection, Clock& clock)
    : m_connection(std::move(connection))
    , m_clock(clock)
{
}

std::optional<QString> NWConnectionPairingTransport::remoteAddress() const
{
    const QString peer = m_connection->peerDescription();
    return peer.isEmpty() ? std::nullopt : std::optional<QString>(peer);
}

QCoro::Task<> NWConnectionPairingTransport::send(QByteArray data)
{
    // Keep the stream alive across the wait even if the transport is dropped meanwhile.
    auto connection = m_connection;
    co_await connection->write(std::move(data));
}

QCoro::Task<QByteArray> NWConnectionPairingTransport::receive(qsizetype minLength, qsizetype maxLength, double timeoutSeconds)
{
    auto connection = m_connection;
    Clock& clock = m_clock;
    maxLength = std::max(maxLength, std::max<qsizetype>(minLength, 1));
    const double deadline = clock.now() + timeoutSeconds;
    QByteArray received;
    do {
        const double remaining = deadline - clock.now();
        if (remaining <= 0)
            throw TimeoutError();
        QByteArray chunk = co_await connection->read(maxLength - received.size(), remaining);
        if (chunk.isEmpty())
            throw iOSDeviceError::connectionFailed(QStringLiteral("配對連線已被對方關閉"));
        received.append(chunk);
    } while (received.size() < minLength);
    co_return received;
}

void NWConnectionPairingTransport::cancel()
{
    m_connection->close();
}

} // namespace orvex
