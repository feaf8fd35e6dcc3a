// Downloaded tiles on disk, capped in bytes and trimmed least recently used first, so the map still shows the
// places the user has seen when the tile server is unreachable.
#pragma once

#include "Orvex/Platform/Maps/TileKey.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvex {

class TileDiskCache {
public:
    // Tiles live under `directory` (created 0700); the folder is scanned once here to learn what it holds.
    TileDiskCache(QString directory, qint64 capacityBytes);

    std::optional<QByteArray> read(const TileKey& key);
    // Stores the bytes (written whole through a temporary file) and trims the cache back under its cap.
    void write(const TileKey& key, const QByteArray& bytes);

    // The same, with the files read and written elsewhere (a worker thread): the cache keeps only its index here,
    // so whoever owns it never waits for the disk.
    bool contains(const TileKey& key) const;
    // The file of a tile the cache holds, counted as used now; none when it holds no such tile.
    std::optional<QString> claim(const TileKey& key);
    // A tile of `size` bytes taken in: its file to write, or none when it is larger than the whole cache. The files
    // of tiles dropped to stay under the cap are added to `evicted`, for the caller to remove.
    std::optional<QString> admit(const TileKey& key, qint64 size, QStringList& evicted);
    // A tile whose file could not be read or written is taken out; returns its file, to remove.
    QString forget(const TileKey& key);
    // Any thread. Reading also makes the file the newest, so the order of use survives a restart.
    static std::optional<QByteArray> readFile(const QString& path);
    static bool writeFile(const QString& path, const QByteArray& bytes);
    static void removeFiles(const QStringList& paths);
    // Removes every tile.
    void clear();

    qint64 sizeBytes() const { return m_totalBytes; }
    qint64 capacityBytes() const { return m_capacity; }
    void setCapacityBytes(qint64 bytes);
    int tileCount() const { return int(m_entries.size()); }
    QString directory() const { return m_directory; }

private:
    struct Entry {
        qint64 size = 0;
        quint64 lastUse = 0;
    };
    // File names come from a hash of the source and the tile numbers only: nothing from a server names a path.
    QString relativePath(const TileKey& key) const;
    // Drops the least recently used tiles until the cache is under its cap; returns their files.
    QStringList trim();

    QString m_directory;
    qint64 m_capacity;
    qint64 m_totalBytes = 0;
    quint64 m_useCounter = 0;
    QHash<QString, Entry> m_entries;   // by relative path
    mutable QHash<QString, QString> m_sourceFolders;   // URL template -> its folder's name (a hash, made once)
};

} // namespace orvex
