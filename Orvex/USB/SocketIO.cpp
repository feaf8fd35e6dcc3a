#include "Orvex/USB/SocketIO.h"

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/FdByteStream.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvex::SocketIO {

namespace {

// No time-out means no deadline: the loops below then wait for the socket for as long as it takes.
std::optional<double> deadlineAfter(std::optional<double> timeoutSeconds, Clock& clock)
{
    if (!timeoutSeconds)
        return std::nullopt;
    return clock.now() + *timeoutSeconds;
}

// A deadline already passed is a time-out before the next wait, not a zero-length wait.
std::optional<double> remainingBefore(std::optional<double> deadline, Clock& clock)
{
    std::optional<double> remaining;
    if (deadline) {
        remaining = *deadline - clock.now();
        if (*remaining <= 0)
            throw TimeoutError();
    }
    return remaining;
}

} // namespace

QCoro::Task<> waitReady(int fd, bool forWrite, std::optional<double> timeoutSeconds, Clock& clock,
                        CancellationToken token)
{
    token.throwIfCancelled();
    auto notifier =
        std::make_shared<QSocketNotifier>(fd, forWrite ? QSocketNotifier::Write : QSocketNotifier::Read);
    AsyncPromise<void> promise;
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [promise, n = notifier.get()]() mutable {
        n->setEnabled(false);
        promise.resolve();
    });
    ScheduledCallHandle timer;
    if (timeoutSeconds)
        timer = clock.schedule(*timeoutSeconds, [promise]() mutable { promise.rejectWith(TimeoutError()); });
    const int cancelId = token.onCancel([promise, notifier]() mutable {
        notifier->setEnabled(false);
        promise.rejectWith(CancelledError());
    });
    struct Cleanup {
        std::shared_ptr<QSocketNotifier> notifier;
        ScheduledCallHandle timer;
        CancellationToken token;
        int cancelId;
        ~Cleanup()
        {
            notifier->setEnabled(false);
            if (timer)
                timer->cancel();
            token.removeCallback(cancelId);
        }
    } cleanup{notifier, timer, token, cancelId};
    co_await promise.future();
}

QCoro::Task<QByteArray> readExactly(int fd, qsizetype n, std::optional<double> timeoutSeconds, Clock& clock,
                                    CancellationToken token)
{
    QByteArray out;
    out.reserve(n);
    const std::optional<double> deadline = deadlineAfter(timeoutSeconds, clock);
    QByteArray chunk(std::max<qsizetype>(1, n), Qt::Uninitialized);
    while (out.size() < n) {
        const ssize_t got = ::recv(fd, chunk.data(), size_t(n - out.size()), MSG_DONTWAIT);
        if (got > 0) {
            out.append(chunk.constData(), got);
            continue;
        }
        if (got == 0)
            throw FdStreamError(QStringLiteral("連線被對方關閉"), 0);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            const int error = errno;
            throw FdStreamError(QStringLiteral("讀取失敗：%1").arg(QString::fromLocal8Bit(std::strerror(error))),
                                error);
        }
        const std::optional<double> remaining = remainingBefore(deadline, clock);
        co_await waitReady(fd, false, remaining, clock, token);
    }
    co_return out;
}

QCoro::Task<> writeAll(int fd, QByteArray data, std::optional<double> timeoutSeconds, Clock& clock,
                       CancellationToken token)
{
    const std::optional<double> deadline = deadlineAfter(timeoutSeconds, clock);
    qsizetype offset = 0;
    while (offset < data.size()) {
        const ssize_t sent =
            ::send(fd, data.constData() + offset, size_t(data.size() - offset), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            offset += sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            const int error = errno;
            throw FdStreamError(QStringLiteral("寫入失敗：%1").arg(QString::fromLocal8Bit(std::strerror(error))),
                                error);
        }
        const std::optional<double> remaining = remainingBefore(deadline, clock);
        co_await waitReady(fd, true, remaining, clock, token);
    }
}

int connectUnix(const QString& path, int* errorNumber)
{
    const QByteArray encoded = path.toLocal8Bit();
    sockaddr_un address{};
    if (encoded.size() >= qsizetype(sizeof address.sun_path)) {
        if (errorNumber)
            *errorNumber = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (errorNumber)
            *errorNumber = errno;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    // A local stream connect completes at once (or fails); it is made before the socket turns non-blocking.
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        if (errorNumber)
            *errorNumber = errno;
        ::close(fd);
        return -1;
    }
    setNonBlocking(fd, true);
    return fd;
}

void setNonBlocking(int fd, bool nonBlocking)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

} // namespace orvex::SocketIO
