// The window's route flows: choosing, creating, editing and saving routes, their legs asked of the directions
// service one request per leg (a recorded track's legs straight), and long routes measured for playback on a worker.
#include "Orvex/MainWindow/MainScene.h"

#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/ULID.h"
#include "Orvex/MainWindow/MainSceneSupport.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Maps/DirectionsService.h"
#include "Orvex/Platform/Maps/MapServiceSettings.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Simulation/MovementEngine.h"
#include "Orvex/Simulation/SimulationViewModel.h"

#include <QPromise>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace orvex {

using namespace mainscene;

namespace {

constexpr int kLongRouteMeasureDelayMs = 250;

// A straight leg between each pair of consecutive points, and back to the start when asked.
QList<NavigationSegment> straightSegments(const QList<Waypoint>& waypoints, bool returnLeg)
{
    QList<NavigationSegment> segments;
    const QStringList ids = generateULIDs(std::max<qsizetype>(0, waypoints.size() - 1) + (returnLeg ? 1 : 0));
    segments.reserve(ids.size());
    for (qsizetype i = 0; i + 1 < waypoints.size(); ++i)
        segments.append(NavigationSegment{ids[i], waypoints[i].id, waypoints[i + 1].id,
                                          {waypoints[i].coordinate, waypoints[i + 1].coordinate}});
    if (returnLeg)
        segments.append(NavigationSegment{ids.back(), waypoints.back().id, waypoints.front().id,
                                          {waypoints.back().coordinate, waypoints.front().coordinate}});
    return segments;
}

qsizetype primaryCount(const QList<Waypoint>& points)
{
    return std::count_if(points.begin(), points.end(),
                         [](const Waypoint& point) { return point.type == WaypointType::waypoint; });
}

// The same list, shared rather than equal: known without reading a recorded drive's points.
template<class T>
bool sameList(const QList<T>& a, const QList<T>& b)
{
    return a.size() == b.size() && (a.isEmpty() || a.constData() == b.constData());
}

// The legs of `segments` laid straight for want of their road, by the ends they join (a stand-in's two points are
// its ends' coordinates).
QList<std::pair<Waypoint, Waypoint>> standInLegs(const QList<NavigationSegment>& segments)
{
    QList<std::pair<Waypoint, Waypoint>> legs;
    for (const NavigationSegment& leg : segments)
        if (leg.awaitsRoad && leg.coordinates.size() == 2)
            legs.append({Waypoint{leg.fromWaypointId, leg.coordinates.first(), {}, WaypointType::waypoint},
                         Waypoint{leg.toWaypointId, leg.coordinates.last(), {}, WaypointType::waypoint}});
    return legs;
}

// Every pair of neighbouring points (and the last with the first on a return to the start) gets a leg, in their
// order. A leg that is missing, has no line yet, or whose road was still on its way when the editor finished is
// laid straight, so that the saved route reaches every point it shows until its road comes; with `markStandIns`
// (a route that travels roads) it carries the mark that has it asked for again. Returned: every leg that is such a
// stand-in now, those the editor kept from before included. `segments` is left as it is (shared, not copied) when
// every leg is in place.
QList<std::pair<Waypoint, Waypoint>> joinEveryPoint(const QList<Waypoint>& points, bool returnToStart,
                                                    const QList<std::pair<QString, QString>>& awaited,
                                                    bool markStandIns, QList<NavigationSegment>& segments)
{
    const bool returnLeg = returnToStart && points.size() >= 2 && points.back().id != points.front().id;
    const qsizetype legCount = points.size() < 2 ? 0 : points.size() - 1 + (returnLeg ? 1 : 0);
    const auto endOf = [&](qsizetype i) -> const Waypoint& { return i + 1 < points.size() ? points[i + 1] : points.front(); };
    // Legs made from the points share their ids' text: most are known the same without reading it.
    const auto same = [](const QString& a, const QString& b) {
        return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
    };
    // A leg missing from a recorded track (opened before the track's legs were made) is straight as the track's
    // legs are, and asks for no road: marked, a drive's every leg would be asked of the router.
    const bool markMissing = markStandIns && legCount <= MainScene::maxRoutedLegs;
    const auto straightLeg = [markMissing](const Waypoint& from, const Waypoint& to) {
        return NavigationSegment{generateULID(), from.id, to.id, {from.coordinate, to.coordinate}, markMissing};
    };
    const QList<NavigationSegment>& legs = std::as_const(segments);
    QList<std::pair<Waypoint, Waypoint>> standIns;

    // The common case, read once without copying: the legs in the points' order, each with a line. A recorded
    // drive's half a million legs are then only looked up for the few roads still awaited.
    bool inOrder = legs.size() == legCount;
    QList<qsizetype> marked;
    for (qsizetype i = 0; inOrder && i < legCount; ++i) {
        inOrder = same(legs[i].fromWaypointId, points[i].id) && same(legs[i].toWaypointId, endOf(i).id)
                  && legs[i].coordinates.size() >= 2;
        if (legs[i].awaitsRoad)
            marked.append(i);
    }
    if (inOrder) {
        // A mark on a route that travels straight lines anyway means nothing: it goes.
        QList<qsizetype> stale = markStandIns ? QList<qsizetype>{} : marked;
        for (const auto& [from, to] : awaited)
            for (qsizetype i = 0; i < legCount; ++i)
                if (legs[i].fromWaypointId == from) {
                    if (legs[i].toWaypointId == to && !stale.contains(i))
                        stale.append(i);
                    break;
                }
        for (qsizetype i : stale)
            segments[i] = straightLeg(points[i], endOf(i));
        if (!markStandIns)
            return standIns;
        for (qsizetype i : stale)
            if (!marked.contains(i))
                marked.append(i);
        std::sort(marked.begin(), marked.end());
        for (qsizetype i : marked)
            standIns.append({points[i], endOf(i)});
        return standIns;
    }

    QSet<QString> awaitedFrom;
    for (const auto& [from, to] : awaited)
        awaitedFrom.insert(from);
    const auto isAwaited = [&](const NavigationSegment& s) {
        return awaitedFrom.contains(s.fromWaypointId)
               && std::any_of(awaited.begin(), awaited.end(), [&](const auto& leg) {
                      return leg.first == s.fromWaypointId && leg.second == s.toWaypointId;
                  });
    };
    QHash<QString, qsizetype> byStart;
    byStart.reserve(legs.size());
    for (qsizetype i = 0; i < legs.size(); ++i)
        byStart.insert(legs[i].fromWaypointId, i);
    QList<NavigationSegment> joined;
    joined.reserve(legCount);
    for (qsizetype i = 0; i < legCount; ++i) {
        const Waypoint& from = points[i];
        const Waypoint& to = endOf(i);
        const auto found = byStart.constFind(from.id);
        if (found != byStart.cend() && legs[*found].toWaypointId == to.id && legs[*found].coordinates.size() >= 2
            && !isAwaited(legs[*found]) && (markStandIns || !legs[*found].awaitsRoad))
            joined.append(legs[*found]);
        else
            joined.append(straightLeg(from, to));
        if (joined.constLast().awaitsRoad)
            standIns.append({from, to});
    }
    segments = std::move(joined);
    return standIns;
}

} // namespace

