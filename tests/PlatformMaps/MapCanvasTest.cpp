// The map widget rendered offscreen against a loopback tile server: tiles from the server and from the disk cache
// once the server is gone, the grid offline, pins and lines where they belong, and the mouse gestures.
#include "tests/PlatformMaps/MapCanvasFixture.h"

using namespace orvex;
using namespace orvex::test;

namespace {

TEST_F(MapCanvasTest, ShowsServedTilesThenCachedTilesWhenTheServerIsGone)
{
    auto server = std::make_unique<LoopbackPythonPeer>(QStringLiteral("tile_server.py"), QStringList{});
    ASSERT_TRUE(server->isRunning());
    const MapServiceSettings settings = settingsFor(server->baseURL());
    {
        TileStore store(settings, m_cacheDir.path());
        auto canvas = makeCanvas(store);
        ASSERT_TRUE(waitUntil([&] { return allTilesLoaded(*canvas, store); }));
        expectServedTiles(*canvas);
        EXPECT_GT(store.diskCache().tileCount(), 0);
        // Every request names the app.
        EXPECT_FALSE(server->logLines().isEmpty());
    }
    server->stop();
    TileStore store(settings, m_cacheDir.path());
    auto canvas = makeCanvas(store);
    ASSERT_TRUE(waitUntil([&] { return allTilesLoaded(*canvas, store); }));
    expectServedTiles(*canvas);

    // Clearing the cache empties memory and disk: the view falls back to the grid.
    store.clearCache();
    EXPECT_EQ(store.diskCache().tileCount(), 0);
    EXPECT_EQ(store.diskCache().sizeBytes(), 0);
    const QImage image = canvas->grab().toImage();
    EXPECT_EQ(image.pixelColor(300, 200).rgb(), MapRenderer::kBackgroundColor.rgb());
}

TEST_F(MapCanvasTest, ParentTilesStandInWhileChildrenLoad)
{
    LoopbackPythonPeer server(QStringLiteral("tile_server.py"), QStringList{});
    ASSERT_TRUE(server.isRunning());
    TileStore store(settingsFor(server.baseURL()), m_cacheDir.path());
    auto canvas = makeCanvas(store);
    ASSERT_TRUE(waitUntil([&] { return allTilesLoaded(*canvas, store); }));
    // One level in, offline: no child tile can come, so the zoom-12 tiles are drawn enlarged.
    MapServiceSettings offline = store.settings();
    offline.offline = true;
    store.setSettings(offline);
    canvas->setCenter(kCenter, 13);
    QCoreApplication::processEvents();
    const QImage image = canvas->grab().toImage();
    const MapPoint mp = canvas->viewport().mapPointForPoint(QPointF(256.5, 300.5));
    const double span12 = kMapWorldSize / 4096.0;
    const int tx = int(mp.x / span12), ty = int(mp.y / span12);
    const double ly = (mp.y - ty * span12) / span12 * 256;
    ASSERT_TRUE(ly > 16 && ly < 250) << "pick another probe pixel";
    EXPECT_EQ(image.pixelColor(256, 300).rgb(), servedTileColor(12, tx, ty).rgb());
}

TEST_F(MapCanvasTest, OfflineShowsTheGridWithEveryPinAndLine)
{
    MapServiceSettings settings = offlineSettings();
    TileStore store(settings, m_cacheDir.path());
    auto canvas = makeCanvas(store);
    int failures = 0;
    QObject::connect(&store, &TileStore::tileFailed, [&] { ++failures; });
    const MapViewport& v = canvas->viewport();

    // A blue navigation line, the grey travelled part over it, a red marker, a green dot and an image pin.
    const LocationCoordinate west = v.coordinateForPoint(QPointF(100, 400));
    const LocationCoordinate east = v.coordinateForPoint(QPointF(400, 400));
    MapLine navigation;
    navigation.coordinates = {west, east};
    navigation.style = {QColor(0, 122, 255), 7, 1.0, Qt::FlatCap, Qt::MiterJoin};
    MapLine travelled;
    travelled.coordinates = {west, v.coordinateForPoint(QPointF(250, 400))};
    travelled.style = {QColor(128, 128, 128), 7, 0.9, Qt::RoundCap, Qt::RoundJoin};
    travelled.zPriority = 1;
    canvas->addLine(travelled);   // added first, drawn above by its priority
    canvas->addLine(navigation);

    MapPin marker;
    marker.coordinate = v.coordinateForPoint(QPointF(200, 200));
    marker.tint = QColor(255, 59, 48);
    marker.glyphText = QStringLiteral("1");
    canvas->addPin(marker);
    QImage dot(12, 12, QImage::Format_ARGB32_Premultiplied);
    dot.fill(QColor(52, 199, 89));
    MapPin image;
    image.kind = MapPinKind::image;
    image.image = dot;
    image.coordinate = v.coordinateForPoint(QPointF(300, 200));
    canvas->addPin(image);
    // A marker sitting on the line: pins are drawn above every line.
    MapPin onLine = marker;
    onLine.tint = QColor(175, 82, 222);
    onLine.coordinate = v.coordinateForPoint(QPointF(350, 400 + kMarkerHeight - kMarkerHeadDiameter / 2));
    canvas->addPin(onLine);

    ASSERT_TRUE(waitUntil([&] { return failures > 0; }));
    QCoreApplication::processEvents();
    const QImage shot = canvas->grab().toImage();
    struct Probe {
        QPoint at;
        QColor expected;
        int tolerance;
    };
    const QColor greyOverBlue(int(128 * 0.9 + 0 * 0.1), int(128 * 0.9 + 122 * 0.1), int(128 * 0.9 + 255 * 0.1));
    const Probe probes[] = {
        {{60, 60}, MapRenderer::kBackgroundColor, 0},     // no tile: the neutral background
        {{330, 400}, QColor(0, 122, 255), 2},             // navigation line alone
        {{180, 400}, greyOverBlue, 3},                    // travelled part over it
        {{190, 175}, QColor(255, 59, 48), 2},             // marker head, beside its glyph
        {{300, 200}, QColor(52, 199, 89), 2},             // image pin
        {{340, 400}, QColor(175, 82, 222), 2},         // the marker's head covers the line
    };
    for (const Probe& p : probes) {
        const QColor got = shot.pixelColor(p.at);
        EXPECT_NEAR(got.red(), p.expected.red(), p.tolerance) << p.at.x() << "," << p.at.y();
        EXPECT_NEAR(got.green(), p.expected.green(), p.tolerance) << p.at.x() << "," << p.at.y();
        EXPECT_NEAR(got.blue(), p.expected.blue(), p.tolerance) << p.at.x() << "," << p.at.y();
    }
    // Somewhere between the tiles the grid shows.
    bool gridSeen = false;
    for (int x = 0; x < 512 && !gridSeen; ++x)
        gridSeen = shot.pixelColor(x, 30).rgb() == MapRenderer::kGridColor.rgb();
    EXPECT_TRUE(gridSeen);
}

// A leg from just west of the 180th meridian to just east of it is drawn the short way over it, in pixels and in
// the screen polyline, wherever the view's centre sits; the line is hit where it shows.
TEST_F(MapCanvasTest, ALegAcrossTheDateLineIsDrawnAndHitTheShortWay)
{
    MapServiceSettings settings = offlineSettings();
    TileStore store(settings, m_cacheDir.path());
    auto canvas = makeCanvas(store);
    MapLine leg;
    leg.coordinates = {{-17.0, 179.97}, {-17.0, -179.97}};
    leg.style = {QColor(0, 122, 255), 7, 1.0, Qt::FlatCap, Qt::MiterJoin};
    const MapLineId id = canvas->addLine(leg);
    const QList<MapPoint> points{mapPointForCoordinate(leg.coordinates[0]), mapPointForCoordinate(leg.coordinates[1])};

    for (const double centerLongitude : {179.99, 180.0, -179.99}) {
        canvas->setCenter({-17.0, centerLongitude}, 12);
        const MapViewport& v = canvas->viewport();
        const QPolygonF polygon = MapRenderer::screenPolyline(v, points);
        ASSERT_EQ(polygon.size(), 2);
        const QPointF west = v.pointForCoordinate(leg.coordinates[0]);
        const QPointF east = v.pointForCoordinate(leg.coordinates[1]);
        ASSERT_LT(west.x(), east.x()) << "both ends are in view";
        EXPECT_NEAR(polygon[0].x(), west.x(), 1e-6) << centerLongitude;
        EXPECT_NEAR(polygon[1].x(), east.x(), 1e-6) << centerLongitude;

        QCoreApplication::processEvents();
        const QImage shot = canvas->grab().toImage();
        const int row = int(std::lround(west.y()));
        EXPECT_EQ(shot.pixelColor(int((west.x() + east.x()) / 2), row).rgb(), QColor(0, 122, 255).rgb()) << centerLongitude;
        // Past either end nothing is drawn on the line's row.
        EXPECT_NE(shot.pixelColor(int(west.x()) - 20, row).rgb(), QColor(0, 122, 255).rgb()) << centerLongitude;
        EXPECT_NE(shot.pixelColor(int(east.x()) + 20, row).rgb(), QColor(0, 122, 255).rgb()) << centerLongitude;

        // A click beside the leg on either side of the meridian finds it.
        for (const double x : {west.x() + 10, (west.x() + east.x()) / 2, east.x() - 10}) {
            const auto hit = canvas->lineAt(QPointF(x, west.y() + 3), 10);
            ASSERT_TRUE(hit) << centerLongitude << " at " << x;
            EXPECT_EQ(hit->line, id);
            EXPECT_EQ(hit->segmentIndex, 0);
        }
        EXPECT_FALSE(canvas->lineAt(QPointF(east.x() + 30, west.y()), 10));
    }
}

// Pins are laid down from drawings cached by look: a second paint draws nothing anew, numbered pins share one
// balloon per tint and their digits, and the cached drawing looks like the vector one.
TEST_F(MapCanvasTest, PinsAreDrawnFromDrawingsCachedByLook)
{
    MapServiceSettings settings = offlineSettings();
    TileStore store(settings, m_cacheDir.path());
    auto canvas = makeCanvas(store);
    const QColor tints[] = {QColor(255, 59, 48), QColor(0, 122, 255), QColor(52, 199, 89)};
    for (int i = 0; i < 300; ++i) {
        MapPin pin;
        pin.coordinate = canvas->viewport().coordinateForPoint(QPointF(30 + (i * 37) % 450, 60 + (i * 53) % 430));
        pin.tint = tints[i % 3];
        pin.glyphText = QString::number(i % 100 + 1);
        canvas->addPin(pin);
    }
    (void)canvas->grab();
    const quint64 drawn = canvas->pinImages().rasterisations();
    // Labels 1 to 99 use every digit in the larger type, "100" two digits in the smaller one.
    EXPECT_EQ(drawn, 3u + 10u + 2u) << "one balloon per tint, each digit once per type size";
    (void)canvas->grab();
    EXPECT_EQ(canvas->pinImages().rasterisations(), drawn);

    // Cached and vector drawings of the same pins agree, up to antialiasing at the edges.
    for (const bool selected : {false, true}) {
        MapPin pin;
        pin.tint = QColor(255, 149, 0);
        pin.glyphText = selected ? QStringLiteral("128") : QStringLiteral("7");
        QImage vector(80, 80, QImage::Format_ARGB32_Premultiplied), cached(80, 80, QImage::Format_ARGB32_Premultiplied);
        MapRenderer::PinImageCache cache;
        for (QImage* image : {&vector, &cached}) {
            image->fill(MapRenderer::kBackgroundColor);
            QPainter painter(image);
            MapRenderer::paintPin(painter, pin, QPointF(40, 70), selected, image == &cached ? &cache : nullptr);
        }
        int differing = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x) {
                const QColor a = vector.pixelColor(x, y), b = cached.pixelColor(x, y);
                if (std::abs(a.red() - b.red()) > 8 || std::abs(a.green() - b.green()) > 8 || std::abs(a.blue() - b.blue()) > 8)
                    ++differing;
            }
        EXPECT_LT(differing, 40) << "selected " << selected;
        EXPECT_EQ(cached.pixelColor(40, 53).rgb(), QColor(255, 149, 0).rgb()) << "the balloon under its label";
    }
}

