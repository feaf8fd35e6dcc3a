// What the parts of MapViewModel share in-house: published values, coordinate conversions and the extent of a
// set of points.
// Not part of the model's interface.
#pragma once

#include "Orvex/Map/MapViewModel.h"

#include <algorithm>

namespace orvex::mapviewmodel {

// A published value takes `value` only when it differs, so its signal tells of real changes only.
template<class T, class V>
bool assignIfChanged(T& field, V&& value)
{
    if (field == value)
        return false;
    field = std::forward<V>(value);
    return true;
}

inline LocationCoordinate toLocation(CodableCoordinate c) { return {c.latitude, c.longitude}; }

// Spaces and tabs only: a pasted line break is the user's and stays.
inline QString trimSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

inline MapPolyline lineOf(const NavigationSegment& segment) { return segment.coordinates; }

struct Extent {
    double minLat, maxLat, minLon, maxLon;
};
inline Extent extentOf(const QList<CodableCoordinate>& coordinates)
{
    const CoordinateBounds bounds = boundsOf(coordinates);
    return {bounds.south, bounds.north, bounds.west, bounds.east};
}

// Whether every leg joins two neighbouring points, in the points' order (a neighbour may have no leg): the form in
// which a route's lists are kept and saved as they are.
bool legsJoinNeighboursInOrder(const QList<Waypoint>& points, const QList<NavigationSegment>& legs);

} // namespace orvex::mapviewmodel
