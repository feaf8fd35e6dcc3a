// The map widget's kept pictures: after pans, zooms, moving pins, arriving tiles and lines changed step by step it
// repaints only what changed and shows what a canvas drawn afresh shows.
#include "tests/PlatformMaps/MapCanvasFixture.h"

using namespace orvex;
using namespace orvex::test;

namespace {

// A pan moves the kept picture by whole points and draws only the strips it uncovers; whichever way the map went,
// the window shows what a full repaint of the same view shows: tiles, a translucent and an opaque line, and pins.
TEST_F(MapCanvasTest, APanShowsWhatAFullRepaintOfTheSameViewShows)
{
    MapServiceSettings settings = offlineSettings();
    TileStore store(settings, m_cacheDir.path());
    insertMarkedTiles(store, kCenter);
    const auto populate = [&](MapCanvas& canvas) {
        MapLine wander;
        for (int i = 0; i <= 400; ++i)
            wander.coordinates.append({kCenter.latitude - 0.08 + i * 4e-4 + 0.01 * std::sin(i * 0.1),
                                       kCenter.longitude - 0.1 + i * 5e-4});
        wander.style = {QColor(0, 122, 255), 7, 0.6, Qt::RoundCap, Qt::RoundJoin};
        canvas.addLine(wander);
        MapLine straight;
        straight.coordinates = {{kCenter.latitude + 0.05, kCenter.longitude - 0.1}, {kCenter.latitude - 0.05, kCenter.longitude + 0.1}};
        straight.style = {QColor(255, 59, 48), 5, 1.0, Qt::FlatCap, Qt::MiterJoin};
        canvas.addLine(straight);
        for (int i = 0; i < 60; ++i) {
            MapPin pin;
            pin.coordinate = {kCenter.latitude - 0.06 + (i % 10) * 0.012, kCenter.longitude - 0.08 + (i / 10) * 0.03};
            pin.glyphText = QString::number(i + 1);
            canvas.addPin(pin);
        }
    };
    auto canvas = makeCanvas(store);
    populate(*canvas);
    auto reference = makeCanvas(store);
    populate(*reference);
    (void)canvas->grab();

    const QPoint drags[] = {{40, 0}, {-70, 0}, {0, 33}, {0, -51}, {23, -17}, {-9, 28}, {120, 95}};
    for (const QPoint& drag : drags) {
        const QPoint from(256, 256);
        QTest::mousePress(canvas.get(), Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(canvas.get(), from + drag / 2);
        QTest::mouseMove(canvas.get(), from + drag);
        QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::NoModifier, from + drag);
        QCoreApplication::processEvents();
        const QImage panned = canvas->grab().toImage();
        reference->setCenter(canvas->viewport().centerCoordinate(), 12);
        QCoreApplication::processEvents();
        const QImage full = reference->grab().toImage();
        ASSERT_EQ(panned.size(), full.size());
        EXPECT_EQ(differingPixels(panned, full), 0) << "after a drag by " << drag.x() << "," << drag.y();
    }
}

// A wheel zoom over a long line draws the new picture on a worker and shows the last one stretched meanwhile: once
// it lands, the window shows what a canvas drawn afresh at that view shows, after one notch, after notches that
// come faster than the pictures, and when the line changed while the picture was being drawn.
TEST_F(MapCanvasTest, AWheelZoomOverALongLineShowsWhatAFreshCanvasShowsOnceDrawn)
{
    const MapServiceSettings settings = offlineSettings();
    TileStore store(settings, m_cacheDir.path());
    insertMarkedTiles(store, kCenter, true);
    MapLine drive;
    for (int i = 0; i < 25000; ++i)
        drive.coordinates.append({kCenter.latitude - 0.05 + i * 4e-6 + 0.004 * std::sin(i * 0.002),
                                  kCenter.longitude - 0.06 + i * 5e-6});
    drive.style = {QColor(0, 122, 255), 7, 0.8, Qt::RoundCap, Qt::RoundJoin};
    ASSERT_GE(drive.coordinates.size(), MapCanvas::kPointsDrawnElsewhere);
    const auto populate = [&](MapCanvas& canvas, const QList<LocationCoordinate>& coordinates) {
        MapLine shown = drive;
        shown.coordinates = coordinates;
        const MapLineId line = canvas.addLine(shown);
        for (int i = 0; i < 12; ++i) {
            MapPin pin;
            pin.coordinate = drive.coordinates[i * 2000];
            pin.glyphText = QString::number(i + 1);
            canvas.addPin(pin);
        }
        return line;
    };
    auto canvas = makeCanvas(store);
    const MapLineId line = populate(*canvas, drive.coordinates);
    (void)canvas->grab();

    const auto notch = [&](QPointF at, int delta) {
        QWheelEvent wheel(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(canvas.get(), &wheel);
    };
    const auto expectAFreshCanvasPicture = [&](const char* when) {
        ASSERT_TRUE(waitUntil([&] { return !canvas->isDrawingElsewhere(); })) << when;
        QCoreApplication::processEvents();
        const QImage zoomed = canvas->grab().toImage();
        auto fresh = makeCanvas(store);
        populate(*fresh, canvas->line(line)->coordinates);
        fresh->setCenter(canvas->viewport().centerCoordinate(), canvas->viewport().zoom());
        QCoreApplication::processEvents();
        const QImage full = fresh->grab().toImage();
        ASSERT_EQ(zoomed.size(), full.size());
        EXPECT_EQ(differingPixels(zoomed, full), 0) << when;
    };

    notch(QPointF(200, 300), 120);
    EXPECT_TRUE(canvas->isDrawingElsewhere());
    EXPECT_EQ(canvas->grab().size(), canvas->size()) << "the stretched picture shows meanwhile";
    expectAFreshCanvasPicture("one notch in");
    // The line's screen points came with the picture: a change of its end afterwards is drawn from them.
    canvas->replaceLineTail(line, 20000, drive.coordinates.mid(20000, 3000));
    expectAFreshCanvasPicture("the line's end changed after the picture landed");

    notch(QPointF(300, 200), -120);
    notch(QPointF(310, 210), -120);
    notch(QPointF(250, 250), 120);
    expectAFreshCanvasPicture("notches faster than the pictures");

    notch(QPointF(256, 256), 120);
    ASSERT_TRUE(canvas->isDrawingElsewhere());
    QList<LocationCoordinate> cut = drive.coordinates.mid(0, 15000);
    canvas->setLineCoordinates(line, cut);
    expectAFreshCanvasPicture("the line cut while the picture was drawn");

    // Tiles that arrive over the long line are drawn on the worker too, in a batch.
    canvas->setLineCoordinates(line, drive.coordinates);
    (void)canvas->grab();
    const QList<TileKey> shown = MapRenderer::visibleTiles(canvas->viewport(), settings.standardTilesURL);
    QImage fresh(256, 256, QImage::Format_RGB32);
    fresh.fill(QColor(250, 200, 40));
    for (const TileKey& key : shown.mid(0, 3))
        store.insertTile(key, fresh);
    EXPECT_TRUE(waitUntil([&] { return canvas->isDrawingElsewhere(); }));
    const QRect first = MapRenderer::tileAreas(canvas->viewport(), shown.front()).value(0);
    ASSERT_FALSE(first.isEmpty());
    const QPoint probe = first.intersected(canvas->rect()).topLeft() + QPoint(3, 3);
    ASSERT_TRUE(waitUntil([&] { return canvas->grab().toImage().pixelColor(probe) == QColor(250, 200, 40); }));
    expectAFreshCanvasPicture("tiles that arrived over the long line");

    // A tile whose batch is being drawn when the line changes (a played route) is drawn here, where it shows.
    QImage again(256, 256, QImage::Format_RGB32);
    again.fill(QColor(120, 40, 160));
    store.insertTile(shown.front(), again);
    ASSERT_TRUE(waitUntil([&] { return canvas->isDrawingElsewhere(); }));
    canvas->replaceLineTail(line, 10000, drive.coordinates.mid(10000, 2000));
    ASSERT_TRUE(waitUntil([&] { return canvas->grab().toImage().pixelColor(probe) == QColor(120, 40, 160); }));
    expectAFreshCanvasPicture("a tile whose batch was drawn from a line that changed meanwhile");
}

// Pins are kept in a picture of their own between paints: after pins were selected, moved, restyled, removed and
// deselected, the window shows what a canvas made with the final pins shows.
TEST_F(MapCanvasTest, PinChangesShowAsAFreshCanvasShowsTheFinalPins)
{
    MapServiceSettings settings = offlineSettings();
    TileStore store(settings, m_cacheDir.path());
    auto canvas = makeCanvas(store);
    const MapViewport& v = canvas->viewport();
    QList<MapPinId> ids;
    for (int i = 0; i < 40; ++i) {
        MapPin pin;
        pin.coordinate = v.coordinateForPoint(QPointF(40 + (i * 61) % 430, 60 + (i * 37) % 420));
        pin.glyphText = QString::number(i + 1);
        pin.title = pin.glyphText;
        pin.showsCallout = i == 11;
        ids.append(canvas->addPin(pin));
    }
    (void)canvas->grab();
    canvas->selectPin(ids[3], false);
    (void)canvas->grab();
    canvas->movePin(ids[5], v.coordinateForPoint(QPointF(250, 250)));
    MapPin restyled = *canvas->pin(ids[7]);
    restyled.tint = QColor(52, 199, 89);
    restyled.zPriority = 5;
    canvas->updatePin(ids[7], restyled);
    canvas->removePin(ids[9]);
    (void)canvas->grab();
    canvas->deselectPin(ids[3], false);
    canvas->selectPin(ids[11], false);
    const QImage changed = canvas->grab().toImage();

    auto fresh = makeCanvas(store);
    std::optional<MapPinId> selected;
    for (MapPinId id : canvas->pinIds()) {
        const MapPinId copy = fresh->addPin(*canvas->pin(id));
        if (id == ids[11])
            selected = copy;
    }
    ASSERT_TRUE(selected);
    fresh->selectPin(*selected, false);
    EXPECT_EQ(changed, fresh->grab().toImage());
}

// A moving pin repaints where it was and where it is, not the whole map; a selected pin with a callout repaints
// everything (its callout's box follows its texts).
// The areas a widget was asked to repaint.
struct PaintLog : QObject {
    QList<QRect> rects;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            rects.append(static_cast<QPaintEvent*>(event)->rect());
        return false;
    }
    QRect united() const
    {
        QRect all;
        for (const QRect& r : rects)
            all |= r;
        return all;
    }
};

TEST_F(MapCanvasTest, AMovingPinRepaintsOnlyWhereItWasAndIs)
{
    MapServiceSettings settings = offlineSettings();
    TileStore store(settings, m_cacheDir.path());
    auto canvas = makeCanvas(store);
    PaintLog log;
    canvas->installEventFilter(&log);
    const MapViewport& v = canvas->viewport();
    QImage dot(12, 12, QImage::Format_ARGB32_Premultiplied);
    dot.fill(QColor(52, 199, 89));
    MapPin position;
    position.kind = MapPinKind::image;
    position.image = dot;
    position.coordinate = v.coordinateForPoint(QPointF(100, 100));
    const MapPinId id = canvas->addPin(position);
    MapPin marker;
    marker.coordinate = v.coordinateForPoint(QPointF(300, 300));
    marker.title = QStringLiteral("目的地");
    marker.showsCallout = true;
    const MapPinId markerId = canvas->addPin(marker);
    ASSERT_TRUE(waitUntil([&] { return !log.rects.isEmpty(); }));
    QCoreApplication::processEvents();

    log.rects.clear();
    canvas->movePin(id, v.coordinateForPoint(QPointF(130, 110)));
    ASSERT_TRUE(waitUntil([&] { return !log.rects.isEmpty(); }));
    QRect painted;
    for (const QRect& r : log.rects)
        painted |= r;
    EXPECT_TRUE(painted.contains(QRect(94, 94, 12, 12))) << "where it was";
    EXPECT_TRUE(painted.contains(QRect(124, 104, 12, 12))) << "where it is";
    EXPECT_LT(painted.width() * painted.height(), 60 * 40);
    const QImage shot = canvas->grab().toImage();
    EXPECT_EQ(shot.pixelColor(130, 110).rgb(), QColor(52, 199, 89).rgb());
    EXPECT_NE(shot.pixelColor(100, 100).rgb(), QColor(52, 199, 89).rgb());

    log.rects.clear();
    canvas->selectPin(markerId, false);
    ASSERT_TRUE(waitUntil([&] { return !log.rects.isEmpty(); }));
    QCoreApplication::processEvents();
    log.rects.clear();
    canvas->movePin(markerId, v.coordinateForPoint(QPointF(320, 300)));
    ASSERT_TRUE(waitUntil([&] { return !log.rects.isEmpty(); }));
    EXPECT_EQ(log.rects.last(), canvas->rect());
}

// A tile that arrives is drawn where it shows and nowhere else: a zoom's tiles arrive one by one, and each used to
// draw the whole view again, lines and all.
TEST_F(MapCanvasTest, ATileThatArrivesRepaintsItsOwnSquare)
{
    const MapServiceSettings settings = offlineSettings();
    TileStore store(settings, m_cacheDir.path());
    auto canvas = makeCanvas(store);
    PaintLog log;
    canvas->installEventFilter(&log);
    ASSERT_TRUE(waitUntil([&] { return !log.rects.isEmpty(); }));
    QCoreApplication::processEvents();

    const QList<TileKey> keys = MapRenderer::visibleTiles(canvas->viewport(), settings.standardTilesURL);
    const TileKey key = keys.front();   // the one nearest the centre, wholly in view at zoom 12
    const QList<QRect> areas = MapRenderer::tileAreas(canvas->viewport(), key);
    ASSERT_EQ(areas.size(), 1);
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(QColor(10, 120, 200));
    log.rects.clear();
    store.insertTile(key, tile);
    ASSERT_TRUE(waitUntil([&] { return !log.rects.isEmpty(); }));
    EXPECT_EQ(log.united(), areas.front().intersected(canvas->rect()));
    const QImage shot = canvas->grab().toImage();
    EXPECT_EQ(shot.pixelColor(areas.front().center()).rgb(), QColor(10, 120, 200).rgb());

    // A tile of another zoom, or of a place out of view, repaints nothing.
    log.rects.clear();
    store.insertTile(TileKey{key.urlTemplate, 11, key.x / 2, key.y / 2}, tile);
    store.insertTile(TileKey{key.urlTemplate, 12, (key.x + 40) % 4096, key.y}, tile);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.rects.isEmpty());
}

