// The async toolkit every protocol and service builds on, on top of QCoro tasks:
// - AsyncPromise / AsyncFuture: a value produced by a callback and awaited by one coroutine;
// - ResumeState: finish a waiting caller exactly once;
// - CancellationSource / CancellationToken: cancellation that awaited operations honour;
// - withTimeout / withCancellation: bound any awaited task;
// - AsyncChannel<T> and AsyncByteStream: single-consumer queues for incoming data;
// - Serializer: one operation of a "serial object" at a time;
// - runInBackground: CPU-heavy work on QtConcurrent, awaited.
//
// Resumption is always queued to the awaiting thread's event loop, never run inside the completing callback:
// a callback that completes a promise (a socket read, a timer) is never re-entered by the code that awaited it,
// and completions from worker threads land on the awaiting thread.
#pragma once

#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/OrvexError.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace orvex {

namespace detail {
// A QObject living in the given thread, used to queue resumptions there. Created on first use per thread.
QObject* threadAnchor();
// Queues `fn` to run on `anchor`'s thread; dropped silently when the anchor is gone.
void postTo(QObject* anchor, std::function<void()> fn);

template<class T>
using StoredType = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
} // namespace detail

// Finishes a waiting caller exactly once, whichever of several callbacks (reply, error, time-out) comes first.
class ResumeState {
public:
    // True for the first caller only.
    bool tryResume() { return !m_resumed.exchange(true, std::memory_order_acq_rel); }
    bool hasResumed() const { return m_resumed.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_resumed{false};
};

template<class T>
class AsyncFuture;

// The producing side. Copies share one state; the first resolve/reject wins, later ones return false.
// Thread-safe: may be completed from any thread.
template<class T>
class AsyncPromise {
public:
    using Stored = detail::StoredType<T>;

    AsyncPromise() : m_state(std::make_shared<State>()) {}

    template<class U = T>
        requires(!std::is_void_v<U>)
    bool resolve(U value)
    {
        return complete(Stored(std::move(value)), nullptr);
    }
    template<class U = T>
        requires(std::is_void_v<U>)
    bool resolve()
    {
        return complete(Stored{}, nullptr);
    }
    bool reject(std::exception_ptr error) { return complete(std::nullopt, std::move(error)); }
    template<class E>
    bool rejectWith(E error)
    {
        return reject(std::make_exception_ptr(std::move(error)));
    }
    bool isDone() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->done;
    }

    AsyncFuture<T> future() const;

private:
    friend class AsyncFuture<T>;
    struct State {
        mutable QMutex mutex;
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        QPointer<QObject> waiterAnchor;
    };

    bool complete(std::optional<Stored> value, std::exception_ptr error)
    {
        std::coroutine_handle<> waiter;
        QPointer<QObject> anchor;
        {
            QMutexLocker lock(&m_state->mutex);
            if (m_state->done)
                return false;
            m_state->done = true;
            m_state->value = std::move(value);
            m_state->error = std::move(error);
            waiter = std::exchange(m_state->waiter, {});
            anchor = m_state->waiterAnchor;
        }
        if (waiter)
            detail::postTo(anchor, [waiter, keep = m_state] { waiter.resume(); });
        return true;
    }

    std::shared_ptr<State> m_state;
};

// The awaiting side: `T value = co_await promise.future();` rethrows the rejection's exception.
template<class T>
class AsyncFuture {
public:
    using State = typename AsyncPromise<T>::State;
    explicit AsyncFuture(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    bool await_ready() const noexcept
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->done;
    }
    bool await_suspend(std::coroutine_handle<> handle)
    {
        QMutexLocker lock(&m_state->mutex);
        if (m_state->done)
            return false; // completed between await_ready and here: continue at once
        m_state->waiter = handle;
        m_state->waiterAnchor = detail::threadAnchor();
        return true;
    }
    T await_resume()
    {
        QMutexLocker lock(&m_state->mutex);
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_state->value);
    }

private:
    std::shared_ptr<State> m_state;
};

template<class T>
AsyncFuture<T> AsyncPromise<T>::future() const
{
    return AsyncFuture<T>(m_state);
}

// Cancellation: the source cancels, tokens observe. A default-constructed token is never cancelled.
class CancellationToken {
public:
    CancellationToken() = default;
    bool isCancelled() const;
    void throwIfCancelled() const;
    // Calls `fn` once when cancelled (at once if already cancelled). Returns an id for removeCallback.
    int onCancel(std::function<void()> fn) const;
    void removeCallback(int id) const;
    bool canBeCancelled() const { return static_cast<bool>(m_state); }

private:
    friend class CancellationSource;
    struct State {
        QMutex mutex;
        bool cancelled = false;
        int nextId = 1;
        std::map<int, std::function<void()>> callbacks;
    };
    explicit CancellationToken(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

class CancellationSource {
public:
    CancellationSource();
    CancellationToken token() const { return CancellationToken(m_state); }
    void cancel();
    bool isCancelled() const;

private:
    std::shared_ptr<CancellationToken::State> m_state;
};

namespace detail {
template<class T>
QCoro::Task<> forwardTo(QCoro::Task<T> task, AsyncPromise<T> promise)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            promise.resolve();
        } else {
            promise.resolve(co_await task);
        }
    } catch (...) {
        promise.reject(std::current_exception());
    }
}
} // namespace detail

