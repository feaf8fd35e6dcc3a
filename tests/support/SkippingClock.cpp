// Each call is a timer on its caller's thread, as with the system clock; a skip re-arms every pending timer there
// for what is left of its wait on the moved clock.
#include "tests/support/SkippingClock.h"

#include "Orvex/Platform/Async.h"

#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace orvex::test {

struct SkippingClock::Call final : ScheduledCall {
    QPointer<QObject> anchor;
    QPointer<QTimer> timer; // touched on the anchor's thread only
    double due = 0;
    std::atomic<bool> finished{false};

    void cancel() override
    {
        if (finished.exchange(true))
            return;
        QPointer<QTimer> held = timer;
        detail::postTo(anchor, [held] {
            if (held)
                held->deleteLater();
        });
    }
    bool isActive() const override { return !finished; }

    static int milliseconds(double seconds)
    {
        const double ms = std::isfinite(seconds) ? std::clamp(seconds * 1000.0, 0.0, 2.0e9) : 2.0e9;
        return int(std::ceil(ms));
    }
};

double SkippingClock::State::now()
{
    std::lock_guard lock(mutex);
    return Clock::system().now() + offset;
}

double SkippingClock::now() const
{
    return m_state->now();
}

QDateTime SkippingClock::currentDateTime() const
{
    std::lock_guard lock(m_state->mutex);
    return QDateTime::currentDateTime().addMSecs(qint64(std::llround(m_state->offset * 1000.0)));
}

ScheduledCallHandle SkippingClock::schedule(double delaySeconds, std::function<void()> fn)
{
    auto call = std::make_shared<Call>();
    call->anchor = detail::threadAnchor();
    call->due = now() + std::max(0.0, std::isfinite(delaySeconds) ? delaySeconds : 1e12);
    auto* timer = new QTimer(call->anchor.data());
    call->timer = timer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // The timer holds the call (a caller may drop its handle): it runs once, unless cancelled first.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, call, fn = std::move(fn)] {
        timer->deleteLater();
        if (!call->finished.exchange(true))
            fn();
    });
    timer->start(Call::milliseconds(delaySeconds));
    {
        std::lock_guard lock(m_state->mutex);
        std::erase_if(m_state->calls, [](const std::weak_ptr<Call>& weak) {
            auto held = weak.lock();
            return !held || held->finished;
        });
        m_state->calls.push_back(call);
    }
    return call;
}

void SkippingClock::skip(double seconds)
{
    std::vector<std::shared_ptr<Call>> pending;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->offset += std::max(0.0, seconds);
        for (const std::weak_ptr<Call>& weak : m_state->calls) {
            if (auto held = weak.lock(); held && !held->finished)
                pending.push_back(std::move(held));
        }
    }
    for (const std::shared_ptr<Call>& call : pending) {
        detail::postTo(call->anchor, [state = m_state, call] {
            if (!call->finished && call->timer)
                call->timer->start(Call::milliseconds(call->due - state->now()));
        });
    }
}

} // namespace orvex::test
