// Makes the marketplace detail sheets the map area shows: each with a new model and a new install service of its
// own, and the app's one importer of its kind.
#pragma once

#include "Orvex/Map/MarketplaceDetailPresenter.h"

#include <QPointer>

#include <functional>

namespace orvex {

class MarketplaceInstallService;
class PoiImportCoordinator;
class RouteImportCoordinator;

class MarketplaceDetailSheets : public MarketplaceDetailPresenter {
public:
    // `makeInstallService` none: a service on the app's API address with its own session and account client.
    MarketplaceDetailSheets(RouteImportCoordinator* routeImporter, PoiImportCoordinator* poiImporter,
                            std::function<MarketplaceInstallService*()> makeInstallService = {});

    QWidget* makePoiDetailSheet(const QString& id, std::function<void()> onInstalled,
                                std::function<void()> onClose) override;
    QWidget* makeRouteDetailSheet(const QString& id, std::function<void()> onInstalled,
                                  std::function<void()> onClose) override;

private:
    MarketplaceInstallService* newInstallService() const;

    QPointer<RouteImportCoordinator> m_routeImporter;
    QPointer<PoiImportCoordinator> m_poiImporter;
    std::function<MarketplaceInstallService*()> m_makeInstallService;
};

} // namespace orvex
