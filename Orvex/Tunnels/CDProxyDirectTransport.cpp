// One I/O thread owns the CoreDeviceProxy stream: it writes the queued packets, then reads whole packets when the
// socket (or the TLS layer's buffer) has data. Packets reach the owner's thread in batches through its event loop.
#include "Orvex/Tunnels/CDProxyDirectTransport.h"

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/TlsSession.h"
#include "Orvex/Tunnels/CoreDeviceProxyTunnel.h"
#include "Orvex/USB/LockdownError.h"
#include "Orvex/USB/LockdownIO.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <deque>

#include <cerrno>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex {

namespace {

// Whether the device has ended its side of the stream. A device that hangs up shows it in one of three ways,
// whichever the I/O thread meets first: a read of the end of the stream, a write refused by the closed socket
// (EPIPE, ECONNRESET: the TLS layer keeps only its own status, so the socket itself is asked), or a poll that
// reports the hang-up or the reset. All three are the same event and end the tunnel the same way.
bool deviceEndedStream(int fd, short revents = 0)
{
    if (revents & POLLHUP)
        return true;
    pollfd entry{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLRDHUP)))
        return true;
    // An empty send carries no byte (the TLS stream stays whole) but meets a side the device no longer reads.
    if (::send(fd, nullptr, 0, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && (errno == EPIPE || errno == ECONNRESET))
        return true;
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0
           && (error == EPIPE || error == ECONNRESET || error == ECONNABORTED);
}

// A write the socket itself refused because the device hung up. The failed send consumes the socket's pending error,
// so a probe made after it can find the socket quiet; the errno the send met is the sure sign.
bool refusedForAHangUp(const TlsSession* tls)
{
    const int error = tls ? tls->lastTransportError() : 0;
    return error == EPIPE || error == ECONNRESET || error == ECONNABORTED;
}

} // namespace

struct CDProxyDirectTransport::Io : std::enable_shared_from_this<Io> {
    struct PendingWrite {
        QByteArray packet;
        AsyncPromise<void> promise;
    };

    std::shared_ptr<CoreDeviceProxyTunnel> tunnel;
    QPointer<QObject> anchor;
    QThread* ownerThread = nullptr;
    AsyncChannel<QByteArray> packets; // owner thread only

    std::atomic<bool> running{false};
    std::atomic<bool> loopEnded{false};
    int wakeFd = -1;
    std::unique_ptr<QThread> thread;

    QMutex writeLock; // guards pendingWrites and the hand-over of loopEnded (and endError) to senders
    std::deque<PendingWrite> pendingWrites;
    // What a send meets once the loop has ended by itself.
    std::exception_ptr endError;

    QMutex inboxLock;
    QList<QByteArray> inbox;
    bool inboxFinished = false;
    bool deliveryPosted = false;

    ~Io()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    void wake() const
    {
        if (wakeFd >= 0) {
            const quint64 one = 1;
            (void)!::write(wakeFd, &one, sizeof one);
        }
    }

    std::deque<PendingWrite> takeQueue()
    {
        QMutexLocker lock(&writeLock);
        return std::exchange(pendingWrites, {});
    }

    static void fail(std::deque<PendingWrite> queue, const std::exception_ptr& error)
    {
        for (auto& entry : queue)
            entry.promise.reject(error);
    }

    static std::exception_ptr loopEndedError()
    {
        return std::make_exception_ptr(
            LockdownError::lockdownProtocolError(QStringLiteral("CDProxyDirectTransport IO loop 結束")));
    }

    // From any thread: hands what the I/O thread collected to the owner's thread, one posted call per batch.
    void postDelivery()
    {
        {
            QMutexLocker lock(&inboxLock);
            if (deliveryPosted)
                return;
            deliveryPosted = true;
        }
        std::weak_ptr<Io> weak = weak_from_this();
        detail::postTo(anchor, [weak] {
            if (auto io = weak.lock())
                io->deliver();
        });
    }

    // On the owner's thread.
    void deliver()
    {
        QList<QByteArray> batch;
        bool finished;
        {
            QMutexLocker lock(&inboxLock);
            batch.swap(inbox);
            finished = inboxFinished;
            deliveryPosted = false;
        }
        for (QByteArray& packet : batch)
            packets.send(std::move(packet));
        if (finished)
            packets.finish();
    }

    void finishStream()
    {
        {
            QMutexLocker lock(&inboxLock);
            inboxFinished = true;
        }
        if (QThread::currentThread() == ownerThread)
            deliver();
        else
            postDelivery();
    }

    // Stops the I/O thread and waits for it, unless called on it.
    void stopThread()
    {
        running = false;
        wake();
        tunnel->interrupt(); // a read or write blocked on the socket returns at once
        if (thread && QThread::currentThread() != thread.get())
            thread->wait();
    }

