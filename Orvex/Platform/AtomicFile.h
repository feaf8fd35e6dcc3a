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
    AtomicWriteError(QString message, int errorCode) : OrvexError(std::move(message)), m_errorCode(errorCode) {}

    // The errno of the step that failed (ENOSPC, EROFS, ENOENT...), so a caller can tell the user the cause.
    int errorCode() const { return m_errorCode; }

private:
    int m_errorCode = 0;
};

// Writes `data` to `path` atomically with the given permissions (0600 by default: the app's files reveal
// where the user goes). On failure the old file is untouched and AtomicWriteError is thrown.
void writeFileAtomically(const QString& path, const QByteArray& data,
                         QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner);

// The same write in pieces, for files too large to hold twice in memory: blocks go to a temporary file next to the
// target as they are made, and commit() puts the whole file in place. Dropped without a commit (an error, a throw
// while making the next block), it removes the temporary file and the old file stays as it was.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(QString path,
                              QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(const char* data, qsizetype size);
    void commit();
    // The hidden file the blocks go to until the commit: whoever ends the run before then removes it by this name.
    QByteArray temporaryPath() const { return m_temporaryPath; }

private:
    [[noreturn]] void fail(const char* step, int error);

    QString m_path;
    QByteArray m_temporaryPath;
    int m_fd = -1;
};

} // namespace orvex
