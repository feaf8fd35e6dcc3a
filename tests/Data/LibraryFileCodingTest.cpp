// The place and route files are written and read without Qt's document model, for speed; these pin them to what
// the document writer and the record decoders make of the same lists, so files keep their bytes and their meaning.
#include "Orvex/Data/JSONCoding.h"
#include "Orvex/Data/JSONStreamWriter.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Platform/Clock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <random>

namespace orvex {
namespace {

// What older versions wrote: one compact document per record, in one array.
template<typename T>
QByteArray documentBytes(const QList<T>& records)
{
    QByteArray data("[");
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i > 0)
            data.append(',');
        data.append(QJsonDocument(toJson(records[i])).toJson(QJsonDocument::Compact));
    }
    return data + ']';
}

QList<Route> documentRoutes(const QByteArray& data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw JSONDecodingError(QStringLiteral("not an array"));
    QList<Route> routes;
    for (const QJsonValue& value : document.array())
        routes.append(routeFromJson(value));
    return routes;
}

QList<LocationBookmark> documentBookmarks(const QByteArray& data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw JSONDecodingError(QStringLiteral("not an array"));
    QList<LocationBookmark> bookmarks;
    for (const QJsonValue& value : document.array())
        bookmarks.append(locationBookmarkFromJson(value, [] { return QDateTime(QDate(2026, 1, 1), QTime(), Qt::UTC); }));
    return bookmarks;
}

const QStringList kTexts{
    QString(), QStringLiteral("河濱路線"), QStringLiteral("quote \" backslash \\ slash /"),
    QStringLiteral("controls \b\f\n\r\t") + QChar(0x01) + QChar(0x1f) + QChar(0x7f),
    QStringLiteral("emoji 🚗 and é") + QChar(0x2028),
    QStringLiteral("lone ") + QChar(0xd800) + QStringLiteral(" halves ") + QChar(0xdc00),
    QString(QChar(0)) + QStringLiteral("nul")};

const QList<double> kNumbers{0.0, -0.0, 5.0, -33.5, 25.033964, 121.564468, 1e5, 1e15, 9007199254740992.0,
                             9007199254740994.0, 1e16, 1.2345678901234568e20, 1e-4, 1.5e-4, 1e-7,
                             0.30000000000000004, 5e-324, 1.7976931348623157e308};

TEST(LibraryFileCoding, FilesAreWrittenByteForByteAsTheDocumentWriterWroteThem)
{
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> latitude(-90, 90), longitude(-180, 180);
    QList<Route> routes;
    QList<LocationBookmark> bookmarks;
    for (qsizetype i = 0; i < kTexts.size() * 3; ++i) {
        const QString text = kTexts[i % kTexts.size()];
        const double number = kNumbers[i % kNumbers.size()];
        Route route;
        route.id = QStringLiteral("R%1").arg(i);
        route.name = text;
        route.movementMode = MovementMode(i % 3);
        route.speed = number;
        route.isLooping = i % 2;
        route.isReversed = i % 3 == 0;
        route.isReturnToStart = i % 5 == 0;
        route.isShared = i % 7 == 0;
        if (i % 2)
            route.cloudId = text;
        route.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000 + i * 1234567, Qt::UTC);
        route.updatedAt = QDateTime::fromMSecsSinceEpoch(978307200000 - i * 1001, Qt::UTC);
        route.totalDistanceMeters = kNumbers[(i + 3) % kNumbers.size()];
        for (int w = 0; w < int(i % 4); ++w)
            route.waypoints.append(Waypoint{QStringLiteral("W%1").arg(w), {latitude(random), longitude(random)}, text,
                                            WaypointType(w % 3)});
        NavigationSegment segment{QStringLiteral("S"), QStringLiteral("W0"), QStringLiteral("W1"), {}};
        for (int c = 0; c < 50; ++c)
            segment.coordinates.append({latitude(random), longitude(random)});
        segment.coordinates.append({number, -number});
        if (i % 3) {
            NavigationSegment standIn = segment;
            standIn.awaitsRoad = i % 2;
            route.navigationSegments = {segment, standIn};
        }
        routes.append(route);

        LocationBookmark bookmark;
        bookmark.id = QStringLiteral("B%1").arg(i);
        bookmark.title = text;
        bookmark.description = kTexts[(i + 1) % kTexts.size()];
        bookmark.coordinate = {number, longitude(random)};
        const std::optional<QString> maybe = i % 2 ? std::optional<QString>(text) : std::nullopt;
        bookmark.symbolName = bookmark.countryCode = bookmark.nearbyPOIName = maybe;
        bookmark.categoryId = bookmark.subcategoryId = bookmark.coverImageUrl = bookmark.cloudId =
            i % 3 ? std::optional<QString>(text) : std::nullopt;
        bookmark.isFavorite = i % 2;
        bookmark.isShared = i % 3 == 1;
        bookmark.createdAt = bookmark.updatedAt = QDateTime::fromMSecsSinceEpoch(1600000000123 + i, Qt::UTC);
        bookmarks.append(bookmark);
    }
    const QByteArray routeBytes = LocationStorage::encodeRoutes(routes);
    ASSERT_EQ(routeBytes, documentBytes(routes));
    const QByteArray bookmarkBytes = LocationStorage::encodeBookmarks(bookmarks);
    ASSERT_EQ(bookmarkBytes, documentBytes(bookmarks));
    EXPECT_EQ(LocationStorage::encodeRoutes({}), QByteArray("[]"));

    // And they read back to the same lists, as the document decoders read them.
    EXPECT_EQ(LocationStorage::decodeRoutes(routeBytes), documentRoutes(routeBytes));
    EXPECT_EQ(LocationStorage::decodeBookmarks(bookmarkBytes), documentBookmarks(bookmarkBytes));
    EXPECT_EQ(LocationStorage::decodeRoutes(routeBytes), routes);
}

