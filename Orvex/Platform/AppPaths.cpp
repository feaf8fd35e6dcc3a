#include "Orvex/Platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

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
    QDir dir(path);
    if (!dir.exists() && !QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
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

QString subdirectory(const QString& name)
{
    const QString path = applicationSupportDirectory() + QLatin1Char('/') + name;
    ensurePrivateDirectory(path);
    return path;
}

} // namespace orvex::AppPaths
