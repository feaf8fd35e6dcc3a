#include "Orvex/Platform/Maps/MapGeometry.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <GeographicLib/Geodesic.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace orvex {

namespace {
// Equatorial circumference of the WGS84 ellipsoid: the ground length of the projection's full width.
constexpr double kEquatorMeters = 2 * std::numbers::pi * 6378137.0;

double clampLatitude(double latitude)
{
    return std::clamp(latitude, -kMaxMercatorLatitude, kMaxMercatorLatitude);
}
} // namespace

bool MapRect::intersects(const MapRect& other) const
{
    if (m_null || other.m_null)
        return false;
    return minX() <= other.maxX() && other.minX() <= maxX() && minY() <= other.maxY() && other.minY() <= maxY();
}

MapPoint mapPointForCoordinate(LocationCoordinate coordinate)
{
    const double lat = clampLatitude(coordinate.latitude) * std::numbers::pi / 180.0;
    const double x = (coordinate.longitude + 180.0) / 360.0 * kMapWorldSize;
    const double y = (1.0 - std::asinh(std::tan(lat)) / std::numbers::pi) / 2.0 * kMapWorldSize;
    return {x, y};
}

LocationCoordinate coordinateForMapPoint(MapPoint point)
{
    const double longitude = point.x / kMapWorldSize * 360.0 - 180.0;
    const double n = std::numbers::pi * (1.0 - 2.0 * point.y / kMapWorldSize);
    const double latitude = std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
    return {latitude, longitude};
}

double nearestWorldCopyX(double x, double reference)
{
    const double d = x - reference;
    if (d > kMapWorldSize / 2 || d < -kMapWorldSize / 2)
        return x - std::round(d / kMapWorldSize) * kMapWorldSize;
    return x;
}

double metersPerMapPointAtLatitude(double latitude)
{
    return std::cos(clampLatitude(latitude) * std::numbers::pi / 180.0) * kEquatorMeters / kMapWorldSize;
}

double mapPointsPerMeterAtLatitude(double latitude)
{
    return 1.0 / metersPerMapPointAtLatitude(latitude);
}

double distanceMeters(LocationCoordinate a, LocationCoordinate b)
{
    double metres = 0;
    GeographicLib::Geodesic::WGS84().Inverse(a.latitude, a.longitude, b.latitude, b.longitude, metres);
    return metres;
}

double metersBetweenMapPoints(MapPoint a, MapPoint b)
{
    return distanceMeters(coordinateForMapPoint(a), coordinateForMapPoint(b));
}

MapRect mapRectForRegion(const CoordinateRegion& region)
{
    // A band reaching past a pole ends at the projection's edge; it is not shifted to fit.
    const double latDelta = std::clamp(std::abs(region.span.latitudeDelta), 0.0, 360.0);
    const double lonDelta = std::clamp(std::abs(region.span.longitudeDelta), 0.0, 360.0);
    const double top = clampLatitude(region.center.latitude + latDelta / 2);
    const double bottom = clampLatitude(region.center.latitude - latDelta / 2);
    const MapPoint nw = mapPointForCoordinate({top, region.center.longitude - lonDelta / 2});
    const MapPoint se = mapPointForCoordinate({bottom, region.center.longitude + lonDelta / 2});
    MapRect rect;
    rect.origin = nw;
    rect.size = {se.x - nw.x, se.y - nw.y};
    return rect;
}

CoordinateRegion regionForMapRect(const MapRect& rect)
{
    const LocationCoordinate nw = coordinateForMapPoint(rect.origin);
    const LocationCoordinate se = coordinateForMapPoint({rect.maxX(), rect.maxY()});
    const LocationCoordinate center = coordinateForMapPoint({rect.minX() + rect.size.width / 2, rect.minY() + rect.size.height / 2});
    return {center, {nw.latitude - se.latitude, se.longitude - nw.longitude}};
}

