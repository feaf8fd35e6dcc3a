// Downloaded tiles on disk, capped in bytes and trimmed least recently used first, so the map still shows the
// places the user has seen when the tile server is unreachable.
#pragma once

#include "Orvex/Platform/Maps/TileKey.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace orvex {

class TileDiskCache {
public:
    // Tiles live under `directory` (created 0700); the folder is scanned once here to learn what it holds.
    TileDiskCache(QString directory, qint64 capacityBytes);

    std::optional<QByteArray> read(const TileKey& key);
    // Stores the bytes (written whole through a temporary file) and trims the cache back under its cap.
    void write(const TileKey& key, const QByteArray& bytes);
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
    void trim();

    QString m_directory;
    qint64 m_capacity;
    qint64 m_totalBytes = 0;
    quint64 m_useCounter = 0;
    QHash<QString, Entry> m_entries;   // by relative path
};

} // namespace orvex
