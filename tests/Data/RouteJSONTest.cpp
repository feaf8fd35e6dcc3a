// JSON form of routes, waypoints, segments and coordinates: key sets, defaults, older forms and failures.
#include "Orvex/Data/JSONCoding.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/Route.h"
#include "Orvex/Platform/LogPanelRelay.h"
#include "tests/support/JsonTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSet>

#include <cmath>
#include <limits>
#include <random>

namespace orvex {
namespace {

using test::keysOf;
using test::parseObject;

QSet<QString> keySet(std::initializer_list<const char*> keys)
{
    QSet<QString> set;
    for (const char* key : keys)
        set.insert(QString::fromLatin1(key));
    return set;
}

Route sampleRoute()
{
    Route route;
    route.id = QStringLiteral("01HF7YAT00ABCDEFGHJKMNPQRS");
    route.name = QStringLiteral("河濱路線");
    route.waypoints = {
        Waypoint{QStringLiteral("W1"), {25.033964, 121.564468}, QStringLiteral("起點"), WaypointType::waypoint},
        Waypoint{QStringLiteral("W2"), {25.04, 121.57}, QString(), WaypointType::stopover},
        Waypoint{QStringLiteral("W3"), {25.05, 121.58}, QStringLiteral("終點"), WaypointType::returnToStartAnchor},
    };
    route.movementMode = MovementMode::car;
    route.speed = 42.5;
    route.isLooping = true;
    route.isReversed = false;
    route.isReturnToStart = true;
    route.createdAt = QDateTime::fromMSecsSinceEpoch(1714552200123, Qt::UTC);
    route.updatedAt = QDateTime::fromMSecsSinceEpoch(1714552260456, Qt::UTC);
    route.navigationSegments = {NavigationSegment{QStringLiteral("S1"), QStringLiteral("W1"), QStringLiteral("W2"),
                                                  {{25.033964, 121.564468}, {25.036, 121.566}, {25.04, 121.57}}}};
    route.totalDistanceMeters = 1234.5;
    route.isShared = true;
    return route;
}

constexpr const char* kMinimalRoute = R"({
  "id": "R1", "name": "n", "waypoints": [], "movementMode": "Walk", "speed": 5,
  "isLooping": false, "isReversed": false, "createdAt": 0, "updatedAt": 1.5})";

TEST(RouteJSONTest, RoundTripsEveryFieldWithExactKeySets)
{
    Route route = sampleRoute();
    const QJsonObject object = toJson(route);
    EXPECT_EQ(keysOf(object), keySet({"id", "name", "waypoints", "movementMode", "speed", "isLooping", "isReversed",
                                      "isReturnToStart", "createdAt", "updatedAt", "navigationSegments",
                                      "totalDistanceMeters", "isShared"}));
    EXPECT_EQ(keysOf(object.value(QLatin1String("waypoints")).toArray().at(0).toObject()),
              keySet({"id", "coordinate", "name", "type"}));
    EXPECT_EQ(keysOf(object.value(QLatin1String("navigationSegments")).toArray().at(0).toObject()),
              keySet({"id", "fromWaypointId", "toWaypointId", "coordinates"}));
    EXPECT_EQ(object.value(QLatin1String("movementMode")).toString(), QStringLiteral("Car"));
    EXPECT_EQ(object.value(QLatin1String("waypoints")).toArray().at(2).toObject().value(QLatin1String("type")).toString(),
              QStringLiteral("returnToStartAnchor"));
    // Seconds since 2001-01-01, with fraction.
    EXPECT_DOUBLE_EQ(object.value(QLatin1String("createdAt")).toDouble(), 1714552200.123 - 978307200.0);

    EXPECT_EQ(routeFromJson(object), route);

    route.cloudId = QStringLiteral("cloud-7");
    EXPECT_TRUE(toJson(route).contains(QLatin1String("cloudId")));
    EXPECT_EQ(routeFromJson(toJson(route)), route);
}

