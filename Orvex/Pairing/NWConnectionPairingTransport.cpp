// Pairing transport over a connected byte stream.
#include "Orvex/Pairing/NWConnectionPairingTransport.h"

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/OrvexError.h"

#include <algorithm>

namespace orvex {

namespace {
constexpr qsizetype kReadChunk = 64 * 1024;
}

NWConnectionPairingTransport::NWConnectionPairingTransport(std::shared_ptr<ByteStream> connection, Clock& clock)
    : m_state(std::make_shared<State>(State{std::move(connection), {}, false}))
    , m_clock(clock)
{
}

std::optional<QString> NWConnectionPairingTransport::remoteAddress() const
{
    return hostOfPeer(m_state->connection->peerDescription());
}

std::optional<QString> NWConnectionPairingTransport::hostOfPeer(const QString& peer)
{
    // The listener falls back to this address as the tunnel's host, which is dialled as it is: a host with its
    // port and brackets would not parse there.
    QString host = peer.trimmed();
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        host = close > 0 ? host.mid(1, close - 1) : QString();
    } else if (host.count(QLatin1Char(':')) == 1) {
        host = host.section(QLatin1Char(':'), 0, 0);
    }
    if (host.isEmpty())
        return std::nullopt;
    return host;
}

QCoro::Task<> NWConnectionPairingTransport::send(QByteArray data)
{
    auto state = m_state;
    co_await state->connection->write(std::move(data));
}

QCoro::Task<QByteArray> NWConnectionPairingTransport::receive(qsizetype minLength, qsizetype maxLength, double timeoutSeconds)
{
    auto state = m_state;
    Clock& clock = m_clock;
    const double deadline = clock.now() + timeoutSeconds;
    const auto timedOut = [timeoutSeconds] {
        return iOSDeviceError::connectionFailed(QStringLiteral("接收逾時（%1s）").arg(qint64(timeoutSeconds)));
    };
    for (;;) {
        if (state->buffer.size() >= minLength) {
            const qsizetype n = std::clamp<qsizetype>(maxLength, 0, state->buffer.size());
            QByteArray taken = state->buffer.left(n);
            state->buffer.remove(0, n);
            co_return taken;
        }
        if (state->ended)
            throw iOSDeviceError::connectionFailed(QStringLiteral("連線已關閉"));
        const double remaining = deadline - clock.now();
        if (remaining <= 0)
            throw timedOut();
        QByteArray chunk;
        try {
            chunk = co_await state->connection->read(kReadChunk, remaining);
        } catch (const TimeoutError&) {
            throw timedOut();
        }
        if (chunk.isEmpty())
            state->ended = true;
        else
            state->buffer.append(chunk);
    }
}

void NWConnectionPairingTransport::cancel()
{
    m_state->connection->close();
}

} // namespace orvex
