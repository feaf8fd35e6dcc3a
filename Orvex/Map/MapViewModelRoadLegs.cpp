// The road legs the route being built and the single-trip draft ask for, a few at a time, and the draft itself.
#include "Orvex/Map/MapViewModel.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/ULID.h"
#include "Orvex/Map/MapViewModelSupport.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Maps/DirectionsService.h"
#include "Orvex/Simulation/MovementEngine.h"

#include <QScopeGuard>

namespace orvex {

using namespace mapviewmodel;

// --- road legs ----------------------------------------------------------------------------------------------------

void MapViewModel::requestLegDirections(CodableCoordinate from, CodableCoordinate to, MovementMode mode,
                                        LegHandler handler, LegLifetime lifetime)
{
    if (!m_directions) {
        // No routing service: a straight leg, still answered on a later turn like a real one.
        QPointer<MapViewModel> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, from, to, handler = std::move(handler), draft = lifetime.forDraft] {
                if (self)
                    self->whenLegsWritableFor(LegLifetime{{}, {}, draft}, [handler, from, to] { handler({from, to}); });
            },
            Qt::QueuedConnection);
        return;
    }
    m_legQueue.append(LegJob{from, to, mode, std::move(handler), std::move(lifetime), {}});
    pumpLegRequests();
}

MapViewModel::LegLifetime MapViewModel::draftLifetime(const QString& routeId, std::optional<quint64> modeChange) const
{
    return {[this, routeId, modeChange] {
                return m_draftRoute && m_draftRoute->id == routeId && (!modeChange || *modeChange == m_draftModeChange);
            },
            {},
            true};
}

// A request of the window's flows waits in the model's queue like one of its own legs, then holds its place in
// flight until the router has answered.
class MapViewModel::QueuedDirections final : public DirectionsService {
public:
    explicit QueuedDirections(MapViewModel& model) : m_model(&model) {}

    QCoro::Task<QList<LocationCoordinate>> calculateRoute(DirectionsRequest request, double timeoutSeconds) override
    {
        // The model (and this object with it) may be gone after any wait: only the frame's own copies are used.
        QPointer<MapViewModel> model = m_model;
        if (!model || !model->m_directions)
            throw GeoServiceError(GeoServiceError::Kind::cancelled);
        AsyncPromise<bool> turn;
        LegJob job;
        job.onTurn = [turn](bool granted) mutable { turn.resolve(granted); };
        model->m_flowLegQueue.append(std::move(job));
        model->pumpLegRequests();
        const bool granted = co_await turn.future();
        if (!granted || !model)
            throw GeoServiceError(GeoServiceError::Kind::cancelled);
        const auto release = qScopeGuard([model] {
            if (model)
                model->releaseLegSlot();
        });
        co_return co_await model->m_directions->calculateRoute(request, timeoutSeconds);
    }

private:
    QPointer<MapViewModel> m_model;
};

std::unique_ptr<DirectionsService> MapViewModel::makeQueuedDirections()
{
    return std::make_unique<QueuedDirections>(*this);
}

void MapViewModel::releaseLegSlot()
{
    --m_legsInFlight;
    pumpLegRequests();
}

