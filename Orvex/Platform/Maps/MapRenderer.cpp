#include "Orvex/Platform/Maps/MapRenderer.h"

#include "Orvex/Platform/Maps/MapPinGeometry.h"
#include "Orvex/Platform/Maps/TileStore.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace orvex::MapRenderer {

namespace {
// Tiles one level up stand in for missing ones up to this many levels.
constexpr int kMaxAncestorLevels = 6;

double floorMod(double a, double n)
{
    double r = std::fmod(a, n);
    return r < 0 ? r + n : r;
}

struct TileRange {
    int z = 0;
    double tileSpan = 0;   // map points per tile
    long long minX = 0, maxX = 0, minY = 0, maxY = 0;
};

TileRange rangeFor(const MapViewport& viewport)
{
    TileRange r;
    r.z = tileZoomFor(viewport.zoom());
    r.tileSpan = kMapWorldSize / double(1ll << r.z);
    const MapRect visible = viewport.visibleMapRect();
    const long long n = 1ll << r.z;
    r.minX = (long long)std::floor(visible.minX() / r.tileSpan);
    r.maxX = (long long)std::floor(visible.maxX() / r.tileSpan);
    r.minY = std::max(0ll, (long long)std::floor(visible.minY() / r.tileSpan));
    r.maxY = std::min(n - 1, (long long)std::floor(visible.maxY() / r.tileSpan));
    // Never more than the world's width of columns, however far out the view is.
    if (r.maxX - r.minX + 1 > n)
        r.maxX = r.minX + n - 1;
    return r;
}

// The screen rect of a tile column/row, snapped to whole pixels so neighbours meet without seams.
QRectF tileRect(const MapViewport& viewport, const TileRange& r, long long column, long long row)
{
    const QPointF a = viewport.pointForMapPointUnwrapped({double(column) * r.tileSpan, double(row) * r.tileSpan});
    const QPointF b = viewport.pointForMapPointUnwrapped({double(column + 1) * r.tileSpan, double(row + 1) * r.tileSpan});
    return QRectF(QPointF(std::round(a.x()), std::round(a.y())), QPointF(std::round(b.x()), std::round(b.y())));
}
} // namespace

int tileZoomFor(double zoom)
{
    return std::clamp(int(std::lround(zoom)), 0, kMaxTileZoom);
}

QList<TileKey> visibleTiles(const MapViewport& viewport, const QString& urlTemplate)
{
    const TileRange r = rangeFor(viewport);
    const long long n = 1ll << r.z;
    const MapPoint c = viewport.center();
    struct Item {
        double distance;
        TileKey key;
    };
    QList<Item> items;
    QSet<TileKey> seen;
    for (long long row = r.minY; row <= r.maxY; ++row) {
        for (long long column = r.minX; column <= r.maxX; ++column) {
            const TileKey key{urlTemplate, r.z, int(floorMod(double(column), double(n))), int(row)};
            if (seen.contains(key))
                continue;
            seen.insert(key);
            const double dx = (double(column) + 0.5) * r.tileSpan - c.x;
            const double dy = (double(row) + 0.5) * r.tileSpan - c.y;
            items.append({dx * dx + dy * dy, key});
        }
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.distance < b.distance; });
    QList<TileKey> keys;
    keys.reserve(items.size());
    for (const Item& i : items)
        keys.append(i.key);
    return keys;
}

QList<QRect> tileAreas(const MapViewport& viewport, const TileKey& key)
{
    const TileRange r = rangeFor(viewport);
    QList<QRect> areas;
    if (key.z != r.z || key.y < r.minY || key.y > r.maxY)
        return areas;
    const long long n = 1ll << r.z;
    for (long long column = r.minX; column <= r.maxX; ++column) {
        if ((long long)floorMod(double(column), double(n)) == key.x)
            areas.append(tileRect(viewport, r, column, key.y).toAlignedRect());
    }
    return areas;
}

void paintBackground(QPainter& painter, const MapViewport& viewport)
{
    const QSizeF size = viewport.viewSize();
    painter.fillRect(QRectF(QPointF(0, 0), size), kBackgroundColor);
    // Grid lines on the tile boundaries: the map keeps a sense of scale and movement with no tile at all.
    const TileRange r = rangeFor(viewport);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(kGridColor, 1));
    for (long long column = r.minX; column <= r.maxX + 1; ++column) {
        const double x = tileRect(viewport, r, column, 0).left();
        painter.drawLine(QPointF(x, 0), QPointF(x, size.height()));
    }
    for (long long row = r.minY; row <= r.maxY + 1; ++row) {
        const double y = tileRect(viewport, r, 0, row).top();
        painter.drawLine(QPointF(0, y), QPointF(size.width(), y));
    }
    painter.restore();
}

