#include "Orvex/Platform/FdByteStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex {

namespace {
// Reading stops while this much is buffered unread, so a peer that floods cannot grow memory without bound.
constexpr qsizetype kMaxBuffered = 32 * 1024 * 1024;
constexpr qsizetype kReadChunk = 64 * 1024;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

FdByteStream::FdByteStream(int fd, QString description, Clock& clock, QObject* parent)
    : QObject(parent), m_fd(fd), m_description(std::move(description)), m_clock(clock),
      m_incoming(std::make_unique<AsyncByteStream>())
{
    if (m_fd < 0) {
        m_incoming->finish();
        return;
    }
    const int flags = ::fcntl(m_fd, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    m_readNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, [this] { onReadable(); });
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, [this] { onWritable(); });
}

FdByteStream::~FdByteStream()
{
    close();
}

void FdByteStream::shutdownNotifiers()
{
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    m_readNotifier.reset();
    m_writeNotifier.reset();
}

void FdByteStream::close()
{
    if (m_fd < 0)
        return;
    shutdownNotifiers();
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_fd = -1;
    failWrites(std::make_exception_ptr(FdStreamError(QStringLiteral("連線已關閉"), 0)));
    m_incoming->finish();
}

int FdByteStream::releaseDescriptor()
{
    if (m_fd < 0)
        return -1;
    shutdownNotifiers();
    const int fd = std::exchange(m_fd, -1);
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    failWrites(std::make_exception_ptr(FdStreamError(QStringLiteral("連線已移交"), 0)));
    m_incoming->finish();
    return fd;
}

void FdByteStream::failWrites(const std::exception_ptr& error)
{
    auto writes = std::move(m_writes);
    m_writes.clear();
    for (auto& pending : writes)
        pending.done.reject(error);
}

void FdByteStream::onReadable()
{
    if (m_fd < 0)
        return;
    QByteArray chunk(kReadChunk, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::recv(m_fd, chunk.data(), chunk.size(), 0);
        if (n > 0) {
            m_incoming->append(QByteArray(chunk.constData(), n));
            if (m_incoming->available() >= kMaxBuffered) {
                if (m_readNotifier)
                    m_readNotifier->setEnabled(false);
                return;
            }
            continue;
        }
        if (n == 0) {
            // Peer closed its side: readers get what is buffered, then the end of the stream.
            if (m_readNotifier)
                m_readNotifier->setEnabled(false);
            m_incoming->finish();
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        const int error = errno;
        if (m_readNotifier)
            m_readNotifier->setEnabled(false);
        m_incoming->finish(std::make_exception_ptr(
            FdStreamError(QStringLiteral("讀取失敗：%1").arg(errnoText(error)), error)));
        return;
    }
}

void FdByteStream::onWritable()
{
    while (m_fd >= 0 && !m_writes.empty()) {
        PendingWrite& front = m_writes.front();
        while (front.offset < front.data.size()) {
            const ssize_t n = ::send(m_fd, front.data.constData() + front.offset,
                                     size_t(front.data.size() - front.offset), MSG_NOSIGNAL);
            if (n > 0) {
                front.offset += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (m_writeNotifier)
                    m_writeNotifier->setEnabled(true);
                return;
            }
            const int error = n < 0 ? errno : EPIPE;
            failWrites(std::make_exception_ptr(
                FdStreamError(QStringLiteral("寫入失敗：%1").arg(errnoText(error)), error)));
            if (m_writeNotifier)
                m_writeNotifier->setEnabled(false);
            return;
        }
        AsyncPromise<void> done = front.done;
        m_writes.pop_front();
        done.resolve();
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

QCoro::Task<> FdByteStream::write(QByteArray data)
{
    if (m_fd < 0)
        throw FdStreamError(QStringLiteral("連線已關閉"), 0);
    if (data.isEmpty())
        co_return;
    PendingWrite pending{std::move(data), 0, AsyncPromise<void>()};
    AsyncFuture<void> future = pending.done.future();
    m_writes.push_back(std::move(pending));
    // Order is fixed at call time: a write issued later never overtakes this one.
    if (m_writes.size() == 1)
        onWritable();
    co_await future;
}

QCoro::Task<QByteArray> FdByteStream::read(qsizetype maxLength, std::optional<double> timeoutSeconds)
{
    QPointer<FdByteStream> self(this);
    QByteArray bytes = co_await m_incoming->read(1, maxLength, timeoutSeconds, {}, m_clock);
    if (self && m_readNotifier && !m_readNotifier->isEnabled() && !m_incoming->isFinished()
        && m_incoming->available() < kMaxBuffered)
        m_readNotifier->setEnabled(true);
    co_return bytes;
}

QCoro::Task<QByteArray> FdByteStream::readExactly(qsizetype n, std::optional<double> timeoutSeconds)
{
    if (n <= 0)
        co_return QByteArray();
    QPointer<FdByteStream> self(this);
    QByteArray bytes = co_await m_incoming->read(n, n, timeoutSeconds, {}, m_clock);
    if (!self)
        throw FdStreamError(QStringLiteral("連線已關閉"), 0);
    if (m_readNotifier && !m_readNotifier->isEnabled() && !m_incoming->isFinished()
        && m_incoming->available() < kMaxBuffered)
        m_readNotifier->setEnabled(true);
    if (bytes.size() < n)
        throw FdStreamError(QStringLiteral("連線被對方關閉"), 0);
    co_return bytes;
}

} // namespace orvex
