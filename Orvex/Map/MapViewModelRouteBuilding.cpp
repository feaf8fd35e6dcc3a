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

constexpr int kSpareLinesDelayMs = 500;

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
    if (m_waypointCountRevision != m_pointsRevision) {
        m_waypointCount = std::count_if(m_points.cbegin(), m_points.cend(),
                                        [](const Waypoint& p) { return p.type == WaypointType::waypoint; });
        m_waypointCountRevision = m_pointsRevision;
    }
    return m_waypointCount;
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

namespace {

// The editor's lines for `segments`, made from `toEdit` (the lines shown, or a copy of them no one else holds);
// none when the lines shown are already those of the legs.
std::optional<QList<MapPolyline>> linesAfterEdit(const QList<NavigationSegment>& segments,
                                                 const QList<MapPolyline>& shown,
                                                 const std::function<QList<MapPolyline>()>& toEdit)
{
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
            return std::nullopt;
        QList<MapPolyline> lines = toEdit();
        for (const qsizetype i : changed)
            lines[i] = lineOf(segments[i]);
        return lines;
    }
    if (!shown.isEmpty() && !segments.isEmpty()) {
        // A stopover or a deletion puts in or takes out a leg or two: the lines before and after them stay.
        const auto same = [](const NavigationSegment& leg, const MapPolyline& line) {
            return leg.coordinates.constData() == line.constData() && leg.coordinates.size() == line.size();
        };
        const qsizetype common = std::min(segments.size(), shown.size());
        qsizetype head = 0;
        while (head < common && same(segments[head], shown[head]))
            ++head;
        qsizetype tail = 0;
        while (tail < common - head && same(segments[segments.size() - 1 - tail], shown[shown.size() - 1 - tail]))
            ++tail;
        // Many lines in between (a route of another session, a history step over a long way) are taken anew.
        constexpr qsizetype kSplicedUpTo = 64;
        if (segments.size() - tail - head <= kSplicedUpTo) {
            QList<MapPolyline> lines = toEdit();
            lines.remove(head, shown.size() - head - tail);
            for (qsizetype i = head; i < segments.size() - tail; ++i)
                lines.insert(i, lineOf(segments[i]));
            return lines;
        }
    }
    QList<MapPolyline> lines;
    lines.reserve(segments.size());
    for (const auto& s : segments)
        lines.append(lineOf(s));
    return lines;
}

} // namespace

void MapViewModel::refreshRouteCreationPolylinesNow()
{
    if (!m_isCreatingRoute)
        return;
    const bool spareAtHand = m_spareLines && m_spareLinesRevision == m_linesRevision;
    if (m_segments.size() >= queuedPolylineRefreshFrom && !spareAtHand) {
        // No copy of a drive's lines at hand that the map does not share (a second edit, or a leg's road, soon
        // after the first): they are made on a worker and shown when the legs are still those they were made for.
        refreshRouteCreationPolylinesOnWorker();
        return;
    }
    std::optional<QList<MapPolyline>> lines = linesAfterEdit(
        std::as_const(m_segments), std::as_const(m_navigationRoutePolylines), [this] { return linesToEdit(); });
    if (!lines)
        return;
    const bool spliced = m_navigationRoutePolylines.size() >= queuedPolylineRefreshFrom;
    setNavigationRoutePolylines(std::move(*lines));
    if (spliced)
        QTimer::singleShot(kSpareLinesDelayMs, this, [this] { prepareSpareLines(); });
}