QList<MapPoint> mapPointsForCoordinates(const QList<LocationCoordinate>& coordinates)
{
    // Below this a thread's start costs more than it saves.
    constexpr qsizetype kParallelFrom = 50000;
    const qsizetype count = coordinates.size();
    // A pool of its own: the window's thread waits for this, and must not wait behind long work queued on the
    // global pool (a drive's distances being measured).
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setExpiryTimeout(2000);
        return p;
    }();
    const int threads = pool->maxThreadCount();
    if (count < kParallelFrom || threads < 2)
        return mapPointsForCoordinatesOnThisThread(coordinates);
    QList<MapPoint> points(count);
    MapPoint* out = points.data();
    const LocationCoordinate* in = coordinates.constData();
    const auto project = [out, in](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            out[i] = mapPointForCoordinate(in[i]);
    };
    QList<std::pair<qsizetype, qsizetype>> chunks;
    const qsizetype chunk = (count + threads - 1) / threads;
    for (qsizetype from = 0; from < count; from += chunk)
        chunks.append({from, std::min(count, from + chunk)});
    QtConcurrent::blockingMap(pool, chunks, [&project](const std::pair<qsizetype, qsizetype>& range) {
        project(range.first, range.second);
    });
    return points;
}

QList<MapPoint> mapPointsForCoordinatesOnThisThread(const QList<LocationCoordinate>& coordinates)
{
    QList<MapPoint> points;
    points.reserve(coordinates.size());
    for (const LocationCoordinate& c : coordinates)
        points.append(mapPointForCoordinate(c));
    return points;
}

SharedEnds sharedEnds(const QList<LocationCoordinate>& before, const QList<LocationCoordinate>& after)
{
    // Compared bytewise in blocks first: a played line of half a million points is compared ten times a second.
    // Bytes that differ only where the numbers are equal (0 and -0) end a shared part early, which projects and
    // repaints a little more and is never wrong.
    static_assert(sizeof(LocationCoordinate) == 2 * sizeof(double));
    const qsizetype shorter = std::min(before.size(), after.size());
    if (before.constData() == after.constData())
        return {shorter, 0};
    constexpr qsizetype kBlock = 1024;
    const auto same = [&](qsizetype a, qsizetype b, qsizetype count) {
        return std::memcmp(before.constData() + a, after.constData() + b, count * sizeof(LocationCoordinate)) == 0;
    };
    SharedEnds ends;
    while (ends.prefix + kBlock <= shorter && same(ends.prefix, ends.prefix, kBlock))
        ends.prefix += kBlock;
    while (ends.prefix < shorter && same(ends.prefix, ends.prefix, 1))
        ++ends.prefix;
    const qsizetype room = shorter - ends.prefix;
    const qsizetype b = before.size(), a = after.size();
    while (ends.suffix + kBlock <= room && same(b - ends.suffix - kBlock, a - ends.suffix - kBlock, kBlock))
        ends.suffix += kBlock;
    while (ends.suffix < room && same(b - ends.suffix - 1, a - ends.suffix - 1, 1))
        ++ends.suffix;
    return ends;
}

void updateMapPoints(QList<MapPoint>& points, const QList<LocationCoordinate>& after, SharedEnds ends)
{
    const qsizetype changed = after.size() - ends.prefix - ends.suffix;
    spliceList(points, ends.prefix, points.size() - ends.prefix - ends.suffix,
               mapPointsForCoordinates(after.mid(ends.prefix, changed)));
}

MapRect boundingMapRect(const QList<MapPoint>& points)
{
    if (points.isEmpty())
        return MapRect::null();
    double minX = points.front().x, maxX = minX, minY = points.front().y, maxY = minY;
    for (const MapPoint& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    MapRect rect;
    rect.origin = {minX, minY};
    rect.size = {maxX - minX, maxY - minY};
    return rect;
}

MapRect mapRectUnion(const MapRect& a, const MapRect& b)
{
    if (a.isNull())
        return b;
    if (b.isNull())
        return a;
    MapRect rect;
    rect.origin = {std::min(a.minX(), b.minX()), std::min(a.minY(), b.minY())};
    rect.size = {std::max(a.maxX(), b.maxX()) - rect.origin.x, std::max(a.maxY(), b.maxY()) - rect.origin.y};
    return rect;
}

MapRect mapRectInset(const MapRect& rect, double dx, double dy)
{
    if (rect.isNull())
        return rect;
    MapRect out;
    out.origin = {rect.origin.x + dx, rect.origin.y + dy};
    out.size = {rect.size.width - 2 * dx, rect.size.height - 2 * dy};
    if (out.size.width < 0 || out.size.height < 0)
        return MapRect::null();
    return out;
}

} // namespace orvex