// A leg laid straight for want of its road carries a mark of its own, written only when set: files without stand-ins
// keep their bytes, a file without the key (an older build's) reads every leg as a road, and a reader that skips
// the key still gets the same valid route, its leg a straight line.
TEST(RouteJSONTest, AStandInLegsMarkIsAnAddedKeyOnlyWhereSet)
{
    Route route = sampleRoute();
    NavigationSegment standIn{QStringLiteral("S2"), QStringLiteral("W2"), QStringLiteral("W3"),
                              {{25.04, 121.57}, {25.05, 121.58}}, true};
    route.navigationSegments.append(standIn);

    const QJsonObject object = toJson(route);
    const QJsonArray legs = object.value(QLatin1String("navigationSegments")).toArray();
    EXPECT_EQ(keysOf(legs.at(0).toObject()), keySet({"id", "fromWaypointId", "toWaypointId", "coordinates"}));
    EXPECT_EQ(keysOf(legs.at(1).toObject()),
              keySet({"id", "fromWaypointId", "toWaypointId", "coordinates", "awaitsRoad"}));
    EXPECT_EQ(routeFromJson(object), route);
    const QList<Route> stored = LocationStorage::decodeRoutes(LocationStorage::encodeRoutes({route}));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0], route);
    EXPECT_TRUE(stored[0].navigationSegments[1].awaitsRoad);

    // Without the key: the same route with every leg a road, whichever reader.
    QJsonArray plainLegs = legs;
    QJsonObject plainLeg = plainLegs.at(1).toObject();
    plainLeg.remove(QLatin1String("awaitsRoad"));
    plainLegs.replace(1, plainLeg);
    QJsonObject older = object;
    older.insert(QLatin1String("navigationSegments"), plainLegs);
    Route expected = route;
    expected.navigationSegments[1].awaitsRoad = false;
    EXPECT_EQ(routeFromJson(older), expected);
    const QByteArray olderFile = "[" + QJsonDocument(older).toJson(QJsonDocument::Compact) + "]";
    EXPECT_EQ(LocationStorage::decodeRoutes(olderFile), QList<Route>{expected});
    EXPECT_EQ(LocationStorage::encodeRoutes({expected}), olderFile) << "a file without stand-ins changed its bytes";
}

// Read by either reader, a leg names its ends with its points' own strings, whatever order the legs come in; the
// text is the file's, and a leg naming no point keeps the name it has. A recorded drive's edits rely on it to know
// most ends without reading their text.
TEST(RouteJSONTest, ReadLegsShareTheirPointsIds)
{
    Route route = sampleRoute();
    route.waypoints.append(Waypoint{QStringLiteral("W4"), {25.06, 121.59}, QStringLiteral("4"), WaypointType::waypoint});
    route.isReturnToStart = false;
    const auto leg = [](const char* id, const char* from, const char* to) {
        return NavigationSegment{QString::fromLatin1(id), QString::fromLatin1(from), QString::fromLatin1(to),
                                 {{25.0, 121.0}, {25.1, 121.1}}};
    };
    route.navigationSegments = {leg("S3", "W3", "W4"), leg("S1", "W1", "W2"), leg("S2", "W2", "W3"),
                                leg("S9", "W4", "GONE")};
    const QByteArray file = LocationStorage::encodeRoutes({route});
    const QList<std::pair<const char*, Route>> read{
        {"routes.json's reader", LocationStorage::decodeRoutes(file).value(0)},
        {"the JSON object reader", routeFromJson(toJson(route))},
    };
    for (const auto& [reader, decoded] : read) {
        SCOPED_TRACE(reader);
        ASSERT_EQ(decoded, route);
        const auto pointNamed = [&decoded](const QString& id) -> const QString* {
            for (const Waypoint& point : decoded.waypoints)
                if (point.id == id)
                    return &point.id;
            return nullptr;
        };
        for (const NavigationSegment& segment : decoded.navigationSegments)
            for (const QString* end : {&segment.fromWaypointId, &segment.toWaypointId})
                if (const QString* point = pointNamed(*end))
                    EXPECT_EQ(end->constData(), point->constData()) << segment.id.toStdString() << " " << end->toStdString();
        EXPECT_EQ(decoded.navigationSegments.last().toWaypointId, QStringLiteral("GONE"));
    }
}

