// Small conversions the map coordinator's two halves (what it shows, what the user does on it) both use.
#pragma once

#include "Orvex/Data/CodableCoordinate.h"
#include "Orvex/Platform/Maps/MapGeometry.h"

#include <QPointF>

namespace orvex::coordinator {

inline LocationCoordinate toLocation(CodableCoordinate c)
{
    return {c.latitude, c.longitude};
}

inline double squaredDistance(QPointF a, QPointF b)
{
    const QPointF d = a - b;
    return d.x() * d.x() + d.y() * d.y();
}

} // namespace orvex::coordinator
