// The lean route-body codec against Qt's JSON: the same object for the same record, records that survive the
// trip either way, and the strict reading of texts that are not JSON or not the record.
#include "Orvex/Data/JSONCoding.h"
#include "Orvex/Sharing/JsonText.h"
#include "Orvex/Sharing/RouteBodyCodec.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

CreateSharedRouteInput fixture()
{
    CreateSharedRouteInput input;
    input.localId = u"01J0LOCAL"_s;
    input.name = u"河濱 \"夜騎\"\\ 路線\n第二行\t\u0001"_s;
    input.movementMode = u"car"_s;
    input.speed = 42.125;
    input.isReturnToStart = true;
    input.waypoints = {WaypointDto{u"w1"_s, {25.033964, 121.564468}, u"起點 😀"_s, u"waypoint"_s},
                       WaypointDto{u"w2"_s, {-0.000001, 1e-7}, std::nullopt, u"stopover"_s}};
    input.navigationSegments = {NavigationSegmentDto{u"s1"_s, u"w1"_s, u"w2"_s, {{25.1, 121.2}, {1.0 / 3, -179.999999}}},
                                NavigationSegmentDto{u"s2"_s, u"w2"_s, u"w1"_s, {}}};
    input.title = u"標題"_s;
    input.categoryId = u"outdoor"_s;
    input.coverImage = u"iVBORw0KGgo="_s;
    input.tags = {u"夜景"_s, u"a/b"_s};
    input.visibility = u"unlisted"_s;
    return input;
}

TEST(RouteBodyCodec, WritesWhatQtWritesAndReadsBothBack)
{
    const CreateSharedRouteInput input = fixture();
    const QByteArray fast = routeBody(input);
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(fast, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << fast.constData();
    EXPECT_EQ(parsed.object(), toJson(input));
    EXPECT_EQ(createSharedRouteInputFromBody(fast), input);
    EXPECT_EQ(createSharedRouteInputFromBody(jsonBody(toJson(input))), input);

    UpdateSharedRouteInput update;
    update.name = u"n"_s;
    update.movementMode = u"walk"_s;
    update.waypoints = input.waypoints;
    update.navigationSegments = input.navigationSegments;
    update.visibility = u"public"_s;
    const QJsonObject updateJson = QJsonDocument::fromJson(routeBody(update)).object();
    EXPECT_EQ(updateJson, toJson(update));
    EXPECT_FALSE(updateJson.contains("coverImage"_L1));
    EXPECT_EQ(updateSharedRouteInputFromBody(routeBody(update)), update);

    SharedRouteDetailDto detail;
    detail.id = u"r1"_s;
    detail.name = u"n"_s;
    detail.waypoints = input.waypoints;
    detail.tags = {u"x"_s};
    detail.visibility = u"public"_s;
    detail.coverImageUrl = u"/covers/r1.png"_s;
    EXPECT_EQ(sharedRouteDetailDtoFromBody(jsonBody(toJson(detail))), detail);
}

TEST(RouteBodyCodec, NumbersJsonCannotHoldFailToEncode)
{
    CreateSharedRouteInput input = fixture();
    input.navigationSegments[0].coordinates[1].longitude = std::nan("");
    EXPECT_THROW(routeBody(input), JSONEncodingError);
    input = fixture();
    input.speed = -INFINITY;
    EXPECT_THROW(routeBody(input), JSONEncodingError);
}

TEST(RouteBodyCodec, ReadingIsStrict)
{
    const char* notJson[] = {"", "{", "[1,]", R"({"a":01})", "NaN", R"({"a":1}x)", R"("\ud800")", R"({"a":.5})",
                             "1e999", R"({"a":-})", R"({"a":"tab	in"})", R"({'a':1})", "[1 2]", R"({"a":tru})"};
    for (const char* text : notJson)
        EXPECT_THROW(jsontext::parse(QByteArray(text)), JsonDecodeError) << text;
    QByteArray deep;
    for (int i = 0; i < 100; ++i)
        deep += '[';
    for (int i = 0; i < 100; ++i)
        deep += ']';
    EXPECT_THROW(jsontext::parse(deep), JsonDecodeError);

    const jsontext::Node text = jsontext::parse(R"({"s":"\u00e9\ud83d\ude00\/\n","n":-1.5e2,"z":null})");
    EXPECT_EQ(jsontext::requiredString(text, "s"), u"é😀/\n"_s);
    EXPECT_EQ(jsontext::requiredNumber(text, "n"), -150);
    EXPECT_EQ(jsontext::optionalString(text, "z"), std::nullopt);
    EXPECT_THROW(jsontext::requiredString(text, "z"), JsonDecodeError);
    EXPECT_THROW(jsontext::requiredBool(text, "n"), JsonDecodeError);

    const QJsonObject good = toJson(fixture());
    for (const char* key : {"localId", "waypoints", "coverImage", "tags", "speed"}) {
        QJsonObject missing = good;
        missing.remove(QLatin1String(key));
        EXPECT_THROW(createSharedRouteInputFromBody(jsonBody(missing)), JsonDecodeError) << key;
    }
    QJsonObject wrong = good;
    wrong.insert("isLooping"_L1, 1);
    EXPECT_THROW(createSharedRouteInputFromBody(jsonBody(wrong)), JsonDecodeError);
    EXPECT_THROW(sharedRouteDetailDtoFromBody("[]"), JsonDecodeError);
}

} // namespace
} // namespace orvex