// A hand-edited or merged file repeats a point's id: the later point gets an id of its own, and each leg keeps the
// points it joined by their place in the route (the leg back to the start still ends at the first point).
TEST(RouteJSONTest, PointsThatRepeatAnIdGetTheirOwnAndTheirLegsFollowThem)
{
    Route route = sampleRoute();
    const auto point = [](const char* id, double latitude) {
        return Waypoint{QString::fromLatin1(id), {latitude, 121.5}, QString(), WaypointType::waypoint};
    };
    // A, B, A, C, B: the third and the fifth points repeat the first and the second.
    route.waypoints = {point("A", 25.0), point("B", 25.1), point("A", 25.2), point("C", 25.3), point("B", 25.4)};
    route.isReturnToStart = true;
    const auto leg = [&route](qsizetype from, qsizetype to) {
        return NavigationSegment{QStringLiteral("S%1").arg(from), route.waypoints[from].id, route.waypoints[to].id,
                                 {route.waypoints[from].coordinate, route.waypoints[to].coordinate}};
    };
    route.navigationSegments = {leg(0, 1), leg(1, 2), leg(2, 3), leg(3, 4), leg(4, 0)};
    const QByteArray file = LocationStorage::encodeRoutes({route});
    const QList<std::pair<const char*, Route>> read{
        {"routes.json's reader", LocationStorage::decodeRoutes(file).value(0)},
        {"the JSON object reader", routeFromJson(toJson(route))},
    };
    for (const auto& [reader, decoded] : read) {
        SCOPED_TRACE(reader);
        ASSERT_EQ(decoded.waypoints.size(), 5);
        QSet<QString> ids;
        for (const Waypoint& p : decoded.waypoints)
            ids.insert(p.id);
        EXPECT_EQ(ids.size(), 5) << "a repeated id was kept";
        EXPECT_EQ(decoded.waypoints[0].id, QStringLiteral("A")) << "the first of each id keeps it";
        EXPECT_EQ(decoded.waypoints[1].id, QStringLiteral("B"));
        ASSERT_EQ(decoded.navigationSegments.size(), 5);
        for (qsizetype i = 0; i < 5; ++i) {
            const NavigationSegment& s = decoded.navigationSegments[i];
            EXPECT_EQ(s.fromWaypointId, decoded.waypoints[i].id) << "leg " << i;
            EXPECT_EQ(s.toWaypointId, decoded.waypoints[(i + 1) % 5].id) << "leg " << i;
            EXPECT_EQ(s.coordinates.first(), decoded.waypoints[i].coordinate) << "leg " << i;
        }
    }
}

