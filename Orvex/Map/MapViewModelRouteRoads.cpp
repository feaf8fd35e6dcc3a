// The route editor's roads: each leg asked the one way, its answer landed by the ledger's rule, the legs a deletion
// or a history step leaves without a road settled, the mode change and the leg back to the start.
#include "Orvex/Map/MapViewModel.h"

#include "Orvex/Data/ULID.h"
#include "Orvex/Map/MapViewModelSupport.h"

namespace orvex {

using namespace mapviewmodel;

quint64 MapViewModel::EditorLegsView::session() const { return m_model.m_routeSession; }
MovementMode MapViewModel::EditorLegsView::mode() const { return m_model.m_mode; }
const QList<Waypoint>& MapViewModel::EditorLegsView::points() const { return std::as_const(m_model.m_points); }
const QList<NavigationSegment>& MapViewModel::EditorLegsView::legs() const { return std::as_const(m_model.m_segments); }

int MapViewModel::EditorLegsView::pointIndex(const QString& id, qsizetype hint) const
{
    return m_model.pointIndex(id, hint);
}

int MapViewModel::EditorLegsView::legIndex(const QString& from, const QString& to, qsizetype hint) const
{
    return m_model.segmentIndex(from, to, hint);
}

bool MapViewModel::EditorLegsView::endsAtReturnAnchor() const { return m_model.endsAtReturnAnchor(); }

bool MapViewModel::storeRecomputedLeg(const AskedLeg& asked, QList<CodableCoordinate> coordinates, qsizetype hint,
                                      bool standIn, bool newLeg)
{
    const std::optional<LegRoadLedger::Landing> landing = LegRoadLedger::answerLanding(asked, m_legsView, hint);
    if (!landing)
        return false;
    if (landing->leg >= 0) {
        const int i = landing->leg;
        const NavigationSegment& leg = std::as_const(m_segments)[i];
        if (leg.coordinates != coordinates || leg.awaitsRoad != standIn || newLeg) {
            const bool ordered = legsInOrder();
            if (newLeg)
                m_segments[i].id = generateULID();
            m_segments[i].coordinates = std::move(coordinates);
            m_segments[i].awaitsRoad = standIn;
            ++m_segmentsRevision;
            if (ordered)
                markLegsInOrder();
            Q_EMIT routeCreationChanged();
        }
    } else {
        insertLeg(legPositionFor(asked.from, landing->start),
                  NavigationSegment{generateULID(), asked.from, asked.to, std::move(coordinates), standIn});
    }
    refreshRouteCreationPolylines();
    return true;
}

void MapViewModel::settleLeg(qsizetype start, std::optional<quint64> generation)
{
    const QList<Waypoint>& points = std::as_const(m_points);
    if (start < 0 || start + 1 >= points.size())
        return;
    const Waypoint& from = points[start];
    const Waypoint& to = points[start + 1];
    // A leg that awaits nothing holds the road of the mode in force for where its points are: every edit that
    // moves a point, joins two or changes the mode records the legs it leaves without one.
    if (!m_roads.awaits(from.id, to.id) && segmentIndex(from.id, to.id, start) >= 0)
        return;
    recomputeLeg(from.id, to.id, from.coordinate, to.coordinate, start, generation);
}

void MapViewModel::forgetLegsOfSession()
{
    m_roads.clear();
    forgetChosenSettings();
}

bool MapViewModel::layRoadOnStandIn(const KnownRoad& road)
{
    const std::optional<LegRoadLedger::Landing> landing = m_roads.standInLanding(road, m_legsView);
    if (!landing)
        return false;
    if (landing->leg < 0) {
        insertLeg(legPositionFor(road.asked.from, landing->start),
                  NavigationSegment{generateULID(), road.asked.from, landing->to, road.coordinates, false});
        return true;
    }
    const bool ordered = legsInOrder();
    m_segments[landing->leg].coordinates = road.coordinates;
    m_segments[landing->leg].awaitsRoad = false;
    ++m_segmentsRevision;
    if (ordered)
        markLegsInOrder();
    return true;
}

void MapViewModel::layKnownRoads()
{
    // Most steps have nothing to take: a drive's step is not held back for copies of its legs it would not write.
    if (!m_roads.hasAwaitedToSettle() && !m_roads.knowsRoadsForStandIns())
        return;
    if (putOffChange(ListsNeed::legs, [this, session = m_routeSession] {
            if (session == m_routeSession)
                layKnownRoads();
        }))
        return;
    // The legs the step awaits still run to where their points were before the step's edit: the road that came
    // for them meanwhile goes in (a line standing in for it, marked, when only that came), and one that neither
    // came nor is on its way (dropped unsent while the step was undone) is asked again.
    const LegRoadLedger::Awaited awaited = m_roads.awaited();
    for (const AwaitedLeg& leg : awaited) {
        const KnownRoad* road = m_roads.knownRoadFor(leg.asked);
        if (road && storeRecomputedLeg(leg.asked, QList<CodableCoordinate>(road->coordinates), leg.hint, road->standIn)) {
            m_roads.stopAwaiting(leg.asked.from, leg.asked.to);
        } else if (!m_roads.isOnItsWay(leg.serial)) {
            m_roads.stopAwaiting(leg.asked.from, leg.asked.to);
            recomputeLeg(leg.asked.from, leg.asked.to, leg.asked.source, leg.asked.destination, leg.hint);
        }
    }
    // The step's straight legs take the roads that came for them while it was not shown.
    bool changed = false;
    const QList<KnownRoad> known = m_roads.knownRoads();
    for (const KnownRoad& road : known)
        if (road.forStandIn)
            changed = layRoadOnStandIn(road) || changed;
    if (!changed)
        return;
    Q_EMIT routeCreationChanged();
    refreshRouteCreationPolylines();
}

void MapViewModel::recomputeLeg(const QString& from, const QString& to, CodableCoordinate source,
                                CodableCoordinate destination, qsizetype hint, std::optional<quint64> generation,
                                std::function<void()> then)
{
    const AskedLeg asked{from, to, source, destination, m_mode, m_routeSession};
    // A mode change's legs are new legs of the new mode; a drag's keeps its leg.
    const bool newLeg = generation.has_value();
    // The ask is over, answered or not: its mode change counts it, and whoever waited for it goes on.
    auto over = [this, generation, then = std::move(then)] {
        if (generation)
            countDown(*generation);
        if (then)
            then();
    };
    if (m_mode == MovementMode::direct) {
        // Nothing is awaited for this leg now, and a road still on its way for it is outdated.
        m_roads.stopAwaiting(from, to);
        storeRecomputedLeg(asked, {source, destination}, hint, false, newLeg);
        over();
        return;
    }
    // Asked once: the same ask already on its way is not sent again, and the leg awaits that one.
    const std::optional<quint64> sent = m_roads.ask(asked, hint);
    if (!sent) {
        over();
        return;
    }
    const quint64 serial = *sent;
    auto current = [this, asked, serial] {
        return asked.session == m_routeSession && m_roads.isAwaited(serial);
    };
    // The leg is changed where it is: a road answered later comes when the legs are the editor's own to write.
    auto handler = [this, asked, serial, hint, newLeg, over](QList<CodableCoordinate> coordinates) {
        m_roads.askEnded(serial);
        if (asked.session == m_routeSession) {
            // Kept for the history steps that await it (a line standing in keeps its mark there too).
            m_roads.remember({asked, coordinates, hint, false, m_answerIsStandIn});
            // Only a leg that still awaits this very ask takes it (a drag, a mode change or a history step since
            // asked for another road, or none), and so do legs asked for the same places while it was on its way.
            for (const AwaitedLeg& leg : m_roads.awaitingAnswerTo(asked, serial))
                if (storeRecomputedLeg(leg.asked, coordinates, leg.hint, m_answerIsStandIn, newLeg))
                    m_roads.stopAwaiting(leg.asked.from, leg.asked.to);
        }
        over();
    };
    requestLegDirections(source, destination, m_mode, std::move(handler),
                         LegLifetime{current, [this, serial, over] {
                                         m_roads.askEnded(serial);
                                         over();
                                     }});
}

void MapViewModel::setRouteCreationMovementMode(MovementMode mode)
{
    if (putOffChange(ListsNeed::undoStep, [this, mode] { setRouteCreationMovementMode(mode); })) {
        // The mode shows as chosen at once: the next click acts on it, not on the mode before the wait.
        if (assignIfChanged(m_chosenMode, std::optional<MovementMode>(mode)))
            Q_EMIT routeCreationChanged();
        return;
    }
    // The undo step holds the mode the legs were computed with, so undo gives back both together.
    takeUndoStep();
    setMode(mode);
    const QList<Waypoint>& points = std::as_const(m_points);
    // Pairs of points, not legs present: a pair whose leg is still on its way counts too.
    if (points.size() - 1 > maxRoutedLegs) {
        // A recorded track keeps its straight legs in any mode, as its import and its save do: asking the router
        // for half a million legs would only have it throttle the user. The few legs an edit awaits are asked
        // again in the new mode, and so are the legs that are roads of the former mode.
        const LegRoadLedger::Awaited awaited = m_roads.takeAwaited();
        for (const AwaitedLeg& leg : awaited) {
            const int from = pointIndex(leg.asked.from, leg.hint);
            if (from >= 0 && from + 1 < points.size() && points[from + 1].id == leg.asked.to)
                recomputeLeg(leg.asked.from, leg.asked.to, points[from].coordinate, points[from + 1].coordinate, from);
        }
        reaskRoadsOfFormerMode();
        recomputeReturnLeg(std::nullopt);
        return;
    }
    // Every pair of neighbouring points is asked again in the new mode, where the points are now, whether it has a
    // leg yet or its road is still on its way: each answer finds its leg by the points it was asked for.
    // The legs there are counted while their new roads come; a pair whose leg has not come yet is asked too.
    const quint64 generation = ++m_recomputeGeneration;
    QList<bool> hasLeg(points.size(), false);
    int count = 0;
    for (qsizetype i = 0; i + 1 < points.size(); ++i)
        if (segmentIndex(points[i].id, points[i + 1].id, i) >= 0) {
            hasLeg[i] = true;
            ++count;
        }
    m_recomputePending = count;
    setRecomputing(count != 0);
    for (qsizetype i = 0; i + 1 < m_points.size(); ++i) {
        const Waypoint& from = std::as_const(m_points)[i];
        const Waypoint& to = std::as_const(m_points)[i + 1];
        recomputeLeg(from.id, to.id, from.coordinate, to.coordinate, i,
                     hasLeg[i] ? std::optional<quint64>(generation) : std::nullopt);
    }
    recomputeReturnLeg(std::nullopt);
}

void MapViewModel::reaskRoadsOfFormerMode()
{
    // Only a straight leg is a leg of every mode. The roads of the former mode are asked again where they are no
    // more than a routed route's legs; more are laid straight and marked as waiting for their road (in the direct
    // mode, straight is what they are), so no road of another mode is kept unmarked, nor saved so.
    const QList<Waypoint>& points = std::as_const(m_points);
    const QList<NavigationSegment>& legs = std::as_const(m_segments);
    QList<std::pair<qsizetype, int>> roads;  // the leg, and where it starts among the points
    for (qsizetype j = 0; j < legs.size(); ++j) {
        const NavigationSegment& leg = legs[j];
        if (leg.coordinates.size() <= 2 || m_roads.awaits(leg.fromWaypointId, leg.toWaypointId))
            continue;
        const int from = pointIndex(leg.fromWaypointId, j);
        if (from >= 0 && from + 1 < points.size() && points[from + 1].id == leg.toWaypointId)
            roads.append({j, from});
    }
    if (roads.isEmpty())
        return;
    if (roads.size() <= maxRoutedLegs && m_mode != MovementMode::direct) {
        const quint64 generation = ++m_recomputeGeneration;
        m_recomputePending = int(roads.size());
        setRecomputing(true);
        for (const auto& [j, from] : std::as_const(roads)) {
            const Waypoint& a = points[from];
            const Waypoint& b = points[from + 1];
            recomputeLeg(a.id, b.id, a.coordinate, b.coordinate, from, generation);
        }
        return;
    }
    const bool ordered = legsInOrder();
    for (const auto& [j, from] : std::as_const(roads)) {
        NavigationSegment& leg = m_segments[j];
        leg.coordinates = {points[from].coordinate, points[from + 1].coordinate};
        leg.awaitsRoad = m_mode != MovementMode::direct;
    }
    ++m_segmentsRevision;
    if (ordered)
        markLegsInOrder();
    Q_EMIT routeCreationChanged();
    refreshRouteCreationPolylines();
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
    if (putOffChange(ListsNeed::lists, [this, legIndex] { recomputeRouteSegments(legIndex); }))
        return;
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
    const QList<Waypoint>& points = std::as_const(m_points);
    // The anchor is always the last point (points and stopovers go in before it): this runs after every edit and
    // answer, and a drive's half a million points are not read to find it.
    int anchorIndex = endsAtReturnAnchor() ? int(points.size()) - 1 : -1;
    if (!m_isReturnToStart) {
        if (anchorIndex >= 0) {
            // The stopovers of the return leg go with its anchor.
            int first = anchorIndex;
            while (first > 0 && std::as_const(m_points)[first - 1].type != WaypointType::waypoint)
                --first;
            const bool ordered = legsInOrder();
            QStringList gone;
            for (int i = first; i <= anchorIndex; ++i)
                gone.append(std::as_const(m_points)[i].id);
            m_roads.forgetAwaitedOf(gone);
            removeLegsOfPoints(first, anchorIndex);
            splicePoints(first, anchorIndex - first + 1, {});
            if (ordered)
                markLegsInOrder();
        }
        refreshRouteCreationPolylines();
        return;
    }
    const auto isWaypoint = [](const Waypoint& p) { return p.type == WaypointType::waypoint; };
    const auto first = std::find_if(points.cbegin(), points.cend(), isWaypoint);
    const auto last = std::find_if(points.crbegin(), points.crend(), isWaypoint);
    const int firstWaypoint = first == points.cend() ? -1 : int(first - points.cbegin());
    const int lastWaypoint = last == points.crend() ? -1 : int(points.crend() - last) - 1;
    if (firstWaypoint < 0 || firstWaypoint == lastWaypoint) {
        refreshRouteCreationPolylines();
        return;
    }
    if (anchorIndex < 0) {
        splicePoints(m_points.size(), 0,
                     {{generateULID(), std::as_const(m_points)[firstWaypoint].coordinate, QString(),
                       WaypointType::returnToStartAnchor}});
        anchorIndex = int(m_points.size()) - 1;
    }
    if (anchorIndex <= 0) {
        refreshRouteCreationPolylines();
        return;
    }
    // The leg back is the last: looked for there, not over a recorded drive's every leg after each edit.
    settleLeg(anchorIndex - 1, generation);
    refreshRouteCreationPolylines();
}

} // namespace orvex
