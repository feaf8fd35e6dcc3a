// The lists of the route being built: finding a point or a leg, changing them where they change, and the spare
// copies that let a recorded drive's edit write into a list no one else shares.
#include "Orvex/Map/MapViewModel.h"

#include "Orvex/Map/MapViewModelSupport.h"
#include "Orvex/Platform/Async.h"

#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace orvex {

using namespace mapviewmodel;

namespace {

// Legs made from the points share their ids' text: most are known the same without reading it. Ids made in one
// run share their leading time part, and their last character tells most apart before the whole text is compared:
// a deletion on a recorded drive reads every leg's ids once or twice.
bool sameId(const QString& a, const QString& b)
{
    const qsizetype n = a.size();
    if (n != b.size())
        return false;
    if (a.constData() == b.constData())
        return true;
    return n == 0 || (a.constData()[n - 1] == b.constData()[n - 1] && a == b);
}

// How far from its hint an item is looked for before every item is read.
constexpr qsizetype kNearHint = 4;

// Legs in order narrow a search to the neighbours without a leg; beyond this many the search reads every leg.
constexpr qsizetype kOrderedWindow = 64;

template<class T, class Match>
int findNear(const QList<T>& items, qsizetype hint, Match match)
{
    if (hint >= 0) {
        const qsizetype begin = std::max<qsizetype>(0, hint - kNearHint);
        const qsizetype end = std::min(items.size(), hint + kNearHint + 1);
        for (qsizetype i = begin; i < end; ++i)
            if (match(items[i]))
                return int(i);
    }
    for (qsizetype i = 0; i < items.size(); ++i)
        if (match(items[i]))
            return int(i);
    return -1;
}

template<class T>
void spliceInPlace(QList<T>& list, qsizetype at, qsizetype count, QList<T> with)
{
    const qsizetype common = std::min(count, with.size());
    for (qsizetype i = 0; i < common; ++i)
        list[at + i] = std::move(with[i]);
    if (count > common)
        list.remove(at + common, count - common);
    for (qsizetype i = common; i < with.size(); ++i)
        list.insert(at + i, std::move(with[i]));
}

// A copy with room to grow. A list without any is reallocated whole by the first insert, on the window's thread,
// and the fresh pages of a recorded drive's list take a tenth of a second and more to touch; made here, on a
// worker, the pages are touched there and a stopover or two later fit.
constexpr qsizetype kSpareRoom = 1024;

// Spare copies are asked for this long after the lists were written, once the map has drawn the change.
constexpr int kSpareCopyDelayMs = 500;

template<class T>
std::shared_ptr<QList<T>> copyWithRoom(const QList<T>& source)
{
    auto copy = std::make_shared<QList<T>>();
    copy->reserve(source.size() + kSpareRoom);
    for (const T& item : source)
        copy->append(item);
    return copy;
}

} // namespace

bool mapviewmodel::legsJoinNeighboursInOrder(const QList<Waypoint>& points, const QList<NavigationSegment>& legs)
{
    qsizetype next = 0;
    for (const NavigationSegment& leg : legs) {
        while (next + 1 < points.size() && !sameId(points[next].id, leg.fromWaypointId))
            ++next;
        if (next + 1 >= points.size() || !sameId(points[next + 1].id, leg.toWaypointId))
            return false;
        ++next;
    }
    return true;
}

int MapViewModel::pointIndex(const QString& id, qsizetype hint) const
{
    return findNear(std::as_const(m_points), hint, [&id](const Waypoint& p) { return sameId(p.id, id); });
}

int MapViewModel::waypointPosition(int index) const
{
    const QList<Waypoint>& points = std::as_const(m_points);
    int k = 0;
    for (int i = 0; i < points.size(); ++i) {
        if (points[i].type != WaypointType::waypoint)
            continue;
        if (k++ == index)
            return i;
    }
    return -1;
}

