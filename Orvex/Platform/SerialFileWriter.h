// Writes a file off the GUI thread, one write at a time. Callers hand over a job that encodes an immutable snapshot
// and writes it; a job that has not started yet is replaced by a newer one for the same file, since only the newest
// state of a file matters. Every path has one writer for the whole process, so whoever reads a file after asking for
// it to be written can wait for that write first.
#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

template<typename T>
class QPromise;

namespace orvex {

class SerialFileWriter {
public:
    // Encodes and writes; returns whether the file now holds the snapshot. Runs on the writer's thread.
    using Job = std::function<bool()>;

    // The process's writer for `path` (made absolute), created on first use.
    static std::shared_ptr<SerialFileWriter> forPath(const QString& path);
    // Waits for the writer of `path`, if there is one; returns whether its last write succeeded.
    static bool flushPath(const QString& path);
    // Waits for every writer of the process (at quit, after the last change that may still have been saved), until
    // `deadline` at the latest: a disk that sits on a write must not keep an ended app alive. Returns the paths still
    // being written then; their files keep what they held before, since every write replaces them whole.
    static QStringList flushAll(std::chrono::steady_clock::time_point deadline);

    ~SerialFileWriter();
    SerialFileWriter(const SerialFileWriter&) = delete;
    SerialFileWriter& operator=(const SerialFileWriter&) = delete;

    // Returns at once. The future finishes with the outcome of the write that carried this snapshot, or the newer
    // one that replaced it before it started.
    QFuture<bool> submit(Job job);
    // Blocks until every submitted job has run; returns whether the last one succeeded.
    bool flush();
    // As `flush`, until `deadline` at the latest (one already past only looks): none when a job was still running or
    // waiting then.
    std::optional<bool> flushUntil(std::chrono::steady_clock::time_point deadline);

    // Tests: while held, the writer takes no job, so a caller can be shown not to wait for the disk.
    void setHeldForTesting(bool held);
    // Tests: while stalled, a job that has started does not end, as on a disk that sits on the write; unlike a held
    // writer, a flush waits for it.
    void setStalledForTesting(bool stalled);

private:
    explicit SerialFileWriter(QString path);
    void run();

    const QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Job m_pending;
    std::vector<std::shared_ptr<QPromise<bool>>> m_waiting;
    bool m_busy = false;
    bool m_held = false;
    bool m_stalled = false;
    bool m_stopping = false;
    bool m_lastSucceeded = true;
    std::thread m_thread;
};

} // namespace orvex