// ---- routes ---------------------------------------------------------------------------------------------------

void MainScene::selectRoute(const Route& route)
{
    m_map.showRoute(route.waypoints, route.navigationSegments);
    appendLog(LogLevel::debug, {plain(QStringLiteral("選擇路線 ")), named(route.name),
                                plain(QStringLiteral("（%1 個必經點）").arg(route.waypoints.size()))});
    // Last: legs made at once replace the stored route `route` may be.
    askForMissingLegs(route);
}

void MainScene::beginNewRoute()
{
    setSelectedBookmarkId(std::nullopt);
    setSelectedRouteId(std::nullopt);
    m_map.clearMarkers();
    setInspectorTab(InspectorTab::routes);

    const QDateTime now = m_clock.currentDateTime();
    Route placeholder;
    placeholder.id = generateULID();
    placeholder.name = QStringLiteral("新路線");
    placeholder.movementMode = MovementMode::walk;
    placeholder.speed = 10.0;
    placeholder.createdAt = now;
    placeholder.updatedAt = now;
    QList<Route> routes = m_storage.routes();
    routes.append(placeholder);
    m_storage.setRoutes(routes);
    m_storage.saveRoutes();

    setNewRoute(placeholder.id, false);
    m_map.startRouteCreation(m_selectedMode);
    appendLog(LogLevel::info, {plain(QStringLiteral("開始建立路線 ")), named(QStringLiteral("新路線")),
                               plain(QStringLiteral("，請在地圖上點選必經點"))});
}

void MainScene::beginEditingRoute(const Route& shown)
{
    landWaitingRouteSave();
    setNewRoute(shown.id, true);
    // The editor opens on the route as stored: the row's copy may predate a save that has just landed.
    const qsizetype index = indexById(m_storage.routes(), shown.id);
    const Route route = index >= 0 ? m_storage.routes()[index] : shown;
    // Until the editor has measured the points, the stored route's length is the one they have.
    setRouteEditLength(route.totalDistanceMeters);
    m_map.beginEditingRoute(route);
    askForMissingLegs(route);
}

void MainScene::askForMissingLegs(const Route& shown)
{
    // What is stored counts, not the copy a row or a flow held: legs that came meanwhile are not asked again.
    const qsizetype index = indexById(m_storage.routes(), shown.id);
    if (index < 0)
        return;
    const Route route = m_storage.routes()[index];
    // A route stored before its legs came (the app quit during an import, the save of the legs failed) asks for
    // them again as the import did, once, however often it is shown meanwhile.
    if (route.waypoints.size() < 2 || m_runningComputations.contains(route.id))
        return;
    if (route.navigationSegments.isEmpty()) {
        requestComputeSegments(route.id);
        return;
    }
    // Legs laid straight for want of their road are asked again, as long as none of their asks is on its way.
    if (route.movementMode == MovementMode::direct || !m_directions || m_seekingStandIns.contains(route.id))
        return;
    if (route.navigationSegments.size() < measureInBackgroundPoints) {
        askRoadsOfStandIns(route.id, route.movementMode, standInLegs(route.navigationSegments));
        return;
    }
    // A recorded drive's half a million legs are looked through on a worker, not on the window's thread; only the
    // worker holds them, so a list replaced meanwhile is let go there too.
    m_seekingStandIns.insert(route.id);
    auto seeking = runInBackground([segments = route.navigationSegments] { return standInLegs(segments); });
    auto flow = [](QPointer<MainScene> self, QString routeId, MovementMode mode,
                   QCoro::Task<QList<std::pair<Waypoint, Waypoint>>> seeking, const void* looked,
                   qsizetype lookedCount) -> QCoro::Task<> {
        QList<std::pair<Waypoint, Waypoint>> legs = co_await std::move(seeking);
        if (!self)
            co_return;
        self->m_seekingStandIns.remove(routeId);
        const qsizetype index = indexById(self->m_storage.routes(), routeId);
        // Edited, recomputed or deleted meanwhile: what is stored now has its own legs. (Each road also goes only into
        // a leg that is still its straight line.)
        if (index < 0 || self->m_runningComputations.contains(routeId))
            co_return;
        const Route& now = self->m_storage.routes()[index];
        if (now.navigationSegments.constData() != looked || now.navigationSegments.size() != lookedCount
            || now.movementMode != mode)
            co_return;
        self->askRoadsOfStandIns(routeId, mode, std::move(legs));
    };
    detachTask(flow(QPointer<MainScene>(this), route.id, route.movementMode, std::move(seeking),
                    route.navigationSegments.constData(), route.navigationSegments.size()),
               "路線軌跡計算");
}