// Files that repeat ids and list their legs in any order: each leg joins the points its line starts and ends at;
// where points of one id stand at one place, the one its other end joins; where nothing tells, the leg goes (its
// pair is asked again like any missing leg) and the log says so once.
TEST(RouteJSONTest, LegsOfRepeatedIdsJoinThePointsTheirLinesJoinInAnyOrder)
{
    const auto point = [](const QString& id, CodableCoordinate at) {
        return Waypoint{id, at, QString(), WaypointType::waypoint};
    };
    const auto at = [](int i) { return CodableCoordinate{25.0 + 0.01 * i, 121.5 + 0.007 * (i % 3)}; };
    // The road between two places: its line starts and ends there, bending away between.
    const auto road = [](CodableCoordinate a, CodableCoordinate b) {
        return QList<CodableCoordinate>{a, {(a.latitude + b.latitude) / 2, a.longitude + 0.002}, b};
    };
    struct Case {
        const char* name;
        QList<Waypoint> points;
        QList<std::pair<int, int>> legs;  // in the file's order, by position
        bool returnToStart = false;
        QList<std::pair<int, int>> dropped;  // legs nothing places
    };
    QList<Case> cases;
    {
        // Six points, the fourth with the second's id, legs listed last to first.
        QList<Waypoint> points;
        for (int i = 0; i < 6; ++i)
            points.append(point(QStringLiteral("P%1").arg(i == 3 ? 1 : i), at(i)));
        cases.append({"the fourth repeats the second, legs last to first", points,
                      {{4, 5}, {3, 4}, {2, 3}, {1, 2}, {0, 1}}});
    }
    {
        // A round trip whose last point repeats the first, at its place, with the leg back listed first.
        QList<Waypoint> points;
        for (int i = 0; i < 5; ++i)
            points.append(point(QStringLiteral("P%1").arg(i == 4 ? 0 : i), i == 4 ? at(0) : at(i)));
        cases.append({"a round trip ending on its first point, leg back first", points,
                      {{4, 0}, {0, 1}, {1, 2}, {2, 3}, {3, 4}}, true});
    }
    {
        // A, B, A, B with the repeats at the same places and straight legs: a leg from A to B fits two pairs; the
        // leg from B to A and the one from the second B to C fit one each.
        QList<Waypoint> points{point("A", at(0)), point("B", at(1)), point("A", at(0)), point("B", at(1)),
                               point("C", at(4))};
        cases.append({"repeats at one place, nothing tells", points, {{3, 4}, {1, 2}, {0, 1}, {2, 3}}, false,
                      {{0, 1}, {2, 3}}});
    }
    for (const Case& c : cases) {
        Route route = sampleRoute();
        route.waypoints = c.points;
        route.isReturnToStart = c.returnToStart;
        route.navigationSegments.clear();
        for (const auto& [from, to] : c.legs) {
            const bool sameSpot = c.points[from].coordinate == c.points[to].coordinate;
            route.navigationSegments.append(
                {QStringLiteral("S%1-%2").arg(from).arg(to), c.points[from].id, c.points[to].id,
                 sameSpot || !c.dropped.isEmpty() ? QList<CodableCoordinate>{c.points[from].coordinate, c.points[to].coordinate}
                                                  : road(c.points[from].coordinate, c.points[to].coordinate)});
        }
        QObject panelContext;
        QStringList panel;
        LogPanelRelay::attach(&panelContext, [&](LogPanelRelay::Level, const QString& line) { panel << line; });
        const auto detach = qScopeGuard([&panelContext] { LogPanelRelay::detach(&panelContext); });
        const QByteArray file = LocationStorage::encodeRoutes({route});
        const QList<std::pair<const char*, Route>> read{
            {"routes.json's reader", LocationStorage::decodeRoutes(file).value(0)},
            {"the JSON object reader", routeFromJson(toJson(route))},
        };
        for (const auto& [reader, decoded] : read) {
            SCOPED_TRACE(std::string(c.name) + ", " + reader);
            ASSERT_EQ(decoded.waypoints.size(), c.points.size());
            QSet<QString> ids;
            for (const Waypoint& p : decoded.waypoints)
                ids.insert(p.id);
            EXPECT_EQ(ids.size(), c.points.size()) << "a repeated id was kept";
            ASSERT_EQ(decoded.navigationSegments.size(), c.legs.size() - c.dropped.size());
            for (const NavigationSegment& leg : decoded.navigationSegments) {
                const QStringList ends = leg.id.mid(1).split(u'-');
                const int from = ends.value(0).toInt();
                const int to = ends.value(1).toInt();
                EXPECT_FALSE(c.dropped.contains(std::pair{from, to})) << leg.id.toStdString() << " was placed";
                EXPECT_EQ(leg.fromWaypointId, decoded.waypoints[from].id) << leg.id.toStdString();
                EXPECT_EQ(leg.toWaypointId, decoded.waypoints[to].id) << leg.id.toStdString();
            }
        }
        const QStringList told = panel.filter(QStringLiteral("無法判斷連接哪兩個點"));
        EXPECT_EQ(told.size(), c.dropped.isEmpty() ? 0 : 2) << c.name << ": " << panel.join(u'\n').toStdString();
        if (!c.dropped.isEmpty())
            EXPECT_TRUE(told.first().contains(QString::number(c.dropped.size()))) << told.first().toStdString();
    }
}

