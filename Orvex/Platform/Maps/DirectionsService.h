// Road directions for one leg between two coordinates.
#pragma once

#include "Orvex/Platform/Maps/GeoTypes.h"

#include <qcoro/qcorotask.h>

namespace orvex {

class DirectionsService {
public:
    virtual ~DirectionsService() = default;
    // The points of the first route found, in order from source to destination. Throws GeoServiceError
    // (noResult when the service found no route); finishes within `timeoutSeconds`.
    virtual QCoro::Task<QList<LocationCoordinate>> calculateRoute(DirectionsRequest request, double timeoutSeconds) = 0;
};

// The leg's points, or the straight pair (source, destination) when directions fail in any way: without a road
// answer the user still gets a leg to travel.
QCoro::Task<QList<LocationCoordinate>> legCoordinatesOrStraightLine(DirectionsService& service, DirectionsRequest request,
                                                                    double timeoutSeconds);

} // namespace orvex