// However many different numbers are shown, their labels are made of the same ten digit drawings: the cache stays
// small and under its cap, and no drawing is made per pin.
TEST_F(MapCanvasTest, AHundredThousandNumberedPinsShareTenDigitDrawings)
{
    MapServiceSettings settings = offlineSettings();
    TileStore store(settings, m_cacheDir.path());
    auto canvas = makeCanvas(store);
    const MapViewport& v = canvas->viewport();
    for (int i = 0; i < 100'000; ++i) {
        MapPin pin;
        pin.coordinate = v.coordinateForPoint(QPointF(20 + (i * 7) % 470, 45 + (i * 13) % 460));
        pin.tint = QColor(255, 149, 0);
        pin.glyphText = QString::number(i + 1);
        canvas->addPin(pin);
    }
    (void)canvas->grab();
    const MapRenderer::PinImageCache& cache = canvas->pinImages();
    EXPECT_LE(cache.byteCount(), MapRenderer::PinImageCache::kMaxBytes);
    EXPECT_LE(cache.byteCount(), 64 * 1024) << "a balloon and twenty small digits";
    EXPECT_LE(cache.rasterisations(), 1u + 10u + 10u);
}

TEST_F(MapCanvasTest, DraggingAPinReportsTheDropAndEscapeCancels)
{
    MapServiceSettings settings = offlineSettings();
    TileStore store(settings, m_cacheDir.path());
    auto canvas = makeCanvas(store);
    Delegate delegate;
    canvas->setDelegate(&delegate);
    const QPoint anchor(200, 300);
    MapPin pin;
    pin.coordinate = canvas->coordinateForPoint(anchor);
    pin.draggable = true;
    const MapPinId id = canvas->addPin(pin);
    const QPoint grab = anchor - QPoint(0, 25);   // the marker's head

    QTest::mousePress(canvas.get(), Qt::LeftButton, Qt::NoModifier, grab);
    for (int dx = 10; dx <= 60; dx += 10)
        QTest::mouseMove(canvas.get(), grab + QPoint(dx, 0));
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::NoModifier, grab + QPoint(60, 0));
    ASSERT_EQ(delegate.drops.size(), 1);
    EXPECT_EQ(delegate.drops.front().first, id);
    const QPointF dropped = canvas->pointForCoordinate(delegate.drops.front().second);
    EXPECT_NEAR(dropped.x(), anchor.x() + 60, 0.5);
    EXPECT_NEAR(dropped.y(), anchor.y(), 0.5);
    EXPECT_TRUE(delegate.clicks.isEmpty());   // a drag is not a click

    // Escape in the middle of a drag: the pin goes back, nothing is dropped, the release is no click.
    const LocationCoordinate before = canvas->pin(id)->coordinate;
    const QPoint grab2 = grab + QPoint(60, 0);
    QTest::mousePress(canvas.get(), Qt::LeftButton, Qt::NoModifier, grab2);
    QTest::mouseMove(canvas.get(), grab2 + QPoint(30, 30));
    QTest::keyClick(canvas.get(), Qt::Key_Escape);
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::NoModifier, grab2 + QPoint(30, 30));
    EXPECT_EQ(canvas->pin(id)->coordinate, before);
    EXPECT_EQ(delegate.cancels, (QList<MapPinId>{id}));
    EXPECT_EQ(delegate.drops.size(), 1);
    EXPECT_TRUE(delegate.clicks.isEmpty());

    // A pin that is not draggable pans the map instead; the gesture's end reports the region.
    MapPin fixedPin = pin;
    fixedPin.draggable = false;
    fixedPin.coordinate = canvas->coordinateForPoint(QPoint(400, 300));
    const MapPinId fixedId = canvas->addPin(fixedPin);
    delegate.regions.clear();
    QTest::mousePress(canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 275));
    QTest::mouseMove(canvas.get(), QPoint(380, 275));
    QTest::mouseMove(canvas.get(), QPoint(350, 275));
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(350, 275));
    EXPECT_EQ(canvas->pin(fixedId)->coordinate, fixedPin.coordinate);
    EXPECT_NEAR(canvas->pointForCoordinate(fixedPin.coordinate).x(), 350, 0.5);
    EXPECT_EQ(delegate.regions.size(), 1);
}