int MapViewModel::segmentIndex(const QString& from, const QString& to, qsizetype hint) const
{
    if (hint >= 0 && legsInOrder() && legGaps() <= kOrderedWindow) {
        // In order, a leg sits at most legGaps() before its start among the points: the start is looked for near
        // the hint, and the leg, or the want of one, is then known from a few legs.
        const QList<Waypoint>& points = std::as_const(m_points);
        const QList<NavigationSegment>& legs = std::as_const(m_segments);
        const qsizetype gaps = legGaps();
        const qsizetype end = std::min(points.size() - 1, hint + gaps + kNearHint + 1);
        for (qsizetype k = std::max<qsizetype>(0, hint - kNearHint); k < end; ++k) {
            if (!sameId(points[k].id, from))
                continue;
            if (!sameId(points[k + 1].id, to))
                break;
            for (qsizetype i = std::max<qsizetype>(0, k - gaps); i <= std::min(k, legs.size() - 1); ++i)
                if (sameId(legs[i].fromWaypointId, from) && sameId(legs[i].toWaypointId, to))
                    return int(i);
            return -1;
        }
    }
    return findNear(std::as_const(m_segments), hint, [&](const NavigationSegment& s) {
        return sameId(s.fromWaypointId, from) && sameId(s.toWaypointId, to);
    });
}

qsizetype MapViewModel::legPositionFor(const QString& from, qsizetype hint) const
{
    const QList<Waypoint>& points = std::as_const(m_points);
    const int p = pointIndex(from, hint);
    if (p >= 0 && legsInOrder() && legGaps() <= kOrderedWindow) {
        // In order, the legs before it start before it and sit at most legGaps() before their start: the place is
        // found even when neither neighbour has its leg yet (a road on its way), which would put it at the end.
        for (qsizetype i = std::max<qsizetype>(0, p - legGaps()); i < std::min<qsizetype>(p + 1, m_segments.size()); ++i)
            if (const qsizetype start = orderedLegStart(i); start < 0 || start >= p)
                return i;
        return std::min<qsizetype>(p + 1, m_segments.size());
    }
    if (p > 0) {
        const int into = segmentIndex(points[p - 1].id, from, p - 1);
        if (into >= 0)
            return into + 1;
    }
    if (p >= 0 && p + 2 < points.size()) {
        const int next = segmentIndex(points[p + 1].id, points[p + 2].id, p + 1);
        if (next >= 0)
            return next;
    }
    return m_segments.size();
}

void MapViewModel::splicePoints(qsizetype at, qsizetype count, QList<Waypoint> with)
{
    if (count == 0 && with.isEmpty())
        return;
    // The waypoint count follows the points taken out and put in, rather than being taken again over them all.
    const bool counted = m_waypointCountRevision == m_pointsRevision;
    const auto isWaypoint = [](const Waypoint& p) { return p.type == WaypointType::waypoint; };
    if (counted)
        m_waypointCount += std::count_if(with.cbegin(), with.cend(), isWaypoint)
                           - std::count_if(m_points.cbegin() + at, m_points.cbegin() + at + count, isWaypoint);
    spliceInPlace(m_points, at, count, std::move(with));
    ++m_pointsRevision;
    if (counted)
        m_waypointCountRevision = m_pointsRevision;
    Q_EMIT routeCreationChanged();
}

void MapViewModel::spliceSegments(qsizetype at, qsizetype count, QList<NavigationSegment> with)
{
    if (count == 0 && with.isEmpty())
        return;
    spliceInPlace(m_segments, at, count, std::move(with));
    ++m_segmentsRevision;
    Q_EMIT routeCreationChanged();
}

std::optional<qsizetype> MapViewModel::removeLegsTouching(const QStringList& ids, qsizetype begin, qsizetype end)
{
    const QList<NavigationSegment>& segments = std::as_const(m_segments);
    const auto touches = [&ids](const NavigationSegment& s) {
        return std::any_of(ids.begin(), ids.end(), [&s](const QString& id) {
            return sameId(s.fromWaypointId, id) || sameId(s.toWaypointId, id);
        });
    };
    // Every leg is read (a leg out of order still goes), but only the runs of those that go are moved.
    QList<std::pair<qsizetype, qsizetype>> runs;
    for (qsizetype i = begin; i < (end < 0 ? segments.size() : end); ++i) {
        if (!touches(segments[i]))
            continue;
        if (!runs.isEmpty() && runs.last().first + runs.last().second == i)
            ++runs.last().second;
        else
            runs.append({i, 1});
    }
    if (runs.isEmpty())
        return std::nullopt;
    for (qsizetype r = runs.size() - 1; r >= 0; --r)
        spliceSegments(runs[r].first, runs[r].second, {});
    return runs.first().first;
}