void MapViewModel::refreshRouteCreationPolylinesOnWorker()
{
    if (m_linesInFlight) {
        m_linesAgain = true;
        return;
    }
    m_linesInFlight = true;
    // The lists go to the worker inside the job, not through the flow below: a list the editor has let go of
    // meanwhile is then freed there, not on the window's thread.
    auto making = runInBackground([segments = m_segments, shown = m_navigationRoutePolylines] {
        return linesAfterEdit(segments, shown, [&shown] { return shown; });
    });
    auto apply = [](QPointer<MapViewModel> self, QCoro::Task<std::optional<QList<MapPolyline>>> making,
                    quint64 session, quint64 segmentsRevision, quint64 linesRevision) -> QCoro::Task<> {
        std::optional<QList<MapPolyline>> lines = co_await std::move(making);
        if (!self) {
            letGoOnWorker(std::move(lines));
            co_return;
        }
        self->m_linesInFlight = false;
        const bool again = std::exchange(self->m_linesAgain, false);
        const bool current = self->m_isCreatingRoute && session == self->m_routeSession
                             && segmentsRevision == self->m_segmentsRevision
                             && linesRevision == self->m_linesRevision;
        if (current && lines) {
            self->setNavigationRoutePolylines(std::move(*lines));
            QTimer::singleShot(kSpareLinesDelayMs, self.data(), [s = self.data()] { s->prepareSpareLines(); });
        } else if (lines) {
            letGoOnWorker(std::move(lines));
        }
        // Made for legs changed since (or for another session): taken again for the legs as they are now.
        if (self->m_isCreatingRoute && (!current || again))
            self->refreshRouteCreationPolylines();
    };
    detachTask(apply(QPointer<MapViewModel>(this), std::move(making), m_routeSession, m_segmentsRevision,
                     m_linesRevision),
               "路線線條");
}

Waypoint MapViewModel::findRouteCreationPoint(const Waypoint& point, qsizetype hint) const
{
    const int i = pointIndex(point.id, hint);
    if (i > 0)
        return m_points[i - 1];
    return m_points.isEmpty() ? point : m_points.first();
}

void MapViewModel::startRouteCreation(MovementMode mode)
{
    ++m_routeSession;
    // Edits still waiting belong to the route before: a new one starts from nothing.
    m_waitingChanges.clear();
    forgetLegsOfSession();
    if (!m_isCreatingRoute) {
        m_isCreatingRoute = true;
        Q_EMIT routeCreationChanged();
    }
    setPoints({});
    setSegments({});
    storeIsReturnToStart(false);
    setMode(mode);
    clearMarkers();
    clearSelectedRoute();
    updateUndoRedoFlags();
}

