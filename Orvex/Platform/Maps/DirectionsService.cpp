#include "Orvex/Platform/Maps/DirectionsService.h"

namespace orvex {

QCoro::Task<LegRoad> legRoadOrStraightLine(DirectionsService& service, DirectionsRequest request, double timeoutSeconds)
{
    QString failure;
    try {
        QList<LocationCoordinate> points = co_await service.calculateRoute(request, timeoutSeconds);
        if (!points.isEmpty())
            co_return LegRoad{std::move(points), std::nullopt};
        failure = GeoServiceError(GeoServiceError::Kind::noResult).userMessage();
    } catch (const GeoServiceError& error) {
        failure = error.userMessage();
    }
    co_return LegRoad{{request.source, request.destination}, failure};
}

QCoro::Task<QList<LocationCoordinate>> legCoordinatesOrStraightLine(DirectionsService& service, DirectionsRequest request,
                                                                    double timeoutSeconds)
{
    LegRoad road = co_await legRoadOrStraightLine(service, request, timeoutSeconds);
    co_return std::move(road.points);
}

QString straightLegLogMessage(const QString& failure)
{
    return QStringLiteral("無法取得道路路線（%1），路段改以直線連接").arg(failure);
}

} // namespace orvex
