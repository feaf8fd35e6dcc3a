#include "Orvex/Map/MapScene.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Map/PointOfInterestCategoryNames.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Maps/PointOfInterestSearch.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Simulation/SimulationViewModel.h"

#include <QCoreApplication>
#include <QUuid>

#include <algorithm>

namespace orvex {

namespace {

LocationCoordinate toLocation(CodableCoordinate c)
{
    return {c.latitude, c.longitude};
}

CodableCoordinate toCodable(LocationCoordinate c)
{
    return {c.latitude, c.longitude};
}

MapType mapTypeOf(MapTypeOption option)
{
    switch (option) {
    case MapTypeOption::satellite:
        return MapType::satellite;
    case MapTypeOption::hybrid:
        return MapType::hybrid;
    case MapTypeOption::standard:
        break;
    }
    return MapType::standard;
}

} // namespace

MapScene::MapScene(Services services, MapSurface& surface, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_map(m_services.map), m_scene(m_services.scene)
{
    if (!m_services.categoryDisplayName)
        m_services.categoryDisplayName = [](const QString& category) -> std::optional<QString> {
            return poiCategoryDisplayName(category);
        };
    if (!m_services.categorySymbolName)
        m_services.categorySymbolName = [](const QString& category) { return poiCategorySymbolName(category); };
    m_cloudLoader = [this](const QSet<QString>& categories, const CoordinateRegion& region) {
        QStringList ids(categories.begin(), categories.end());
        ids.sort();
        m_map.loadCloudPOIs(ids, region.center, region.span);
    };
    MapViewCoordinator::Services coordinatorServices;
    coordinatorServices.pointsOfInterest = m_services.pointsOfInterest;
    coordinatorServices.searchTimeoutSeconds = m_services.searchTimeoutSeconds;
    coordinatorServices.categoryDisplayName = m_services.categoryDisplayName;
    coordinatorServices.categorySymbolName = m_services.categorySymbolName;
    MapViewContainer initial;
    initial.centerCoordinate = toLocation(m_map.centerCoordinate());
    initial.zoomLevel = m_map.zoomLevel();
    m_coordinator = std::make_unique<MapViewCoordinator>(surface, initial, std::move(coordinatorServices));

    // Any change the map shows: one rebuild at the next turn, however many signals came in this one.
    const auto refresh = [this] { scheduleRefresh(); };
    for (auto signal : {&MapViewModel::navigateActionChanged, &MapViewModel::selectedPOIChanged,
                        &MapViewModel::pendingTeleportTargetsChanged, &MapViewModel::draftRoutePolylinesChanged,
                        &MapViewModel::navigationRoutePolylinesChanged, &MapViewModel::selectedRouteChanged,
                        &MapViewModel::bookmarkEditingChanged, &MapViewModel::cloudPOIsChanged,
                        &MapViewModel::cloudRoutesChanged, &MapViewModel::cloudPOIResolvedSymbolsChanged,
                        &MapViewModel::cloudBboxTooLargeChanged})
        connect(&m_map, signal, this, refresh);
    for (auto signal : {&MainMapModel::targetLocationChanged, &MainMapModel::routeCreationChanged,
                        &MainMapModel::draftRouteChanged, &MainMapModel::mapHeadingChanged})
        connect(&m_map, signal, this, refresh);
    LocationSimulator& simulator = m_services.simulator;
    for (auto signal : {&LocationSimulator::stateChanged, &LocationSimulator::currentLocationChanged,
                        &LocationSimulator::traveledCoordinatesChanged, &LocationSimulator::traveledWaypointIdsChanged})
        connect(&simulator, signal, this, refresh);
    connect(&m_scene, &MainScene::inspectorTabChanged, this, refresh);
    connect(&m_scene, &MainScene::walkToMovementModeChanged, this, refresh);
    connect(&m_scene.simulationViewModel(), &SimulationViewModel::stateChanged, this, refresh);
    UserPreferences& preferences = m_services.preferences;
    connect(&preferences, &UserPreferences::visiblePOICategoriesChanged, this, refresh);
    connect(&preferences, &UserPreferences::defaultMapTypeChanged, this, [this] {
        m_mapType = mapTypeOf(m_services.preferences.defaultMapType());
        scheduleRefresh();
    });
    m_lastCloudCategories = preferences.selectedCloudCategoryIds();
    connect(&preferences, &UserPreferences::selectedCloudCategoryIdsChanged, this, [this] {
        const QSet<QString> categories = m_services.preferences.selectedCloudCategoryIds();
        if (categories == m_lastCloudCategories)
            return;
        m_lastCloudCategories = categories;
        scheduleCloudReload(m_lastKnownRegion.value_or(
            CoordinateRegion{toLocation(m_map.centerCoordinate()), m_map.zoomLevel()}));
    });
    // A region reported just before quitting is kept for the next start.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &MapScene::flushRegion);
    scheduleRefresh();
}

MapScene::~MapScene()
{
    flushRegion();
    if (m_cloudReload)
        m_cloudReload->cancel();
    if (m_regionSaveWindow)
        m_regionSaveWindow->cancel();
}

void MapScene::scheduleRefresh()
{
    if (!m_refreshPending) {
        m_refreshPending = true;
        QMetaObject::invokeMethod(this, &MapScene::refreshNow, Qt::QueuedConnection);
    }
}

void MapScene::refreshNow()
{
    m_refreshPending = false;
    m_coordinator->update(makeContainer());
    Q_EMIT layersChanged();
}

bool MapScene::isPlaybackActive() const
{
    return m_scene.simulationViewModel().isPlaybackActive();
}

bool MapScene::isBookmarkTeleportMode() const
{
    return m_scene.isBookmarksTabActive() && m_services.simulator.state().is(SimulationState::Case::teleported);
}

bool MapScene::showsDirectionPad() const
{
    return !m_scene.isRoutesTabActive() && m_services.simulator.state().is(SimulationState::Case::teleported)
           && !m_map.draftRoute();
}

bool MapScene::showsShiftClickHint() const
{
    return m_scene.isBookmarksTabActive() && !m_scene.showsPlaybackHUD() && !m_map.draftRoute()
           && m_services.simulator.state().is(SimulationState::Case::teleported);
}

bool MapScene::showsCloudNotice() const
{
    return m_map.cloudBboxTooLarge();
}

double MapScene::heading() const
{
    return m_map.mapHeading();
}

std::optional<LocationCoordinate> MapScene::simulatedPosition() const
{
    const SimulationState state = m_services.simulator.state();
    const auto position = m_services.simulator.currentLocation();
    // A finished or failed run leaves its last position in the simulator, but the map no longer claims it.
    if (!position
        || !(state.is(SimulationState::Case::teleported) || state.is(SimulationState::Case::navigating)
             || state.is(SimulationState::Case::paused)))
        return std::nullopt;
    return toLocation(*position);
}

MapViewContainer MapScene::makeContainer()
{
    MapViewContainer c;
    const bool creating = m_map.isCreatingRoute();
    const bool relocating = m_map.isRelocatingBookmark();
    const bool playing = isPlaybackActive();

    c.centerCoordinate = toLocation(m_map.centerCoordinate());
    c.zoomLevel = m_map.zoomLevel();
    c.mapType = m_mapType;
    c.simulatedLocation = simulatedPosition();
    for (const CodableCoordinate& target : m_map.pendingTeleportTargets())
        c.pendingTeleportTargets.append(toLocation(target));
    c.isBookmarkTeleportMode = isBookmarkTeleportMode();
    if (const auto target = m_map.targetLocation())
        c.targetLocation = toLocation(*target);
    c.targetLocationName = m_map.targetLocationName();
    c.targetLocationSymbolName = m_map.targetLocationSymbolName();
    c.selectedPOI = m_map.selectedPOI();

    const RoutePoints& route = creating ? routePoints(m_map.routeCreationAllPoints(), {})
                                        : routePoints(m_map.selectedRouteAllPoints(), m_map.selectedRouteWaypointIds());
    c.routeCreationWaypoints = route.waypoints;
    c.routeWaypointIds = route.waypointIds;
    c.routeWaypointMapPoints = route.waypointMapPoints;
    c.traveledWaypointIds = m_services.simulator.traveledWaypointIds();
    // The single-trip draft's lines last.
    c.navigationRoutePolylines = m_map.navigationRoutePolylines();
    // Appending nothing would still copy the list, and a shared list is what tells the map nothing changed.
    if (const QList<MapPolyline> draft = m_map.draftRoutePolylines(); !draft.isEmpty())
        c.navigationRoutePolylines += draft;
    c.stopoverAnnotationData = route.stopovers;
    // The travelled part is drawn over the route's lines only.
    if (!c.navigationRoutePolylines.isEmpty())
        c.playbackTraveledCoordinates = m_services.simulator.traveledCoordinates();
    c.isCreatingRoute = creating;
    c.isRelocatingBookmark = relocating;
    c.suppressMapInteraction = m_scene.isRoutesTabActive() && !creating && !relocating;
    c.visiblePOICategoryRawValues = m_services.preferences.visiblePOICategories();
    c.navigateAction = m_map.navigateAction();
    for (const MarketplaceMapPoi& poi : m_map.cloudPOIs())
        c.cloudPOIAnnotationData.append({poi.id, poi.title, poi.lat, poi.lng, poi.tags.value_or(QStringList{})});
    for (const MarketplaceMapRoute& route : m_map.cloudRoutes())
        c.cloudRouteAnnotationData.append({route.id, route.name, route.startLat, route.startLng, route.waypointCount,
                                           route.tags.value_or(QStringList{})});
    c.cloudPOIResolvedSymbols = m_map.cloudPOIResolvedSymbols();

    QPointer<MapScene> self(this);
    const auto guarded = [self](auto member) {
        return [self, member](auto&&... args) {
            if (self)
                (self->*member)(std::forward<decltype(args)>(args)...);
        };
    };
    c.setSelectedPOI = [self](std::optional<MapItem> item) {
        if (self)
            self->m_map.setSelectedPOI(std::move(item));
    };
    c.onAppendPendingTarget = [self](LocationCoordinate coordinate) {
        if (!self)
            return;
        // Without a simulated position there is no start for the trip: the click is ignored.
        const auto start = self->m_services.simulator.currentLocation();
        if (start)
            self->m_map.appendPendingTeleportTarget(self->m_scene.walkToMovementMode(), toCodable(coordinate), *start);
    };
    c.onRemovePendingTarget = [self](int index) {
        if (self)
            self->m_map.removePendingTeleportTarget(index, self->m_scene.walkToMovementMode());
    };
    c.onSingleClick = guarded(&MapScene::handleSingleClick);
    c.onRegionChanged = guarded(&MapScene::handleRegionChanged);
    c.onHeadingChanged = guarded(&MapScene::handleHeadingChanged);
    c.onCreateStopover = [self](LocationCoordinate coordinate, int segment) {
        if (self)
            self->m_map.createStopover(segment, toCodable(coordinate));
    };
    c.onDeleteStopover = [self](const QString& id) {
        if (self)
            self->m_map.deleteStopover(id);
    };
    c.onMoveStopover = [self](const QString& id, LocationCoordinate coordinate) {
        if (self)
            self->m_map.moveStopover(id, toCodable(coordinate));
    };
    c.onDeleteWaypoint = [self](int index) {
        if (!self)
            return;
        if (const std::optional<int> current = self->currentWaypointIndex(index))
            self->m_map.deleteWaypoint(*current);
    };
    c.onMoveWaypoint = [self](int index, LocationCoordinate coordinate) {
        if (!self)
            return;
        if (const std::optional<int> current = self->currentWaypointIndex(index))
            self->m_map.moveWaypoint(*current, toCodable(coordinate));
    };
    c.onPOISelected = guarded(&MapScene::handlePOISelected);
    c.onPOIFoundDuringRelocate = [self](const MapItem& item) {
        if (!self || !self->m_map.isEditingBookmark())
            return;
        std::optional<QString> symbol;
        if (item.pointOfInterestCategory && self->m_services.categorySymbolName)
            symbol = self->m_services.categorySymbolName(*item.pointOfInterestCategory);
        self->m_map.applyPlaceToEditingBookmark(item.name, symbol);
    };
    c.onPOIMissDuringRelocate = [self] {
        if (self && self->m_map.isEditingBookmark())
            self->m_map.applyPlaceToEditingBookmark(std::nullopt, std::nullopt);
    };
    if (!playing)
        c.onMarkLocation = guarded(&MapScene::handleMarkLocation);
    if (!relocating && !creating && !playing) {
        c.onTeleport = guarded(&MapScene::handleTeleport);
        c.onClearMarkers = guarded(&MapScene::handleClearMarkers);
    }
    if (!relocating && !creating)
        c.onSaveAsBookmark = guarded(&MapScene::handleSaveAsBookmark);
    c.onCloudPOISelected = [self](const QString& id) {
        if (self)
            self->m_map.setPresentedMarketplacePoi(id);
    };
    c.onCloudRouteSelected = [self](const QString& id) {
        if (self)
            self->m_map.setPresentedMarketplaceRoute(id);
    };
    // The map has already put the text on the clipboard.
    c.onCopyCoordinate = [](LocationCoordinate) {};
    return c;
}

bool MapScene::spliceRoutePoints(RoutePoints& kept, const QList<Waypoint>& allPoints)
{
    // A stopover put on a leg, or a waypoint deleted with its stopovers, while a drive is edited: a few points in
    // or out in one place. The lists kept for the points before and after it stay; a stopover alone leaves the
    // waypoints' lists as they are (shared with the map, which then knows them unchanged).
    const QList<Waypoint>& before = kept.source;
    if (before.isEmpty() || allPoints.isEmpty() || kept.waypointIds.size() != kept.waypoints.size())
        return false;
    const auto same = [](const Waypoint& a, const Waypoint& b) {
        return a.type == b.type && a.coordinate == b.coordinate && a.name == b.name
               && (a.id.constData() == b.id.constData() || a.id == b.id);
    };
    const qsizetype common = std::min(before.size(), allPoints.size());
    qsizetype first = 0;
    while (first < common && same(before[first], allPoints[first]))
        ++first;
    qsizetype tail = 0;
    while (tail < common - first && same(before[before.size() - 1 - tail], allPoints[allPoints.size() - 1 - tail]))
        ++tail;
    const qsizetype removedEnd = before.size() - tail;
    const qsizetype addedEnd = allPoints.size() - tail;
    constexpr qsizetype kSplicedUpTo = 64;
    if (removedEnd - first > kSplicedUpTo || addedEnd - first > kSplicedUpTo)
        return false;
    qsizetype waypointAt = 0;
    qsizetype stopoverAt = 0;
    for (qsizetype i = 0; i < first; ++i) {
        if (before[i].type == WaypointType::waypoint)
            ++waypointAt;
        else if (before[i].type == WaypointType::stopover)
            ++stopoverAt;
    }
    qsizetype waypointsOut = 0;
    qsizetype stopoversOut = 0;
    for (qsizetype i = first; i < removedEnd; ++i) {
        if (before[i].type == WaypointType::waypoint)
            ++waypointsOut;
        else if (before[i].type == WaypointType::stopover)
            ++stopoversOut;
    }
    if (waypointAt + waypointsOut > kept.waypoints.size() || stopoverAt + stopoversOut > kept.stopovers.size())
        return false;
    if (waypointsOut > 0) {
        kept.waypoints.remove(waypointAt, waypointsOut);
        kept.waypointIds.remove(waypointAt, waypointsOut);
    }
    if (stopoversOut > 0)
        kept.stopovers.remove(stopoverAt, stopoversOut);
    for (qsizetype i = first; i < addedEnd; ++i) {
        const Waypoint& w = allPoints[i];
        if (w.type == WaypointType::waypoint) {
            kept.waypoints.insert(waypointAt, toLocation(w.coordinate));
            kept.waypointIds.insert(waypointAt, w.id);
            ++waypointAt;
        } else if (w.type == WaypointType::stopover) {
            kept.stopovers.insert(stopoverAt++, w);
        }
    }
    kept.source = allPoints;
    return true;
}

bool MapScene::patchRoutePoints(RoutePoints& kept, const QList<Waypoint>& allPoints, const QStringList& allIds)
{
    const qsizetype count = allPoints.size();
    // Only a route of waypoints alone (a recorded track), where a point's place is its place in every list.
    if (count == 0 || kept.source.size() != count || kept.waypoints.size() != count || kept.waypointIds.size() != count
        || (!allIds.isEmpty() && allIds.size() != count))
        return false;
    const auto same = [](const Waypoint& a, const Waypoint& b) {
        return a.type == b.type && a.coordinate == b.coordinate
               && (a.id.constData() == b.id.constData() || a.id == b.id);
    };
    // Read through a const list: the kept one is shared with the model, and a write access would copy it whole.
    const QList<Waypoint>& before = kept.source;
    qsizetype first = 0;
    while (first < count && same(before[first], allPoints[first]))
        ++first;
    qsizetype end = count;
    while (end > first && same(before[end - 1], allPoints[end - 1]))
        --end;
    for (qsizetype i = first; i < end; ++i)
        if (allPoints[i].type != WaypointType::waypoint)
            return false;
    // Given ids are those of the same points, so they agree with the ones kept wherever the points do.
    if (!allIds.isEmpty())
        kept.waypointIds = allIds;
    // Written only where they differ: the lists are shared with the map, which knows an unchanged one at once.
    for (qsizetype i = first; i < end; ++i) {
        const LocationCoordinate at = toLocation(allPoints[i].coordinate);
        if (!(std::as_const(kept.waypoints)[i] == at))
            kept.waypoints[i] = at;
        if (allIds.isEmpty() && std::as_const(kept.waypointIds)[i] != allPoints[i].id)
            kept.waypointIds[i] = allPoints[i].id;
    }
    kept.source = allPoints;
    return true;
}

namespace {
// From this many points the map's lists of a changed route are made on a worker: copying a drive's half a million
// ids and coordinates out of the lists the map shares takes the window's thread tens of milliseconds.
constexpr qsizetype kRoutePointsOnWorkerFrom = 20000;
} // namespace

const MapScene::RoutePoints& MapScene::routePoints(const QList<Waypoint>& allPoints, const QStringList& allIds)
{
    if (allPoints.constData() == m_routePoints.source.constData() && allPoints.size() == m_routePoints.source.size())
        return m_routePoints;
    if (allPoints.size() >= kRoutePointsOnWorkerFrom) {
        // One at a time: the refresh that follows the one in flight asks again for the points then current.
        if (!m_routePointsInFlight) {
            m_routePointsInFlight = true;
            detachTask(makeRoutePointsOnWorker(allPoints, allIds), "地圖路線點");
        }
        return m_routePoints;
    }
    RoutePoints kept = std::exchange(m_routePoints, {});
    // A drive's lists (the editor closed on it, another route shown) cannot be mended into a short route's: they are
    // let go on a worker, not on the window's thread.
    if (kept.source.size() >= kRoutePointsOnWorkerFrom) {
        letGoOnWorker(std::move(kept));
        kept = {};
    }
    m_routePoints = madeRoutePoints(std::move(kept), allPoints, allIds);
    ++m_routePointsGeneration;
    return m_routePoints;
}

QCoro::Task<> MapScene::makeRoutePointsOnWorker(QList<Waypoint> allPoints, QStringList allIds)
{
    QPointer<MapScene> self(this);
    // Init-captures: GCC 12 releases a coroutine's by-value parameters captured plainly once too often.
    auto make = [kept = m_routePoints, points = allPoints, ids = allIds]() mutable {
        return madeRoutePoints(std::move(kept), points, ids, true);
    };
    const quint64 generation = m_routePointsGeneration;
    RoutePoints made = co_await runInBackground(std::move(make));
    if (!self)
        co_return;
    m_routePointsInFlight = false;
    // Lists made meanwhile on this thread (a short route shown since) are newer than these.
    if (generation == m_routePointsGeneration) {
        RoutePoints old = std::exchange(m_routePoints, std::move(made));
        letGoOnWorker(std::move(old));
        ++m_routePointsGeneration;
    } else {
        letGoOnWorker(std::move(made));
    }
    scheduleRefresh();
}

MapScene::RoutePoints MapScene::madeRoutePoints(RoutePoints kept, const QList<Waypoint>& allPoints,
                                                const QStringList& allIds, bool project)
{
    // Projections made for the points before are not those of the mended lists.
    kept.waypointMapPoints = {};
    // The editor opening on the route shown, or a waypoint of a drive dropped, hands on the same points or all but a
    // few: the lists made for the last ones are mended where they differ, not made again.
    if (patchRoutePoints(kept, allPoints, allIds) || (allIds.isEmpty() && spliceRoutePoints(kept, allPoints)))
        return kept;
    RoutePoints points;
    points.source = allPoints;
    const bool onlyWaypoints = std::all_of(allPoints.cbegin(), allPoints.cend(),
                                           [](const Waypoint& w) { return w.type == WaypointType::waypoint; });
    // The pins are paired with waypoints by id, so the ids are those of the same points, in the same order: when
    // every point is a waypoint (a recorded track) that is the list the model already holds.
    const bool idsGiven = onlyWaypoints && allIds.size() == allPoints.size();
    if (idsGiven)
        points.waypointIds = allIds;
    points.waypoints.reserve(allPoints.size());
    for (const Waypoint& w : allPoints) {
        if (w.type == WaypointType::waypoint) {
            points.waypoints.append(toLocation(w.coordinate));
            if (!idsGiven)
                points.waypointIds.append(w.id);
        } else if (w.type == WaypointType::stopover) {
            points.stopovers.append(w);
        }
    }
    // A drive's half a million pins placed here rather than on the window's thread when the map takes them.
    if (project)
        points.waypointMapPoints = mapPointsForCoordinatesOnThisThread(points.waypoints);
    return points;
}

std::optional<int> MapScene::currentWaypointIndex(int shownIndex) const
{
    if (shownIndex < 0 || shownIndex >= m_routePoints.waypointIds.size())
        return std::nullopt;
    const QList<Waypoint> points = m_map.routeCreationAllPoints();
    if (points.constData() == m_routePoints.source.constData() && points.size() == m_routePoints.source.size())
        return shownIndex;
    const QString& id = m_routePoints.waypointIds[shownIndex];
    int index = 0;
    for (const Waypoint& w : points) {
        if (w.type != WaypointType::waypoint)
            continue;
        if (w.id == id)
            return index;
        ++index;
    }
    return std::nullopt;
}

void MapScene::clearSelections()
{
    m_scene.setSelectedBookmarkId(std::nullopt);
    m_scene.setSelectedRouteId(std::nullopt);
}

void MapScene::handleSingleClick(LocationCoordinate coordinate)
{
    const CodableCoordinate at = toCodable(coordinate);
    if (m_map.isCreatingRoute()) {
        m_map.addRouteWaypoint(at);
        return;
    }
    if (m_map.isRelocatingBookmark()) {
        // Moving a place edits its coordinate (and the relocation point with it); the target pin follows.
        m_map.setTargetLocation(at);
        if (m_map.isEditingBookmark())
            m_map.setEditingBookmarkCoordinate(at);
        return;
    }
    if (isPlaybackActive())
        return;
    clearSelections();
    m_map.clearSelectedRoute();
    m_map.setTargetLocationName(std::nullopt);
    m_map.setTargetLocationSymbolName(std::nullopt);
    m_map.setTargetLocation(at);
}

void MapScene::handleMarkLocation(LocationCoordinate coordinate)
{
    clearSelections();
    m_map.clearSelectedRoute();
    m_map.setTargetLocationName(std::nullopt);
    m_map.setTargetLocation(toCodable(coordinate));
}

void MapScene::handleTeleport(LocationCoordinate coordinate)
{
    handleMarkLocation(coordinate);
    detachTask(teleportAndReport(toCodable(coordinate)), "teleport from the map");
}

QCoro::Task<> MapScene::teleportAndReport(CodableCoordinate coordinate)
{
    QPointer<MapScene> self(this);
    const TeleportOutcome outcome = co_await m_map.teleport(coordinate);
    if (!self)
        co_return;
    if (!outcome.delivered)
        m_services.logStore.append(
            LogEntry::make(LogLevel::warn, outcome.undeliveredWords(), m_services.clock.currentDateTime()));
}

void MapScene::handleSaveAsBookmark(LocationCoordinate coordinate)
{
    detachTask(beginBookmarkAt(coordinate), "place from the map");
}

QCoro::Task<> MapScene::beginBookmarkAt(LocationCoordinate coordinate)
{
    QPointer<MapScene> self(this);
    std::optional<MapItem> item;
    if (PointOfInterestSearch* search = m_services.pointsOfInterest) {
        PointsOfInterestRequest request;
        request.center = coordinate;
        request.radiusMeters = MapViewCoordinator::kPointOfInterestSearchRadius;
        QList<MapItem> items;
        try {
            items = co_await search->search(request, m_services.searchTimeoutSeconds);
        } catch (const std::exception&) {
            // No place found: the new place starts at the clicked point without a name.
        }
        item = MapViewCoordinator::nearestMapItem(items, coordinate, MapViewCoordinator::kPointOfInterestHitMeters);
    }
    if (!self)
        co_return;
    std::optional<QString> name;
    std::optional<QString> symbol;
    LocationCoordinate place = coordinate;
    if (item) {
        place = item->coordinate;
        name = item->name;
        if (item->pointOfInterestCategory && m_services.categorySymbolName)
            symbol = m_services.categorySymbolName(*item->pointOfInterestCategory);
    }
    m_map.beginAddingBookmark(name, symbol, toCodable(place));
    m_scene.showBookmarksForNewPlace();
}

void MapScene::handleClearMarkers()
{
    clearSelections();
    m_map.clearMarkers();
}

void MapScene::handlePOISelected(const MapItem& item)
{
    const QString name = item.name.value_or(QStringLiteral("未知地點"));
    std::optional<QString> category;
    if (item.pointOfInterestCategory && m_services.categoryDisplayName)
        category = m_services.categoryDisplayName(*item.pointOfInterestCategory);
    const QString categoryText = category.value_or(QStringLiteral("地標"));
    clearSelections();
    m_map.clearSelectedRoute();
    m_map.setTargetLocationName(name);
    m_map.setTargetLocation(toCodable(item.coordinate));

    LogEntry entry;
    entry.id = QUuid::createUuid();
    entry.timestamp = m_services.clock.currentDateTime();
    entry.level = LogLevel::info;
    entry.segments = {{QStringLiteral("選取") + categoryText + QStringLiteral(" "), LogSegmentRole::plain},
                      {QStringLiteral("「") + name + QStringLiteral("」"), LogSegmentRole::name},
                      {QStringLiteral(" ") + formatCoordinate(item.coordinate), LogSegmentRole::coordinate}};
    m_services.logStore.append(entry);
}

void MapScene::handleRegionChanged(const CoordinateRegion& region)
{
    QPointer<MapScene> self(this);
    // Never inside the map's own report: the model is written once the map has finished its update.
    m_services.clock.nextTurn([self, region] {
        if (!self)
            return;
        self->m_map.setVisibleRegion(toCodable(region.center), region.span);
        self->m_unsavedRegion = region;
        self->saveRegion();
        self->scheduleCloudReload(region);
    });
}

void MapScene::handleHeadingChanged(double degrees)
{
    QPointer<MapScene> self(this);
    m_services.clock.nextTurn([self, degrees] {
        if (self && self->m_map.mapHeading() != degrees)
            self->m_map.setMapHeading(degrees);
    });
}

void MapScene::saveRegion()
{
    // A pan reports a region at every step: the settings file is written at most once per window, with the
    // newest region of the window written when it closes.
    if (m_regionSaveWindow && m_regionSaveWindow->isActive())
        return;
    flushRegion();
    QPointer<MapScene> self(this);
    m_regionSaveWindow = m_services.clock.schedule(kRegionSaveIntervalSeconds, [self] {
        if (self && self->m_unsavedRegion)
            self->saveRegion();
    });
}

void MapScene::flushRegion()
{
    const std::optional<CoordinateRegion> region = std::exchange(m_unsavedRegion, std::nullopt);
    if (!region)
        return;
    UserPreferences& preferences = m_services.preferences;
    preferences.setLastMapCenterLat(region->center.latitude);
    preferences.setLastMapCenterLng(region->center.longitude);
    preferences.setLastMapSpanLat(region->span.latitudeDelta);
    preferences.setLastMapSpanLng(region->span.longitudeDelta);
}

void MapScene::scheduleCloudReload(const CoordinateRegion& region)
{
    m_lastKnownRegion = region;
    if (m_cloudReload)
        m_cloudReload->cancel();
    // The categories of this request, even if they change while it waits.
    const QSet<QString> categories = m_services.preferences.selectedCloudCategoryIds();
    QPointer<MapScene> self(this);
    m_cloudReload = m_services.clock.schedule(kCloudReloadDelaySeconds, [self, categories, region] {
        if (self && self->m_cloudLoader)
            self->m_cloudLoader(categories, region);
    });
}

void MapScene::appear()
{
    m_mapType = mapTypeOf(m_services.preferences.defaultMapType());
    scheduleRefresh();
    const UserPreferences& preferences = m_services.preferences;
    if (!preferences.restoreLastLocation())
        return;
    const auto lat = preferences.lastMapCenterLat();
    const auto lng = preferences.lastMapCenterLng();
    if (!lat || !lng)
        return;
    std::optional<CoordinateSpan> span;
    if (preferences.lastMapSpanLat() && preferences.lastMapSpanLng())
        span = CoordinateSpan{*preferences.lastMapSpanLat(), *preferences.lastMapSpanLng()};
    QPointer<MapScene> self(this);
    const CodableCoordinate center{*lat, *lng};
    m_services.clock.schedule(kRestoreDelaySeconds, [self, center, span] {
        if (!self)
            return;
        self->m_map.setVisibleRegion(center, span.value_or(self->m_map.zoomLevel()));
        self->m_map.navigateTo(center);
    });
}

} // namespace orvex
