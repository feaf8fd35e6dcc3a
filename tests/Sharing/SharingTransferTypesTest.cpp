// The sharing bodies as the service sees them: exactly the members that hold values, strict reading, reply dates
// with and without a fraction, and the tag rule the editors send.
#include "Orvex/Data/JSONCoding.h"
#include "Orvex/Sharing/SharingTransferTypes.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

QStringList sortedKeys(const QJsonObject& object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

TEST(SharingTransferTypes, OptionalMembersWithoutValueAreLeftOutAndEmptyTagsStay)
{
    CreateSharedPoiInput input;
    input.localId = u"01HZX"_s;
    input.title = u"咖啡店"_s;
    input.coordinate = {25.03, 121.56};
    input.categoryId = u"food"_s;
    input.visibility = toRaw(SharedVisibility::public_);
    const QJsonObject json = toJson(input);
    EXPECT_EQ(sortedKeys(json), (QStringList{u"categoryId"_s, u"coordinate"_s, u"description"_s, u"localId"_s,
                                             u"tags"_s, u"title"_s, u"visibility"_s}));
    EXPECT_EQ(json.value("tags"_L1), QJsonValue(QJsonArray()));
    EXPECT_EQ(json.value("visibility"_L1).toString(), u"public"_s);

    input.nearbyPoiName = u"101"_s;
    input.coverImage = u"iVBOR"_s;
    const QJsonObject withValues = toJson(input);
    EXPECT_EQ(withValues.value("nearbyPoiName"_L1).toString(), u"101"_s);
    EXPECT_EQ(withValues.value("coverImage"_L1).toString(), u"iVBOR"_s);
    EXPECT_FALSE(withValues.contains("coverImageUrl"_L1));
    EXPECT_EQ(createSharedPoiInputFromJson(withValues), input);

    UpdateSharedRouteInput route;
    route.name = u"環島"_s;
    route.movementMode = u"car"_s;
    route.speed = 60;
    route.waypoints = {WaypointDto{u"w1"_s, {1, 2}, std::nullopt, u"waypoint"_s}};
    route.navigationSegments = {NavigationSegmentDto{u"s1"_s, u"w1"_s, u"w2"_s, {{1, 2}, {3, 4}}}};
    const QJsonObject routeJson = toJson(route);
    EXPECT_FALSE(routeJson.contains("coverImage"_L1));
    EXPECT_FALSE(routeJson.value("waypoints"_L1).toArray().first().toObject().contains("name"_L1));
    EXPECT_EQ(updateSharedRouteInputFromJson(routeJson), route);
}

// A record with a value in every member reads back as written, with one key per member; an empty body fails on
// the record's first member.
template<class T>
void expectRoundTrip(const T& full, T (*read)(const QJsonObject&), const QStringList& keys, const QString& first)
{
    const QJsonObject json = toJson(full);
    EXPECT_EQ(sortedKeys(json), keys);
    EXPECT_EQ(read(json), full);
    try {
        read(QJsonObject());
        ADD_FAILURE() << "an empty body was read";
    } catch (const JsonDecodeError& error) {
        EXPECT_TRUE(error.userMessage().contains(u"「"_s + first + u"」"_s)) << error.userMessage().toStdString();
    }
}

QStringList sorted(QStringList keys)
{
    keys.sort();
    return keys;
}

TEST(SharingTransferTypes, EveryRecordReadsBackWhatItWritesAndNamesItsFirstMissingMember)
{
    const GeoCoordinateDto where{25.03, 121.56};
    const QList<WaypointDto> waypoints{WaypointDto{u"w1"_s, where, u"起點"_s, u"waypoint"_s}};
    const QList<NavigationSegmentDto> segments{NavigationSegmentDto{u"s1"_s, u"w1"_s, u"w2"_s, {where, {1, 2}}}};
    const QDateTime updated = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    const QStringList placeKeys{u"title"_s, u"description"_s, u"coordinate"_s, u"categoryId"_s, u"subcategoryId"_s,
                                u"symbolName"_s, u"countryCode"_s, u"nearbyPoiName"_s, u"coverImageUrl"_s,
                                u"tags"_s, u"visibility"_s};
    const QStringList routeKeys{u"name"_s, u"movementMode"_s, u"speed"_s, u"isLooping"_s, u"isReversed"_s,
                                u"isReturnToStart"_s, u"waypoints"_s, u"navigationSegments"_s, u"title"_s,
                                u"description"_s, u"categoryId"_s, u"subcategoryId"_s, u"tags"_s, u"visibility"_s};

    expectRoundTrip(where, geoCoordinateDtoFromJson, {u"latitude"_s, u"longitude"_s}, u"latitude"_s);
    expectRoundTrip(waypoints.first(), waypointDtoFromJson, sorted({u"id"_s, u"coordinate"_s, u"name"_s, u"type"_s}),
                    u"id"_s);
    expectRoundTrip(segments.first(), navigationSegmentDtoFromJson,
                    sorted({u"id"_s, u"fromWaypointId"_s, u"toWaypointId"_s, u"coordinates"_s}), u"id"_s);
    expectRoundTrip(CreateSharedPoiInput{u"p"_s, u"l"_s, u"t"_s, u"d"_s, where, u"c"_s, u"sc"_s, u"sym"_s, u"TW"_s,
                                         u"n"_s, u"https://x/c.jpg"_s, u"iVBOR"_s, {u"a"_s}, u"public"_s},
                    createSharedPoiInputFromJson,
                    sorted(placeKeys + QStringList{u"id"_s, u"localId"_s, u"coverImage"_s}), u"localId"_s);
    expectRoundTrip(UpdateSharedPoiInput{u"t"_s, u"d"_s, where, u"c"_s, u"sc"_s, u"sym"_s, u"TW"_s, u"n"_s,
                                         u"https://x/c.jpg"_s, u"iVBOR"_s, {u"a"_s}, u"unlisted"_s},
                    updateSharedPoiInputFromJson, sorted(placeKeys + QStringList{u"coverImage"_s}), u"title"_s);
    expectRoundTrip(SharedPoiDetailDto{u"p"_s, u"t"_s, u"d"_s, where, u"c"_s, u"sc"_s, u"sym"_s, u"TW"_s, u"n"_s,
                                       u"https://x/c.jpg"_s, {u"a"_s}, u"public"_s},
                    sharedPoiDetailDtoFromJson, sorted(placeKeys + QStringList{u"id"_s}), u"id"_s);
    expectRoundTrip(SharedPoiResponse{u"p"_s, u"l"_s, u"t"_s, updated}, sharedPoiResponseFromJson,
                    sorted({u"id"_s, u"localId"_s, u"title"_s, u"updatedAt"_s}), u"id"_s);
    expectRoundTrip(CreateSharedRouteInput{u"r"_s, u"l"_s, u"n"_s, u"car"_s, 60, true, true, true, waypoints,
                                           segments, u"t"_s, u"d"_s, u"c"_s, u"sc"_s, u"iVBOR"_s, {u"a"_s},
                                           u"public"_s},
                    createSharedRouteInputFromJson,
                    sorted(routeKeys + QStringList{u"id"_s, u"localId"_s, u"coverImage"_s}), u"localId"_s);
    expectRoundTrip(UpdateSharedRouteInput{u"n"_s, u"walk"_s, 5, false, true, false, waypoints, segments, u"t"_s,
                                           u"d"_s, u"c"_s, u"sc"_s, u"iVBOR"_s, {u"a"_s}, u"public"_s},
                    updateSharedRouteInputFromJson, sorted(routeKeys + QStringList{u"coverImage"_s}), u"name"_s);
    expectRoundTrip(SharedRouteDetailDto{u"r"_s, u"n"_s, u"car"_s, 60, true, false, true, waypoints, segments,
                                         u"t"_s, u"d"_s, u"https://x/c.jpg"_s, u"c"_s, u"sc"_s, {u"a"_s},
                                         u"public"_s},
                    sharedRouteDetailDtoFromJson, sorted(routeKeys + QStringList{u"id"_s, u"coverImageUrl"_s}),
                    u"id"_s);
    expectRoundTrip(InstallPoiResponse{u"l"_s, QJsonObject{{"id"_L1, u"p"_s}}, true}, installPoiResponseFromJson,
                    sorted({u"localCopyId"_s, u"poi"_s, u"alreadyInstalled"_s}), u"localCopyId"_s);
    expectRoundTrip(InstallRouteResponse{u"l"_s, QJsonObject{{"id"_L1, u"r"_s}}, false}, installRouteResponseFromJson,
                    sorted({u"localCopyId"_s, u"route"_s, u"alreadyInstalled"_s}), u"localCopyId"_s);

    const SharingProblemDetails problem{u"about:blank"_s, u"Forbidden"_s, 403, u"no"_s, u"FORBIDDEN"_s};
    const QJsonObject problemJson = toJson(problem);
    EXPECT_EQ(sortedKeys(problemJson), sorted({u"type"_s, u"title"_s, u"status"_s, u"detail"_s, u"code"_s}));
    EXPECT_EQ(sharingProblemDetailsFromJson(problemJson), problem);
    EXPECT_EQ(sharingProblemDetailsFromJson(QJsonObject()), SharingProblemDetails());
}

TEST(SharingTransferTypes, NumbersJsonCannotHoldFailToEncode)
{
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        CreateSharedPoiInput poi;
        poi.coordinate = {bad, 121};
        EXPECT_THROW(toJson(poi), JSONEncodingError);
        CreateSharedRouteInput route;
        route.speed = bad;
        EXPECT_THROW(toJson(route), JSONEncodingError);
    }
}

