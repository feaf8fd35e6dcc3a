// Whole-file writes that never leave a torn file: a temporary file next to the target, fsync, then rename.
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace orvex {

class AtomicWriteError : public OrvexError {
public:
    using OrvexError::OrvexError;
};

// Writes `data` to `path` atomically with the given permissions (0600 by default: the app's files reveal
// where the user goes). On failure the old file is untouched and AtomicWriteError is thrown.
void writeFileAtomically(const QString& path, const QByteArray& data,
                         QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner);

} // namespace orvex
