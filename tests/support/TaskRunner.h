// Runs coroutines to completion inside tests, with a bound so a hung coroutine fails the test instead of CI.
#pragma once

#include "Orvex/Platform/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace orvex::test {

// Real-time bounds are a safety net against hangs, not a measure: under the sanitizers (make test-sanitize sets
// ORVEX_SANITIZED) every step runs several times slower, so the net widens accordingly.
inline int realTimeScale()
{
    static const int scale = qEnvironmentVariableIsSet("ORVEX_SANITIZED") ? 4 : 1;
    return scale;
}

struct TaskTimedOut : std::runtime_error {
    TaskTimedOut() : std::runtime_error("task did not finish in time") {}
};

// Runs `task` until it finishes (returning its value or rethrowing its exception) or `timeoutMs` of real time
// pass (then the test fails and TaskTimedOut is thrown).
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

// Runs `task` until it finishes (returning its value or rethrowing its exception) or `timeoutMs` of real time
// pass (then the test fails and TaskTimedOut is thrown).
template<class T>
T runTask(QCoro::Task<T> task, int timeoutMs = 10000)
{
    timeoutMs *= realTimeScale();
    auto state = std::make_shared<detail::RunState<T>>();
    detail::drive(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(timeoutMs, &loop, [&] { loop.quit(); });
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done) {
        ADD_FAILURE() << "coroutine still running after " << timeoutMs << " ms";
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
// TaskTimedOut after `timeoutMs` of real time (widened under the sanitizers like every bound here).
template<class T>
T awaitLaunched(const std::shared_ptr<detail::RunState<T>>& state, int timeoutMs = 10000);

// Lets queued events (resumed coroutines, queued signals) run.
inline void processEvents(int rounds = 3)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Processes events until `condition` holds or `timeoutMs` of real time pass; returns whether it holds.
template<class F>
bool waitUntil(F condition, int timeoutMs = 5000)
{
    timeoutMs *= realTimeScale();
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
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