void MainScene::askRoadsOfStandIns(const QString& routeId, MovementMode mode, QList<std::pair<Waypoint, Waypoint>> legs)
{
    // A recorded drive's legs are never asked of the router one by one; nor are a straight route's.
    if (legs.isEmpty() || legs.size() > maxRoutedLegs || mode == MovementMode::direct || !m_directions)
        return;
    detachTask(askStandInRoads(routeId, mode, std::move(legs)), "路線軌跡計算");
}

void MainScene::reportStraightLegs(const QString& routeId, const std::optional<QString>& passing,
                                   const std::optional<QString>& lasting)
{
    // A route whose roads cannot come says so once, not at every showing that asks for them again. "No road here"
    // lays legs straight for good and is told of its own: a time-out told before reads as passing.
    if (!passing && !lasting) {
        m_straightLegsReported.remove(routeId);
        m_noRoadReported.remove(routeId);
        return;
    }
    for (const auto& [failure, told] : {std::pair{passing, &m_straightLegsReported}, std::pair{lasting, &m_noRoadReported}}) {
        if (!failure || told->contains(routeId))
            continue;
        told->insert(routeId);
        m_logStore.warn(straightLegLogMessage(*failure));
    }
}

void MainScene::forwardSave(QFuture<bool> saved, const std::shared_ptr<QPromise<bool>>& promise)
{
    // Finished here when the save is already over (a ready answer): the end of the run may not turn again.
    if (saved.isFinished()) {
        promise->addResult(saved.resultCount() > 0 && saved.result());
        promise->finish();
        return;
    }
    saved.then(this, [promise](bool written) {
        promise->addResult(written);
        promise->finish();
    }).onCanceled(this, [promise] { promise->finish(); });
}

QFuture<bool> MainScene::saveOnceEditsAreIn(const QString& routeId, bool closeEditor)
{
    // The last edits of a recorded drive wait for copies of its lists that a worker makes: the route is saved with
    // them once they are in, rather than without them or by copying the drive on the window's thread.
    // One save waits at a time: an earlier one is made first.
    landWaitingRouteSave();
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    auto connection = std::make_shared<QMetaObject::Connection>();
    m_saveWaitingForEdits = [this, routeId, closeEditor, promise, connection] {
        QObject::disconnect(*connection);
        if (closeEditor && m_newRouteId == routeId)
            setNewRoute(std::nullopt, false);
        forwardSave(saveEditedRoute(routeId, true), promise);
    };
    const auto saveIfEditsAreIn = [this] {
        if (m_saveWaitingForEdits && !m_map.hasEditsWaiting())
            std::exchange(m_saveWaitingForEdits, {})();
    };
    // Told on the next turn, once the change that ended the wait is complete.
    *connection = connect(&m_map, &MainMapModel::routeCreationChanged, this, saveIfEditsAreIn, Qt::QueuedConnection);
    // Edits that were in before the wait was set up send no further word: looked at on the next turn as well, or
    // the check mark's save would wait for ever and hold every later click on it.
    if (!m_map.hasEditsWaiting())
        QMetaObject::invokeMethod(this, saveIfEditsAreIn, Qt::QueuedConnection);
    m_waitingRouteSave = promise->future();
    return m_waitingRouteSave;
}

QFuture<bool> MainScene::landWaitingRouteSave()
{
    if (!m_saveWaitingForEdits)
        return QtFuture::makeReadyFuture(true);
    const QFuture<bool> landing = m_waitingRouteSave;
    // Landing it can leave a save of its own waiting (a long route's legs to measure): that one lands too, here,
    // rather than wait for a worker a quit may not wait for.
    while (m_saveWaitingForEdits)
        std::exchange(m_saveWaitingForEdits, {})();
    return landing;
}

