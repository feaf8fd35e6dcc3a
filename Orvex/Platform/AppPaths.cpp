#include "Orvex/Platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

#include <sys/stat.h>

namespace orvex::AppPaths {

namespace {
const QString kBundleFolder = QStringLiteral("com.kestrand.Orvex");

QString baseLocation(QStandardPaths::StandardLocation location, const char* xdgVariable, const char* fallback)
{
    // Read the XDG variable directly: QStandardPaths caches nothing here, but the app name/organisation
    // would otherwise be appended to GenericDataLocation-style paths by some Qt settings.
    QString base = qEnvironmentVariable(xdgVariable);
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QStandardPaths::writableLocation(location);
        if (base.isEmpty())
            base = QDir::homePath() + QLatin1String(fallback);
    }
    return base;
}
} // namespace

bool ensurePrivateDirectory(const QString& path)
{
    // Every folder made here is born 0700, the missing ones above ours too (a fresh ~/.local/share), as the XDG
    // base directory rules ask: no moment where another user could look in. Folders that exist keep their mode.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (!QFileInfo(clean).isDir()) {
        qsizetype from = 1;
        while (true) {
            const qsizetype slash = clean.indexOf(QLatin1Char('/'), from);
            const QString prefix = slash < 0 ? clean : clean.left(slash);
            if (::mkdir(QFile::encodeName(prefix).constData(), 0700) != 0 && errno != EEXIST)
                return false;
            if (slash < 0)
                break;
            from = slash + 1;
        }
        if (!QFileInfo(clean).isDir())
            return false;
    }
    return QFile::setPermissions(clean, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool isApplicationSupportDirectoryAvailable()
{
    const QString path = applicationSupportDirectory();
    return QFileInfo(path).isDir() && QFileInfo(path).isWritable();
}

QString applicationSupportDirectory()
{
    const QString path = baseLocation(QStandardPaths::GenericDataLocation, "XDG_DATA_HOME", "/.local/share") +
                         QLatin1Char('/') + kBundleFolder;
    ensurePrivateDirectory(path);
    return path;
}

QString configDirectory()
{
    const QString path = baseLocation(QStandardPaths::GenericConfigLocation, "XDG_CONFIG_HOME", "/.config") +
                         QLatin1Char('/') + kBundleFolder;
    ensurePrivateDirectory(path);
    return path;
}

QString cacheDirectory()
{
    const QString path = baseLocation(QStandardPaths::GenericCacheLocation, "XDG_CACHE_HOME", "/.cache") +
                         QLatin1Char('/') + kBundleFolder;
    ensurePrivateDirectory(path);
    return path;
}

QString subdirectory(const QString& name)
{
    const QString path = applicationSupportDirectory() + QLatin1Char('/') + name;
    ensurePrivateDirectory(path);
    return path;
}

} // namespace orvex::AppPaths
