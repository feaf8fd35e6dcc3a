// The data folder's lock file: "host=", "pid=" and "socket=" lines naming the holder, rewritten by each holder.
#include "Orvex/Platform/DataFolderLock.h"

#include "Orvex/Platform/DataFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex {

namespace {

// The holder's record is a few short lines; anything larger is not ours.
constexpr qint64 kRecordSizeLimit = 8 * 1024;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

DataFolderLock::DataFolderLock(QString folder) : m_path(QDir(folder).filePath(fileName))
{
}

DataFolderLock::~DataFolderLock()
{
    // Closing the last descriptor of the open file description releases the lock; the file stays, naming the last
    // holder, and is simply taken over by the next one.
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace {

// Whether `fd` is the file now at `path`: a lock on a file that was deleted or replaced keeps nobody out.
bool isFileAt(int fd, const QString& path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0
           && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace

DataFolderLock::Outcome DataFolderLock::lockFile(int* lockedFd)
{
    // The file can be deleted or replaced between the open and the lock (by the holder taking it again, or a
    // clean-up): the lock counts only on the file still at the name, so a few tries.
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Never through a link: a link planted at the name would make us truncate another file.
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            m_problem = QStringLiteral("無法開啟 %1（%2）").arg(m_path, errnoText(errno));
            return Outcome::failed;
        }
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        // An open-file-description lock, not a process-wide POSIX one: it is not dropped when some other part of the
        // process closes another descriptor of the same file, and a second lock from this process conflicts too.
        if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
            const int error = errno;
            const bool current = isFileAt(fd, m_path);
            ::close(fd);
            if ((error == EAGAIN || error == EACCES) && !current)
                continue;
            if (error == EAGAIN || error == EACCES)
                return Outcome::heldElsewhere;
            // ENOLCK: a network folder whose server keeps no locks. Nothing can tell two processes apart there.
            m_problem = QStringLiteral("無法鎖定 %1（%2）").arg(m_path, errnoText(error));
            return Outcome::failed;
        }
        if (isFileAt(fd, m_path)) {
            *lockedFd = fd;
            return Outcome::acquired;
        }
        ::close(fd);
    }
    m_problem = QStringLiteral("無法鎖定 %1（檔案一再被移走）").arg(m_path);
    return Outcome::failed;
}

void DataFolderLock::writeRecord(int fd) const
{
    const QByteArray record = QStringLiteral("host=%1\npid=%2\nsocket=%3\n")
                                  .arg(m_self.host)
                                  .arg(m_self.pid)
                                  .arg(m_self.socketPath)
                                  .toUtf8();
    // The record only helps a later start find us; the lock holds whether or not it is written.
    if (::ftruncate(fd, 0) == 0) {
        const ssize_t written = ::pwrite(fd, record.constData(), size_t(record.size()), 0);
        Q_UNUSED(written);
    }
}

DataFolderLock::Outcome DataFolderLock::acquire(const Holder& self)
{
    if (m_fd >= 0)
        return Outcome::acquired;
    int fd = -1;
    const Outcome outcome = lockFile(&fd);
    if (outcome != Outcome::acquired)
        return outcome;
    m_self = self;
    writeRecord(fd);
    m_fd = fd;
    return Outcome::acquired;
}

DataFolderLock::Outcome DataFolderLock::keep()
{
    if (m_fd < 0)
        return Outcome::failed;
    if (isFileAt(m_fd, m_path))
        return Outcome::acquired;
    int fd = -1;
    const Outcome outcome = lockFile(&fd);
    if (outcome != Outcome::acquired)
        return outcome;
    writeRecord(fd);
    // The old file is gone from the folder: its lock kept nobody out any more.
    ::close(m_fd);
    m_fd = fd;
    return Outcome::acquired;
}

std::optional<DataFolderLock::Holder> DataFolderLock::holder() const
{
    const DataFileContents contents = readDataFile(m_path, kRecordSizeLimit);
    if (contents.status != DataFileContents::Status::read)
        return std::nullopt;
    Holder holder;
    bool named = false;
    for (const QByteArray& line : contents.bytes.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals);
        const QString value = QString::fromUtf8(line.mid(equals + 1));
        if (key == "host") {
            holder.host = value;
            named = true;
        } else if (key == "pid") {
            holder.pid = value.toLongLong();
        } else if (key == "socket") {
            holder.socketPath = value;
        }
    }
    if (!named)
        return std::nullopt;
    return holder;
}

} // namespace orvex