// Seeded files: points that repeat earlier ids (some at the same place, some not), legs with their roads listed in
// a random order. Every leg whose line tells its ends joins those ends; only legs between points at one place may
// go, and no leg joins two points it was not written for.
TEST(RouteJSONTest, SeededFilesWithRepeatedIdsReadEveryLegOnThePointsItsLineJoins)
{
    for (int seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        const auto below = [&rng](int n) { return int(rng() % unsigned(n)); };
        const int count = 3 + below(10);
        Route route = sampleRoute();
        route.isReturnToStart = below(2) == 0;
        route.waypoints.clear();
        for (int i = 0; i < count; ++i) {
            Waypoint p{QStringLiteral("P%1").arg(i), {25.0 + 0.01 * i, 121.5}, QString(), WaypointType::waypoint};
            if (i > 0 && below(3) == 0) {
                const int earlier = below(i);
                p.id = route.waypoints[earlier].id;
                if (below(2) == 0)
                    p.coordinate = route.waypoints[earlier].coordinate;
            }
            route.waypoints.append(p);
        }
        QList<std::pair<int, int>> legs;
        for (int i = 0; i + 1 < count; ++i)
            legs.append({i, i + 1});
        if (route.isReturnToStart)
            legs.append({count - 1, 0});
        std::shuffle(legs.begin(), legs.end(), rng);
        route.navigationSegments.clear();
        for (const auto& [from, to] : legs) {
            const CodableCoordinate a = route.waypoints[from].coordinate;
            const CodableCoordinate b = route.waypoints[to].coordinate;
            route.navigationSegments.append({QStringLiteral("S%1-%2").arg(from).arg(to), route.waypoints[from].id,
                                             route.waypoints[to].id, {a, {(a.latitude + b.latitude) / 2, 121.51}, b}});
        }
        const Route decoded = LocationStorage::decodeRoutes(LocationStorage::encodeRoutes({route})).value(0);
        ASSERT_EQ(decoded.waypoints.size(), count) << "seed " << seed;
        for (const NavigationSegment& leg : decoded.navigationSegments) {
            const QStringList ends = leg.id.mid(1).split(u'-');
            const int from = ends.value(0).toInt();
            const int to = ends.value(1).toInt();
            ASSERT_EQ(leg.fromWaypointId, decoded.waypoints[from].id) << "seed " << seed << ", " << leg.id.toStdString();
            ASSERT_EQ(leg.toWaypointId, decoded.waypoints[to].id) << "seed " << seed << ", " << leg.id.toStdString();
        }
        // A leg that went joined a point standing where another of its id stands.
        for (const auto& [from, to] : legs) {
            const QString id = QStringLiteral("S%1-%2").arg(from).arg(to);
            if (std::any_of(decoded.navigationSegments.begin(), decoded.navigationSegments.end(),
                            [&](const NavigationSegment& s) { return s.id == id; }))
                continue;
            const auto twin = [&](int i) {
                for (int k = 0; k < count; ++k)
                    if (k != i && route.waypoints[k].id == route.waypoints[i].id
                        && route.waypoints[k].coordinate == route.waypoints[i].coordinate)
                        return true;
                return false;
            };
            EXPECT_TRUE(twin(from) || twin(to)) << "seed " << seed << ": leg " << id.toStdString() << " went";
        }
    }
}

TEST(RouteJSONTest, MissingOptionalKeysTakeTheirDefaults)
{
    const Route route = routeFromJson(parseObject(kMinimalRoute));
    EXPECT_FALSE(route.isReturnToStart);
    EXPECT_TRUE(route.navigationSegments.isEmpty());
    EXPECT_EQ(route.totalDistanceMeters, 0);
    EXPECT_FALSE(route.isShared);
    EXPECT_FALSE(route.cloudId.has_value());
    EXPECT_FALSE(route.isTransient);
    EXPECT_EQ(route.createdAt, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(route.updatedAt, QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1, 500), Qt::UTC));
}

