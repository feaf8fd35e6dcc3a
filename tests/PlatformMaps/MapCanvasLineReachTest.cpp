// How far a line's stroke reaches past its points, and the canvas repainting all of it: a stop put on a drive's line
// is a leg out and back, whose sharp turn ends in a miter point well past the stop. Whatever is painted again near
// that point (the line changed, a pin put down beside it) must leave what a canvas drawn afresh shows.
#include "Orvex/Platform/Maps/MapCanvas.h"
#include "Orvex/Platform/Maps/MapRenderer.h"
#include "Orvex/Platform/Maps/TileStore.h"
#include "tests/support/MapPictures.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace orvex;
using namespace orvex::test;

namespace {

const LocationCoordinate kCenter{25.033964, 121.564468};

MapLineStyle styleWith(Qt::PenCapStyle cap, Qt::PenJoinStyle join, double width, double opacity)
{
    MapLineStyle style;
    style.cap = cap;
    style.join = join;
    style.width = width;
    style.opacity = opacity;
    return style;
}

// Strokes `a`-`b`-`c` as the canvas does and returns how far (on either axis) a painted pixel starts past the
// points' bounding box: a repaint of the box grown by more than that takes the pixel in.
double paintedReach(const MapLineStyle& style, QPointF a, QPointF b, QPointF c)
{
    QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    MapRenderer::ScreenLine line;
    line.polygon = QPolygonF{a, b, c};
    line.source = {0, 1, 2};
    line.runBounds = {line.polygon.boundingRect()};
    MapViewport viewport(QSizeF(400, 400));
    {
        QPainter painter(&image);
        MapRenderer::paintScreenLine(painter, viewport, line, style);
    }
    const QRectF box = line.polygon.boundingRect();
    double reach = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 0)
                continue;
            const double dx = std::max({box.left() - (x + 1), 0.0, x - box.right()});
            const double dy = std::max({box.top() - (y + 1), 0.0, y - box.bottom()});
            reach = std::max({reach, dx, dy});
        }
    return reach;
}

TEST(LineStrokeReach, NoPixelOfAStrokeLiesPastItsReach)
{
    const struct {
        const char* name;
        MapLineStyle style;
        double atLeast;   // the sharpest turn of a miter reaches this far: the reach is not merely generous
    } cases[] = {
        {"route line", styleWith(Qt::FlatCap, Qt::MiterJoin, 7, 1.0), 11},
        {"translucent miter", styleWith(Qt::FlatCap, Qt::MiterJoin, 7, 0.6), 11},
        {"travelled line", styleWith(Qt::RoundCap, Qt::RoundJoin, 7, 0.9), 2},
        {"square cap, bevel", styleWith(Qt::SquareCap, Qt::BevelJoin, 5, 1.0), 2},
        {"thin miter", styleWith(Qt::FlatCap, Qt::MiterJoin, 2, 1.0), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double reach = MapRenderer::strokeReach(c.style);
        double widest = 0;
        // Turns from a hair off a U to nearly straight, in a few directions.
        for (double degrees = 1; degrees < 180; degrees += 7) {
            for (const double heading : {0.0, 33.0, 90.0, 135.0}) {
                const double h = heading * M_PI / 180, t = (heading + 180 - degrees) * M_PI / 180;
                const QPointF b(200.3, 200.6);
                const QPointF a = b - 90 * QPointF(std::cos(h), std::sin(h));
                const QPointF c2 = b + 90 * QPointF(std::cos(t), std::sin(t));
                const double painted = paintedReach(c.style, a, b, c2);
                widest = std::max(widest, painted);
                EXPECT_LT(painted, reach) << "turn of " << degrees << " degrees heading " << heading;
            }
        }
        EXPECT_GE(widest, c.atLeast);
    }
}

class MapCanvasLineReach : public ::testing::Test {
protected:
    std::unique_ptr<MapCanvas> makeCanvas()
    {
        auto canvas = std::make_unique<MapCanvas>(&m_store);
        canvas->setAttribute(Qt::WA_DontShowOnScreen);
        canvas->resize(400, 400);
        canvas->show();
        canvas->setCenter(kCenter, 13);
        return canvas;
    }

    // What a canvas drawn now shows for these lines and pins.
    QImage fresh(const QList<MapLine>& lines, const QList<MapPin>& pins = {})
    {
        auto canvas = makeCanvas();
        for (const MapLine& line : lines)
            canvas->addLine(line);
        for (const MapPin& pin : pins)
            canvas->addPin(pin);
        return canvas->grab().toImage();
    }

    static MapServiceSettings offline()
    {
        MapServiceSettings settings;
        settings.standardTilesURL = QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png");
        settings.offline = true;
        return settings;
    }

    QTemporaryDir m_cache;
    TileStore m_store{offline(), m_cache.path()};
};

// A stop put on a line and taken off again, and a pin put down and taken away beside the stop's turn: at each step
// the canvas equals one drawn afresh.
TEST_F(MapCanvasLineReach, ASharpTurnIsPaintedWholeAtEveryChangeNearIt)
{
    const struct {
        const char* name;
        MapLineStyle style;
        QPointF stop;   // where the stop stands off the line, in points from the canvas's centre
    } cases[] = {
        {"up", styleWith(Qt::FlatCap, Qt::MiterJoin, 7, 1.0), {-20, -120}},
        {"right", styleWith(Qt::FlatCap, Qt::MiterJoin, 7, 1.0), {130, -8}},
        {"down, translucent", styleWith(Qt::FlatCap, Qt::MiterJoin, 7, 0.6), {15, 110}},
        {"square caps", styleWith(Qt::SquareCap, Qt::MiterJoin, 9, 1.0), {-110, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = makeCanvas();
        const QPointF middle(200, 200);
        QList<LocationCoordinate> road;
        for (int i = 0; i <= 40; ++i)
            road.append(canvas->coordinateForPoint(QPointF(20 + i * 9.0, 200 + 30 * std::sin(i * 0.3))));
        const MapLineId id = canvas->addLine({road, c.style, 0});
        (void)canvas->grab();

        // Out to the stop and back to the same point: the turn at the stop is a U.
        QList<LocationCoordinate> withStop = road;
        const LocationCoordinate stop = canvas->coordinateForPoint(middle + c.stop);
        withStop.insert(21, stop);
        withStop.insert(22, road[20]);
        canvas->setLineCoordinates(id, withStop);
        EXPECT_EQ(differingPixels(canvas->grab().toImage(), fresh({{withStop, c.style, 0}})), 0) << "stop put on";

        // A pin beside the turn's point, further from the stop than the line's width: its repaint meets the miter
        // but not the stop.
        const QPointF out = c.stop / std::hypot(c.stop.x(), c.stop.y());
        MapPin dot;
        dot.kind = MapPinKind::image;
        dot.image = QImage(6, 6, QImage::Format_ARGB32_Premultiplied);
        dot.image.fill(QColor(20, 160, 60));
        dot.coordinate = canvas->coordinateForPoint(middle + c.stop + out * (c.style.width + 6));
        const MapPinId pin = canvas->addPin(dot);
        EXPECT_EQ(differingPixels(canvas->grab().toImage(), fresh({{withStop, c.style, 0}}, {dot})), 0) << "pin put down";
        canvas->removePin(pin);
        EXPECT_EQ(differingPixels(canvas->grab().toImage(), fresh({{withStop, c.style, 0}})), 0) << "pin taken away";

        canvas->setLineCoordinates(id, road);
        EXPECT_EQ(differingPixels(canvas->grab().toImage(), fresh({{road, c.style, 0}})), 0) << "stop taken off";
    }
}

} // namespace