void MapViewModel::pumpLegRequests()
{
    // The user's own edits go first: a routed import of a thousand legs queued before a dragged pin must not hold
    // the pin's legs back by more than the requests already on their way.
    while (m_legsInFlight < maxLegRequestsInFlight && (!m_legQueue.isEmpty() || !m_flowLegQueue.isEmpty())) {
        LegJob job = !m_legQueue.isEmpty() ? m_legQueue.takeFirst() : m_flowLegQueue.takeFirst();
        if (job.onTurn) {
            ++m_legsInFlight;
            job.onTurn(true);
            continue;
        }
        // A slow router must not make the next route's legs wait behind the answers of one the user closed.
        if (job.lifetime.stillWanted && !job.lifetime.stillWanted()) {
            if (job.lifetime.dropped)
                whenLegsWritableFor(job.lifetime, std::move(job.lifetime.dropped));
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
    if (road.failure) {
        // "No road here" is told even after a time-out was: it lays the leg straight for good.
        bool& told = road.lasting ? m_noRoadReported : m_straightLegReported;
        if (!std::exchange(told, true) && m_services.logStore)
            m_services.logStore->warn(straightLegLogMessage(*road.failure));
    } else {
        m_straightLegReported = false;
        m_noRoadReported = false;
    }
    QList<CodableCoordinate> coordinates;
    coordinates.reserve(road.points.size());
    for (const auto& p : road.points)
        coordinates.append({p.latitude, p.longitude});
    // The handler lays the straight line it is given; what it makes of it is marked as standing in for the road
    // when the road may still come (a time-out, a router down), so the saved route asks for it again.
    // The answer waits while a worker's copy of the legs is on its way; the mark is given with it when it is laid.
    const bool standIn = road.failure && !road.lasting;
    whenLegsWritableFor(job.lifetime, [self, standIn, handler = std::move(job.handler),
                                       coordinates = std::move(coordinates)] {
        self->m_answerIsStandIn = standIn;
        handler(coordinates);
        if (self)
            self->m_answerIsStandIn = false;
    });
    if (self)
        pumpLegRequests();
}

void MapViewModel::whenLegsWritableFor(const LegLifetime& lifetime, std::function<void()> change)
{
    if (lifetime.forDraft)
        change();
    else
        whenLegsWritable(std::move(change));
}

NavigationSegment MapViewModel::answeredLeg(const QString& from, const QString& to,
                                            QList<CodableCoordinate> coordinates) const
{
    return NavigationSegment{generateULID(), from, to, std::move(coordinates), m_answerIsStandIn};
}

void MapViewModel::layRoadsInEditor(MovementMode mode, const QList<std::pair<Waypoint, Waypoint>>& ends,
                                    const QList<NavigationSegment>& legs)
{
    // Roads of another mode than the editor's now are kept too: an undo may bring their mode back.
    if (!m_isCreatingRoute || legs.isEmpty())
        return;
    // A copy of the legs on its way from a worker: the roads wait for it rather than copy them here.
    if (putOffChange(ListsNeed::legs, [this, session = m_routeSession, mode, ends, legs] {
            if (session == m_routeSession)
                layRoadsInEditor(mode, ends, legs);
        }))
        return;
    bool changed = false;
    for (qsizetype k = 0; k < legs.size() && k < ends.size(); ++k) {
        const auto& [from, to] = ends[k];
        KnownRoad road{{from.id, to.id, from.coordinate, to.coordinate, mode, m_routeSession},
                       legs[k].coordinates, -1, true, false};
        if (road.coordinates.size() < 2 || legs[k].awaitsRoad)
            continue;
        road.hint = pointIndex(from.id);
        changed = layRoadOnStandIn(road) || changed;
        // Kept for the history steps too: one that comes back with the leg straight takes the road then.
        m_roads.remember(std::move(road));
    }
    if (!changed)
        return;
    Q_EMIT routeCreationChanged();
    refreshRouteCreationPolylines();
}

QList<std::pair<QString, QString>> MapViewModel::legsAwaitingRoads() const
{
    QList<std::pair<QString, QString>> legs;
    if (m_roads.awaited().isEmpty())
        return legs;
    // The leg back to the start is saved as ending at the start, not at the editor's own anchor.
    const QList<Waypoint>& points = std::as_const(m_points);
    const bool anchored = endsAtReturnAnchor();
    const auto start = std::find_if(points.cbegin(), points.cend(),
                                    [](const Waypoint& p) { return p.type == WaypointType::waypoint; });
    for (const AwaitedLeg& leg : m_roads.awaited()) {
        QString to = leg.asked.to;
        if (anchored && start != points.cend() && to == points.constLast().id)
            to = start->id;
        legs.append({leg.asked.from, to});
    }
    return legs;
}

// --- the single-trip draft ------------------------------------------------------------------------------------------

void MapViewModel::refreshDraftRoutePolylines()
{
    QList<MapPolyline> lines;
    if (m_draftRoute)
        for (const auto& s : m_draftRoute->navigationSegments)
            lines.append(lineOf(s));
    if (assignIfChanged(m_draftRoutePolylines, std::move(lines)))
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
        *existing = answeredLeg(from, to, std::move(coordinates));
    } else {
        const auto has = [&](const QString& id) {
            return std::any_of(draft.waypoints.begin(), draft.waypoints.end(),
                               [&](const Waypoint& w) { return w.id == id; });
        };
        if (!has(from) || !has(to) || existing != segments.end())
            return;
        segments.append(answeredLeg(from, to, std::move(coordinates)));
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
    const quint64 change = ++m_draftModeChange;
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
                             [this, routeId, a, b, change](QList<CodableCoordinate> c) {
                                 // A newer mode change may already have stored its answer for this leg, even one
                                 // back to this same mode.
                                 if (change != m_draftModeChange)
                                     return;
                                 storeDraftSegment(routeId, a, b, std::move(c), true);
                             },
                             draftLifetime(routeId, change));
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