// Tiles and lines are kept as one picture between repaints: what changes in them (a line's points, a line gone, a
// move of the map) still shows at the next repaint, and a pin moving over a line leaves the line whole.
TEST_F(MapCanvasTest, TheKeptPictureFollowsEveryChangeOfLinesAndView)
{
    MapServiceSettings settings = offlineSettings();
    TileStore store(settings, m_cacheDir.path());
    auto canvas = makeCanvas(store);
    const MapViewport& v = canvas->viewport();
    const QColor blue(0, 122, 255);
    MapLine line;
    line.coordinates = {v.coordinateForPoint(QPointF(100, 300)), v.coordinateForPoint(QPointF(200, 300))};
    line.style = {blue, 7, 1.0, Qt::FlatCap, Qt::MiterJoin};
    const MapLineId id = canvas->addLine(line);
    QImage dot(12, 12, QImage::Format_ARGB32_Premultiplied);
    dot.fill(QColor(52, 199, 89));
    MapPin position;
    position.kind = MapPinKind::image;
    position.image = dot;
    position.coordinate = v.coordinateForPoint(QPointF(150, 300));
    const MapPinId pin = canvas->addPin(position);
    const auto shot = [&] {
        QCoreApplication::processEvents();
        return canvas->grab().toImage();
    };
    EXPECT_EQ(shot().pixelColor(150, 300).rgb(), QColor(52, 199, 89).rgb());
    EXPECT_NE(shot().pixelColor(300, 300).rgb(), blue.rgb());

    canvas->movePin(pin, v.coordinateForPoint(QPointF(400, 100)));
    EXPECT_EQ(shot().pixelColor(150, 300).rgb(), blue.rgb()) << "the line shows again where the dot was";
    canvas->setLineCoordinates(id, {line.coordinates[0], line.coordinates[1], v.coordinateForPoint(QPointF(350, 300))});
    EXPECT_EQ(shot().pixelColor(300, 300).rgb(), blue.rgb()) << "the grown part";
    canvas->setCenter(v.coordinateForPoint(QPointF(256, 256 + 100)), 12);
    EXPECT_EQ(shot().pixelColor(300, 200).rgb(), blue.rgb()) << "the line moved with the map";
    EXPECT_NE(shot().pixelColor(300, 300).rgb(), blue.rgb());
    canvas->removeLine(id);
    EXPECT_NE(shot().pixelColor(300, 200).rgb(), blue.rgb()) << "a removed line is gone";
}

