#include "Orvex/Platform/RuntimeDirectory.h"

#include "Orvex/Platform/AppPaths.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace orvex::AppPaths {

bool isPrivateDirectory(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

QString runtimeDirectory()
{
    // A runtime folder others can write to (a wrong XDG_RUNTIME_DIR, a shared /tmp path) would let them plant
    // links where our files go or listen in our socket's place.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isPrivateDirectory(runtime)) {
        const QString path = runtime + QStringLiteral("/com.kestrand.Orvex");
        if (ensurePrivateDirectory(path) && isPrivateDirectory(path))
            return path;
    }
    const QString path = applicationSupportDirectory() + QStringLiteral("/run");
    if (ensurePrivateDirectory(path) && isPrivateDirectory(path))
        return path;
    return {};
}

} // namespace orvex::AppPaths
