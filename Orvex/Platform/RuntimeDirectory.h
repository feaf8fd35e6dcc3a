// The app's folder for short-lived files that another local user must not reach: the single-instance socket and
// scripts handed to a terminal.
#pragma once

#include <QString>

namespace orvex::AppPaths {

// Whether `path` is a folder (not a link to one) owned by this user that no one else may enter or change (0700).
bool isPrivateDirectory(const QString& path);

// $XDG_RUNTIME_DIR/com.kestrand.Orvex when the runtime folder is this user's own and 0700, else "run" under the
// Application Support folder; created 0700. Empty when neither can be made private to the user.
QString runtimeDirectory();

} // namespace orvex::AppPaths
