// Reads the details of places and routes other users published to the marketplace, and installs one into the
// user's library. Every request goes through the authenticated request core with the marketplace's own error
// table; each instance has its own network session, which a revoked sign-in aborts.
#pragma once

#include "Orvex/Marketplace/MarketplaceTypes.h"
#include "Orvex/Platform/OrvexError.h"
#include "Orvex/Sharing/AuthorizedRequestCore.h"

#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {

enum class MarketplaceItemKind { route, poi };

// Trimmed, with the kind's prefix ("rte_" or "poi_") put in front when it lacks it; empty stays empty.
QString normalizeMarketplaceId(const QString& id, MarketplaceItemKind kind);

// The cases of `MarketplaceInstallService::Error`.
enum class MarketplaceErrorKind {
    http,
    unauthenticated,
    routeNotFound,
    invalidRouteId,
    poiNotFound,
    invalidPoiId,
    offline,
    decode,
};

class MarketplaceInstallService : public QObject {
    Q_OBJECT
public:
    class Error : public AuthorizedRequestError<Error, MarketplaceErrorKind> {
    public:
        using Kind = MarketplaceErrorKind;
        using AuthorizedRequestError::AuthorizedRequestError;
        QString userMessage() const override;
    };

    MarketplaceInstallService(QUrl baseURL, AuthorizedRequestServices services = {}, QObject* parent = nullptr);
    // The app's service address and the default account client.
    explicit MarketplaceInstallService(QObject* parent = nullptr);
    ~MarketplaceInstallService() override;

    // Each throws Error; an id that is empty after trimming, or holds a control character, fails with the kind's
    // invalid-id case before any token is read or request sent.
    QCoro::Task<MarketplaceRouteDetailDto> fetchRouteDetail(QString id);
    QCoro::Task<MarketplacePoiDetailDto> fetchPoiDetail(QString id);
    QCoro::Task<MarketplaceInstallRouteResponse> installRoute(QString id);
    QCoro::Task<MarketplaceInstallPoiResponse> installPoi(QString id);

    AuthorizedRequestCore& core() const { return *m_core; }

private:
    template<class T, class Reader>
    QCoro::Task<T> request(MarketplaceItemKind kind, QString id, bool install, Reader reader, QString label);

    AuthorizedRequestCore* m_core;
};

} // namespace orvex
