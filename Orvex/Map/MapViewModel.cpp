#include "Orvex/Map/MapViewModel.h"

#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/ULID.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/Maps/DirectionsService.h"
#include "Orvex/Platform/Maps/PlaceSearchService.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Simulation/MovementEngine.h"

#include <QDateTime>

#include <algorithm>

namespace orvex {

namespace {

// Framing a route: its box and a third more, never less than two thousandths of a degree a side.
constexpr double kFitSpanFactor = 1.3;
constexpr double kFitMinimumSpanDegrees = 0.002;

LocationCoordinate toLocation(CodableCoordinate c) { return {c.latitude, c.longitude}; }

QString legKey(const QString& from, const QString& to) { return from + QLatin1Char('\n') + to; }

// Spaces and tabs only: a pasted line break is the user's and stays.
QString trimSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

qsizetype indexOfBookmark(const QList<LocationBookmark>& bookmarks, const QString& id)
{
    for (qsizetype i = 0; i < bookmarks.size(); ++i)
        if (bookmarks[i].id == id)
            return i;
    return -1;
}

bool isAllDigits(const QString& name)
{
    if (name.isEmpty())
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

MapPolyline lineOf(const NavigationSegment& segment) { return segment.coordinates; }

struct Extent {
    double minLat, maxLat, minLon, maxLon;
};
Extent extentOf(const QList<CodableCoordinate>& coordinates)
{
    Extent e{coordinates.first().latitude, coordinates.first().latitude, coordinates.first().longitude,
             coordinates.first().longitude};
    for (const auto& c : coordinates) {
        e.minLat = std::min(e.minLat, c.latitude);
        e.maxLat = std::max(e.maxLat, c.latitude);
        e.minLon = std::min(e.minLon, c.longitude);
        e.maxLon = std::max(e.maxLon, c.longitude);
    }
    return e;
}

} // namespace

MapViewModel::MapViewModel(LocationSimulator& simulator, DirectionsService* directions, QObject* parent)
    : MapViewModel(simulator, MapViewModelServices{directions}, parent)
{
}

MapViewModel::MapViewModel(LocationSimulator& simulator, MapViewModelServices services, QObject* parent)
    : MainMapModel(parent), m_simulator(&simulator), m_directions(services.directions), m_services(services)
{
    if (!m_services.clock)
        m_services.clock = &Clock::system();
}

MapViewModel::~MapViewModel() = default;

// --- camera -----------------------------------------------------------------------------------------------------

void MapViewModel::setVisibleRegion(CodableCoordinate center, CoordinateSpan span)
{
    m_centerCoordinate = center;
    m_zoomLevel = span;
}

void MapViewModel::bumpNavigate()
{
    ++m_navigateAction;
    Q_EMIT navigateActionChanged();
}

void MapViewModel::navigateTo(CodableCoordinate center)
{
    m_centerCoordinate = center;
    bumpNavigate();
}

void MapViewModel::setMapHeading(double degrees)
{
    if (m_mapHeading == degrees)
        return;
    m_mapHeading = degrees;
    Q_EMIT mapHeadingChanged();
}

// --- target pin ---------------------------------------------------------------------------------------------------

void MapViewModel::setTarget(std::optional<CodableCoordinate> location, std::optional<QString> name,
                             std::optional<QString> symbolName)
{
    if (m_targetLocation == location && m_targetLocationName == name && m_targetLocationSymbolName == symbolName)
        return;
    m_targetLocation = location;
    m_targetLocationName = std::move(name);
    m_targetLocationSymbolName = std::move(symbolName);
    Q_EMIT targetLocationChanged();
}

void MapViewModel::setTargetLocation(std::optional<CodableCoordinate> location)
{
    setTarget(location, m_targetLocationName, m_targetLocationSymbolName);
}

void MapViewModel::setTargetLocationName(std::optional<QString> name)
{
    setTarget(m_targetLocation, std::move(name), m_targetLocationSymbolName);
}

void MapViewModel::setTargetLocationSymbolName(std::optional<QString> symbolName)
{
    setTarget(m_targetLocation, m_targetLocationName, std::move(symbolName));
}

void MapViewModel::setSelectedPOI(std::optional<MapItem> item)
{
    if (m_selectedPOI == item)
        return;
    m_selectedPOI = std::move(item);
    Q_EMIT selectedPOIChanged();
}

void MapViewModel::clearTarget()
{
    setTarget(std::nullopt, std::nullopt, std::nullopt);
    setSelectedPOI(std::nullopt);
}

void MapViewModel::clearMarkers()
{
    clearTarget();
    rebuildDraftRoute();
}

QCoro::Task<bool> MapViewModel::teleport(CodableCoordinate coordinate)
{
    QPointer<MapViewModel> self(this);
    bool delivered = false;
    if (m_simulator)
        delivered = co_await m_simulator->teleport(coordinate.latitude, coordinate.longitude);
    if (!self)
        co_return delivered;
    // A failed push leaves the map as a successful one would; only the caller's warning tells the user.
    clearTarget();
    rebuildDraftRoute();
    navigateTo(coordinate);
    co_return delivered;
}

// --- place editing --------------------------------------------------------------------------------------------------

void MapViewModel::beginAddingBookmark(std::optional<QString> title, std::optional<QString> symbolName,
                                       CodableCoordinate coordinate)
{
    m_editingBookmarkId.reset();
    m_editingBookmarkCoordinate = coordinate;
    m_editingBookmarkSymbolName = symbolName;
    // A name given at the start (a picked point of interest's) counts as chosen; the default does not, so a
    // place found at the next click may still name the new place.
    const bool named = title && !title->isEmpty();
    m_editingBookmarkTitle = named ? *title : QStringLiteral("新位置");
    m_editingBookmarkUserEditedName = named;
    m_isEditingBookmark = true;
    m_isRelocatingBookmark = true;
    m_relocatingCoordinate = coordinate;
    setTarget(coordinate, m_editingBookmarkTitle, std::move(symbolName));
    Q_EMIT bookmarkEditingChanged();
}

void MapViewModel::beginEditingBookmark(const LocationBookmark& bookmark)
{
    m_editingBookmarkId = bookmark.id;
    m_editingBookmarkCoordinate = bookmark.coordinate;
    m_editingBookmarkSymbolName = bookmark.symbolName;
    m_editingBookmarkTitle = bookmark.title;
    m_editingBookmarkUserEditedName = true;
    m_isEditingBookmark = true;
    m_isRelocatingBookmark = true;
    m_relocatingCoordinate = bookmark.coordinate;
    setTarget(bookmark.coordinate, bookmark.title, bookmark.symbolName);
    m_centerCoordinate = bookmark.coordinate;
    bumpNavigate();
    Q_EMIT bookmarkEditingChanged();
}

void MapViewModel::setEditingBookmarkTitle(const QString& title)
{
    const QString trimmed = trimSpacesAndTabs(title);
    m_editingBookmarkTitle = trimmed.isEmpty() ? QStringLiteral("新位置") : trimmed;
    m_editingBookmarkUserEditedName = true;
    setTargetLocationName(m_editingBookmarkTitle);
    Q_EMIT bookmarkEditingChanged();
}

void MapViewModel::setEditingBookmarkCoordinate(CodableCoordinate coordinate)
{
    if (!m_isEditingBookmark)
        return;
    // The pin is the map's to move (it follows the click itself); the model only records where the place goes.
    m_editingBookmarkCoordinate = coordinate;
    m_relocatingCoordinate = coordinate;
    Q_EMIT bookmarkEditingChanged();
}

void MapViewModel::applyPlaceToEditingBookmark(std::optional<QString> name, std::optional<QString> symbolName)
{
    if (!m_isEditingBookmark)
        return;
    m_editingBookmarkSymbolName = symbolName;
    setTargetLocationSymbolName(std::move(symbolName));
    // A stored place keeps its own name; a new one takes the found name until the user names it.
    if (!m_editingBookmarkId && !m_editingBookmarkUserEditedName && name && !name->isEmpty()) {
        m_editingBookmarkTitle = *name;
        setTargetLocationName(*name);
    }
    Q_EMIT bookmarkEditingChanged();
}

std::optional<MainMapModel::BookmarkEdit> MapViewModel::commitBookmarkEditing()
{
    if (!m_isEditingBookmark || !m_editingBookmarkCoordinate)
        return std::nullopt;
    BookmarkEdit edit{!m_editingBookmarkId.has_value(), m_editingBookmarkId, m_editingBookmarkTitle,
                      *m_editingBookmarkCoordinate, m_editingBookmarkSymbolName};
    resetBookmarkEditing();
    return edit;
}

void MapViewModel::resetBookmarkEditing()
{
    // The pin stays: the window decides what the map shows once editing ends.
    const bool wasEditing = m_isEditingBookmark;
    m_isEditingBookmark = false;
    m_editingBookmarkId.reset();
    m_editingBookmarkTitle.clear();
    m_editingBookmarkCoordinate.reset();
    m_editingBookmarkSymbolName.reset();
    m_editingBookmarkUserEditedName = false;
    m_isRelocatingBookmark = false;
    m_relocatingCoordinate.reset();
    if (wasEditing)
        Q_EMIT bookmarkEditingChanged();
}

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

void MapViewModel::setSearchResults(QList<SearchCompletion> results)
{
    if (m_searchResults == results)
        return;
    m_searchResults = std::move(results);
    Q_EMIT searchResultsChanged();
}

void MapViewModel::setIsSearching(bool value)
{
    if (m_isSearching == value)
        return;
    m_isSearching = value;
    Q_EMIT isSearchingChanged();
}

void MapViewModel::setSearchFailed(bool value)
{
    if (m_searchFailed == value)
        return;
    m_searchFailed = value;
    Q_EMIT searchFailedChanged();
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
    const CodableCoordinate coordinate{items.first().coordinate.latitude, items.first().coordinate.longitude};
    clearMarkers();
    if (onFound)
        onFound(coordinate);
    if (!self)
        co_return;
    navigateTo(coordinate);
    setSearchText(QString());
    setSearchResults({});
}

// --- marketplace pins ------------------------------------------------------------------------------------------

void MapViewModel::setCloudPOIs(QList<MarketplaceMapPoi> pois)
{
    if (m_cloudPOIs == pois)
        return;
    m_cloudPOIs = std::move(pois);
    Q_EMIT cloudPOIsChanged();
}

void MapViewModel::setCloudRoutes(QList<MarketplaceMapRoute> routes)
{
    if (m_cloudRoutes == routes)
        return;
    m_cloudRoutes = std::move(routes);
    Q_EMIT cloudRoutesChanged();
}

void MapViewModel::setCloudBboxTooLarge(bool value)
{
    if (m_cloudBboxTooLarge == value)
        return;
    m_cloudBboxTooLarge = value;
    Q_EMIT cloudBboxTooLargeChanged();
}

void MapViewModel::setIsLoadingCloudPOIs(bool value)
{
    if (m_isLoadingCloudPOIs == value)
        return;
    m_isLoadingCloudPOIs = value;
    Q_EMIT isLoadingCloudPOIsChanged();
}

void MapViewModel::setCloudPOIResolvedSymbols(QHash<QString, QString> symbols)
{
    if (m_cloudPOIResolvedSymbols == symbols)
        return;
    m_cloudPOIResolvedSymbols = std::move(symbols);
    Q_EMIT cloudPOIResolvedSymbolsChanged();
}

void MapViewModel::setPresentedMarketplacePoi(std::optional<QString> id)
{
    if (m_presentedMarketplacePoi == id)
        return;
    m_presentedMarketplacePoi = std::move(id);
    Q_EMIT presentedMarketplacePoiChanged();
}

void MapViewModel::setPresentedMarketplaceRoute(std::optional<QString> id)
{
    if (m_presentedMarketplaceRoute == id)
        return;
    m_presentedMarketplaceRoute = std::move(id);
    Q_EMIT presentedMarketplaceRouteChanged();
}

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

// --- the shown route ----------------------------------------------------------------------------------------------

void MapViewModel::setNavigationRoutePolylines(QList<MapPolyline> lines)
{
    if (m_navigationRoutePolylines == lines)
        return;
    m_navigationRoutePolylines = std::move(lines);
    Q_EMIT navigationRoutePolylinesChanged();
}

void MapViewModel::showRoute(const QList<Waypoint>& waypoints, const QList<NavigationSegment>& segments)
{
    clearMarkers();
    QStringList ids;
    for (const auto& w : waypoints)
        ids.append(w.id);
    if (m_selectedRouteAllPoints != waypoints || m_selectedRouteWaypointIds != ids) {
        m_selectedRouteAllPoints = waypoints;
        m_selectedRouteWaypointIds = ids;
        Q_EMIT selectedRouteChanged();
    }
    // The route being built owns the lines while it is open.
    if (!m_isCreatingRoute) {
        QList<MapPolyline> lines;
        for (const auto& s : segments)
            lines.append(lineOf(s));
        setNavigationRoutePolylines(std::move(lines));
    }
    zoomToSelectedRoute();
}

void MapViewModel::clearSelectedRoute()
{
    if (!m_selectedRouteAllPoints.isEmpty() || !m_selectedRouteWaypointIds.isEmpty()) {
        m_selectedRouteAllPoints.clear();
        m_selectedRouteWaypointIds.clear();
        Q_EMIT selectedRouteChanged();
    }
    setNavigationRoutePolylines({});
}

void MapViewModel::zoomToSelectedRoute()
{
    // No shown route: the lines may be those of a route being built, which is not framed from here.
    if (m_selectedRouteAllPoints.isEmpty())
        return;
    QList<CodableCoordinate> coordinates;
    for (const auto& w : m_selectedRouteAllPoints)
        coordinates.append(w.coordinate);
    for (const auto& line : m_navigationRoutePolylines)
        coordinates.append(line);
    if (!coordinates.isEmpty())
        fitMapToCoordinates(coordinates);
}

bool MapViewModel::isDegenerateExtent(const QList<CodableCoordinate>& coordinates) const
{
    if (coordinates.isEmpty())
        return true;
    const Extent e = extentOf(coordinates);
    return e.maxLat - e.minLat <= m_zoomLevel.latitudeDelta && e.maxLon - e.minLon <= m_zoomLevel.longitudeDelta;
}

void MapViewModel::fitMapToCoordinates(const QList<CodableCoordinate>& coordinates)
{
    if (coordinates.isEmpty())
        return;
    const Extent e = extentOf(coordinates);
    m_centerCoordinate = {(e.minLat + e.maxLat) * 0.5, (e.minLon + e.maxLon) * 0.5};
    // A margin around the route, and a floor so a single point does not zoom to the street's paint. No ceiling:
    // the map shows at most what its projection can.
    m_zoomLevel = {std::max((e.maxLat - e.minLat) * kFitSpanFactor, kFitMinimumSpanDegrees),
                   std::max((e.maxLon - e.minLon) * kFitSpanFactor, kFitMinimumSpanDegrees)};
    bumpNavigate();
}

// --- route building: state ------------------------------------------------------------------------------------------

QList<CodableCoordinate> MapViewModel::routeCreationWaypoints() const
{
    QList<CodableCoordinate> out;
    for (const auto& p : m_points)
        if (p.type == WaypointType::waypoint)
            out.append(p.coordinate);
    return out;
}

qsizetype MapViewModel::routeCreationWaypointCount() const
{
    return std::count_if(m_points.begin(), m_points.end(),
                         [](const Waypoint& p) { return p.type == WaypointType::waypoint; });
}

void MapViewModel::setPoints(QList<Waypoint> points)
{
    if (m_points == points)
        return;
    m_points = std::move(points);
    Q_EMIT routeCreationChanged();
}

void MapViewModel::setSegments(QList<NavigationSegment> segments)
{
    if (m_segments == segments)
        return;
    m_segments = std::move(segments);
    Q_EMIT routeCreationChanged();
}

void MapViewModel::setMode(MovementMode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    Q_EMIT routeCreationChanged();
}

void MapViewModel::setIsReturnToStart(bool value)
{
    if (m_isReturnToStart == value)
        return;
    m_isReturnToStart = value;
    Q_EMIT isReturnToStartChanged();
    Q_EMIT routeCreationChanged();
}

void MapViewModel::setRecomputing(bool value)
{
    if (m_isRecomputingSegments == value)
        return;
    m_isRecomputingSegments = value;
    Q_EMIT isRecomputingSegmentsChanged();
    Q_EMIT routeCreationChanged();
}

int MapViewModel::pointIndex(const QString& id) const
{
    for (int i = 0; i < m_points.size(); ++i)
        if (m_points[i].id == id)
            return i;
    return -1;
}

int MapViewModel::waypointPosition(int index) const
{
    int k = 0;
    for (int i = 0; i < m_points.size(); ++i) {
        if (m_points[i].type != WaypointType::waypoint)
            continue;
        if (k++ == index)
            return i;
    }
    return -1;
}

int MapViewModel::segmentIndex(const QString& from, const QString& to) const
{
    for (int i = 0; i < m_segments.size(); ++i)
        if (m_segments[i].fromWaypointId == from && m_segments[i].toWaypointId == to)
            return i;
    return -1;
}

void MapViewModel::refreshRouteCreationPolylines()
{
    if (!m_isCreatingRoute)
        return;
    QList<MapPolyline> lines;
    lines.reserve(m_segments.size());
    for (const auto& s : m_segments)
        lines.append(lineOf(s));
    setNavigationRoutePolylines(std::move(lines));
}

Waypoint MapViewModel::findRouteCreationPoint(const Waypoint& point) const
{
    const int i = pointIndex(point.id);
    if (i > 0)
        return m_points[i - 1];
    return m_points.isEmpty() ? point : m_points.first();
}

void MapViewModel::startRouteCreation(MovementMode mode)
{
    ++m_routeSession;
    if (!m_isCreatingRoute) {
        m_isCreatingRoute = true;
        Q_EMIT routeCreationChanged();
    }
    setPoints({});
    setSegments({});
    setIsReturnToStart(false);
    setMode(mode);
    clearMarkers();
    clearSelectedRoute();
    updateUndoRedoFlags();
}

void MapViewModel::beginEditingRoute(const Route& route)
{
    ++m_routeSession;
    if (!m_isCreatingRoute) {
        m_isCreatingRoute = true;
        Q_EMIT routeCreationChanged();
    }
    QList<Waypoint> points = route.waypoints;
    QList<NavigationSegment> segments = route.navigationSegments;
    if (route.isReturnToStart && !route.waypoints.isEmpty()) {
        // While editing, the leg back to the start ends at an anchor of its own so new points go in front of it.
        const Waypoint anchor{generateULID(), route.waypoints.first().coordinate, QString(),
                              WaypointType::returnToStartAnchor};
        points.append(anchor);
        for (auto& s : segments)
            if (s.toWaypointId == route.waypoints.first().id)
                s.toWaypointId = anchor.id;
    }
    setPoints(std::move(points));
    setSegments(std::move(segments));
    setMode(route.movementMode);
    setIsReturnToStart(route.isReturnToStart);
    clearMarkers();
    clearSelectedRoute();
    refreshRouteCreationPolylines();

    QList<CodableCoordinate> coordinates;
    for (const auto& w : route.waypoints)
        coordinates.append(w.coordinate);
    if (!isDegenerateExtent(coordinates)) {
        fitMapToCoordinates(coordinates);
    } else if (!coordinates.isEmpty()) {
        const Extent e = extentOf(coordinates);
        m_centerCoordinate = {(e.minLat + e.maxLat) * 0.5, (e.minLon + e.maxLon) * 0.5};
        bumpNavigate();
    }
    updateUndoRedoFlags();
}

void MapViewModel::closeRouteCreation()
{
    ++m_routeSession;
    if (m_isCreatingRoute) {
        m_isCreatingRoute = false;
        Q_EMIT routeCreationChanged();
    }
    setPoints({});
    setSegments({});
    setIsReturnToStart(false);
    setNavigationRoutePolylines({});
    updateUndoRedoFlags();
}

void MapViewModel::cancelRouteCreation()
{
    closeRouteCreation();
}

MainMapModel::FinishedRoute MapViewModel::finishRouteCreation()
{
    QSet<QString> anchorIds;
    std::optional<QString> startId;
    QList<Waypoint> points;
    QSet<QString> pointIds;
    for (const auto& p : m_points) {
        if (p.type == WaypointType::returnToStartAnchor) {
            anchorIds.insert(p.id);
            continue;
        }
        if (p.type == WaypointType::waypoint && !startId)
            startId = p.id;
        points.append(p);
        pointIds.insert(p.id);
    }
    QList<NavigationSegment> segments;
    for (auto s : m_segments) {
        if (anchorIds.contains(s.toWaypointId) && startId)
            s.toWaypointId = *startId;
        // Legs of points that no longer exist (or still end at an anchor) have nothing to join.
        if (pointIds.contains(s.fromWaypointId) && pointIds.contains(s.toWaypointId))
            segments.append(s);
    }
    FinishedRoute result{points, segments, m_isReturnToStart, m_mode};
    closeRouteCreation();
    return result;
}

// --- road legs ----------------------------------------------------------------------------------------------------

void MapViewModel::requestLegDirections(CodableCoordinate from, CodableCoordinate to, MovementMode mode,
                                        LegHandler handler, LegLifetime lifetime)
{
    if (!m_directions) {
        // No routing service: a straight leg, still answered on a later turn like a real one.
        QPointer<MapViewModel> self(this);
        QMetaObject::invokeMethod(
            this, [self, from, to, handler = std::move(handler)] { if (self) handler({from, to}); },
            Qt::QueuedConnection);
        return;
    }
    m_legQueue.append(LegJob{from, to, mode, std::move(handler), std::move(lifetime)});
    pumpLegRequests();
}

MapViewModel::LegLifetime MapViewModel::routeSessionLifetime() const
{
    return {[this, session = m_routeSession] { return session == m_routeSession; }, {}};
}

MapViewModel::LegLifetime MapViewModel::draftLifetime(const QString& routeId, std::optional<MovementMode> mode) const
{
    return {[this, routeId, mode] {
                return m_draftRoute && m_draftRoute->id == routeId && (!mode || m_draftRoute->movementMode == *mode);
            },
            {}};
}

void MapViewModel::pumpLegRequests()
{
    while (m_legsInFlight < maxLegRequestsInFlight && !m_legQueue.isEmpty()) {
        LegJob job = m_legQueue.takeFirst();
        // A slow router must not make the next route's legs wait behind the answers of one the user closed.
        if (job.lifetime.stillWanted && !job.lifetime.stillWanted()) {
            if (job.lifetime.dropped)
                job.lifetime.dropped();
            continue;
        }
        ++m_legsInFlight;
        detachTask(runLegRequest(std::move(job)), "路段路線");
    }
}

QCoro::Task<> MapViewModel::runLegRequest(LegJob job)
{
    QPointer<MapViewModel> self(this);
    const DirectionsRequest request{toLocation(job.from), toLocation(job.to),
                                    job.mode == MovementMode::walk ? TransportType::walking
                                                                   : TransportType::automobile};
    const LegRoad road = co_await legRoadOrStraightLine(*m_directions, request, m_services.legTimeoutSeconds);
    if (!self)
        co_return;
    --m_legsInFlight;
    if (road.failure && !m_straightLegReported) {
        m_straightLegReported = true;
        if (m_services.logStore)
            m_services.logStore->warn(straightLegLogMessage(*road.failure));
    } else if (!road.failure) {
        m_straightLegReported = false;
    }
    QList<CodableCoordinate> coordinates;
    coordinates.reserve(road.points.size());
    for (const auto& p : road.points)
        coordinates.append({p.latitude, p.longitude});
    job.handler(std::move(coordinates));
    if (self)
        pumpLegRequests();
}

void MapViewModel::addRouteWaypoint(CodableCoordinate coordinate)
{
    pushUndoSnapshot();
    const qsizetype before = routeCreationWaypointCount();
    const Waypoint waypoint{generateULID(), coordinate, QString::number(before + 1), WaypointType::waypoint};
    QList<Waypoint> points = m_points;
    QList<NavigationSegment> segments = m_segments;
    auto anchor = std::find_if(points.begin(), points.end(),
                               [](const Waypoint& p) { return p.type == WaypointType::returnToStartAnchor; });
    if (anchor != points.end()) {
        const QString anchorId = anchor->id;
        points.insert(anchor, waypoint);
        segments.removeIf([&](const NavigationSegment& s) { return s.toWaypointId == anchorId; });
    } else {
        points.append(waypoint);
    }
    setPoints(std::move(points));
    setSegments(std::move(segments));
    if (before == 0) {
        recomputeReturnLeg(std::nullopt);
        return;
    }
    const Waypoint start = findRouteCreationPoint(waypoint);
    const quint64 session = m_routeSession;
    const MovementMode mode = m_mode;
    // The mode changed while this leg was on its way (or still queued): ask again in the mode now in force.
    auto askAgain = [this, start, waypoint] {
        const int from = pointIndex(start.id);
        const int to = pointIndex(waypoint.id);
        if (from >= 0 && to == from + 1 && segmentIndex(start.id, waypoint.id) < 0)
            recomputeLeg(start.id, waypoint.id, m_points[from].coordinate, m_points[to].coordinate);
    };
    auto store = [this, start, waypoint, session, mode, askAgain](QList<CodableCoordinate> coordinates) {
        // A late answer must not draw a leg into a point that was undone or deleted, into the next route, or
        // with a mode the route no longer uses: that would be a line to nowhere in what gets saved.
        const bool current = session == m_routeSession && mode == m_mode && pointIndex(start.id) >= 0
                             && pointIndex(waypoint.id) >= 0 && segmentIndex(start.id, waypoint.id) < 0;
        if (current) {
            QList<NavigationSegment> segments = m_segments;
            segments.append({generateULID(), start.id, waypoint.id, std::move(coordinates)});
            setSegments(std::move(segments));
            refreshRouteCreationPolylines();
            if (m_isReturnToStart) {
                for (const auto& p : m_points)
                    if (p.type == WaypointType::returnToStartAnchor) {
                        QList<NavigationSegment> trimmed = m_segments;
                        trimmed.removeIf([&](const NavigationSegment& s) { return s.toWaypointId == p.id; });
                        setSegments(std::move(trimmed));
                        break;
                    }
            }
        } else if (session == m_routeSession && mode != m_mode) {
            askAgain();
        }
        recomputeReturnLeg(std::nullopt);
    };
    if (m_mode == MovementMode::direct) {
        store({start.coordinate, coordinate});
        return;
    }
    LegLifetime lifetime{[this, session, mode] { return session == m_routeSession && mode == m_mode; },
                         [this, session, askAgain] {
                             if (session != m_routeSession)
                                 return;
                             askAgain();
                             recomputeReturnLeg(std::nullopt);
                         }};
    requestLegDirections(start.coordinate, coordinate, m_mode, std::move(store), std::move(lifetime));
}

void MapViewModel::recomputeLeg(const QString& from, const QString& to, CodableCoordinate source,
                                CodableCoordinate destination)
{
    auto store = [this](const QString& from, const QString& to, QList<CodableCoordinate> coordinates) {
        const int i = segmentIndex(from, to);
        if (i >= 0) {
            QList<NavigationSegment> segments = m_segments;
            segments[i].coordinates = std::move(coordinates);
            setSegments(std::move(segments));
        } else if (pointIndex(from) >= 0 && pointIndex(to) == pointIndex(from) + 1) {
            QList<NavigationSegment> segments = m_segments;
            segments.append({generateULID(), from, to, std::move(coordinates)});
            setSegments(std::move(segments));
        }
        refreshRouteCreationPolylines();
    };
    const QString key = legKey(from, to);
    const quint64 serial = ++m_legSerial;
    m_latestLegSerial.insert(key, serial);
    if (m_mode == MovementMode::direct) {
        store(from, to, {source, destination});
        return;
    }
    const quint64 session = m_routeSession;
    auto current = [this, key, serial, session] {
        return session == m_routeSession && m_latestLegSerial.value(key) == serial;
    };
    auto handler = [this, store, from, to, key, current](QList<CodableCoordinate> coordinates) {
        // Two drags of the same point answer in any order; only the newest may shape the leg.
        if (!current())
            return;
        m_latestLegSerial.remove(key);
        store(from, to, std::move(coordinates));
    };
    requestLegDirections(source, destination, m_mode, std::move(handler), LegLifetime{current, {}});
}

void MapViewModel::setRouteCreationMovementMode(MovementMode mode)
{
    // The undo step holds the mode the legs were computed with, so undo gives back both together.
    pushUndoSnapshot();
    setMode(mode);
    const quint64 generation = ++m_recomputeGeneration;
    const quint64 session = m_routeSession;
    const QList<NavigationSegment> legs = m_segments;
    int count = 0;
    for (const auto& s : legs)
        if (pointIndex(s.fromWaypointId) >= 0 && pointIndex(s.toWaypointId) >= 0)
            ++count;
    m_recomputePending = count;
    setRecomputing(count != 0);
    for (int i = 0; i < legs.size(); ++i) {
        const int from = pointIndex(legs[i].fromWaypointId);
        const int to = pointIndex(legs[i].toWaypointId);
        if (from < 0 || to < 0)
            continue;
        const NavigationSegment leg = legs[i];
        auto handler = [this, generation, session, i, leg](QList<CodableCoordinate> coordinates) {
            if (generation != m_recomputeGeneration)
                return;
            if (session == m_routeSession && i < m_segments.size()
                && m_segments[i].fromWaypointId == leg.fromWaypointId && m_segments[i].toWaypointId == leg.toWaypointId) {
                QList<NavigationSegment> segments = m_segments;
                segments[i] = {generateULID(), leg.fromWaypointId, leg.toWaypointId, std::move(coordinates)};
                setSegments(std::move(segments));
                refreshRouteCreationPolylines();
            }
            countDown(generation);
        };
        const CodableCoordinate a = m_points[from].coordinate;
        const CodableCoordinate b = m_points[to].coordinate;
        if (mode == MovementMode::direct) {
            handler({a, b});
            continue;
        }
        // Unsent legs of a superseded mode change or a closed session are dropped; they still count as done.
        LegLifetime lifetime{[this, generation, session] {
                                 return generation == m_recomputeGeneration && session == m_routeSession;
                             },
                             [this, generation] { countDown(generation); }};
        requestLegDirections(a, b, mode, std::move(handler), std::move(lifetime));
    }
    recomputeReturnLeg(generation);
}

void MapViewModel::countDown(quint64 generation)
{
    if (generation != m_recomputeGeneration)
        return;
    if (--m_recomputePending < 1) {
        m_recomputePending = 0;
        setRecomputing(false);
    }
}

void MapViewModel::recomputeRouteSegments(std::optional<int> legIndex)
{
    if (!legIndex) {
        recomputeReturnLeg(std::nullopt);
        return;
    }
    if (*legIndex < 0 || *legIndex >= m_segments.size())
        return;
    const NavigationSegment leg = m_segments[*legIndex];
    const int from = pointIndex(leg.fromWaypointId);
    const int to = pointIndex(leg.toWaypointId);
    if (from >= 0 && to >= 0)
        recomputeLeg(leg.fromWaypointId, leg.toWaypointId, m_points[from].coordinate, m_points[to].coordinate);
}

void MapViewModel::recomputeReturnLeg(std::optional<quint64> generation)
{
    int anchorIndex = -1;
    for (int i = 0; i < m_points.size(); ++i)
        if (m_points[i].type == WaypointType::returnToStartAnchor) {
            anchorIndex = i;
            break;
        }
    if (!m_isReturnToStart) {
        if (anchorIndex >= 0) {
            // The stopovers of the return leg go with its anchor.
            int first = anchorIndex;
            while (first > 0 && m_points[first - 1].type != WaypointType::waypoint)
                --first;
            QSet<QString> removed;
            for (int i = first; i <= anchorIndex; ++i)
                removed.insert(m_points[i].id);
            QList<Waypoint> points = m_points;
            points.remove(first, anchorIndex - first + 1);
            QList<NavigationSegment> segments = m_segments;
            segments.removeIf([&](const NavigationSegment& s) {
                return removed.contains(s.fromWaypointId) || removed.contains(s.toWaypointId);
            });
            setPoints(std::move(points));
            setSegments(std::move(segments));
        }
        refreshRouteCreationPolylines();
        return;
    }
    int firstWaypoint = -1, lastWaypoint = -1;
    for (int i = 0; i < m_points.size(); ++i)
        if (m_points[i].type == WaypointType::waypoint) {
            if (firstWaypoint < 0)
                firstWaypoint = i;
            lastWaypoint = i;
        }
    if (firstWaypoint < 0 || firstWaypoint == lastWaypoint) {
        refreshRouteCreationPolylines();
        return;
    }
    if (anchorIndex < 0) {
        QList<Waypoint> points = m_points;
        points.append({generateULID(), m_points[firstWaypoint].coordinate, QString(),
                       WaypointType::returnToStartAnchor});
        setPoints(std::move(points));
        anchorIndex = int(m_points.size()) - 1;
    }
    if (anchorIndex <= 0) {
        refreshRouteCreationPolylines();
        return;
    }
    const Waypoint start = m_points[anchorIndex - 1];
    const Waypoint anchor = m_points[anchorIndex];
    if (segmentIndex(start.id, anchor.id) >= 0) {
        refreshRouteCreationPolylines();
        return;
    }
    const quint64 session = m_routeSession;
    auto store = [this, start, anchor, generation, session](QList<CodableCoordinate> coordinates) {
        if (session == m_routeSession && pointIndex(anchor.id) >= 0 && pointIndex(start.id) >= 0
            && segmentIndex(start.id, anchor.id) < 0) {
            QList<NavigationSegment> segments = m_segments;
            segments.append({generateULID(), start.id, anchor.id, std::move(coordinates)});
            setSegments(std::move(segments));
            refreshRouteCreationPolylines();
        }
        if (generation)
            countDown(*generation);
    };
    if (m_mode == MovementMode::direct) {
        store({start.coordinate, anchor.coordinate});
        return;
    }
    LegLifetime lifetime{[this, session] { return session == m_routeSession; },
                         [this, generation] {
                             if (generation)
                                 countDown(*generation);
                         }};
    requestLegDirections(start.coordinate, anchor.coordinate, m_mode, std::move(store), std::move(lifetime));
}

// --- moving and deleting waypoints ------------------------------------------------------------------------------------

void MapViewModel::deleteWaypoint(int index)
{
    const qsizetype count = routeCreationWaypointCount();
    if (index < 0 || index >= count || count < 3)
        return;
    pushUndoSnapshot();
    const int p = waypointPosition(index);
    if (p < 0)
        return;
    std::optional<Waypoint> prev, next;
    for (int i = p - 1; i >= 0; --i)
        if (m_points[i].type != WaypointType::stopover) {
            prev = m_points[i];
            break;
        }
    for (int i = p + 1; i < m_points.size(); ++i)
        if (m_points[i].type == WaypointType::waypoint) {
            next = m_points[i];
            break;
        }
    QSet<QString> removed{m_points[p].id};
    for (int i = p - 1; i >= 0 && m_points[i].type == WaypointType::stopover; --i)
        removed.insert(m_points[i].id);
    for (int i = p + 1; i < m_points.size() && m_points[i].type == WaypointType::stopover; ++i)
        removed.insert(m_points[i].id);

    QList<NavigationSegment> segments = m_segments;
    segments.removeIf([&](const NavigationSegment& s) {
        return removed.contains(s.fromWaypointId) || removed.contains(s.toWaypointId);
    });
    QList<Waypoint> points = m_points;
    points.removeIf([&](const Waypoint& w) { return removed.contains(w.id); });
    // Position names follow the new order; a name the user or a file gave is kept.
    int k = 0;
    for (auto& w : points)
        if (w.type == WaypointType::waypoint) {
            ++k;
            if (isAllDigits(w.name))
                w.name = QString::number(k);
        }
    setSegments(std::move(segments));
    setPoints(std::move(points));

    if (prev && next && segmentIndex(prev->id, next->id) < 0) {
        const quint64 session = m_routeSession;
        const Waypoint a = *prev, b = *next;
        auto join = [this, a, b, session](QList<CodableCoordinate> coordinates) {
            if (session == m_routeSession && pointIndex(a.id) >= 0 && pointIndex(b.id) >= 0
                && segmentIndex(a.id, b.id) < 0) {
                QList<NavigationSegment> segments = m_segments;
                segments.append({generateULID(), a.id, b.id, std::move(coordinates)});
                setSegments(std::move(segments));
                refreshRouteCreationPolylines();
            }
            recomputeReturnLeg(std::nullopt);
        };
        if (m_mode == MovementMode::direct)
            join({a.coordinate, b.coordinate});
        else
            requestLegDirections(a.coordinate, b.coordinate, m_mode, std::move(join), routeSessionLifetime());
    }
    if (index == 0 && m_isReturnToStart) {
        const int first = waypointPosition(0);
        int anchor = -1;
        for (int i = 0; i < m_points.size(); ++i)
            if (m_points[i].type == WaypointType::returnToStartAnchor) {
                anchor = i;
                break;
            }
        if (first >= 0 && anchor >= 0) {
            QList<Waypoint> points = m_points;
            points[anchor].coordinate = points[first].coordinate;
            const QString anchorId = points[anchor].id;
            setPoints(std::move(points));
            QList<NavigationSegment> trimmed = m_segments;
            trimmed.removeIf([&](const NavigationSegment& s) { return s.toWaypointId == anchorId; });
            setSegments(std::move(trimmed));
        }
    }
    refreshRouteCreationPolylines();
    recomputeReturnLeg(std::nullopt);
}

void MapViewModel::moveWaypoint(int index, CodableCoordinate coordinate)
{
    if (index < 0 || index >= routeCreationWaypointCount())
        return;
    pushUndoSnapshot();
    const int p = waypointPosition(index);
    if (p < 0)
        return;
    QList<Waypoint> points = m_points;
    points[p].coordinate = coordinate;
    if (index == 0) {
        for (int a = 1; a < points.size(); ++a)
            if (points[a].type == WaypointType::returnToStartAnchor) {
                points[a].coordinate = coordinate;
                setPoints(points);
                recomputeLeg(points[a - 1].id, points[a].id, points[a - 1].coordinate, coordinate);
                break;
            }
    }
    setPoints(points);
    if (p > 0)
        recomputeLeg(points[p - 1].id, points[p].id, points[p - 1].coordinate, coordinate);
    if (p < points.size() - 1)
        recomputeLeg(points[p].id, points[p + 1].id, coordinate, points[p + 1].coordinate);
}

// --- stopovers ----------------------------------------------------------------------------------------------------

QString MapViewModel::nextStopoverName(const QString& startPointId) const
{
    const int i = pointIndex(startPointId);
    if (i < 0)
        return QStringLiteral("1A");
    const Waypoint& start = m_points[i];
    QString base;
    if (start.type == WaypointType::waypoint) {
        base = start.name;
    } else {
        for (QChar c : start.name) {
            if (!c.isNumber())
                break;
            base.append(c);
        }
    }
    int count = 0;
    for (const auto& p : m_points) {
        if (p.type != WaypointType::stopover || !p.name.startsWith(base) || p.name.size() <= base.size())
            continue;
        const QStringView rest = QStringView(p.name).mid(base.size());
        if (std::all_of(rest.begin(), rest.end(), [](QChar c) { return c.isLetter(); }))
            ++count;
    }
    return base + QChar(char16_t(65 + count));
}

std::optional<Waypoint> MapViewModel::createStopover(int segmentIndex, CodableCoordinate coordinate)
{
    if (segmentIndex < 0 || segmentIndex >= m_segments.size())
        return std::nullopt;
    const NavigationSegment leg = m_segments[segmentIndex];
    // A leg whose ends are gone cannot be split: its halves would join nothing.
    if (pointIndex(leg.fromWaypointId) < 0 || pointIndex(leg.toWaypointId) < 0)
        return std::nullopt;
    pushUndoSnapshot();
    const Waypoint stopover{generateULID(), coordinate, nextStopoverName(leg.fromWaypointId), WaypointType::stopover};
    QList<Waypoint> points = m_points;
    points.insert(pointIndex(leg.toWaypointId), stopover);
    QList<NavigationSegment> segments = m_segments;
    segments.removeAt(segmentIndex);
    const QString firstId = generateULID();
    const QString secondId = generateULID();
    segments.insert(segmentIndex, {firstId, leg.fromWaypointId, stopover.id, {}});
    segments.insert(segmentIndex + 1, {secondId, stopover.id, leg.toWaypointId, {}});
    setPoints(std::move(points));
    setSegments(std::move(segments));
    const int i = pointIndex(stopover.id);
    recomputeLeg(m_points[i - 1].id, stopover.id, m_points[i - 1].coordinate, coordinate);
    recomputeLeg(stopover.id, m_points[i + 1].id, coordinate, m_points[i + 1].coordinate);
    return stopover;
}

void MapViewModel::moveStopover(const QString& stopoverId, CodableCoordinate coordinate)
{
    const int i = pointIndex(stopoverId);
    if (i < 0 || m_points[i].type != WaypointType::stopover)
        return;
    pushUndoSnapshot();
    QList<Waypoint> points = m_points;
    points[i].coordinate = coordinate;
    setPoints(std::move(points));
    if (i > 0)
        recomputeLeg(m_points[i - 1].id, stopoverId, m_points[i - 1].coordinate, coordinate);
    if (i < m_points.size() - 1)
        recomputeLeg(stopoverId, m_points[i + 1].id, coordinate, m_points[i + 1].coordinate);
}

void MapViewModel::deleteStopover(const QString& stopoverId)
{
    const int i = pointIndex(stopoverId);
    if (i <= 0 || i >= m_points.size() - 1 || m_points[i].type != WaypointType::stopover)
        return;
    pushUndoSnapshot();
    const Waypoint prev = m_points[i - 1];
    const Waypoint next = m_points[i + 1];
    QList<NavigationSegment> segments = m_segments;
    segments.removeIf([&](const NavigationSegment& s) {
        return (s.fromWaypointId == prev.id && s.toWaypointId == stopoverId)
               || (s.fromWaypointId == stopoverId && s.toWaypointId == next.id);
    });
    setSegments(std::move(segments));
    QList<Waypoint> points = m_points;
    points.removeAt(i);
    setPoints(std::move(points));
    const quint64 session = m_routeSession;
    auto join = [this, prev, next, session](QList<CodableCoordinate> coordinates) {
        if (session != m_routeSession || pointIndex(prev.id) < 0 || pointIndex(next.id) < 0
            || segmentIndex(prev.id, next.id) >= 0)
            return;
        QList<NavigationSegment> segments = m_segments;
        auto at = std::find_if(segments.begin(), segments.end(),
                               [&](const NavigationSegment& s) { return s.fromWaypointId == prev.id; });
        segments.insert(at, {generateULID(), prev.id, next.id, std::move(coordinates)});
        setSegments(std::move(segments));
        refreshRouteCreationPolylines();
    };
    if (m_mode == MovementMode::direct)
        join({prev.coordinate, next.coordinate});
    else
        requestLegDirections(prev.coordinate, next.coordinate, m_mode, std::move(join), routeSessionLifetime());
    refreshRouteCreationPolylines();
}

// --- undo ---------------------------------------------------------------------------------------------------------

MapViewModel::EditingSnapshot MapViewModel::snapshot() const
{
    return {m_points, m_segments, m_isReturnToStart, m_mode};
}

void MapViewModel::applySnapshot(const EditingSnapshot& snapshot)
{
    setPoints(snapshot.points);
    setSegments(snapshot.segments);
    setIsReturnToStart(snapshot.isReturnToStart);
    setMode(snapshot.mode);
    refreshRouteCreationPolylines();
}

void MapViewModel::pushUndoSnapshot()
{
    if (!m_isCreatingRoute)
        return;
    m_undoStack.append(snapshot());
    while (m_undoStack.size() > undoStackLimit)
        m_undoStack.removeFirst();
    m_redoStack.clear();
    Q_EMIT routeCreationChanged();
}

void MapViewModel::undo()
{
    if (!m_isCreatingRoute || m_undoStack.isEmpty())
        return;
    const EditingSnapshot target = m_undoStack.takeLast();
    m_redoStack.append(snapshot());
    applySnapshot(target);
    Q_EMIT routeCreationChanged();
}

void MapViewModel::redo()
{
    if (!m_isCreatingRoute || m_redoStack.isEmpty())
        return;
    const EditingSnapshot target = m_redoStack.takeLast();
    m_undoStack.append(snapshot());
    applySnapshot(target);
    Q_EMIT routeCreationChanged();
}

void MapViewModel::updateUndoRedoFlags()
{
    const bool had = !m_undoStack.isEmpty() || !m_redoStack.isEmpty();
    m_undoStack.clear();
    m_redoStack.clear();
    if (had)
        Q_EMIT routeCreationChanged();
}

// --- the single-trip draft ------------------------------------------------------------------------------------------

void MapViewModel::setPendingTeleportTargets(QList<CodableCoordinate> targets)
{
    if (m_pendingTeleportTargets == targets)
        return;
    m_pendingTeleportTargets = std::move(targets);
    Q_EMIT pendingTeleportTargetsChanged();
}

void MapViewModel::setDraftRoute(std::optional<Route> draft)
{
    if (m_draftRoute == draft)
        return;
    m_draftRoute = std::move(draft);
    Q_EMIT draftRouteChanged();
}

void MapViewModel::refreshDraftRoutePolylines()
{
    QList<MapPolyline> lines;
    if (m_draftRoute)
        for (const auto& s : m_draftRoute->navigationSegments)
            lines.append(lineOf(s));
    if (m_draftRoutePolylines == lines)
        return;
    m_draftRoutePolylines = std::move(lines);
    Q_EMIT draftRoutePolylinesChanged();
}

void MapViewModel::rebuildDraftRoute()
{
    setPendingTeleportTargets({});
    setDraftRoute(std::nullopt);
    refreshDraftRoutePolylines();
}

void MapViewModel::storeDraftSegment(const QString& routeId, const QString& from, const QString& to,
                                     QList<CodableCoordinate> coordinates, bool replace)
{
    // A discarded draft's answers find a draft with another id, or none.
    if (!m_draftRoute || m_draftRoute->id != routeId)
        return;
    Route draft = *m_draftRoute;
    auto& segments = draft.navigationSegments;
    auto existing = std::find_if(segments.begin(), segments.end(), [&](const NavigationSegment& s) {
        return s.fromWaypointId == from && s.toWaypointId == to;
    });
    if (replace) {
        if (existing == segments.end())
            return;
        *existing = {generateULID(), from, to, std::move(coordinates)};
    } else {
        const auto has = [&](const QString& id) {
            return std::any_of(draft.waypoints.begin(), draft.waypoints.end(),
                               [&](const Waypoint& w) { return w.id == id; });
        };
        if (!has(from) || !has(to) || existing != segments.end())
            return;
        segments.append({generateULID(), from, to, std::move(coordinates)});
    }
    setDraftRoute(std::move(draft));
    refreshDraftRoutePolylines();
}

void MapViewModel::appendPendingTeleportTarget(MovementMode mode, CodableCoordinate target, CodableCoordinate start)
{
    if (!m_draftRoute) {
        Route draft;
        draft.id = generateULID();
        draft.name = QStringLiteral("單次行進");
        draft.waypoints = {{generateULID(), start, QStringLiteral("起點"), WaypointType::waypoint}};
        draft.movementMode = mode;
        draft.createdAt = draft.updatedAt = QDateTime::currentDateTimeUtc();
        draft.isTransient = true;
        setDraftRoute(std::move(draft));
    }
    Route draft = *m_draftRoute;
    const Waypoint from = draft.waypoints.last();
    const Waypoint to{generateULID(), target,
                      QStringLiteral("點") + QString::number(m_pendingTeleportTargets.size() + 1),
                      WaypointType::waypoint};
    draft.waypoints.append(to);
    setDraftRoute(std::move(draft));
    QList<CodableCoordinate> targets = m_pendingTeleportTargets;
    targets.append(target);
    setPendingTeleportTargets(std::move(targets));
    refreshDraftRoutePolylines();
    const QString routeId = m_draftRoute->id;
    if (mode == MovementMode::direct) {
        storeDraftSegment(routeId, from.id, to.id, {from.coordinate, to.coordinate}, false);
        return;
    }
    requestLegDirections(from.coordinate, to.coordinate, mode,
                         [this, routeId, from, to](QList<CodableCoordinate> coordinates) {
                             storeDraftSegment(routeId, from.id, to.id, std::move(coordinates), false);
                         },
                         draftLifetime(routeId, std::nullopt));
}

void MapViewModel::removePendingTeleportTarget(int index, MovementMode mode)
{
    if (index < 0 || index >= m_pendingTeleportTargets.size())
        return;
    if (!m_draftRoute || index + 1 >= m_draftRoute->waypoints.size())
        return;
    Route draft = *m_draftRoute;
    const QString removedId = draft.waypoints[index + 1].id;
    draft.waypoints.removeAt(index + 1);
    draft.navigationSegments.removeIf([&](const NavigationSegment& s) {
        return s.fromWaypointId == removedId || s.toWaypointId == removedId;
    });
    QList<CodableCoordinate> targets = m_pendingTeleportTargets;
    targets.removeAt(index);
    setPendingTeleportTargets(std::move(targets));
    std::optional<std::pair<Waypoint, Waypoint>> gap;
    if (index + 1 < draft.waypoints.size()) {
        const Waypoint a = draft.waypoints[index];
        const Waypoint b = draft.waypoints[index + 1];
        draft.navigationSegments.removeIf(
            [&](const NavigationSegment& s) { return s.fromWaypointId == a.id && s.toWaypointId == b.id; });
        if (mode == MovementMode::direct)
            draft.navigationSegments.append({generateULID(), a.id, b.id, {a.coordinate, b.coordinate}});
        else
            gap = std::pair{a, b};
    }
    if (m_pendingTeleportTargets.isEmpty()) {
        rebuildDraftRoute();
        return;
    }
    const QString routeId = draft.id;
    setDraftRoute(std::move(draft));
    refreshDraftRoutePolylines();
    if (gap) {
        const auto [a, b] = *gap;
        requestLegDirections(
            a.coordinate, b.coordinate, mode,
            [this, routeId, a, b](QList<CodableCoordinate> c) { storeDraftSegment(routeId, a.id, b.id, std::move(c), false); },
            draftLifetime(routeId, std::nullopt));
    }
}

void MapViewModel::computeDraftDirections(MovementMode mode)
{
    if (!m_draftRoute)
        return;
    Route draft = *m_draftRoute;
    draft.movementMode = mode;
    setDraftRoute(draft);
    const QString routeId = draft.id;
    for (const auto& s : draft.navigationSegments) {
        auto from = std::find_if(draft.waypoints.begin(), draft.waypoints.end(),
                                 [&](const Waypoint& w) { return w.id == s.fromWaypointId; });
        auto to = std::find_if(draft.waypoints.begin(), draft.waypoints.end(),
                               [&](const Waypoint& w) { return w.id == s.toWaypointId; });
        if (from == draft.waypoints.end() || to == draft.waypoints.end())
            continue;
        const QString a = from->id, b = to->id;
        if (mode == MovementMode::direct) {
            storeDraftSegment(routeId, a, b, {from->coordinate, to->coordinate}, true);
            continue;
        }
        requestLegDirections(from->coordinate, to->coordinate, mode,
                             [this, routeId, a, b, mode](QList<CodableCoordinate> c) {
                                 // A newer mode change may already have stored its answer for this leg.
                                 if (m_draftRoute && m_draftRoute->id == routeId && m_draftRoute->movementMode != mode)
                                     return;
                                 storeDraftSegment(routeId, a, b, std::move(c), true);
                             },
                             draftLifetime(routeId, mode));
    }
}

std::optional<Route> MapViewModel::makeRouteFromDraft(const QString& name) const
{
    qsizetype begin = 0, end = name.size();
    while (begin < end && (name[begin] == u' ' || name[begin] == u'\t'))
        ++begin;
    while (end > begin && (name[end - 1] == u' ' || name[end - 1] == u'\t'))
        --end;
    const QString trimmed = name.mid(begin, end - begin);
    if (trimmed.isEmpty() || !m_draftRoute || m_draftRoute->waypoints.size() < 2)
        return std::nullopt;
    Route route;
    route.id = generateULID();
    route.name = trimmed;
    route.waypoints = m_draftRoute->waypoints;
    route.movementMode = m_draftRoute->movementMode;
    route.navigationSegments = m_draftRoute->navigationSegments;
    route.speed = route.movementMode == MovementMode::walk ? 5 : 60;
    route.createdAt = route.updatedAt = QDateTime::currentDateTimeUtc();
    route.totalDistanceMeters = MovementEngine(route.waypoints, route.navigationSegments).length();
    return route;
}

} // namespace orvex
