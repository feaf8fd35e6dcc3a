// One raster tile of one tile source: the source's URL template and the tile's zoom, column and row.
#pragma once

#include <QHashFunctions>
#include <QString>
#include <QUrl>

namespace orvex {

struct TileKey {
    QString urlTemplate;
    int z = 0;
    int x = 0;
    int y = 0;

    bool operator==(const TileKey&) const = default;
    // The tile one level up that holds this one.
    TileKey parent() const { return {urlTemplate, z - 1, x >> 1, y >> 1}; }
};

inline size_t qHash(const TileKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.urlTemplate, key.z, key.x, key.y);
}

// The tile's address: {z}, {x}, {y} replaced by the numbers and {s} by a sub-domain a, b or c picked from the
// tile so one tile always comes from the same host. An address that is not http(s) with a host is empty.
QUrl tileURL(const TileKey& key);

} // namespace orvex