void MapViewModel::beginEditingRoute(const Route& route)
{
    ++m_routeSession;
    m_waitingChanges.clear();
    forgetLegsOfSession();
    if (!m_isCreatingRoute) {
        m_isCreatingRoute = true;
        Q_EMIT routeCreationChanged();
    }
    QList<Waypoint> points = route.waypoints;
    QList<NavigationSegment> segments = route.navigationSegments;
    // A recorded drive's lists are the stored route's own, shared: its anchor goes in once a worker has made the
    // copies the editor writes, rather than copying half a million points and legs here.
    const bool anchorOnceCopied = route.isReturnToStart && route.waypoints.size() >= queuedPolylineRefreshFrom;
    if (route.isReturnToStart && !route.waypoints.isEmpty() && !anchorOnceCopied) {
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
    storeIsReturnToStart(route.isReturnToStart);
    clearMarkers();
    // The route is most often the one shown, its lines those of the very legs: they stay, and the editor takes again
    // only the lines that differ instead of a recorded drive's half a million.
    QList<MapPolyline> shownLines = m_navigationRoutePolylines;
    clearSelectedRoute();
    if (shownLines.size() == m_segments.size())
        setNavigationRoutePolylines(std::move(shownLines));
    refreshRouteCreationPolylines();

    frameWaypoints(route.waypoints);
    updateUndoRedoFlags();
    if (anchorOnceCopied)
        putOffChange(ListsNeed::lists, [this, session = m_routeSession, start = route.waypoints.first()] {
            if (session == m_routeSession)
                anchorStoredReturnLeg(start);
        });
    if (m_points.size() >= queuedPolylineRefreshFrom)
        QMetaObject::invokeMethod(this, [this] {
            prepareSparePoints();
            prepareSpareSegments();
            prepareSpareLines();
            checkLegOrder();
        }, Qt::QueuedConnection);
}

void MapViewModel::anchorStoredReturnLeg(const Waypoint& start)
{
    const Waypoint anchor{generateULID(), start.coordinate, QString(), WaypointType::returnToStartAnchor};
    const bool ordered = legsInOrder();
    // The stored leg back ends at the start: the editor's ends at the anchor, which stays the last point. Found
    // without writing, then changed where it is in the copy no one else holds.
    const QList<NavigationSegment>& legs = std::as_const(m_segments);
    QList<qsizetype> back;
    for (qsizetype i = legs.size() - 1; i >= 0; --i)
        if (legs[i].toWaypointId == start.id)
            back.append(i);
    for (const qsizetype i : back)
        m_segments[i].toWaypointId = anchor.id;
    if (!back.isEmpty())
        ++m_segmentsRevision;
    splicePoints(m_points.size(), 0, {anchor});
    if (ordered)
        markLegsInOrder();
    scheduleSpareCopies();
    Q_EMIT routeCreationChanged();
}

void MapViewModel::closeRouteCreation(bool keepLines)
{
    ++m_routeSession;
    m_waitingChanges.clear();
    // The session's roads still on their way are dropped when they come.
    forgetLegsOfSession();
    if (m_sparePoints.copy)
        letGoOnWorker(std::exchange(m_sparePoints.copy, {}));
    if (m_spareSegments.copy)
        letGoOnWorker(std::exchange(m_spareSegments.copy, {}));
    if (m_spareLines)
        letGoOnWorker(std::exchange(m_spareLines, {}));
    if (m_isCreatingRoute) {
        m_isCreatingRoute = false;
        Q_EMIT routeCreationChanged();
    }
    setPoints({});
    setSegments({});
    storeIsReturnToStart(false);
    if (!keepLines)
        setNavigationRoutePolylines({});
    updateUndoRedoFlags();
}

void MapViewModel::cancelRouteCreation()
{
    closeRouteCreation();
}

bool MapViewModel::waitBeforeFinishing()
{
    if (!m_isCreatingRoute || !endsAtReturnAnchor())
        return false;
    // Both spare copies at hand, as for an undo step, and left there: the finish swaps them in for lists the map
    // and the history still share, and takes the anchor off in place.
    return putOffChange(ListsNeed::undoStep, [] {});
}

MainMapModel::FinishedRoute MapViewModel::finishRouteCreation()
{
    // Whoever finishes waits for the edits that wait (the window does); finished before they are in, they are
    // made here rather than lost.
    while (!m_waitingChanges.isEmpty()) {
        const auto [need, change] = m_waitingChanges.takeFirst();
        runChange(need, change);
    }
    forgetChosenSettings();
    const QList<std::pair<QString, QString>> awaiting = legsAwaitingRoads();
    // A round trip's anchor comes off a recorded drive's points and leg back without a copy of either: the copies a
    // worker made stand in for lists another holder shares. Other routes go as they are, the very lists the window
    // measured.
    if (endsAtReturnAnchor())
        takeSparesWhereShared(ListsNeed::lists);
    FinishedRoute result = finishedRoute(true);
    result.legsAwaitingRoads = awaiting;
    result.isRecomputingLegs = m_isRecomputingSegments;
    // A recorded drive's lines stay drawn until those of the saved route, made on a worker, replace them: the map
    // showed no route for a second in between.
    closeRouteCreation(m_navigationRoutePolylines.size() >= queuedPolylineRefreshFrom);
    return result;
}

MainMapModel::FinishedRoute MapViewModel::finishedRoute(bool closing)
{
    if (std::optional<FinishedRoute> kept = finishedRouteAsKept(closing))
        return *kept;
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
    return FinishedRoute{points, segments, m_isReturnToStart, m_mode, {}, false};
}

std::optional<MainMapModel::FinishedRoute> MapViewModel::finishedRouteAsKept(bool closing)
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
    // Known already when an edit kept the order the opening found.
    if (!legsInOrder() && !legsJoinNeighboursInOrder(points, segments))
        return std::nullopt;
    if (anchor < 0)
        return FinishedRoute{m_points, m_segments, m_isReturnToStart, m_mode, {}, false};
    // The leg back to the start ends at the start again; the anchor goes.
    const auto start = std::find_if(points.begin(), points.end(),
                                    [](const Waypoint& p) { return p.type == WaypointType::waypoint; });
    if (start == points.end())
        return std::nullopt;
    const QString startId = start->id;
    const QString anchorId = points[anchor].id;
    // Closing, the lists are taken rather than shared: held by no one else, they lose the anchor in place.
    QList<Waypoint> kept = closing ? std::move(m_points) : m_points;
    kept.removeLast();
    QList<NavigationSegment> legs = closing ? std::move(m_segments) : m_segments;
    if (!legs.isEmpty() && legs.constLast().toWaypointId == anchorId)
        legs.last().toWaypointId = startId;
    return FinishedRoute{kept, legs, m_isReturnToStart, m_mode, {}, false};
}