    QByteArray readExactly(qsizetype n, TlsSession* tls, int fd)
    {
        return tls ? sslReadExact(n, *tls, kStreamStallTimeout) : readExact(n, fd, kStreamStallTimeout);
    }

    void readPacket(int fd)
    {
        TlsSession* tls = tunnel->sslContext();
        QByteArray packet = readExactly(40, tls, fd);
        const int version = uchar(packet[0]) >> 4;
        if (version != 6)
            throw LockdownError::lockdownProtocolError(QStringLiteral("IPv6 標頭無效：version=%1").arg(version));
        const int payloadLength = (uchar(packet[4]) << 8) | uchar(packet[5]);
        if (payloadLength > 0)
            packet += readExactly(payloadLength, tls, fd);
        {
            QMutexLocker lock(&inboxLock);
            inbox.append(std::move(packet));
        }
        postDelivery();
    }

    enum class Flush { written, failed, endedByDevice };

    // Writes the queued packets in order. The first failure ends the batch: the stream is broken (or being closed),
    // so the packets behind it fail with the same error instead of each meeting the dead socket in its own way.
    // A write that meets the device's hang-up fails them as a closed tunnel, the way the end of the stream does.
    Flush flushPendingWrites(int fd)
    {
        std::deque<PendingWrite> queue = takeQueue();
        TlsSession* tls = tunnel->sslContext();
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            std::exception_ptr failure;
            Flush outcome = Flush::written;
            if (!running) {
                failure = std::make_exception_ptr(closedError());
            } else {
                try {
                    if (tls)
                        sslWriteAll(it->packet, *tls, kStreamStallTimeout);
                    else
                        writeAll(it->packet, fd, kStreamStallTimeout);
                    it->promise.resolve();
                    continue;
                } catch (const std::exception& error) {
                    // A device that stopped reading is not one that hung up.
                    const auto* lockdown = dynamic_cast<const LockdownError*>(&error);
                    const bool stalled = lockdown && lockdown->errorCase() == LockdownError::Case::timeout;
                    if (!running) {
                        failure = std::make_exception_ptr(closedError()); // close interrupted the write
                    } else if (!stalled && (refusedForAHangUp(tls) || deviceEndedStream(fd))) {
                        qCInfo(lcDevice, "[CDProxyDirect] 寫入時設備端已結束 tunnel：%s", error.what());
                        failure = std::make_exception_ptr(iOSDeviceError::tunnelClosed());
                        outcome = Flush::endedByDevice;
                    } else {
                        qCCritical(lcDevice, "[CDProxyDirect] writeIPv6Packet 失敗：%s（errno=%d）", error.what(),
                                   tls ? tls->lastTransportError() : 0);
                        failure = std::current_exception();
                        outcome = Flush::failed;
                    }
                }
            }
            for (auto rest = it; rest != queue.end(); ++rest)
                rest->promise.reject(failure);
            return outcome;
        }
        return Flush::written;
    }

    static LockdownError closedError()
    {
        return LockdownError::lockdownProtocolError(QStringLiteral("CDProxyDirectTransport closed"));
    }

    void loop()
    {
        const int fd = tunnel->fd();
        if (fd < 0) {
            qCCritical(lcDevice, "[CDProxyDirect] IO thread 啟動時 fd 無效");
            QMutexLocker lock(&writeLock);
            loopEnded = true; // later sends fail at once; close settles the stream and the queue
            return;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // The device ending its side (the end of the stream, or a write or poll meeting its hang-up first) is a
        // closed tunnel, as on the Wi-Fi road; anything else that ends the loop stays the transport's own failure.
        bool endedByDevice = false;
        try {
            while (running) {
                const Flush flushed = flushPendingWrites(fd);
                if (flushed == Flush::endedByDevice) {
                    endedByDevice = true;
                    break;
                }
                if (flushed == Flush::failed)
                    break;
                // Bytes the TLS layer has already decrypted never show on the socket: drain them first, so two
                // packets in one record both arrive now.
                TlsSession* tls = tunnel->sslContext();
                if (tls && tls->hasPendingPlaintext()) {
                    readPacket(fd);
                    continue;
                }
                fds[0].revents = 0;
                fds[1].revents = 0;
                const int rc = ::poll(fds, 2, kPollIntervalMs);
                if (rc < 0) {
                    if (errno == EINTR)
                        continue;
                    qCCritical(lcDevice, "[CDProxyDirect] poll errno=%d", errno);
                    break;
                }
                if (rc == 0)
                    continue;
                if (fds[1].revents & POLLIN) {
                    quint64 count;
                    (void)!::read(wakeFd, &count, sizeof count);
                }
                if (!running)
                    break;
                if ((fds[0].revents & POLLERR) && deviceEndedStream(fd, fds[0].revents)) {
                    endedByDevice = true;
                    break;
                }
                if (fds[0].revents & (POLLERR | POLLNVAL)) {
                    qCCritical(lcDevice, "[CDProxyDirect] poll revents 異常=%d", int(fds[0].revents));
                    break;
                }
                if (!(fds[0].revents & (POLLIN | POLLHUP)))
                    continue;
                readPacket(fd);
            }
        } catch (const LockdownError& error) {
            if (!running) {
                // close interrupted the stream: not a failure of the device
            } else if (error.errorCase() == LockdownError::Case::eof
                       || (error.errorCase() == LockdownError::Case::tlsIOFailed && deviceEndedStream(fd))) {
                // A reset under the TLS layer's read is the device's hang-up too, not a fault of the stream.
                endedByDevice = true;
            } else {
                qCCritical(lcDevice, "[CDProxyDirect] readIPv6Packet 失敗：%s", qUtf8Printable(error.userMessage()));
            }
        } catch (const std::exception& error) {
            if (running)
                qCCritical(lcDevice, "[CDProxyDirect] readIPv6Packet 失敗：%s", error.what());
        }

        if (endedByDevice)
            qCInfo(lcDevice, "[CDProxyDirect] tunnel EOF，IO loop 退出");
        finishStream();
        const std::exception_ptr ended =
            endedByDevice ? std::make_exception_ptr(iOSDeviceError::tunnelClosed()) : loopEndedError();
        std::deque<PendingWrite> queue;
        {
            QMutexLocker lock(&writeLock);
            loopEnded = true;
            endError = ended;
            queue = std::exchange(pendingWrites, {});
        }
        fail(std::move(queue), ended);
        qCInfo(lcDevice, "[CDProxyDirect] IO loop 結束");
    }
};