// A travelled line changes ten times a second during playback and only its changed end is projected and painted
// again: after each kind of step (grown, its end point moved, cut back, replaced, a line shown under it) the
// picture equals a fresh canvas showing the same lines.
TEST_F(MapCanvasTest, ALineChangedStepByStepShowsAsAFreshCanvasShowsIt)
{
    MapServiceSettings settings = offlineSettings();
    TileStore store(settings, m_cacheDir.path());
    auto canvas = makeCanvas(store);
    const MapViewport& v = canvas->viewport();
    QList<LocationCoordinate> road;
    for (int i = 0; i < 60; ++i)
        road.append(v.coordinateForPoint(QPointF(30 + i * 7, 250 + 120 * std::sin(i * 0.2))));
    MapLine under;
    under.coordinates = road;
    under.style = {QColor(0, 122, 255), 7, 1.0, Qt::RoundCap, Qt::RoundJoin};
    canvas->addLine(under);
    MapLine travelled;
    travelled.style = {QColor(255, 149, 0), 7, 0.8, Qt::RoundCap, Qt::RoundJoin};
    travelled.zPriority = 1;
    const MapLineId id = canvas->addLine(travelled);
    const auto between = [&road](int from, double t) {
        const LocationCoordinate a = road[from], b = road[from + 1];
        return LocationCoordinate{a.latitude + (b.latitude - a.latitude) * t,
                                  a.longitude + (b.longitude - a.longitude) * t};
    };
    const auto path = [&](int vertices, std::optional<double> t) {
        QList<LocationCoordinate> points = road.mid(0, vertices);
        if (t)
            points.append(between(vertices - 1, *t));
        return points;
    };
    const QList<QList<LocationCoordinate>> steps{
        path(2, 0.5), path(2, 0.9), path(5, std::nullopt), path(5, 0.3), path(30, 0.7), path(31, 0.1),
        path(12, 0.5), path(12, std::nullopt), {road[40], road[41], road[45]}, path(58, 0.5), {}};
    for (qsizetype step = 0; step < steps.size(); ++step) {
        canvas->setLineCoordinates(id, steps[step]);
        const QImage changed = canvas->grab().toImage();
        auto fresh = makeCanvas(store);
        fresh->addLine(under);
        MapLine same = travelled;
        same.coordinates = steps[step];
        fresh->addLine(same);
        ASSERT_EQ(changed, fresh->grab().toImage()) << "after step " << step;
    }
}

