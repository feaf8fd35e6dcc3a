// The map's hot paths: a full repaint of a window-sized map with its tiles and a long route, the route-line hit
// test on that route, and the disk tile cache keeping its cap while tiles stream in.
#include "Orvex/Platform/Maps/MapCanvas.h"
#include "Orvex/Platform/Maps/MapRenderer.h"
#include "Orvex/Platform/Maps/TileDiskCache.h"
#include "Orvex/Platform/Maps/TileStore.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace orvex;

namespace {

constexpr int kRoutePoints = 50'000;
const LocationCoordinate kCenter{25.04, 121.55};

// A wandering road of ~2 m steps that fills most of a 1280x800 view at zoom 13.
QList<LocationCoordinate> longRoute()
{
    QList<LocationCoordinate> route;
    route.reserve(kRoutePoints);
    for (int i = 0; i < kRoutePoints; ++i) {
        const double t = double(i) / kRoutePoints;
        route.append({kCenter.latitude - 0.04 + 0.08 * t + 0.01 * std::sin(t * 60),
                      kCenter.longitude - 0.08 + 0.16 * std::fmod(t * 7, 1.0)});
    }
    return route;
}

QImage tileImage(int i)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 60, 230));
    QPainter p(&image);
    p.setPen(Qt::darkGray);
    p.drawRect(0, 0, 255, 255);
    return image;
}

constexpr int kPins = 2'000;

// Pins as a window full of them looks: numbered route points (each label its own), saved places with a few
// symbols and tints, and round dots, spread over the view.
void addPins(MapCanvas& canvas, int count)
{
    const MapViewport& v = canvas.viewport();
    const QColor tints[] = {QColor(255, 59, 48), QColor(0, 122, 255), QColor(52, 199, 89), QColor(255, 149, 0)};
    const char* icons[] = {"star", "home", "restaurant", "park", "flag"};
    QImage dot(12, 12, QImage::Format_ARGB32_Premultiplied);
    dot.fill(Qt::transparent);
    {
        QPainter p(&dot);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(0, 122, 255));
        p.setPen(QPen(Qt::white, 2));
        p.drawEllipse(QRectF(1, 1, 10, 10));
    }
    for (int i = 0; i < count; ++i) {
        MapPin pin;
        pin.coordinate = v.coordinateForPoint(QPointF(20 + (i * 379) % 1240, 50 + (i * 211) % 740));
        switch (i % 4) {
        case 0:
        case 1:
            pin.tint = QColor(0, 122, 255);
            pin.glyphText = QString::number(i / 2 + 1);
            break;
        case 2:
            pin.tint = tints[(i / 4) % 4];
            pin.glyphIcon = QString::fromLatin1(icons[(i / 4) % 5]);
            break;
        default:
            pin.kind = MapPinKind::image;
            pin.image = dot;
            break;
        }
        canvas.addPin(pin);
    }
}

struct Scene {
    QTemporaryDir dir;
    MapServiceSettings settings;
    std::unique_ptr<TileStore> store;
    std::unique_ptr<MapCanvas> canvas;
    MapLineId route = 0;

    explicit Scene(int pins = 0)
    {
        settings.standardTilesURL = QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png");
        settings.offline = true;
        store = std::make_unique<TileStore>(settings, dir.path());
        canvas = std::make_unique<MapCanvas>(store.get());
        canvas->resize(1280, 800);
        canvas->show();   // offscreen: the size takes effect once shown
        canvas->setCenter(kCenter, 13);
        int i = 0;
        for (const TileKey& key : MapRenderer::visibleTiles(canvas->viewport(), settings.standardTilesURL))
            store->insertTile(key, tileImage(i++));
        MapLine line;
        line.coordinates = longRoute();
        route = canvas->addLine(line);
        MapLine travelled = line;
        travelled.coordinates = line.coordinates.mid(0, kRoutePoints / 2);
        travelled.style = {QColor(128, 128, 128), 7, 0.9, Qt::RoundCap, Qt::RoundJoin};
        travelled.zPriority = 1;
        canvas->addLine(travelled);
        addPins(*canvas, pins);
    }
};

