// Runs coroutines to completion inside tests, with a bound so a hung coroutine fails the test instead of CI.
#pragma once

#include "Orvex/Platform/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <variant>

namespace orvex::test {

// Real-time bounds are a safety net against hangs, not a measure: under the sanitizers (make test-sanitize sets
// ORVEX_SANITIZED) every step runs several times slower, and on a machine whose cores are all busy (the suite's
// other jobs, builds beside it) a step that starts processes or waits for a peer's turn runs slower by about the
// number of threads waiting for each core. The net widens by both.
namespace detail {
// Threads wanting a core, per core: the larger of the one-minute load average and the threads ready to run right
// now (the average lags a load that has just come), never below 1, and at most 6 so that a real hang still ends.
inline double loadPerCore()
{
    static const double cores = std::max(1u, std::thread::hardware_concurrency());
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    // "8.75 3.58 1.36 13/225 10230": the averages, then running/total threads (this one included).
    const QList<QByteArray> fields = file.readLine().simplified().split(' ');
    const double average = fields.value(0).toDouble();
    const double running = fields.value(3).split('/').value(0).toDouble() - 1;
    return std::clamp(std::max(average, running) / cores, 1.0, 6.0);
}
} // namespace detail

// The factor for a bound taken now.
inline int realTimeScale()
{
    static const int sanitized = qEnvironmentVariableIsSet("ORVEX_SANITIZED") ? 4 : 1;
    return int(std::ceil(sanitized * detail::loadPerCore()));
}

// A real-time bound of `baseMs` on a quiet machine, measured from its construction. It runs out only when the
// time passed exceeds the base widened by the machine's state at that moment, so a load that comes while a test
// waits stretches the bound too, while a hang on a quiet machine still ends after the base (times the
// sanitizers' factor).
class HangBound {
public:
    explicit HangBound(int baseMs) : m_baseMs(baseMs), m_limitMs(qint64(baseMs) * realTimeScale()) { m_clock.start(); }
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    // Looks at the machine only once the bound as it stood has passed: waits poll this every few milliseconds.
    bool expired() const
    {
        if (m_clock.elapsed() <= m_limitMs)
            return false;
        // Never narrows: a bound once widened by a load stays widened after the load goes.
        m_limitMs = std::max(m_limitMs, qint64(m_baseMs) * realTimeScale());
        return m_clock.elapsed() > m_limitMs;
    }
    qint64 remainingMs() const { return std::max<qint64>(0, m_limitMs - m_clock.elapsed()); }

private:
    QElapsedTimer m_clock;
    int m_baseMs;
    mutable qint64 m_limitMs;
};

struct TaskTimedOut : std::runtime_error {
    TaskTimedOut() : std::runtime_error("task did not finish in time") {}
};

namespace detail {
template<class T>
struct RunState {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};

// Shared state instead of references: after a time-out the coroutine may still resume later and must not
// write into a dead stack frame.
template<class T>
QCoro::Task<> drive(QCoro::Task<T> inner, std::shared_ptr<RunState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await inner;
            state->value.emplace();
        } else {
            state->value.emplace(co_await inner);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}
} // namespace detail

// Runs `task` until it finishes (returning its value or rethrowing its exception) or its bound of `timeoutMs`
// (a HangBound) runs out (then the test fails and TaskTimedOut is thrown).
template<class T>
T runTask(QCoro::Task<T> task, int timeoutMs = 10000)
{
    const HangBound bound(timeoutMs);
    auto state = std::make_shared<detail::RunState<T>>();
    detail::drive(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        // The loop sleeps until the task ends; at the bound it looks at the machine again and sleeps on while
        // the bound has widened.
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
            if (bound.expired())
                loop.quit();
            else
                deadline.start(int(bound.remainingMs()) + 1);
        });
        deadline.start(int(bound.remainingMs()) + 1);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done) {
        ADD_FAILURE() << "coroutine still running after " << bound.elapsedMs() << " ms (bound " << timeoutMs
                      << " ms on a quiet machine)";
        throw TaskTimedOut();
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// Starts `task` without waiting for it, for tests that act on a peer while the task runs; `awaitLaunched` then
// collects its outcome.
template<class T>
std::shared_ptr<detail::RunState<T>> launchTask(QCoro::Task<T> task)
{
    auto state = std::make_shared<detail::RunState<T>>();
    detail::drive(std::move(task), state);
    return state;
}

// Processes events until a launched task has finished (its value returned, its exception rethrown), or throws
// TaskTimedOut when its bound of `timeoutMs` (a HangBound, like every bound here) runs out.
template<class T>
T awaitLaunched(const std::shared_ptr<detail::RunState<T>>& state, int timeoutMs = 10000);

// Lets queued events (resumed coroutines, queued signals) run.
inline void processEvents(int rounds = 3)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Processes events until `condition` holds or the bound of `timeoutMs` (widened as above) runs out; returns whether
// it holds.
template<class F>
bool waitUntil(F condition, int timeoutMs = 5000)
{
    const HangBound bound(timeoutMs);
    while (!condition()) {
        if (bound.expired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

template<class T>
T awaitLaunched(const std::shared_ptr<detail::RunState<T>>& state, int timeoutMs)
{
    if (!waitUntil([&] { return state->done; }, timeoutMs))
        throw TaskTimedOut();
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// Advances virtual time in steps, letting the event loop run between steps so coroutines woken by one step
// can schedule the next wait before time moves on.
inline void advanceAndSettle(VirtualClock& clock, double seconds, double step = 0.1)
{
    processEvents();
    double remaining = seconds;
    while (remaining > 1e-9) {
        const double delta = std::min(step, remaining);
        clock.advance(delta);
        processEvents();
        remaining -= delta;
    }
    clock.runDue();
    processEvents();
}

} // namespace orvex::test