TEST(LibraryFileCoding, BlocksHandedOutAsTheyFillMakeTheSameTextAsOneBuffer)
{
    // Tiny blocks put every kind of value, and a text longer than a block, across a block boundary.
    const QString longText = QStringLiteral("長") + QString(40, u'x') + kTexts[3] + kTexts[4] + kTexts[5];
    const auto writeAll = [&](json::StreamWriter& out) {
        out.raw('[');
        for (const QString& text : kTexts + QStringList{longText}) {
            out.key("k");
            out.string(text);
            out.raw(',');
        }
        for (const double number : kNumbers) {
            out.number(number, QLatin1String("n"));
            out.raw(',');
        }
        out.date(QDateTime::fromMSecsSinceEpoch(1600000000123, Qt::UTC));
        out.boolean(true);
        out.raw(std::string_view("]"));
    };
    json::StreamWriter whole;
    writeAll(whole);
    const QByteArray expected = whole.take();
    for (const qsizetype blockBytes : {1, 7, 64, 4096}) {
        QByteArray blocks;
        int handedOut = 0;
        json::StreamWriter out(blockBytes, [&](const char* data, qsizetype size) {
            blocks.append(data, size);
            ++handedOut;
        });
        writeAll(out);
        out.finish();
        EXPECT_EQ(blocks, expected) << blockBytes;
        if (blockBytes < 4096)
            EXPECT_GT(handedOut, 1) << blockBytes;
    }
}

