#include "Orvex/Simulation/MovementEngine.h"

#include "Orvex/Platform/Async.h"

#include <GeographicLib/Geodesic.hpp>

#include <QHash>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace orvex {

namespace {
constexpr double kPointTolerance = 1e-7;

// A point the geodesic cannot measure (NaN, infinite, a latitude past a pole) would poison every distance after
// it, so it is left out of the polyline.
bool isUsable(const CodableCoordinate& c)
{
    return std::isfinite(c.latitude) && std::isfinite(c.longitude) && std::fabs(c.latitude) <= 90.0;
}

// Linear in degrees. A stretch whose longitudes lie more than half the globe apart crosses the 180th meridian (its
// geodesic, which measured it, goes that way): it is walked the short way round and the result wrapped back into
// (-180, 180]. Every other stretch keeps the plain arithmetic, so its positions stay exactly what they always were.
CodableCoordinate interpolate(const CodableCoordinate& a, const CodableCoordinate& b, double t)
{
    const double latitude = a.latitude + (b.latitude - a.latitude) * t;
    const double deltaLongitude = b.longitude - a.longitude;
    if (std::fabs(deltaLongitude) <= 180.0)
        return CodableCoordinate{latitude, a.longitude + deltaLongitude * t};
    // The far end itself, not a wrapped sum a last bit away from it.
    if (t == 1.0)
        return CodableCoordinate{latitude, b.longitude};
    double shortWay = std::remainder(deltaLongitude, 360.0);
    if (shortWay == -180.0)
        shortWay = 180.0;
    double longitude = std::remainder(a.longitude + shortWay * t, 360.0);
    if (longitude == -180.0)
        longitude = 180.0;
    return CodableCoordinate{latitude, longitude};
}

// NaN means "nowhere along the route": the start. Infinity is clamped like any large distance.
double sanitisedDistance(double distance)
{
    return std::isnan(distance) ? 0.0 : distance;
}

// The geodesic costs about a microsecond per stretch, so long routes measure their stretches on every core.
// The pieces of one long measure. A pool of their own, whose tasks never wait on anything: the measure itself
// mostly runs on a background-pool thread, and Qt's blocking map queues its work behind the waiting thread's
// pool; two drives measured at once on a two-thread pool would each wait for a thread the other holds.
QThreadPool* measurePiecesPool()
{
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("orvex-measure"));
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 4));
        p->setExpiryTimeout(2000);
        return p;
    }();
    return pool;
}

// Each stretch is measured on its own and the sum runs in order, so the result never depends on the split.
QList<double> cumulativeDistancesOf(const QList<CodableCoordinate>& points)
{
    QList<double> cumulative(points.size(), 0.0);
    const qsizetype stretches = points.size() - 1;
    if (stretches <= 0)
        return cumulative;
    double* out = cumulative.data();
    auto measure = [&points, out](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            out[i + 1] = MovementEngine::distanceBetween(points[i], points[i + 1]);
    };
    constexpr qsizetype kParallelFrom = 20000;
    QThreadPool* const pool = measurePiecesPool();
    const int threads = pool->maxThreadCount();
    if (stretches < kParallelFrom || threads < 2) {
        measure(0, stretches);
    } else {
        QList<std::pair<qsizetype, qsizetype>> chunks;
        const qsizetype chunk = (stretches + threads * 4 - 1) / (threads * 4);
        for (qsizetype from = 0; from < stretches; from += chunk)
            chunks.append({from, std::min(stretches, from + chunk)});
        QtConcurrent::blockingMap(pool, chunks, [&measure, pool](const std::pair<qsizetype, qsizetype>& range) {
            if (pool->contains(QThread::currentThread()))
                yieldToTheWindow();
            measure(range.first, range.second);
        });
    }
    for (qsizetype i = 1; i < cumulative.size(); ++i)
        cumulative[i] += cumulative[i - 1];
    return cumulative;
}
// The stored leg of each pair of points, the first stored one when a pair has several. Legs are asked for in route
// order and a route stores them in that order, so they are met one after the other; only a route whose legs are
// stored otherwise gets an index. The index holds a hash and a position per leg rather than the pair of ids: for a
// recorded drive's half a million legs that is 8 MB where a table of id pairs took 35 MB.
class LegFinder {
public:
    explicit LegFinder(const QList<NavigationSegment>& segments) : m_segments(segments) {}

    const NavigationSegment* find(const QString& from, const QString& to)
    {
        if (m_index.empty()) {
            if (m_next < m_segments.size() && m_segments[m_next].fromWaypointId == from
                && m_segments[m_next].toWaypointId == to)
                return &m_segments[m_next++];
            buildIndex();
        }
        return lookUp(from, to);
    }

    // One pair asked for out of turn (the leg back to the start): a walk through the legs costs less than an
    // index made for one question.
    const NavigationSegment* findOnce(const QString& from, const QString& to) const
    {
        if (!m_index.empty())
            return lookUp(from, to);
        for (const NavigationSegment& segment : m_segments) {
            if (segment.fromWaypointId == from && segment.toWaypointId == to)
                return &segment;
        }
        return nullptr;
    }

private:
    static size_t hashOf(const QString& from, const QString& to) { return qHashMulti(0, from, to); }

