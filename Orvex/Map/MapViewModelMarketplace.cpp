// The marketplace pins of the visible region and the symbols stored places take from them.
#include "Orvex/Map/MapViewModel.h"

#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Map/MapViewModelSupport.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"

#include <QDateTime>

namespace orvex {

using namespace mapviewmodel;

// --- marketplace pins ------------------------------------------------------------------------------------------

void MapViewModel::loadCloudPOIs(const QStringList& selectedCategoryIds, LocationCoordinate center,
                                 CoordinateSpan span)
{
    const quint64 serial = ++m_cloudPOISerial;
    // Route pins and symbols stay until a query answers: the places go at once, the routes with the answer.
    if (selectedCategoryIds.isEmpty()) {
        setCloudPOIs({});
        setCloudBboxTooLarge(false);
        setIsLoadingCloudPOIs(false);
        return;
    }
    if (regionDiagonalMeters(center, span) > MarketplaceMapService::kMaxDiagonalMeters) {
        setCloudPOIs({});
        setCloudBboxTooLarge(true);
        setIsLoadingCloudPOIs(false);
        return;
    }
    setCloudBboxTooLarge(false);
    setIsLoadingCloudPOIs(true);
    detachTask(runCloudPOIQuery(serial, selectedCategoryIds, center, span), "雲端 POI");
}

QCoro::Task<> MapViewModel::runCloudPOIQuery(quint64 serial, QStringList ids, LocationCoordinate center,
                                             CoordinateSpan span)
{
    QPointer<MapViewModel> self(this);
    auto stale = [&] { return !self || serial != m_cloudPOISerial; };
    bool tooLarge = false;
    try {
        if (!m_services.marketplaceCategories || !m_services.marketplace)
            throw MarketplaceMapError(MarketplaceMapError::Kind::offline);
        auto loadTree = m_services.marketplaceCategories->categories(false);
        const QList<MarketplaceCategory> tree = co_await std::move(loadTree);
        if (stale())
            co_return;
        const QList<MarketplaceMapService::CategoryFilter> filters = marketplaceCategoryFilters(ids, tree);
        if (filters.isEmpty()) {
            setCloudPOIs({});
            setCloudRoutes({});
            setCloudPOIResolvedSymbols({});
            setIsLoadingCloudPOIs(false);
            co_return;
        }
        // GCC 12 destroys by-value temporaries of a co_await operand twice: the task is made first.
        auto fetch = m_services.marketplace->fetchMapItems(center, span, filters, marketplacePinLimit);
        MarketplaceMapService::MapItems items = co_await std::move(fetch);
        if (stale())
            co_return;
        QHash<QString, QString> symbols = resolveMarketplaceSymbols(items.pois, tree);
        setCloudPOIs(std::move(items.pois));
        setCloudRoutes(std::move(items.routes));
        setCloudPOIResolvedSymbols(symbols);
        setIsLoadingCloudPOIs(false);
        applyResolvedCloudSymbols(symbols);
        co_return;
    } catch (const MarketplaceMapError& error) {
        tooLarge = error.kind() == MarketplaceMapError::Kind::bboxTooLarge;
    } catch (const std::exception&) {
    }
    if (stale())
        co_return;
    // A failure takes the pins away quietly: the map is usable without them.
    setCloudPOIs({});
    setCloudRoutes({});
    setCloudPOIResolvedSymbols({});
    if (tooLarge)
        setCloudBboxTooLarge(true);
    setIsLoadingCloudPOIs(false);
}

void MapViewModel::clearCloudPOIs()
{
    ++m_cloudPOISerial;
    setCloudPOIs({});
    setCloudRoutes({});
    setCloudPOIResolvedSymbols({});
    setCloudBboxTooLarge(false);
    setIsLoadingCloudPOIs(false);
}

void MapViewModel::applyResolvedCloudSymbols(const QHash<QString, QString>& symbols)
{
    if (symbols.isEmpty() || !m_services.storage)
        return;
    QList<LocationBookmark> bookmarks = m_services.storage->bookmarks();
    const QDateTime now = m_services.clock->currentDateTime();
    QList<qsizetype> updated;
    for (qsizetype i = 0; i < bookmarks.size(); ++i) {
        LocationBookmark& bookmark = bookmarks[i];
        if ((bookmark.symbolName && !bookmark.symbolName->isEmpty()) || !bookmark.cloudId)
            continue;
        const QString symbol = symbols.value(*bookmark.cloudId);
        if (!isPlainSymbolName(symbol))
            continue;
        bookmark.symbolName = symbol;
        bookmark.updatedAt = now;
        updated.append(i);
    }
    if (updated.isEmpty())
        return;
    // One write for the whole batch: a refresh of hundreds of pins must not rewrite the file hundreds of times.
    m_services.storage->setBookmarks(bookmarks);
    m_services.storage->saveBookmarks();
    if (m_targetLocationSymbolName || !m_targetLocationName)
        return;
    for (qsizetype i : updated)
        if (bookmarks[i].title == *m_targetLocationName) {
            setTargetLocationSymbolName(bookmarks[i].symbolName);
            return;
        }
}

} // namespace orvex
