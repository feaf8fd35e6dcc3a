// A ByteStream over a connected stream socket descriptor (Unix or TCP), driven by the event loop of the thread
// that owns it: usbmuxd connections, lockdown and device-service connections handed over as descriptors.
#pragma once

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/ByteStream.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/OrvexError.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <deque>
#include <memory>

namespace orvex {

// A failed read or write on the socket; `errorNumber` is the errno (0 when the peer closed the stream).
class FdStreamError : public OrvexError {
public:
    FdStreamError(QString message, int errorNumber) : OrvexError(std::move(message)), m_errno(errorNumber) {}
    int errorNumber() const { return m_errno; }

private:
    int m_errno;
};

class FdByteStream : public QObject, public ByteStream {
    Q_OBJECT
public:
    // Takes the descriptor over (it is made non-blocking and closed with the stream).
    explicit FdByteStream(int fd, QString description = {}, Clock& clock = Clock::system(),
                          QObject* parent = nullptr);
    ~FdByteStream() override;

    QCoro::Task<> write(QByteArray data) override;
    QCoro::Task<QByteArray> read(qsizetype maxLength, std::optional<double> timeoutSeconds) override;
    // Exactly n bytes; FdStreamError (errno 0) when the peer closes first, TimeoutError when they do not come.
    QCoro::Task<QByteArray> readExactly(qsizetype n, std::optional<double> timeoutSeconds);
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }
    QString peerDescription() const override { return m_description; }

    int descriptor() const { return m_fd; }
    // Gives the descriptor back (restored to blocking mode) without closing it; the stream is closed afterwards.
    // Bytes already read from the socket but not consumed are lost, so only call this between messages.
    int releaseDescriptor();
    // Bytes received and not yet read.
    qsizetype bufferedCount() const { return m_incoming ? m_incoming->available() : 0; }

private:
    void onReadable();
    void onWritable();
    void failWrites(const std::exception_ptr& error);
    void shutdownNotifiers();

    struct PendingWrite {
        QByteArray data;
        qsizetype offset = 0;
        AsyncPromise<void> done;
    };

    int m_fd = -1;
    QString m_description;
    Clock& m_clock;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    std::unique_ptr<AsyncByteStream> m_incoming;
    std::deque<PendingWrite> m_writes;
};

} // namespace orvex
