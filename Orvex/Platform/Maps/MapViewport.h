// The camera of a map view without pixels: which map point sits at the centre of a view of a given size and how
// many screen points one map point spans (the fractional zoom level). Region moves, gestures and every
// screen <-> map conversion of the map widget, the snapshotter and their tests go through it.
#pragma once

#include "Orvex/Platform/Maps/MapGeometry.h"

#include <QPointF>
#include <QSizeF>

namespace orvex {

class MapViewport {
public:
    // Raster tiles are 256 screen points square at their own zoom level.
    static constexpr double kTileSize = 256.0;
    static constexpr double kMaxZoom = 20.0;

    MapViewport() = default;
    explicit MapViewport(QSizeF viewSize) { setViewSize(viewSize); }

    QSizeF viewSize() const { return m_size; }
    // Keeps the centre; the zoom is clamped again because the smallest zoom depends on the view's height.
    void setViewSize(QSizeF size);

    MapPoint center() const { return m_center; }
    void setCenter(MapPoint center);
    LocationCoordinate centerCoordinate() const { return coordinateForMapPoint(m_center); }
    void setCenterCoordinate(LocationCoordinate coordinate) { setCenter(mapPointForCoordinate(coordinate)); }

    // Zoom level z: the world is 256 * 2^z screen points wide. Clamped to [minZoom, kMaxZoom].
    double zoom() const { return m_zoom; }
    void setZoom(double zoom);
    // The smallest zoom at which the world still fills the view's height (no empty band above or below).
    double minZoom() const;

    double pointsPerMapPoint() const;
    double mapPointsPerPoint() const { return 1.0 / pointsPerMapPoint(); }

    // Centres the region's centre and picks the largest zoom at which the whole span shows (it may show more,
    // since the view's aspect rarely matches the span's). Spans are clamped to what the projection can show.
    void setRegion(const CoordinateRegion& region);
    // What the view shows now: the centre coordinate and the spans from edge to edge.
    CoordinateRegion region() const;
    MapRect visibleMapRect() const;

    // Screen point (view coordinates, origin top-left) of a map point. Longitudes repeat every world width:
    // the copy nearest the centre is taken, so a pin near the 180th meridian shows on the side in view.
    QPointF pointForMapPoint(MapPoint point) const;
    // The same without choosing a copy: map points a line is made of stay in one piece.
    QPointF pointForMapPointUnwrapped(MapPoint point) const;
    QPointF pointForCoordinate(LocationCoordinate coordinate) const { return pointForMapPoint(mapPointForCoordinate(coordinate)); }
    MapPoint mapPointForPoint(QPointF point) const;
    LocationCoordinate coordinateForPoint(QPointF point) const { return coordinateForMapPoint(mapPointForPoint(point)); }

    // Moves the map with the pointer: the content follows (dx, dy) screen points.
    void panBy(QPointF delta);
    // Changes the zoom by `delta` levels keeping the map point under `anchor` (a screen point) in place.
    void zoomBy(double delta, QPointF anchor);

    bool operator==(const MapViewport&) const = default;

private:
    void clampCenter();

    QSizeF m_size{1, 1};
    MapPoint m_center{kMapWorldSize / 2, kMapWorldSize / 2};
    double m_zoom = 2;
};

} // namespace orvex
