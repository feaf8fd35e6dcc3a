// The buffering and the bounded wait are those of the pairing transport over any byte stream: the TCP session is
// one, so both transports keep the same receive rules.
#include "Orvex/Tunnels/TunnelTCPSessionPairingTransport.h"

namespace orvex {

TunnelTCPSessionPairingTransport::TunnelTCPSessionPairingTransport(std::shared_ptr<TunnelTCPSession> session,
                                                                   Clock& clock)
    : m_session(session)
    , m_stream(std::move(session), clock)
{
}

QCoro::Task<> TunnelTCPSessionPairingTransport::send(QByteArray data)
{
    std::shared_ptr<TunnelTCPSession> session = m_session;
    co_await session->send(std::move(data));
}

QCoro::Task<QByteArray> TunnelTCPSessionPairingTransport::receive(qsizetype minLength, qsizetype maxLength,
                                                                  double timeoutSeconds)
{
    return m_stream.receive(minLength, maxLength, timeoutSeconds);
}

void TunnelTCPSessionPairingTransport::cancel()
{
    m_session->close();
}

} // namespace orvex
