#include "Orvex/Data/LogFileManager.h"

#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex {

namespace {
QString dayOf(const QDateTime& timestamp)
{
    return timestamp.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

// Device names reach the log unfiltered; control characters (escape sequences, carriage returns, NULs) would
// let a device rewrite what a terminal shows of the file. Line breaks stay: entries may span lines on purpose.
QByteArray sanitisedLine(const QString& line)
{
    QString text;
    text.reserve(line.size() + 1);
    for (QChar c : line) {
        const char16_t u = c.unicode();
        const bool control = (u < 0x20 && u != u'\n') || (u >= 0x7F && u <= 0x9F);
        if (!control)
            text.append(c);
    }
    text.append(QLatin1Char('\n'));
    return text.toUtf8();
}

void writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return; // disk full or file gone: the line is lost, the app goes on
        }
        data += written;
        left -= written;
    }
}
} // namespace

// Lives on the writer thread; its state is touched only there.
class LogFileManager::Worker : public QObject {
public:
    explicit Worker(QString directory) : m_directory(std::move(directory)) {}
    ~Worker() override { closeCurrentFile(); }

    void setCreationDateReader(CreationDateReader reader)
    {
        QMutexLocker lock(&m_readerMutex);
        m_reader = std::move(reader);
    }

    void append(const LogEntry& entry)
    {
        const QString day = dayOf(entry.timestamp);
        if (day != m_currentDate) {
            closeCurrentFile();
            m_currentDate = day;
        }
        if (m_fd < 0)
            openFile(m_directory + QLatin1Char('/') + fileNameForDay(day));
        if (m_fd >= 0)
            writeAll(m_fd, sanitisedLine(entry.fileLine()));
    }

    void closeCurrentFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    void cleanup(const QDateTime& cutoff)
    {
        QDir dir(m_directory);
        if (!dir.exists())
            return;
        CreationDateReader reader;
        {
            QMutexLocker lock(&m_readerMutex);
            reader = m_reader;
        }
        const QFileInfoList items =
            dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& item : items) {
            // "log" exactly: "x.log.gz" and "x.LOG" are not ours to delete.
            if (item.suffix() != QLatin1String("log") || item.completeBaseName().isEmpty())
                continue;
            const std::optional<QDateTime> created =
                reader ? reader(item.absoluteFilePath()) : fileCreationDate(item.absoluteFilePath());
            if (!created || *created >= cutoff)
                continue;
            if (QFile::remove(item.absoluteFilePath()))
                qCInfo(lcLogFile, "已清理過期日誌：%s", qUtf8Printable(item.fileName()));
        }
    }

private:
    void openFile(const QString& path)
    {
        const QByteArray native = QFile::encodeName(path);
        m_fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (m_fd < 0 && errno == ENOENT) {
            // The folder was removed while the app ran: make it again rather than drop every line until the
            // next start.
            AppPaths::ensurePrivateDirectory(m_directory);
            m_fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        }
    }

    QString m_directory;
    QString m_currentDate;
    int m_fd = -1;
    QMutex m_readerMutex;
    CreationDateReader m_reader;
};

LogFileManager::LogFileManager(QString logDirectory, Clock& clock)
    : m_logDirectory(std::move(logDirectory)), m_clock(clock)
{
    AppPaths::ensurePrivateDirectory(m_logDirectory);
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("com.kestrand.Orvex.LogFileManager"));
    m_worker = new Worker(m_logDirectory);
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

LogFileManager::~LogFileManager()
{
    // Queued after every pending write, so the lines already handed over still reach the file.
    QThread* thread = m_thread;
    QMetaObject::invokeMethod(m_worker, [thread] { thread->quit(); }, Qt::QueuedConnection);
    m_thread->wait();
    delete m_worker;
    delete m_thread;
}

QString LogFileManager::defaultLogDirectory()
{
    return AppPaths::subdirectory(QStringLiteral("logs"));
}

QString LogFileManager::fileNameForDay(const QString& day)
{
    return QStringLiteral("Orvex-") + day + QStringLiteral(".log");
}

std::optional<QDateTime> LogFileManager::fileCreationDate(const QString& path)
{
    struct statx info {};
    const QByteArray native = QFile::encodeName(path);
    if (::statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;
    const statx_timestamp& stamp = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    if (!(info.stx_mask & (STATX_BTIME | STATX_MTIME)))
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(stamp.tv_sec) * 1000 + stamp.tv_nsec / 1000000);
}

void LogFileManager::setCreationDateReader(CreationDateReader reader)
{
    m_worker->setCreationDateReader(std::move(reader));
}

void LogFileManager::post(std::function<void(Worker&)> operation)
{
    Worker* worker = m_worker;
    QMetaObject::invokeMethod(
        m_worker, [worker, operation = std::move(operation)] { operation(*worker); }, Qt::QueuedConnection);
}

QCoro::Task<> LogFileManager::postAndWait(std::function<void(Worker&)> operation)
{
    AsyncPromise<void> done;
    post([done, operation = std::move(operation)](Worker& worker) mutable {
        operation(worker);
        done.resolve();
    });
    co_await done.future();
}

void LogFileManager::enqueue(LogEntry entry)
{
    post([entry = std::move(entry)](Worker& worker) { worker.append(entry); });
}

QCoro::Task<> LogFileManager::append(LogEntry entry)
{
    return postAndWait([entry = std::move(entry)](Worker& worker) { worker.append(entry); });
}

QCoro::Task<> LogFileManager::cleanup(int retentionDays)
{
    // Less than a day would reach today's open file.
    const int days = std::max(1, retentionDays);
    const QDateTime cutoff = m_clock.currentDateTime().toLocalTime().addDays(-days);
    return postAndWait([cutoff](Worker& worker) { worker.cleanup(cutoff); });
}

QCoro::Task<> LogFileManager::closeCurrentFile()
{
    return postAndWait([](Worker& worker) { worker.closeCurrentFile(); });
}

QCoro::Task<> LogFileManager::drain()
{
    return postAndWait([](Worker&) {});
}

bool LogFileManager::waitForQueuedWrites(double seconds)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    post([done](Worker&) { done->set_value(); });
    return ran.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
}

int LogFileManager::retentionDays(const UserDefaults& defaults)
{
    // No upper bound in the setting; past about three centuries nothing could be old enough anyway.
    return int(std::clamp<qint64>(defaults.integerValue(QStringLiteral("logRetentionDays")).value_or(7),
                                  std::numeric_limits<int>::min(), 100000));
}

QCoro::Task<> LogFileManager::cleanupAtLaunch(UserDefaults& defaults, QString logDirectory, Clock& clock)
{
    const int days = retentionDays(defaults);
    auto manager = std::make_unique<LogFileManager>(std::move(logDirectory), clock);
    co_await manager->cleanup(days);
}

} // namespace orvex