void MapViewModel::addRouteWaypoint(CodableCoordinate coordinate)
{
    if (putOffChange(ListsNeed::undoStep, [this, coordinate] { addRouteWaypoint(coordinate); }))
        return;
    takeUndoStep();
    const qsizetype before = routeCreationWaypointCount();
    const Waypoint waypoint{generateULID(), coordinate, QString::number(before + 1), WaypointType::waypoint};
    const QList<Waypoint>& points = std::as_const(m_points);
    const auto anchor = std::find_if(points.rbegin(), points.rend(),
                                     [](const Waypoint& p) { return p.type == WaypointType::returnToStartAnchor; });
    // Where the point goes: a leg or a point of it is looked for there, not over a recorded drive's every one.
    const qsizetype at = anchor != points.rend() ? points.size() - 1 - (anchor - points.rbegin()) : points.size();
    // The leg back to the start goes (it is made again from the new point); the legs then stay in order.
    const bool ordered = legsInOrder();
    if (anchor != points.rend()) {
        m_roads.forgetAwaitedOf({anchor->id});
        removeLegsOfPoints(at, at);
    }
    splicePoints(at, 0, {waypoint});
    if (ordered)
        markLegsInOrder();
    if (before == 0) {
        recomputeReturnLeg(std::nullopt);
        return;
    }
    // The leg into the new point is asked like every other leg: its answer finds it by its ends, in the mode in
    // force when it comes, or is dropped (a mode change meanwhile asks it again in the new mode).
    const Waypoint start = findRouteCreationPoint(waypoint, at);
    // The leg back to the start follows once this leg's answer is in (or it is dropped): from the new last point.
    recomputeLeg(start.id, waypoint.id, start.coordinate, coordinate, at - 1, std::nullopt,
                 [this, session = m_routeSession] {
                     if (session == m_routeSession)
                         recomputeReturnLeg(std::nullopt);
                 });
}

// --- moving and deleting waypoints ------------------------------------------------------------------------------------

void MapViewModel::deleteWaypoint(int index)
{
    if (putOffChange(ListsNeed::undoStep, [this, id = idOfWaypointIfWaiting(index)] { deleteWaypoint(waypointIndexOf(id)); }))
        return;
    const qsizetype count = routeCreationWaypointCount();
    if (index < 0 || index >= count || count < 3)
        return;
    takeUndoStep();
    const int p = waypointPosition(index);
    if (p < 0)
        return;
    const QList<Waypoint>& points = std::as_const(m_points);
    std::optional<Waypoint> prev, next;
    for (int i = p - 1; i >= 0; --i)
        if (points[i].type != WaypointType::stopover) {
            prev = points[i];
            break;
        }
    for (int i = p + 1; i < points.size(); ++i)
        if (points[i].type == WaypointType::waypoint) {
            next = points[i];
            break;
        }
    // The point goes with the stopovers on its legs: a run of neighbours.
    int first = p;
    while (first > 0 && points[first - 1].type == WaypointType::stopover)
        --first;
    int last = p;
    while (last + 1 < points.size() && points[last + 1].type == WaypointType::stopover)
        ++last;
    // Taking out the points with their legs, and naming the points after them, keeps the legs in order.
    const bool ordered = legsInOrder();
    QStringList gone;
    for (int i = first; i <= last; ++i)
        gone.append(points[i].id);
    m_roads.forgetAwaitedOf(gone);
    removeLegsOfPoints(first, last);
    splicePoints(first, last - first + 1, {});
    // Position names follow the new order; a name the user or a file gave is kept. Only the points after the
    // deleted one can change their number.
    int k = 0;
    for (int i = 0; i < first; ++i)
        if (points[i].type == WaypointType::waypoint)
            ++k;
    for (int i = first; i < points.size(); ++i) {
        if (points[i].type != WaypointType::waypoint)
            continue;
        ++k;
        if (isAllDigits(points[i].name) && points[i].name != QString::number(k)) {
            Waypoint renamed = points[i];
            renamed.name = QString::number(k);
            splicePoints(i, 1, {renamed});
        }
    }
    if (ordered)
        markLegsInOrder();

    // The neighbours the deletion leaves are joined by a leg asked like any other.
    if (prev && next) {
        const int from = pointIndex(prev->id, first > 0 ? first - 1 : 0);
        if (from >= 0 && from + 1 < points.size() && points[from + 1].id == next->id)
            settleLeg(from);
    }
    if (index == 0 && m_isReturnToStart) {
        const int start = waypointPosition(0);
        int anchor = -1;
        for (int i = int(points.size()) - 1; i >= 0; --i)
            if (points[i].type == WaypointType::returnToStartAnchor) {
                anchor = i;
                break;
            }
        if (start >= 0 && anchor >= 0) {
            Waypoint moved = points[anchor];
            moved.coordinate = points[start].coordinate;
            const bool anchorOrdered = legsInOrder();
            splicePoints(anchor, 1, {moved});
            if (anchorOrdered)
                markLegsInOrder();
            removeLegsOfPoints(anchor, anchor);
        }
    }
    refreshRouteCreationPolylines();
    recomputeReturnLeg(std::nullopt);
}