// A line put on screen again where it already lies stays drawn when the map is drawn again: handed points that
// differ only within a pixel of their neighbours, or after the view is framed again a hair away.
TEST_F(MapCanvasTest, ALineHandedPointsThatLandWhereItsOwnLieStaysDrawn)
{
    MapServiceSettings settings = offlineSettings();
    TileStore store(settings, m_cacheDir.path());
    const MapLineStyle style{QColor(0, 122, 255), 7, 1.0, Qt::RoundCap, Qt::RoundJoin};
    struct Case {
        const char* name;
        int points;   // past 256 the line is put on screen by blocks
    };
    for (const Case& c : {Case{"a walk's leg", 60}, Case{"a drive's leg", 700}}) {
        SCOPED_TRACE(c.name);
        auto canvas = makeCanvas(store);
        const MapViewport& v = canvas->viewport();
        QList<LocationCoordinate> road;
        for (int i = 0; i < c.points; ++i)
            road.append(v.coordinateForPoint(QPointF(30 + i * 450.0 / c.points, 250 + 120 * std::sin(i * 12.0 / c.points))));
        // The first point but one lies within a pixel of the first and is not drawn: moved a hair, nothing shows
        // otherwise.
        const QPointF start = v.pointForCoordinate(road[0]);
        road[1] = v.coordinateForPoint(start + QPointF(0.3, 0.2));
        const MapLineId id = canvas->addLine({road, style, 0});
        (void)canvas->grab();
        QList<LocationCoordinate> again = road;
        again[1] = v.coordinateForPoint(start + QPointF(0.35, 0.25));
        ASSERT_NE(again, road);
        canvas->setLineCoordinates(id, again);
        QList<QImage> shots{canvas->grab().toImage()};
        // The kept picture is drawn again: wholly as another line comes and goes, then where a tile lands.
        const MapLineId other = canvas->addLine({{road[0], road[5]}, style, 0});
        canvas->removeLine(other);
        shots.append(canvas->grab().toImage());
        canvas->setMapType(MapType::hybrid);
        canvas->setMapType(MapType::standard);
        shots.append(canvas->grab().toImage());
        auto fresh = makeCanvas(store);
        fresh->addLine({again, style, 0});
        const QImage expected = fresh->grab().toImage();
        for (const QImage& shot : shots)
            EXPECT_EQ(differingPixels(shot, expected), 0);
        // The view framed again a hair away (a route framed as the editor opens on it, already in view): the line is
        // put on screen again, where it was.
        auto framed = makeCanvas(store);
        framed->addLine({again, style, 0});
        (void)framed->grab();
        const double before = framed->viewport().center().y;
        for (double latitude = kCenter.latitude; framed->viewport().center().y == before;) {
            latitude = std::nextafter(latitude, 90.0);
            framed->setCenter({latitude, kCenter.longitude}, 12);
        }
        // The kept picture stays (the view moved by no whole pixel) until the map is drawn again.
        framed->setMapType(MapType::hybrid);
        framed->setMapType(MapType::standard);
        EXPECT_EQ(differingPixels(framed->grab().toImage(), expected), 0) << "framed again";
    }
}

