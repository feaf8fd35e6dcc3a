// The model behind one marketplace place's detail sheet: loads the details, fetches the cover, and downloads the
// place into the user's saved places through the app's place importer. It never throws to the sheet: outcomes are
// in its fields.
#pragma once

#include "Orvex/Marketplace/MarketplaceDetailModel.h"

namespace orvex {

class PoiImportCoordinator;

class MarketplacePoiDetailViewModel : public MarketplaceDetailModel<MarketplacePoiDetailDto> {
    Q_OBJECT
public:
    // Takes `installService` over (it is this model's alone); `poiId` is kept as the map gave it.
    MarketplacePoiDetailViewModel(QString poiId, MarketplaceInstallService* installService,
                                  PoiImportCoordinator* poiImporter, QObject* parent = nullptr);

    const QString& poiId() const { return m_poiId; }

    QCoro::Task<> load();
    // True when the place is now in the library; a failure is left in installError().
    QCoro::Task<bool> install();

private:
    QString m_poiId;
    QPointer<PoiImportCoordinator> m_poiImporter;
};

} // namespace orvex
