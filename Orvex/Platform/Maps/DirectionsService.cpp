#include "Orvex/Platform/Maps/DirectionsService.h"

namespace orvex {

QCoro::Task<QList<LocationCoordinate>> legCoordinatesOrStraightLine(DirectionsService& service, DirectionsRequest request,
                                                                    double timeoutSeconds)
{
    try {
        QList<LocationCoordinate> points = co_await service.calculateRoute(request, timeoutSeconds);
        if (!points.isEmpty())
            co_return points;
    } catch (const GeoServiceError&) {
    }
    co_return QList<LocationCoordinate>{request.source, request.destination};
}

} // namespace orvex
