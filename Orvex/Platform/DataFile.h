// Reading the app's own data files (the place and route lists, the Wi-Fi host map, the user defaults) so that
// nothing planted or grown at their names can hang or exhaust the start, and setting refused files aside.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace orvex {

struct DataFileContents {
    enum class Status {
        missing,  // nothing at the name: a first start
        read,     // `bytes` holds the whole file
        refused,  // not a regular file of ours, too large or unreadable; `problem` says why
    };
    Status status = Status::missing;
    QByteArray bytes;
    QString problem;
    // With `read`: the names the file has (st_nlink); more than one means it is also reachable from elsewhere.
    qint64 linkCount = 0;
    // With `refused`: the errno of an open or read that failed on a regular file (EIO, EACCES). Such a file may be
    // whole and read fine once the disk or the mode is right, so it is not damaged and must not be set aside.
    int readError = 0;
};

// Limits far above anything the app writes: the place and route lists of a heavy user stay below 100 MB (a GPX
// import never makes a route the library could not hold), the Wi-Fi host map and the user defaults below 100 KB.
inline constexpr qint64 kLibraryFileSizeLimit = qint64(1) << 30;
inline constexpr qint64 kSmallDataFileSizeLimit = qint64(16) << 20;

// Reads the whole file without following a link at its name and without waiting on a FIFO or device; anything but
// a regular file of at most `sizeLimit` bytes is refused.
DataFileContents readDataFile(const QString& path, qint64 sizeLimit);

// Narrows a data file to its owner (mode 0600), as files of older versions were readable by others. Only a regular
// file with a single name is changed: the mode of one that also has a name elsewhere belongs to that other place.
// Returns whether the mode was set.
bool restrictDataFileToOwner(const QString& path);

// Moves whatever is at `path` (file, link, FIFO or folder) to "<name>.corrupt-<yyyyMMddHHmmss>" beside it, with
// "-2", "-3"... when that name is taken; `now` is shown in local time. Returns the new file name, empty when the
// move failed (the caller must then not replace the original).
QString setDataFileAside(const QString& path, const QDateTime& now);

// Removes the hidden temporary files that atomic writes of `fileNames` (and of their ".new" siblings) in
// `directory` leave behind when the app is killed mid-write. Call before the first write of those files.
int removeStaleTemporaryFiles(const QString& directory, const QStringList& fileNames);

} // namespace orvex
