// The marketplace records read strictly: a reply either reads whole or not at all, coordinates and speeds outside
// their ranges are refused, and the map query's box text.
#include "Orvex/Marketplace/MarketplaceTypes.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

QJsonObject mapPoiJson()
{
    return {{"id", "poi_1"}, {"title", "象山"}, {"lat", 25.02}, {"lng", 121.57}, {"categoryId", "nature"}};
}

QJsonObject mapPage(QJsonArray pois, std::optional<QJsonValue> routes = std::nullopt)
{
    QJsonObject page{{"bbox", QJsonArray{121.5, 25.0, 121.6, 25.1}}, {"count", pois.size()}, {"truncated", false},
                     {"pois", pois}};
    if (routes)
        page.insert(u"routes"_s, *routes);
    return page;
}

QJsonObject owner() { return {{"id", "u1"}, {"displayName", "小明"}}; }

QJsonObject routeDetailJson()
{
    return {{"id", "rte_1"},
            {"title", "河濱"},
            {"description", ""},
            {"movementMode", "CAR"},
            {"speed", 40},
            {"isLooping", false},
            {"isReversed", false},
            {"isReturnToStart", true},
            {"tags", QJsonArray{}},
            {"installCount", 3},
            {"averageRating", 4.5},
            {"ratingCount", 2},
            {"viewCount", 10},
            {"publishedAt", "2025-03-01T08:30:00.250Z"},
            {"owner", owner()},
            {"waypoints", QJsonArray{QJsonObject{{"id", "w1"}, {"latitude", 25.0}, {"longitude", 121.5},
                                                 {"name", QJsonValue::Null}, {"type", "waypoint"}},
                                     QJsonObject{{"id", "w2"}, {"latitude", 25.1}, {"longitude", 121.6},
                                                 {"type", "stopover"}}}},
            {"navigationSegments",
             QJsonArray{QJsonObject{{"id", "s1"}, {"fromWaypointId", "w1"}, {"toWaypointId", "w2"},
                                    {"coordinates", QJsonArray{QJsonObject{{"latitude", 25.05}, {"longitude", 121.55}}}}}}}};
}

