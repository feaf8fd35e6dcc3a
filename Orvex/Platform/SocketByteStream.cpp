// Non-blocking TCP connect on the event loop (the lookup of a host name runs in the background).
#include "Orvex/Platform/SocketByteStream.h"

#include <QSocketNotifier>

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex {

namespace {

struct Addresses {
    QList<QByteArray> sockaddrs; // raw sockaddr_storage bytes, in lookup order
    QString error;
};

Addresses lookup(const QString& host, quint16 port, bool numericOnly)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST | AI_NUMERICSERV : AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* result = nullptr;
    Addresses out;
    const int rc = getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &result);
    if (rc != 0) {
        out.error = QString::fromLocal8Bit(gai_strerror(rc));
        return out;
    }
    for (addrinfo* ai = result; ai; ai = ai->ai_next)
        out.sockaddrs.append(QByteArray(reinterpret_cast<const char*>(ai->ai_addr), qsizetype(ai->ai_addrlen)));
    freeaddrinfo(result);
    if (out.sockaddrs.isEmpty())
        out.error = QStringLiteral("找不到位址");
    return out;
}

// Waits until the non-blocking connect of `fd` completes; returns 0 or the errno (ECANCELED once `token` is
// cancelled: the caller stopped waiting).
QCoro::Task<int> awaitConnect(int fd, CancellationToken token)
{
    AsyncPromise<int> promise;
    const int cancelId = token.onCancel([promise]() mutable { promise.resolve(ECANCELED); });
    struct RemoveCallback {
        CancellationToken token;
        int id;
        ~RemoveCallback() { token.removeCallback(id); }
    } removeCallback{token, cancelId};
    QSocketNotifier notifier(qintptr(fd), QSocketNotifier::Write);
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [&notifier, promise, fd]() mutable {
        notifier.setEnabled(false);
        int error = 0;
        socklen_t length = sizeof(error);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        promise.resolve(error);
    });
    auto future = promise.future();
    co_return co_await future;
}

} // namespace

// Tries each address in turn. Takes everything by value: after a time-out the caller is gone; the cancelled token
// then ends the attempt instead of leaving its socket to the kernel's own connect time-out (minutes).
QCoro::Task<std::shared_ptr<SocketByteStream>> SocketByteStream::dial(QList<QByteArray> sockaddrs, QString description,
                                                                      Clock* clock, CancellationToken token)
{
    QString lastError;
    bool refused = false;
    for (const QByteArray& raw : sockaddrs) {
        const auto* address = reinterpret_cast<const sockaddr*>(raw.constData());
        const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastError = QString::fromLocal8Bit(std::strerror(errno));
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // These connections carry small messages one after another, and a tunnel carries whole packets of the
        // inner TCP: held back until the previous write is acknowledged (which the peer delays), each would wait
        // tens of milliseconds, every location push over Wi-Fi among them.
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        const int rc = ::connect(fd, address, socklen_t(raw.size()));
        int error = rc == 0 ? 0 : errno;
        if (error == EINPROGRESS)
            error = co_await awaitConnect(fd, token);
        if (error == 0)
            co_return std::shared_ptr<SocketByteStream>(new SocketByteStream(fd, description, *clock));
        ::close(fd);
        lastError = QString::fromLocal8Bit(std::strerror(error));
        refused = error == ECONNREFUSED;
        if (token.isCancelled())
            break;
    }
    throw SocketConnectError(QStringLiteral("無法連線到 %1：%2").arg(description, lastError), refused);
}

QString SocketByteStream::describe(const QString& host, quint16 port)
{
    return isNumericIPv6Route(host) ? QStringLiteral("[%1]:%2").arg(host).arg(port) : QStringLiteral("%1:%2").arg(host).arg(port);
}

QCoro::Task<std::shared_ptr<SocketByteStream>> SocketByteStream::connect(QString host, quint16 port,
                                                                         double timeoutSeconds, Clock& clock)
{
    const bool numeric = isNumericIPv6Route(host);
    Addresses addresses;
    if (numeric)
        addresses = lookup(host, port, true);
    else {
        auto resolving = runInBackground([host, port] { return lookup(host, port, false); });
        addresses = co_await std::move(resolving);
    }
    if (!addresses.error.isEmpty())
        throw SocketConnectError(QStringLiteral("無法解析位址 %1：%2").arg(host, addresses.error));

    const QString description = describe(host, port);
    // GCC 12 destroys by-value temporaries of a co_await expression twice: every awaited call is built first.
    std::function<std::exception_ptr()> onTimeout = [description] {
        return std::make_exception_ptr(TimeoutError(QStringLiteral("連線到 %1 逾時").arg(description)));
    };
    CancellationSource abandon;
    auto dialing = dial(addresses.sockaddrs, description, &clock, abandon.token());
    auto bounded = withTimeout(std::move(dialing), timeoutSeconds, std::move(onTimeout), clock);
    try {
        co_return co_await std::move(bounded);
    } catch (const TimeoutError&) {
        abandon.cancel();
        throw;
    }
}

QCoro::Task<std::shared_ptr<SocketByteStream>> SocketByteStream::connectWhenListening(QString host, quint16 port,
                                                                                      double timeoutSeconds, Clock& clock,
                                                                                      double retryInterval)
{
    const double deadline = clock.now() + timeoutSeconds;
    for (;;) {
        try {
            auto attempt = connect(host, port, std::max(0.0, deadline - clock.now()), clock);
            co_return co_await std::move(attempt);
        } catch (const SocketConnectError& error) {
            if (!error.refused())
                throw;
        }
        const double remaining = deadline - clock.now();
        if (remaining > 0)
            co_await clock.sleep(std::min(retryInterval, remaining));
        if (deadline - clock.now() <= 0)
            throw TimeoutError(QStringLiteral("連線到 %1 逾時").arg(describe(host, port)));
    }
}

} // namespace orvex