// A travelled line across the 180th meridian grows as any other: each step repaints only around its end, and the
// picture equals a fresh canvas showing the same line.
TEST_F(MapCanvasTest, ATravelledLineAcrossTheDateLineRepaintsOnlyAroundItsEnd)
{
    MapServiceSettings settings = offlineSettings();
    TileStore store(settings, m_cacheDir.path());
    auto canvas = makeCanvas(store);
    canvas->setCenter({-17.0, 180.0}, 12);
    const MapViewport& v = canvas->viewport();
    QList<LocationCoordinate> road;
    for (int i = 0; i < 80; ++i)
        road.append(v.coordinateForPoint(QPointF(40 + i * 5.5, 250 + 60 * std::sin(i * 0.15))));
    ASSERT_GT(road.first().longitude, 0);
    ASSERT_LT(road.last().longitude, 0) << "the road crosses the meridian";
    MapLine travelled;
    travelled.coordinates = road.mid(0, 10);
    travelled.style = {QColor(255, 149, 0), 7, 0.8, Qt::RoundCap, Qt::RoundJoin};
    const MapLineId id = canvas->addLine(travelled);
    PaintLog log;
    canvas->installEventFilter(&log);
    ASSERT_TRUE(waitUntil([&] { return !log.rects.isEmpty(); }));
    QCoreApplication::processEvents();

    for (qsizetype reached = 11; reached < road.size(); reached += 7) {
        log.rects.clear();
        // As the map's controller hands a step over (the end point between two vertices), and as a whole line.
        const LocationCoordinate a = road[reached - 1], b = road[reached];
        const LocationCoordinate between{(a.latitude + b.latitude) / 2, (a.longitude + b.longitude) / 2};
        if (reached % 2)
            canvas->replaceLineTail(id, reached - 7, road.mid(reached - 7, 7) + QList<LocationCoordinate>{between});
        else
            canvas->setLineCoordinates(id, road.mid(0, reached) + QList<LocationCoordinate>{between});
        ASSERT_TRUE(waitUntil([&] { return !log.rects.isEmpty(); }));
        const QRect painted = log.united();
        const QPointF end = v.pointForCoordinate(between);
        EXPECT_TRUE(painted.contains(end.toPoint())) << reached;
        EXPECT_LT(painted.width(), 100) << reached;
        EXPECT_LT(painted.height(), 100) << reached;

        // Not shown: a window coming up would repaint the one under test whole.
        MapCanvas fresh(&store);
        fresh.resize(canvas->size());
        fresh.setCenter({-17.0, 180.0}, 12);
        MapLine same = travelled;
        same.coordinates = canvas->line(id)->coordinates;
        fresh.addLine(same);
        ASSERT_EQ(canvas->grab().toImage(), fresh.grab().toImage()) << reached;
    }
}