QByteArray bytes(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

TEST(MarketplaceTypesTest, MapPageReadsPinsAndTreatsMissingRoutesAsNone)
{
    QJsonObject symbolless = mapPoiJson();
    symbolless.insert(u"symbolName"_s, u""_s);
    const auto page = MarketplaceJson::mapResponse(bytes(mapPage({symbolless})));
    ASSERT_EQ(page.pois.size(), 1);
    EXPECT_EQ(page.pois[0].symbolName, u""_s);
    EXPECT_FALSE(page.pois[0].tags);
    EXPECT_FALSE(page.routes);
    EXPECT_FALSE(MarketplaceJson::mapResponse(bytes(mapPage({}, QJsonValue::Null))).routes);

    QJsonObject route{{"id", "rte_1"}, {"name", "河濱"}, {"startLat", 25.0}, {"startLng", 121.5}, {"waypointCount", 4}};
    const auto withRoute = MarketplaceJson::mapResponse(bytes(mapPage({}, QJsonArray{route})));
    ASSERT_TRUE(withRoute.routes);
    EXPECT_EQ(withRoute.routes->at(0).waypointCount, 4);
    EXPECT_FALSE(withRoute.routes->at(0).categoryId);
}

TEST(MarketplaceTypesTest, BrokenMapPagesFailWhole)
{
    auto withPin = [](std::function<void(QJsonObject&)> mutate) {
        QJsonObject pin = mapPoiJson();
        mutate(pin);
        return mapPage({pin});
    };
    QJsonObject noCount = mapPage({mapPoiJson()});
    noCount.remove(u"count"_s);
    QJsonObject truncatedAsNumber = mapPage({mapPoiJson()});
    truncatedAsNumber[u"truncated"_s] = 0;
    const std::vector<std::pair<const char*, QJsonObject>> cases{
        {"no count", noCount},
        {"truncated as 0", truncatedAsNumber},
        {"pin without category", withPin([](QJsonObject& pin) { pin.remove(u"categoryId"_s); })},
        {"lat as text", withPin([](QJsonObject& pin) { pin[u"lat"_s] = u"25.0"_s; })},
        {"lat past the pole", withPin([](QJsonObject& pin) { pin[u"lat"_s] = 90.5; })},
        {"lng past the meridian", withPin([](QJsonObject& pin) { pin[u"lng"_s] = -180.01; })},
        {"tags as one text", withPin([](QJsonObject& pin) { pin[u"tags"_s] = u"夜景"_s; })},
        {"null title", withPin([](QJsonObject& pin) { pin[u"title"_s] = QJsonValue::Null; })},
    };
    for (const auto& [name, page] : cases)
        EXPECT_THROW(MarketplaceJson::mapResponse(bytes(page)), JsonDecodeError) << name;
}

TEST(MarketplaceTypesTest, RouteDetailKeepsTextsAsSentAndRefusesWhatRoutesCannotHold)
{
    const auto route = MarketplaceJson::routeDetail(routeDetailJson());
    EXPECT_EQ(route.movementMode, u"CAR"_s);
    EXPECT_FALSE(route.waypoints[0].name);
    EXPECT_EQ(route.publishedAt, QDateTime(QDate(2025, 3, 1), QTime(8, 30, 0, 250), Qt::UTC));
    ASSERT_EQ(route.navigationSegments.size(), 1);
    EXPECT_DOUBLE_EQ(route.navigationSegments[0].coordinates[0].longitude, 121.55);

    const std::vector<std::pair<const char*, std::function<void(QJsonObject&)>>> broken{
        {"no tags", [](QJsonObject& r) { r.remove(u"tags"_s); }},
        {"bare date", [](QJsonObject& r) { r[u"publishedAt"_s] = u"2025-03-01"_s; }},
        {"negative speed", [](QJsonObject& r) { r[u"speed"_s] = -1; }},
        {"waypoint off the globe",
         [](QJsonObject& r) {
             QJsonArray points = r[u"waypoints"_s].toArray();
             QJsonObject first = points[0].toObject();
             first[u"latitude"_s] = 123.0;
             points[0] = first;
             r[u"waypoints"_s] = points;
         }},
        {"road point off the globe",
         [](QJsonObject& r) {
             QJsonArray segments = r[u"navigationSegments"_s].toArray();
             QJsonObject segment = segments[0].toObject();
             segment[u"coordinates"_s] = QJsonArray{QJsonObject{{"latitude", 0}, {"longitude", 500}}};
             segments[0] = segment;
             r[u"navigationSegments"_s] = segments;
         }},
        {"owner missing", [](QJsonObject& r) { r.remove(u"owner"_s); }},
        {"rating count fractional", [](QJsonObject& r) { r[u"ratingCount"_s] = 2.5; }},
    };
    for (const auto& [name, mutate] : broken) {
        QJsonObject object = routeDetailJson();
        mutate(object);
        EXPECT_THROW(MarketplaceJson::routeDetail(object), JsonDecodeError) << name;
    }
    try {
        QJsonObject object = routeDetailJson();
        object[u"publishedAt"_s] = u"2025-03-01"_s;
        MarketplaceJson::routeDetail(object);
    } catch (const JsonDecodeError& error) {
        EXPECT_EQ(error.description(), u"無法解析日期：2025-03-01"_s);
    }
}

TEST(MarketplaceTypesTest, PinsCompareOverEveryField)
{
    MarketplaceMapPoi a = MarketplaceJson::mapPoi(mapPoiJson());
    MarketplaceMapPoi b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.tags = QStringList{u"夜景"_s};
    EXPECT_NE(a, b);
}

TEST(MarketplaceTypesTest, BoundingBoxText)
{
    EXPECT_EQ(formatBoundingBox(25.033, 121.565, 0.02, 0.04), u"121.545000,25.023000,121.585000,25.043000"_s);
    EXPECT_EQ(formatBoundingBox(0, 0, 180, 360), u"-180.000000,-90.000000,180.000000,90.000000"_s);
    EXPECT_FALSE(formatBoundingBox(0, 0, 180.0001, 360));
    EXPECT_FALSE(formatBoundingBox(0, 179.9, 0.1, 0.4));
    EXPECT_FALSE(formatBoundingBox(std::nan(""), 0, 1, 1));
}

} // namespace
} // namespace orvex
