// The ids of the waypoints a playback has passed. Waypoints are passed in route order, so the set is always a
// leading part of the route's waypoint list: it is kept as that list (shared with the loaded engine) and how much of
// it is passed. A tick that passes one more waypoint of a recorded drive changes a count instead of copying a set of
// half a million ids, and two marks of one route compare by their counts.
#pragma once

#include "Orvex/Simulation/MovementEngine.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <initializer_list>
#include <memory>
#include <optional>

namespace orvex {

class TraveledWaypointIds {
public:
    // The route's waypoints in order, shared by every mark made for one loaded route.
    class Order {
    public:
        explicit Order(QList<WaypointDistance> waypoints) : m_waypoints(std::move(waypoints)) {}
        const QList<WaypointDistance>& waypoints() const { return m_waypoints; }
        // Where an id first stands in the route, made at the first question that needs it (a stopover's pin): the
        // waypoint pins of a route ask by their place and never need it.
        std::optional<qsizetype> firstIndexOf(const QString& id) const;

    private:
        QList<WaypointDistance> m_waypoints;
        mutable std::optional<QHash<QString, qsizetype>> m_firstIndex;
    };

    TraveledWaypointIds() = default;
    // A set given whole (a map shown without a simulator, tests).
    TraveledWaypointIds(QSet<QString> ids) : m_set(std::move(ids)) {}
    TraveledWaypointIds(std::initializer_list<QString> ids) : m_set(ids) {}
    // The first `count` waypoints of `order`.
    TraveledWaypointIds(std::shared_ptr<const Order> order, qsizetype count);

    bool isEmpty() const { return m_order ? m_count == 0 : m_set.isEmpty(); }
    // Whether the id is among the passed ones.
    bool contains(const QString& id) const;
    // The same for the waypoint at `place` in the route's own order when it bears that id: a waypoint is passed when
    // the playback passed its place (a route that ends on its first waypoint's id shows its end as not yet reached).
    // Any other place is asked by id.
    bool contains(const QString& id, qsizetype place) const;
    QSet<QString> toSet() const;

    // Marks of one loaded route compare by how far they reach; others as sets.
    bool operator==(const TraveledWaypointIds& other) const;

private:
    QSet<QString> m_set;
    std::shared_ptr<const Order> m_order;
    qsizetype m_count = 0;
};

} // namespace orvex

Q_DECLARE_METATYPE(orvex::TraveledWaypointIds)
