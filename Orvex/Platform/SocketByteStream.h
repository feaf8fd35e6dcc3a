// A ByteStream over a TCP connection that this process dials itself (the direct routes to a device's services):
// numeric IPv4/IPv6 addresses, IPv6 with an interface zone ("fe80::1%en5"), or host names.
#pragma once

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/FdByteStream.h"

#include <memory>

namespace orvex {

// The connection could not be made: an address that does not parse, a failed lookup, a refused or timed-out
// connect. The message is the cause alone, for callers to put behind their own prefix.
class SocketConnectError : public OrvexError {
public:
    explicit SocketConnectError(QString message, bool refused = false)
        : OrvexError(std::move(message)), m_refused(refused)
    {
    }
    // The peer answered that nothing listens at the port (as opposed to no answer, or no route).
    bool refused() const { return m_refused; }

private:
    bool m_refused = false;
};

class SocketByteStream final : public FdByteStream {
    Q_OBJECT
public:
    // Dials host:port with SO_REUSEADDR set. A host containing ':' must be a numeric IPv6 address (its zone becomes
    // the scope); it is refused without any connect attempt otherwise. Other hosts are resolved. Throws
    // SocketConnectError, or TimeoutError after `timeoutSeconds`.
    static QCoro::Task<std::shared_ptr<SocketByteStream>> connect(QString host, quint16 port, double timeoutSeconds,
                                                                  Clock& clock = Clock::system());

    // How often a refused connect is tried again by connectWhenListening.
    static constexpr double listenerRetryInterval = 0.5;
    // Like connect, for a service that may be announced a moment before its listener is up: a refused connect is
    // tried again every `retryInterval` seconds until `timeoutSeconds` from the call have passed, and then ends in
    // TimeoutError like an unanswered one. Every other failure ends it at once.
    static QCoro::Task<std::shared_ptr<SocketByteStream>> connectWhenListening(
        QString host, quint16 port, double timeoutSeconds, Clock& clock = Clock::system(),
        double retryInterval = listenerRetryInterval);

    // Whether `host` takes the numeric-address route (it contains ':').
    static bool isNumericIPv6Route(const QString& host) { return host.contains(QLatin1Char(':')); }

private:
    static QString describe(const QString& host, quint16 port);
    static QCoro::Task<std::shared_ptr<SocketByteStream>> dial(QList<QByteArray> sockaddrs, QString description,
                                                               Clock* clock, CancellationToken token);
    SocketByteStream(int fd, QString description, Clock& clock) : FdByteStream(fd, std::move(description), clock) {}
};

} // namespace orvex