TEST_F(MapCanvasTest, ClicksSelectPinsAndDoubleClicksNeverZoom)
{
    MapServiceSettings settings = offlineSettings();
    TileStore store(settings, m_cacheDir.path());
    auto canvas = makeCanvas(store);
    Delegate delegate;
    canvas->setDelegate(&delegate);
    MapPin pin;
    pin.coordinate = canvas->coordinateForPoint(QPoint(100, 100));
    pin.showsCallout = true;
    pin.title = QStringLiteral("<b>not bold</b>");
    const MapPinId id = canvas->addPin(pin);
    const double zoom = canvas->viewport().zoom();

    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 80));
    EXPECT_EQ(canvas->selectedPin(), id);
    ASSERT_EQ(delegate.clicks.size(), 1);
    EXPECT_EQ(delegate.clicks.front().second, id);
    // What a widget receives for a double click: press, release, double-click, release.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
        const QPointF at(300, 300);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, canvas->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas.get(), &event);
    }
    EXPECT_EQ(canvas->viewport().zoom(), zoom);
    EXPECT_FALSE(canvas->selectedPin());
    EXPECT_EQ(delegate.clicks.size(), 3);   // both clicks of the double click arrive as clicks

    // Wheel: zoom about the pointer, one region report when the gesture ends.
    delegate.regions.clear();
    const QPointF cursor(120, 380);
    const LocationCoordinate under = canvas->coordinateForPoint(cursor);
    QWheelEvent wheel(cursor, canvas->mapToGlobal(cursor), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(canvas.get(), &wheel);
    EXPECT_NEAR(canvas->viewport().zoom(), zoom + 2 * MapCanvas::kWheelZoomPerNotch, 1e-9);
    const QPointF after = canvas->pointForCoordinate(under);
    EXPECT_NEAR(after.x(), cursor.x(), 1e-6);
    EXPECT_NEAR(after.y(), cursor.y(), 1e-6);
    EXPECT_TRUE(delegate.regions.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !delegate.regions.isEmpty(); }, 3000));
    EXPECT_EQ(delegate.regions.size(), 1);
}

} // namespace
