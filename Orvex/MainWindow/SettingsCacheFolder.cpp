// Removal relative to open directory descriptors with O_NOFOLLOW: a link swapped in for a folder while we work
// is unlinked, never entered, so nothing outside the folder can be deleted through it.
#include "Orvex/MainWindow/SettingsCacheFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvex::SettingsCacheFolder {

namespace {

bool removeEntry(int parentFd, const char* entryName);

// Removes everything in the folder open as `fd` (which it closes) and keeps the folder.
bool removeChildren(int fd)
{
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    // Names first, removal after: readdir is not promised to stay consistent while its folder changes.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..")
            names.push_back(child);
    }
    bool removedAll = true;
    for (const std::string& child : names)
        removedAll = removeEntry(dirfd(dir), child.c_str()) && removedAll;
    closedir(dir);
    return removedAll;
}

// Removes the entry `entryName` of the directory open as `parentFd`, whatever it is.
bool removeEntry(int parentFd, const char* entryName)
{
    // Anything but a directory (files, links, sockets) goes with one unlink; Linux answers EISDIR for a folder.
    if (unlinkat(parentFd, entryName, 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;

    const int fd = openat(parentFd, entryName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    bool removedAll = removeChildren(fd);
    if (unlinkat(parentFd, entryName, AT_REMOVEDIR) != 0 && errno != ENOENT)
        removedAll = false;
    return removedAll;
}

} // namespace

bool remove(const QString& applicationSupportDirectory)
{
    if (applicationSupportDirectory.isEmpty() || QDir::isRelativePath(applicationSupportDirectory))
        return false;
    const int baseFd = open(QFile::encodeName(applicationSupportDirectory).constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0)
        return errno == ENOENT;
    const bool removed = removeEntry(baseFd, QFile::encodeName(name).constData());
    close(baseFd);
    return removed;
}

bool empty(const QString& cacheDirectory)
{
    if (cacheDirectory.isEmpty() || QDir::isRelativePath(cacheDirectory))
        return false;
    const int fd = open(QFile::encodeName(cacheDirectory).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    return removeChildren(fd);
}

} // namespace orvex::SettingsCacheFolder