// A waypoint dropped in the middle of a long route moves, adds or takes away a few of its points: only around those
// is the line painted again, and the picture equals a fresh canvas showing the line; so does the line taken off and
// put back with a point moved, as the route editor opens on a route shown.
TEST_F(MapCanvasTest, APointMovedInTheMiddleOfALongLineRepaintsAroundItAndShowsAsAFreshCanvasShowsIt)
{
    MapServiceSettings settings = offlineSettings();
    TileStore store(settings, m_cacheDir.path());
    auto canvas = makeCanvas(store);
    const MapViewport& v = canvas->viewport();
    // Rows across the view, long enough for the line to be kept in blocks of points.
    QList<LocationCoordinate> road;
    for (int i = 0; i < 2600; ++i)
        road.append(v.coordinateForPoint(QPointF(20 + (i % 230) * 2.0, 40 + (i / 230) * 38 + 8 * std::sin(i * 0.1))));
    MapLine line;
    line.coordinates = road;
    line.style = {QColor(0, 122, 255), 5, 1.0, Qt::RoundCap, Qt::RoundJoin};
    MapLineId id = canvas->addLine(line);
    PaintLog log;
    canvas->installEventFilter(&log);
    ASSERT_TRUE(waitUntil([&] { return !log.rects.isEmpty(); }));
    QCoreApplication::processEvents();

    const auto freshShot = [&](const QList<LocationCoordinate>& coordinates) {
        // Not shown: a window coming up would repaint the one under test whole.
        MapCanvas fresh(&store);
        fresh.resize(canvas->size());
        fresh.setCenter(kCenter, 12);
        MapLine same = line;
        same.coordinates = coordinates;
        fresh.addLine(same);
        return fresh.grab().toImage();
    };
    const auto moved = [&v](LocationCoordinate c, double dx, double dy) {
        return v.coordinateForPoint(v.pointForCoordinate(c) + QPointF(dx, dy));
    };
    QList<LocationCoordinate> dropped = road;
    dropped[1300] = moved(road[1300], 12, -15);
    QList<LocationCoordinate> inserted = dropped;
    inserted.insert(1301, moved(road[1301], 6, 14));
    QList<LocationCoordinate> removed = inserted;
    removed.removeAt(1302);
    QList<LocationCoordinate> movedAgain = removed;
    movedAgain[900] = moved(removed[900], -9, 11);
    // A line whose count changes is cut into its stroked runs at other points after the change, so the rest of it
    // is painted again; a moved point leaves them where they were.
    const struct {
        const char* name;
        QList<LocationCoordinate> coordinates;
        LocationCoordinate changed;
        bool paintedAroundIt;
    } steps[] = {
        {"a point moved", dropped, dropped[1300], true},
        {"a point added after it", inserted, inserted[1301], false},
        {"the next one taken away", removed, removed[1302], false},
        {"an earlier one moved", movedAgain, movedAgain[900], true},
    };
    for (const auto& step : steps) {
        log.rects.clear();
        canvas->setLineCoordinates(id, step.coordinates);
        ASSERT_TRUE(waitUntil([&] { return !log.rects.isEmpty(); })) << step.name;
        const QRect painted = log.united();
        EXPECT_TRUE(painted.contains(v.pointForCoordinate(step.changed).toPoint())) << step.name;
        if (step.paintedAroundIt) {
            EXPECT_LT(painted.width(), 80) << step.name;
            EXPECT_LT(painted.height(), 80) << step.name;
        }
        ASSERT_EQ(canvas->grab().toImage(), freshShot(step.coordinates)) << step.name;
    }

    canvas->removeLine(id);
    QList<LocationCoordinate> again = movedAgain;
    again[2000] = moved(again[2000], -10, 10);
    line.coordinates = again;
    id = canvas->addLine(line);
    EXPECT_EQ(canvas->line(id)->coordinates, again);
    ASSERT_EQ(canvas->grab().toImage(), freshShot(again)) << "taken off and put back with a point moved";
}

} // namespace

