// One composed map as a user sees it: tiles, a route with its travelled part, every kind of pin and an open
// callout whose title is markup-looking text. Set ORVEX_SCREENSHOT_PATH to keep the picture (run it under Xvfb
// for the real window system).
#include "Orvex/Platform/Maps/GeoTypes.h"
#include "Orvex/Platform/Maps/MapCanvas.h"
#include "Orvex/Platform/Maps/MapRenderer.h"
#include "Orvex/Platform/Maps/MapSnapshotter.h"
#include "Orvex/Platform/Maps/TileStore.h"
#include "tests/support/LoopbackPythonPeer.h"
#include "tests/support/TaskRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

QImage dotImage(const QColor& fill)
{
    QImage image(QSize(16, 16) * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(fill);
    p.drawEllipse(QRectF(2, 2, 12, 12));
    return image;
}

TEST(MapScene, ComposedMapAndSnapshotOfTheSameRegion)
{
    LoopbackPythonPeer server(QStringLiteral("tile_server.py"), QStringList{});
    ASSERT_TRUE(server.isRunning());
    QTemporaryDir cache;
    MapServiceSettings settings;
    settings.standardTilesURL = server.baseURL() + QStringLiteral("/{z}/{x}/{y}.png");
    settings.attribution = QStringLiteral("© OpenStreetMap contributors");
    TileStore store(settings, cache.path());

    MapCanvas canvas(&store);
    canvas.resize(1000, 700);
    canvas.show();
    const CoordinateRegion region{{25.0400, 121.5550}, {0.03, 0.03}};
    canvas.setRegion(region, false);
    const MapViewport& v = canvas.viewport();
    auto at = [&](double x, double y) { return v.coordinateForPoint(QPointF(x, y)); };

    MapLine road;
    for (int i = 0; i <= 40; ++i)
        road.coordinates.append(at(150 + i * 17, 520 - 300 * std::sin(i / 40.0 * 3.1416) + (i % 3) * 6));
    road.style = {QColor(0, 122, 255), 7, 1.0, Qt::FlatCap, Qt::MiterJoin};
    MapLine travelled = road;
    travelled.coordinates = road.coordinates.mid(0, 18);
    travelled.style = {QColor(128, 128, 128), 7, 0.9, Qt::RoundCap, Qt::RoundJoin};
    travelled.zPriority = 1;
    canvas.addLine(road);
    canvas.addLine(travelled);

    auto marker = [&](LocationCoordinate c, QColor tint, QString icon, QString text, QString title) {
        MapPin pin;
        pin.coordinate = c;
        pin.tint = tint;
        pin.glyphIcon = icon;
        pin.glyphText = text;
        pin.title = title;
        pin.showsCallout = !title.isEmpty();
        pin.zPriority = 900;
        return canvas.addPin(pin);
    };
    marker(road.coordinates.front(), QColor(142, 142, 147), {}, QStringLiteral("1"), {});
    marker(road.coordinates[28], QColor(255, 149, 0), {}, QStringLiteral("2"), {});
    marker(road.coordinates.back(), QColor(255, 149, 0), {}, QStringLiteral("3"), {});
    const MapPinId target = marker(at(720, 180), QColor(255, 59, 48), QStringLiteral("flag"), {}, QStringLiteral("<b>目標位置</b>"));
    marker(at(300, 150), QColor(175, 82, 222), QStringLiteral("cloud"), {}, QStringLiteral("雲端地點"));
    marker(at(860, 420), QColor(255, 149, 0), QStringLiteral("restaurant"), {}, QStringLiteral("餐廳"));
    MapPin simulated;
    simulated.kind = MapPinKind::image;
    simulated.image = dotImage(QColor(52, 199, 89));
    simulated.coordinate = road.coordinates[17];
    simulated.zPriority = 800;
    canvas.addPin(simulated);
    MapPin queued = simulated;
    queued.image = dotImage(QColor(255, 204, 0));
    queued.coordinate = at(500, 620);
    canvas.addPin(queued);
    canvas.selectPin(target, false);

    QElapsedTimer timer;
    timer.start();
    auto loaded = [&] {
        for (const TileKey& key : MapRenderer::visibleTiles(canvas.viewport(), settings.standardTilesURL))
            if (!store.tile(key))
                return false;
        return true;
    };
    while (!loaded() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(loaded());
    QCoreApplication::processEvents();
    const QImage shot = canvas.grab().toImage();
    if (const QString path = qEnvironmentVariable("ORVEX_SCREENSHOT_PATH"); !path.isEmpty())
        shot.save(path);
    // The callout above the selected target is drawn: white behind its title.
    const QPointF anchor = canvas.pointForCoordinate(canvas.pin(target)->coordinate);
    EXPECT_GT(qGray(shot.pixel(int(anchor.x()) - 40, int(anchor.y()) - 60)), 240);

    // The snapshot of the canvas's region shows the same tiles where the canvas shows no pin or line.
    MapSnapshotter snapshotter(store, {canvas.region(), QSize(1000, 700), MapType::standard, true});
    const MapSnapshot snapshot = runTask(snapshotter.start(5));
    EXPECT_EQ(snapshot.image.size(), QSize(1000, 700));
    const QPointF p = snapshot.pointForCoordinate(at(60, 60));
    EXPECT_NEAR(p.x(), 60, 1.0);
    EXPECT_NEAR(p.y(), 60, 1.0);
    EXPECT_EQ(snapshot.image.pixelColor(60, 60).rgb(), shot.pixelColor(60, 60).rgb());
}

TEST(MapScene, SnapshotOfflineIsTheGridAndAnEmptySizeFails)
{
    QTemporaryDir cache;
    MapServiceSettings settings;
    settings.offline = true;
    TileStore store(settings, cache.path());
    MapSnapshotter snapshotter(store, {{{25.0, 121.5}, {0.01, 0.01}}, QSize(320, 200), MapType::standard, false});
    const MapSnapshot snapshot = runTask(snapshotter.start(5));
    EXPECT_EQ(snapshot.image.pixelColor(5, 7).rgb(), MapRenderer::kBackgroundColor.rgb());
    const QPointF c = snapshot.pointForCoordinate({25.0, 121.5});
    EXPECT_NEAR(c.x(), 160, 1e-6);
    EXPECT_NEAR(c.y(), 100, 1e-6);

    MapSnapshotter empty(store, {{{25.0, 121.5}, {0.01, 0.01}}, QSize(0, 200), MapType::standard, false});
    EXPECT_THROW(runTask(empty.start(1)), GeoServiceError);
}

TEST(MapScene, ASnapshotWaitingForTilesEndsWhenTheStoreCloses)
{
    // A tile server that takes the connection and never answers: the snapshot waits for its tiles.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QTemporaryDir cache;
    MapServiceSettings settings;
    settings.standardTilesURL = QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(silent.serverPort());
    auto store = std::make_unique<TileStore>(settings, cache.path());
    MapSnapshotter snapshotter(*store, {{{25.0, 121.5}, {0.01, 0.01}}, QSize(320, 200), MapType::standard, false});

    bool finished = false;
    std::optional<GeoServiceError::Kind> failure;
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await snapshotter.start(600);
        } catch (const GeoServiceError& error) {
            failure = error.kind();
        }
        finished = true;
    };
    QCoro::Task<> task = run();
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }, 20000));
    processEvents();
    EXPECT_FALSE(finished);

    // The window that owned the store went away: the wait ends at once and nothing is drawn from the freed store.
    store.reset();
    EXPECT_TRUE(waitUntil([&] { return finished; }, 20000));
    EXPECT_EQ(failure, GeoServiceError::Kind::cancelled);
}

} // namespace
