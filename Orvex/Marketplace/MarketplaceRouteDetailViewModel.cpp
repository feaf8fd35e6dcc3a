#include "Orvex/Marketplace/MarketplaceRouteDetailViewModel.h"

#include "Orvex/Marketplace/RouteImportCoordinator.h"
#include "Orvex/Platform/CLocale.h"
#include "Orvex/Simulation/MovementEngine.h"

namespace orvex {

MarketplaceRouteDetailViewModel::MarketplaceRouteDetailViewModel(QString routeId, MarketplaceInstallService* installService,
                                                             RouteImportCoordinator* routeImporter, QObject* parent)
    : MarketplaceDetailModel(installService, parent), m_routeId(std::move(routeId)), m_routeImporter(routeImporter)
{
}

QCoro::Task<> MarketplaceRouteDetailViewModel::load()
{
    QPointer<MarketplaceInstallService> service = m_installService;
    const QString id = m_routeId;
    auto fetch = [service, id]() -> QCoro::Task<MarketplaceRouteDetailDto> {
        if (!service)
            throw CancelledError();
        co_return co_await service->fetchRouteDetail(id);
    };
    co_await loadWith(fetch, "路線詳情載入未預期錯誤：%1");
}

QCoro::Task<bool> MarketplaceRouteDetailViewModel::install()
{
    QPointer<RouteImportCoordinator> importer = m_routeImporter;
    auto run = [importer](const MarketplaceRouteDetailDto& detail) -> QCoro::Task<> {
        if (!importer)
            throw CancelledError();
        // The id the service answered with: the map's id may lack its prefix.
        co_await importer->installFromDetail(detail.id);
    };
    co_return co_await installWith(run);
}

} // namespace orvex

namespace orvex::routeoverview {

using namespace Qt::StringLiterals;

ModeText modeText(const QString& movementMode)
{
    const QString mode = movementMode.toLower();
    if (mode == u"walk"_s)
        return {u"🚶"_s, u"步行"_s};
    if (mode == u"car"_s)
        return {u"🚗"_s, u"行駛"_s};
    if (mode == u"direct"_s)
        return {u"✈️"_s, u"直線"_s};
    return {u"•"_s, movementMode};
}

qint64 waypointCount(const MarketplaceRouteDetailDto& route)
{
    qint64 typed = 0;
    for (const auto& waypoint : route.waypoints)
        typed += waypoint.type == u"waypoint"_s;
    return typed > 0 ? typed : route.waypoints.size();
}

double lengthMeters(const MarketplaceRouteDetailDto& route)
{
    double total = 0;
    if (!route.navigationSegments.isEmpty()) {
        for (const auto& segment : route.navigationSegments)
            for (qsizetype i = 1; i < segment.coordinates.size(); ++i)
                total += MovementEngine::distanceBetween(
                    {segment.coordinates[i - 1].latitude, segment.coordinates[i - 1].longitude},
                    {segment.coordinates[i].latitude, segment.coordinates[i].longitude});
        return total;
    }
    for (qsizetype i = 1; i < route.waypoints.size(); ++i)
        total += MovementEngine::distanceBetween({route.waypoints[i - 1].latitude, route.waypoints[i - 1].longitude},
                                                 {route.waypoints[i].latitude, route.waypoints[i].longitude});
    return total;
}

QString lengthText(double meters)
{
    if (meters >= 1000)
        return cFormat("%.2f km", meters / 1000);
    return cFormat("%.0f m", meters);
}

QString speedText(double kilometresPerHour)
{
    return cFormat("%.1f", kilometresPerHour);
}

} // namespace orvex::routeoverview