void MapViewModel::moveWaypoint(int index, CodableCoordinate coordinate)
{
    if (putOffChange(ListsNeed::undoStep, [this, id = idOfWaypointIfWaiting(index), coordinate] {
            moveWaypoint(waypointIndexOf(id), coordinate);
        }))
        return;
    if (index < 0 || index >= routeCreationWaypointCount())
        return;
    takeUndoStep();
    const int p = waypointPosition(index);
    if (p < 0)
        return;
    // Moved where it is: the undo step just taken shares the list, so it is copied once, and only once.
    const bool counted = m_waypointCountRevision == m_pointsRevision;
    const bool ordered = legsInOrder();
    m_points[p].coordinate = coordinate;
    ++m_pointsRevision;
    if (counted)
        m_waypointCountRevision = m_pointsRevision;
    if (ordered)
        markLegsInOrder();
    scheduleSpareCopies();
    const QList<Waypoint>& points = std::as_const(m_points);
    if (index == 0) {
        for (int a = 1; a < points.size(); ++a)
            if (points[a].type == WaypointType::returnToStartAnchor) {
                m_points[a].coordinate = coordinate;
                recomputeLeg(points[a - 1].id, points[a].id, points[a - 1].coordinate, coordinate, a - 1);
                break;
            }
    }
    Q_EMIT routeCreationChanged();
    if (p > 0)
        recomputeLeg(points[p - 1].id, points[p].id, points[p - 1].coordinate, coordinate, p - 1);
    if (p < points.size() - 1)
        recomputeLeg(points[p].id, points[p + 1].id, coordinate, points[p + 1].coordinate, p);
}

// --- stopovers ----------------------------------------------------------------------------------------------------

QString MapViewModel::nextStopoverName(const QString& startPointId) const
{
    return stopoverNameAfter(pointIndex(startPointId));
}

