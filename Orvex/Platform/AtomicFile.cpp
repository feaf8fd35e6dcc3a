#include "Orvex/Platform/AtomicFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex {

namespace {
mode_t toMode(QFileDevice::Permissions p)
{
    mode_t mode = 0;
    if (p & QFileDevice::ReadOwner) mode |= S_IRUSR;
    if (p & QFileDevice::WriteOwner) mode |= S_IWUSR;
    if (p & QFileDevice::ExeOwner) mode |= S_IXUSR;
    if (p & QFileDevice::ReadGroup) mode |= S_IRGRP;
    if (p & QFileDevice::WriteGroup) mode |= S_IWGRP;
    if (p & QFileDevice::ExeGroup) mode |= S_IXGRP;
    if (p & QFileDevice::ReadOther) mode |= S_IROTH;
    if (p & QFileDevice::WriteOther) mode |= S_IWOTH;
    if (p & QFileDevice::ExeOther) mode |= S_IXOTH;
    return mode;
}

[[noreturn]] void fail(const QString& path, const char* step, int error)
{
    throw AtomicWriteError(QStringLiteral("無法寫入檔案 %1（%2：%3）")
                               .arg(path, QString::fromLatin1(step), QString::fromLocal8Bit(std::strerror(error))),
                           error);
}
} // namespace

AtomicFileWriter::AtomicFileWriter(QString path, QFileDevice::Permissions permissions)
    : m_path(std::move(path))
{
    const QFileInfo info(m_path);
    m_temporaryPath =
        QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-XXXXXX"));
    // A new file under a name of its own (O_CREAT|O_EXCL, never through a link), renamed over the target: a link
    // planted at either name is replaced, never written through.
    m_fd = ::mkostemp(m_temporaryPath.data(), O_CLOEXEC | O_NOFOLLOW);
    if (m_fd < 0)
        orvex::fail(m_path, "mkstemp", errno);
    if (::fchmod(m_fd, toMode(permissions)) != 0)
        fail("fchmod", errno);
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_temporaryPath.constData());
    }
}

void AtomicFileWriter::fail(const char* step, int error)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    ::unlink(m_temporaryPath.constData());
    orvex::fail(m_path, step, error);
}

void AtomicFileWriter::write(const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("write", errno);
        }
        data += written;
        size -= written;
    }
}

void AtomicFileWriter::commit()
{
    if (::fsync(m_fd) != 0)
        fail("fsync", errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(m_temporaryPath.constData());
        orvex::fail(m_path, "close", error);
    }
    const QFileInfo info(m_path);
    if (::rename(m_temporaryPath.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        const int error = errno;
        ::unlink(m_temporaryPath.constData());
        orvex::fail(m_path, "rename", error);
    }
    // Make the rename itself durable: a crash right after must not bring the old file back.
    const int dirFd = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void writeFileAtomically(const QString& path, const QByteArray& data, QFileDevice::Permissions permissions)
{
    AtomicFileWriter file(path, permissions);
    file.write(data.constData(), data.size());
    file.commit();
}

} // namespace orvex
