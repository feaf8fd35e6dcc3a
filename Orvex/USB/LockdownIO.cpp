#include "Orvex/USB/LockdownIO.h"

#include "Orvex/Platform/FdByteStream.h"
#include "Orvex/Platform/TlsSession.h"

#include <QElapsedTimer>
#include <QtEndian>

#include <cerrno>
#include <cmath>
#include <poll.h>
#include <sys/socket.h>

namespace orvex {

namespace {

int remainingMs(const QElapsedTimer& timer, std::optional<double> timeoutSeconds)
{
    if (!timeoutSeconds)
        return -1;
    const qint64 limit = qint64(std::ceil(*timeoutSeconds * 1000.0));
    return int(std::max<qint64>(0, limit - timer.elapsed()));
}

// Waits for the socket with poll; false when the time-out passed first.
bool pollFor(int fd, short events, const QElapsedTimer& timer, std::optional<double> timeoutSeconds)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, remainingMs(timer, timeoutSeconds));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready != 0;
    }
}

} // namespace

void writeAll(const QByteArray& bytes, int fd, std::optional<double> timeoutSeconds)
{
    QElapsedTimer timer;
    timer.start();
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!pollFor(fd, POLLOUT, timer, timeoutSeconds))
                throw LockdownError::timeout(QStringLiteral("writeAll"));
            continue;
        }
        const qint64 shown = n < 0 ? -qint64(errno) : 0;
        throw LockdownError::lockdownProtocolError(
            QStringLiteral("writeAll 短寫 %1/%2").arg(shown).arg(bytes.size()));
    }
}

QByteArray readExact(qsizetype count, int fd, std::optional<double> timeoutSeconds)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray out(count, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < count) {
        if (timeoutSeconds && !pollFor(fd, POLLIN, timer, timeoutSeconds))
            throw LockdownError::timeout(QStringLiteral("readExact"));
        const ssize_t n = ::recv(fd, out.data() + got, size_t(count - got), 0);
        if (n > 0) {
            got += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!pollFor(fd, POLLIN, timer, timeoutSeconds))
                throw LockdownError::timeout(QStringLiteral("readExact"));
            continue;
        }
        throw LockdownError::eof();
    }
    return out;
}

void sslWriteAll(const QByteArray& bytes, TlsSession& session, std::optional<double> timeoutSeconds)
{
    try {
        session.writeAllBlocking(bytes, timeoutSeconds.value_or(-1));
    } catch (const TlsError& error) {
        throw LockdownError::tlsIOFailed(error.code());
    } catch (const TimeoutError&) {
        throw LockdownError::timeout(QStringLiteral("sslWriteAll"));
    }
}

QByteArray sslReadExact(qsizetype count, TlsSession& session, std::optional<double> timeoutSeconds)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    out.reserve(count);
    while (out.size() < count) {
        double remaining = -1;
        if (timeoutSeconds) {
            remaining = *timeoutSeconds - timer.elapsed() / 1000.0;
            if (remaining <= 0)
                throw LockdownError::timeout(QStringLiteral("sslReadExact"));
        }
        QByteArray chunk;
        try {
            chunk = session.readBlocking(count - out.size(), remaining);
        } catch (const TlsError& error) {
            if (error.kind() == TlsError::Kind::notConnected)
                throw LockdownError::eof();
            throw LockdownError::tlsIOFailed(error.code());
        } catch (const TimeoutError&) {
            throw LockdownError::timeout(QStringLiteral("sslReadExact"));
        }
        if (chunk.isEmpty())
            throw LockdownError::eof();
        out.append(chunk);
    }
    return out;
}

QByteArray encodeLockdownMessage(const PlistDictionary& message)
{
    const QByteArray body = PlistValue(message).toXml();
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), reinterpret_cast<uchar*>(out.data()));
    return out + body;
}

QCoro::Task<> sendLockdownMessage(ByteStream& stream, const PlistDictionary& message)
{
    co_await stream.write(encodeLockdownMessage(message));
}

namespace {
QCoro::Task<QByteArray> readExactlyFrom(ByteStream& stream, qsizetype n, double deadline, Clock& clock)
{
    QByteArray out;
    out.reserve(n);
    while (out.size() < n) {
        const double remaining = deadline - clock.now();
        if (remaining <= 0)
            throw TimeoutError();
        QByteArray chunk = co_await stream.read(n - out.size(), remaining);
        if (chunk.isEmpty())
            throw LockdownError::eof();
        out.append(chunk);
    }
    co_return out;
}
} // namespace

QCoro::Task<PlistDictionary> receiveLockdownMessage(ByteStream& stream, double timeoutSeconds, Clock& clock,
                                                    const QString& what)
{
    const double deadline = clock.now() + timeoutSeconds;
    const QByteArray lengthBytes = co_await readExactlyFrom(stream, 4, deadline, clock);
    const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(lengthBytes.constData()));
    if (length == 0 || length > kLockdownMaxMessageSize)
        throw LockdownError::lockdownProtocolError(QStringLiteral("%1 回應長度不合理：%2").arg(what).arg(length));
    const QByteArray body = co_await readExactlyFrom(stream, length, deadline, clock);
    PlistValue value;
    try {
        value = PlistValue::fromAny(body);
    } catch (const PlistError& error) {
        throw LockdownError::lockdownProtocolError(what + QStringLiteral(" 回應不是 plist：") + error.userMessage());
    }
    const PlistDictionary* dict = value.dictionary();
    if (!dict)
        throw LockdownError::lockdownProtocolError(what + QStringLiteral(" 回應不是 dictionary"));
    co_return *dict;
}

LockdownError toLockdownError(const std::exception_ptr& error, const QString& what)
{
    try {
        std::rethrow_exception(error);
    } catch (const LockdownError& e) {
        return e;
    } catch (const TimeoutError&) {
        return LockdownError::timeout(what);
    } catch (const TlsError& e) {
        if (e.kind() == TlsError::Kind::handshakeFailed || e.kind() == TlsError::Kind::certificateRejected
            || e.kind() == TlsError::Kind::setupFailed)
            return LockdownError::tlsHandshakeFailed(e.code() != 0 ? e.code() : -1);
        if (e.kind() == TlsError::Kind::notConnected)
            return LockdownError::eof();
        return LockdownError::tlsIOFailed(e.code());
    } catch (const FdStreamError& e) {
        // A reset or broken pipe is the device hanging up as much as an orderly end of stream.
        if (e.errorNumber() == 0 || e.errorNumber() == EPIPE || e.errorNumber() == ECONNRESET)
            return LockdownError::eof();
        return LockdownError::lockdownProtocolError(what + QStringLiteral("：") + e.userMessage());
    } catch (const OrvexError& e) {
        return LockdownError::lockdownProtocolError(what + QStringLiteral("：") + e.userMessage());
    } catch (const std::exception& e) {
        return LockdownError::lockdownProtocolError(what + QStringLiteral("：") + QString::fromUtf8(e.what()));
    }
}

} // namespace orvex
