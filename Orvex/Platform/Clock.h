// The clock and scheduler seam: every timed behaviour (0.1 s ticks, 5 s loops, 30 s waits, time-outs) asks a
// Clock, so tests drive it with a VirtualClock instead of waiting.
#pragma once

#include <QDateTime>
#include <QList>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace orvex {

class CancellationToken;

// A call scheduled on a clock; cancel() is idempotent and safe after the call ran.
class ScheduledCall {
public:
    virtual ~ScheduledCall() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};
using ScheduledCallHandle = std::shared_ptr<ScheduledCall>;

// Cancels a time-out when the wait it guards is over, however that wait ends (result, error, or the awaiting
// coroutine being destroyed), so a late timer never touches a promise or an object that has moved on.
class ScheduledCallGuard {
public:
    explicit ScheduledCallGuard(ScheduledCallHandle handle) : m_handle(std::move(handle)) {}
    ScheduledCallGuard(const ScheduledCallGuard&) = delete;
    ScheduledCallGuard& operator=(const ScheduledCallGuard&) = delete;
    ~ScheduledCallGuard()
    {
        if (m_handle)
            m_handle->cancel();
    }

private:
    ScheduledCallHandle m_handle;
};

class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic seconds (arbitrary origin).
    virtual double now() const = 0;
    // Wall-clock time.
    virtual QDateTime currentDateTime() const = 0;

    // Runs `fn` once after `delaySeconds` (0 = next event-loop turn) on the calling thread's event loop.
    virtual ScheduledCallHandle schedule(double delaySeconds, std::function<void()> fn) = 0;

    // Runs `fn` on the next event-loop turn of the calling thread.
    ScheduledCallHandle nextTurn(std::function<void()> fn) { return schedule(0, std::move(fn)); }

    // Suspends the awaiting coroutine for `seconds` of this clock's time; throws CancelledError when `token`
    // is cancelled first.
    QCoro::Task<> sleep(double seconds);
    QCoro::Task<> sleep(double seconds, const CancellationToken& token);

    // The real clock, shared by the app.
    static Clock& system();
};

// Real time, through Qt timers on the calling thread.
class SystemClock final : public Clock {
public:
    double now() const override;
    QDateTime currentDateTime() const override;
    ScheduledCallHandle schedule(double delaySeconds, std::function<void()> fn) override;
};

// Time that moves only when a test says so. Calls due at the same instant run in the order they were scheduled.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(QDateTime start = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
    ~VirtualClock() override;

    double now() const override { return m_now; }
    QDateTime currentDateTime() const override;
    ScheduledCallHandle schedule(double delaySeconds, std::function<void()> fn) override;

    // Moves time forward by `seconds`, running every call that falls due on the way (in time order, with
    // now() set to each call's due time). Calls scheduled by those calls run too if they fall inside the span.
    void advance(double seconds);
    // Runs the calls due at the current instant (delay 0).
    void runDue() { advance(0); }
    // Number of calls still scheduled.
    int pendingCount() const;

private:
    struct Entry;
    double m_now = 0;
    QDateTime m_start;
    quint64 m_sequence = 0;
    std::shared_ptr<QList<std::shared_ptr<Entry>>> m_entries;
};

} // namespace orvex
