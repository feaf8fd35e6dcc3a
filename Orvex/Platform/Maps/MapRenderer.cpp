#include "Orvex/Platform/Maps/MapRenderer.h"

#include "Orvex/Platform/Maps/MapPinGeometry.h"
#include "Orvex/Platform/Maps/TileStore.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>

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

QList<TileKey> paintTiles(QPainter& painter, const MapViewport& viewport, const QString& urlTemplate, const TileStore& store)
{
    if (urlTemplate.isEmpty())
        return {};
    const TileRange r = rangeFor(viewport);
    const long long n = 1ll << r.z;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(viewport.zoom() - r.z) > 1e-6);
    for (long long row = r.minY; row <= r.maxY; ++row) {
        for (long long column = r.minX; column <= r.maxX; ++column) {
            const TileKey key{urlTemplate, r.z, int(floorMod(double(column), double(n))), int(row)};
            const QRectF target = tileRect(viewport, r, column, row);
            if (const QImage* image = store.tile(key)) {
                painter.drawImage(target, *image);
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
                const QRectF source((key.x - (ancestor.x << level)) * w, (key.y - (ancestor.y << level)) * h, w, h);
                painter.drawImage(target, *image, source);
                break;
            }
        }
    }
    painter.restore();
    return visibleTiles(viewport, urlTemplate);
}

QPolygonF screenPolyline(const MapViewport& viewport, const QList<MapPoint>& points)
{
    QPolygonF polygon;
    if (points.isEmpty())
        return polygon;
    polygon.reserve(points.size());
    // The first point takes the copy of the world nearest the centre; every later point takes the copy nearest
    // the point before it, so a leg across the 180th meridian is the short way over it, not round the world.
    const QPointF first = viewport.pointForMapPoint(points.front());
    const QPointF firstUnwrapped = viewport.pointForMapPointUnwrapped(points.front());
    const QPointF shift = first - firstUnwrapped;
    const double s = viewport.pointsPerMapPoint();
    const MapPoint c = viewport.center();
    const double ox = viewport.viewSize().width() / 2 + shift.x();
    const double oy = viewport.viewSize().height() / 2 + shift.y();
    // Closer than a pixel to the last point kept: invisible under a stroke several pixels wide.
    constexpr double kMinStepSquared = 1.0;
    QPointF last(std::nan(""), std::nan(""));
    double previousX = points.front().x;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const double x = nearestWorldCopyX(points[i].x, previousX);
        previousX = x;
        const QPointF p((x - c.x) * s + ox, (points[i].y - c.y) * s + oy);
        const double dx = p.x() - last.x(), dy = p.y() - last.y();
        if (i != 0 && i + 1 != points.size() && dx * dx + dy * dy < kMinStepSquared)
            continue;
        polygon.append(p);
        last = p;
    }
    return polygon;
}

std::optional<QRectF> changedLineRect(const MapViewport& viewport, const QList<MapPoint>& before,
                                      const QList<MapPoint>& after, double width)
{
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype common = 0;
    // Exact comparison: a step in the last bits of a coordinate still moves the line's end.
    while (common < shorter && before[common] == after[common])
        ++common;
    if (before.size() == after.size() && common == before.size())
        return std::nullopt;
    // The last shared point is taken in so that the joint between the kept and the changed part is redrawn.
    const qsizetype from = common > 0 ? common - 1 : 0;
    QRectF area;
    for (const QList<MapPoint>* points : {&before, &after}) {
        if (from >= points->size())
            continue;
        // Both lists start from the same first point, so they unwrap onto the same copy of the world.
        const QPolygonF polygon = screenPolyline(viewport, *points);
        const QRectF tail = QPolygonF(polygon.mid(from)).boundingRect();
        area = area.isNull() ? tail : area.united(tail);
    }
    const double grow = width + 1;
    return area.adjusted(-grow, -grow, grow, grow);
}

bool lineMayShow(const MapViewport& viewport, const MapRect& bounds, const MapLineStyle& style)
{
    if (style.opacity <= 0)
        return false;
    // Lines entirely off screen cost nothing (longitudes repeat, so only latitude and size are tested).
    const MapRect visible = viewport.visibleMapRect();
    const double pad = style.width * viewport.mapPointsPerPoint();
    return bounds.isNull() || !(bounds.maxY() + pad < visible.minY() || bounds.minY() - pad > visible.maxY());
}

void paintScreenLine(QPainter& painter, const MapViewport& viewport, const QPolygonF& polygon,
                     const MapLineStyle& style, const QRectF& exposed)
{
    if (polygon.size() < 2 || style.opacity <= 0)
        return;
    const QRectF area = exposed.isEmpty() ? QRectF(QPointF(0, 0), viewport.viewSize()) : exposed;
    const QRectF view = area.adjusted(-style.width, -style.width, style.width, style.width);
    // Whether points [start, start + count) lie wholly beside the painted area. Compared by hand: the bounding
    // rectangle of a level or upright segment is empty, and QRectF reports no intersection for it.
    const auto offView = [&polygon, &view](qsizetype start, qsizetype count) {
        double minX = polygon[start].x(), maxX = minX, minY = polygon[start].y(), maxY = minY;
        for (qsizetype i = start + 1; i < start + count; ++i) {
            minX = std::min(minX, polygon[i].x());
            maxX = std::max(maxX, polygon[i].x());
            minY = std::min(minY, polygon[i].y());
            maxY = std::max(maxY, polygon[i].y());
        }
        return maxX < view.left() || minX > view.right() || maxY < view.top() || minY > view.bottom();
    };
    // A repaint of a small area (a playback step) meets a line per road leg: only those that reach it are stroked.
    if (offView(0, polygon.size()))
        return;
    const QPen pen(style.color, style.width, Qt::SolidLine, style.cap, style.join);
    // The raster engine fills a wide stroke as one winding path, whose cost grows far faster than its length:
    // long lines are stroked in short runs that share their end points. Where runs overlap a translucent line
    // would show darker joints, so such a line is drawn opaque into a layer that is then laid down translucent.
    constexpr qsizetype kRun = 32;
    auto strokeRuns = [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        if (polygon.size() <= kRun) {
            p.drawPolyline(polygon);
            return;
        }
        for (qsizetype start = 0; start + 1 < polygon.size(); start += kRun) {
            const qsizetype count = std::min(kRun + 1, polygon.size() - start);
            if (offView(start, count))
                continue;   // a run off screen costs nothing
            p.drawPolyline(polygon.constData() + start, int(count));
        }
    };
    painter.save();
    if (style.opacity >= 1.0 || polygon.size() <= kRun) {
        painter.setOpacity(painter.opacity() * style.opacity);
        strokeRuns(painter);
    } else {
        const QRectF layerArea = polygon.boundingRect().adjusted(-style.width, -style.width, style.width, style.width)
                                     .intersected(area);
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