CDProxyDirectTransport::CDProxyDirectTransport(std::shared_ptr<CoreDeviceProxyTunnel> tunnel, QString serverAddress,
                                               quint16 serverRSDPort, qint64 mtu)
    : m_tunnel(std::move(tunnel)),
      m_serverAddress(std::move(serverAddress)),
      m_serverRSDPort(serverRSDPort),
      m_mtu(mtu),
      m_io(std::make_shared<Io>())
{
    m_io->tunnel = m_tunnel;
    m_io->anchor = detail::threadAnchor();
    m_io->ownerThread = QThread::currentThread();
}

CDProxyDirectTransport::~CDProxyDirectTransport()
{
    // The stream's reader must not outlive its owner; the tunnel itself closes with its last holder.
    if (m_io->thread) {
        m_tunnel->setBeforeClose({});
        m_io->stopThread();
    }
}

AsyncChannel<QByteArray>& CDProxyDirectTransport::incomingPackets()
{
    return m_io->packets;
}

bool CDProxyDirectTransport::isRunning() const
{
    return m_io->running;
}

bool CDProxyDirectTransport::hasLoopEnded() const
{
    return m_io->loopEnded;
}

void CDProxyDirectTransport::start()
{
    if (m_io->running.exchange(true) || m_io->thread)
        return;
    m_io->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::weak_ptr<Io> weak = m_io;
    // Whoever closes the tunnel directly stops this reader first.
    m_tunnel->setBeforeClose([weak] {
        if (auto io = weak.lock()) {
            io->stopThread();
            io->fail(io->takeQueue(), Io::loopEndedError());
        }
    });
    // The thread holds the shared state only while its loop runs: no cycle through the thread object.
    m_io->thread.reset(QThread::create([weak] {
        if (auto io = weak.lock())
            io->loop();
    }));
    m_io->thread->setObjectName(QStringLiteral("Orvex.CDProxyDirectTransport.io"));
    m_io->thread->start(QThread::HighPriority);
    qCInfo(lcDevice, "[CDProxyDirect] IO thread 啟動 client=%s server=%s mtu=%ld", kClientAddress,
           qUtf8Printable(m_serverAddress), long(m_mtu));
}

void CDProxyDirectTransport::close()
{
    if (!m_io->running.exchange(false))
        return;
    m_io->finishStream();
    Io::fail(m_io->takeQueue(), std::make_exception_ptr(Io::closedError()));
    m_tunnel->setBeforeClose({});
    m_io->stopThread();
    m_tunnel->close();
    qCInfo(lcDevice, "[CDProxyDirect] 已關閉");
}

QCoro::Task<> CDProxyDirectTransport::sendPacket(QByteArray packet)
{
    std::shared_ptr<Io> io = m_io;
    if (!io->running)
        throw iOSDeviceError::tunnelEstablishmentFailed(QStringLiteral("CDProxyDirectTransport 未啟動"));
    AsyncPromise<void> written;
    {
        QMutexLocker lock(&io->writeLock);
        if (io->loopEnded)
            std::rethrow_exception(io->endError ? io->endError : Io::loopEndedError());
        io->pendingWrites.push_back({std::move(packet), written});
    }
    io->wake(); // the packet goes out now rather than at the next poll
    co_await written.future();
}

} // namespace orvex
