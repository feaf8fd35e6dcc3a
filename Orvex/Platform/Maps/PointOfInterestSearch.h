// Points of interest around a coordinate, by category.
#pragma once

#include "Orvex/Platform/Maps/GeoTypes.h"

#include <qcoro/qcorotask.h>

namespace orvex {

class PointOfInterestSearch {
public:
    virtual ~PointOfInterestSearch() = default;
    // Points of interest within the request's radius, in the service's order. An empty category list finds
    // nothing and makes no request. Throws GeoServiceError.
    virtual QCoro::Task<QList<MapItem>> search(PointsOfInterestRequest request, double timeoutSeconds) = 0;
};

} // namespace orvex