QFuture<bool> MainScene::saveEditedRoute(const QString& routeId, bool now)
{
    if (!now && m_map.hasEditsWaiting())
        return saveOnceEditsAreIn(routeId);
    const MainMapModel::FinishedRoute finished = m_map.finishRouteCreation();
    // The editor's length is the saved route's when it was measured, to the end, for these very lists.
    const bool editorMeasuredIt = m_routeEditLengthGeneration == m_routeEditMeasureGeneration
                                  && sameList(finished.points, m_routeEditMeasuredPoints)
                                  && sameList(finished.segments, m_routeEditMeasuredSegments);
    const qsizetype primaries = primaryCount(finished.points);
    if (primaries < 2) {
        appendLog(LogLevel::warn, {plain(QStringLiteral("路線至少需要 2 個必經點"))});
        return QtFuture::makeReadyFuture(false);
    }
    if (indexById(m_storage.routes(), routeId) < 0)
        return QtFuture::makeReadyFuture(false);
    // Roads the last edits asked for and did not get before the save: the route is saved with those legs straight
    // and asks for them itself, since the editor that asked is gone.
    QList<NavigationSegment> segments = finished.segments;
    QList<std::pair<Waypoint, Waypoint>> roadsToAsk =
        joinEveryPoint(finished.points, finished.isReturnToStart, finished.legsAwaitingRoads,
                       finished.movementMode != MovementMode::direct, segments);
    const bool measured = editorMeasuredIt && sameList(segments, finished.segments);
    if (measured || finished.points.size() < measureInBackgroundPoints)
        return storeEditedRoute(routeId, finished, segments, std::move(roadsToAsk),
                                measured ? m_routeEditLength : totalDistance(finished.points, segments));

    // A long route whose saved legs no one has measured yet (roads that came, or legs laid straight, after the
    // editor's last measure) is stored once a worker has measured them: its stored length is always that of its
    // legs. Meanwhile the map shows it, and the save waits like one waiting for the editor's last edits: a quit, or
    // another editor opening, lands it at once with a measure of its own.
    m_map.showRoute(finished.points, segments);
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    auto store = [this, routeId, finished, segments, roadsToAsk, promise](double length) mutable {
        forwardSave(storeEditedRoute(routeId, finished, segments, std::move(roadsToAsk), length, true), promise);
    };
    const quint64 serial = ++m_measuredSaveSerial;
    m_saveWaitingForEdits = [store, points = finished.points, segments]() mutable {
        store(MovementEngine::lengthOf(points, segments));
    };
    m_waitingRouteSave = promise->future();
    auto flow = [](QPointer<MainScene> self, quint64 serial, QList<Waypoint> points, QList<NavigationSegment> segments,
                   std::function<void(double)> store) -> QCoro::Task<> {
        auto measuring = runInBackground([points, segments] { return MovementEngine::lengthOf(points, segments); });
        const double length = co_await std::move(measuring);
        // Landed already (a quit, another editor): that landing measured and stored it.
        if (!self || serial != self->m_measuredSaveSerial || !self->m_saveWaitingForEdits)
            co_return;
        self->m_saveWaitingForEdits = {};
        store(length);
    };
    detachTask(flow(QPointer<MainScene>(this), serial, finished.points, segments, std::move(store)), "路線量測");
    return m_waitingRouteSave;
}

QFuture<bool> MainScene::storeEditedRoute(const QString& routeId, const MainMapModel::FinishedRoute& finished,
                                          const QList<NavigationSegment>& segments,
                                          QList<std::pair<Waypoint, Waypoint>> roadsToAsk, double length, bool shown)
{
    QList<Route> routes = m_storage.routes();
    const qsizetype index = indexById(routes, routeId);
    if (index < 0)
        return QtFuture::makeReadyFuture(false);
    const qsizetype primaries = primaryCount(finished.points);
    Route updated = routes[index];
    updated.waypoints = finished.points;
    updated.navigationSegments = segments;
    updated.isReturnToStart = finished.isReturnToStart;
    // A car route made a walk does not keep its car's speed, beyond what the walk's speed slider reaches.
    if (updated.movementMode != finished.movementMode)
        updated.speed = std::min(updated.speed, topSpeed(finished.movementMode));
    updated.movementMode = finished.movementMode;
    updated.totalDistanceMeters = length;
    updated.updatedAt = m_clock.currentDateTime();
    routes[index] = updated;
    m_storage.setRoutes(routes);
    // "已儲存" once the file holds it; until then the edit shows, and a failure says it is not saved.
    const QFuture<bool> saved = m_storage.saveRoutes();
    reportSave(saved, LocationStorage::routesFileName,
               QStringLiteral("無法儲存路線 ") + quoted(updated.name), [this, name = updated.name, primaries] {
                   appendLog(LogLevel::info, {plain(QStringLiteral("路線 ")), named(name),
                                              plain(QStringLiteral(" 已儲存，共 %1 個必經點").arg(primaries))});
               });
    // Shown already while its length was measured: a drive's lines are not made twice.
    if (!shown)
        m_map.showRoute(finished.points, segments);
    if (m_selectedRouteId == routeId)
        loadRouteForPlayback(updated);
    setSelectedRouteId(routeId);
    if (finished.isRecomputingLegs && finished.movementMode != MovementMode::direct)
        requestComputeSegments(routeId);
    else
        askRoadsOfStandIns(routeId, updated.movementMode, std::move(roadsToAsk));
    return saved;
}

