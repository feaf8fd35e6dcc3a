// Damaged input never escapes as anything but the reader's own error: every truncation and a run of
// deterministic byte flips of a real place file, route file and GPX export.
#include "Orvex/Data/GPXDocument.h"
#include "Orvex/Data/GPXRouteImporter.h"
#include "Orvex/Data/JSONCoding.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Platform/SystemLog.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <functional>

namespace orvex {
namespace {

Route sample()
{
    Route route;
    route.id = QStringLiteral("01HF7YAT00ABCDEFGHJKMNPQRS");
    route.name = QStringLiteral("損壞測試 & <x>");
    route.waypoints = {Waypoint{QStringLiteral("a"), {25.1, 121.1}, QStringLiteral("A"), WaypointType::waypoint},
                       Waypoint{QStringLiteral("b"), {25.2, 121.2}, QString(), WaypointType::stopover},
                       Waypoint{QStringLiteral("c"), {25.3, 121.3}, QStringLiteral("C"), WaypointType::waypoint}};
    route.movementMode = MovementMode::direct;
    route.speed = 30.5;
    route.createdAt = route.updatedAt = QDateTime(QDate(2025, 2, 3), QTime(4, 5, 6), Qt::UTC);
    route.navigationSegments = {NavigationSegment{QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("b"),
                                                  {{25.1, 121.1}, {25.15, 121.15}, {25.2, 121.2}}}};
    route.cloudId = QStringLiteral("cloud");
    return route;
}

// Every prefix, then byte flips at pseudo-random places (fixed seed, so a failure reproduces).
template<typename Error>
void damageAndRead(const QByteArray& original, const std::function<void(const QByteArray&)>& read)
{
    const auto attempt = [&](const QByteArray& damaged) {
        try {
            read(damaged);
        } catch (const Error&) {
        } catch (const std::exception& other) {
            ADD_FAILURE() << "unexpected exception: " << other.what() << " for " << damaged.toStdString();
        }
    };
    for (qsizetype length = 0; length < original.size(); ++length)
        attempt(original.left(length));
    QRandomGenerator random(20260313);
    for (int round = 0; round < 1500; ++round) {
        QByteArray damaged = original;
        const int flips = 1 + int(random.bounded(3));
        for (int f = 0; f < flips; ++f)
            damaged[random.bounded(int(damaged.size()))] = static_cast<char>(random.bounded(256));
        attempt(damaged);
    }
}

TEST(DataRobustnessTest, DamagedRouteFilesFailOnlyWithADecodingError)
{
    damageAndRead<JSONDecodingError>(LocationStorage::encodeRoutes({sample(), sample()}),
                                     [](const QByteArray& bytes) { LocationStorage::decodeRoutes(bytes); });
}

TEST(DataRobustnessTest, DamagedPlaceFilesFailOnlyWithADecodingError)
{
    LocationBookmark bookmark;
    bookmark.id = QStringLiteral("B");
    bookmark.title = QStringLiteral("地點");
    bookmark.symbolName = QStringLiteral("star");
    bookmark.createdAt = bookmark.updatedAt = QDateTime(QDate(2025, 2, 3), QTime(4, 5, 6), Qt::UTC);
    damageAndRead<JSONDecodingError>(LocationStorage::encodeBookmarks({bookmark, bookmark}),
                                     [](const QByteArray& bytes) { LocationStorage::decodeBookmarks(bytes); });
}

TEST(DataRobustnessTest, DamagedGPXFailsOnlyWithAnImportError)
{
    SystemLogCapture quiet;   // thousands of parser failures would flood the test output
    damageAndRead<GPXImportError>(makeGPXDocument(sample()).toUtf8(), [](const QByteArray& bytes) {
        const Route route = GPXRouteImporter::importRoute(bytes);
        // Whatever survives must be storable: no number the route file cannot hold.
        EXPECT_NO_THROW(LocationStorage::encodeRoutes({route}));
    });
}

} // namespace
} // namespace orvex
