// The route cover: the frame around a route, the lines and marker labels drawn over the map, the encoding of the
// finished picture, and the whole render over a snapshotter that only projects and over real tiles from a
// loopback tile server.
#include "Orvex/Platform/Maps/MapRenderer.h"
#include "Orvex/Platform/Maps/MapServiceSettings.h"
#include "Orvex/Platform/Maps/TileStore.h"
#include "Orvex/Sharing/RouteSnapshotRenderer.h"

#include "tests/support/LoopbackPythonPeer.h"
#include "tests/support/TaskRunner.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

Waypoint point(const char* id, double lat, double lon, WaypointType type = WaypointType::waypoint)
{
    return Waypoint{QString::fromLatin1(id), {lat, lon}, QString(), type};
}

Route routeOf(QList<Waypoint> waypoints, QList<NavigationSegment> segments = {}, bool returnToStart = false)
{
    Route route;
    route.id = u"R"_s;
    route.waypoints = std::move(waypoints);
    route.navigationSegments = std::move(segments);
    route.isReturnToStart = returnToStart;
    return route;
}

// A map that is one flat colour and projects like the app's map.
RouteSnapshotRenderer::Snapshotter flatMap(int* calls = nullptr)
{
    return [calls](MapSnapshotOptions options) -> QCoro::Task<MapSnapshot> {
        if (calls)
            ++*calls;
        MapSnapshot snapshot;
        snapshot.image = QImage(options.size, QImage::Format_RGB32);
        snapshot.image.fill(QColor(230, 230, 220));
        snapshot.viewport = MapViewport(QSizeF(options.size));
        snapshot.viewport.setRegion(options.region);
        co_return snapshot;
    };
}

