#include "Orvex/Platform/Async.h"

#include "Orvex/Platform/SystemLog.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QThreadStorage>

#include <algorithm>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvex {

namespace detail {

QObject* threadAnchor()
{
    // One anchor per thread, owned by that thread's storage so it dies with the thread.
    static QThreadStorage<QObject*> anchors;
    if (!anchors.hasLocalData())
        anchors.setLocalData(new QObject());
    return anchors.localData();
}

void postTo(QObject* anchor, std::function<void()> fn)
{
    if (!anchor)
        return;
    QMetaObject::invokeMethod(anchor, std::move(fn), Qt::QueuedConnection);
}

} // namespace detail

// ---- CancellationToken ----

bool CancellationToken::isCancelled() const
{
    if (!m_state)
        return false;
    QMutexLocker lock(&m_state->mutex);
    return m_state->cancelled;
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancelledError();
}

int CancellationToken::onCancel(std::function<void()> fn) const
{
    if (!m_state)
        return 0;
    {
        QMutexLocker lock(&m_state->mutex);
        if (!m_state->cancelled) {
            const int id = m_state->nextId++;
            m_state->callbacks.emplace(id, std::move(fn));
            return id;
        }
    }
    fn();
    return 0;
}

void CancellationToken::removeCallback(int id) const
{
    if (!m_state || id == 0)
        return;
    QMutexLocker lock(&m_state->mutex);
    m_state->callbacks.erase(id);
}

CancellationSource::CancellationSource() : m_state(std::make_shared<CancellationToken::State>()) {}

void CancellationSource::cancel()
{
    std::map<int, std::function<void()>> callbacks;
    {
        QMutexLocker lock(&m_state->mutex);
        if (m_state->cancelled)
            return;
        m_state->cancelled = true;
        callbacks.swap(m_state->callbacks);
    }
    for (auto& [id, fn] : callbacks)
        fn();
}

bool CancellationSource::isCancelled() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->cancelled;
}

// ---- AsyncByteStream ----

void AsyncByteStream::append(const QByteArray& bytes)
{
    if (m_finished || bytes.isEmpty())
        return;
    // Drop the consumed prefix once it dominates the buffer, so memory stays bounded without a copy per read.
    if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes);
    wakeWaiter();
}

void AsyncByteStream::finish(std::exception_ptr error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_error = error;
    if (m_waiter) {
        auto waiter = std::move(*m_waiter);
        m_waiter.reset();
        waiter.resolve();
    }
}

void AsyncByteStream::wakeWaiter()
{
    if (m_waiter && available() >= m_waitingFor) {
        auto waiter = std::move(*m_waiter);
        m_waiter.reset();
        waiter.resolve();
    }
}

QByteArray AsyncByteStream::take(qsizetype maxLength)
{
    qsizetype n = available();
    if (maxLength >= 0)
        n = std::min(n, maxLength);
    QByteArray out = m_buffer.mid(m_offset, n);
    m_offset += n;
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    return out;
}

QCoro::Task<QByteArray> AsyncByteStream::read(qsizetype minLength, qsizetype maxLength,
                                              std::optional<double> timeoutSeconds,
                                              std::function<std::exception_ptr()> onTimeout, Clock& clock)
{
    minLength = std::max<qsizetype>(minLength, 1);
    if (maxLength >= 0 && maxLength < minLength)
        maxLength = minLength;
    while (available() < minLength) {
        if (m_finished) {
            if (available() > 0)
                co_return take(maxLength);
            if (m_error)
                std::rethrow_exception(m_error);
            co_return QByteArray();
        }
        if (m_waiter)
            throw OrvexError(QStringLiteral("AsyncByteStream 只允許一個讀取者"));
        AsyncPromise<void> promise;
        m_waiter = promise;
        m_waitingFor = minLength;
        ScheduledCallHandle timer;
        if (timeoutSeconds) {
            std::weak_ptr<int> alive = m_alive;
            timer = clock.schedule(*timeoutSeconds, [this, alive, promise, onTimeout]() mutable {
                if (alive.expired() || promise.isDone())
                    return;
                m_waiter.reset();
                promise.reject(onTimeout ? onTimeout() : std::make_exception_ptr(TimeoutError()));
            });
        }
        std::weak_ptr<int> alive = m_alive;
        try {
            co_await promise.future();
        } catch (...) {
            if (timer)
                timer->cancel();
            throw;
        }
        if (timer)
            timer->cancel();
        if (alive.expired())
            co_return QByteArray();
    }
    co_return take(maxLength);
}

QCoro::Task<QByteArray> AsyncByteStream::readExactly(qsizetype n, std::optional<double> timeoutSeconds,
                                                     std::function<std::exception_ptr()> onTimeout, Clock& clock)
{
    if (n <= 0)
        co_return QByteArray();
    QByteArray bytes = co_await read(n, n, timeoutSeconds, std::move(onTimeout), clock);
    if (bytes.size() < n)
        throw OrvexError(QStringLiteral("連線已關閉"));
    co_return bytes;
}

// ---- Serializer ----

QCoro::Task<> Serializer::acquire()
{
    if (!m_busy) {
        m_busy = true;
        co_return;
    }
    AsyncPromise<void> turn;
    m_waiting.push_back(turn);
    co_await turn.future();
    // release() handed the busy flag straight to us.
}

void Serializer::release()
{
    if (m_waiting.empty()) {
        m_busy = false;
        return;
    }
    AsyncPromise<void> next = std::move(m_waiting.front());
    m_waiting.pop_front();
    next.resolve();
}

// ---- backgroundPool ----

QThreadPool* backgroundPool()
{
    // Made once and never destroyed: work still queued at exit must not find it gone.
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("orvex-background"));
        p->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        return p;
    }();
    return pool;
}

QThreadPool* waitedWorkPool()
{
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("orvex-waited"));
        p->setMaxThreadCount(2);
        return p;
    }();
    return pool;
}

bool finishBackgroundWork(double seconds)
{
    return backgroundPool()->waitForDone(int(seconds * 1000));
}

void yieldToTheWindow()
{
    // Per thread on Linux: a nice value set by thread id applies to that thread alone.
    constexpr int kBackgroundNice = 10;
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), kBackgroundNice);
}

// ---- detachTask ----

namespace {
QCoro::Task<> runDetached(QCoro::Task<> task, QByteArray what)
{
    try {
        co_await task;
    } catch (const std::exception& error) {
        qCWarning(lcGeneral, "%s failed: %s", what.constData(), error.what());
    } catch (...) {
        qCWarning(lcGeneral, "%s failed", what.constData());
    }
}
} // namespace

void detachTask(QCoro::Task<> task, const char* what)
{
    runDetached(std::move(task), QByteArray(what));
}

} // namespace orvex
