// Points a test's app at throw-away data, settings and cache folders and keeps it off the network: no device scans at
// launch, no restored location, every map tile and geo service on a closed local port. Header-only.
#pragma once

#include "Orvex/Platform/UserDefaults.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace orvex::test {

inline void useOfflineAppFolders(const QString& root)
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + QStringLiteral("/cache")));
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setBool("autoDetectSimulators", false);
    defaults.setBool("autoDetectPhysicalDevices", false);
    defaults.setBool("restoreLastLocation", false);
    for (const char* key : {"map.tiles.standardURL", "map.tiles.satelliteURL", "map.tiles.hybridLabelsURL"})
        defaults.setString(QString::fromLatin1(key), QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"));
    for (const char* key : {"map.services.directionsURL", "map.services.geocoderURL", "map.services.completionURL",
                            "map.services.overpassURL"})
        defaults.setString(QString::fromLatin1(key), QStringLiteral("http://127.0.0.1:9"));
}

} // namespace orvex::test