TEST(LibraryFileCoding, SavedFilesHoldTheEncodedBytesWhateverTheirSize)
{
    // Several write blocks of road points, and one name longer than a block.
    Route route;
    route.id = QStringLiteral("R");
    route.name = QString(700000, QChar(0x8def));
    route.waypoints = {Waypoint{QStringLiteral("a"), {1, 2}, QStringLiteral("A"), WaypointType::waypoint},
                       Waypoint{QStringLiteral("b"), {3, 4}, QStringLiteral("B"), WaypointType::stopover}};
    route.createdAt = route.updatedAt = QDateTime::fromMSecsSinceEpoch(1600000000123, Qt::UTC);
    NavigationSegment segment{QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("b"), {}};
    for (int i = 0; i < 60000; ++i)
        segment.coordinates.append({25 + i * 1.234567e-6, 121.5 - i * 2.345678e-6});
    route.navigationSegments = {segment};
    const QList<Route> routes{route, route};
    QList<LocationBookmark> bookmarks;
    for (int i = 0; i < 20000; ++i) {
        LocationBookmark bookmark;
        bookmark.id = QStringLiteral("B%1").arg(i);
        bookmark.title = kTexts[i % kTexts.size()];
        bookmark.coordinate = {25 + i * 1e-5, 121.5};
        bookmark.createdAt = bookmark.updatedAt = route.createdAt;
        bookmarks.append(bookmark);
    }

    QTemporaryDir folder;
    const QString routesPath = folder.filePath(QStringLiteral("routes.json"));
    const QString bookmarksPath = folder.filePath(QStringLiteral("locations.json"));
    ASSERT_TRUE(LocationStorage::writeRoutesFile(routes, routesPath));
    ASSERT_TRUE(LocationStorage::writeBookmarksFile(bookmarks, bookmarksPath));
    const auto contents = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray routeBytes = contents(routesPath);
    EXPECT_GT(routeBytes.size(), 4 * 1024 * 1024);
    EXPECT_TRUE(routeBytes == documentBytes(routes));
    EXPECT_TRUE(routeBytes == LocationStorage::encodeRoutes(routes));
    EXPECT_TRUE(contents(bookmarksPath) == documentBytes(bookmarks));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("locations.json"), QStringLiteral("routes.json")}));
}

