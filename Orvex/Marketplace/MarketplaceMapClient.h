// The marketplace's places and routes over the visible map region, one page request per category filter, all in
// flight at once and merged by id. Requests go through the authenticated request core with the map query's own
// error table; the instance has its own network session, which a revoked sign-in aborts.
#pragma once

#include "Orvex/Map/MarketplaceMapService.h"
#include "Orvex/Sharing/AuthorizedRequestCore.h"

#include <QObject>
#include <QUrl>

namespace orvex {

// A failing reply the map query has no case of its own for: the status and the problem's key and detail.
class MarketplaceMapHttpError : public MarketplaceMapError {
public:
    MarketplaceMapHttpError(qint64 status, std::optional<QString> code, std::optional<QString> detail)
        : MarketplaceMapError(Kind::http, detail.value_or(QString())), m_status(status), m_code(std::move(code))
    {
    }
    qint64 status() const { return m_status; }
    const std::optional<QString>& code() const { return m_code; }

private:
    qint64 m_status;
    std::optional<QString> m_code;
};

class MarketplaceMapClient : public QObject, public MarketplaceMapService {
    Q_OBJECT
public:
    MarketplaceMapClient(QUrl baseURL, AuthorizedRequestServices services = {}, QObject* parent = nullptr);
    // The app's service address and the default account client.
    explicit MarketplaceMapClient(QObject* parent = nullptr);
    ~MarketplaceMapClient() override;

    // Throws MarketplaceMapError (a MarketplaceMapHttpError for the http case). The first page that fails ends
    // the query: the other pages are cancelled and nothing gathered is returned.
    QCoro::Task<MapItems> fetchMapItems(LocationCoordinate center, CoordinateSpan span, QList<CategoryFilter> filters,
                                        int limit) override;

    // One page: the pins of one filter.
    QCoro::Task<MapItems> fetchMapPage(QString bbox, CategoryFilter filter, int limit, CancellationToken cancel = {});

    AuthorizedRequestCore& core() const { return *m_core; }

private:
    AuthorizedRequestCore* m_core;
};

} // namespace orvex