QList<TileDraw> planTiles(const MapViewport& viewport, const QString& urlTemplate, const TileStore& store)
{
    QList<TileDraw> plan;
    if (urlTemplate.isEmpty())
        return plan;
    const TileRange r = rangeFor(viewport);
    const long long n = 1ll << r.z;
    for (long long row = r.minY; row <= r.maxY; ++row) {
        for (long long column = r.minX; column <= r.maxX; ++column) {
            const TileKey key{urlTemplate, r.z, int(floorMod(double(column), double(n))), int(row)};
            const QRectF target = tileRect(viewport, r, column, row);
            if (const QImage* image = store.tile(key)) {
                plan.append({target, *image, QRectF(image->rect())});
                continue;
            }
            // An ancestor holds this tile's area as a 2^-k part of itself: draw that part enlarged.
            TileKey ancestor = key;
            for (int level = 1; level <= kMaxAncestorLevels && ancestor.z > 0; ++level) {
                ancestor = ancestor.parent();
                const QImage* image = store.tile(ancestor);
                if (!image)
                    continue;
                const int parts = 1 << level;
                const double w = double(image->width()) / parts;
                const double h = double(image->height()) / parts;
                plan.append({target, *image,
                             QRectF((key.x - (ancestor.x << level)) * w, (key.y - (ancestor.y << level)) * h, w, h)});
                break;
            }
        }
    }
    return plan;
}

void drawTiles(QPainter& painter, const MapViewport& viewport, const QList<TileDraw>& tiles)
{
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(viewport.zoom() - rangeFor(viewport).z) > 1e-6);
    for (const TileDraw& tile : tiles)
        painter.drawImage(tile.target, tile.image, tile.source);
    painter.restore();
}

QList<TileKey> paintTiles(QPainter& painter, const MapViewport& viewport, const QString& urlTemplate, const TileStore& store)
{
    if (urlTemplate.isEmpty())
        return {};
    drawTiles(painter, viewport, planTiles(viewport, urlTemplate, store));
    return visibleTiles(viewport, urlTemplate);
}

namespace {
// The smallest rectangle holding points added one by one; a level or upright run still has its extent (a QRectF of
// no width counts as null and would vanish from a union).
struct Extent {
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -std::numeric_limits<double>::infinity(), maxY = maxX;

