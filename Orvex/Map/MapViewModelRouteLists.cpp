// The lists of the route being built: finding a point or a leg, changing them where they change, and the spare
// copies that let a recorded drive's edit write into a list no one else shares.
#include "Orvex/Map/MapViewModel.h"

#include "Orvex/Map/MapViewModelSupport.h"
#include "Orvex/Platform/Async.h"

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
    return findNear(std::as_const(m_segments), hint, [&](const NavigationSegment& s) {
        return sameId(s.fromWaypointId, from) && sameId(s.toWaypointId, to);
    });
}

qsizetype MapViewModel::legPositionFor(const QString& from, qsizetype hint) const
{
    const QList<Waypoint>& points = std::as_const(m_points);
    const int p = pointIndex(from, hint);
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

std::optional<qsizetype> MapViewModel::removeLegsTouching(const QStringList& ids)
{
    const QList<NavigationSegment>& segments = std::as_const(m_segments);
    const auto touches = [&ids](const NavigationSegment& s) {
        return std::any_of(ids.begin(), ids.end(), [&s](const QString& id) {
            return sameId(s.fromWaypointId, id) || sameId(s.toWaypointId, id);
        });
    };
    // Every leg is read (a leg out of order still goes), but only the runs of those that go are moved.
    QList<std::pair<qsizetype, qsizetype>> runs;
    for (qsizetype i = 0; i < segments.size(); ++i) {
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

void MapViewModel::prepareSparePoints()
{
    if (!m_isCreatingRoute || m_sparePointsInFlight || m_points.size() < queuedPolylineRefreshFrom
        || (m_sparePoints && m_sparePointsRevision == m_pointsRevision))
        return;
    m_sparePointsInFlight = true;
    using Points = std::shared_ptr<QList<Waypoint>>;
    auto flow = [](QPointer<MapViewModel> self, QList<Waypoint> source, quint64 revision) -> QCoro::Task<> {
        auto copying = runInBackground([source] { return copyWithRoom(source); });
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

void MapViewModel::prepareSpareSegments()
{
    // The legs as the points: a stopover or a deletion splices the list the moment the undo step is taken, and
    // the step shares it; the copy made beforehand on a worker is what the editor goes on with.
    if (!m_isCreatingRoute || m_spareSegmentsInFlight || m_segments.size() < queuedPolylineRefreshFrom
        || (m_spareSegments && m_spareSegmentsRevision == m_segmentsRevision))
        return;
    m_spareSegmentsInFlight = true;
    using Legs = std::shared_ptr<QList<NavigationSegment>>;
    auto flow = [](QPointer<MapViewModel> self, QList<NavigationSegment> source, quint64 revision) -> QCoro::Task<> {
        auto copying = runInBackground([source] { return copyWithRoom(source); });
        Legs copy = co_await copying;
        source = {};
        if (self) {
            self->m_spareSegmentsInFlight = false;
            if (self->m_isCreatingRoute && revision == self->m_segmentsRevision) {
                std::swap(self->m_spareSegments, copy);
                self->m_spareSegmentsRevision = revision;
            }
        }
        backgroundPool()->start([copy = std::move(copy)]() mutable { copy.reset(); });
    };
    detachTask(flow(QPointer<MapViewModel>(this), m_segments, m_segmentsRevision), "路段複本");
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
        backgroundPool()->start([copy = std::move(copy)]() mutable { copy.reset(); });
    };
    detachTask(flow(QPointer<MapViewModel>(this), m_navigationRoutePolylines, m_linesRevision), "路線線條複本");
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
        auto copying = runInBackground([source] { return copyWithRoom(source); });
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

} // namespace orvex
