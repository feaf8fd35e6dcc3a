#include "Orvex/Simulation/MovementEngine.h"

#include "Orvex/Platform/Async.h"

#include <GeographicLib/Geodesic.hpp>

#include <QHash>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>
#include <utility>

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

using Pair = std::pair<QString, QString>;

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
// stored otherwise gets a table.
class LegFinder {
public:
    explicit LegFinder(const QList<NavigationSegment>& segments) : m_segments(segments) {}

    const NavigationSegment* find(const QString& from, const QString& to)
    {
        if (!m_table) {
            if (m_next < m_segments.size() && m_segments[m_next].fromWaypointId == from
                && m_segments[m_next].toWaypointId == to)
                return &m_segments[m_next++];
            m_table.emplace();
            m_table->reserve(m_segments.size());
            for (const NavigationSegment& segment : m_segments) {
                const Pair key{segment.fromWaypointId, segment.toWaypointId};
                if (!m_table->contains(key))
                    m_table->insert(key, &segment);
            }
        }
        return m_table->value(Pair{from, to}, nullptr);
    }

private:
    const QList<NavigationSegment>& m_segments;
    qsizetype m_next = 0;
    std::optional<QHash<Pair, const NavigationSegment*>> m_table;
};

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

    // Two segments under one pair break the route's invariant; the first one stored wins.
    QHash<Pair, const NavigationSegment*> table;
    table.reserve(segments.size());
    qsizetype expectedPoints = waypoints.size();
    for (const NavigationSegment& segment : segments) {
        const Pair key{segment.fromWaypointId, segment.toWaypointId};
        if (!table.contains(key)) {
            table.insert(key, &segment);
            expectedPoints += segment.coordinates.size();
        }
    }

    QList<CodableCoordinate> raw;
    raw.reserve(expectedPoints + 1);
    auto appendUnlessRepeated = [&raw](const CodableCoordinate& point) {
        if (!isUsable(point))
            return;
        if (!raw.isEmpty() && coincide(raw.back(), point))
            return;
        raw.append(point);
    };
    auto appendLeg = [&](const Waypoint& from, const Waypoint& to) {
        const NavigationSegment* segment = table.value(Pair{from.id, to.id}, nullptr);
        if (segment && !segment->coordinates.isEmpty()) {
            appendUnlessRepeated(segment->coordinates.front());
            for (qsizetype i = 1; i < segment->coordinates.size(); ++i) {
                if (isUsable(segment->coordinates[i]))
                    raw.append(segment->coordinates[i]);
            }
            appendUnlessRepeated(to.coordinate);
        } else if (isUsable(to.coordinate)) {
            raw.append(to.coordinate);
        }
    };

    // (waypoint id, index of its raw point); -1 when no usable point came before it.
    QList<std::pair<QString, qsizetype>> waypointIndex;
    waypointIndex.reserve(waypoints.size());
    if (isUsable(waypoints.front().coordinate))
        raw.append(waypoints.front().coordinate);
    waypointIndex.append({waypoints.front().id, raw.size() - 1});
    for (qsizetype i = 0; i + 1 < waypoints.size(); ++i) {
        appendLeg(waypoints[i], waypoints[i + 1]);
        waypointIndex.append({waypoints[i + 1].id, raw.size() - 1});
    }
    // A route is closed only by a stored segment back to its start, never by a straight line.
    const Waypoint& first = waypoints.front();
    const Waypoint& last = waypoints.back();
    if (last.id != first.id) {
        const NavigationSegment* closing = table.value(Pair{last.id, first.id}, nullptr);
        if (closing && !closing->coordinates.isEmpty())
            appendLeg(last, first);
    }

    // Merge points that coincide with the previous kept one, noting where each waypoint's raw point ended up.
    coordinates.reserve(raw.size());
    QList<qsizetype> keptIndexOfWaypoint(waypointIndex.size(), -1);
    qsizetype nextWaypoint = 0;
    while (nextWaypoint < waypointIndex.size() && waypointIndex[nextWaypoint].second < 0)
        ++nextWaypoint;
    for (qsizetype r = 0; r < raw.size(); ++r) {
        const CodableCoordinate& point = raw[r];
        if (coordinates.isEmpty() || !coincide(coordinates.back(), point))
            coordinates.append(point);
        while (nextWaypoint < waypointIndex.size() && waypointIndex[nextWaypoint].second == r) {
            keptIndexOfWaypoint[nextWaypoint] = coordinates.size() - 1;
            ++nextWaypoint;
        }
    }
    raw = {};

    cumulativeDistances = cumulativeDistancesOf(coordinates);

    waypointDistances.reserve(waypointIndex.size());
    for (qsizetype i = 0; i < waypointIndex.size(); ++i) {
        const qsizetype kept = keptIndexOfWaypoint[i];
        waypointDistances.append(WaypointDistance{waypointIndex[i].first, kept >= 0 ? cumulativeDistances[kept] : 0.0});
    }
}

double MovementEngine::lengthOf(const QList<Waypoint>& waypoints, const QList<NavigationSegment>& segments)
{
    if (waypoints.size() < 2)
        return 0.0;
    // The engine's two passes in one: a raw point that repeats the raw point before it is dropped, and a kept
    // point is one that does not coincide with the kept point before it; the stretches add up in order.
    std::optional<CodableCoordinate> rawBack;
    std::optional<CodableCoordinate> kept;
    double total = 0.0;
    auto take = [&](const CodableCoordinate& point) {
        rawBack = point;
        if (!kept) {
            kept = point;
        } else if (!coincide(*kept, point)) {
            total += distanceBetween(*kept, point);
            kept = point;
        }
    };
    auto takeUnlessRepeated = [&](const CodableCoordinate& point) {
        if (isUsable(point) && !(rawBack && coincide(*rawBack, point)))
            take(point);
    };
    LegFinder legs(segments);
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
    if (isUsable(waypoints.front().coordinate))
        take(waypoints.front().coordinate);
    for (qsizetype i = 0; i + 1 < waypoints.size(); ++i)
        walkLeg(legs.find(waypoints[i].id, waypoints[i + 1].id), waypoints[i + 1]);
    const Waypoint& first = waypoints.front();
    const Waypoint& last = waypoints.back();
    if (last.id != first.id) {
        const NavigationSegment* closing = legs.find(last.id, first.id);
        if (closing && !closing->coordinates.isEmpty())
            walkLeg(closing, first);
    }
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
