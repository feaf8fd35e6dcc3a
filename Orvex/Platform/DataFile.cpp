#include "Orvex/Platform/DataFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Says what sits at the name, so the log tells a planted pipe from a folder or a device.
QString notARegularFile(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("是具名管道（FIFO），不是一般檔案，不予讀取");
    if (S_ISDIR(mode))
        return QStringLiteral("是資料夾，不是一般檔案，不予讀取");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("是裝置檔，不是一般檔案，不予讀取");
    if (S_ISSOCK(mode))
        return QStringLiteral("是通訊端（socket），不是一般檔案，不予讀取");
    return QStringLiteral("不是一般檔案，不予讀取");
}

bool existsWithoutFollowing(const QByteArray& path)
{
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0;
}

} // namespace

DataFileContents readDataFile(const QString& path, qint64 sizeLimit)
{
    DataFileContents result;
    const QByteArray encoded = QFile::encodeName(path);
    // Looked at before it is opened: opening a socket fails with ENXIO, which would name the error and not the kind.
    struct stat seen {};
    if (::lstat(encoded.constData(), &seen) != 0) {
        if (errno == ENOENT)
            return result;
    } else if (S_ISLNK(seen.st_mode) || !S_ISREG(seen.st_mode)) {
        result.status = DataFileContents::Status::refused;
        result.problem = S_ISLNK(seen.st_mode) ? QStringLiteral("是符號連結，不予讀取") : notARegularFile(seen.st_mode);
        return result;
    }
    // Whatever is swapped in after the look is judged again below, by the open and the fstat of what was opened.
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer that never comes.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return result;
        result.status = DataFileContents::Status::refused;
        result.problem = error == ELOOP ? QStringLiteral("是符號連結，不予讀取")
                                        : QStringLiteral("無法讀取（%1）").arg(errnoText(error));
        if (error != ELOOP)
            result.readError = error;
        return result;
    }
    result.status = DataFileContents::Status::refused;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        result.readError = errno;
        result.problem = QStringLiteral("無法讀取（%1）").arg(errnoText(errno));
    } else if (!S_ISREG(status.st_mode)) {
        result.problem = notARegularFile(status.st_mode);
    } else if (status.st_size > sizeLimit) {
        result.problem = QStringLiteral("檔案過大（%1 位元組，上限 %2）").arg(status.st_size).arg(sizeLimit);
    } else {
        // The size seen by fstat is only a hint: a file that grows while it is read is cut off at the limit + 1 and
        // refused, so memory stays bounded whatever happens to it.
        QByteArray bytes;
        bytes.resize(qsizetype(status.st_size) + 1);
        qsizetype filled = 0;
        bool failed = false;
        for (;;) {
            if (filled == bytes.size()) {
                if (filled > sizeLimit)
                    break;
                bytes.resize(qMin<qint64>(sizeLimit + 1, qint64(bytes.size()) * 2 + 4096));
            }
            const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                result.readError = errno;
                result.problem = QStringLiteral("無法讀取（%1）").arg(errnoText(errno));
                failed = true;
                break;
            }
            if (got == 0)
                break;
            filled += got;
        }
        if (!failed && filled > sizeLimit) {
            result.problem = QStringLiteral("檔案過大（超過 %1 位元組）").arg(sizeLimit);
        } else if (!failed) {
            bytes.truncate(filled);
            result.status = DataFileContents::Status::read;
            result.bytes = std::move(bytes);
            result.linkCount = qint64(status.st_nlink);
        }
    }
    ::close(fd);
    return result;
}

bool restrictDataFileToOwner(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Judged on what was opened, so a name swapped for a link after the check cannot redirect the change.
    struct stat status {};
    const bool ours = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1
                      && status.st_uid == ::geteuid();
    const bool changed = ours && ((status.st_mode & 07777) == (S_IRUSR | S_IWUSR)
                                  || ::fchmod(fd, S_IRUSR | S_IWUSR) == 0);
    ::close(fd);
    return changed;
}

QString setDataFileAside(const QString& path, const QDateTime& now)
{
    const QFileInfo source(path);
    const QString stamp = now.toLocalTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    const QString base = source.absoluteFilePath() + QStringLiteral(".corrupt-") + stamp;
    QString target = base;
    for (int n = 2; existsWithoutFollowing(QFile::encodeName(target)); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0)
        return {};
    return QFileInfo(target).fileName();
}

int removeStaleTemporaryFiles(const QString& directory, const QStringList& fileNames)
{
    int removed = 0;
    const QDir folder(directory);
    for (const QString& name : fileNames) {
        // The names mkstemp gives ".<target>.tmp-XXXXXX"; the ".new" sibling is a target of its own.
        const QRegularExpression pattern(QStringLiteral("^\\.%1(\\.new)?\\.tmp-[A-Za-z0-9]{6}$")
                                             .arg(QRegularExpression::escape(name)));
        const QStringList candidates = folder.entryList({QStringLiteral(".") + name + QStringLiteral("*.tmp-*")},
                                                        QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& candidate : candidates) {
            if (!pattern.match(candidate).hasMatch())
                continue;
            const QByteArray path = QFile::encodeName(folder.filePath(candidate));
            struct stat status {};
            // Only the regular files our writer makes; whatever else sits there is not ours to delete.
            if (::lstat(path.constData(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
                continue;
            if (::unlink(path.constData()) == 0)
                ++removed;
        }
    }
    return removed;
}

} // namespace orvex
