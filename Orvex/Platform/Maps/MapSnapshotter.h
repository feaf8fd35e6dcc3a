// A picture of a region of the map at a given size, drawn offscreen from the same tiles as the map widget, with
// the conversion from coordinates to points of the picture so callers can draw routes and markers over it.
#pragma once

#include "Orvex/Platform/Maps/MapType.h"
#include "Orvex/Platform/Maps/MapViewport.h"

#include <QImage>
#include <QSize>

#include <qcoro/qcorotask.h>

namespace orvex {

class TileStore;

struct MapSnapshotOptions {
    CoordinateRegion region;
    QSize size{1024, 640};
    MapType mapType = MapType::standard;
    bool showsAttribution = true;
};

struct MapSnapshot {
    QImage image;
    MapViewport viewport;

    QPointF pointForCoordinate(LocationCoordinate coordinate) const { return viewport.pointForCoordinate(coordinate); }
};

class MapSnapshotter {
public:
    MapSnapshotter(TileStore& tiles, MapSnapshotOptions options) : m_tiles(tiles), m_options(std::move(options)) {}

    // Waits at most `timeoutSeconds` for the region's tiles (disk first, then the network); tiles that fail or come
    // late are drawn from a loaded ancestor or left as the neutral grid, so a snapshot succeeds offline too.
    // Throws GeoServiceError(noResult) for an empty size or a region that is not a place on the earth.
    QCoro::Task<MapSnapshot> start(double timeoutSeconds);

    // The drawing itself, from whatever the store holds now.
    static QImage render(const TileStore& tiles, const MapViewport& viewport, const MapSnapshotOptions& options);

private:
    TileStore& m_tiles;
    MapSnapshotOptions m_options;
};

} // namespace orvex
