#include "Orvex/Platform/Maps/MapViewport.h"

#include <algorithm>
#include <cmath>

namespace orvex {

namespace {
// Map points per screen point at zoom 0 is 2^28 / 256 = 2^20.
constexpr double kZoomOffset = 20.0;

double wrapX(double x)
{
    double w = std::fmod(x, kMapWorldSize);
    if (w < 0)
        w += kMapWorldSize;
    return w;
}
} // namespace

void MapViewport::setViewSize(QSizeF size)
{
    m_size = QSizeF(std::max(1.0, size.width()), std::max(1.0, size.height()));
    m_zoom = std::clamp(m_zoom, minZoom(), kMaxZoom);
    clampCenter();
}

void MapViewport::setCenter(MapPoint center)
{
    m_center = center;
    clampCenter();
}

void MapViewport::setZoom(double zoom)
{
    if (!std::isfinite(zoom))
        return;
    m_zoom = std::clamp(zoom, minZoom(), kMaxZoom);
    clampCenter();
}

double MapViewport::minZoom() const
{
    return std::max(0.0, std::log2(m_size.height() / kTileSize));
}

double MapViewport::pointsPerMapPoint() const
{
    return std::exp2(m_zoom - kZoomOffset);
}

void MapViewport::clampCenter()
{
    if (!std::isfinite(m_center.x) || !std::isfinite(m_center.y))
        m_center = {kMapWorldSize / 2, kMapWorldSize / 2};
    m_center.x = wrapX(m_center.x);
    const double halfHeight = m_size.height() / 2 * mapPointsPerPoint();
    if (halfHeight * 2 >= kMapWorldSize)
        m_center.y = kMapWorldSize / 2;
    else
        m_center.y = std::clamp(m_center.y, halfHeight, kMapWorldSize - halfHeight);
}

void MapViewport::setRegion(const CoordinateRegion& region)
{
    const LocationCoordinate c = region.center;
    if (!std::isfinite(c.latitude) || !std::isfinite(c.longitude))
        return;
    const MapPoint center = mapPointForCoordinate(c);
    const MapRect rect = mapRectForRegion(region);
    // The centre is the region's centre coordinate, which on Mercator is not the middle of its latitude band:
    // the view must reach the farther of the two edges on both sides.
    const double halfHeight = std::max(center.y - rect.minY(), rect.maxY() - center.y);
    const double needWidth = std::max(rect.size.width, 1e-9);
    const double needHeight = std::max(2 * halfHeight, 1e-9);
    const double scale = std::min(m_size.width() / needWidth, m_size.height() / needHeight);
    m_zoom = std::clamp(std::log2(scale) + kZoomOffset, minZoom(), kMaxZoom);
    m_center = center;
    clampCenter();
}

MapRect MapViewport::visibleMapRect() const
{
    const double w = m_size.width() * mapPointsPerPoint();
    const double h = m_size.height() * mapPointsPerPoint();
    MapRect rect;
    rect.origin = {m_center.x - w / 2, m_center.y - h / 2};
    rect.size = {w, h};
    return rect;
}

CoordinateRegion MapViewport::region() const
{
    const MapRect rect = visibleMapRect();
    const LocationCoordinate center = coordinateForMapPoint(m_center);
    const double top = coordinateForMapPoint({m_center.x, std::max(0.0, rect.minY())}).latitude;
    const double bottom = coordinateForMapPoint({m_center.x, std::min(kMapWorldSize, rect.maxY())}).latitude;
    // The view is symmetric in map points but not in degrees: the span reported is the widest band centred on
    // the centre that shows whole, so setting the reported region again gives the same view instead of one
    // that zooms out a little every time a region is written back and replayed.
    const double latSpan = 2 * std::min(top - center.latitude, center.latitude - bottom);
    const double lonSpan = std::min(360.0, rect.size.width / kMapWorldSize * 360.0);
    return {center, {latSpan, lonSpan}};
}

QPointF MapViewport::pointForMapPointUnwrapped(MapPoint point) const
{
    const double s = pointsPerMapPoint();
    return {(point.x - m_center.x) * s + m_size.width() / 2, (point.y - m_center.y) * s + m_size.height() / 2};
}

QPointF MapViewport::pointForMapPoint(MapPoint point) const
{
    double dx = point.x - m_center.x;
    if (dx > kMapWorldSize / 2)
        dx -= kMapWorldSize;
    else if (dx < -kMapWorldSize / 2)
        dx += kMapWorldSize;
    const double s = pointsPerMapPoint();
    return {dx * s + m_size.width() / 2, (point.y - m_center.y) * s + m_size.height() / 2};
}

MapPoint MapViewport::mapPointForPoint(QPointF point) const
{
    const double m = mapPointsPerPoint();
    const double x = m_center.x + (point.x() - m_size.width() / 2) * m;
    const double y = m_center.y + (point.y() - m_size.height() / 2) * m;
    return {wrapX(x), std::clamp(y, 0.0, kMapWorldSize)};
}

void MapViewport::panBy(QPointF delta)
{
    const double m = mapPointsPerPoint();
    m_center.x -= delta.x() * m;
    m_center.y -= delta.y() * m;
    clampCenter();
}

void MapViewport::zoomBy(double delta, QPointF anchor)
{
    if (!std::isfinite(delta))
        return;
    const double m = mapPointsPerPoint();
    // The anchor's map point, unwrapped so the centre moves continuously across the 180th meridian.
    const double ax = m_center.x + (anchor.x() - m_size.width() / 2) * m;
    const double ay = m_center.y + (anchor.y() - m_size.height() / 2) * m;
    m_zoom = std::clamp(m_zoom + delta, minZoom(), kMaxZoom);
    const double m2 = mapPointsPerPoint();
    m_center.x = ax - (anchor.x() - m_size.width() / 2) * m2;
    m_center.y = ay - (anchor.y() - m_size.height() / 2) * m2;
    clampCenter();
}

} // namespace orvex