    void buildIndex()
    {
        m_index.reserve(size_t(m_segments.size()));
        for (qsizetype i = 0; i < m_segments.size(); ++i)
            m_index.emplace_back(hashOf(m_segments[i].fromWaypointId, m_segments[i].toWaypointId), i);
        // Sorted by hash, then by position: the first match met is the first leg stored under the pair.
        std::sort(m_index.begin(), m_index.end());
    }

    const NavigationSegment* lookUp(const QString& from, const QString& to) const
    {
        const size_t hash = hashOf(from, to);
        auto at = std::lower_bound(m_index.begin(), m_index.end(), std::pair<size_t, qsizetype>{hash, 0});
        for (; at != m_index.end() && at->first == hash; ++at) {
            const NavigationSegment& segment = m_segments[at->second];
            if (segment.fromWaypointId == from && segment.toWaypointId == to)
                return &segment;
        }
        return nullptr;
    }

    const QList<NavigationSegment>& m_segments;
    qsizetype m_next = 0;
    std::vector<std::pair<size_t, qsizetype>> m_index;
};

// The route's polyline as the engine keeps it, point by point, with no list of the raw points: a raw point that
// repeats the raw point before it is dropped, and a kept point is one that does not coincide with the kept point
// before it. `keep(point)` is given each kept point in order; `reached(i)` is called once waypoint i's point has
// been walked. A route is closed only by a stored segment back to its start, never by a straight line.
template<typename Keep, typename Reached>
void walkPolyline(const QList<Waypoint>& waypoints, const QList<NavigationSegment>& segments, Keep keep,
                  Reached reached)
{
    std::optional<CodableCoordinate> rawBack;
    std::optional<CodableCoordinate> kept;
    auto take = [&](const CodableCoordinate& point) {
        rawBack = point;
        if (!kept || !MovementEngine::coincide(*kept, point)) {
            kept = point;
            keep(point);
        }
    };
    auto takeUnlessRepeated = [&](const CodableCoordinate& point) {
        if (isUsable(point) && !(rawBack && MovementEngine::coincide(*rawBack, point)))
            take(point);
    };
    auto walkLeg = [&](const NavigationSegment* segment, const Waypoint& to) {
        if (segment && !segment->coordinates.isEmpty()) {
            takeUnlessRepeated(segment->coordinates.front());
            for (qsizetype i = 1; i < segment->coordinates.size(); ++i)
                if (isUsable(segment->coordinates[i]))
                    take(segment->coordinates[i]);
            takeUnlessRepeated(to.coordinate);
        } else if (isUsable(to.coordinate)) {
            take(to.coordinate);
        }
    };
    LegFinder legs(segments);
    if (isUsable(waypoints.front().coordinate))
        take(waypoints.front().coordinate);
    reached(qsizetype(0));
    for (qsizetype i = 0; i + 1 < waypoints.size(); ++i) {
        walkLeg(legs.find(waypoints[i].id, waypoints[i + 1].id), waypoints[i + 1]);
        reached(i + 1);
    }
    const Waypoint& first = waypoints.front();
    const Waypoint& last = waypoints.back();
    if (last.id != first.id) {
        const NavigationSegment* closing = legs.findOnce(last.id, first.id);
        if (closing && !closing->coordinates.isEmpty())
            walkLeg(closing, first);
    }
}

} // namespace

// ---- TraveledPath ----

TraveledPath::TraveledPath(QList<CodableCoordinate> vertices, qsizetype vertexCount,
                           std::optional<CodableCoordinate> tail)
    : m_vertices(std::move(vertices)), m_vertexCount(std::clamp<qsizetype>(vertexCount, 0, m_vertices.size())),
      m_tail(tail)
{
}

CodableCoordinate TraveledPath::at(qsizetype index) const
{
    if (index < m_vertexCount)
        return m_vertices.at(index);
    return *m_tail;
}

QList<CodableCoordinate> TraveledPath::toList() const
{
    QList<CodableCoordinate> list = m_vertices.first(m_vertexCount);
    if (m_tail)
        list.append(*m_tail);
    return list;
}

bool TraveledPath::operator==(const TraveledPath& other) const
{
    if (size() != other.size())
        return false;
    // Shared points are the same as far as both reach: a step further along the same route compares a few.
    qsizetype from = 0;
    if (m_vertices.constData() == other.m_vertices.constData()) {
        if (m_vertexCount == other.m_vertexCount)
            return m_tail == other.m_tail;
        from = std::min(m_vertexCount, other.m_vertexCount);
    }
    for (qsizetype i = from; i < size(); ++i) {
        if (!(at(i) == other.at(i)))
            return false;
    }
    return true;
}

// ---- MovementEngine ----

double MovementEngine::distanceBetween(const CodableCoordinate& a, const CodableCoordinate& b)
{
    double metres = 0;
    GeographicLib::Geodesic::WGS84().Inverse(a.latitude, a.longitude, b.latitude, b.longitude, metres);
    return metres;
}

