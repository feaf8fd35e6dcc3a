#include "Orvex/Platform/Maps/DirectionsService.h"

namespace orvex {

namespace {

// An answer that will not change by asking again: no road there. A router answers the legs it cannot route (no
// road, no road near a point) with 400; a time-out, a busy or failing server, a wrong address may answer later.
bool isLasting(const GeoServiceError& error)
{
    return error.kind() == GeoServiceError::Kind::noResult
           || (error.kind() == GeoServiceError::Kind::httpStatus && error.detail() == QLatin1String("400"));
}

} // namespace

QCoro::Task<LegRoad> legRoadOrStraightLine(DirectionsService& service, DirectionsRequest request, double timeoutSeconds)
{
    QString failure;
    bool lasting = true;
    try {
        QList<LocationCoordinate> points = co_await service.calculateRoute(request, timeoutSeconds);
        if (!points.isEmpty())
            co_return LegRoad{std::move(points), std::nullopt};
        failure = GeoServiceError(GeoServiceError::Kind::noResult).userMessage();
    } catch (const GeoServiceError& error) {
        failure = error.userMessage();
        lasting = isLasting(error);
    }
    co_return LegRoad{{request.source, request.destination}, failure, lasting};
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
