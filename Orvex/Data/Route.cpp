// JSON coding of routes, waypoints and segments, with the older files' UUID identifiers and the older
// array-of-arrays form of the road geometry.
#include "Orvex/Data/Route.h"

#include "Orvex/Data/JSONCoding.h"
#include "Orvex/Data/ULID.h"
#include "Orvex/Platform/LogPanelRelay.h"
#include "Orvex/Platform/SystemLog.h"

#include <QHash>
#include <QJsonArray>

#include <cmath>
#include <optional>

namespace orvex {

namespace {

constexpr QLatin1String kId("id");
constexpr QLatin1String kCoordinate("coordinate");
constexpr QLatin1String kCoordinates("coordinates");
constexpr QLatin1String kAwaitsRoad("awaitsRoad");

QList<CodableCoordinate> coordinatesFromJson(const QJsonValue& value, QLatin1String what)
{
    const QJsonArray array = json::asArray(value, what);
    QList<CodableCoordinate> coordinates;
    coordinates.reserve(array.size());
    for (const QJsonValue& element : array)
        coordinates.append(codableCoordinateFromJson(element));
    return coordinates;
}

QJsonArray coordinatesToJson(const QList<CodableCoordinate>& coordinates)
{
    QJsonArray array;
    for (const CodableCoordinate& coordinate : coordinates)
        array.append(toJson(coordinate));
    return array;
}

QList<NavigationSegment> segmentObjectsFromJson(const QJsonValue& value)
{
    const QJsonArray array = json::asArray(value, QLatin1String("navigationSegments"));
    QList<NavigationSegment> segments;
    segments.reserve(array.size());
    for (const QJsonValue& element : array)
        segments.append(navigationSegmentFromJson(element));
    return segments;
}

// Older files stored only the geometry, one inner list per consecutive waypoint pair, by index.
QList<NavigationSegment> legacySegmentsFromJson(const QJsonValue& value, const QList<Waypoint>& waypoints)
{
    const QJsonArray outer = json::asArray(value, QLatin1String("navigationSegments"));
    QList<QList<CodableCoordinate>> paths;
    paths.reserve(outer.size());
    for (const QJsonValue& inner : outer)
        paths.append(coordinatesFromJson(inner, QLatin1String("navigationSegments")));

    return segmentsBetweenWaypoints(std::move(paths), waypoints);
}

QList<NavigationSegment> navigationSegmentsFromJson(const QJsonObject& object, const QList<Waypoint>& waypoints)
{
    const QJsonValue value = object.value(QLatin1String("navigationSegments"));
    // Malformed geometry never costs the user the route: it falls back to straight lines.
    try {
        return segmentObjectsFromJson(value);
    } catch (const JSONDecodingError&) {
    }
    try {
        return legacySegmentsFromJson(value, waypoints);
    } catch (const JSONDecodingError&) {
    }
    return {};
}

} // namespace

namespace {

// Walks the legs in their order, as the points are: each end is first looked for where the previous leg ended
// (`positionOf(id, guess)`, -1 when no point has the id), and takes the id of the point found there.
template<class PositionOf>
void repointLegEnds(QList<NavigationSegment>& segments, const QList<Waypoint>& waypoints, PositionOf positionOf)
{
    qsizetype next = 0;
    for (NavigationSegment& segment : segments) {
        const qsizetype from = positionOf(segment.fromWaypointId, next);
        if (from >= 0)
            segment.fromWaypointId = waypoints[from].id;
        const qsizetype to = positionOf(segment.toWaypointId, from >= 0 ? from + 1 : next + 1);
        if (to >= 0) {
            segment.toWaypointId = waypoints[to].id;
            next = to;
        }
    }
}

} // namespace

void shareWaypointIds(QList<NavigationSegment>& segments, const QList<Waypoint>& waypoints)
{
    // Legs come in their points' order: each end is looked for where the last one was found, and only a leg out of
    // that order has every id gathered.
    std::optional<QHash<QString, qsizetype>> byId;
    const auto positionOf = [&](const QString& id, qsizetype guess) -> qsizetype {
        if (guess >= 0 && guess < waypoints.size() && waypoints[guess].id == id)
            return guess;
        if (!byId) {
            byId.emplace();
            byId->reserve(waypoints.size());
            for (qsizetype i = waypoints.size() - 1; i >= 0; --i)
                byId->insert(waypoints[i].id, i);
        }
        return byId->value(id, -1);
    };
    repointLegEnds(segments, waypoints, positionOf);
}

namespace {

// Of the points at `candidates`, the one nearest `at`; none when two are as near (the same place twice) or there is
// no line to read an end from.
std::optional<qsizetype> nearestOf(const QList<qsizetype>& candidates, const QList<Waypoint>& points,
                                   const std::optional<CodableCoordinate>& at)
{
    if (!at)
        return std::nullopt;
    std::optional<qsizetype> best;
    double bestDistance = 0;
    bool tied = false;
    for (const qsizetype i : candidates) {
        const double dLat = points[i].coordinate.latitude - at->latitude;
        const double dLon = points[i].coordinate.longitude - at->longitude;
        const double distance = dLat * dLat + dLon * dLon;
        if (!best || distance < bestDistance) {
            tied = best && std::abs(distance - bestDistance) < 1e-18;
            best = i;
            bestDistance = distance;
        } else if (std::abs(distance - bestDistance) < 1e-18) {
            tied = true;
        }
    }
    return tied ? std::nullopt : best;
}

} // namespace

QString droppedLegsMessage(const QString& where, qsizetype count)
{
    return QStringLiteral("%1 有 %2 段路段無法判斷連接哪兩個點，已移除，之後重新計算").arg(where).arg(count);
}

qsizetype giveRepeatedIdsTheirOwn(QList<Waypoint>& waypoints, QList<NavigationSegment>& segments,
                                  qsizetype* legsDropped)
{
    QHash<QString, qsizetype> first;
    first.reserve(waypoints.size());
    QList<qsizetype> repeated;
    const QList<Waypoint>& read = std::as_const(waypoints);
    for (qsizetype i = 0; i < read.size(); ++i)
        if (first.contains(read[i].id))
            repeated.append(i);
        else
            first.insert(read[i].id, i);
    if (repeated.isEmpty())
        return 0;
    // Where each repeated id stands, in the points' order (the ids as read).
    QHash<QString, QList<qsizetype>> positions;
    for (const qsizetype i : repeated) {
        QList<qsizetype>& at = positions[read[i].id];
        if (at.isEmpty())
            at.append(first.value(read[i].id));
        at.append(i);
    }
    for (const qsizetype i : repeated)
        waypoints[i].id = generateULID();
    const qsizetype count = waypoints.size();
    // Two points the route joins: neighbours, or the last and the first (the leg back to the start).
    const auto joined = [count](qsizetype from, qsizetype to) {
        return to == from + 1 || (from == count - 1 && to == 0);
    };
    // An end whose id is repeated is the point the leg's line starts (or ends) at; where the points of that id are
    // at the same place, the one the other end joins. The legs' order decides nothing: a hand-edited or merged file
    // may list them in any order.
    QList<qsizetype> undecided;
    for (qsizetype k = 0; k < segments.size(); ++k) {
        const NavigationSegment& leg = std::as_const(segments)[k];
        const QList<qsizetype> fromAt = positions.value(leg.fromWaypointId);
        const QList<qsizetype> toAt = positions.value(leg.toWaypointId);
        if (fromAt.isEmpty() && toAt.isEmpty())
            continue;
        const auto decide = [&](const QString& id, const QList<qsizetype>& at, bool start) -> std::optional<qsizetype> {
            if (at.isEmpty()) {
                const qsizetype only = first.value(id, -1);
                return only >= 0 ? std::optional(only) : std::nullopt;
            }
            const QList<CodableCoordinate>& line = leg.coordinates;
            return nearestOf(at, read, line.isEmpty() ? std::nullopt
                                                      : std::optional(start ? line.first() : line.last()));
        };
        std::optional<qsizetype> from = decide(leg.fromWaypointId, fromAt, true);
        std::optional<qsizetype> to = decide(leg.toWaypointId, toAt, false);
        if (!from || !to) {
            // The pairs the route joins among the candidates: one of them, or nothing decides.
            const QList<qsizetype> froms = from ? QList<qsizetype>{*from} : fromAt;
            const QList<qsizetype> tos = to ? QList<qsizetype>{*to} : toAt;
            std::optional<std::pair<qsizetype, qsizetype>> only;
            bool several = false;
            for (const qsizetype f : froms)
                for (const qsizetype t : tos)
                    if (joined(f, t)) {
                        several = several || only.has_value();
                        only = std::pair{f, t};
                    }
            if (only && !several) {
                from = only->first;
                to = only->second;
            }
        }
        if ((!from && !fromAt.isEmpty()) || (!to && !toAt.isEmpty())) {
            undecided.append(k);
            continue;
        }
        NavigationSegment& mended = segments[k];
        if (from)
            mended.fromWaypointId = waypoints[*from].id;
        if (to)
            mended.toWaypointId = waypoints[*to].id;
    }
    // A leg nothing places goes: its pair is asked for again like any missing leg.
    for (auto it = undecided.crbegin(); it != undecided.crend(); ++it)
        segments.removeAt(*it);
    if (legsDropped)
        *legsDropped += undecided.size();
    return repeated.size();
}

QList<NavigationSegment> segmentsBetweenWaypoints(QList<QList<CodableCoordinate>> paths, const QList<Waypoint>& waypoints)
{
    QList<NavigationSegment> segments;
    for (qsizetype i = 0; i < paths.size() && i < waypoints.size() - 1; ++i) {
        NavigationSegment segment;
        segment.id = generateULID();
        segment.fromWaypointId = waypoints[i].id;
        segment.toWaypointId = waypoints[i + 1].id;
        segment.coordinates = std::move(paths[i]);
        segments.append(std::move(segment));
    }
    return segments;
}

QStringList waypointIds(const QList<Waypoint>& points)
{
    QStringList ids;
    ids.reserve(points.size());
    for (const Waypoint& point : points)
        ids.append(point.id);
    return ids;
}

QString toRaw(WaypointType type)
{
    switch (type) {
    case WaypointType::waypoint:
        return QStringLiteral("waypoint");
    case WaypointType::stopover:
        return QStringLiteral("stopover");
    case WaypointType::returnToStartAnchor:
        return QStringLiteral("returnToStartAnchor");
    }
    return QStringLiteral("waypoint");
}

std::optional<WaypointType> waypointTypeFromRaw(QStringView raw)
{
    for (WaypointType type : {WaypointType::waypoint, WaypointType::stopover, WaypointType::returnToStartAnchor}) {
        if (raw == toRaw(type))
            return type;
    }
    return std::nullopt;
}

QList<Waypoint> Route::primaryWaypoints() const
{
    QList<Waypoint> result;
    for (const Waypoint& waypoint : waypoints) {
        if (waypoint.type == WaypointType::waypoint)
            result.append(waypoint);
    }
    return result;
}

QJsonObject toJson(const Waypoint& waypoint)
{
    QJsonObject object;
    object.insert(kId, waypoint.id);
    object.insert(kCoordinate, toJson(waypoint.coordinate));
    object.insert(QLatin1String("name"), waypoint.name);
    object.insert(QLatin1String("type"), toRaw(waypoint.type));
    return object;
}

Waypoint waypointFromJson(const QJsonValue& value)
{
    const QJsonObject object = json::asObject(value, QLatin1String("waypoints"));
    Waypoint waypoint;
    waypoint.id = convertLegacyIdentifier(json::requireString(object, kId));
    waypoint.coordinate = codableCoordinateFromJson(object.value(kCoordinate));
    waypoint.name = json::requireString(object, QLatin1String("name"));
    if (const auto raw = json::optionalString(object, QLatin1String("type"))) {
        const auto type = waypointTypeFromRaw(*raw);
        if (!type)
            throw JSONDecodingError(QStringLiteral("JSON 解碼失敗：未知的路徑點類型 \"%1\"").arg(*raw));
        waypoint.type = *type;
    }
    return waypoint;
}

QJsonObject toJson(const NavigationSegment& segment)
{
    QJsonObject object;
    object.insert(kId, segment.id);
    object.insert(QLatin1String("fromWaypointId"), segment.fromWaypointId);
    object.insert(QLatin1String("toWaypointId"), segment.toWaypointId);
    object.insert(kCoordinates, coordinatesToJson(segment.coordinates));
    if (segment.awaitsRoad)
        object.insert(kAwaitsRoad, true);
    return object;
}

NavigationSegment navigationSegmentFromJson(const QJsonValue& value)
{
    const QJsonObject object = json::asObject(value, QLatin1String("navigationSegments"));
    NavigationSegment segment;
    // Each reference converts on its own; the conversion is deterministic, so they still name the same points.
    segment.id = convertLegacyIdentifier(json::requireString(object, kId));
    segment.fromWaypointId = convertLegacyIdentifier(json::requireString(object, QLatin1String("fromWaypointId")));
    segment.toWaypointId = convertLegacyIdentifier(json::requireString(object, QLatin1String("toWaypointId")));
    segment.coordinates = coordinatesFromJson(object.value(kCoordinates), kCoordinates);
    // Only a mark the app wrote counts: anything else is a leg as any other, never a reason to lose the route.
    segment.awaitsRoad = object.value(kAwaitsRoad).toBool(false);
    return segment;
}

QJsonObject toJson(const Route& route)
{
    QJsonObject object;
    object.insert(kId, route.id);
    object.insert(QLatin1String("name"), route.name);
    QJsonArray waypoints;
    for (const Waypoint& waypoint : route.waypoints)
        waypoints.append(toJson(waypoint));
    object.insert(QLatin1String("waypoints"), waypoints);
    object.insert(QLatin1String("movementMode"), toRaw(route.movementMode));
    object.insert(QLatin1String("speed"), json::encodeNumber(route.speed, QLatin1String("speed")));
    object.insert(QLatin1String("isLooping"), route.isLooping);
    object.insert(QLatin1String("isReversed"), route.isReversed);
    object.insert(QLatin1String("isReturnToStart"), route.isReturnToStart);
    object.insert(QLatin1String("createdAt"), json::encodeDate(route.createdAt));
    object.insert(QLatin1String("updatedAt"), json::encodeDate(route.updatedAt));
    QJsonArray segments;
    for (const NavigationSegment& segment : route.navigationSegments)
        segments.append(toJson(segment));
    object.insert(QLatin1String("navigationSegments"), segments);
    object.insert(QLatin1String("totalDistanceMeters"),
                  json::encodeNumber(route.totalDistanceMeters, QLatin1String("totalDistanceMeters")));
    object.insert(QLatin1String("isShared"), route.isShared);
    if (route.cloudId)
        object.insert(QLatin1String("cloudId"), *route.cloudId);
    return object;
}

Route routeFromJson(const QJsonValue& value)
{
    const QJsonObject object = json::asObject(value, QLatin1String("routes"));
    Route route;
    route.id = convertLegacyIdentifier(json::requireString(object, kId));
    route.name = json::requireString(object, QLatin1String("name"));
    const QJsonArray waypoints = json::requireArray(object, QLatin1String("waypoints"));
    route.waypoints.reserve(waypoints.size());
    for (const QJsonValue& element : waypoints)
        route.waypoints.append(waypointFromJson(element));
    const QString mode = json::requireString(object, QLatin1String("movementMode"));
    const auto movementMode = movementModeFromRaw(mode);
    if (!movementMode)
        throw JSONDecodingError(QStringLiteral("JSON 解碼失敗：未知的移動方式 \"%1\"").arg(mode));
    route.movementMode = *movementMode;
    route.speed = json::requireNumber(object, QLatin1String("speed"));
    route.isLooping = json::requireBool(object, QLatin1String("isLooping"));
    route.isReversed = json::requireBool(object, QLatin1String("isReversed"));
    route.isReturnToStart = json::optionalBool(object, QLatin1String("isReturnToStart")).value_or(false);
    route.createdAt = json::requireDate(object, QLatin1String("createdAt"));
    route.updatedAt = json::requireDate(object, QLatin1String("updatedAt"));
    route.navigationSegments = navigationSegmentsFromJson(object, route.waypoints);
    qsizetype legsDropped = 0;
    if (const qsizetype repeated = giveRepeatedIdsTheirOwn(route.waypoints, route.navigationSegments, &legsDropped))
        LogPanelRelay::warn(lcGeneral(), QStringLiteral("路線 %1 有 %2 個點與前面的點識別碼相同，已各給新的識別碼")
                                             .arg(route.name)
                                             .arg(repeated));
    if (legsDropped > 0)
        LogPanelRelay::warn(lcGeneral(), droppedLegsMessage(route.name, legsDropped));
    shareWaypointIds(route.navigationSegments, route.waypoints);
    try {
        route.totalDistanceMeters = json::optionalNumber(object, QLatin1String("totalDistanceMeters")).value_or(0);
    } catch (const JSONDecodingError&) {
        route.totalDistanceMeters = 0;  // a distance of the wrong type is only informational
    }
    route.isShared = json::optionalBool(object, QLatin1String("isShared")).value_or(false);
    route.cloudId = json::optionalString(object, QLatin1String("cloudId"));
    route.isTransient = false;
    return route;
}

} // namespace orvex