// A line kept on screen and changed at its end (grown, its end moved, cut back, across the 180th meridian) holds the
// screen points of the whole line put on screen afresh; the area it reports spans from the joint before the change
// to the ends that went and came.
TEST(MapRendererScreenLine, AChangedEndIsProjectedAloneAndReportsItsArea)
{
    MapViewport viewport(QSizeF(1280, 800));
    viewport.setRegion({{25.04, 121.55}, {0.05, 0.05}});
    const auto at = [&viewport](double x, double y) { return viewport.mapPointForPoint(QPointF(x, y)); };
    const QList<MapPoint> before{at(100, 100), at(200, 100)};
    const QList<MapPoint> after{at(100, 100), at(200, 100), at(300, 150), at(400, 160)};
    MapRenderer::ScreenLine line;
    MapRenderer::updateScreenLine(viewport, before, 0, line);
    const std::optional<QRectF> grown = MapRenderer::updateScreenLine(viewport, after, 2, line);
    ASSERT_TRUE(grown);
    EXPECT_NEAR(grown->left(), 200, 0.01);
    EXPECT_NEAR(grown->right(), 400, 0.01);
    EXPECT_NEAR(grown->top(), 100, 0.01);
    EXPECT_NEAR(grown->bottom(), 160, 0.01);
    // Sought back: the dropped part is covered.
    const std::optional<QRectF> shrunk = MapRenderer::updateScreenLine(viewport, before, 2, line);
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(*shrunk, *grown);
    EXPECT_EQ(line.polygon, MapRenderer::screenPolyline(viewport, before));
    EXPECT_FALSE(MapRenderer::updateScreenLine(viewport, before, 2, line)) << "nothing changed";
    // Made again from its start with points that land where they were (a line handed a route's legs again, the
    // same to the last bits that show): nothing to repaint, and the line still strokes where it lies.
    const MapRenderer::ScreenLine whole = line;
    EXPECT_FALSE(MapRenderer::updateScreenLine(viewport, before, 0, line)) << "nothing changed";
    EXPECT_EQ(line.polygon, whole.polygon);
    EXPECT_EQ(line.runBounds, whole.runBounds);

    // A wandering line with points closer than a pixel (dropped, and the end kept), across the date line.
    MapViewport dateLine(QSizeF(800, 600));
    dateLine.setRegion({{-17.0, 180.0}, {0.2, 0.2}});
    // It runs on well past the view's right edge, where whole blocks of it are put on screen as their ends.
    QList<MapPoint> road;
    double x = 20;
    for (int i = 0; i < 1500; ++i, x += i % 3 ? 0.3 : 2.5)
        road.append(dateLine.mapPointForPoint(QPointF(x, 300 + 100 * std::sin(i * 0.05))));
    ASSERT_GT(road.first().x, kMapWorldSize / 2);
    ASSERT_LT(road.last().x, kMapWorldSize / 2) << "the road crosses the meridian";
    MapRenderer::ScreenLine kept;
    qsizetype shown = 2;
    QList<MapRect> blocks;
    MapRenderer::updateLineBlocks(road.mid(0, shown), 0, blocks);
    MapRenderer::updateScreenLine(dateLine, road.mid(0, shown), 0, kept, &blocks);
    for (const qsizetype end : {5, 40, 41, 120, 90, 91, 250, 400, 1300, 1301, 1500, 700, 3}) {
        const QList<MapPoint> points = road.mid(0, end);
        MapRenderer::updateLineBlocks(points, std::min(end, shown), blocks);
        MapRenderer::updateScreenLine(dateLine, points, std::min(end, shown), kept, &blocks);
        shown = end;
        QList<MapRect> freshBlocks;
        MapRenderer::updateLineBlocks(points, 0, freshBlocks);
        ASSERT_EQ(blocks, freshBlocks) << end;
        MapRenderer::ScreenLine fresh;
        MapRenderer::updateScreenLine(dateLine, points, 0, fresh, &freshBlocks);
        ASSERT_EQ(kept.polygon, fresh.polygon) << end;
        ASSERT_EQ(kept.source, fresh.source) << end;
        ASSERT_EQ(kept.runBounds, fresh.runBounds) << end;
        // What shows is what the whole line shows: the same points wherever the view reaches.
        const QPolygonF whole = MapRenderer::screenPolyline(dateLine, points);
        const QRectF view(QPointF(0, 0), dateLine.viewSize());
        QPolygonF inView, wholeInView;
        for (const QPointF& p : kept.polygon)
            if (view.contains(p))
                inView.append(p);
        for (const QPointF& p : whole)
            if (view.contains(p))
                wholeInView.append(p);
        ASSERT_EQ(inView, wholeInView) << end;
        if (end == 1500)
            EXPECT_LT(kept.polygon.size(), whole.size() - 200) << "the blocks out of view are put on screen as their ends";
    }
    // Seen from afar, runs within a pixel of the last point kept are passed over: the same screen points as the
    // whole line's, point by point. From 150 degrees whole blocks are passed over, from 20 only their short runs.
    QList<MapRect> farBlocks;
    MapRenderer::updateLineBlocks(road, 0, farBlocks);
    for (const double span : {150.0, 20.0}) {
        MapViewport far(QSizeF(800, 600));
        far.setRegion({{-17.0, 180.0}, {span, span}});
        MapRenderer::ScreenLine afar;
        MapRenderer::updateScreenLine(far, road, 0, afar, &farBlocks);
        EXPECT_EQ(afar.polygon, MapRenderer::screenPolyline(far, road)) << span;
        EXPECT_LT(afar.polygon.size(), 60) << span;
    }
}

