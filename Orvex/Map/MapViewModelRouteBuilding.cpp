// The route being built: its points and legs, the movement mode and return leg, stopovers and undo.
#include "Orvex/Map/MapViewModel.h"

#include "Orvex/Data/ULID.h"
#include "Orvex/Map/MapViewModelSupport.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Simulation/MovementEngine.h"

#include <QTimer>

#include <algorithm>

namespace orvex {

using namespace mapviewmodel;

namespace {

constexpr int kSpareCopyDelayMs = 500;

QString legKey(const QString& from, const QString& to) { return from + QLatin1Char('\n') + to; }

bool isAllDigits(const QString& name)
{
    if (name.isEmpty())
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

// The editor reads its lists through const views: a plain subscript of a list an undo step shares would copy a
// recorded drive's whole list to read one point.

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
    // A recorded drive's lines are taken again once per turn, after every answer and edit of that turn, and in a
    // turn of their own: the copy of the list the map shares costs as much as the edit itself.
    if (m_segments.size() >= queuedPolylineRefreshFrom) {
        if (m_polylineRefreshQueued)
            return;
        m_polylineRefreshQueued = true;
        QMetaObject::invokeMethod(this, [this] {
            m_polylineRefreshQueued = false;
            refreshRouteCreationPolylinesNow();
        }, Qt::QueuedConnection);
        return;
    }
    refreshRouteCreationPolylinesNow();
}

void MapViewModel::refreshRouteCreationPolylinesNow()
{
    if (!m_isCreatingRoute)
        return;
    const QList<NavigationSegment>& segments = std::as_const(m_segments);
    const QList<MapPolyline>& shown = std::as_const(m_navigationRoutePolylines);
    // An edit reshapes a leg or two of a recorded drive's hundreds of thousands: the lines still shared with their
    // legs stay, and only the others are taken again (a line and its leg share one list when nothing changed).
    if (segments.size() == shown.size()) {
        QList<qsizetype> changed;
        for (qsizetype i = 0; i < segments.size(); ++i) {
            const MapPolyline& line = segments[i].coordinates;
            if (line.constData() != shown[i].constData() || line.size() != shown[i].size())
                changed.append(i);
        }
        if (changed.isEmpty())
            return;
        QList<MapPolyline> lines = m_navigationRoutePolylines;
        for (const qsizetype i : changed)
            lines[i] = lineOf(segments[i]);
        setNavigationRoutePolylines(std::move(lines));
        return;
    }
    QList<MapPolyline> lines;
    lines.reserve(segments.size());
    for (const auto& s : segments)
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

    frameWaypoints(route.waypoints);
    updateUndoRedoFlags();
    if (m_points.size() >= queuedPolylineRefreshFrom)
        QMetaObject::invokeMethod(this, [this] { prepareSparePoints(); }, Qt::QueuedConnection);
}

void MapViewModel::closeRouteCreation()
{
    ++m_routeSession;
    if (m_sparePoints)
        backgroundPool()->start([spare = std::exchange(m_sparePoints, {})]() mutable { spare.reset(); });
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
    if (std::optional<FinishedRoute> kept = finishedRouteAsKept()) {
        closeRouteCreation();
        return *kept;
    }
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

std::optional<MainMapModel::FinishedRoute> MapViewModel::finishedRouteAsKept() const
{
    // The common case, a route whose every leg joins two neighbouring points in order, keeps the lists the editor
    // holds: a recorded drive is not copied, nor its ids gathered, to find out that nothing needs to go.
    const QList<Waypoint>& points = std::as_const(m_points);
    const QList<NavigationSegment>& segments = std::as_const(m_segments);
    qsizetype anchor = -1;
    for (qsizetype i = 0; i < points.size(); ++i)
        if (points[i].type == WaypointType::returnToStartAnchor) {
            if (anchor >= 0 || i != points.size() - 1)
                return std::nullopt;
            anchor = i;
        }
    // Legs made from the points share their ids' text: most are known the same without reading it.
    const auto same = [](const QString& a, const QString& b) {
        return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
    };
    qsizetype next = 0;
    for (const NavigationSegment& s : segments) {
        while (next + 1 < points.size() && !same(points[next].id, s.fromWaypointId))
            ++next;
        if (next + 1 >= points.size() || !same(points[next + 1].id, s.toWaypointId))
            return std::nullopt;
        ++next;
    }
    if (anchor < 0)
        return FinishedRoute{m_points, m_segments, m_isReturnToStart, m_mode};
    // The leg back to the start ends at the start again; the anchor goes.
    const auto start = std::find_if(points.begin(), points.end(),
                                    [](const Waypoint& p) { return p.type == WaypointType::waypoint; });
    if (start == points.end())
        return std::nullopt;
    QList<Waypoint> kept = m_points;
    kept.removeLast();
    QList<NavigationSegment> legs = m_segments;
    if (!legs.isEmpty() && legs.constLast().toWaypointId == points[anchor].id)
        legs.last().toWaypointId = start->id;
    return FinishedRoute{kept, legs, m_isReturnToStart, m_mode};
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
            recomputeLeg(start.id, waypoint.id, std::as_const(m_points)[from].coordinate,
                         std::as_const(m_points)[to].coordinate);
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

void MapViewModel::storeRecomputedLeg(const QString& from, const QString& to, QList<CodableCoordinate> coordinates)
{
    const int i = segmentIndex(from, to);
    if (i >= 0) {
        if (std::as_const(m_segments)[i].coordinates != coordinates) {
            m_segments[i].coordinates = std::move(coordinates);
            Q_EMIT routeCreationChanged();
        }
    } else if (pointIndex(from) >= 0 && pointIndex(to) == pointIndex(from) + 1) {
        m_segments.append({generateULID(), from, to, std::move(coordinates)});
        Q_EMIT routeCreationChanged();
    }
    refreshRouteCreationPolylines();
}

void MapViewModel::recomputeLeg(const QString& from, const QString& to, CodableCoordinate source,
                                CodableCoordinate destination)
{
    // The leg is changed where it is: the list is copied only while an undo step (or a measure) still shares it,
    // not once more for every answer.
    auto store = [this](const QString& from, const QString& to, QList<CodableCoordinate> coordinates) {
        // A copy of the legs on its way from a worker: the answer waits for it rather than copy them here.
        if (m_segmentCopyInFlight) {
            m_waitingForSegmentCopy.append(
                [this, from, to, coordinates = std::move(coordinates), session = m_routeSession]() mutable {
                    if (session == m_routeSession)
                        storeRecomputedLeg(from, to, std::move(coordinates));
                });
            return;
        }
        storeRecomputedLeg(from, to, std::move(coordinates));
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
                && std::as_const(m_segments)[i].fromWaypointId == leg.fromWaypointId
                && std::as_const(m_segments)[i].toWaypointId == leg.toWaypointId) {
                QList<NavigationSegment> segments = m_segments;
                segments[i] = {generateULID(), leg.fromWaypointId, leg.toWaypointId, std::move(coordinates)};
                setSegments(std::move(segments));
                refreshRouteCreationPolylines();
            }
            countDown(generation);
        };
        const CodableCoordinate a = std::as_const(m_points)[from].coordinate;
        const CodableCoordinate b = std::as_const(m_points)[to].coordinate;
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
    const NavigationSegment leg = std::as_const(m_segments)[*legIndex];
    const int from = pointIndex(leg.fromWaypointId);
    const int to = pointIndex(leg.toWaypointId);
    if (from >= 0 && to >= 0)
        recomputeLeg(leg.fromWaypointId, leg.toWaypointId, std::as_const(m_points)[from].coordinate,
                     std::as_const(m_points)[to].coordinate);
}

void MapViewModel::recomputeReturnLeg(std::optional<quint64> generation)
{
    int anchorIndex = -1;
    for (int i = 0; i < m_points.size(); ++i)
        if (std::as_const(m_points)[i].type == WaypointType::returnToStartAnchor) {
            anchorIndex = i;
            break;
        }
    if (!m_isReturnToStart) {
        if (anchorIndex >= 0) {
            // The stopovers of the return leg go with its anchor.
            int first = anchorIndex;
            while (first > 0 && std::as_const(m_points)[first - 1].type != WaypointType::waypoint)
                --first;
            QSet<QString> removed;
            for (int i = first; i <= anchorIndex; ++i)
                removed.insert(std::as_const(m_points)[i].id);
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
        if (std::as_const(m_points)[i].type == WaypointType::waypoint) {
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
        points.append({generateULID(), std::as_const(m_points)[firstWaypoint].coordinate, QString(),
                       WaypointType::returnToStartAnchor});
        setPoints(std::move(points));
        anchorIndex = int(m_points.size()) - 1;
    }
    if (anchorIndex <= 0) {
        refreshRouteCreationPolylines();
        return;
    }
    const Waypoint start = std::as_const(m_points)[anchorIndex - 1];
    const Waypoint anchor = std::as_const(m_points)[anchorIndex];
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
        if (std::as_const(m_points)[i].type != WaypointType::stopover) {
            prev = std::as_const(m_points)[i];
            break;
        }
    for (int i = p + 1; i < m_points.size(); ++i)
        if (std::as_const(m_points)[i].type == WaypointType::waypoint) {
            next = std::as_const(m_points)[i];
            break;
        }
    QSet<QString> removed{std::as_const(m_points)[p].id};
    for (int i = p - 1; i >= 0 && std::as_const(m_points)[i].type == WaypointType::stopover; --i)
        removed.insert(std::as_const(m_points)[i].id);
    for (int i = p + 1; i < m_points.size() && std::as_const(m_points)[i].type == WaypointType::stopover; ++i)
        removed.insert(std::as_const(m_points)[i].id);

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
            if (std::as_const(m_points)[i].type == WaypointType::returnToStartAnchor) {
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
    // Moved where it is: the undo step just taken shares the list, so it is copied once, and only once.
    m_points[p].coordinate = coordinate;
    ++m_pointsRevision;
    const QList<Waypoint>& points = std::as_const(m_points);
    if (index == 0) {
        for (int a = 1; a < points.size(); ++a)
            if (points[a].type == WaypointType::returnToStartAnchor) {
                m_points[a].coordinate = coordinate;
                recomputeLeg(points[a - 1].id, points[a].id, points[a - 1].coordinate, coordinate);
                break;
            }
    }
    Q_EMIT routeCreationChanged();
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
    const NavigationSegment leg = std::as_const(m_segments)[segmentIndex];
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
    recomputeLeg(std::as_const(m_points)[i - 1].id, stopover.id, std::as_const(m_points)[i - 1].coordinate, coordinate);
    recomputeLeg(stopover.id, std::as_const(m_points)[i + 1].id, coordinate, std::as_const(m_points)[i + 1].coordinate);
    return stopover;
}

void MapViewModel::moveStopover(const QString& stopoverId, CodableCoordinate coordinate)
{
    const int i = pointIndex(stopoverId);
    if (i < 0 || std::as_const(m_points)[i].type != WaypointType::stopover)
        return;
    pushUndoSnapshot();
    QList<Waypoint> points = m_points;
    points[i].coordinate = coordinate;
    setPoints(std::move(points));
    if (i > 0)
        recomputeLeg(std::as_const(m_points)[i - 1].id, stopoverId, std::as_const(m_points)[i - 1].coordinate, coordinate);
    if (i < m_points.size() - 1)
        recomputeLeg(stopoverId, std::as_const(m_points)[i + 1].id, coordinate, std::as_const(m_points)[i + 1].coordinate);
}

void MapViewModel::deleteStopover(const QString& stopoverId)
{
    const int i = pointIndex(stopoverId);
    if (i <= 0 || i >= m_points.size() - 1 || std::as_const(m_points)[i].type != WaypointType::stopover)
        return;
    pushUndoSnapshot();
    const Waypoint prev = std::as_const(m_points)[i - 1];
    const Waypoint next = std::as_const(m_points)[i + 1];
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
    if (m_segments.size() >= queuedPolylineRefreshFrom)
        prepareUnsharedSegments();
    if (m_points.size() >= queuedPolylineRefreshFrom) {
        // The step keeps the list it shares, and the editor goes on with the spare copy made beforehand: the
        // point the user moves next is written without copying the drive's points on the window's thread.
        if (m_sparePoints && m_sparePointsRevision == m_pointsRevision)
            m_points = std::move(*std::exchange(m_sparePoints, {}));
        // Made once the edit has been drawn, not beside the map's own work on it.
        QTimer::singleShot(kSpareCopyDelayMs, this, [this] { prepareSparePoints(); });
    }
    Q_EMIT routeCreationChanged();
}

void MapViewModel::prepareSparePoints()
{
    if (!m_isCreatingRoute || m_sparePointsInFlight || m_points.size() < queuedPolylineRefreshFrom
        || (m_sparePoints && m_sparePointsRevision == m_pointsRevision))
        return;
    m_sparePointsInFlight = true;
    using Points = std::shared_ptr<QList<Waypoint>>;
    auto flow = [](QPointer<MapViewModel> self, QList<Waypoint> source, quint64 revision) -> QCoro::Task<> {
        auto copying = runInBackground([source] { return std::make_shared<QList<Waypoint>>(source.cbegin(), source.cend()); });
        Points copy = co_await copying;
        source = {};
        if (self) {
            self->m_sparePointsInFlight = false;
            if (self->m_isCreatingRoute && revision == self->m_pointsRevision) {
                std::swap(self->m_sparePoints, copy);
                self->m_sparePointsRevision = revision;
            }
        }
        backgroundPool()->start([copy = std::move(copy)]() mutable { copy.reset(); });
    };
    detachTask(flow(QPointer<MapViewModel>(this), m_points, m_pointsRevision), "必經點複本");
}

void MapViewModel::prepareUnsharedSegments()
{
    // The undo step shares the legs with the editor: the first leg changed after it (a road arriving for a moved
    // point) would copy a recorded drive's whole list on the window's thread. The copy is made on a worker
    // meanwhile and taken in when the legs are still those it was made from (the same legs: no change to tell).
    // A copy no longer wanted is let go on a worker too: freeing it costs half as much as making it.
    const quint64 serial = ++m_segmentCopySerial;
    m_segmentCopyInFlight = true;
    using Legs = std::shared_ptr<QList<NavigationSegment>>;
    auto flow = [](QPointer<MapViewModel> self, QList<NavigationSegment> source, quint64 serial) -> QCoro::Task<> {
        auto copying = runInBackground(
            [source] { return std::make_shared<QList<NavigationSegment>>(source.cbegin(), source.cend()); });
        Legs copy = co_await copying;
        if (self && serial == self->m_segmentCopySerial) {
            self->m_segmentCopyInFlight = false;
            if (self->m_isCreatingRoute && self->m_segments.constData() == source.constData())
                self->m_segments = std::move(*copy);
            for (auto& waiting : std::exchange(self->m_waitingForSegmentCopy, {}))
                waiting();
        }
        backgroundPool()->start([copy = std::move(copy)]() mutable { copy.reset(); });
    };
    detachTask(flow(QPointer<MapViewModel>(this), m_segments, serial), "路段複本");
}

void MapViewModel::undo()
{
    stepThroughHistory(m_undoStack, m_redoStack);
}

void MapViewModel::redo()
{
    stepThroughHistory(m_redoStack, m_undoStack);
}

void MapViewModel::stepThroughHistory(QList<EditingSnapshot>& from, QList<EditingSnapshot>& to)
{
    if (!m_isCreatingRoute || from.isEmpty())
        return;
    const EditingSnapshot target = from.takeLast();
    to.append(snapshot());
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

} // namespace orvex
