// Where the app keeps its files: the Application Support folder of the original lives under the XDG data home.
#pragma once

#include <QString>

namespace orvex::AppPaths {

// $XDG_DATA_HOME/com.kestrand.Orvex (default ~/.local/share/com.kestrand.Orvex), created 0700 when missing.
QString applicationSupportDirectory();

// $XDG_CONFIG_HOME/com.kestrand.Orvex, created 0700 when missing; the user-defaults file lives here.
QString configDirectory();

// $XDG_CACHE_HOME/com.kestrand.Orvex (default ~/.cache/com.kestrand.Orvex), created 0700 when missing: what can be
// fetched again (map tiles), kept apart from the user's data so backups of that do not carry it.
QString cacheDirectory();

// A folder below the Application Support folder ("logs", "pair-records", ...), created 0700 when missing.
QString subdirectory(const QString& name);

// Creates the folder (and missing parents, each 0700) if needed and sets its mode to 0700. Returns false when it
// cannot.
bool ensurePrivateDirectory(const QString& path);
// Whether the Application Support folder exists (after trying to create it) and can be written to.
bool isApplicationSupportDirectoryAvailable();

} // namespace orvex::AppPaths