TEST(RouteJSONTest, MalformedRequiredKeysFailTheRoute)
{
    struct Case {
        const char* name;
        const char* key;
        QJsonValue value;  // undefined removes the key
        const char* reason; // what the message says of it, in the file's words (none: not checked here)
    };
    const Case cases[] = {
        {"missing id", "id", QJsonValue::Undefined, "鍵 \"id\" 不存在"},
        {"null name", "name", QJsonValue::Null, "鍵 \"name\" 不存在"},
        {"numeric name", "name", 7, "鍵 \"name\" 不是字串"},
        {"waypoints object", "waypoints", QJsonObject(), "鍵 \"waypoints\" 不是陣列"},
        {"unknown mode", "movementMode", QStringLiteral("Bike"), nullptr},
        {"lower-case mode", "movementMode", QStringLiteral("walk"), nullptr},
        {"speed as text", "speed", QStringLiteral("5"), "鍵 \"speed\" 不是數字"},
        {"looping as number", "isLooping", 1, "鍵 \"isLooping\" 不是布林值"},
        {"missing reversed", "isReversed", QJsonValue::Undefined, "鍵 \"isReversed\" 不存在"},
        {"date as text", "createdAt", QStringLiteral("2024-01-01T00:00:00Z"), "鍵 \"createdAt\" 不是數字"},
        {"missing updatedAt", "updatedAt", QJsonValue::Undefined, "鍵 \"updatedAt\" 不存在"},
        {"returnToStart as text", "isReturnToStart", QStringLiteral("true"), "鍵 \"isReturnToStart\" 不是布林值"},
        {"shared as number", "isShared", 0, "鍵 \"isShared\" 不是布林值"},
        {"cloudId as number", "cloudId", 5, "鍵 \"cloudId\" 不是字串"},
        {"waypoint without name", "waypoints", QJsonArray{QJsonObject{{"id", "a"}, {"coordinate", QJsonObject{{"latitude", 1}, {"longitude", 2}}}}}, "鍵 \"name\" 不存在"},
        {"waypoint with unknown type", "waypoints", QJsonArray{QJsonObject{{"id", "a"}, {"name", ""}, {"type", "anchor"}, {"coordinate", QJsonObject{{"latitude", 1}, {"longitude", 2}}}}}, nullptr},
        {"coordinate without longitude", "waypoints", QJsonArray{QJsonObject{{"id", "a"}, {"name", ""}, {"coordinate", QJsonObject{{"latitude", 1}}}}}, "鍵 \"longitude\" 不存在"},
    };
    for (const Case& c : cases) {
        QJsonObject object = parseObject(kMinimalRoute);
        if (c.value.isUndefined())
            object.remove(QLatin1String(c.key));
        else
            object.insert(QLatin1String(c.key), c.value);
        try {
            routeFromJson(object);
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const JSONDecodingError& error) {
            // The reasons are Chinese: read as Latin-1 they would reach the panel as mojibake.
            if (c.reason)
                EXPECT_TRUE(error.userMessage().contains(QString::fromUtf8(c.reason))) << c.name << ": "
                                                                                     << error.userMessage().toStdString();
        }
    }
}

TEST(RouteJSONTest, OptionalKeysAcceptNullAndDistanceOfAnyTypeReadsAsZero)
{
    QJsonObject object = parseObject(kMinimalRoute);
    object.insert(QLatin1String("isReturnToStart"), QJsonValue::Null);
    object.insert(QLatin1String("cloudId"), QJsonValue::Null);
    object.insert(QLatin1String("totalDistanceMeters"), QStringLiteral("12"));
    Route route = routeFromJson(object);
    EXPECT_FALSE(route.isReturnToStart);
    EXPECT_FALSE(route.cloudId.has_value());
    EXPECT_EQ(route.totalDistanceMeters, 0);

    object.insert(QLatin1String("totalDistanceMeters"), 987.25);
    EXPECT_EQ(routeFromJson(object).totalDistanceMeters, 987.25);
}

TEST(RouteJSONTest, WaypointTypeDefaultsToWaypoint)
{
    const Waypoint waypoint = waypointFromJson(
        parseObject(R"({"id":"a","name":"p","coordinate":{"latitude":1.5,"longitude":-2.25}})"));
    EXPECT_EQ(waypoint.type, WaypointType::waypoint);
    EXPECT_EQ(waypoint.coordinate, (CodableCoordinate{1.5, -2.25}));
}