TEST(RouteSnapshotRenderer, FramesTheRouteWithAMarginAndAFloor)
{
    struct Case {
        const char* what;
        Route route;
        std::optional<CoordinateRegion> region;
    };
    const Case cases[] = {
        {"one waypoint", routeOf({point("a", 25, 121)}), CoordinateRegion{{25, 121}, {0.005, 0.005}}},
        {"one meridian", routeOf({point("a", 25, 121), point("b", 25.1, 121)}),
         CoordinateRegion{{25.05, 121}, {0.124, 0.005}}},
        {"segments widen it",
         routeOf({point("a", 0, 0), point("b", 0, 1)}, {NavigationSegment{u"s"_s, u"a"_s, u"b"_s, {{0, 0}, {1, 0.5}, {0, 1}}}}),
         CoordinateRegion{{0.5, 0.5}, {1.24, 1.24}}},
        {"anchors only", routeOf({point("z", 1, 1, WaypointType::returnToStartAnchor)}), std::nullopt},
        {"the long way over the globe", routeOf({point("a", 0, 179), point("b", 0, -179)}),
         CoordinateRegion{{0, 0}, {0.005, 358 * 1.24 > 360 ? 360 : 358 * 1.24}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto region = RouteSnapshotRenderer::frame(c.route);
        ASSERT_EQ(region.has_value(), c.region.has_value());
        if (!region)
            continue;
        EXPECT_NEAR(region->center.latitude, c.region->center.latitude, 1e-9);
        EXPECT_NEAR(region->center.longitude, c.region->center.longitude, 1e-9);
        EXPECT_NEAR(region->span.latitudeDelta, c.region->span.latitudeDelta, 1e-9);
        EXPECT_NEAR(region->span.longitudeDelta, c.region->span.longitudeDelta, 1e-9);
    }
    // Near a pole the frame stays where the projection has a picture.
    const auto polar = RouteSnapshotRenderer::frame(routeOf({point("a", 89.9, 0), point("b", -89.9, 10)}));
    ASSERT_TRUE(polar);
    EXPECT_LE(polar->span.latitudeDelta, 2 * RouteSnapshotRenderer::kMaxLatitude);
    const auto north = RouteSnapshotRenderer::frame(routeOf({point("a", 89.99, 0)}));
    EXPECT_LE(north->center.latitude, RouteSnapshotRenderer::kMaxLatitude);
}

TEST(RouteSnapshotRenderer, LinesJoinDrawnWaypointsAlongTheirSegments)
{
    const NavigationSegment road{u"s1"_s, u"a"_s, u"b"_s, {{0, 0}, {0.5, 0.2}, {1, 0}}};
    const NavigationSegment stub{u"s2"_s, u"b"_s, u"c"_s, {{1, 0}}};
    const QList<Waypoint> three{point("a", 0, 0), point("b", 1, 0), point("c", 1, 1),
                                point("z", 0, 0, WaypointType::returnToStartAnchor)};
    const auto open = RouteSnapshotRenderer::linePaths(routeOf(three, {road, stub}));
    ASSERT_EQ(open.size(), 2);
    EXPECT_EQ(open[0], road.coordinates);
    EXPECT_EQ(open[1], (QList<CodableCoordinate>{{1, 0}, {1, 1}}));
    const auto closed = RouteSnapshotRenderer::linePaths(routeOf(three, {road, stub}, true));
    ASSERT_EQ(closed.size(), 3);
    EXPECT_EQ(closed[2], (QList<CodableCoordinate>{{1, 1}, {0, 0}}));
    EXPECT_TRUE(RouteSnapshotRenderer::linePaths(routeOf({point("a", 0, 0)}, {}, true)).isEmpty());
}

TEST(RouteSnapshotRenderer, MarkerLabelsNumberWaypointsAndLetterStopovers)
{
    using enum WaypointType;
    auto labels = [](QList<WaypointType> types) {
        QList<Waypoint> waypoints;
        for (WaypointType type : types)
            waypoints.append(point("w", 0, 0, type));
        QStringList texts;
        for (const auto& [label, stopover] : RouteSnapshotRenderer::markerLabels(routeOf(waypoints)))
            texts << label + (stopover ? u"*"_s : QString());
        return texts;
    };
    EXPECT_EQ(labels({waypoint, stopover, stopover, waypoint, stopover}),
              (QStringList{u"1"_s, u"1A*"_s, u"1B*"_s, u"2"_s, u"2A*"_s}));
    EXPECT_EQ(labels({stopover, waypoint, returnToStartAnchor}), (QStringList{u"1A*"_s, u"1"_s}));
    QList<WaypointType> many{waypoint};
    for (int i = 0; i < 27; ++i)
        many << stopover;
    EXPECT_EQ(labels(many).last(), u"1A*"_s);
    EXPECT_EQ(labels(many)[26], u"1Z*"_s);
}

TEST(RouteSnapshotRenderer, RendersLineAndMarkersOverTheSnapshot)
{
    int calls = 0;
    const Route route = routeOf({point("a", 25.00, 121.50), point("b", 25.02, 121.52, WaypointType::stopover),
                                 point("c", 25.04, 121.50)});
    const auto result = test::runTask(RouteSnapshotRenderer::render(route, QSize(512, 320), flatMap(&calls)));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result.image.size(), QSize(512, 320));
    const QByteArray bytes = QByteArray::fromBase64(result.base64.toLatin1());
    EXPECT_TRUE(bytes.startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(bytes).size(), QSize(512, 320));

    MapViewport viewport{QSizeF(512, 320)};
    viewport.setRegion(*RouteSnapshotRenderer::frame(route));
    const QPointF first = viewport.pointForCoordinate({25.00, 121.50});
    const QPointF stop = viewport.pointForCoordinate({25.02, 121.52});
    // Marker centres are their colours (the label is small and white at the very centre; look just off it).
    const QColor blue = result.image.pixelColor(int(first.x()) + 10, int(first.y()));
    EXPECT_GT(blue.blue(), 200);
    EXPECT_LT(blue.red(), 60);
    const QColor orange = result.image.pixelColor(int(stop.x()) + 9, int(stop.y()));
    EXPECT_GT(orange.red(), 200);
    EXPECT_LT(orange.blue(), 60);
    // Far from the route the map shows through.
    EXPECT_EQ(result.image.pixelColor(2, 2).rgb(), QColor(230, 230, 220).rgb());
}

TEST(RouteSnapshotRenderer, FailuresOfTheSnapshotAndOfAnEmptyRoute)
{
    int calls = 0;
    try {
        test::runTask(RouteSnapshotRenderer::render(routeOf({point("z", 0, 0, WaypointType::returnToStartAnchor)}),
                                                    QSize(100, 100), flatMap(&calls)));
        ADD_FAILURE();
    } catch (const RouteSnapshotRenderer::Error& error) {
        EXPECT_EQ(error.kind(), RouteSnapshotRenderer::Error::Kind::noWaypoints);
    }
    EXPECT_EQ(calls, 0);

    struct Case {
        RouteSnapshotRenderer::Snapshotter snapshotter;
        QString text;
    };
    const Case cases[] = {
        {[](MapSnapshotOptions) -> QCoro::Task<MapSnapshot> {
             throw OrvexError(u"圖磚伺服器無回應"_s);
             co_return MapSnapshot{};
         },
         u"圖磚伺服器無回應"_s},
        {[](MapSnapshotOptions) -> QCoro::Task<MapSnapshot> { co_return MapSnapshot{}; }, u"unknown"_s},
    };
    for (const Case& c : cases) {
        try {
            test::runTask(RouteSnapshotRenderer::render(routeOf({point("a", 1, 1)}), QSize(100, 100), c.snapshotter));
            ADD_FAILURE();
        } catch (const RouteSnapshotRenderer::Error& error) {
            EXPECT_EQ(error.kind(), RouteSnapshotRenderer::Error::Kind::snapshotFailed);
            EXPECT_EQ(error.text(), c.text);
        }
    }
}

TEST(RouteSnapshotRenderer, RendersOverRealTilesFromALoopbackServer)
{
    test::LoopbackPythonPeer server(u"tile_server.py"_s, QStringList{});
    ASSERT_TRUE(server.isRunning());
    QTemporaryDir cache;
    MapServiceSettings settings;
    settings.standardTilesURL = server.baseURL() + u"/{z}/{x}/{y}.png"_s;
    TileStore store(settings, cache.path());
    const Route route = routeOf({point("a", 25.03, 121.55), point("b", 25.04, 121.565, WaypointType::stopover),
                                 point("c", 25.05, 121.57), point("d", 25.035, 121.58)},
                                {NavigationSegment{u"s"_s, u"a"_s, u"b"_s, {{25.03, 121.55}, {25.036, 121.552}, {25.04, 121.565}}}},
                                true);
    const auto result = test::runTask(
        RouteSnapshotRenderer::render(route, QSize(1024, 640), RouteSnapshotRenderer::tileSnapshotter(store, 10)),
        30000);
    EXPECT_EQ(result.image.size(), QSize(1024, 640));
    if (const QString path = qEnvironmentVariable("ORVEX_SCREENSHOT_PATH"); !path.isEmpty())
        result.image.save(path);
    // The corner shows a tile's own colour (not the empty grid), and the encoding is a complete picture.
    EXPECT_NE(result.image.pixelColor(40, 40).rgb(), MapRenderer::kBackgroundColor.rgb());
    EXPECT_EQ(QImage::fromData(QByteArray::fromBase64(result.base64.toLatin1())).size(), QSize(1024, 640));
}

} // namespace
} // namespace orvex