namespace {

// A line handed its map points (projected on a worker) shows what one the canvas projected itself shows, when added
// and when replaced whole; points that do not pair with the coordinates are not taken.
TEST_F(MapCanvasTest, ALineHandedItsProjectionsShowsWhatOneProjectedHereShows)
{
    TileStore store(offlineSettings(), m_cacheDir.path());
    insertMarkedTiles(store, kCenter);
    const auto wandering = [](double shift, int count) {
        MapLine line;
        for (int i = 0; i <= count; ++i)
            line.coordinates.append({kCenter.latitude - 0.08 + shift + i * 4e-4 + 0.01 * std::sin(i * 0.1),
                                     kCenter.longitude - 0.1 + i * 5e-4});
        line.style = {QColor(0, 122, 255), 7, 0.8, Qt::RoundCap, Qt::RoundJoin};
        return line;
    };
    const MapLine first = wandering(0, 400), second = wandering(0.03, 300);
    auto canvas = makeCanvas(store);
    auto reference = makeCanvas(store);
    const auto expectSamePicture = [&](const char* when) {
        QCoreApplication::processEvents();
        const QImage shown = canvas->grab().toImage();
        const QImage full = reference->grab().toImage();
        ASSERT_EQ(shown.size(), full.size());
        EXPECT_EQ(differingPixels(shown, full), 0) << when;
    };

    const MapLineId line = canvas->addProjectedLine(first, mapPointsForCoordinates(first.coordinates));
    const MapLineId referenceLine = reference->addLine(first);
    expectSamePicture("added with its points");
    EXPECT_EQ(canvas->line(line)->coordinates, first.coordinates);

    canvas->setProjectedLineCoordinates(line, second.coordinates, mapPointsForCoordinates(second.coordinates));
    reference->setLineCoordinates(referenceLine, second.coordinates);
    expectSamePicture("replaced whole with its points");
    EXPECT_EQ(canvas->line(line)->coordinates, second.coordinates);
    const QPointF onSecond = canvas->pointForCoordinate(second.coordinates[150]);
    const std::optional<MapLineHit> hit = canvas->lineAt(onSecond, 4);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->line, line);

    const QList<MapPoint> unpaired = mapPointsForCoordinates(second.coordinates.mid(1));
    canvas->setProjectedLineCoordinates(line, first.coordinates, unpaired);
    reference->setLineCoordinates(referenceLine, first.coordinates);
    expectSamePicture("replaced with points of another line");
    canvas->addProjectedLine(second, unpaired);
    reference->addLine(second);
    expectSamePicture("added with points of another line");
}

} // namespace
