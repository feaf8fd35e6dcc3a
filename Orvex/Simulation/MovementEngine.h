// A route turned into one measured polyline: its points in travel order, the geodesic distance to each, and
// where each waypoint lies along it. Answers "where am I after d metres" and "what lies behind me".
#pragma once

#include "Orvex/Data/CodableCoordinate.h"
#include "Orvex/Data/Route.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace orvex {

// The travelled part of a polyline: its first `vertexCount` points, then the interpolated position when it falls
// inside a stretch. It shares the engine's point list instead of copying it, so building one is O(1) on any
// route and a tick never recopies a long prefix.
class TraveledPath {
public:
    TraveledPath() = default;
    TraveledPath(QList<CodableCoordinate> vertices, qsizetype vertexCount, std::optional<CodableCoordinate> tail);

    qsizetype size() const { return m_vertexCount + (m_tail ? 1 : 0); }
    bool isEmpty() const { return size() == 0; }
    CodableCoordinate at(qsizetype index) const;
    CodableCoordinate last() const { return at(size() - 1); }
    QList<CodableCoordinate> toList() const;

    // The shared points, how many of them are travelled, and the point past the last of them.
    const QList<CodableCoordinate>& vertices() const { return m_vertices; }
    qsizetype vertexCount() const { return m_vertexCount; }
    std::optional<CodableCoordinate> tail() const { return m_tail; }

    // Point by point; O(1) when both share one point list.
    bool operator==(const TraveledPath& other) const;

private:
    QList<CodableCoordinate> m_vertices;
    qsizetype m_vertexCount = 0;
    std::optional<CodableCoordinate> m_tail;
};

struct WaypointDistance {
    QString id;
    double distance = 0; // metres along the polyline

    bool operator==(const WaypointDistance&) const = default;
};

struct MovementEngine {
    // No two consecutive points lie within 1e-7 degree of each other in both latitude and longitude.
    QList<CodableCoordinate> coordinates;
    // Metres from the first point, one per point; starts at 0 and never decreases.
    QList<double> cumulativeDistances;
    // One per waypoint of the route, in route order.
    QList<WaypointDistance> waypointDistances;

    MovementEngine() = default;
    MovementEngine(const QList<Waypoint>& waypoints, const QList<NavigationSegment>& segments);
    explicit MovementEngine(const Route& route) : MovementEngine(route.waypoints, route.navigationSegments) {}

    // The last cumulative distance, 0 for an empty engine.
    double length() const { return cumulativeDistances.isEmpty() ? 0.0 : cumulativeDistances.back(); }
    // At least two points and a positive length.
    bool isPlayable() const { return coordinates.size() >= 2 && length() > 0; }

    // The position after `distance` metres (clamped to the route); nullopt only for an empty engine.
    std::optional<CodableCoordinate> positionAtDistance(double distance) const;
    // The polyline from its start up to `distance`, ending with the interpolated point inside a stretch.
    QList<CodableCoordinate> traveledCoordinatesUpTo(double distance) const;
    // The same path without copying the points.
    TraveledPath traveledPathUpTo(double distance) const;

    // The length an engine of these points and legs would have, to the last bit, measured as the points stream
    // past: no polyline, no distances and (for legs stored in route order) no table of legs is kept.
    static double lengthOf(const QList<Waypoint>& waypoints, const QList<NavigationSegment>& segments);

    // Geodesic distance on WGS84 in metres.
    static double distanceBetween(const CodableCoordinate& a, const CodableCoordinate& b);
    // Both numbers within 1e-7 degree (strictly).
    static bool coincide(const CodableCoordinate& a, const CodableCoordinate& b);
};

} // namespace orvex

Q_DECLARE_METATYPE(orvex::TraveledPath)
