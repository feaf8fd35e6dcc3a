// The route editor's record of its legs' roads and the rule for where one lands.
#include "Orvex/Map/LegRoadLedger.h"

#include <algorithm>

namespace orvex {

QString LegRoadLedger::placesOf(const AskedLeg& asked)
{
    return QStringLiteral("%1,%2;%3,%4")
        .arg(asked.source.latitude, 0, 'g', 17)
        .arg(asked.source.longitude, 0, 'g', 17)
        .arg(asked.destination.latitude, 0, 'g', 17)
        .arg(asked.destination.longitude, 0, 'g', 17);
}

std::optional<quint64> LegRoadLedger::ask(const AskedLeg& asked, qsizetype hint)
{
    const QString key = keyOf(asked.from, asked.to);
    const QString places = placesOf(asked);
    // Asked once: the same road on its way, whichever history step asked it (the one now shown, or one undone or
    // redone since), is the one the leg awaits.
    for (auto it = m_outByPlaces.constFind(places); it != m_outByPlaces.cend() && it.key() == places; ++it)
        if (m_out.value(*it).sameRoad(asked)) {
            m_awaited.insert(key, AwaitedLeg{asked, *it, hint});
            return std::nullopt;
        }
    const quint64 serial = ++m_serial;
    m_awaited.insert(key, AwaitedLeg{asked, serial, hint});
    m_out.insert(serial, asked);
    m_outByPlaces.insert(places, serial);
    return serial;
}

void LegRoadLedger::askEnded(quint64 serial)
{
    const auto it = m_out.constFind(serial);
    if (it == m_out.cend())
        return;
    m_outByPlaces.remove(placesOf(*it), serial);
    m_out.erase(it);
}

const LegRoadLedger::AwaitedLeg* LegRoadLedger::awaitedFor(const QString& from, const QString& to) const
{
    const auto it = m_awaited.constFind(keyOf(from, to));
    return it == m_awaited.cend() ? nullptr : &*it;
}

bool LegRoadLedger::awaitsAsk(const AskedLeg& asked) const
{
    const AwaitedLeg* leg = awaitedFor(asked.from, asked.to);
    return leg && leg->asked.sameAsk(asked);
}

bool LegRoadLedger::isAwaited(quint64 serial) const
{
    return std::any_of(m_awaited.cbegin(), m_awaited.cend(), [serial](const AwaitedLeg& leg) { return leg.serial == serial; });
}

QList<LegRoadLedger::AwaitedLeg> LegRoadLedger::awaitingAnswerTo(const AskedLeg& asked, quint64 serial) const
{
    QList<AwaitedLeg> legs;
    for (const AwaitedLeg& leg : m_awaited)
        if (leg.serial == serial || leg.asked.sameAsk(asked))
            legs.append(leg);
    return legs;
}

void LegRoadLedger::forgetAwaitedOf(const QStringList& gone)
{
    if (m_awaited.isEmpty() || gone.isEmpty())
        return;
    m_awaited.removeIf([&gone](const Awaited::iterator& it) {
        return gone.contains(it->asked.from) || gone.contains(it->asked.to);
    });
}

void LegRoadLedger::remember(KnownRoad road)
{
    m_knownRoads.append(std::move(road));
    if (m_knownRoads.size() > kMaxKnownRoads)
        m_knownRoads.removeFirst();
}

const LegRoadLedger::KnownRoad* LegRoadLedger::knownRoadFor(const AskedLeg& asked) const
{
    const KnownRoad* standIn = nullptr;
    for (auto it = m_knownRoads.crbegin(); it != m_knownRoads.crend(); ++it) {
        if (!it->asked.sameRoad(asked) || it->forStandIn)
            continue;
        if (!it->standIn)
            return &*it;
        if (!standIn)
            standIn = &*it;
    }
    return standIn;
}

bool LegRoadLedger::knowsRoadsForStandIns() const
{
    return std::any_of(m_knownRoads.cbegin(), m_knownRoads.cend(), [](const KnownRoad& road) { return road.forStandIn; });
}

bool LegRoadLedger::hasAwaitedToSettle() const
{
    return std::any_of(m_awaited.cbegin(), m_awaited.cend(), [this](const AwaitedLeg& leg) {
        return !m_out.contains(leg.serial) || knownRoadFor(leg.asked);
    });
}

void LegRoadLedger::clear()
{
    m_awaited.clear();
    m_out.clear();
    m_outByPlaces.clear();
    m_knownRoads.clear();
}

std::optional<LegRoadLedger::Landing> LegRoadLedger::answerLanding(const AskedLeg& asked, const RouteLegsView& route,
                                                                   qsizetype hint)
{
    if (asked.session != route.session() || asked.mode != route.mode())
        return std::nullopt;
    const QList<Waypoint>& points = route.points();
    const int start = route.pointIndex(asked.from, hint);
    // The two points must still be neighbours, where the road was asked from: a point put in between, a deletion
    // undone or a drag since leaves the road to where the points were (the roads known keep it for a redo).
    if (start < 0 || start + 1 >= points.size())
        return std::nullopt;
    const Waypoint& end = points[start + 1];
    if (end.id != asked.to || points[start].coordinate != asked.source || end.coordinate != asked.destination)
        return std::nullopt;
    return Landing{start, route.legIndex(asked.from, asked.to, start), asked.to};
}

std::optional<LegRoadLedger::Landing> LegRoadLedger::standInLanding(const KnownRoad& road,
                                                                    const RouteLegsView& route) const
{
    const AskedLeg& asked = road.asked;
    if (road.coordinates.size() < 2 || asked.session != route.session() || asked.mode != route.mode())
        return std::nullopt;
    const QList<Waypoint>& points = route.points();
    const int start = route.pointIndex(asked.from, road.hint);
    if (start < 0 || start + 1 >= points.size())
        return std::nullopt;
    const Waypoint& end = points[start + 1];
    // The stored leg back to the start ends at the start; the editor's at its own anchor, the last point.
    const bool joins = end.id == asked.to || (route.endsAtReturnAnchor() && start + 2 == points.size());
    // A point moved, or the leg asked again by an edit since: the road belongs to where the points were.
    if (!joins || points[start].coordinate != asked.source || end.coordinate != asked.destination
        || awaits(asked.from, end.id))
        return std::nullopt;
    const int i = route.legIndex(asked.from, end.id, start);
    if (i < 0)
        return Landing{start, -1, end.id};
    const NavigationSegment& have = route.legs()[i];
    // A road the editor has already is the user's: only a line standing in for one gives way.
    const QList<CodableCoordinate> straight{asked.source, asked.destination};
    const bool standIn = have.awaitsRoad || have.coordinates.size() < 2 || have.coordinates == straight;
    if (!standIn || (have.coordinates == road.coordinates && !have.awaitsRoad))
        return std::nullopt;
    return Landing{start, i, end.id};
}

} // namespace orvex
