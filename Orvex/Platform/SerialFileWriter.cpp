#include "Orvex/Platform/SerialFileWriter.h"

#include "Orvex/Platform/Async.h"

#include <QFileInfo>
#include <QHash>
#include <QPromise>

namespace orvex {

namespace {

std::mutex g_registryMutex;

QHash<QString, std::weak_ptr<SerialFileWriter>>& registry()
{
    static QHash<QString, std::weak_ptr<SerialFileWriter>> writers;
    return writers;
}

} // namespace

std::shared_ptr<SerialFileWriter> SerialFileWriter::forPath(const QString& path)
{
    const QString key = QFileInfo(path).absoluteFilePath();
    std::lock_guard lock(g_registryMutex);
    if (auto existing = registry().value(key).lock())
        return existing;
    std::shared_ptr<SerialFileWriter> writer(new SerialFileWriter(key));
    registry().insert(key, writer);
    return writer;
}

bool SerialFileWriter::flushPath(const QString& path)
{
    std::shared_ptr<SerialFileWriter> writer;
    {
        std::lock_guard lock(g_registryMutex);
        writer = registry().value(QFileInfo(path).absoluteFilePath()).lock();
    }
    return writer ? writer->flush() : true;
}

QStringList SerialFileWriter::flushAll(std::chrono::steady_clock::time_point deadline)
{
    std::vector<std::shared_ptr<SerialFileWriter>> writers;
    {
        std::lock_guard lock(g_registryMutex);
        for (const auto& weak : registry())
            if (auto writer = weak.lock())
                writers.push_back(std::move(writer));
    }
    QStringList stillWriting;
    for (const auto& writer : writers)
        if (!writer->flushUntil(deadline))
            stillWriting << writer->m_path;
    return stillWriting;
}

SerialFileWriter::SerialFileWriter(QString path) : m_path(std::move(path))
{
    m_thread = std::thread([this] { run(); });
}

SerialFileWriter::~SerialFileWriter()
{
    {
        std::unique_lock lock(m_mutex);
        // The last snapshot reaches the disk even when the app goes away right after saving.
        m_held = false;
        m_stalled = false;
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
    std::lock_guard lock(g_registryMutex);
    auto it = registry().find(m_path);
    if (it != registry().end() && it->expired())
        registry().erase(it);
}

QFuture<bool> SerialFileWriter::submit(Job job)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    {
        std::lock_guard lock(m_mutex);
        m_pending = std::move(job);
        m_waiting.push_back(std::move(promise));
    }
    m_changed.notify_all();
    return future;
}

bool SerialFileWriter::flush()
{
    std::unique_lock lock(m_mutex);
    // A held writer would never drain: flushing means the caller needs the file now.
    m_held = false;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_pending && !m_busy; });
    return m_lastSucceeded;
}

std::optional<bool> SerialFileWriter::flushUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    m_held = false;
    m_changed.notify_all();
    if (!m_changed.wait_until(lock, deadline, [this] { return !m_pending && !m_busy; }))
        return std::nullopt;
    return m_lastSucceeded;
}

void SerialFileWriter::setStalledForTesting(bool stalled)
{
    {
        std::lock_guard lock(m_mutex);
        m_stalled = stalled;
    }
    m_changed.notify_all();
}

void SerialFileWriter::setHeldForTesting(bool held)
{
    {
        std::lock_guard lock(m_mutex);
        m_held = held;
    }
    m_changed.notify_all();
}

void SerialFileWriter::run()
{
    yieldToTheWindow();
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return (m_pending && !m_held) || (m_stopping && !m_pending); });
        if (!m_pending)
            return;
        Job job = std::move(m_pending);
        m_pending = nullptr;
        auto waiting = std::move(m_waiting);
        m_waiting.clear();
        m_busy = true;
        m_changed.wait(lock, [this] { return !m_stalled; });
        lock.unlock();
        bool succeeded = false;
        try {
            succeeded = job();
        } catch (...) {
            succeeded = false;
        }
        // The snapshot (possibly a large list) is released here, off the GUI thread, too.
        job = nullptr;
        for (const auto& promise : waiting) {
            promise->addResult(succeeded);
            promise->finish();
        }
        lock.lock();
        m_busy = false;
        m_lastSucceeded = succeeded;
        m_changed.notify_all();
    }
}

} // namespace orvex