// Starts (or keeps running) `task` and returns its result, unless `seconds` of `clock` time pass first, in which
// case the exception made by `onTimeout` is thrown and the late result is ignored.
template<class T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, double seconds,
                           std::function<std::exception_ptr()> onTimeout = {}, Clock& clock = Clock::system())
{
    AsyncPromise<T> promise;
    auto timer = clock.schedule(seconds, [promise, onTimeout]() mutable {
        promise.reject(onTimeout ? onTimeout() : std::make_exception_ptr(TimeoutError()));
    });
    detail::forwardTo(std::move(task), promise);
    ScheduledCallGuard cancelTimer(timer);
    co_return co_await promise.future();
}

// Returns the task's result unless `token` is cancelled first (then CancelledError; the late result is ignored).
template<class T>
QCoro::Task<T> withCancellation(QCoro::Task<T> task, CancellationToken token)
{
    if (!token.canBeCancelled())
        co_return co_await task;
    token.throwIfCancelled();
    AsyncPromise<T> promise;
    int id = token.onCancel([promise]() mutable { promise.rejectWith(CancelledError()); });
    detail::forwardTo(std::move(task), promise);
    struct Remove {
        CancellationToken token;
        int id;
        ~Remove() { token.removeCallback(id); }
    } remove{token, id};
    co_return co_await promise.future();
}

// A single-consumer queue of values: producers send (from the owning thread), one coroutine receives.
// `finish` ends the stream: receive drains what is queued, then returns nullopt (or throws the finish error).
template<class T>
class AsyncChannel {
public:
    explicit AsyncChannel(std::size_t capacity = 0) : m_capacity(capacity) {}
    ~AsyncChannel() { finish(); }
    AsyncChannel(const AsyncChannel&) = delete;
    AsyncChannel& operator=(const AsyncChannel&) = delete;

    // False when the channel is finished, or full (capacity > 0) and the value was dropped.
    bool send(T value)
    {
        if (m_finished)
            return false;
        if (m_waiter) {
            auto waiter = std::move(*m_waiter);
            m_waiter.reset();
            waiter.resolve(std::optional<T>(std::move(value)));
            return true;
        }
        if (m_capacity > 0 && m_queue.size() >= m_capacity)
            return false;
        m_queue.push_back(std::move(value));
        return true;
    }

    void finish(std::exception_ptr error = nullptr)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_error = error;
        if (m_waiter) {
            auto waiter = std::move(*m_waiter);
            m_waiter.reset();
            if (m_error)
                waiter.reject(m_error);
            else
                waiter.resolve(std::optional<T>());
        }
    }

    bool isFinished() const { return m_finished; }
    std::size_t queuedCount() const { return m_queue.size(); }

    // The next value; nullopt once finished and drained. With a time-out, throws the error made by `onTimeout`
    // (TimeoutError by default) and takes nothing from the queue.
    QCoro::Task<std::optional<T>> receive(std::optional<double> timeoutSeconds = std::nullopt,
                                          std::function<std::exception_ptr()> onTimeout = {},
                                          Clock& clock = Clock::system())
    {
        if (!m_queue.empty()) {
            T value = std::move(m_queue.front());
            m_queue.pop_front();
            co_return std::optional<T>(std::move(value));
        }
        if (m_finished) {
            if (m_error)
                std::rethrow_exception(m_error);
            co_return std::nullopt;
        }
        if (m_waiter)
            throw OrvexError(QStringLiteral("AsyncChannel 只允許一個接收者"));
        AsyncPromise<std::optional<T>> promise;
        m_waiter = promise;
        ScheduledCallHandle timer;
        if (timeoutSeconds) {
            std::weak_ptr<int> alive = m_alive;
            timer = clock.schedule(*timeoutSeconds, [this, alive, promise, onTimeout]() mutable {
                if (alive.expired())
                    return;
                if (m_waiter && !promise.isDone()) {
                    m_waiter.reset();
                    promise.reject(onTimeout ? onTimeout() : std::make_exception_ptr(TimeoutError()));
                }
            });
        }
        ScheduledCallGuard cancelTimer(timer);
        co_return co_await promise.future();
    }