TEST(SharingTransferTypes, RepliesReadStrictly)
{
    struct Case {
        const char* json;
        bool reads;
        std::optional<QDateTime> updatedAt;
    };
    const QDateTime withFraction(QDate(2025, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
    const QDateTime whole(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const Case cases[] = {
        {R"({"id":"c","localId":"l","title":"t","updatedAt":"2025-01-02T03:04:05.678Z"})", true, withFraction},
        {R"({"id":"c","localId":"l","title":"t","updatedAt":"2025-01-02T03:04:05Z"})", true, whole},
        {R"({"id":"c","localId":"l","title":"t","updatedAt":null})", true, std::nullopt},
        {R"({"id":"c","localId":"l","title":"t","extra":1})", true, std::nullopt},
        {R"({"id":"c","localId":"l","title":"t","updatedAt":"2025-01-02"})", false, std::nullopt},
        {R"({"id":"c","localId":"l","title":"t","updatedAt":"2025-01-02 03:04:05"})", false, std::nullopt},
        {R"({"id":"c","title":"t"})", false, std::nullopt},
        {R"({"id":null,"localId":"l","title":"t"})", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        if (!c.reads) {
            EXPECT_THROW(sharedPoiResponseFromJson(parse(c.json)), JsonDecodeError);
            continue;
        }
        EXPECT_EQ(sharedPoiResponseFromJson(parse(c.json)).updatedAt, c.updatedAt);
    }
    try {
        parseSharingDate(u"2025-01-02 03:04:05"_s);
        ADD_FAILURE() << "a date without T and zone parsed";
    } catch (const JsonDecodeError& error) {
        EXPECT_EQ(error.description(), u"無法解析日期：2025-01-02 03:04:05"_s);
    }

    const char* poiDetail = R"({"id":"c","title":"t","description":"","coordinate":{"latitude":1,"longitude":2},
                               "categoryId":"food","tags":["a"],"visibility":"public"})";
    EXPECT_EQ(sharedPoiDetailDtoFromJson(parse(poiDetail)).subcategoryId, std::nullopt);
    for (const char* key : {"tags", "visibility", "categoryId"}) {
        QJsonObject missing = parse(poiDetail);
        missing.remove(QLatin1String(key));
        EXPECT_THROW(sharedPoiDetailDtoFromJson(missing), JsonDecodeError) << key;
    }
    const char* routeDetail = R"({"id":"r","name":"n","movementMode":"walk","speed":5,"isLooping":false,
        "isReversed":false,"isReturnToStart":true,"waypoints":[],"navigationSegments":[],"title":"t",
        "description":"d","tags":[],"visibility":"unlisted"})";
    EXPECT_EQ(sharedRouteDetailDtoFromJson(parse(routeDetail)).categoryId, std::nullopt);
    QJsonObject wrongType = parse(routeDetail);
    wrongType.insert("isLooping"_L1, 1);
    EXPECT_THROW(sharedRouteDetailDtoFromJson(wrongType), JsonDecodeError);

    EXPECT_EQ(sharingProblemDetailsFromJson(parse("{}")), SharingProblemDetails{});
    const auto problem = sharingProblemDetailsFromJson(parse(R"({"title":"INVALID_CATEGORY","instance":"/x"})"));
    EXPECT_EQ(problem.problemCode(), u"INVALID_CATEGORY"_s);
    EXPECT_EQ(decodeProblemDetails("<html>"), std::nullopt);
    EXPECT_EQ(decodeProblemDetails(R"({"status":1.5})"), std::nullopt);

    const auto install = installRouteResponseFromJson(parse(R"({"localCopyId":"x","route":{"id":"r"}})"));
    EXPECT_EQ(install.alreadyInstalled, std::nullopt);
    EXPECT_EQ(install.route.value("id"_L1).toString(), u"r"_s);
    EXPECT_THROW(installPoiResponseFromJson(parse(R"({"localCopyId":"x"})")), JsonDecodeError);
}

