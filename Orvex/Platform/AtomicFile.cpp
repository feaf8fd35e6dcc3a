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
                               .arg(path, QString::fromLatin1(step), QString::fromLocal8Bit(std::strerror(error))));
}
} // namespace

void writeFileAtomically(const QString& path, const QByteArray& data, QFileDevice::Permissions permissions)
{
    const QFileInfo info(path);
    const QByteArray directory = QFile::encodeName(info.absolutePath());
    QByteArray tempTemplate = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                                QStringLiteral(".tmp-XXXXXX"));

    // A new file under a name of its own (O_CREAT|O_EXCL, never through a link), renamed over the target: a link
    // planted at either name is replaced, never written through.
    int fd = ::mkostemp(tempTemplate.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        fail(path, "mkstemp", errno);
    auto cleanup = [&](const char* step) {
        const int error = errno;
        ::close(fd);
        ::unlink(tempTemplate.constData());
        fail(path, step, error);
    };
    if (::fchmod(fd, toMode(permissions)) != 0)
        cleanup("fchmod");
    const char* cursor = data.constData();
    qsizetype remaining = data.size();
    while (remaining > 0) {
        const ssize_t written = ::write(fd, cursor, size_t(remaining));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            cleanup("write");
        }
        cursor += written;
        remaining -= written;
    }
    if (::fsync(fd) != 0)
        cleanup("fsync");
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(tempTemplate.constData());
        fail(path, "close", error);
    }
    if (::rename(tempTemplate.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        const int error = errno;
        ::unlink(tempTemplate.constData());
        fail(path, "rename", error);
    }
    // Make the rename itself durable: a crash right after must not bring the old file back.
    const int dirFd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace orvex
