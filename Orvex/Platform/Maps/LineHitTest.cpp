#include "Orvex/Platform/Maps/LineHitTest.h"

#include <algorithm>
#include <cmath>

namespace orvex {

std::optional<PolylineHit> nearestPointOnPolyline(const QList<MapPoint>& points, MapPoint click, double limitMeters)
{
    if (points.size() < 2 || !(limitMeters > 0))
        return std::nullopt;
    // A geodesic per segment is far too slow for long routes: segments are first compared in map points against
    // the limit converted at the click's latitude, with room to spare, and only the survivors are measured.
    const double clickLatitude = coordinateForMapPoint(click).latitude;
    const double limitPoints = limitMeters * mapPointsPerMeterAtLatitude(clickLatitude) * 1.25 + 1.0;
    const double limitSquared = limitPoints * limitPoints;

    std::optional<PolylineHit> best;
    // Each point is taken on the copy of the world nearest the one before it, as the line is drawn, and the click
    // on the copy nearest the segment, so a leg across the 180th meridian is hit where it shows.
    MapPoint b = points.front();
    for (qsizetype i = 0; i + 1 < points.size(); ++i) {
        const MapPoint a = b;
        b = {nearestWorldCopyX(points[i + 1].x, a.x), points[i + 1].y};
        const MapPoint c{nearestWorldCopyX(click.x, (a.x + b.x) / 2), click.y};
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        const double lengthSquared = dx * dx + dy * dy;
        MapPoint closest = a;
        if (lengthSquared > 0) {
            const double t = std::clamp(((c.x - a.x) * dx + (c.y - a.y) * dy) / lengthSquared, 0.0, 1.0);
            closest = {a.x + t * dx, a.y + t * dy};
        }
        const double ex = closest.x - c.x;
        const double ey = closest.y - c.y;
        if (ex * ex + ey * ey > limitSquared)
            continue;
        const double metres = metersBetweenMapPoints(closest, c);
        if (metres < limitMeters && (!best || metres < best->distanceMeters))
            best = PolylineHit{int(i), {nearestWorldCopyX(closest.x, kMapWorldSize / 2), closest.y}, metres};
    }
    return best;
}

} // namespace orvex
