// JSON form of saved places, their older keys, and the enumerations kept beside them.
#include "Orvex/Data/CoordinateFormat.h"
#include "Orvex/Data/JSONCoding.h"
#include "Orvex/Data/LocationBookmark.h"
#include "Orvex/Data/MapTypeOption.h"
#include "Orvex/Data/POICategoryGroup.h"
#include "tests/support/JsonTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QSet>

namespace orvex {
namespace {

using test::keysOf;
using test::parseObject;

const QDateTime kNow = QDateTime(QDate(2024, 5, 1), QTime(8, 30), Qt::UTC);

TEST(LocationBookmarkTest, OlderFileWithNameAndNoteDecodesAndIsWrittenWithCurrentKeys)
{
    int clockReadings = 0;
    const LocationBookmark bookmark = locationBookmarkFromJson(
        parseObject(R"({"id":"B1","name":"台北 101","note":"觀景台","coordinate":{"latitude":25.033964,"longitude":121.564468}})"),
        [&] {
            ++clockReadings;
            return kNow.addSecs(clockReadings);
        });
    EXPECT_EQ(bookmark.title, QStringLiteral("台北 101"));
    EXPECT_EQ(bookmark.description, QStringLiteral("觀景台"));
    EXPECT_FALSE(bookmark.symbolName || bookmark.countryCode || bookmark.nearbyPOIName || bookmark.categoryId
                 || bookmark.subcategoryId || bookmark.coverImageUrl || bookmark.cloudId);
    EXPECT_FALSE(bookmark.isFavorite);
    EXPECT_FALSE(bookmark.isShared);
    // Two separate readings of the clock.
    EXPECT_EQ(clockReadings, 2);
    EXPECT_EQ(bookmark.createdAt, kNow.addSecs(1));
    EXPECT_EQ(bookmark.updatedAt, kNow.addSecs(2));

    const QJsonObject written = toJson(bookmark);
    const QStringList expected{"id",        "title",     "description", "coordinate",
                               "isFavorite", "createdAt", "updatedAt",   "isShared"};
    EXPECT_EQ(keysOf(written), QSet<QString>(expected.begin(), expected.end()));
    EXPECT_EQ(written.value(QLatin1String("title")).toString(), QStringLiteral("台北 101"));
}

TEST(LocationBookmarkTest, TitleAndDescriptionWinOverOlderKeys)
{
    struct Case {
        const char* json;
        const char* title;
        const char* description;
    };
    const Case cases[] = {
        {R"({"id":"a","title":"T","name":"N","coordinate":{"latitude":0,"longitude":0}})", "T", ""},
        {R"({"id":"a","title":null,"name":"N","coordinate":{"latitude":0,"longitude":0}})", "N", ""},
        {R"({"id":"a","title":"T","description":"D","note":"O","coordinate":{"latitude":0,"longitude":0}})", "T", "D"},
        {R"({"id":"a","title":"T","description":null,"note":"O","coordinate":{"latitude":0,"longitude":0}})", "T", "O"},
    };
    for (const Case& c : cases) {
        const LocationBookmark bookmark = locationBookmarkFromJson(parseObject(c.json));
        EXPECT_EQ(bookmark.title, QString::fromUtf8(c.title)) << c.json;
        EXPECT_EQ(bookmark.description, QString::fromUtf8(c.description)) << c.json;
    }
    const LocationBookmark noNote = locationBookmarkFromJson(
        parseObject(R"({"id":"a","title":"T","coordinate":{"latitude":0,"longitude":0}})"));
    EXPECT_EQ(toJson(noNote).value(QLatin1String("description")), QJsonValue(QString()));
}

TEST(LocationBookmarkTest, MalformedRecordsFail)
{
    const char* cases[] = {
        R"({"title":"T","coordinate":{"latitude":0,"longitude":0}})",
        R"({"id":"a","coordinate":{"latitude":0,"longitude":0}})",
        R"({"id":"a","title":null,"name":null,"coordinate":{"latitude":0,"longitude":0}})",
        R"({"id":"a","title":"T"})",
        R"({"id":"a","title":"T","coordinate":{"latitude":0}})",
        R"({"id":"a","title":"T","coordinate":{"latitude":"0","longitude":0}})",
        R"({"id":"a","title":5,"name":"N","coordinate":{"latitude":0,"longitude":0}})",
        R"({"id":"a","title":"T","symbolName":3,"coordinate":{"latitude":0,"longitude":0}})",
        R"({"id":"a","title":"T","isFavorite":"yes","coordinate":{"latitude":0,"longitude":0}})",
        R"({"id":"a","title":"T","createdAt":"today","coordinate":{"latitude":0,"longitude":0}})",
        R"({"id":7,"title":"T","coordinate":{"latitude":0,"longitude":0}})",
        R"(["not an object"])",
    };
    for (const char* json : cases) {
        const QJsonValue value = QJsonDocument::fromJson(QByteArray(json)).isArray()
                                     ? QJsonValue(QJsonDocument::fromJson(QByteArray(json)).array())
                                     : QJsonValue(parseObject(json));
        EXPECT_THROW(locationBookmarkFromJson(value), JSONDecodingError) << json;
    }
}

TEST(LocationBookmarkTest, RoundTripsEveryFieldAndConvertsUUIDIdentifiers)
{
    LocationBookmark bookmark;
    bookmark.id = QStringLiteral("01HF7YAT00ABCDEFGHJKMNPQRS");
    bookmark.title = QStringLiteral("咖啡店");
    bookmark.coordinate = {25.0478, 121.5319};
    bookmark.symbolName = QStringLiteral("cup.and.saucer");
    bookmark.countryCode = QStringLiteral("TW");
    bookmark.nearbyPOIName = QStringLiteral("台北車站");
    bookmark.description = QStringLiteral("週末去");
    bookmark.isFavorite = true;
    bookmark.createdAt = kNow;
    bookmark.updatedAt = kNow.addMSecs(250);
    bookmark.categoryId = QStringLiteral("food");
    bookmark.subcategoryId = QStringLiteral("cafe");
    bookmark.coverImageUrl = QStringLiteral("https://example.invalid/c.jpg");
    bookmark.isShared = true;
    bookmark.cloudId = QStringLiteral("c-1");
    EXPECT_EQ(keysOf(toJson(bookmark)).size(), 15);
    EXPECT_EQ(locationBookmarkFromJson(toJson(bookmark)), bookmark);

    QJsonObject object = toJson(bookmark);
    object.insert(QLatin1String("id"), QStringLiteral("550e8400-e29b-41d4-a716-446655440000"));
    const LocationBookmark converted = locationBookmarkFromJson(object);
    EXPECT_EQ(converted.id, QStringLiteral("0000000000AM788072KD0X99RP"));
}

TEST(LocationBookmarkTest, EqualityNoticesEachOptionalText)
{
    LocationBookmark a;
    a.createdAt = a.updatedAt = kNow;
    LocationBookmark b = a;
    EXPECT_EQ(a, b);
    b.symbolName = QString();
    EXPECT_NE(a, b);
    b = a;
    b.cloudId = QStringLiteral("x");
    EXPECT_NE(a, b);
}

TEST(EnumerationTest, RawValuesOfCoordinateFormatAndMapType)
{
    EXPECT_EQ(coordinateFormatFromRaw(u"Google Maps URL"), CoordinateFormat::googleMapsURL);
    EXPECT_EQ(coordinateFormatFromRaw(u"十進制"), CoordinateFormat::decimal);
    EXPECT_EQ(coordinateFormatFromRaw(u"度分秒"), CoordinateFormat::dms);
    EXPECT_FALSE(coordinateFormatFromRaw(u"decimal").has_value());
    for (CoordinateFormat format : allCoordinateFormats)
        EXPECT_EQ(coordinateFormatFromRaw(toRaw(format)), format);

    EXPECT_EQ(toRaw(MapTypeOption::standard), QStringLiteral("標準"));
    EXPECT_EQ(mapTypeOptionFromRaw(u"衛星"), MapTypeOption::satellite);
    EXPECT_EQ(mapTypeOptionFromRaw(u"混合"), MapTypeOption::hybrid);
    EXPECT_FALSE(mapTypeOptionFromRaw(u"standard").has_value());
}

TEST(EnumerationTest, PointOfInterestGroupsCoverThirtySevenDistinctCategories)
{
    struct Case {
        POICategoryGroup group;
        const char* raw;
        qsizetype count;
    };
    const Case cases[] = {
        {POICategoryGroup::foodAndDrink, "餐飲", 6},   {POICategoryGroup::shopping, "購物", 1},
        {POICategoryGroup::transportation, "交通", 5}, {POICategoryGroup::lodging, "住宿", 1},
        {POICategoryGroup::tourism, "觀光", 8},        {POICategoryGroup::publicServices, "公共服務", 9},
        {POICategoryGroup::health, "醫療健康", 3},     {POICategoryGroup::recreation, "休閒娛樂", 4},
    };
    QSet<QString> all;
    qsizetype total = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(toRaw(c.group), QString::fromUtf8(c.raw));
        EXPECT_EQ(poiCategoryGroupFromRaw(QString::fromUtf8(c.raw)), c.group);
        EXPECT_EQ(categories(c.group).size(), c.count) << c.raw;
        EXPECT_EQ(categoryIdentifiers(c.group).size(), c.count) << c.raw;
        all.unite(categoryIdentifiers(c.group));
        total += c.count;
    }
    EXPECT_EQ(total, 37);
    EXPECT_EQ(all.size(), 37);
    EXPECT_EQ(allPOICategoryGroups.size(), 8u);
    EXPECT_FALSE(poiCategoryGroupFromRaw(u"foodAndDrink").has_value());
    EXPECT_EQ(categories(POICategoryGroup::foodAndDrink).first(), PointOfInterestCategory::restaurant);
    EXPECT_EQ(toRaw(PointOfInterestCategory::restaurant), QStringLiteral("MKPOICategoryRestaurant"));
    EXPECT_TRUE(categoryIdentifiers(POICategoryGroup::transportation).contains(QStringLiteral("MKPOICategoryEVCharger")));
}

} // namespace
} // namespace orvex