std::optional<qsizetype> MapViewModel::removeLegsOfPoints(qsizetype first, qsizetype last)
{
    const QList<Waypoint>& points = std::as_const(m_points);
    QStringList ids;
    for (qsizetype i = first; i <= last; ++i)
        ids.append(points[i].id);
    if (!legsInOrder() || legGaps() > kOrderedWindow)
        return removeLegsTouching(ids);
    // In order, the legs of these points start from the point before them to the last of them, and each sits at
    // most legGaps() before its start: only those legs are read, and taking them out keeps the order.
    const std::optional<qsizetype> removed = removeLegsTouching(
        ids, std::max<qsizetype>(0, first - 1 - legGaps()), std::min(m_segments.size(), last + 1));
    markLegsInOrder();
    return removed;
}

bool MapViewModel::legsInOrder() const
{
    return m_legsInOrderPoints == m_pointsRevision && m_legsInOrderSegments == m_segmentsRevision;
}

void MapViewModel::markLegsInOrder()
{
    m_legsInOrderPoints = m_pointsRevision;
    m_legsInOrderSegments = m_segmentsRevision;
}

qsizetype MapViewModel::legGaps() const
{
    return std::max<qsizetype>(0, m_points.size() - 1 - m_segments.size());
}

qsizetype MapViewModel::orderedLegStart(qsizetype i) const
{
    const QList<Waypoint>& points = std::as_const(m_points);
    const NavigationSegment& leg = std::as_const(m_segments)[i];
    const qsizetype end = std::min(points.size() - 1, i + legGaps() + 1);
    for (qsizetype k = i; k < end; ++k)
        if (sameId(points[k].id, leg.fromWaypointId) && sameId(points[k + 1].id, leg.toWaypointId))
            return k;
    return -1;
}

bool MapViewModel::legKeepsOrder(qsizetype i) const
{
    if (legGaps() > kOrderedWindow)
        return false;
    const qsizetype start = orderedLegStart(i);
    if (start < 0)
        return false;
    if (i > 0) {
        const qsizetype before = orderedLegStart(i - 1);
        if (before < 0 || before >= start)
            return false;
    }
    if (i + 1 < m_segments.size() && orderedLegStart(i + 1) <= start)
        return false;
    return true;
}

void MapViewModel::insertLeg(qsizetype at, NavigationSegment leg)
{
    const bool ordered = legsInOrder();
    spliceSegments(at, 0, {std::move(leg)});
    if (ordered && legKeepsOrder(at))
        markLegsInOrder();
}

void MapViewModel::checkLegOrder()
{
    if (!m_isCreatingRoute || m_legOrderCheckInFlight || legsInOrder() || m_segments.size() < queuedPolylineRefreshFrom)
        return;
    m_legOrderCheckInFlight = true;
    auto flow = [](QPointer<MapViewModel> self, QList<Waypoint> points, QList<NavigationSegment> legs,
                   quint64 pointsAt, quint64 legsAt) -> QCoro::Task<> {
        // The lists are let go of on the worker: an edit meanwhile may have left this the last hold on them.
        auto checking = runInBackground([points = std::move(points), legs = std::move(legs)]() mutable {
            const bool inOrder = legsJoinNeighboursInOrder(points, legs);
            points = {};
            legs = {};
            return inOrder;
        });
        const bool inOrder = co_await checking;
        if (!self)
            co_return;
        self->m_legOrderCheckInFlight = false;
        if (!self->m_isCreatingRoute)
            co_return;
        if (pointsAt == self->m_pointsRevision && legsAt == self->m_segmentsRevision) {
            if (inOrder)
                self->markLegsInOrder();
        } else {
            self->checkLegOrder();
        }
    };
    detachTask(flow(QPointer<MapViewModel>(this), m_points, m_segments, m_pointsRevision, m_segmentsRevision),
               "路段順序");
}

namespace {

// A copy an edit waits for is made at the window's own priority: on the background pool, which yields to everything
// else, a busy machine would keep the user's stopover waiting for seconds.
template<class T>
QCoro::Task<std::shared_ptr<QList<T>>> spareCopyOf(QList<T> source, bool waited,
                                                  std::function<void(const void*)> observer)
{
    auto make = [source = std::move(source), observer = std::move(observer)] {
        std::shared_ptr<QList<T>> copy = copyWithRoom(source);
        if (observer)
            observer(copy->constData());
        return copy;
    };
    if (waited)
        co_return co_await QtConcurrent::run(waitedWorkPool(), std::move(make));
    co_return co_await runInBackground(std::move(make));
}

} // namespace

