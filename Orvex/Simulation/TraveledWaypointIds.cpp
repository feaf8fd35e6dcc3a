#include "Orvex/Simulation/TraveledWaypointIds.h"

#include <algorithm>

namespace orvex {

std::optional<qsizetype> TraveledWaypointIds::Order::firstIndexOf(const QString& id) const
{
    if (!m_firstIndex) {
        QHash<QString, qsizetype> index;
        index.reserve(m_waypoints.size());
        for (qsizetype i = 0; i < m_waypoints.size(); ++i)
            if (!index.contains(m_waypoints[i].id))
                index.insert(m_waypoints[i].id, i);
        m_firstIndex = std::move(index);
    }
    const auto it = m_firstIndex->constFind(id);
    if (it == m_firstIndex->cend())
        return std::nullopt;
    return it.value();
}

TraveledWaypointIds::TraveledWaypointIds(std::shared_ptr<const Order> order, qsizetype count)
    : m_order(std::move(order)), m_count(m_order ? std::clamp<qsizetype>(count, 0, m_order->waypoints().size()) : 0)
{
}

bool TraveledWaypointIds::contains(const QString& id) const
{
    if (!m_order)
        return m_set.contains(id);
    if (m_count == 0)
        return false;
    const std::optional<qsizetype> first = m_order->firstIndexOf(id);
    return first && *first < m_count;
}

bool TraveledWaypointIds::contains(const QString& id, qsizetype place) const
{
    if (m_order && place >= 0 && place < m_order->waypoints().size() && m_order->waypoints()[place].id == id)
        return place < m_count;
    return contains(id);
}

QSet<QString> TraveledWaypointIds::toSet() const
{
    if (!m_order)
        return m_set;
    QSet<QString> ids;
    ids.reserve(m_count);
    for (qsizetype i = 0; i < m_count; ++i)
        ids.insert(m_order->waypoints()[i].id);
    return ids;
}

bool TraveledWaypointIds::operator==(const TraveledWaypointIds& other) const
{
    if (m_order && m_order == other.m_order)
        return m_count == other.m_count;
    if (isEmpty() || other.isEmpty())
        return isEmpty() == other.isEmpty();
    return toSet() == other.toSet();
}

} // namespace orvex
