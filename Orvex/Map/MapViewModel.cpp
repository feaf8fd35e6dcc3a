// The map's model: camera, target pin, place editing and the shown route. Place details and search, the
// marketplace pins, route building and the road legs with the single-trip draft have files of their own.
#include "Orvex/Map/MapViewModel.h"

#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Map/MapViewModelSupport.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/Maps/DirectionsService.h"
#include "Orvex/Simulation/LocationSimulator.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace orvex {

using namespace mapviewmodel;

namespace {

// Framing a route: its box and a third more, never less than two thousandths of a degree a side.
constexpr double kFitSpanFactor = 1.3;
constexpr double kFitMinimumSpanDegrees = 0.002;

// The narrowest band of longitudes that holds every point: the circle less the widest gap between neighbouring
// longitudes. `east` may pass 180 when the band crosses the 180th meridian. When no gap is wider than the one across
// the meridian, the band is the smallest and largest longitude, as plain numbers.
struct LongitudeBand {
    double west;
    double east;
};

// Into [-180, 180): the same number for every longitude already there.
double onCircle(double longitude)
{
    // Already there: as the remainder would leave it, without its cost on a million points.
    if (longitude >= -180.0 && longitude < 180.0)
        return longitude;
    longitude = std::remainder(longitude, 360.0);
    return longitude == 180.0 ? -180.0 : longitude;
}

// The extent of points taken one by one where they are, with their band of longitudes on the circle; points within
// half the circle of each other are framed by that band, with no list of them made.
struct CircleExtent {
    explicit CircleExtent(const CodableCoordinate& first)
        : plain{first.latitude, first.latitude, first.longitude, first.longitude}
    {
    }
    void take(const CodableCoordinate& c)
    {
        plain.minLat = std::min(plain.minLat, c.latitude);
        plain.maxLat = std::max(plain.maxLat, c.latitude);
        plain.minLon = std::min(plain.minLon, c.longitude);
        plain.maxLon = std::max(plain.maxLon, c.longitude);
        finite = finite && std::isfinite(c.longitude);
        west = std::min(west, onCircle(c.longitude));
        east = std::max(east, onCircle(c.longitude));
    }
    bool isWithinHalfTheCircle() const { return finite && east - west < 180.0; }

