// The app's throw-away "cache" folder under the Application Support folder, emptied from the settings. The removal
// never leaves the app's own folder: a symbolic link is removed as a link and never followed.
#pragma once

#include <QString>

namespace orvex::SettingsCacheFolder {

inline const QString name = QStringLiteral("cache");

// Removes <applicationSupportDirectory>/cache with everything in it. A missing folder is no failure. An empty or
// relative base is refused (false, nothing touched), so a misconfigured path can never reach the working
// directory. Returns false when something could not be removed; what could be removed is gone.
bool remove(const QString& applicationSupportDirectory);

// Removes everything inside `cacheDirectory` (the app's folder under $XDG_CACHE_HOME) and keeps the folder, with the
// same rules: links are removed as links, an empty or relative path is refused, a missing folder is no failure.
bool empty(const QString& cacheDirectory);

} // namespace orvex::SettingsCacheFolder