QJsonObject routeWithWaypointsAndSegments(int waypointCount, const QJsonValue& segments)
{
    QJsonObject object = parseObject(kMinimalRoute);
    QJsonArray waypoints;
    for (int i = 0; i < waypointCount; ++i)
        waypoints.append(QJsonObject{{"id", QStringLiteral("W%1").arg(i + 1)},
                                     {"name", QString()},
                                     {"coordinate", QJsonObject{{"latitude", i}, {"longitude", i}}}});
    object.insert(QLatin1String("waypoints"), waypoints);
    object.insert(QLatin1String("navigationSegments"), segments);
    return object;
}

QJsonArray legacyPaths(int count)
{
    QJsonArray outer;
    for (int i = 0; i < count; ++i)
        outer.append(QJsonArray{QJsonObject{{"latitude", 10 + i}, {"longitude", 20 + i}},
                                QJsonObject{{"latitude", 10.5 + i}, {"longitude", 20.5 + i}}});
    return outer;
}

TEST(RouteJSONTest, LegacyArrayOfArraysBecomesSegmentsBetweenConsecutiveWaypoints)
{
    const Route route = routeFromJson(routeWithWaypointsAndSegments(3, legacyPaths(2)));
    ASSERT_EQ(route.navigationSegments.size(), 2);
    EXPECT_EQ(route.navigationSegments[0].fromWaypointId, QStringLiteral("W1"));
    EXPECT_EQ(route.navigationSegments[0].toWaypointId, QStringLiteral("W2"));
    EXPECT_EQ(route.navigationSegments[1].fromWaypointId, QStringLiteral("W2"));
    EXPECT_EQ(route.navigationSegments[1].toWaypointId, QStringLiteral("W3"));
    EXPECT_EQ(route.navigationSegments[1].coordinates,
              (QList<CodableCoordinate>{{11, 21}, {11.5, 21.5}}));
    EXPECT_EQ(route.navigationSegments[0].id.size(), 26);
    EXPECT_NE(route.navigationSegments[0].id, route.navigationSegments[1].id);

    struct Case {
        int waypoints;
        int paths;
        qsizetype segments;
    };
    for (const Case c : {Case{3, 3, 2}, Case{1, 2, 0}, Case{0, 2, 0}, Case{4, 1, 1}}) {
        EXPECT_EQ(routeFromJson(routeWithWaypointsAndSegments(c.waypoints, legacyPaths(c.paths))).navigationSegments.size(),
                  c.segments)
            << c.waypoints << " waypoints, " << c.paths << " paths";
    }
}

TEST(RouteJSONTest, MalformedSegmentsFallBackToAnEmptyListInsteadOfFailing)
{
    const QJsonObject good{{"id", "S"}, {"fromWaypointId", "W1"}, {"toWaypointId", "W2"}, {"coordinates", QJsonArray()}};
    QJsonObject missingTo = good;
    missingTo.remove(QLatin1String("toWaypointId"));
    const QJsonValue cases[] = {
        QJsonArray{good, missingTo},
        QJsonValue::Null,
        QStringLiteral("segments"),
        QJsonArray{QJsonArray{QJsonObject{{"latitude", 1}}}},   // legacy form with a broken coordinate
        QJsonArray{QJsonArray{1, 2}},
    };
    for (const QJsonValue& segments : cases) {
        const Route route = routeFromJson(routeWithWaypointsAndSegments(2, segments));
        EXPECT_TRUE(route.navigationSegments.isEmpty()) << QJsonDocument(QJsonArray{segments}).toJson().toStdString();
    }
}

