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
#include <utility>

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
    return pausedAt ? *pausedAt : Clock::system().now() + offset;
}

bool SkippingClock::State::paused()
{
    std::lock_guard lock(mutex);
    return pausedAt.has_value();
}

void SkippingClock::State::rearm(const std::shared_ptr<State>& self)
{
    std::vector<std::shared_ptr<Call>> pending;
    {
        std::lock_guard lock(mutex);
        for (const std::weak_ptr<Call>& weak : calls) {
            if (auto held = weak.lock(); held && !held->finished)
                pending.push_back(std::move(held));
        }
    }
    for (const std::shared_ptr<Call>& call : pending) {
        detail::postTo(call->anchor, [self, call] {
            if (!call->finished && call->timer)
                call->timer->start(Call::milliseconds(call->due - self->now()));
        });
    }
}

double SkippingClock::now() const
{
    return m_state->now();
}

QDateTime SkippingClock::currentDateTime() const
{
    std::lock_guard lock(m_state->mutex);
    const double offset = m_state->pausedAt ? *m_state->pausedAt - Clock::system().now() : m_state->offset;
    return QDateTime::currentDateTime().addMSecs(qint64(std::llround(offset * 1000.0)));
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
    QObject::connect(timer, &QTimer::timeout, timer, [timer, call, state = m_state, fn = std::move(fn)] {
        // A paused clock's calls wait for resume(), which starts their timers again; one that fires between a
        // resume or a skip and its re-arming runs only when due on the clock.
        if (state->paused())
            return;
        if (const double left = call->due - state->now(); left > 0.0005) {
            timer->start(Call::milliseconds(left));
            return;
        }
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
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->pausedAt)
            *m_state->pausedAt += std::max(0.0, seconds);
        else
            m_state->offset += std::max(0.0, seconds);
    }
    m_state->rearm(m_state);
}

void SkippingClock::pause()
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->pausedAt)
        m_state->pausedAt = Clock::system().now() + m_state->offset;
}

void SkippingClock::resume()
{
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->pausedAt)
            return;
        m_state->offset = *std::exchange(m_state->pausedAt, std::nullopt) - Clock::system().now();
    }
    m_state->rearm(m_state);
}

} // namespace orvex::test
