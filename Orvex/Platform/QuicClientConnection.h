// A QUIC client connection over ngtcp2 with its GnuTLS crypto back end, serviced on the owning thread's event loop:
// a socket notifier for incoming datagrams and one clock timer for ngtcp2's next expiry (retransmission, keep-alive,
// idle), so nothing polls. It opens the connection and keeps it alive; no stream is used.
#pragma once

#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/OrvexError.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace orvex {

class QuicError : public OrvexError {
public:
    enum class Kind {
        resolveFailed, // the host does not resolve or the address text does not parse
        socketFailed,  // the UDP socket failed (unreachable)
        refused,       // nothing listens at the port (the peer's ICMP answer)
        handshakeFailed,
        closedByPeer,
        idleTimeout,
        cancelled,
    };
    QuicError(Kind kind, QString message) : OrvexError(std::move(message)), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

class QuicClientConnection final : public QObject {
    Q_OBJECT
public:
    struct Options {
        // How long an idle connection lives by the transport's rules, and how often it is kept alive meanwhile.
        double idleTimeoutSeconds = 60.0;
        double keepAliveSeconds = 15.0;
    };

    explicit QuicClientConnection(Clock& clock = Clock::system());
    QuicClientConnection(Options options, Clock& clock);
    // Closes without notice to the caller; the peer gets a CONNECTION_CLOSE when the connection was up.
    ~QuicClientConnection() override;
    QuicClientConnection(const QuicClientConnection&) = delete;
    QuicClientConnection& operator=(const QuicClientConnection&) = delete;

    // Resolves `host` (an IPv6 or IPv4 address text, "%zone" allowed, or a name), handshakes with the one
    // application protocol `alpn` and completes once the handshake is done. Any server certificate is accepted:
    // the peer is authenticated by the pairing that preceded this connection, and nothing secret travels on it.
    // Throws QuicError. It sets no time-out of its own: the caller bounds it, and close() ends it.
    QCoro::Task<> connect(QString host, quint16 port, QByteArray alpn);
    // Ends the connection (or the attempt, which then fails with kind cancelled). Idempotent.
    void close();

    bool isConnected() const;
    QString negotiatedProtocol() const;
    QString peerDescription() const;

Q_SIGNALS:
    // The connection was up and is gone: the peer closed it, it went idle, or the socket failed.
    void connectionLost(const QString& reason);

private:
    struct Impl;
    std::shared_ptr<Impl> d;
};

} // namespace orvex
