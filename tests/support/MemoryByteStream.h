// An in-memory ByteStream for conversation tests: the test feeds what the "device" sends and reads what was written.
#pragma once

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/ByteStream.h"
#include "Orvex/Platform/OrvexError.h"

#include <QList>

namespace orvex::test {

class MemoryByteStream : public ByteStream {
public:
    explicit MemoryByteStream(Clock& clock = Clock::system()) : m_clock(clock) {}

    QCoro::Task<> write(QByteArray data) override
    {
        if (!m_open || failWrites)
            throw OrvexError(QStringLiteral("寫入失敗：串流已關閉"));
        writes.append(data);
        written.append(data);
        co_return;
    }
    QCoro::Task<QByteArray> read(qsizetype maxLength, std::optional<double> timeoutSeconds) override
    {
        co_return co_await m_incoming.read(1, maxLength, timeoutSeconds, {}, m_clock);
    }
    void close() override
    {
        m_open = false;
        m_incoming.finish();
    }
    bool isOpen() const override { return m_open; }
    QString peerDescription() const override { return QStringLiteral("memory"); }

    // What the peer sends.
    void feed(const QByteArray& bytes) { m_incoming.append(bytes); }
    // The peer closes its side.
    void finishIncoming() { m_incoming.finish(); }

    QList<QByteArray> writes;
    QByteArray written;
    bool failWrites = false;

private:
    Clock& m_clock;
    AsyncByteStream m_incoming;
    bool m_open = true;
};

} // namespace orvex::test
