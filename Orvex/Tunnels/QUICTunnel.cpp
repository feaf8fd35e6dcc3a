// Opening the QUIC tunnel. Once open nothing else happens on it, so a later loss of the connection would go
// unnoticed; it is written to the log so a failing device can be traced.
#include "Orvex/Tunnels/QUICTunnel.h"

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SystemLog.h"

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
    auto connection = std::make_shared<QuicClientConnection>(m_clock);
    Clock& clock = m_clock;
    try {
        co_await withTimeout(connection->connect(host, port, QByteArray(kApplicationProtocol)), kConnectTimeout, {},
                             clock);
    } catch (const TimeoutError&) {
        qCCritical(lcDevice, "QUIC 連線逾時（%llds），cancel 連線", qint64(kConnectTimeout));
        connection->close();
        throw iOSDeviceError::quicConnectionFailed(QStringLiteral("QUIC 連線逾時（%1s）").arg(qint64(kConnectTimeout)));
    } catch (const QuicError& error) {
        if (error.kind() == QuicError::Kind::cancelled)
            throw iOSDeviceError::quicConnectionFailed(QStringLiteral("連線被取消"));
        throw iOSDeviceError::quicConnectionFailed(error.userMessage());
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
