// Mirrors the app's log into one file per calendar day ("Orvex-yyyy-MM-dd.log") and deletes old ones. All file
// work runs on the manager's own thread, one operation at a time and in the order they were asked for, so the
// GUI thread never waits for the disk.
#pragma once

#include "Orvex/Data/LogEntry.h"
#include "Orvex/Platform/Clock.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace orvex {

class UserDefaults;

class LogFileManager {
public:
    // When a file was created; nullopt when that cannot be read. Replaceable so tests can age files.
    using CreationDateReader = std::function<std::optional<QDateTime>(const QString& path)>;

    // Works on `logDirectory` (created 0700 when missing); `clock` gives the moment the clean-up measures from.
    explicit LogFileManager(QString logDirectory = defaultLogDirectory(), Clock& clock = Clock::system());
    // Lets every queued operation finish, then stops the writer thread.
    ~LogFileManager();
    LogFileManager(const LogFileManager&) = delete;
    LogFileManager& operator=(const LogFileManager&) = delete;

    // <Application Support>/logs.
    static QString defaultLogDirectory();
    // "Orvex-" + day + ".log".
    static QString fileNameForDay(const QString& day);
    // The file system's birth time where it records one, else the modification time.
    static std::optional<QDateTime> fileCreationDate(const QString& path);

    QString logDirectory() const { return m_logDirectory; }
    void setCreationDateReader(CreationDateReader reader);

    // Queues the entry's line for the file of the entry's own day; returns at once.
    void enqueue(LogEntry entry);
    // The same, finishing once the line has been written (or dropped).
    QCoro::Task<> append(LogEntry entry);
    // Deletes the ".log" files created more than `retentionDays` calendar days ago (at least one day, so the
    // open file of today is never among them).
    QCoro::Task<> cleanup(int retentionDays);
    QCoro::Task<> closeCurrentFile();
    // Finishes once every operation queued before it has run.
    QCoro::Task<> drain();
    // The same for a caller with no event loop left (the end of a run): blocks until every operation queued before
    // it has run or `seconds` have passed; true when they ran.
    bool waitForQueuedWrites(double seconds);

    // The "logRetentionDays" setting as the clean-up reads it: 7 when absent or not a whole number.
    static int retentionDays(const UserDefaults& defaults);
    // The start-up clean-up: a manager of its own over `logDirectory` deletes the files older than the
    // "logRetentionDays" setting (7 when absent or not a whole number).
    static QCoro::Task<> cleanupAtLaunch(UserDefaults& defaults, QString logDirectory = defaultLogDirectory(),
                                         Clock& clock = Clock::system());

private:
    class Worker;
    void post(std::function<void(Worker&)> operation);
    QCoro::Task<> postAndWait(std::function<void(Worker&)> operation);

    QString m_logDirectory;
    Clock& m_clock;
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
};

} // namespace orvex
