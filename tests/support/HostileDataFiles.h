// What can sit at a data file's name instead of the file the app wrote: each kind once hung the start (a FIFO),
// grew memory without bound (a link to /dev/zero) or aborted it (a file larger than memory).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex::test {

enum class HostileFile { fifo, linkToDevZero, oversize, directory };

inline const char* hostileFileName(HostileFile kind)
{
    switch (kind) {
    case HostileFile::fifo: return "fifo";
    case HostileFile::linkToDevZero: return "linkToDevZero";
    case HostileFile::oversize: return "oversize";
    case HostileFile::directory: return "directory";
    }
    return "?";
}

inline constexpr HostileFile kHostileFiles[] = {HostileFile::fifo, HostileFile::linkToDevZero, HostileFile::oversize,
                                                HostileFile::directory};

// Plants `kind` at `path`. The oversize file is sparse: `sizeLimit` + 1 bytes that take no disk space. The folder
// planted at the name holds a file, so nothing may quietly replace it.
inline bool plantHostileFile(const QString& path, HostileFile kind, qint64 sizeLimit)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray encoded = QFile::encodeName(path);
    switch (kind) {
    case HostileFile::fifo:
        return ::mkfifo(encoded.constData(), 0600) == 0;
    case HostileFile::linkToDevZero:
        return ::symlink("/dev/zero", encoded.constData()) == 0;
    case HostileFile::oversize: {
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool grown = ::ftruncate(fd, sizeLimit + 1) == 0;
        ::close(fd);
        return grown;
    }
    case HostileFile::directory: {
        if (!QDir().mkpath(path))
            return false;
        QFile inside(QDir(path).filePath(QStringLiteral("kept")));
        return inside.open(QIODevice::WriteOnly) && inside.write("x") == 1;
    }
    }
    return false;
}

// The kind of thing at `path` without following a link: 'f' file, 'l' link, 'p' FIFO, 'd' folder, 0 nothing.
inline char kindAt(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    if (S_ISLNK(status.st_mode)) return 'l';
    if (S_ISFIFO(status.st_mode)) return 'p';
    if (S_ISDIR(status.st_mode)) return 'd';
    if (S_ISREG(status.st_mode)) return 'f';
    return '?';
}

// The names beside `path` that start with its name and ".corrupt-".
inline QStringList setAsideCopies(const QString& path)
{
    const QFileInfo info(path);
    return QDir(info.absolutePath())
        .entryList({info.fileName() + QStringLiteral(".corrupt-*")},
                   QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// What the planted thing must still look like once set aside: nothing of the user's is lost.
inline char expectedKind(HostileFile kind)
{
    switch (kind) {
    case HostileFile::fifo: return 'p';
    case HostileFile::linkToDevZero: return 'l';
    case HostileFile::oversize: return 'f';
    case HostileFile::directory: return 'd';
    }
    return 0;
}

} // namespace orvex::test
