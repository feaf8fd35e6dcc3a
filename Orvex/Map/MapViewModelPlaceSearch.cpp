// The place details looked up for stored places (a few at a time) and the search box's suggestions.
#include "Orvex/Map/MapViewModel.h"

#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Map/MapViewModelSupport.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Maps/PlaceSearchService.h"

namespace orvex {

using namespace mapviewmodel;

namespace {

qsizetype indexOfBookmark(const QList<LocationBookmark>& bookmarks, const QString& id)
{
    for (qsizetype i = 0; i < bookmarks.size(); ++i)
        if (bookmarks[i].id == id)
            return i;
    return -1;
}

} // namespace

// --- place details ----------------------------------------------------------------------------------------------

void MapViewModel::resolvePlaceInfoIfNeeded(const LocationBookmark& bookmark)
{
    if (bookmark.countryCode || bookmark.nearbyPOIName || m_resolvingDescriptorIds.contains(bookmark.id))
        return;
    m_resolvingDescriptorIds.insert(bookmark.id);
    QPointer<MapViewModel> self(this);
    const QString id = bookmark.id;
    const CodableCoordinate coordinate = bookmark.coordinate;
    enqueuePlaceLookup(coordinate, [self, id, coordinate](const PlaceInfo& info) {
        if (!self)
            return;
        self->m_resolvingDescriptorIds.remove(id);
        self->storePlaceInfo(id, coordinate, info, false);
    });
}

void MapViewModel::resolveBookmarkPlaceInfo(const QString& bookmarkId)
{
    if (!m_services.storage)
        return;
    const qsizetype index = indexOfBookmark(m_services.storage->bookmarks(), bookmarkId);
    if (index < 0)
        return;
    QPointer<MapViewModel> self(this);
    const CodableCoordinate coordinate = m_services.storage->bookmarks()[index].coordinate;
    enqueuePlaceLookup(coordinate, [self, bookmarkId, coordinate](const PlaceInfo& info) {
        if (self)
            self->storePlaceInfo(bookmarkId, coordinate, info, true);
    });
}

void MapViewModel::storePlaceInfo(const QString& id, CodableCoordinate lookedUp, const PlaceInfo& info,
                                  bool evenIfEmpty)
{
    if (!m_services.storage)
        return;
    QList<LocationBookmark> bookmarks = m_services.storage->bookmarks();
    const qsizetype index = indexOfBookmark(bookmarks, id);
    if (index < 0)
        return;
    // Moved while the lookup ran: the answer describes the old spot.
    if (bookmarks[index].coordinate.latitude != lookedUp.latitude
        || bookmarks[index].coordinate.longitude != lookedUp.longitude)
        return;
    if (!evenIfEmpty && !info.countryCode && !info.nearbyPOIName)
        return;
    bookmarks[index].countryCode = info.countryCode;
    bookmarks[index].nearbyPOIName = info.nearbyPOIName;
    m_services.storage->setBookmarks(std::move(bookmarks));
    m_services.storage->saveBookmarks();
}

void MapViewModel::enqueuePlaceLookup(CodableCoordinate coordinate, PlaceInfoHandler handler)
{
    m_placeLookupQueue.append({coordinate, std::move(handler)});
    pumpPlaceLookups();
}

void MapViewModel::pumpPlaceLookups()
{
    while (m_placeLookupsInFlight < maxPlaceLookupsInFlight && !m_placeLookupQueue.isEmpty()) {
        ++m_placeLookupsInFlight;
        PlaceLookupJob job = m_placeLookupQueue.takeFirst();
        detachTask(runPlaceLookup(job.coordinate, std::move(job.handler)), "地點資訊");
    }
}

QCoro::Task<> MapViewModel::runPlaceLookup(CodableCoordinate coordinate, PlaceInfoHandler handler)
{
    QPointer<MapViewModel> self(this);
    auto lookup = lookupPlaceInfo(m_services.reverseGeocoder, m_services.pointsOfInterest, toLocation(coordinate));
    const PlaceInfo info = co_await std::move(lookup);
    if (!self)
        co_return;
    --m_placeLookupsInFlight;
    handler(info);
    if (self)
        pumpPlaceLookups();
}

// --- search -------------------------------------------------------------------------------------------------------

void MapViewModel::setSearchText(const QString& text)
{
    if (m_searchText != text) {
        m_searchText = text;
        Q_EMIT searchTextChanged();
    }
    updateSearchQuery(text);
}

void MapViewModel::updateSearchQuery(const QString& text)
{
    const QString fragment = trimSpacesAndTabs(text);
    // Any answer still on its way belongs to an older text now.
    const quint64 serial = ++m_searchSerial;
    if (fragment.isEmpty()) {
        setSearchResults({});
        setSearchFailed(false);
        setIsSearching(false);
        return;
    }
    setIsSearching(true);
    detachTask(runSearchQuery(serial, fragment), "搜尋建議");
}

QCoro::Task<> MapViewModel::runSearchQuery(quint64 serial, QString fragment)
{
    QPointer<MapViewModel> self(this);
    QList<SearchCompletion> results;
    bool failed = false;
    if (m_services.placeSearch) {
        try {
            auto ask = m_services.placeSearch->completions(fragment, searchTimeoutSeconds);
            results = co_await std::move(ask);
        } catch (const GeoServiceError& error) {
            // A service that answered "nothing" found nothing; every other failure means no search happened.
            failed = error.kind() != GeoServiceError::Kind::noResult;
        } catch (const std::exception&) {
            failed = true;
        }
    }
    if (!self || serial != m_searchSerial)
        co_return;
    setSearchResults(std::move(results));
    setSearchFailed(failed);
    setIsSearching(false);
}

void MapViewModel::selectSearchCompletion(const SearchCompletion& completion,
                                          std::function<void(CodableCoordinate)> onFound)
{
    detachTask(runSearchSelection(completion, std::move(onFound)), "搜尋地點");
}

QCoro::Task<> MapViewModel::runSearchSelection(SearchCompletion completion,
                                               std::function<void(CodableCoordinate)> onFound)
{
    QPointer<MapViewModel> self(this);
    QList<MapItem> items;
    if (completion.item) {
        // The suggestion already knows its place: no second request.
        items.append(*completion.item);
    } else if (m_services.placeSearch) {
        try {
            auto ask = m_services.placeSearch->search(completion, searchTimeoutSeconds);
            items = co_await std::move(ask);
        } catch (const std::exception&) {
            co_return;
        }
    }
    if (!self || items.isEmpty())
        co_return;
    const MapItem& place = items.first();
    const CodableCoordinate coordinate{place.coordinate.latitude, place.coordinate.longitude};
    // The pin keeps the place's name, so the teleport that follows says where it went.
    QString name = place.name.value_or(QString()).trimmed();
    if (name.isEmpty())
        name = completion.title.trimmed();
    clearMarkers();
    if (onFound)
        onFound(coordinate);
    if (!self)
        co_return;
    // A picked place becomes the target as a typed coordinate does: its pin shows and 瞬移 (Ctrl+P) goes there.
    setTarget(coordinate, name.isEmpty() ? std::nullopt : std::optional<QString>(name), std::nullopt);
    navigateTo(coordinate);
    setSearchText(QString());
    setSearchResults({});
}

} // namespace orvex