    void add(QPointF p)
    {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    void add(const QRectF& r)
    {
        add(r.topLeft());
        add(r.bottomRight());
    }
    bool isEmpty() const { return minX > maxX; }
    QRectF rect() const { return QRectF(QPointF(minX, minY), QPointF(maxX, maxY)); }
};

// Whether a run's extent lies wholly beside `view`. Compared by hand: the extent of a level or upright run is an
// empty rectangle, and QRectF reports no intersection for it.
bool beside(const QRectF& run, const QRectF& view)
{
    return run.right() < view.left() || run.left() > view.right() || run.bottom() < view.top()
           || run.top() > view.bottom();
}
} // namespace

void updateLineBlocks(const QList<MapPoint>& points, qsizetype from, QList<MapRect>& blocks)
{
    const qsizetype first = std::clamp<qsizetype>(from, 0, points.size()) / kLineBlock;
    blocks.resize(std::min(first, blocks.size()));
    blocks.reserve((points.size() + kLineBlock - 1) / kLineBlock);
    const MapPoint* data = points.constData();
    for (qsizetype start = blocks.size() * kLineBlock; start < points.size(); start += kLineBlock) {
        const qsizetype end = std::min(start + kLineBlock, points.size());
        double minX = data[start].x, maxX = minX, minY = data[start].y, maxY = minY;
        for (qsizetype i = start + 1; i < end; ++i) {
            minX = std::min(minX, data[i].x);
            maxX = std::max(maxX, data[i].x);
            minY = std::min(minY, data[i].y);
            maxY = std::max(maxY, data[i].y);
        }
        MapRect rect;
        rect.origin = {minX, minY};
        rect.size = {maxX - minX, maxY - minY};
        blocks.append(rect);
    }
}

std::optional<QRectF> updateScreenLine(const MapViewport& viewport, const QList<MapPoint>& points, qsizetype from,
                                       ScreenLine& line, const QList<MapRect>* blocks)
{
    Extent changed;
    const qsizetype count = points.size();
    from = std::clamp<qsizetype>(from, 0, count);
    // A block is put on screen whole or as its ends alone, whichever way a line put on screen afresh would: a change
    // takes its block again from its start.
    if (blocks)
        from = from / kScreenBlock * kScreenBlock;
    const double s = viewport.pointsPerMapPoint();
    const MapPoint c = viewport.center();
    // The point each later one is unwrapped against: the copy of the world of the point before it.
    double previousX = 0;
    qsizetype firstChanged = 0;
    // The screen points cut back, to tell which of those put on screen again are the same.
    QPolygonF removed;
    QList<qsizetype> removedSources;
    // How many screen points stand for points before `from`; an end kept only because it ended the line goes too.
    qsizetype keep = std::lower_bound(line.source.cbegin(), line.source.cend(), from) - line.source.cbegin();
    if (keep == line.polygon.size() && line.endForced)
        --keep;
    if (from == 0 || keep <= 0) {
        removed = line.polygon;
        removedSources = line.source;
        line = ScreenLine{};
        from = 0;
        if (count > 0) {
            // The first point takes the copy of the world nearest the centre; every later point takes the copy
            // nearest the point before it, so a leg across the 180th meridian is the short way over it, not round
            // the world.
            const QPointF shift = viewport.pointForMapPoint(points.front())
                                  - viewport.pointForMapPointUnwrapped(points.front());
            line.offset = QPointF(viewport.viewSize().width() / 2 + shift.x(),
                                  viewport.viewSize().height() / 2 + shift.y());
            previousX = points.front().x;
        }
    } else {
        removed = line.polygon.mid(keep);
        removedSources = line.source.mid(keep);
        line.polygon.resize(keep);
        line.source.resize(keep);
        line.endForced = false;
        firstChanged = keep;
        // The unwrapped x of the last point kept on screen, then of the point before `from`, which lies within a
        // pixel of it (or is it): each is the copy nearest a point less than half a world away.
        const QPointF last = line.polygon.back();
        const double keptX = nearestWorldCopyX(points[line.source.back()].x, (last.x() - line.offset.x()) / s + c.x);
        previousX = nearestWorldCopyX(points[from - 1].x, keptX);
    }
    // Closer than a pixel to the last point kept: invisible under a stroke several pixels wide.
    constexpr double kMinStepSquared = 1.0;
    QPointF last = line.polygon.isEmpty() ? QPointF(std::nan(""), std::nan("")) : line.polygon.back();
    const auto take = [&](qsizetype i) {
        const double x = nearestWorldCopyX(points[i].x, previousX);
        previousX = x;
        const QPointF p((x - c.x) * s + line.offset.x(), (points[i].y - c.y) * s + line.offset.y());
        const double dx = p.x() - last.x(), dy = p.y() - last.y();
        const bool near = i != 0 && dx * dx + dy * dy < kMinStepSquared;
        if (near && i + 1 != count)
            return;
        line.polygon.append(p);
        line.source.append(i);
        line.endForced = near;
        last = p;
    };
    // A whole block farther outside the view than any stroke reaches is put on screen as its ends: every stretch
    // between its points, and the chord between its ends, lies inside its extent, so none of them can show.
    constexpr double kOutsideMargin = 64;
    const QRectF reach = QRectF(QPointF(0, 0), viewport.viewSize())
                             .adjusted(-kOutsideMargin, -kOutsideMargin, kOutsideMargin, kOutsideMargin);
    // Where the `length` points from `start` fall on screen, when they all share one copy of the world; none when
    // their extents are not all known.
    const auto runOnScreen = [&](qsizetype start, qsizetype length) -> std::optional<QRectF> {
        const qsizetype firstBlock = start / kLineBlock, endBlock = (start + length) / kLineBlock;
        if (endBlock > blocks->size())
            return std::nullopt;
        double minX = std::numeric_limits<double>::infinity(), minY = minX;
        double maxX = -std::numeric_limits<double>::infinity(), maxY = maxX;
        for (qsizetype b = firstBlock; b < endBlock; ++b) {
            const MapRect& block = (*blocks)[b];
            if (block.isNull())
                return std::nullopt;
            minX = std::min(minX, block.minX());
            minY = std::min(minY, block.minY());
            maxX = std::max(maxX, block.maxX());
            maxY = std::max(maxY, block.maxY());
        }
        if (maxX - minX > kMapWorldSize / 2)
            return std::nullopt;
        const double shift = nearestWorldCopyX(points[start].x, start == 0 ? points[start].x : previousX) - points[start].x;
        return QRectF(QPointF((minX + shift - c.x) * s + line.offset.x(), (minY - c.y) * s + line.offset.y()),
                      QPointF((maxX + shift - c.x) * s + line.offset.x(), (maxY - c.y) * s + line.offset.y()));
    };
    // A run within a pixel of the last point kept (a recorded drive seen from afar) keeps none of its points: each
    // of them lies within the run's extent, so within a pixel of that point too.
    const auto withinAPixel = [&](const QRectF& area) {
        if (line.polygon.isEmpty())
            return false;
        for (const QPointF corner : {area.topLeft(), area.topRight(), area.bottomLeft(), area.bottomRight()}) {
            const double dx = corner.x() - last.x(), dy = corner.y() - last.y();
            if (!(dx * dx + dy * dy < kMinStepSquared))
                return false;
        }
        return true;
    };
    const auto passOver = [&](qsizetype start, qsizetype length) {
        previousX = nearestWorldCopyX(points[start + length - 1].x, nearestWorldCopyX(points[start].x, previousX));
    };
    for (qsizetype i = from; i < count; ++i) {
        // The line's last point always shows, so its run is never passed over.
        if (blocks && i % kLineBlock == 0) {
            if (i % kScreenBlock == 0 && i + kScreenBlock < count) {
                if (const std::optional<QRectF> area = runOnScreen(i, kScreenBlock)) {
                    if (beside(*area, reach)) {
                        take(i);
                        take(i + kScreenBlock - 1);
                        i += kScreenBlock - 1;
                        continue;
                    }
                    if (withinAPixel(*area)) {
                        passOver(i, kScreenBlock);
                        i += kScreenBlock - 1;
                        continue;
                    }
                }
            }
            if (i + kLineBlock < count) {
                if (const std::optional<QRectF> area = runOnScreen(i, kLineBlock); area && withinAPixel(*area)) {
                    passOver(i, kLineBlock);
                    i += kLineBlock - 1;
                    continue;
                }
            }
        }
        take(i);
    }
    // Points put on screen again as they were (the start of a block taken again) did not change.
    qsizetype same = 0;
    while (same < removed.size() && firstChanged + same < line.polygon.size()
           && removed[same] == line.polygon[firstChanged + same] && removedSources[same] == line.source[firstChanged + same])
        ++same;
    // Nor did those at the end that came out where they were (a waypoint moved in the middle of a drive), as long as
    // the line keeps its count of screen points: runs are stroked one by one, and runs cut at other points would
    // join at other places.
    qsizetype sameEnd = 0;
    while (removed.size() == line.polygon.size() - firstChanged && sameEnd < removed.size() - same && sameEnd < line.polygon.size() - firstChanged - same
           && removed[removed.size() - 1 - sameEnd] == line.polygon[line.polygon.size() - 1 - sameEnd])
        ++sameEnd;
    for (qsizetype i = same; i < removed.size() - sameEnd; ++i)
        changed.add(removed[i]);
    firstChanged += same;
    const qsizetype changedEnd = line.polygon.size() - sameEnd;
    for (qsizetype i = firstChanged; i < changedEnd; ++i)
        changed.add(line.polygon[i]);
    // Runs share their end points: run r holds screen points r * kRun to r * kRun + kRun. They are made again even
    // when no point changed: a line put on screen afresh (a line handed a leg that lands where its own points lie)
    // starts with none, and without them it strokes nothing until the view moves.
    const qsizetype size = line.polygon.size();
    const qsizetype firstRun = firstChanged == 0 ? 0 : (firstChanged - 1) / ScreenLine::kRun;
    line.runBounds.resize(std::min(firstRun, line.runBounds.size()));
    for (qsizetype start = line.runBounds.size() * ScreenLine::kRun; start + 1 < size; start += ScreenLine::kRun) {
        Extent run;
        for (qsizetype i = start; i <= std::min(start + ScreenLine::kRun, size - 1); ++i)
            run.add(line.polygon[i]);
        line.runBounds.append(QRectF(QPointF(run.minX, run.minY), QPointF(run.maxX, run.maxY)));
    }
    if (changed.isEmpty())
        return std::nullopt;
    // The joints between the kept and the changed part are stroked anew.
    if (firstChanged > 0)
        changed.add(line.polygon[firstChanged - 1]);
    if (sameEnd > 0)
        changed.add(line.polygon[changedEnd]);
    return changed.rect();
}

QPolygonF screenPolyline(const MapViewport& viewport, const QList<MapPoint>& points)
{
    ScreenLine line;
    updateScreenLine(viewport, points, 0, line);
    return line.polygon;
}

double strokeReach(const MapLineStyle& style)
{
    double reach = style.width / 2;
    if (style.cap == Qt::SquareCap)
        reach = style.width * M_SQRT1_2;
    // A stop on a drive's line is reached by a leg out and back: the turn between them is nearly a U, and its miter
    // stands out from the stop by twice the width (the pen's limit, where it is cut off flat).
    if (style.join == Qt::MiterJoin || style.join == Qt::SvgMiterJoin)
        reach = std::max(reach, QPen().miterLimit() * style.width);
    return reach + 1;
}

bool lineMayShow(const MapViewport& viewport, const MapRect& bounds, const MapLineStyle& style)
{
    if (style.opacity <= 0)
        return false;
    // Lines entirely off screen cost nothing (longitudes repeat, so only latitude and size are tested).
    const MapRect visible = viewport.visibleMapRect();
    const double pad = strokeReach(style) * viewport.mapPointsPerPoint();
    return bounds.isNull() || !(bounds.maxY() + pad < visible.minY() || bounds.minY() - pad > visible.maxY());
}

void paintScreenLine(QPainter& painter, const MapViewport& viewport, const ScreenLine& line, const MapLineStyle& style,
                     const QRectF& exposed)
{
    const QPolygonF& polygon = line.polygon;
    if (polygon.size() < 2 || style.opacity <= 0)
        return;
    const QRectF area = exposed.isEmpty() ? QRectF(QPointF(0, 0), viewport.viewSize()) : exposed;
    // A run is stroked wherever its pixels reach, a sharp turn's miter with them: a run left out of a small repaint
    // beside its turn would have the turn's point cut off there.
    const double reach = strokeReach(style);
    const QRectF view = area.adjusted(-reach, -reach, reach, reach);
    // A repaint of a small area (a playback step) meets a line per road leg, and a recorded drive's line of half a
    // million points: only the runs that reach the area are stroked, found by their kept extents.
    QList<qsizetype> runs;
    Extent reached;
    for (qsizetype r = 0; r < line.runBounds.size(); ++r) {
        if (beside(line.runBounds[r], view))
            continue;
        runs.append(r);
        reached.add(line.runBounds[r]);
    }
    if (runs.isEmpty())
        return;
    const QPen pen(style.color, style.width, Qt::SolidLine, style.cap, style.join);
    // The raster engine fills a wide stroke as one winding path, whose cost grows far faster than its length:
    // long lines are stroked in short runs that share their end points. Where runs overlap a translucent line
    // would show darker joints, so such a line is drawn opaque into a layer that is then laid down translucent.
    auto strokeRuns = [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        for (const qsizetype r : std::as_const(runs)) {
            const qsizetype start = r * ScreenLine::kRun;
            const qsizetype count = std::min(ScreenLine::kRun + 1, polygon.size() - start);
            p.drawPolyline(polygon.constData() + start, int(count));
        }
    };
    painter.save();
    // Every translucent line takes the layer, however short: a line that grows past one run must not change how
    // its kept part looks, or a repaint of its end would leave a seam.
    if (style.opacity >= 1.0) {
        painter.setOpacity(painter.opacity() * style.opacity);
        strokeRuns(painter);
    } else {
        const QRectF layerArea =
            reached.rect().adjusted(-reach, -reach, reach, reach).intersected(area);
        if (!layerArea.isEmpty()) {
            const QRect pixels = layerArea.toAlignedRect();
            const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
            QImage layer(pixels.size() * ratio, QImage::Format_ARGB32_Premultiplied);
            layer.setDevicePixelRatio(ratio);
            layer.fill(Qt::transparent);
            {
                QPainter lp(&layer);
                lp.translate(-pixels.topLeft());
                strokeRuns(lp);
            }
            painter.setOpacity(painter.opacity() * style.opacity);
            painter.drawImage(pixels.topLeft(), layer);
        }
    }
    painter.restore();
}

QString symbolFontFamily()
{
    static const QString family = [] {
        for (const QString& name : {QStringLiteral("Material Icons"), QStringLiteral("MaterialIcons")})
            if (QFontDatabase::families().contains(name))
                return name;
        return QString();
    }();
    return family;
}

namespace {
constexpr double kSelectedPinScale = 1.15;
// Room around a marker's outline for its stroke and antialiasing.
constexpr double kMarkerMargin = 2.0;

double markerScale(bool selected)
{
    return selected ? kSelectedPinScale : 1.0;
}

// The marker's head: its centre and radius before scaling, with the tip at the origin.
constexpr double kHeadRadius = kMarkerHeadDiameter / 2;
const QPointF kHeadCenter(0, -kMarkerHeight + kHeadRadius);

// A round head on a point, drawn with the tip at the painter's origin: the tip sits exactly on the coordinate.
void drawBalloon(QPainter& painter, const QColor& tint)
{
    const double r = kHeadRadius;
    QPainterPath balloon;
    balloon.addEllipse(kHeadCenter, r, r);
    QPainterPath tip;
    tip.moveTo(-r * 0.55, kHeadCenter.y() + r * 0.75);
    tip.lineTo(0, 0);
    tip.lineTo(r * 0.55, kHeadCenter.y() + r * 0.75);
    tip.closeSubpath();
    balloon = balloon.united(tip);
    painter.setPen(QPen(QColor(0, 0, 0, 60), 1));
    painter.setBrush(tint);
    painter.drawPath(balloon);
}

enum class GlyphKind { icon, text, dot };

GlyphKind glyphKindOf(const MapPin& pin)
{
    if (!pin.glyphIcon.isEmpty() && !symbolFontFamily().isEmpty())
        return GlyphKind::icon;
    if (!pin.glyphText.isEmpty())
        return GlyphKind::text;
    return GlyphKind::dot;
}

// Short labels in a larger type than long ones, which must still fit the head.
int labelPixelSize(const QString& text)
{
    return text.size() > 2 ? 10 : 13;
}

QFont glyphFont(const MapPin& pin, GlyphKind kind)
{
    if (kind == GlyphKind::icon) {
        QFont font(symbolFontFamily());
        font.setPixelSize(18);
        return font;
    }
    QFont font;
    font.setPixelSize(labelPixelSize(pin.glyphText));
    font.setBold(true);
    return font;
}

QRectF glyphBox()
{
    return QRectF(kHeadCenter.x() - kHeadRadius, kHeadCenter.y() - kHeadRadius, 2 * kHeadRadius, 2 * kHeadRadius);
}

// The white glyph on the head, drawn with the tip at the painter's origin.
void drawGlyph(QPainter& painter, const MapPin& pin)
{
    const GlyphKind kind = glyphKindOf(pin);
    if (kind == GlyphKind::dot) {
        painter.setBrush(Qt::white);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(kHeadCenter, kHeadRadius * 0.3, kHeadRadius * 0.3);
        return;
    }
    painter.setPen(Qt::white);
    painter.setFont(glyphFont(pin, kind));
    painter.drawText(glyphBox(), Qt::AlignCenter, kind == GlyphKind::icon ? pin.glyphIcon : pin.glyphText);
}

// Where a glyph's pixels can be, around the tip, before scaling: a label's own box, the whole head for icons and
// the dot.
QRectF glyphArea(const MapPin& pin)
{
    if (glyphKindOf(pin) == GlyphKind::text) {
        const QFontMetricsF metrics(glyphFont(pin, GlyphKind::text));
        return metrics.boundingRect(glyphBox(), Qt::AlignCenter, pin.glyphText).adjusted(-1, -1, 1, 1);
    }
    return glyphBox().adjusted(-1, -1, 1, 1);
}

// A marker's outline box around its tip, before the margin.
QRectF markerBox(QPointF anchor, double scale)
{
    const double r = kHeadRadius * scale;
    return QRectF(anchor.x() - r, anchor.y() - kMarkerHeight * scale, 2 * r, kMarkerHeight * scale);
}

// An image of `area` (points around the tip, already scaled) drawn by `draw` at `scale` with the tip at the origin.
PinImageCache::Image rasterise(const QRectF& area, double scale, qreal ratio, const std::function<void(QPainter&)>& draw)
{
    const QRectF box(QPointF(std::floor(area.left()), std::floor(area.top())),
                     QPointF(std::ceil(area.right()), std::ceil(area.bottom())));
    QImage canvas((box.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.translate(-box.topLeft());
        p.scale(scale, scale);
        draw(p);
    }
    // An image that was painted on keeps its raster paint engine (some kilobytes) for as long as it lives: the
    // cache keeps a copy of the pixels alone.
    PinImageCache::Image out;
    out.image = canvas.copy();
    out.offset = box.topLeft();
    return out;
}

// Numbers are laid out from shared digit drawings; other texts, icons and the dot keep a drawing of their own.
bool isNumberLabel(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}
} // namespace

std::shared_ptr<const PinImageCache::Image> PinImageCache::store(const Key& key, Image image)
{
    const qsizetype bytes = image.image.sizeInBytes();
    // Nothing outside a paint holds a drawing, so starting over frees what the cache held.
    if (m_bytes + bytes > kMaxBytes) {
        m_images.clear();
        m_bytes = 0;
    }
    m_bytes += bytes;
    ++m_rasterisations;
    auto shared = std::make_shared<const Image>(std::move(image));
    m_images.insert(key, shared);
    return shared;
}

std::shared_ptr<const PinImageCache::Image> PinImageCache::balloon(const MapPin& pin, bool selected, qreal devicePixelRatio)
{
    Key key;
    key.layer = Layer::balloon;
    key.tint = pin.tint.rgba();
    key.selected = selected;
    key.devicePixelRatio = devicePixelRatio;
    if (auto it = m_images.constFind(key); it != m_images.constEnd())
        return it.value();
    const double scale = markerScale(selected);
    const QRectF area = markerBox(QPointF(0, 0), scale).adjusted(-kMarkerMargin, -kMarkerMargin, kMarkerMargin, kMarkerMargin);
    const QColor tint = pin.tint;
    return store(key, rasterise(area, scale, devicePixelRatio, [tint](QPainter& p) { drawBalloon(p, tint); }));
}

std::shared_ptr<const PinImageCache::Image> PinImageCache::glyph(const MapPin& pin, bool selected, qreal devicePixelRatio)
{
    const GlyphKind kind = glyphKindOf(pin);
    Key key;
    key.layer = Layer::glyph;
    key.icon = kind == GlyphKind::icon ? pin.glyphIcon : QString();
    key.text = kind == GlyphKind::text ? pin.glyphText : QString();
    key.selected = selected;
    key.devicePixelRatio = devicePixelRatio;
    if (auto it = m_images.constFind(key); it != m_images.constEnd())
        return it.value();
    const double scale = markerScale(selected);
    const QRectF unscaled = glyphArea(pin);
    const QRectF area(unscaled.topLeft() * scale, unscaled.bottomRight() * scale);
    return store(key, rasterise(area, scale, devicePixelRatio, [pin](QPainter& p) { drawGlyph(p, pin); }));
}

std::shared_ptr<const PinImageCache::Image> PinImageCache::digit(QChar digit, int pixelSize, bool selected,
                                                                 qreal devicePixelRatio)
{
    Key key;
    key.layer = Layer::digit;
    key.text = QString(digit);
    key.pixelSize = pixelSize;
    key.selected = selected;
    key.devicePixelRatio = devicePixelRatio;
    if (auto it = m_images.constFind(key); it != m_images.constEnd())
        return it.value();
    QFont font;
    font.setPixelSize(pixelSize);
    font.setBold(true);
    const double scale = markerScale(selected);
    // The digit with its baseline's start at the origin.
    const QRectF bounds = QFontMetricsF(font).boundingRect(QString(digit)).adjusted(-1, -1, 1, 1);
    const QRectF area(bounds.topLeft() * scale, bounds.bottomRight() * scale);
    return store(key, rasterise(area, scale, devicePixelRatio, [font, digit](QPainter& p) {
                     p.setPen(Qt::white);
                     p.setFont(font);
                     p.drawText(QPointF(0, 0), QString(digit));
                 }));
}

PinImageCache::NumberLayout PinImageCache::numberLayout(int pixelSize)
{
    if (auto it = m_layouts.constFind(pixelSize); it != m_layouts.constEnd())
        return it.value();
    QFont font;
    font.setPixelSize(pixelSize);
    font.setBold(true);
    const QFontMetricsF metrics(font);
    NumberLayout layout;
    for (int d = 0; d < 10; ++d)
        layout.advance[d] = metrics.horizontalAdvance(QChar(u'0' + d));
    // Where a centred line's baseline falls in the head, as a centred drawText puts it.
    layout.baseline = glyphBox().center().y() - metrics.height() / 2 + metrics.ascent();
    m_layouts.insert(pixelSize, layout);
    return layout;
}

void PinImageCache::paintMarker(QPainter& painter, const MapPin& pin, QPointF anchor, bool selected)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // No save and restore: at thousands of pins a paint they cost more than the blits.
    // Whole device pixels: a blit at a fraction of a pixel would be resampled, and blurred.
    const auto snap = [ratio](QPointF p) { return QPointF(std::round(p.x() * ratio) / ratio, std::round(p.y() * ratio) / ratio); };
    const QPointF tip = snap(anchor);
    const qreal before = painter.opacity();
    if (pin.opacity != 1.0)
        painter.setOpacity(before * pin.opacity);
    const std::shared_ptr<const Image> head = balloon(pin, selected, ratio);
    painter.drawImage(tip + head->offset, head->image);
    if (glyphKindOf(pin) == GlyphKind::text && isNumberLabel(pin.glyphText)) {
        const int pixelSize = labelPixelSize(pin.glyphText);
        const NumberLayout layout = numberLayout(pixelSize);
        const double scale = markerScale(selected);
        double width = 0;
        for (const QChar c : pin.glyphText)
            width += layout.advance[c.unicode() - u'0'];
        double x = glyphBox().center().x() - width / 2;
        for (const QChar c : pin.glyphText) {
            const std::shared_ptr<const Image> d = digit(c, pixelSize, selected, ratio);
            painter.drawImage(snap(tip + QPointF(x, layout.baseline) * scale) + d->offset, d->image);
            x += layout.advance[c.unicode() - u'0'];
        }
    } else if (const std::shared_ptr<const Image> g = glyph(pin, selected, ratio); !g->image.isNull()) {
        painter.drawImage(tip + g->offset, g->image);
    }
    if (pin.opacity != 1.0)
        painter.setOpacity(before);
}

QRectF pinPaintRect(const MapPin& pin, QPointF anchor, bool selected)
{
    if (pin.kind == MapPinKind::image)
        return pinRect(pin, anchor).adjusted(-1, -1, 1, 1);
    QRectF rect = markerBox(anchor, markerScale(selected))
                      .adjusted(-kMarkerMargin - 1, -kMarkerMargin - 1, kMarkerMargin + 1, kMarkerMargin + 1);
    // A long label reaches past the head's sides. Estimated, not measured: this runs for every pin of a paint, and a
    // bold glyph of the label font is never wider than 0.8 of its pixel size.
    if (pin.glyphIcon.isEmpty() && pin.glyphText.size() > 2) {
        const double half = pin.glyphText.size() * 0.4 * labelPixelSize(pin.glyphText) * markerScale(selected) + 2;
        if (half > rect.width() / 2)
            rect.adjust(rect.width() / 2 - half, 0, half - rect.width() / 2, 0);
    }
    return rect;
}

void paintPin(QPainter& painter, const MapPin& pin, QPointF anchor, bool selected, PinImageCache* cache)
{
    if (pin.kind == MapPinKind::marker && cache) {
        cache->paintMarker(painter, pin, anchor, selected);
        return;
    }
    painter.save();
    painter.setOpacity(painter.opacity() * pin.opacity);
    if (pin.kind == MapPinKind::image) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRectF rect = pinRect(pin, anchor);
        if (!pin.image.isNull())
            painter.drawImage(rect, pin.image);
    } else {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.translate(anchor);
        painter.scale(markerScale(selected), markerScale(selected));
        drawBalloon(painter, pin.tint);
        drawGlyph(painter, pin);
    }
    painter.restore();
}