TEST(RouteJSONTest, LegacyUUIDIdentifiersConvertConsistently)
{
    const char* text = R"({
      "id": "11111111-2222-3333-4444-555555555555", "name": "old", "movementMode": "Direct", "speed": 30,
      "isLooping": false, "isReversed": true, "createdAt": 1, "updatedAt": 2,
      "waypoints": [
        {"id": "aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa", "name": "a", "coordinate": {"latitude": 1, "longitude": 2}},
        {"id": "BBBBBBBB-BBBB-BBBB-BBBB-BBBBBBBBBBBB", "name": "b", "coordinate": {"latitude": 3, "longitude": 4}}],
      "navigationSegments": [{"id": "cccccccc-cccc-cccc-cccc-cccccccccccc",
        "fromWaypointId": "AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA",
        "toWaypointId": "bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb", "coordinates": []}]})";
    const Route route = routeFromJson(parseObject(text));
    EXPECT_EQ(route.id.size(), 26);
    EXPECT_TRUE(route.id.startsWith(QStringLiteral("0000000000")));
    ASSERT_EQ(route.navigationSegments.size(), 1);
    EXPECT_EQ(route.navigationSegments[0].fromWaypointId, route.waypoints[0].id);
    EXPECT_EQ(route.navigationSegments[0].toWaypointId, route.waypoints[1].id);
    EXPECT_TRUE(route.navigationSegments[0].id.startsWith(QStringLiteral("0000000000")));
    // Decoding again gives the same identifiers.
    EXPECT_EQ(routeFromJson(parseObject(text)), route);
}

TEST(RouteJSONTest, EncodingRefusesNumbersJSONCannotHold)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<std::function<void(Route&)>> breakers = {
        [&](Route& r) { r.speed = nan; },
        [&](Route& r) { r.totalDistanceMeters = inf; },
        [&](Route& r) { r.waypoints[0].coordinate.latitude = -inf; },
        [&](Route& r) { r.navigationSegments[0].coordinates[1].longitude = nan; },
        [&](Route& r) { r.createdAt = QDateTime(); },
    };
    for (const auto& breakRoute : breakers) {
        Route route = sampleRoute();
        breakRoute(route);
        EXPECT_THROW(toJson(route), JSONEncodingError);
    }
}

TEST(RouteJSONTest, EqualityComparesEveryFieldIncludingTransientAndDates)
{
    const Route route = sampleRoute();
    Route other = route;
    EXPECT_EQ(route, other);
    other.isTransient = true;
    EXPECT_NE(route, other);
    other = route;
    other.updatedAt = other.updatedAt.addMSecs(1);
    EXPECT_NE(route, other);
    other = route;
    other.cloudId = QString();
    EXPECT_NE(route, other);
    other = route;
    other.navigationSegments[0].coordinates[0].latitude += 1e-9;
    EXPECT_NE(route, other);
}

TEST(RouteJSONTest, PrimaryWaypointsLeaveOutStopoversAndTheAnchor)
{
    Route route;
    EXPECT_TRUE(route.primaryWaypoints().isEmpty());
    route.waypoints = {
        Waypoint{QStringLiteral("s1"), {}, {}, WaypointType::stopover},
        Waypoint{QStringLiteral("p1"), {}, {}, WaypointType::waypoint},
        Waypoint{QStringLiteral("s2"), {}, {}, WaypointType::stopover},
        Waypoint{QStringLiteral("a"), {}, {}, WaypointType::returnToStartAnchor},
    };
    const QList<Waypoint> primary = route.primaryWaypoints();
    ASSERT_EQ(primary.size(), 1);
    EXPECT_EQ(primary[0].id, QStringLiteral("p1"));
}

TEST(RouteJSONTest, EnumerationsRoundTripTheirRawValues)
{
    for (MovementMode mode : allMovementModes)
        EXPECT_EQ(movementModeFromRaw(toRaw(mode)), mode);
    EXPECT_EQ(toRaw(MovementMode::direct), QStringLiteral("Direct"));
    EXPECT_FALSE(movementModeFromRaw(u"car").has_value());
    EXPECT_FALSE(movementModeFromRaw(u"").has_value());
    for (WaypointType type : {WaypointType::waypoint, WaypointType::stopover, WaypointType::returnToStartAnchor})
        EXPECT_EQ(waypointTypeFromRaw(toRaw(type)), type);
    EXPECT_FALSE(waypointTypeFromRaw(u"Waypoint").has_value());
}

} // namespace
} // namespace orvex