TEST(SharingTransferTypes, VisibilityComparesExactly)
{
    EXPECT_EQ(sharedVisibilityFromRaw(u"public"_s), SharedVisibility::public_);
    EXPECT_EQ(sharedVisibilityFromRaw(u"unlisted"_s), SharedVisibility::unlisted);
    for (const QString& raw : {u"Public"_s, u""_s, u"private"_s})
        EXPECT_EQ(sharedVisibilityFromRaw(raw), std::nullopt);
    EXPECT_EQ(allSharedVisibilities(), (QList<SharedVisibility>{SharedVisibility::public_, SharedVisibility::unlisted}));
}

TEST(SharingTransferTypes, ParseTags)
{
    QStringList twentyFive;
    for (int i = 0; i < 25; ++i)
        twentyFive << u"t%1"_s.arg(i);
    struct Case {
        QString text;
        QStringList tags;
    };
    const Case cases[] = {
        {u"咖啡, 早餐；Cafe cafe\u3000CAFE"_s, {u"咖啡"_s, u"早餐"_s, u"Cafe"_s}},
        {u"a,,b"_s, {u"a"_s, u"b"_s}},
        {u"a ; b"_s, {u"a"_s, u"b"_s}},
        {u",;a b\n"_s, {u"a"_s, u"b"_s}},
        {u"a，b"_s, {u"a，b"_s}},
        {u"a、b\tc\r\nd"_s, {u"a、b"_s, u"c"_s, u"d"_s}},
        {u"a A a b"_s, {u"a"_s, u"b"_s}},
        // A no-break space is white space to trim, not a separator.
        {u"\u00a0x\u00a0,y"_s, {u"x"_s, u"y"_s}},
        // The same letter precomposed and combined is one tag.
        {u"caf\u00e9 cafe\u0301"_s, {u"caf\u00e9"_s}},
        {twentyFive.join(u' '), twentyFive.mid(0, 20)},
        {u"   "_s, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(parseTags(c.text), c.tags);
    }
    // Tags shown joined with ", " come back unchanged.
    const QStringList stored{u"夜景"_s, u"Taipei"_s, u"101"_s};
    EXPECT_EQ(parseTags(stored.join(u", "_s)), stored);
}

} // namespace
} // namespace orvex
