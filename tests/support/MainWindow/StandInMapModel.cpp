#include "tests/support/MainWindow/StandInMapModel.h"

#include "Orvex/Data/ULID.h"
#include "Orvex/Simulation/LocationSimulator.h"

namespace orvex {

namespace {
// Route editing keeps a short history, like the map screen does.
constexpr qsizetype kUndoDepth = 10;
}

StandInMapModel::StandInMapModel(LocationSimulator& simulator, QObject* parent)
    : MainMapModel(parent), m_simulator(&simulator)
{
}

void StandInMapModel::setTarget(std::optional<CodableCoordinate> location, std::optional<QString> name,
                                std::optional<QString> symbolName)
{
    m_targetLocation = location;
    m_targetLocationName = std::move(name);
    m_targetLocationSymbolName = std::move(symbolName);
    Q_EMIT targetLocationChanged();
}

void StandInMapModel::setTargetLocationName(std::optional<QString> name)
{
    m_targetLocationName = std::move(name);
    Q_EMIT targetLocationChanged();
}

void StandInMapModel::clearTarget()
{
    setTarget(std::nullopt, std::nullopt, std::nullopt);
}

void StandInMapModel::clearMarkers()
{
    clearTarget();
    clearDraftRoute();
}

void StandInMapModel::navigateTo(CodableCoordinate center)
{
    m_centerCoordinate = center;
    ++m_navigateAction;
}

void StandInMapModel::setMapHeading(double degrees)
{
    if (m_mapHeading == degrees)
        return;
    m_mapHeading = degrees;
    Q_EMIT mapHeadingChanged();
}

std::optional<MainMapModel::BookmarkEdit> StandInMapModel::commitBookmarkEditing()
{
    if (!m_isEditingBookmark || !m_editingBookmarkCoordinate)
        return std::nullopt;
    BookmarkEdit edit{!m_editingBookmarkId.has_value(), m_editingBookmarkId, m_editingBookmarkTitle,
                      *m_editingBookmarkCoordinate, m_editingBookmarkSymbolName};
    resetBookmarkEditing();
    return edit;
}

void StandInMapModel::resetBookmarkEditing()
{
    m_isEditingBookmark = false;
    m_editingBookmarkId.reset();
    m_editingBookmarkCoordinate.reset();
    m_editingBookmarkSymbolName.reset();
    m_editingBookmarkTitle.clear();
}

void StandInMapModel::beginAddingBookmark(std::optional<QString> title, std::optional<QString> symbolName,
                                          CodableCoordinate coordinate)
{
    m_isEditingBookmark = true;
    m_editingBookmarkId.reset();
    m_editingBookmarkCoordinate = coordinate;
    m_editingBookmarkSymbolName = symbolName;
    m_editingBookmarkTitle = title && !title->isEmpty() ? *title : QStringLiteral("新位置");
    setTarget(coordinate, m_editingBookmarkTitle, symbolName);
}

void StandInMapModel::beginEditingBookmark(const LocationBookmark& bookmark)
{
    m_isEditingBookmark = true;
    m_editingBookmarkId = bookmark.id;
    m_editingBookmarkTitle = bookmark.title;
    m_editingBookmarkCoordinate = bookmark.coordinate;
    m_editingBookmarkSymbolName = bookmark.symbolName;
    setTarget(bookmark.coordinate, bookmark.title, bookmark.symbolName);
}

void StandInMapModel::setEditingBookmarkTitle(const QString& title)
{
    m_editingBookmarkTitle = title;
    setTargetLocationName(title);
}

void StandInMapModel::setEditingBookmarkCoordinate(std::optional<CodableCoordinate> coordinate)
{
    m_editingBookmarkCoordinate = coordinate;
}

void StandInMapModel::setEditingBookmarkSymbolName(std::optional<QString> symbolName)
{
    m_editingBookmarkSymbolName = std::move(symbolName);
}

void StandInMapModel::resolveBookmarkPlaceInfo(const QString& bookmarkId)
{
    m_resolvedBookmarkIds.append(bookmarkId);
}

void StandInMapModel::resolvePlaceInfoIfNeeded(const LocationBookmark& bookmark)
{
    if (!bookmark.countryCode && !bookmark.nearbyPOIName && !m_resolvedBookmarkIds.contains(bookmark.id))
        m_resolvedBookmarkIds.append(bookmark.id);
}

QCoro::Task<TeleportOutcome> StandInMapModel::teleport(CodableCoordinate coordinate)
{
    QPointer<StandInMapModel> self(this);
    TeleportOutcome delivered;
    if (m_simulator)
        delivered = co_await m_simulator->teleport(coordinate.latitude, coordinate.longitude);
    if (!self)
        co_return delivered;
    clearTarget();
    clearDraftRoute();
    navigateTo(coordinate);
    co_return delivered;
}

void StandInMapModel::showRoute(const QList<Waypoint>& waypoints, const QList<NavigationSegment>&)
{
    clearMarkers();
    m_selectedRouteAllPoints = waypoints;
}

void StandInMapModel::clearSelectedRoute()
{
    m_selectedRouteAllPoints.clear();
}

void StandInMapModel::zoomToSelectedRoute()
{
    if (!m_selectedRouteAllPoints.isEmpty())
        navigateTo(m_selectedRouteAllPoints.front().coordinate);
}

void StandInMapModel::startRouteCreation(MovementMode mode)
{
    clearMarkers();
    clearSelectedRoute();
    m_isCreatingRoute = true;
    m_points.clear();
    m_segments.clear();
    m_isReturnToStart = false;
    m_mode = mode;
    m_undo.clear();
    m_redo.clear();
    Q_EMIT routeCreationChanged();
}

void StandInMapModel::beginEditingRoute(const Route& route)
{
    clearMarkers();
    clearSelectedRoute();
    m_isCreatingRoute = true;
    m_points = route.waypoints;
    m_segments = route.navigationSegments;
    m_mode = route.movementMode;
    m_isReturnToStart = route.isReturnToStart;
    m_undo.clear();
    m_redo.clear();
    Q_EMIT routeCreationChanged();
}

MainMapModel::FinishedRoute StandInMapModel::finishRouteCreation()
{
    FinishedRoute finished{m_points, m_segments, m_isReturnToStart, m_mode};
    cancelRouteCreation();
    return finished;
}

void StandInMapModel::cancelRouteCreation()
{
    m_isCreatingRoute = false;
    m_points.clear();
    m_segments.clear();
    const bool returnChanged = m_isReturnToStart;
    m_isReturnToStart = false;
    m_undo.clear();
    m_redo.clear();
    Q_EMIT routeCreationChanged();
    if (returnChanged)
        Q_EMIT isReturnToStartChanged();
}

qsizetype StandInMapModel::routeCreationWaypointCount() const
{
    return std::count_if(m_points.begin(), m_points.end(),
                         [](const Waypoint& point) { return point.type == WaypointType::waypoint; });
}

void StandInMapModel::setRouteCreationMovementMode(MovementMode mode)
{
    pushUndoSnapshot();
    m_mode = mode;
    straightenSegments();
    Q_EMIT routeCreationChanged();
}

void StandInMapModel::setIsReturnToStart(bool value)
{
    if (m_isReturnToStart == value)
        return;
    m_isReturnToStart = value;
    Q_EMIT isReturnToStartChanged();
    Q_EMIT routeCreationChanged();
}

void StandInMapModel::recomputeRouteSegments(std::optional<int>)
{
    straightenSegments();
    Q_EMIT routeCreationChanged();
}

void StandInMapModel::pushUndoSnapshot()
{
    m_undo.append(snapshot());
    while (m_undo.size() > kUndoDepth)
        m_undo.removeFirst();
    m_redo.clear();
    Q_EMIT routeCreationChanged();
}

void StandInMapModel::undo()
{
    if (m_undo.isEmpty())
        return;
    m_redo.append(snapshot());
    restore(m_undo.takeLast());
}

void StandInMapModel::redo()
{
    if (m_redo.isEmpty())
        return;
    m_undo.append(snapshot());
    restore(m_redo.takeLast());
}

void StandInMapModel::addRouteWaypoint(CodableCoordinate coordinate)
{
    if (!m_isCreatingRoute)
        return;
    pushUndoSnapshot();
    m_points.append(Waypoint{generateULID(), coordinate, QString(), WaypointType::waypoint});
    straightenSegments();
    Q_EMIT routeCreationChanged();
}

StandInMapModel::Snapshot StandInMapModel::snapshot() const
{
    return Snapshot{m_points, m_segments, m_mode, m_isReturnToStart};
}

void StandInMapModel::restore(const Snapshot& snapshot)
{
    m_points = snapshot.points;
    m_segments = snapshot.segments;
    m_mode = snapshot.mode;
    const bool returnChanged = m_isReturnToStart != snapshot.isReturnToStart;
    m_isReturnToStart = snapshot.isReturnToStart;
    Q_EMIT routeCreationChanged();
    if (returnChanged)
        Q_EMIT isReturnToStartChanged();
}

void StandInMapModel::straightenSegments()
{
    m_segments.clear();
    for (qsizetype i = 0; i + 1 < m_points.size(); ++i)
        m_segments.append(NavigationSegment{generateULID(), m_points[i].id, m_points[i + 1].id,
                                            {m_points[i].coordinate, m_points[i + 1].coordinate}});
}

void StandInMapModel::setDraftRoute(std::optional<Route> draft)
{
    if (m_draftRoute == draft)
        return;
    m_draftRoute = std::move(draft);
    Q_EMIT draftRouteChanged();
}

void StandInMapModel::clearDraftRoute()
{
    setDraftRoute(std::nullopt);
}

void StandInMapModel::computeDraftDirections(MovementMode mode)
{
    if (!m_draftRoute || m_draftRoute->movementMode == mode)
        return;
    Route draft = *m_draftRoute;
    draft.movementMode = mode;
    setDraftRoute(draft);
}

} // namespace orvex