QCoro::Task<> MainScene::askStandInRoads(QString routeId, MovementMode mode, QList<std::pair<Waypoint, Waypoint>> legs)
{
    QPointer<MainScene> self(this);
    ++m_runningComputations[routeId];
    setComputing(routeId, true);
    std::vector<QCoro::Task<LegRoad>> pending;
    const double timeoutSeconds = MapServiceSettings::load(m_defaults).timeoutSeconds;
    for (const auto& [from, to] : legs)
        pending.emplace_back(legRoadOrStraightLine(
            *m_directions,
            DirectionsRequest{{from.coordinate.latitude, from.coordinate.longitude},
                              {to.coordinate.latitude, to.coordinate.longitude},
                              mode == MovementMode::walk ? TransportType::walking : TransportType::automobile},
            timeoutSeconds));
    QList<LegRoad> roads;
    std::optional<QString> passing, lasting;
    for (auto& task : pending) {
        LegRoad road = co_await std::move(task);
        if (!self)
            co_return;
        if (road.failure) {
            std::optional<QString>& first = road.lasting ? lasting : passing;
            if (!first)
                first = road.failure;
        }
        roads.append(std::move(road));
    }
    reportStraightLegs(routeId, passing, lasting);

    QList<Route> routes = m_storage.routes();
    const qsizetype index = indexById(routes, routeId);
    // Where the route is in `routes` when they are stored (a long route's measure reads the list again).
    qsizetype at = index;
    // A road goes only into the straight leg it was asked for: the route deleted, edited again or given another
    // mode meanwhile keeps what it has now.
    bool changed = false;
    QList<NavigationSegment> landed;
    QList<std::pair<Waypoint, Waypoint>> landedEnds;
    if (index >= 0 && routes[index].movementMode == mode) {
        Route& route = routes[index];
        for (qsizetype k = 0; k < legs.size(); ++k) {
            const auto& [from, to] = legs[k];
            const LegRoad& road = roads[k];
            // A time-out, a network or a server that is down: the leg stays a stand-in, asked again next time.
            if (road.failure && !road.lasting)
                continue;
            const QList<CodableCoordinate> straight{from.coordinate, to.coordinate};
            // Found without writing: a recorded drive's legs are copied only when a road goes in.
            const QList<NavigationSegment>& legsNow = std::as_const(route.navigationSegments);
            for (qsizetype i = 0; i < legsNow.size(); ++i)
                if (legsNow[i].fromWaypointId == from.id) {
                    if (legsNow[i].toWaypointId == to.id && legsNow[i].coordinates == straight) {
                        NavigationSegment& leg = route.navigationSegments[i];
                        // No road there, as the service says: the straight line is the leg for good.
                        if (!road.failure) {
                            leg.coordinates.clear();
                            for (const LocationCoordinate& c : road.points)
                                leg.coordinates.append(CodableCoordinate{c.latitude, c.longitude});
                        }
                        leg.awaitsRoad = false;
                        landed.append(leg);
                        landedEnds.append(legs[k]);
                        changed = true;
                    }
                    break;
                }
        }
        if (changed && route.waypoints.size() < measureInBackgroundPoints) {
            route.totalDistanceMeters = totalDistance(route.waypoints, route.navigationSegments);
        } else if (changed) {
            // A long route's length with its roads is measured on a worker before they are stored, so the stored
            // length is always that of the stored legs. Stored, that is, while the route is still the one the
            // roads went into: changed meanwhile, its stand-ins are asked again the next time it is shown.
            const Route before = std::as_const(m_storage.routes())[index];
            auto measuring = runInBackground([points = route.waypoints, segments = route.navigationSegments] {
                return MovementEngine::lengthOf(points, segments);
            });
            const double length = co_await std::move(measuring);
            if (!self)
                co_return;
            const qsizetype now = indexById(m_storage.routes(), routeId);
            const Route* current = now >= 0 ? &std::as_const(m_storage.routes())[now] : nullptr;
            if (!current || !sameList(current->waypoints, before.waypoints)
                || !sameList(current->navigationSegments, before.navigationSegments)
                || current->movementMode != before.movementMode) {
                finishSegmentComputation(routeId);
                co_return;
            }
            Route landedRoute = route;
            routes = m_storage.routes();
            at = now;
            routes[at] = std::move(landedRoute);
            routes[at].totalDistanceMeters = length;
        }
        if (changed)
            routes[at].updatedAt = m_clock.currentDateTime();
    }
    if (changed) {
        const Route updated = routes[at];
        m_storage.setRoutes(routes);
        m_storage.saveRoutes();
        showLandedLegs(updated, landedEnds, landed);
    }
    finishSegmentComputation(routeId);
}

void MainScene::showLandedLegs(const Route& route, const QList<std::pair<Waypoint, Waypoint>>& ends,
                               const QList<NavigationSegment>& landed)
{
    // The editor open on the route takes the roads into its own legs (it owns the map's lines meanwhile); the
    // route shown, or playing, is shown and played with them.
    if (m_newRouteId == route.id && m_map.isCreatingRoute())
        m_map.layRoadsInEditor(route.movementMode, ends, landed);
    else if (m_selectedRouteId == route.id)
        m_map.showRoute(route.waypoints, route.navigationSegments);
    if (m_selectedRouteId == route.id)
        loadRouteForPlayback(route);
}