void paintCallout(QPainter& painter, const MapPin& pin, QPointF anchor)
{
    if (pin.title.isEmpty() && pin.subtitle.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QFont titleFont = painter.font();
    titleFont.setPixelSize(13);
    titleFont.setBold(true);
    QFont subtitleFont = painter.font();
    subtitleFont.setPixelSize(11);
    const QFontMetricsF tm(titleFont), sm(subtitleFont);
    const double padding = 8;
    const double width = std::min(320.0, std::max(tm.horizontalAdvance(pin.title), sm.horizontalAdvance(pin.subtitle)) + 2 * padding);
    const double height = padding * 2 + (pin.title.isEmpty() ? 0 : tm.height()) + (pin.subtitle.isEmpty() ? 0 : sm.height());
    const double top = pinRect(pin, anchor).top() - 8 - height;
    const QRectF box(anchor.x() - width / 2, top, width, height);
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    QPainterPath pointer;
    pointer.moveTo(anchor.x() - 7, box.bottom() - 1);
    pointer.lineTo(anchor.x(), box.bottom() + 7);
    pointer.lineTo(anchor.x() + 7, box.bottom() - 1);
    pointer.closeSubpath();
    path = path.united(pointer);
    painter.setPen(QPen(QColor(0, 0, 0, 50), 1));
    painter.setBrush(QColor(255, 255, 255, 245));
    painter.drawPath(path);
    // Titles come from outside (place names, server texts): drawText never reads markup.
    double y = box.top() + padding;
    painter.setPen(QColor(20, 20, 20));
    if (!pin.title.isEmpty()) {
        painter.setFont(titleFont);
        painter.drawText(QRectF(box.left() + padding, y, width - 2 * padding, tm.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                         tm.elidedText(pin.title, Qt::ElideRight, width - 2 * padding));
        y += tm.height();
    }
    if (!pin.subtitle.isEmpty()) {
        painter.setFont(subtitleFont);
        painter.setPen(QColor(90, 90, 90));
        painter.drawText(QRectF(box.left() + padding, y, width - 2 * padding, sm.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                         sm.elidedText(pin.subtitle, Qt::ElideRight, width - 2 * padding));
    }
    painter.restore();
}

void paintScaleBar(QPainter& painter, const MapViewport& viewport)
{
    const double metersPerPoint = metersPerMapPointAtLatitude(viewport.centerCoordinate().latitude) * viewport.mapPointsPerPoint();
    if (!(metersPerPoint > 0))
        return;
    // The longest 1, 2 or 5 times a power of ten that fits in 100 points.
    const double maxMeters = 100 * metersPerPoint;
    const double power = std::pow(10.0, std::floor(std::log10(maxMeters)));
    double meters = power;
    for (double step : {5.0, 2.0, 1.0}) {
        if (step * power <= maxMeters) {
            meters = step * power;
            break;
        }
    }
    const double length = meters / metersPerPoint;
    const QString label = meters >= 1000 ? QString::number(meters / 1000) + QStringLiteral(" km")
                                         : QString::number(meters) + QStringLiteral(" m");
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPointF origin(12, viewport.viewSize().height() - 14);
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(origin, origin + QPointF(length, 0));
    painter.setPen(QPen(QColor(40, 40, 40), 2, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(origin, origin + QPointF(length, 0));
    painter.drawLine(origin, origin + QPointF(0, -6));
    painter.drawLine(origin + QPointF(length, 0), origin + QPointF(length, -6));
    painter.drawText(QPointF(origin.x() + 4, origin.y() - 6), label);
    painter.restore();
}

void paintAttribution(QPainter& painter, const MapViewport& viewport, const QString& text)
{
    if (text.isEmpty())
        return;
    painter.save();
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);
    const QFontMetricsF fm(font);
    const double w = fm.horizontalAdvance(text) + 8;
    const double h = fm.height() + 2;
    const QRectF box(viewport.viewSize().width() - w, viewport.viewSize().height() - h, w, h);
    painter.fillRect(box, QColor(255, 255, 255, 190));
    painter.setPen(QColor(50, 50, 50));
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
}

} // namespace orvex::MapRenderer