template<class T>
void MapViewModel::prepareSpare(SpareList<T> MapViewModel::*spare, const QList<T> MapViewModel::*list,
                                const quint64 MapViewModel::*revision, const char* what)
{
    // One copy at a time, and one more at the window's priority when an edit waits for it.
    const bool waited = !m_waitingChanges.isEmpty();
    SpareList<T>& slot = this->*spare;
    if (!m_isCreatingRoute || (this->*list).size() < queuedPolylineRefreshFrom || slot.fits(this->*revision)
        || (slot.inFlight > 0 && (!waited || slot.waitedInFlight)))
        return;
    ++slot.inFlight;
    slot.waitedInFlight = slot.waitedInFlight || waited;
    auto flow = [](QPointer<MapViewModel> self, SpareList<T> MapViewModel::*spare,
                   const quint64 MapViewModel::*revision, QList<T> source, quint64 madeAt, bool waited,
                   std::function<void(const void*)> observer) -> QCoro::Task<> {
        std::shared_ptr<QList<T>> copy = co_await spareCopyOf(std::move(source), waited, std::move(observer));
        if (self) {
            SpareList<T>& slot = self.data()->*spare;
            --slot.inFlight;
            if (waited)
                slot.waitedInFlight = false;
            if (self->m_isCreatingRoute && madeAt == self.data()->*revision) {
                std::swap(slot.copy, copy);
                slot.revision = madeAt;
            }
            // The edits run on a turn of their own. A copy a worker finished before it was awaited lands inside the
            // call that asked for it: run there, the edit that is being put off would be made before that call
            // returns, and whoever waits for the edit (the check mark's save) would wait for a change already told.
            QMetaObject::invokeMethod(self.data(), [self] {
                if (self)
                    self->runWaitingChanges();
            }, Qt::QueuedConnection);
        }
        letGoOnWorker(std::move(copy));
    };
    detachTask(flow(QPointer<MapViewModel>(this), spare, revision, this->*list, this->*revision, waited,
                    m_listCopyObserver),
               what);
}

void MapViewModel::prepareSparePoints()
{
    prepareSpare(&MapViewModel::m_sparePoints, &MapViewModel::m_points, &MapViewModel::m_pointsRevision,
                 "必經點複本");
}

void MapViewModel::prepareSpareSegments()
{
    // The legs as the points: a stopover or a deletion splices the list the moment the undo step is taken, and
    // the step shares it; the copy made beforehand on a worker is what the editor goes on with.
    prepareSpare(&MapViewModel::m_spareSegments, &MapViewModel::m_segments, &MapViewModel::m_segmentsRevision,
                 "路段複本");
}

void MapViewModel::scheduleSpareCopies()
{
    if (m_spareCopiesScheduled || !m_isCreatingRoute
        || (m_points.size() < queuedPolylineRefreshFrom && m_segments.size() < queuedPolylineRefreshFrom))
        return;
    m_spareCopiesScheduled = true;
    // Made once the edit has been drawn, not beside the map's own work on it.
    QTimer::singleShot(kSpareCopyDelayMs, this, [this] {
        m_spareCopiesScheduled = false;
        prepareSparePoints();
        prepareSpareSegments();
        checkLegOrder();
    });
}

// --- changes that wait for the copies ------------------------------------------------------------------------------

bool MapViewModel::listsReady(ListsNeed need) const
{
    if (need == ListsNeed::order)
        return true;
    // A short list is copied here in no time; a drive's is written only where nothing else holds it.
    const auto ready = [need](const auto& list, const auto& spare, quint64 revision) {
        return list.size() < queuedPolylineRefreshFrom || spare.fits(revision)
               || (need != ListsNeed::undoStep && list.isDetached());
    };
    const bool legs = ready(m_segments, m_spareSegments, m_segmentsRevision);
    if (need == ListsNeed::legs)
        return legs;
    return legs && ready(m_points, m_sparePoints, m_pointsRevision);
}