void MainScene::discardRouteEditing(bool editedExistingRoute, std::optional<QString> routeId)
{
    // The check mark came first: its save, waiting for the last edits, is made, not thrown away with the editor.
    if (m_saveWaitingForEdits && routeId && m_newRouteId == routeId) {
        landWaitingRouteSave();
        return;
    }
    if (!editedExistingRoute && routeId && indexById(m_storage.routes(), *routeId) >= 0) {
        QList<Route> routes = m_storage.routes();
        routes.erase(std::remove_if(routes.begin(), routes.end(), [&](const Route& r) { return r.id == *routeId; }),
                     routes.end());
        m_storage.setRoutes(routes);
        reportSave(m_storage.saveRoutes(), LocationStorage::routesFileName, QStringLiteral("無法儲存取消新增路線的變更"));
    }
    setNewRoute(std::nullopt, false);
    m_map.cancelRouteCreation();
    if (editedExistingRoute && routeId) {
        setSelectedRouteId(std::nullopt);
        later([this, id = *routeId] { reselectRouteAfterCancel(id); });
    }
    appendLog(LogLevel::info,
              {plain(editedExistingRoute ? QStringLiteral("取消編輯路線") : QStringLiteral("取消新增路線"))});
}

void MainScene::reselectRouteAfterCancel(const QString& routeId)
{
    const qsizetype index = indexById(m_storage.routes(), routeId);
    if (index < 0)
        return;
    const Route route = m_storage.routes()[index];
    setSelectedRouteId(route.id);
    selectRoute(route);
}

QString MainScene::defaultTransientRouteName() const
{
    return QStringLiteral("單次行進 ") + m_clock.currentDateTime().toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
}

QCoro::Task<> MainScene::saveTransientRoute()
{
    const std::optional<Route> draft = m_map.draftRoute();
    if (!draft || !m_routeNamePrompt || m_namingTrip)
        co_return;
    // The draft is taken now: a single trip that ends while the prompt is open clears it from the map, and the
    // save must still hold what the user saw when they asked for it.
    const Route snapshot = *draft;
    m_namingTrip = snapshot;
    const quint64 naming = ++m_namingGeneration;
    QPointer<MainScene> self(this);
    const RouteNamePrompt prompt = m_routeNamePrompt;
    const std::optional<QString> name = co_await prompt(defaultTransientRouteName());
    // A quit answered the prompt meanwhile (saved or dropped the trip): the prompt's own answer does nothing more.
    if (!self || naming != m_namingGeneration || !m_namingTrip)
        co_return;
    m_namingTrip.reset();
    if (name)
        storeTransientRoute(snapshot, *name);
}

QFuture<bool> MainScene::saveTripBeingNamedBeforeQuit(const QString& name)
{
    if (!m_namingTrip)
        return QtFuture::makeReadyFuture(false);
    const Route snapshot = *std::exchange(m_namingTrip, std::nullopt);
    return storeTransientRoute(snapshot, trimSpacesAndTabs(name));
}

void MainScene::dropTripBeingNamed()
{
    m_namingTrip.reset();
}

QFuture<bool> MainScene::storeTransientRoute(const Route& snapshot, const QString& name)
{
    const std::optional<Route> route = routeFromDraft(snapshot, name, m_clock.currentDateTime());
    if (!route)
        return QtFuture::makeReadyFuture(false);
    QList<Route> routes = m_storage.routes();
    routes.append(*route);
    m_storage.setRoutes(routes);
    const QFuture<bool> saved = m_storage.saveRoutes();

    QString suffix;
    if (!isRoutePlaying()) {
        m_map.clearDraftRoute();
        setInspectorVisible(true);
        setInspectorTab(InspectorTab::routes);
        setSelectedBookmarkId(std::nullopt);
        setSelectedRouteId(route->id);
    } else {
        suffix = QStringLiteral("（暫時路線仍在播放）");
    }
    // Saved is what the file holds: the line and the toast wait for the write, and a failure says only that.
    reportSave(saved, LocationStorage::routesFileName, QStringLiteral("無法儲存路線 ") + quoted(route->name),
               [this, name = route->name, points = route->waypoints.size(), suffix] {
                   appendLog(LogLevel::info, {plain(QStringLiteral("已儲存路線 ")), named(name),
                                              plain(QStringLiteral("（%1 個必經點）").arg(points) + suffix)});
                   showImportToast(QStringLiteral("已儲存路線：") + name + suffix);
               });
    return saved;
}

void MainScene::requestComputeSegments(const QString& routeId)
{
    const qsizetype index = indexById(m_storage.routes(), routeId);
    if (index < 0)
        return;
    const Route route = m_storage.routes()[index];
    if (route.waypoints.size() < 2)
        return;
    const quint64 generation = ++m_startedGeneration[routeId];
    ++m_runningComputations[routeId];
    setComputing(routeId, true);
    detachTask(computeRouteSegments(route.waypoints, route.movementMode, route.isReturnToStart, routeId, generation),
               "路線軌跡計算");
}

void MainScene::requestComputeSegmentsUnlessRunning(const QString& routeId)
{
    const qsizetype index = indexById(m_storage.routes(), routeId);
    if (index >= 0)
        askForMissingLegs(m_storage.routes()[index]);
}

