// The data folder's lock file: "host=", "pid=" and "socket=" lines naming the holder, rewritten by each holder.
#include "Orvex/Platform/DataFolderLock.h"

#include "Orvex/Platform/DataFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

DataFolderLock::Outcome DataFolderLock::acquire(const Holder& self)
{
    if (m_fd >= 0)
        return Outcome::acquired;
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
        ::close(fd);
        if (error == EAGAIN || error == EACCES)
            return Outcome::heldElsewhere;
        // ENOLCK: a network folder whose server keeps no locks. Nothing can tell two processes apart there.
        m_problem = QStringLiteral("無法鎖定 %1（%2）").arg(m_path, errnoText(error));
        return Outcome::failed;
    }
    const QByteArray record = QStringLiteral("host=%1\npid=%2\nsocket=%3\n")
                                  .arg(self.host)
                                  .arg(self.pid)
                                  .arg(self.socketPath)
                                  .toUtf8();
    // The record only helps a later start find us; the lock holds whether or not it is written.
    if (::ftruncate(fd, 0) == 0) {
        const ssize_t written = ::pwrite(fd, record.constData(), size_t(record.size()), 0);
        Q_UNUSED(written);
    }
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