bool MovementEngine::coincide(const CodableCoordinate& a, const CodableCoordinate& b)
{
    return std::fabs(a.latitude - b.latitude) < kPointTolerance && std::fabs(a.longitude - b.longitude) < kPointTolerance;
}

MovementEngine::MovementEngine(const QList<Waypoint>& waypoints, const QList<NavigationSegment>& segments)
{
    if (waypoints.isEmpty())
        return;
    if (waypoints.size() == 1) {
        if (isUsable(waypoints.front().coordinate)) {
            coordinates.append(waypoints.front().coordinate);
            cumulativeDistances.append(0.0);
        }
        waypointDistances.append(WaypointDistance{waypoints.front().id, 0.0});
        return;
    }

    // Two segments under one pair break the route's invariant; the first one stored wins. The polyline is made as
    // it is walked: a recorded drive's raw points, a table of its legs and a list of its waypoints' raw positions
    // would each take tens of megabytes for a moment.
    // A recorded drive has about one kept point per waypoint; routed legs grow the list as it goes.
    coordinates.reserve(waypoints.size() + 1);
    QList<qsizetype> keptIndexOfWaypoint;
    keptIndexOfWaypoint.reserve(waypoints.size());
    walkPolyline(
        waypoints, segments, [this](const CodableCoordinate& point) { coordinates.append(point); },
        [this, &keptIndexOfWaypoint](qsizetype) { keptIndexOfWaypoint.append(coordinates.size() - 1); });
    if (coordinates.capacity() - coordinates.size() > coordinates.size() / 4)
        coordinates.squeeze();

    cumulativeDistances = cumulativeDistancesOf(coordinates);

    waypointDistances.reserve(waypoints.size());
    for (qsizetype i = 0; i < waypoints.size(); ++i) {
        const qsizetype kept = keptIndexOfWaypoint[i];
        waypointDistances.append(WaypointDistance{waypoints[i].id, kept >= 0 ? cumulativeDistances[kept] : 0.0});
    }
}

double MovementEngine::lengthOf(const QList<Waypoint>& waypoints, const QList<NavigationSegment>& segments)
{
    if (waypoints.size() < 2)
        return 0.0;
    // The engine's walk, its stretches added up in order as they come.
    std::optional<CodableCoordinate> previous;
    double total = 0.0;
    walkPolyline(
        waypoints, segments,
        [&](const CodableCoordinate& point) {
            if (previous)
                total += distanceBetween(*previous, point);
            previous = point;
        },
        [](qsizetype) {});
    return total;
}

std::optional<CodableCoordinate> MovementEngine::positionAtDistance(double distance) const
{
    if (coordinates.isEmpty())
        return std::nullopt;
    const double total = length();
    if (coordinates.size() == 1 || cumulativeDistances.isEmpty() || !(total > 0))
        return coordinates.front();
    distance = sanitisedDistance(distance);
    const double d = distance <= 0 ? 0.0 : std::min(distance, total);

    // First point at or beyond d.
    const auto found = std::lower_bound(cumulativeDistances.cbegin(), cumulativeDistances.cend(), d);
    const qsizetype k = std::min<qsizetype>(found - cumulativeDistances.cbegin(), cumulativeDistances.size() - 1);
    if (k == 0)
        return coordinates.front();
    const double stretch = cumulativeDistances[k] - cumulativeDistances[k - 1];
    if (!(stretch > 0))
        return coordinates[k];
    return interpolate(coordinates[k - 1], coordinates[k], (d - cumulativeDistances[k - 1]) / stretch);
}

TraveledPath MovementEngine::traveledPathUpTo(double distance) const
{
    if (coordinates.isEmpty())
        return {};
    const double total = length();
    distance = sanitisedDistance(distance);
    if (coordinates.size() == 1 || cumulativeDistances.isEmpty() || !(total > 0) || distance <= 0)
        return TraveledPath(coordinates, 1, std::nullopt);
    const double d = std::min(distance, total);
    if (d >= total)
        return TraveledPath(coordinates, coordinates.size(), std::nullopt);

    // Last point at or before d.
    const auto after = std::upper_bound(cumulativeDistances.cbegin(), cumulativeDistances.cend(), d);
    const qsizetype k = std::max<qsizetype>(0, (after - cumulativeDistances.cbegin()) - 1);
    std::optional<CodableCoordinate> tail;
    if (k + 1 < coordinates.size() && cumulativeDistances[k] < d) {
        const double stretch = cumulativeDistances[k + 1] - cumulativeDistances[k];
        if (stretch > 0)
            tail = interpolate(coordinates[k], coordinates[k + 1], (d - cumulativeDistances[k]) / stretch);
    }
    return TraveledPath(coordinates, k + 1, tail);
}

QList<CodableCoordinate> MovementEngine::traveledCoordinatesUpTo(double distance) const
{
    return traveledPathUpTo(distance).toList();
}

} // namespace orvex