    Extent plain;
    double west = 180.0;
    double east = -180.0;
    bool finite = true;
};

LongitudeBand narrowestLongitudeBand(const QList<CodableCoordinate>& coordinates, const Extent& plain)
{
    // Points within half the circle of each other: no gap between them can be wider than the one round the back,
    // so the band is their plain extent. A recorded drive's million points are framed without sorting them.
    double west = 180.0, east = -180.0;
    for (const auto& c : coordinates) {
        // A number that is no longitude cannot be placed on the circle; it is framed as it always was.
        if (!std::isfinite(c.longitude))
            return {plain.minLon, plain.maxLon};
        const double longitude = onCircle(c.longitude);
        west = std::min(west, longitude);
        east = std::max(east, longitude);
    }
    if (east - west < 180.0)
        return {west, east};
    std::vector<double> longitudes;
    longitudes.reserve(coordinates.size());
    for (const auto& c : coordinates)
        longitudes.push_back(onCircle(c.longitude));
    std::sort(longitudes.begin(), longitudes.end());
    double widestGap = 360.0 - (longitudes.back() - longitudes.front());
    std::optional<std::size_t> after;
    for (std::size_t i = 1; i < longitudes.size(); ++i) {
        if (longitudes[i] - longitudes[i - 1] > widestGap) {
            widestGap = longitudes[i] - longitudes[i - 1];
            after = i;
        }
    }
    if (!after)
        return {longitudes.front(), longitudes.back()};
    return {longitudes[*after], longitudes[*after - 1] + 360.0};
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
    if (m_directions)
        m_queuedDirections = makeQueuedDirections();
}

MapViewModel::~MapViewModel()
{
    // Requests of the window's flows still waiting for a place end now rather than wait for ever.
    for (LegJob& job : std::exchange(m_flowLegQueue, {}))
        job.onTurn(false);
}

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
    if (assignIfChanged(m_mapHeading, degrees))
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
    if (assignIfChanged(m_selectedPOI, std::move(item)))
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

QCoro::Task<TeleportOutcome> MapViewModel::teleport(CodableCoordinate coordinate)
{
    QPointer<MapViewModel> self(this);
    TeleportOutcome delivered;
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

// --- the shown route ----------------------------------------------------------------------------------------------

void MapViewModel::setNavigationRoutePolylines(QList<MapPolyline> lines)
{
    if (!assignIfChanged(m_navigationRoutePolylines, std::move(lines)))
        return;
    ++m_linesRevision;
    Q_EMIT navigationRoutePolylinesChanged();
}

namespace {
// A recorded drive of this many points and legs and more is prepared for the map on a worker: its ids, its lines
// and its frame take tens of milliseconds to walk.
constexpr qsizetype kShowOnWorkerFrom = 20000;

// Where a route is framed: its latitudes and the narrowest band of longitudes that holds it.
struct RouteFrame {
    double minLatitude = 0, maxLatitude = 0, west = 0, east = 0;
};

RouteFrame frameOf(const QList<Waypoint>& points, const QList<MapPolyline>& lines)
{
    // The points and then the lines' points, measured where they are rather than copied into one list first (a
    // recorded drive has a million and a half). Only points spread over half the globe, or a number that is no
    // longitude, need that list, for the band round the circle.
    CircleExtent extent(points.first().coordinate);
    for (const auto& w : points)
        extent.take(w.coordinate);
    for (const auto& line : lines)
        for (const auto& c : line)
            extent.take(c);
    const Extent& e = extent.plain;
    if (extent.isWithinHalfTheCircle())
        return {e.minLat, e.maxLat, extent.west, extent.east};
    QList<CodableCoordinate> coordinates;
    for (const auto& w : points)
        coordinates.append(w.coordinate);
    for (const auto& line : lines)
        coordinates.append(line);
    // A route over the 180th meridian is framed the short way round, not as most of the world around Greenwich.
    const LongitudeBand band = narrowestLongitudeBand(coordinates, e);
    return {e.minLat, e.maxLat, band.west, band.east};
}

QList<MapPolyline> linesOf(const QList<NavigationSegment>& segments)
{
    QList<MapPolyline> lines;
    lines.reserve(segments.size());
    for (const auto& s : segments)
        lines.append(lineOf(s));
    return lines;
}
} // namespace

void MapViewModel::showRoute(const QList<Waypoint>& waypoints, const QList<NavigationSegment>& segments)
{
    clearMarkers();
    const quint64 generation = ++m_shownRouteGeneration;
    // The same shared list shown again (its road legs just computed) has the same ids: a recorded drive is not
    // walked for them again.
    const bool sameList = waypoints.size() == m_selectedRouteAllPoints.size()
                          && waypoints.constData() == m_selectedRouteAllPoints.constData();
    // The same drive given again with its legs (they land a moment after an import) is prepared there too: its
    // lines alone are half a million lists to make.
    if (!waypoints.isEmpty() && waypoints.size() + segments.size() >= kShowOnWorkerFrom) {
        detachTask(showRouteFromWorker(waypoints, segments, generation, sameList), "顯示路線");
        return;
    }
    const QStringList ids = sameList ? m_selectedRouteWaypointIds : waypointIds(waypoints);
    if (m_selectedRouteAllPoints != waypoints || m_selectedRouteWaypointIds != ids) {
        m_selectedRouteAllPoints = waypoints;
        m_selectedRouteWaypointIds = ids;
        Q_EMIT selectedRouteChanged();
    }
    // The route being built owns the lines while it is open.
    if (!m_isCreatingRoute)
        setNavigationRoutePolylines(linesOf(segments));
    zoomToSelectedRoute();
}

QCoro::Task<> MapViewModel::showRouteFromWorker(QList<Waypoint> waypoints, QList<NavigationSegment> segments,
                                                quint64 generation, bool pointsShown)
{
    struct Prepared {
        QStringList ids;
        QList<MapPolyline> lines;
        RouteFrame frame;
    };
    QPointer<MapViewModel> self(this);
    // Init-captures: with a plain capture of the coroutine's by-value parameters GCC 12 releases the caller's lists
    // once too often.
    auto prepare = [points = waypoints, legs = segments, pointsShown] {
        Prepared p;
        if (!pointsShown)
            p.ids = waypointIds(points);
        p.lines = linesOf(legs);
        p.frame = frameOf(points, p.lines);
        return p;
    };
    auto preparing = runInBackground(std::move(prepare));
    Prepared prepared = co_await std::move(preparing);
    // Another route shown, or none, since: this one is not wanted any more, and a drive's lines go on a worker.
    if (!self || generation != m_shownRouteGeneration) {
        letGoOnWorker(std::move(prepared));
        co_return;
    }
    // Taken as it is, not compared with what is shown: comparing half a million waypoints would cost what the
    // worker saved. The points already shown keep their pins; only their legs are new.
    const bool stillShown = pointsShown && m_selectedRouteAllPoints.size() == waypoints.size()
                            && m_selectedRouteAllPoints.constData() == waypoints.constData();
    if (!stillShown) {
        m_selectedRouteAllPoints = waypoints;
        m_selectedRouteWaypointIds = pointsShown ? waypointIds(waypoints) : prepared.ids;
        Q_EMIT selectedRouteChanged();
    }
    if (m_isCreatingRoute) {
        zoomToSelectedRoute();
        co_return;
    }
    setNavigationRoutePolylines(prepared.lines);
    const RouteFrame& f = prepared.frame;
    fitMapToBounds(f.minLatitude, f.maxLatitude, f.west, f.east);
}

void MapViewModel::clearSelectedRoute()
{
    ++m_shownRouteGeneration;
    if (!m_selectedRouteAllPoints.isEmpty() || !m_selectedRouteWaypointIds.isEmpty()) {
        // Let go rather than cleared: a cleared list keeps its capacity, and one shared with the stored route is
        // given a fresh buffer of that capacity, some 45 MB of nothing for a recorded drive.
        m_selectedRouteAllPoints = {};
        m_selectedRouteWaypointIds = {};
        Q_EMIT selectedRouteChanged();
    }
    setNavigationRoutePolylines({});
}

void MapViewModel::zoomToSelectedRoute()
{
    // No shown route: the lines may be those of a route being built, which is not framed from here.
    if (m_selectedRouteAllPoints.isEmpty())
        return;
    // Read through const views: the lists are shared with the stored route, and a detached copy of a recorded
    // drive costs a good part of a second.
    const RouteFrame f = frameOf(std::as_const(m_selectedRouteAllPoints), std::as_const(m_navigationRoutePolylines));
    fitMapToBounds(f.minLatitude, f.maxLatitude, f.west, f.east);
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
    // A route over the 180th meridian is framed the short way round, not as most of the world around Greenwich.
    const LongitudeBand band = narrowestLongitudeBand(coordinates, e);
    fitMapToBounds(e.minLat, e.maxLat, band.west, band.east);
}

void MapViewModel::frameWaypoints(const QList<Waypoint>& waypoints)
{
    if (waypoints.isEmpty())
        return;
    CircleExtent extent(waypoints.first().coordinate);
    for (const Waypoint& w : waypoints)
        extent.take(w.coordinate);
    const Extent& e = extent.plain;
    // Points closer together than the map shows: centred at the zoom the user has.
    if (e.maxLat - e.minLat <= m_zoomLevel.latitudeDelta && e.maxLon - e.minLon <= m_zoomLevel.longitudeDelta) {
        m_centerCoordinate = {(e.minLat + e.maxLat) * 0.5, (e.minLon + e.maxLon) * 0.5};
        bumpNavigate();
        return;
    }
    if (extent.isWithinHalfTheCircle()) {
        fitMapToBounds(e.minLat, e.maxLat, extent.west, extent.east);
        return;
    }
    QList<CodableCoordinate> coordinates;
    coordinates.reserve(waypoints.size());
    for (const Waypoint& w : waypoints)
        coordinates.append(w.coordinate);
    fitMapToCoordinates(coordinates);
}

void MapViewModel::fitMapToBounds(double minLatitude, double maxLatitude, double west, double east)
{
    double centerLongitude = (west + east) * 0.5;
    if (centerLongitude > 180.0)
        centerLongitude -= 360.0;
    m_centerCoordinate = {(minLatitude + maxLatitude) * 0.5, centerLongitude};
    // A margin around the route, and a floor so a single point does not zoom to the street's paint. No ceiling:
    // the map shows at most what its projection can.
    m_zoomLevel = {std::max((maxLatitude - minLatitude) * kFitSpanFactor, kFitMinimumSpanDegrees),
                   std::max((east - west) * kFitSpanFactor, kFitMinimumSpanDegrees)};
    bumpNavigate();
}

// --- published values: each stored and told only when it changes -----------------------------------------------

void MapViewModel::setCloudPOIs(QList<MarketplaceMapPoi> pois)
{
    if (assignIfChanged(m_cloudPOIs, std::move(pois)))
        Q_EMIT cloudPOIsChanged();
}

void MapViewModel::setCloudRoutes(QList<MarketplaceMapRoute> routes)
{
    if (assignIfChanged(m_cloudRoutes, std::move(routes)))
        Q_EMIT cloudRoutesChanged();
}

void MapViewModel::setCloudBboxTooLarge(bool value)
{
    if (assignIfChanged(m_cloudBboxTooLarge, value))
        Q_EMIT cloudBboxTooLargeChanged();
}

void MapViewModel::setIsLoadingCloudPOIs(bool value)
{
    if (assignIfChanged(m_isLoadingCloudPOIs, value))
        Q_EMIT isLoadingCloudPOIsChanged();
}

void MapViewModel::setCloudPOIResolvedSymbols(QHash<QString, QString> symbols)
{
    if (assignIfChanged(m_cloudPOIResolvedSymbols, std::move(symbols)))
        Q_EMIT cloudPOIResolvedSymbolsChanged();
}

void MapViewModel::setPresentedMarketplacePoi(std::optional<QString> id)
{
    if (assignIfChanged(m_presentedMarketplacePoi, std::move(id)))
        Q_EMIT presentedMarketplacePoiChanged();
}

void MapViewModel::setPresentedMarketplaceRoute(std::optional<QString> id)
{
    if (assignIfChanged(m_presentedMarketplaceRoute, std::move(id)))
        Q_EMIT presentedMarketplaceRouteChanged();
}

void MapViewModel::setSearchResults(QList<SearchCompletion> results)
{
    if (assignIfChanged(m_searchResults, std::move(results)))
        Q_EMIT searchResultsChanged();
}

void MapViewModel::setIsSearching(bool value)
{
    if (assignIfChanged(m_isSearching, value))
        Q_EMIT isSearchingChanged();
}

void MapViewModel::setSearchFailed(bool value)
{
    if (assignIfChanged(m_searchFailed, value))
        Q_EMIT searchFailedChanged();
}

namespace {

// Whether an edit gave the route's list a new value. A recorded drive's lists are not read through to find out:
// a list of that size handed in is a changed copy, or the same shared list.
template<class T>
bool editedListDiffers(const QList<T>& current, const QList<T>& next)
{
    constexpr qsizetype kComparedUpTo = 5000;
    if (current.size() != next.size())
        return true;
    if (current.isEmpty() || current.constData() == next.constData())
        return false;
    return current.size() > kComparedUpTo || current != next;
}

} // namespace

void MapViewModel::setPoints(QList<Waypoint> points)
{
    if (!editedListDiffers(m_points, points))
        return;
    m_points = std::move(points);
    ++m_pointsRevision;
    Q_EMIT routeCreationChanged();
}

void MapViewModel::setSegments(QList<NavigationSegment> segments)
{
    if (!editedListDiffers(m_segments, segments))
        return;
    m_segments = std::move(segments);
    ++m_segmentsRevision;
    Q_EMIT routeCreationChanged();
}

void MapViewModel::setMode(MovementMode mode)
{
    if (assignIfChanged(m_mode, mode))
        Q_EMIT routeCreationChanged();
}

void MapViewModel::setIsReturnToStart(bool value)
{
    // After the edits waiting before it: the undo step taken for it may be one of them.
    if (putOffChange(ListsNeed::order, [this, value] { setIsReturnToStart(value); })) {
        // Shown as chosen at once: the next click acts on what the user sees, not on the value before the wait.
        if (assignIfChanged(m_chosenReturnToStart, std::optional<bool>(value)))
            Q_EMIT routeCreationChanged();
        return;
    }
    storeIsReturnToStart(value);
}

void MapViewModel::forgetChosenSettings()
{
    const bool returnToStart = isReturnToStart();
    const MovementMode mode = routeCreationMovementMode();
    m_chosenReturnToStart.reset();
    m_chosenMode.reset();
    if (returnToStart != m_isReturnToStart || mode != m_mode)
        Q_EMIT routeCreationChanged();
}

void MapViewModel::storeIsReturnToStart(bool value)
{
    if (!assignIfChanged(m_isReturnToStart, value))
        return;
    Q_EMIT isReturnToStartChanged();
    Q_EMIT routeCreationChanged();
}

void MapViewModel::setRecomputing(bool value)
{
    if (!assignIfChanged(m_isRecomputingSegments, value))
        return;
    Q_EMIT isRecomputingSegmentsChanged();
    Q_EMIT routeCreationChanged();
}

void MapViewModel::setPendingTeleportTargets(QList<CodableCoordinate> targets)
{
    if (assignIfChanged(m_pendingTeleportTargets, std::move(targets)))
        Q_EMIT pendingTeleportTargetsChanged();
}

void MapViewModel::setDraftRoute(std::optional<Route> draft)
{
    if (assignIfChanged(m_draftRoute, std::move(draft)))
        Q_EMIT draftRouteChanged();
}

} // namespace orvex
