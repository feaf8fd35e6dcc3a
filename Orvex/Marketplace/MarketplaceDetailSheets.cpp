#include "Orvex/Marketplace/MarketplaceDetailSheets.h"

#include "Orvex/Marketplace/MarketplacePoiDetailSheet.h"
#include "Orvex/Marketplace/MarketplaceRouteDetailSheet.h"
#include "Orvex/Marketplace/PoiImportCoordinator.h"
#include "Orvex/Marketplace/RouteImportCoordinator.h"

namespace orvex {

MarketplaceDetailSheets::MarketplaceDetailSheets(RouteImportCoordinator* routeImporter,
                                                 PoiImportCoordinator* poiImporter,
                                                 std::function<MarketplaceInstallService*()> makeInstallService)
    : m_routeImporter(routeImporter), m_poiImporter(poiImporter), m_makeInstallService(std::move(makeInstallService))
{
}

MarketplaceInstallService* MarketplaceDetailSheets::newInstallService() const
{
    // Never the composition root's services: a sheet's requests end with the sheet's model.
    return m_makeInstallService ? m_makeInstallService() : new MarketplaceInstallService();
}

QWidget* MarketplaceDetailSheets::makePoiDetailSheet(const QString& id, std::function<void()> onInstalled,
                                                     std::function<void()> onClose)
{
    auto model = new MarketplacePoiDetailViewModel(id, newInstallService(), m_poiImporter);
    return new MarketplacePoiDetailSheet(model, std::move(onInstalled), std::move(onClose));
}

QWidget* MarketplaceDetailSheets::makeRouteDetailSheet(const QString& id, std::function<void()> onInstalled,
                                                       std::function<void()> onClose)
{
    auto model = new MarketplaceRouteDetailViewModel(id, newInstallService(), m_routeImporter);
    return new MarketplaceRouteDetailSheet(model, std::move(onInstalled), std::move(onClose));
}

} // namespace orvex