void MapViewModel::takeSparesWhereShared(ListsNeed need)
{
    // An undo step takes the copies itself, whether or not the lists are shared now: the step will share them.
    if (need == ListsNeed::order || need == ListsNeed::undoStep)
        return;
    if (!m_segments.isDetached())
        takeSpare(m_segments, m_spareSegments, m_segmentsRevision);
    if (need == ListsNeed::lists && !m_points.isDetached())
        takeSpare(m_points, m_sparePoints, m_pointsRevision);
}

bool MapViewModel::putOffChange(ListsNeed need, std::function<void()> change)
{
    if (std::exchange(m_changeAdmitted, false))
        return false;
    if (m_waitingChanges.isEmpty() && listsReady(need)) {
        takeSparesWhereShared(need);
        return false;
    }
    const bool first = m_waitingChanges.isEmpty();
    m_waitingChanges.append({need, std::move(change)});
    prepareSparePoints();
    prepareSpareSegments();
    // The undo button and a save wanting the edits hear that some wait.
    if (first)
        Q_EMIT routeCreationChanged();
    return true;
}

void MapViewModel::runChange(ListsNeed need, const std::function<void()>& change)
{
    takeSparesWhereShared(need);
    m_changeAdmitted = true;
    change();
    m_changeAdmitted = false;
}

void MapViewModel::runWaitingChanges()
{
    if (m_waitingChanges.isEmpty())
        return;
    while (!m_waitingChanges.isEmpty()) {
        const ListsNeed need = m_waitingChanges.constFirst().first;
        if (!listsReady(need)) {
            // A copy made for lists changed since it was asked for: another for the lists as they are now.
            prepareSparePoints();
            prepareSpareSegments();
            return;
        }
        const std::function<void()> change = m_waitingChanges.takeFirst().second;
        runChange(need, change);
    }
    // Every choice has landed: the model's own values are the user's.
    forgetChosenSettings();
    Q_EMIT routeCreationChanged();
}

QString MapViewModel::idOfWaypointIfWaiting(int index) const
{
    // The waypoint meant is the one at that place now, before the edits waiting ahead of it: found again by its id
    // when its turn comes. Looked up only when it will wait.
    if (m_changeAdmitted || (m_waitingChanges.isEmpty() && listsReady(ListsNeed::undoStep)))
        return QString();
    const int p = waypointPosition(index);
    return p >= 0 ? std::as_const(m_points)[p].id : QString();
}

int MapViewModel::waypointIndexOf(const QString& id) const
{
    int index = 0;
    for (const Waypoint& p : std::as_const(m_points)) {
        if (p.type != WaypointType::waypoint)
            continue;
        if (sameId(p.id, id))
            return index;
        ++index;
    }
    return -1;
}

void MapViewModel::whenLegsWritable(std::function<void()> change)
{
    if (putOffChange(ListsNeed::legs, [this, change] { whenLegsWritable(change); }))
        return;
    change();
}

QList<MapPolyline> MapViewModel::linesToEdit()
{
    if (m_spareLines && m_spareLinesRevision == m_linesRevision)
        return std::move(*std::exchange(m_spareLines, {}));
    return m_navigationRoutePolylines;
}

void MapViewModel::prepareSpareLines()
{
    if (!m_isCreatingRoute || m_spareLinesInFlight || m_navigationRoutePolylines.size() < queuedPolylineRefreshFrom
        || (m_spareLines && m_spareLinesRevision == m_linesRevision))
        return;
    m_spareLinesInFlight = true;
    using Lines = std::shared_ptr<QList<MapPolyline>>;
    auto flow = [](QPointer<MapViewModel> self, QList<MapPolyline> source, quint64 revision) -> QCoro::Task<> {
        auto copying = runInBackground([source] { return copyWithRoom(source); });
        Lines copy = co_await copying;
        source = {};
        if (self) {
            self->m_spareLinesInFlight = false;
            if (self->m_isCreatingRoute && revision == self->m_linesRevision) {
                std::swap(self->m_spareLines, copy);
                self->m_spareLinesRevision = revision;
            }
        }
        letGoOnWorker(std::move(copy));
    };
    detachTask(flow(QPointer<MapViewModel>(this), m_navigationRoutePolylines, m_linesRevision), "路線線條複本");
}

} // namespace orvex
