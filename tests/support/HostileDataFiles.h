// What can sit at a data file's name instead of the file the app wrote: each kind once hung the start (a FIFO),
// grew memory without bound (a link to /dev/zero), aborted it (a file larger than memory) or was logged as an error
// that did not name it (a socket).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvex::test {

enum class HostileFile { fifo, linkToDevZero, oversize, directory, socket };

inline const char* hostileFileName(HostileFile kind)
{
    switch (kind) {
    case HostileFile::fifo: return "fifo";
    case HostileFile::linkToDevZero: return "linkToDevZero";
    case HostileFile::oversize: return "oversize";
    case HostileFile::directory: return "directory";
    case HostileFile::socket: return "socket";
    }
    return "?";
}

inline constexpr HostileFile kHostileFiles[] = {HostileFile::fifo, HostileFile::linkToDevZero, HostileFile::oversize,
                                                HostileFile::directory, HostileFile::socket};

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
    case HostileFile::socket: {
        // A bound Unix socket leaves its name behind when closed.
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (size_t(encoded.size()) >= sizeof(address.sun_path))
            return false;
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        return bound;
    }
    }
    return false;
}

// The kind of thing at `path` without following a link: 'f' file, 'l' link, 'p' FIFO, 'd' folder, 's' socket,
// 0 nothing.
inline char kindAt(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    if (S_ISLNK(status.st_mode)) return 'l';
    if (S_ISFIFO(status.st_mode)) return 'p';
    if (S_ISDIR(status.st_mode)) return 'd';
    if (S_ISREG(status.st_mode)) return 'f';
    if (S_ISSOCK(status.st_mode)) return 's';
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
    case HostileFile::socket: return 's';
    }
    return 0;
}

} // namespace orvex::test
