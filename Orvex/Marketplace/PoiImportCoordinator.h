// Turns a marketplace place into a saved place of the user's library: from a link (asks, checks the sign-in,
// installs, reports every outcome itself) or from the place detail sheet. Both append the place, save
// locations.json and announce it with "com.kestrand.Orvex.importedPoiDidSave".
#pragma once

#include "Orvex/Data/LocationBookmark.h"
#include "Orvex/Marketplace/RouteImportCoordinator.h"

namespace orvex {

class PoiImportCoordinator : public QObject {
    Q_OBJECT
public:
    explicit PoiImportCoordinator(MarketplaceImportServices services, QObject* parent = nullptr);

    // Never throws: every outcome is shown or logged. A second link for a place whose import still runs is ignored.
    QCoro::Task<> importPoi(QString id);
    // Installs the place the sheet shows; throws the install's error, or MarketplaceSaveError, without alerts.
    QCoro::Task<LocationBookmark> installFromDetail(MarketplacePoiDetailDto detail);
    // Appends and saves; throws MarketplaceSaveError (and takes the place out again) when the file is not written,
    // CancelledError when the coordinator went away during the write.
    QCoro::Task<LocationBookmark> saveImportedPoi(MarketplacePoiDetailDto detail);
    QString uniqueBookmarkTitle(const QString& title) const;

private:
    QCoro::Task<LocationBookmark> install(QString id);

    MarketplaceImportServices m_services;
    QSet<QString> m_running;
};

} // namespace orvex