QCoro::Task<> MainScene::computeRouteSegments(QList<Waypoint> waypoints, MovementMode mode, bool returnToStart,
                                              QString routeId, quint64 generation)
{
    QPointer<MainScene> self(this);
    const bool returnLeg = returnToStart && waypoints.size() >= 2 && waypoints.back().id != waypoints.front().id;
    const qsizetype legCount = waypoints.size() - 1 + (returnLeg ? 1 : 0);
    // A recorded track (thousands of points seconds apart) already follows its roads: asking the directions
    // service leg by leg would send it a request per point and hold the route for hours. Its legs are straight,
    // made with its length away from the window's thread.
    if (legCount > maxRoutedLegs || mode == MovementMode::direct || !m_directions) {
        if (legCount > maxRoutedLegs && mode != MovementMode::direct && m_directions)
            m_logStore.info(QStringLiteral("路線有 %1 段，視為已記錄的軌跡：路段以直線連接，不查詢道路路線").arg(legCount));
        if (waypoints.size() < measureInBackgroundPoints) {
            const QList<NavigationSegment> segments = straightSegments(waypoints, returnLeg);
            applyComputedSegments(segments, totalDistance(waypoints, segments), routeId, waypoints, mode,
                                  returnToStart, generation);
            co_return;
        }
        auto straight = runInBackground([waypoints, returnLeg] {
            QList<NavigationSegment> segments = straightSegments(waypoints, returnLeg);
            const double total = totalDistance(waypoints, segments);
            return std::pair{std::move(segments), total};
        });
        auto [segments, total] = co_await straight;
        if (!self)
            co_return;
        applyComputedSegments(segments, total, routeId, waypoints, mode, returnToStart, generation);
        co_return;
    }
    QList<std::pair<Waypoint, Waypoint>> legs;
    for (qsizetype i = 0; i + 1 < waypoints.size(); ++i)
        legs.append({waypoints[i], waypoints[i + 1]});
    if (returnLeg)
        legs.append({waypoints.back(), waypoints.front()});

    // Every request is started before the first answer is awaited, so the legs are computed together; the
    // answers are then taken in leg order, whatever order they arrive in. A failed leg is a straight line.
    std::vector<QCoro::Task<LegRoad>> pending;
    const double timeoutSeconds = MapServiceSettings::load(m_defaults).timeoutSeconds;
    for (const auto& [from, to] : legs) {
        const DirectionsRequest request{{from.coordinate.latitude, from.coordinate.longitude},
                                        {to.coordinate.latitude, to.coordinate.longitude},
                                        mode == MovementMode::walk ? TransportType::walking : TransportType::automobile};
        pending.emplace_back(legRoadOrStraightLine(*m_directions, request, timeoutSeconds));
    }
    QList<NavigationSegment> segments;
    std::optional<QString> passing, lasting;
    for (qsizetype i = 0; i < legs.size(); ++i) {
        const auto& [from, to] = legs[i];
        QList<CodableCoordinate> line{from.coordinate, to.coordinate};
        const LegRoad road = co_await std::move(pending[size_t(i)]);
        if (!self)
            co_return;
        if (road.failure) {
            std::optional<QString>& first = road.lasting ? lasting : passing;
            if (!first)
                first = road.failure;
        }
        if (road.points.size() >= 2) {
            line.clear();
            for (const LocationCoordinate& c : road.points)
                line.append(CodableCoordinate{c.latitude, c.longitude});
        }
        // Straight for want of its road (a time-out, a failed answer): marked, so the route asks again.
        segments.append(NavigationSegment{generateULID(), from.id, to.id, line, road.failure && !road.lasting});
    }
    // One line for the whole route, however many of its legs went straight (and one for legs without any road).
    reportStraightLegs(routeId, passing, lasting);
    applyComputedSegments(segments, totalDistance(waypoints, segments), routeId, waypoints, mode, returnToStart,
                          generation);
}

void MainScene::applyComputedSegments(const QList<NavigationSegment>& segments, double totalDistanceMeters,
                                      const QString& routeId, const QList<Waypoint>& computedFor, MovementMode mode,
                                      bool returnToStart, quint64 generation)
{
    QList<Route> routes = m_storage.routes();
    const qsizetype index = indexById(routes, routeId);
    // Legs belong to the points, mode and return leg they were asked for: a route edited meanwhile, or an
    // answer overtaken by a newer computation, must not overwrite what is stored now. A point dragged and saved
    // keeps its id but not its place, and legs asked for where it was would not meet it: both count, in order.
    // The same shared waypoint list holds the same points: a recorded drive's are not listed twice to find that out.
    const auto samePoints = [&computedFor](const QList<Waypoint>& stored) {
        return (stored.size() == computedFor.size() && stored.constData() == computedFor.constData())
               || std::equal(stored.cbegin(), stored.cend(), computedFor.cbegin(), computedFor.cend(),
                             [](const Waypoint& a, const Waypoint& b) {
                                 return a.id == b.id && a.coordinate == b.coordinate;
                             });
    };
    const bool current = index >= 0 && samePoints(std::as_const(routes)[index].waypoints) &&
                         routes[index].movementMode == mode && routes[index].isReturnToStart == returnToStart &&
                         generation > m_appliedGeneration.value(routeId);
    if (current) {
        m_appliedGeneration[routeId] = generation;
        Route updated = routes[index];
        updated.navigationSegments = segments;
        updated.totalDistanceMeters = totalDistanceMeters;
        updated.updatedAt = m_clock.currentDateTime();
        routes[index] = updated;
        m_storage.setRoutes(routes);
        m_storage.saveRoutes();
        // The editor takes them only from a route that asks its legs of the router, not a recorded track's.
        QList<std::pair<Waypoint, Waypoint>> ends;
        if (m_newRouteId == routeId && segments.size() <= maxRoutedLegs)
            for (qsizetype i = 0; i < segments.size(); ++i)
                ends.append({computedFor[i], i + 1 < computedFor.size() ? computedFor[i + 1] : computedFor.front()});
        showLandedLegs(updated, ends, ends.isEmpty() ? QList<NavigationSegment>{} : segments);
        appendLog(LogLevel::debug, {plain(QStringLiteral("路線 ")), named(updated.name),
                                    plain(QStringLiteral(" 軌跡計算完成（%1 段）").arg(segments.size()))});
    }
    finishSegmentComputation(routeId);
}