private:
    std::size_t m_capacity;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::deque<T> m_queue;
    std::optional<AsyncPromise<std::optional<T>>> m_waiter;
    bool m_finished = false;
    std::exception_ptr m_error;
};

// Incoming bytes for one reader: the producer appends, the reader awaits at least `minLength` bytes.
// Bytes are consumed by offset (no copy of the remainder per read).
class AsyncByteStream {
public:
    AsyncByteStream() = default;
    ~AsyncByteStream() { finish(); }
    AsyncByteStream(const AsyncByteStream&) = delete;
    AsyncByteStream& operator=(const AsyncByteStream&) = delete;

    void append(const QByteArray& bytes);
    // Ends the stream; pending and later reads get what is buffered, then an empty result (or the error).
    void finish(std::exception_ptr error = nullptr);
    bool isFinished() const { return m_finished; }
    qsizetype available() const { return m_buffer.size() - m_offset; }

    // Between minLength and maxLength bytes (maxLength < 0: everything buffered). Returns fewer than minLength
    // only at the end of the stream. With a time-out, throws (TimeoutError by default) and consumes nothing.
    QCoro::Task<QByteArray> read(qsizetype minLength, qsizetype maxLength,
                                 std::optional<double> timeoutSeconds = std::nullopt,
                                 std::function<std::exception_ptr()> onTimeout = {}, Clock& clock = Clock::system());
    // Exactly n bytes, or throws (OrvexError "連線已關閉" at the end of the stream, or the time-out error).
    QCoro::Task<QByteArray> readExactly(qsizetype n, std::optional<double> timeoutSeconds = std::nullopt,
                                        std::function<std::exception_ptr()> onTimeout = {},
                                        Clock& clock = Clock::system());

private:
    QByteArray take(qsizetype maxLength);
    void wakeWaiter();

    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    bool m_finished = false;
    std::exception_ptr m_error;
    qsizetype m_waitingFor = 0;
    std::optional<AsyncPromise<void>> m_waiter;
};

// Runs the operations of one "serial object" one at a time, in the order they were started.
class Serializer {
public:
    // `operation` is a callable returning QCoro::Task<T>; it starts when every earlier operation has finished.
    template<class F>
    auto run(F operation) -> std::invoke_result_t<F>
    {
        co_await acquire();
        struct Release {
            Serializer* self;
            ~Release() { self->release(); }
        } release{this};
        co_return co_await operation();
    }

    bool isBusy() const { return m_busy; }

private:
    QCoro::Task<> acquire();
    void release();

    bool m_busy = false;
    std::deque<AsyncPromise<void>> m_waiting;
};

// The pool for the app's own long work (parsing, measuring, saving, joining lines, blocking lookups). Not Qt's
// global pool: the raster paint engine splits large fills, blurs and image conversions across that one and the
// window's thread waits for the pieces, so a drive measured there would hold up every paint behind it.
QThreadPool* backgroundPool();

// Lets go of `value` on a worker of backgroundPool: the last holder of a recorded drive's lists (half a million
// points, legs or lines) would otherwise free them on the calling thread, the window's.
template<class T>
void letGoOnWorker(T value)
{
    backgroundPool()->start([held = std::make_shared<T>(std::move(value))]() mutable { held.reset(); });
}

// Short work the user is waiting for (an edit held until a copy it needs is made): threads of their own that keep
// the window's priority, so that a busy machine does not keep the user waiting behind everything else.
QThreadPool* waitedWorkPool();

// At quit: waits at most `seconds` for the work queued on the background pool to finish (queued work still runs: a
// token or file save among it must not be lost). False when some is still running then.
bool finishBackgroundWork(double seconds);

// Called first by work run on the background pool: lowers the calling thread's scheduling weight once, so that when
// every core is busy the window's thread (and the pool threads it waits on for a paint) get the CPU first.
void yieldToTheWindow();

// Runs `fn` on the background pool and awaits its result on the calling thread; exceptions are carried.
template<class F>
auto runInBackground(F fn) -> QCoro::Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    using Outcome = std::variant<detail::StoredType<R>, std::exception_ptr>;
    QFuture<Outcome> future = QtConcurrent::run(backgroundPool(), [fn = std::move(fn)]() mutable -> Outcome {
        yieldToTheWindow();
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                return Outcome(std::in_place_index<0>);
            } else {
                return Outcome(std::in_place_index<0>, fn());
            }
        } catch (...) {
            return Outcome(std::in_place_index<1>, std::current_exception());
        }
    });
    Outcome outcome = co_await future;
    if (outcome.index() == 1)
        std::rethrow_exception(std::get<1>(outcome));
    if constexpr (!std::is_void_v<R>)
        co_return std::move(std::get<0>(outcome));
}

// Starts a task whose result nobody awaits; an exception it ends with is written to the system log.
void detachTask(QCoro::Task<> task, const char* what);

} // namespace orvex
