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
    for (qsizetype i = 0; i + 1 < points.size(); ++i) {
        const MapPoint a = points[i];
        const MapPoint b = points[i + 1];
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        const double lengthSquared = dx * dx + dy * dy;
        MapPoint closest = a;
        if (lengthSquared > 0) {
            const double t = std::clamp(((click.x - a.x) * dx + (click.y - a.y) * dy) / lengthSquared, 0.0, 1.0);
            closest = {a.x + t * dx, a.y + t * dy};
        }
        const double ex = closest.x - click.x;
        const double ey = closest.y - click.y;
        if (ex * ex + ey * ey > limitSquared)
            continue;
        const double metres = metersBetweenMapPoints(closest, click);
        if (metres < limitMeters && (!best || metres < best->distanceMeters))
            best = PolylineHit{int(i), closest, metres};
    }
    return best;
}

} // namespace orvex
