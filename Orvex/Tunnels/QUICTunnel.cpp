// Opening the QUIC tunnel. Once open nothing else happens on it, so a later loss of the connection would go
// unnoticed; it is written to the log so a failing device can be traced.
#include "Orvex/Tunnels/QUICTunnel.h"

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SystemLog.h"

#include <algorithm>

namespace orvex {

QUICTunnel::QUICTunnel(Clock& clock) : m_clock(clock) {}

QUICTunnel::~QUICTunnel() = default;

QCoro::Task<QUICTunnel::Result> QUICTunnel::start(PairingSession::CreateListenerResponse listener)
{
    qCInfo(lcDevice, "建立 QUIC tunnel → %s:%hu", qUtf8Printable(listener.serverAddress), listener.serverPort);
    qCDebug(lcDevice, "tunnel 回應：innerAddr=%s, serverAddr=%s, rsdPort=%hu",
            qUtf8Printable(listener.innerAddress.value_or(listener.serverAddress)),
            qUtf8Printable(listener.serverAddress), listener.serverRSDPort);
    co_await connectQUIC(listener.serverAddress, listener.serverPort);
    const Result result{listener.serverAddress, listener.serverPort, listener.serverRSDPort};
    m_tunnelResult = result;
    qCInfo(lcDevice, "QUIC tunnel 已建立：%s:%hu", qUtf8Printable(listener.serverAddress), listener.serverRSDPort);
    co_return result;
}

QCoro::Task<> QUICTunnel::connectQUIC(QString host, quint16 port)
{
    Clock& clock = m_clock;
    const double deadline = clock.now() + kConnectTimeout;
    const auto timedOut = [] {
        qCCritical(lcDevice, "QUIC 連線逾時（%llds），cancel 連線", qint64(kConnectTimeout));
        return iOSDeviceError::quicConnectionFailed(QStringLiteral("QUIC 連線逾時（%1s）").arg(qint64(kConnectTimeout)));
    };
    std::shared_ptr<QuicClientConnection> connection;
    // The device may announce its listener a moment before it is up: a refused attempt is made again every half
    // second until the deadline.
    for (;;) {
        connection = std::make_shared<QuicClientConnection>(m_clock);
        try {
            auto connecting = connection->connect(host, port, QByteArray(kApplicationProtocol));
            co_await withTimeout(std::move(connecting), std::max(0.0, deadline - clock.now()), {}, clock);
            break;
        } catch (const TimeoutError&) {
            connection->close();
            throw timedOut();
        } catch (const QuicError& error) {
            connection->close();
            if (error.kind() == QuicError::Kind::cancelled)
                throw iOSDeviceError::quicConnectionFailed(QStringLiteral("連線被取消"));
            if (error.kind() != QuicError::Kind::refused)
                throw iOSDeviceError::quicConnectionFailed(error.userMessage());
        }
        if (deadline - clock.now() > 0)
            co_await clock.sleep(std::min(kRetryInterval, deadline - clock.now()));
        if (deadline - clock.now() <= 0)
            throw timedOut();
    }
    qCDebug(lcDevice, "QUIC 連線就緒");
    const QString peer = connection->peerDescription();
    QObject::connect(connection.get(), &QuicClientConnection::connectionLost, connection.get(),
                     [peer](const QString& reason) {
                         qCWarning(lcDevice, "QUIC tunnel 連線中斷（%s）：%s", qUtf8Printable(peer),
                                   qUtf8Printable(reason));
                     });
    if (m_connection)
        m_connection->close();
    m_connection = std::move(connection);
}

void QUICTunnel::close()
{
    if (m_connection) {
        m_connection->close();
        m_connection.reset();
    }
    m_tunnelResult.reset();
    qCInfo(lcDevice, "QUIC tunnel 已關閉");
}

} // namespace orvex