QString MapViewModel::stopoverNameAfter(int startIndex) const
{
    if (startIndex < 0 || startIndex >= m_points.size())
        return QStringLiteral("1A");
    const QList<Waypoint>& points = std::as_const(m_points);
    const Waypoint& start = points[startIndex];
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
    for (const auto& p : points) {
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
    if (!m_changeAdmitted && (!m_waitingChanges.isEmpty() || !listsReady(ListsNeed::undoStep))) {
        // Made when the copies are in, with the id given now; its label is the one it gets then.
        // The leg meant is found again by its ends when its turn comes: edits waiting before it may move it.
        const QString id = generateULID();
        const NavigationSegment& leg = std::as_const(m_segments)[segmentIndex];
        putOffChange(ListsNeed::undoStep, [this, segmentIndex, coordinate, id, from = leg.fromWaypointId,
                                           to = leg.toWaypointId] {
            m_changeAdmitted = false;
            const int now = this->segmentIndex(from, to, segmentIndex);
            if (now >= 0)
                splitLeg(now, coordinate, id);
        });
        return Waypoint{id, coordinate, stopoverNameAfter(pointIndex(leg.fromWaypointId, segmentIndex)),
                        WaypointType::stopover};
    }
    m_changeAdmitted = false;
    return splitLeg(segmentIndex, coordinate, generateULID());
}

std::optional<Waypoint> MapViewModel::splitLeg(int segmentIndex, CodableCoordinate coordinate, const QString& id)
{
    if (segmentIndex < 0 || segmentIndex >= m_segments.size())
        return std::nullopt;
    const NavigationSegment leg = std::as_const(m_segments)[segmentIndex];
    // A leg whose ends are gone cannot be split: its halves would join nothing. A leg starts about where its
    // start is among the points.
    const int from = pointIndex(leg.fromWaypointId, segmentIndex);
    const int to = pointIndex(leg.toWaypointId, from >= 0 ? from + 1 : segmentIndex + 1);
    if (from < 0 || to < 0)
        return std::nullopt;
    takeUndoStep();
    const Waypoint stopover{id, coordinate, stopoverNameAfter(from), WaypointType::stopover};
    m_roads.stopAwaiting(leg.fromWaypointId, leg.toWaypointId);
    splicePoints(to, 0, {stopover});
    spliceSegments(segmentIndex, 1,
                   {{generateULID(), leg.fromWaypointId, stopover.id, {}},
                    {generateULID(), stopover.id, leg.toWaypointId, {}}});
    const QList<Waypoint>& points = std::as_const(m_points);
    const int i = to;
    recomputeLeg(points[i - 1].id, stopover.id, points[i - 1].coordinate, coordinate, segmentIndex);
    recomputeLeg(stopover.id, points[i + 1].id, coordinate, points[i + 1].coordinate, segmentIndex + 1);
    return stopover;
}

void MapViewModel::moveStopover(const QString& stopoverId, CodableCoordinate coordinate)
{
    if (putOffChange(ListsNeed::undoStep, [this, stopoverId, coordinate] { moveStopover(stopoverId, coordinate); }))
        return;
    const int i = pointIndex(stopoverId);
    if (i < 0 || std::as_const(m_points)[i].type != WaypointType::stopover)
        return;
    takeUndoStep();
    Waypoint moved = std::as_const(m_points)[i];
    moved.coordinate = coordinate;
    splicePoints(i, 1, {moved});
    const QList<Waypoint>& points = std::as_const(m_points);
    if (i > 0)
        recomputeLeg(points[i - 1].id, stopoverId, points[i - 1].coordinate, coordinate, i - 1);
    if (i < points.size() - 1)
        recomputeLeg(stopoverId, points[i + 1].id, coordinate, points[i + 1].coordinate, i);
}

void MapViewModel::deleteStopover(const QString& stopoverId)
{
    if (putOffChange(ListsNeed::undoStep, [this, stopoverId] { deleteStopover(stopoverId); }))
        return;
    const int i = pointIndex(stopoverId);
    if (i <= 0 || i >= m_points.size() - 1 || std::as_const(m_points)[i].type != WaypointType::stopover)
        return;
    takeUndoStep();
    const Waypoint prev = std::as_const(m_points)[i - 1];
    const Waypoint next = std::as_const(m_points)[i + 1];
    const bool ordered = legsInOrder();
    m_roads.forgetAwaitedOf({stopoverId});
    removeLegsOfPoints(i, i);
    splicePoints(i, 1, {});
    if (ordered)
        markLegsInOrder();
    // prev and next are neighbours now: their leg is asked like any other.
    settleLeg(i - 1);
    refreshRouteCreationPolylines();
}

// --- undo ---------------------------------------------------------------------------------------------------------

MapViewModel::EditingSnapshot MapViewModel::snapshot() const
{
    return {m_points, m_segments, m_isReturnToStart, m_mode, m_roads.awaited(), legsInOrder()};
}

void MapViewModel::applySnapshot(const EditingSnapshot& snapshot)
{
    setPoints(snapshot.points);
    setSegments(snapshot.segments);
    if (snapshot.legsInOrder)
        markLegsInOrder();
    storeIsReturnToStart(snapshot.isReturnToStart);
    setMode(snapshot.mode);
    m_roads.restoreAwaited(snapshot.awaited);
    layKnownRoads();
    refreshRouteCreationPolylines();
    // A step taken between the switch of the leg back and its pass (a click in the same turn) holds the switch
    // without its anchor or leg: the pass brings them in line, as it does after a switch.
    if (!returnLegInLine())
        recomputeRouteSegments(std::nullopt);
}

bool MapViewModel::returnLegInLine() const
{
    const QList<Waypoint>& points = std::as_const(m_points);
    const bool anchored = endsAtReturnAnchor();
    if (!m_isReturnToStart)
        return !anchored;
    const auto isWaypoint = [](const Waypoint& p) { return p.type == WaypointType::waypoint; };
    const auto first = std::find_if(points.cbegin(), points.cend(), isWaypoint);
    const auto last = std::find_if(points.crbegin(), points.crend(), isWaypoint);
    if (first == points.cend() || first->id == last->id)
        return true;
    if (!anchored || points.size() < 2)
        return false;
    const Waypoint& from = points[points.size() - 2];
    if (const AwaitedLeg* leg = m_roads.awaitedFor(from.id, points.constLast().id))
        return m_roads.isOnItsWay(leg->serial);
    return segmentIndex(from.id, points.constLast().id, points.size() - 2) >= 0;
}

void MapViewModel::pushUndoSnapshot()
{
    if (putOffChange(ListsNeed::undoStep, [this] { pushUndoSnapshot(); }))
        return;
    takeUndoStep();
}

namespace {

// Steps of a recorded drive hold its earlier lists, often the only holders left: let go of on a worker.
template<class Steps>
void releaseOnWorker(Steps steps)
{
    if (steps.isEmpty())
        return;
    letGoOnWorker(std::move(steps));
}

} // namespace

void MapViewModel::takeUndoStep()
{
    if (!m_isCreatingRoute)
        return;
    m_undoStack.append(snapshot());
    if (m_undoStack.size() > undoStackLimit)
        releaseOnWorker(m_undoStack.mid(0, m_undoStack.size() - undoStackLimit));
    while (m_undoStack.size() > undoStackLimit)
        m_undoStack.removeFirst();
    releaseOnWorker(std::exchange(m_redoStack, {}));
    // The step keeps the lists it shares, and the editor goes on with the spare copies made beforehand on a
    // worker (an edit of a recorded drive runs only once they are at hand): the points and legs the user changes
    // next are written without copying the drive's lists on the window's thread.
    takeSpare(m_segments, m_spareSegments, m_segmentsRevision);
    takeSpare(m_points, m_sparePoints, m_pointsRevision);
    scheduleSpareCopies();
    Q_EMIT routeCreationChanged();
}

bool MapViewModel::canUndo() const
{
    return !m_undoStack.isEmpty()
           || std::any_of(m_waitingChanges.cbegin(), m_waitingChanges.cend(),
                          [](const auto& change) { return change.first == ListsNeed::undoStep; });
}

void MapViewModel::undo()
{
    // The step brings back its own return leg and mode: the ones chosen before it no longer show.
    if (putOffChange(ListsNeed::order, [this] { undo(); })) {
        forgetChosenSettings();
        return;
    }
    stepThroughHistory(m_undoStack, m_redoStack);
}

void MapViewModel::redo()
{
    if (putOffChange(ListsNeed::order, [this] { redo(); })) {
        forgetChosenSettings();
        return;
    }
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
    // Steps of a recorded drive hold its earlier lists, often the only holders left: let go on a worker.
    if (had) {
        letGoOnWorker(std::pair(std::exchange(m_undoStack, {}), std::exchange(m_redoStack, {})));
    }
    m_undoStack.clear();
    m_redoStack.clear();
    if (had)
        Q_EMIT routeCreationChanged();
}

} // namespace orvex
