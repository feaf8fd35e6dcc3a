#include "Orvex/Platform/Clock.h"

#include "Orvex/Platform/Async.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace orvex {

QCoro::Task<> Clock::sleep(double seconds)
{
    AsyncPromise<void> promise;
    auto call = schedule(seconds, [promise]() mutable { promise.resolve(); });
    co_await promise.future();
}

QCoro::Task<> Clock::sleep(double seconds, const CancellationToken& token)
{
    token.throwIfCancelled();
    AsyncPromise<void> promise;
    auto call = schedule(seconds, [promise]() mutable { promise.resolve(); });
    const int id = token.onCancel([promise]() mutable { promise.rejectWith(CancelledError()); });
    struct Cleanup {
        ScheduledCallHandle call;
        CancellationToken token;
        int id;
        ~Cleanup()
        {
            call->cancel();
            token.removeCallback(id);
        }
    } cleanup{call, token, id};
    co_await promise.future();
}

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

// ---- SystemClock ----

namespace {
QElapsedTimer& monotonic()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}

class TimerCall final : public ScheduledCall {
public:
    explicit TimerCall(QTimer* timer) : m_timer(timer) {}
    void cancel() override
    {
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater();
            m_timer = nullptr;
        }
    }
    bool isActive() const override { return m_timer && m_timer->isActive(); }

private:
    QPointer<QTimer> m_timer;
};
} // namespace

double SystemClock::now() const
{
    return double(monotonic().nsecsElapsed()) / 1e9;
}

QDateTime SystemClock::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

ScheduledCallHandle SystemClock::schedule(double delaySeconds, std::function<void()> fn)
{
    // The timer lives in the calling thread (parented to that thread's anchor), so it fires there.
    auto* timer = new QTimer(detail::threadAnchor());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    const double ms = std::isfinite(delaySeconds) ? std::clamp(delaySeconds * 1000.0, 0.0, 2.0e9) : 2.0e9;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn = std::move(fn)] {
        timer->deleteLater();
        fn();
    });
    timer->start(int(std::ceil(ms)));
    return std::make_shared<TimerCall>(timer);
}

// ---- VirtualClock ----

struct VirtualClock::Entry {
    double due = 0;
    quint64 sequence = 0;
    std::function<void()> fn;
    bool cancelled = false;
};

namespace {
class VirtualCall final : public ScheduledCall {
public:
    explicit VirtualCall(std::weak_ptr<void> entry, std::function<bool()> active, std::function<void()> cancel)
        : m_entry(std::move(entry)), m_active(std::move(active)), m_cancel(std::move(cancel))
    {
    }
    void cancel() override
    {
        if (!m_entry.expired())
            m_cancel();
    }
    bool isActive() const override { return !m_entry.expired() && m_active(); }

private:
    std::weak_ptr<void> m_entry;
    std::function<bool()> m_active;
    std::function<void()> m_cancel;
};
} // namespace

VirtualClock::VirtualClock(QDateTime start)
    : m_start(std::move(start)), m_entries(std::make_shared<QList<std::shared_ptr<Entry>>>())
{
}

VirtualClock::~VirtualClock() = default;

QDateTime VirtualClock::currentDateTime() const
{
    return m_start.addMSecs(qint64(std::llround(m_now * 1000.0)));
}

ScheduledCallHandle VirtualClock::schedule(double delaySeconds, std::function<void()> fn)
{
    auto entry = std::make_shared<Entry>();
    entry->due = m_now + std::max(0.0, std::isfinite(delaySeconds) ? delaySeconds : 1e12);
    entry->sequence = m_sequence++;
    entry->fn = std::move(fn);
    m_entries->append(entry);
    std::weak_ptr<Entry> weak = entry;
    return std::make_shared<VirtualCall>(
        entry,
        [weak] {
            auto e = weak.lock();
            return e && !e->cancelled;
        },
        [weak] {
            if (auto e = weak.lock()) {
                e->cancelled = true;
                e->fn = nullptr;
            }
        });
}

void VirtualClock::advance(double seconds)
{
    const double target = m_now + std::max(0.0, seconds);
    // Keep the list alive even if a callback destroys this clock's owner mid-run.
    auto entries = m_entries;
    for (;;) {
        // The earliest due entry (ties by sequence) at or before the target.
        std::shared_ptr<Entry> next;
        qsizetype index = -1;
        for (qsizetype i = 0; i < entries->size(); ++i) {
            const auto& e = entries->at(i);
            if (e->cancelled)
                continue;
            if (e->due <= target + 1e-9 &&
                (!next || e->due < next->due || (e->due == next->due && e->sequence < next->sequence))) {
                next = e;
                index = i;
            }
        }
        if (!next)
            break;
        entries->removeAt(index);
        m_now = std::max(m_now, next->due);
        auto fn = std::move(next->fn);
        next->cancelled = true;
        if (fn)
            fn();
    }
    entries->removeIf([](const std::shared_ptr<Entry>& e) { return e->cancelled; });
    m_now = target;
}

int VirtualClock::pendingCount() const
{
    return int(std::count_if(m_entries->begin(), m_entries->end(),
                             [](const std::shared_ptr<Entry>& e) { return !e->cancelled; }));
}

} // namespace orvex
