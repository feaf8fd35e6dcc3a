// Coordinates, spans and regions in degrees, and the flat Web Mercator plane of "map points" the map draws on:
// a square world of 2^28 by 2^28 map points, x growing east from the 180th meridian, y growing south from the
// projection's northern edge. Geodesic distances are WGS84 (GeographicLib).
#pragma once

#include <QList>
#include <QMetaType>

#include <algorithm>
#include <optional>

namespace orvex {

struct LocationCoordinate {
    double latitude = 0;   // degrees, north positive
    double longitude = 0;  // degrees, east positive

    bool operator==(const LocationCoordinate&) const = default;
};

struct CoordinateSpan {
    double latitudeDelta = 0;   // degrees
    double longitudeDelta = 0;  // degrees

    bool operator==(const CoordinateSpan&) const = default;
};

struct CoordinateRegion {
    LocationCoordinate center;
    CoordinateSpan span;

    bool operator==(const CoordinateRegion&) const = default;
};

struct MapPoint {
    double x = 0;
    double y = 0;

    bool operator==(const MapPoint&) const = default;
};

struct MapSize {
    double width = 0;
    double height = 0;

    bool operator==(const MapSize&) const = default;
};

struct MapRect {
    MapPoint origin;
    MapSize size;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    bool isNull() const { return m_null; }
    bool contains(MapPoint p) const { return !m_null && p.x >= minX() && p.x <= maxX() && p.y >= minY() && p.y <= maxY(); }
    bool intersects(const MapRect& other) const;

    static MapRect null() { MapRect r; r.m_null = true; return r; }
    bool operator==(const MapRect&) const = default;

    bool m_null = false;
};

// The side of the world in map points (2^28), on both axes.
inline constexpr double kMapWorldSize = 268435456.0;
// Web Mercator cannot show the poles: latitudes are clamped to this before projecting.
inline constexpr double kMaxMercatorLatitude = 85.05112877980659;

MapPoint mapPointForCoordinate(LocationCoordinate coordinate);
LocationCoordinate coordinateForMapPoint(MapPoint point);
// Longitudes repeat every world width: the x of the copy of `x` nearest `reference` (at most half a world
// away). Lines are unwrapped point by point with it so a leg across the 180th meridian stays short.
double nearestWorldCopyX(double x, double reference);
// The ground length of one map point along a parallel at `latitude` (shrinks towards the poles).
double metersPerMapPointAtLatitude(double latitude);
double mapPointsPerMeterAtLatitude(double latitude);
// Geodesic distance on the WGS84 ellipsoid between the coordinates of two map points.
double metersBetweenMapPoints(MapPoint a, MapPoint b);
// Geodesic distance on the WGS84 ellipsoid, in metres.
double distanceMeters(LocationCoordinate a, LocationCoordinate b);

// The map rect that holds a region: its span is clamped to what the projection can show (latitudes to the
// Mercator limit, at most 360 degrees of longitude).
MapRect mapRectForRegion(const CoordinateRegion& region);
// The region that covers a map rect.
CoordinateRegion regionForMapRect(const MapRect& rect);

// The smallest rect holding every point; a null rect for none, a zero-size rect for one.
MapRect boundingMapRect(const QList<MapPoint>& points);
// The map points of many coordinates; a recorded drive's half a million are projected on every core.
QList<MapPoint> mapPointsForCoordinates(const QList<LocationCoordinate>& coordinates);
// The same on the calling thread alone: a worker preparing a drive for the map must not take every core from the
// window's thread, which would then wait for a core of its own.
QList<MapPoint> mapPointsForCoordinatesOnThisThread(const QList<LocationCoordinate>& coordinates);
// What two lists of coordinates have in common at their ends: an edit of a drive of half a million points changes a
// few in the middle, and the rest keep their projections. The two never overlap: together they are at most the
// shorter list.
struct SharedEnds {
    qsizetype prefix = 0;
    qsizetype suffix = 0;

    bool operator==(const SharedEnds&) const = default;
};
SharedEnds sharedEnds(const QList<LocationCoordinate>& before, const QList<LocationCoordinate>& after);
// The map points of `after`, made from `points` (those of the list `after` was compared with) by projecting only what
// lies between the shared ends.
void updateMapPoints(QList<MapPoint>& points, const QList<LocationCoordinate>& after, SharedEnds ends);
// `list` with `removed` items from `at` replaced by `inserted`, in place when the count stays.
template <typename T>
void spliceList(QList<T>& list, qsizetype at, qsizetype removed, const QList<T>& inserted)
{
    // Everything replaced (a route shown in place of another): the new list is taken as it is, not copied item
    // by item into the old one's room.
    if (at == 0 && removed == list.size()) {
        list = inserted;
        return;
    }
    if (removed == inserted.size()) {
        std::copy(inserted.cbegin(), inserted.cend(), list.begin() + at);
        return;
    }
    // A line that grows or is cut back at its end (a played drive's travelled line, ten times a second) changes in
    // place: the copy below would move half a million points for the few a step adds.
    if (at + removed == list.size()) {
        list.resize(at);
        list.append(inserted);
        return;
    }
    // A list no one else holds (the coordinator's own projections) makes room or closes the gap where it is: a
    // fresh list of half a million points costs its allocation and a page fault for every page it touches.
    if (list.isDetached()) {
        const qsizetype grow = inserted.size() - removed;
        const qsizetype tailFrom = at + removed;
        if (grow > 0) {
            const qsizetype oldSize = list.size();
            list.resize(oldSize + grow);
            std::move_backward(list.begin() + tailFrom, list.begin() + oldSize, list.end());
        } else {
            std::move(list.begin() + tailFrom, list.end(), list.begin() + tailFrom + grow);
            list.resize(list.size() + grow);
        }
        std::copy(inserted.cbegin(), inserted.cend(), list.begin() + at);
        return;
    }
    QList<T> next(list.size() - removed + inserted.size());
    auto out = std::copy(list.cbegin(), list.cbegin() + at, next.begin());
    out = std::copy(inserted.cbegin(), inserted.cend(), out);
    std::copy(list.cbegin() + at + removed, list.cend(), out);
    list = std::move(next);
}
// Both rects together; a null rect is the identity.
MapRect mapRectUnion(const MapRect& a, const MapRect& b);
// A rect grown (negative insets) or shrunk (positive) on every side.
MapRect mapRectInset(const MapRect& rect, double dx, double dy);

} // namespace orvex

Q_DECLARE_METATYPE(orvex::LocationCoordinate)
Q_DECLARE_METATYPE(orvex::CoordinateRegion)