void MainScene::loadRouteForPlayback(const Route& route)
{
    const quint64 generation = ++m_measureGeneration;
    if (route.waypoints.size() < measureInBackgroundPoints) {
        m_simulationViewModel->loadRoute(route);
        return;
    }
    // Until the measuring is done no route is loaded, so nothing plays the one chosen before; the route playing
    // now, given again with its legs, plays on until its new measure takes over.
    const std::optional<Route>& current = m_simulationViewModel->currentRoute();
    if (!(current && current->id == route.id && m_simulationViewModel->isPlaybackActive()))
        m_simulationViewModel->clearCurrentRoute();
    auto flow = [](QPointer<MainScene> self, Route route, quint64 generation) -> QCoro::Task<> {
        auto measuring = runInBackground([route] { return MovementEngine(route); });
        MovementEngine engine = co_await measuring;
        // Another route chosen meanwhile, or this one cleared: its measure is not wanted.
        if (!self || generation != self->m_measureGeneration)
            co_return;
        self->m_simulator.adoptEngine(route, std::move(engine));
        self->m_simulationViewModel->loadRoute(route);
    };
    detachTask(flow(QPointer<MainScene>(this), route, generation), "路線量測");
}

void MainScene::scheduleRouteEditMeasure()
{
    if (m_routeEditMeasureQueued)
        return;
    m_routeEditMeasureQueued = true;
    // A long route is measured a moment after the change: the map redraws the edit first, without this measure
    // taking the cores it projects on, and the roads the edit asked for often come in by then.
    if (m_map.routeCreationAllPoints().size() >= measureInBackgroundPoints)
        QTimer::singleShot(kLongRouteMeasureDelayMs, this, [this] { measureRouteEdit(); });
    else
        later([this] { measureRouteEdit(); });
}

void MainScene::measureRouteEdit()
{
    m_routeEditMeasureQueued = false;
    QList<Waypoint> points = m_map.isCreatingRoute() ? m_map.routeCreationAllPoints() : QList<Waypoint>{};
    QList<NavigationSegment> segments = m_map.isCreatingRoute() ? m_map.routeCreationSegments()
                                                                : QList<NavigationSegment>{};
    // Most changes (the undo flags, the computing flag, the mode before its legs arrive) leave the lists as they are.
    if (sameList(points, m_routeEditMeasuredPoints) && sameList(segments, m_routeEditMeasuredSegments))
        return;
    const quint64 generation = ++m_routeEditMeasureGeneration;
    // The lists measured before are often their only holders left (a drive's editor went on with copies, or closed):
    // a recorded drive's are let go on a worker, not on the window's thread.
    QList<Waypoint> measuredPoints = std::exchange(m_routeEditMeasuredPoints, points);
    QList<NavigationSegment> measuredSegments = std::exchange(m_routeEditMeasuredSegments, segments);
    if (measuredPoints.size() >= measureInBackgroundPoints || measuredSegments.size() >= measureInBackgroundPoints)
        letGoOnWorker(std::pair(std::move(measuredPoints), std::move(measuredSegments)));
    if (points.size() < 2) {
        m_routeEditLengthGeneration = generation;
        setRouteEditLength(0);
        return;
    }
    if (points.size() < measureInBackgroundPoints) {
        m_routeEditLengthGeneration = generation;
        setRouteEditLength(totalDistance(points, segments));
        return;
    }
    auto flow = [](QPointer<MainScene> self, QList<Waypoint> points, QList<NavigationSegment> segments,
                   quint64 generation) -> QCoro::Task<> {
        auto measuring = runInBackground([points, segments] { return MovementEngine::lengthOf(points, segments); });
        const double length = co_await measuring;
        if (self && generation == self->m_routeEditMeasureGeneration) {
            self->m_routeEditLengthGeneration = generation;
            self->setRouteEditLength(length);
        }
    };
    detachTask(flow(QPointer<MainScene>(this), std::move(points), std::move(segments), generation), "路線量測");
}

void MainScene::setRouteEditLength(double metres)
{
    if (m_routeEditLength == metres)
        return;
    m_routeEditLength = metres;
    Q_EMIT routeEditTotalDistanceMetersChanged();
}

void MainScene::finishSegmentComputation(const QString& routeId)
{
    // "Computing" stays on until the last computation of the route has ended.
    if (--m_runningComputations[routeId] > 0)
        return;
    m_runningComputations.remove(routeId);
    setComputing(routeId, false);
}
} // namespace orvex