void BM_RepaintWindowWithTilesAndLongRoute(benchmark::State& state)
{
    Scene scene;
    QImage target(1280, 800, QImage::Format_ARGB32_Premultiplied);
    state.counters["tiles"] = double(MapRenderer::visibleTiles(scene.canvas->viewport(), scene.settings.standardTilesURL).size());
    for (auto _ : state) {
        scene.canvas->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_RepaintWindowWithTilesAndLongRoute)->Unit(benchmark::kMillisecond);

// The same window with 2,000 pins over it: a full repaint, as a menu closing over the map or a resize asks.
void BM_RepaintWindowWithTilesLongRouteAndPins(benchmark::State& state)
{
    Scene scene(kPins);
    QImage target(1280, 800, QImage::Format_ARGB32_Premultiplied);
    state.counters["tiles"] = double(MapRenderer::visibleTiles(scene.canvas->viewport(), scene.settings.standardTilesURL).size());
    state.counters["pins"] = double(scene.canvas->pinIds().size());
    for (auto _ : state) {
        scene.canvas->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_RepaintWindowWithTilesLongRouteAndPins)->Unit(benchmark::kMillisecond);

// The same window repainted after every step of a drag: the map moves by whole pixels (as the pointer does), so the
// kept picture of tiles and lines moves with it and only the strips it uncovers are drawn; the pins are laid down
// again over it.
void BM_RepaintWindowWithPinsAfterAMove(benchmark::State& state)
{
    Scene scene(kPins);
    QImage target(1280, 800, QImage::Format_ARGB32_Premultiplied);
    const QPointF middle(640, 400);
    int i = 0;
    for (auto _ : state) {
        // Back and forth, and a little up and down: a drag is rarely level.
        const QPointF step((i % 2) ? 9 : -9, (i % 4 < 2) ? 3 : -3);
        ++i;
        scene.canvas->setCenter(scene.canvas->viewport().coordinateForPoint(middle + step), 13);
        scene.canvas->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_RepaintWindowWithPinsAfterAMove)->Unit(benchmark::kMillisecond);

// After a wheel step the zoom changed: everything is drawn anew, tiles, lines and pins.
void BM_RepaintWindowWithPinsAfterAZoom(benchmark::State& state)
{
    Scene scene(kPins);
    QImage target(1280, 800, QImage::Format_ARGB32_Premultiplied);
    int i = 0;
    for (auto _ : state) {
        scene.canvas->setCenter(kCenter, (i++ % 2) ? 13.0 : 12.5);
        scene.canvas->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_RepaintWindowWithPinsAfterAZoom)->Unit(benchmark::kMillisecond);

// One playback tick on that window: the position dot steps along the route and the map repaints what it dirtied.
void BM_MovingMarkerOnAWindowWithPins(benchmark::State& state)
{
    Scene scene(kPins);
    QImage dot(16, 16, QImage::Format_ARGB32_Premultiplied);
    dot.fill(QColor(0, 122, 255));
    MapPin position;
    position.kind = MapPinKind::image;
    position.image = dot;
    position.zPriority = 10;
    const QList<LocationCoordinate> route = longRoute();
    position.coordinate = route.front();
    const MapPinId id = scene.canvas->addPin(position);
    QCoreApplication::processEvents();
    int step = 0;
    for (auto _ : state) {
        step = (step + 97) % route.size();
        scene.canvas->movePin(id, route[step]);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_MovingMarkerOnAWindowWithPins)->Unit(benchmark::kMillisecond);

void BM_RouteLineHitTest(benchmark::State& state)
{
    Scene scene;
    const QList<MapLineId> lines{scene.route};
    int hits = 0;
    int i = 0;
    for (auto _ : state) {
        const QPointF point(100 + (i * 37) % 1080, 100 + (i * 53) % 600);
        hits += scene.canvas->lineAt(point, 15, lines).has_value();
        ++i;
    }
    state.counters["hitRate"] = benchmark::Counter(double(hits) / std::max(1, i));
}
BENCHMARK(BM_RouteLineHitTest)->Unit(benchmark::kMillisecond);

// Streams 2,000 tiles of 20 KB through a 10 MB cache: the cap must hold after every write.
void BM_TileCacheHoldsItsCap(benchmark::State& state)
{
    const QByteArray tile(20 * 1024, 'x');
    constexpr qint64 kCap = 10ll * 1024 * 1024;
    qint64 peak = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        TileDiskCache cache(dir.path(), kCap);
        for (int i = 0; i < 2000; ++i) {
            cache.write({QStringLiteral("http://bench/{z}/{x}/{y}.png"), 16, i, 7}, tile);
            peak = std::max(peak, cache.sizeBytes());
        }
    }
    if (peak > kCap)
        state.SkipWithError("the tile cache went past its cap");
    state.counters["peakMB"] = double(peak) / (1024 * 1024);
}
BENCHMARK(BM_TileCacheHoldsItsCap)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
