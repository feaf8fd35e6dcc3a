#include "Orvex/Marketplace/MarketplacePoiDetailViewModel.h"

#include "Orvex/Marketplace/PoiImportCoordinator.h"

namespace orvex {

MarketplacePoiDetailViewModel::MarketplacePoiDetailViewModel(QString poiId, MarketplaceInstallService* installService,
                                                             PoiImportCoordinator* poiImporter, QObject* parent)
    : MarketplaceDetailModel(installService, parent), m_poiId(std::move(poiId)), m_poiImporter(poiImporter)
{
}

QCoro::Task<> MarketplacePoiDetailViewModel::load()
{
    QPointer<MarketplaceInstallService> service = m_installService;
    const QString id = m_poiId;
    auto fetch = [service, id]() -> QCoro::Task<MarketplacePoiDetailDto> {
        if (!service)
            throw CancelledError();
        co_return co_await service->fetchPoiDetail(id);
    };
    co_await loadWith(fetch, "詳情載入未預期錯誤：%1");
}

QCoro::Task<bool> MarketplacePoiDetailViewModel::install()
{
    QPointer<PoiImportCoordinator> importer = m_poiImporter;
    auto run = [importer](const MarketplacePoiDetailDto& detail) -> QCoro::Task<> {
        if (!importer)
            throw CancelledError();
        co_await importer->installFromDetail(detail);
    };
    co_return co_await installWith(run);
}

} // namespace orvex
