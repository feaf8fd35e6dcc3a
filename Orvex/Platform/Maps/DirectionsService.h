// Road directions for one leg between two coordinates.
#pragma once

#include "Orvex/Platform/Maps/GeoTypes.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {

class DirectionsService {
public:
    virtual ~DirectionsService() = default;
    // The points of the first route found, in order from source to destination. Throws GeoServiceError
    // (noResult when the service found no route); finishes within `timeoutSeconds`.
    virtual QCoro::Task<QList<LocationCoordinate>> calculateRoute(DirectionsRequest request, double timeoutSeconds) = 0;
};

// One leg's road, or the straight pair (source, destination) when directions fail in any way: without a road
// answer the user still gets a leg to travel, and `failure` says why it is straight.
struct LegRoad {
    QList<LocationCoordinate> points;
    std::optional<QString> failure;   // the user message of what went wrong; none for a road
    // The service answered that it has no road there: asking again gets the same answer, unlike a time-out, a
    // network that is down or a server error.
    bool lasting = false;

    bool operator==(const LegRoad&) const = default;
};
QCoro::Task<LegRoad> legRoadOrStraightLine(DirectionsService& service, DirectionsRequest request, double timeoutSeconds);

// The same, points only.
QCoro::Task<QList<LocationCoordinate>> legCoordinatesOrStraightLine(DirectionsService& service, DirectionsRequest request,
                                                                    double timeoutSeconds);

// The log line of a leg laid straight because directions failed.
QString straightLegLogMessage(const QString& failure);

} // namespace orvex