TEST(LibraryFileCoding, FilesDecodeAsTheRecordDecodersDecodeThem)
{
    const QByteArray route = R"("id":"R","name":"n","movementMode":"Car","speed":5,"isLooping":false,)"
                             R"("isReversed":true,"createdAt":1,"updatedAt":2.5,)"
                             R"("waypoints":[{"id":"a","name":"A","coordinate":{"latitude":1,"longitude":2}},)"
                             R"({"id":"b","name":"B","type":"stopover","coordinate":{"latitude":3,"longitude":4}}])";
    const QByteArray segment = R"({"id":"s","fromWaypointId":"a","toWaypointId":"b","coordinates":[{"latitude":1,"longitude":2}]})";
    struct Case {
        const char* name;
        QByteArray json;
        // Read by Qt's parser, but no file of ours ever held it: JSON allows no raw control character in a string.
        bool damaged = false;
    };
    const std::vector<Case> routeCases{
        {"plain", "[{" + route + "}]"},
        {"white space and escapes", " [ {" + route + R"(, "cloudId" : "\u00e9\ud83d\ude97\n\/" } ] )"},
        {"unknown keys are ignored", "[{" + route + R"(,"extra":{"deep":[1,{"x":null}]}}])"},
        {"segments", "[{" + route + R"(,"navigationSegments":[)" + segment + "]}]"},
        {"a leg standing in for its road",
         "[{" + route + R"(,"navigationSegments":[)" + segment.chopped(1) + R"(,"awaitsRoad":true}]}])"},
        {"a stand-in mark of another type",
         "[{" + route + R"(,"navigationSegments":[)" + segment.chopped(1) + R"(,"awaitsRoad":"yes"}]}])"},
        {"a null stand-in mark", "[{" + route + R"(,"navigationSegments":[)" + segment.chopped(1) + R"(,"awaitsRoad":null}]}])"},
        {"null optional keys", "[{" + route + R"(,"isShared":null,"cloudId":null,"isReturnToStart":null}])"},
        {"distance of another type", "[{" + route + R"(,"totalDistanceMeters":"far"}])"},
        {"distance", "[{" + route + R"(,"totalDistanceMeters":1.5e3}])"},
        {"broken geometry", "[{" + route + R"(,"navigationSegments":[{"id":"s"}]}])"},
        {"geometry of another type", "[{" + route + R"(,"navigationSegments":7}])"},
        {"UUID identifiers", R"([{"id":"11111111-2222-3333-4444-555555555555",)" + route.mid(9) + "}]"},
        {"missing name", R"([{"id":"R","movementMode":"Car","speed":5,"isLooping":false,"isReversed":true,)"
                         R"("createdAt":1,"updatedAt":2,"waypoints":[]}])"},
        {"null speed", "[{" + route + R"(,"speed":null}])"},
        {"string speed", "[{" + route + R"(,"speed":"5"}])"},
        {"speed beyond doubles", "[{" + route + R"(,"speed":1e999}])"},
        {"tiny speed", "[{" + route + R"(,"speed":1e-999}])"},
        {"unknown mode", "[{" + route + R"(,"movementMode":"Fly"}])"},
        {"unknown waypoint type", R"([{"id":"R","name":"n","movementMode":"Car","speed":5,"isLooping":false,)"
                                  R"("isReversed":true,"createdAt":1,"updatedAt":2,"waypoints":[{"id":"a",)"
                                  R"("name":"A","type":"x","coordinate":{"latitude":1,"longitude":2}}]}])"},
        {"date out of range", "[{" + route + R"(,"createdAt":1e20}])"},
        {"top level object", "{}"},
        {"empty", ""},
        {"trailing comma", "[{" + route + "},]"},
        {"trailing text", "[{" + route + "}] x"},
        {"unterminated", "[{" + route},
        {"bad escape", "[{" + route + R"(,"cloudId":"\x"}])"},
        {"leading zero", "[{" + route + R"(,"totalDistanceMeters":01}])"},
        {"raw control character", "[{" + route + ",\"cloudId\":\"a\tb\"}]", true},
        {"raw NUL beside an escape", "[{" + route + ",\"cloudId\":\"\\n" + QByteArray(1, '\0') + "\"}]", true},
    };
    for (const Case& c : routeCases) {
        SCOPED_TRACE(c.name);
        std::optional<QList<Route>> expected;
        try {
            expected = documentRoutes(c.json);
        } catch (const JSONDecodingError&) {
        }
        if (c.damaged)
            expected.reset();
        if (expected)
            EXPECT_EQ(LocationStorage::decodeRoutes(c.json), *expected);
        else
            EXPECT_THROW(LocationStorage::decodeRoutes(c.json), JSONDecodingError);
    }

    // The oldest geometry, one list of points per pair of waypoints, gets new segment identifiers.
    const QList<Route> legacy = LocationStorage::decodeRoutes(
        "[{" + route + R"(,"navigationSegments":[[{"latitude":1,"longitude":2},{"latitude":3,"longitude":4}]]}])");
    ASSERT_EQ(legacy.size(), 1);
    ASSERT_EQ(legacy[0].navigationSegments.size(), 1);
    EXPECT_EQ(legacy[0].navigationSegments[0].fromWaypointId, QStringLiteral("a"));
    EXPECT_EQ(legacy[0].navigationSegments[0].coordinates.size(), 2);

    const std::vector<Case> bookmarkCases{
        {"current keys", R"([{"id":"B","title":"t","description":"d","coordinate":{"latitude":1,"longitude":2},)"
                         R"("isFavorite":true,"createdAt":3,"updatedAt":4,"symbolName":"star","cloudId":"c"}])"},
        {"older keys", R"([{"id":"B","name":"t","note":"d","coordinate":{"latitude":1,"longitude":2}}])"},
        {"older keys of another type ignored", R"([{"id":"B","title":"t","name":5,"description":"d","note":[],)"
                                               R"("coordinate":{"latitude":1,"longitude":2}}])"},
        {"older key of another type used", R"([{"id":"B","name":5,"coordinate":{"latitude":1,"longitude":2}}])"},
        {"no title at all", R"([{"id":"B","coordinate":{"latitude":1,"longitude":2}}])"},
        {"null coordinate", R"([{"id":"B","title":"t","coordinate":null}])"},
        {"symbol of another type", R"([{"id":"B","title":"t","symbolName":1,"coordinate":{"latitude":1,"longitude":2}}])"},
    };
    for (const Case& c : bookmarkCases) {
        SCOPED_TRACE(c.name);
        std::optional<QList<LocationBookmark>> expected;
        try {
            expected = documentBookmarks(c.json);
        } catch (const JSONDecodingError&) {
        }
        VirtualClock clock(QDateTime(QDate(2026, 1, 1), QTime(), Qt::UTC));
        if (expected)
            EXPECT_EQ(LocationStorage::decodeBookmarks(c.json, &clock), *expected);
        else
            EXPECT_THROW(LocationStorage::decodeBookmarks(c.json, &clock), JSONDecodingError);
    }
}

} // namespace
} // namespace orvex
