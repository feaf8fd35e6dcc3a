// A map page of 500 places and 500 routes decoded (target: under 5 ms), and the install reply of a route with
// 100,000 road points decoded, converted and measured (target: under 150 ms).
#include "Orvex/Marketplace/MarketplaceTypes.h"
#include "Orvex/Marketplace/RouteImportCoordinator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace orvex::bench {
namespace {

QJsonObject owner()
{
    return {{"id", "u1"}, {"displayName", "作者"}, {"avatarUrl", "https://example.invalid/a.png"}};
}

QByteArray mapPage()
{
    QJsonArray pois;
    QJsonArray routes;
    for (int i = 0; i < 500; ++i) {
        const double lat = 25.0 + i * 1e-4;
        const double lng = 121.5 + i * 1e-4;
        pois.append(QJsonObject{{"id", u"poi_%1"_s.arg(i)}, {"title", u"地點 %1"_s.arg(i)}, {"lat", lat}, {"lng", lng},
                                {"categoryId", "food"}, {"subcategoryId", "cafe"}, {"symbolName", "cup.and.saucer"},
                                {"tags", QJsonArray{"咖啡", "安靜"}}});
        routes.append(QJsonObject{{"id", u"rte_%1"_s.arg(i)}, {"name", u"路線 %1"_s.arg(i)}, {"startLat", lat},
                                  {"startLng", lng}, {"waypointCount", 12}, {"categoryId", "nature"},
                                  {"tags", QJsonArray{"河濱"}}});
    }
    return QJsonDocument(QJsonObject{{"bbox", QJsonArray{121.4, 24.9, 121.7, 25.2}}, {"count", 1000},
                                     {"truncated", false}, {"pois", pois}, {"routes", routes}})
        .toJson(QJsonDocument::Compact);
}

QByteArray installReply(int points)
{
    QJsonArray waypoints;
    QJsonArray segments;
    const int legs = 10;
    for (int w = 0; w <= legs; ++w)
        waypoints.append(QJsonObject{{"id", u"w%1"_s.arg(w)}, {"latitude", 25.0 + w * 0.01}, {"longitude", 121.5},
                                     {"type", w == 5 ? "stopover" : "waypoint"}});
    for (int leg = 0; leg < legs; ++leg) {
        QJsonArray coordinates;
        for (int i = 0; i < points / legs; ++i)
            coordinates.append(QJsonObject{{"latitude", 25.0 + leg * 0.01 + i * (0.01 / (points / legs))},
                                           {"longitude", 121.5 + (i % 2) * 1e-6}});
        segments.append(QJsonObject{{"id", u"s%1"_s.arg(leg)}, {"fromWaypointId", u"w%1"_s.arg(leg)},
                                    {"toWaypointId", u"w%1"_s.arg(leg + 1)}, {"coordinates", coordinates}});
    }
    const QJsonObject route{{"id", "rte_long"}, {"title", "長路線"}, {"description", ""}, {"movementMode", "Car"},
                            {"speed", 40}, {"isLooping", false}, {"isReversed", false}, {"isReturnToStart", false},
                            {"tags", QJsonArray{}}, {"installCount", 1}, {"averageRating", 4.5}, {"ratingCount", 2},
                            {"viewCount", 10}, {"publishedAt", "2025-03-01T08:30:00.123Z"}, {"owner", owner()},
                            {"waypoints", waypoints}, {"navigationSegments", segments}};
    return QJsonDocument(QJsonObject{{"localCopyId", "copy-1"}, {"route", route}, {"alreadyInstalled", false}})
        .toJson(QJsonDocument::Compact);
}

void BM_MapPage500Plus500(benchmark::State& state)
{
    const QByteArray body = mapPage();
    for (auto _ : state) {
        MarketplaceMapResponse page = MarketplaceJson::mapResponse(body);
        benchmark::DoNotOptimize(page.pois.size());
    }
    state.SetLabel("target < 5 ms");
}
BENCHMARK(BM_MapPage500Plus500)->Unit(benchmark::kMillisecond);

void BM_Install100000PointRoute(benchmark::State& state)
{
    const QByteArray body = installReply(100000);
    double length = 0;
    for (auto _ : state) {
        const MarketplaceInstallRouteResponse reply = MarketplaceJson::installRouteResponse(body);
        const Route route = importedRoute(reply.route);
        length = route.totalDistanceMeters;
        benchmark::DoNotOptimize(length);
    }
    state.SetLabel("target < 150 ms");
}
BENCHMARK(BM_Install100000PointRoute)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace orvex::bench
