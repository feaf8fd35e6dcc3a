// Nearest point on a polyline in map points, measured on the ground: the route-line hit test behind clicks and
// context menus on a route. Kept apart from the widget so the recording map and the widget answer alike.
#pragma once

#include "Orvex/Platform/Maps/MapGeometry.h"

#include <optional>

namespace orvex {

struct PolylineHit {
    int segmentIndex = 0;
    MapPoint closest;
    double distanceMeters = 0;
};

// The segment whose closest point to `click` is nearest, if that is under `limitMeters`. Segments of zero length
// count by their point. Ties keep the earlier segment.
std::optional<PolylineHit> nearestPointOnPolyline(const QList<MapPoint>& points, MapPoint click, double limitMeters);

} // namespace orvex
