// Drawing a map with QPainter, shared by the map widget and the offscreen snapshotter: the neutral grid, tile
// layers with parent tiles standing in for missing ones, lines, pins, callouts, the scale bar and attribution.
#pragma once

#include "Orvex/Platform/Maps/MapSurface.h"
#include "Orvex/Platform/Maps/MapViewport.h"
#include "Orvex/Platform/Maps/TileKey.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPainter>

#include <memory>
#include <optional>

namespace orvex {

class TileStore;

namespace MapRenderer {

// The deepest zoom tile servers are asked for; deeper views enlarge these tiles.
inline constexpr int kMaxTileZoom = 19;
// Where nothing is loaded: a neutral background with a faint grid, so pins and lines still read offline.
inline const QColor kBackgroundColor(233, 230, 223);
inline const QColor kGridColor(214, 210, 202);

// The tile zoom drawn for a view zoom.
int tileZoomFor(double zoom);
// The tiles of `urlTemplate` that cover the view, nearest the centre first.
QList<TileKey> visibleTiles(const MapViewport& viewport, const QString& urlTemplate);

// Where a tile shows in the view (more than once when the view holds several copies of the world); none when the
// view draws tiles of another zoom or the tile is out of view.
QList<QRect> tileAreas(const MapViewport& viewport, const TileKey& key);
void paintBackground(QPainter& painter, const MapViewport& viewport);
// Draws one tile layer from what the store holds in memory; a missing tile is replaced by the nearest loaded
// ancestor, enlarged. Returns the tiles the view wants (missing or not), for TileStore::request.
QList<TileKey> paintTiles(QPainter& painter, const MapViewport& viewport, const QString& urlTemplate, const TileStore& store);
// One tile, or the part of an ancestor that stands in for it, and where it goes on screen.
struct TileDraw {
    QRectF target;
    QImage image;
    QRectF source;
};
// What paintTiles draws, without drawing it: the images are shared copies, so another thread can draw them.
QList<TileDraw> planTiles(const MapViewport& viewport, const QString& urlTemplate, const TileStore& store);
void drawTiles(QPainter& painter, const MapViewport& viewport, const QList<TileDraw>& tiles);

// A line's points on screen for one view, kept while the view stays and extended as the line grows: a played
// drive's travelled line grows ten times a second, and half a million points must not be projected for each step.
// Points closer than a pixel to the last one kept are dropped (the line's end never is), so a long route costs what
// it shows, not what it holds.
struct ScreenLine {
    // Runs of this many stretches are stroked one by one and skipped by their extents where they do not show.
    static constexpr qsizetype kRun = 32;
    QPolygonF polygon;
    QList<qsizetype> source;        // the line's point each screen point stands for, ascending
    bool endForced = false;         // the last screen point is kept only because it ends the line
    QPointF offset;                 // screen = (unwrapped map point - view centre) * scale + offset
    QList<QRectF> runBounds;        // the extent of screen points r * kRun to r * kRun + kRun, for each run r
};
// Puts `points` on screen for the view from index `from` on, after cutting the kept line back to the points before it
// (0 makes it anew). Returns the screen area of the points taken away and added, with the joints around them (points
// at the end that land where they were count as kept); none when nothing changed.
// With `blocks` (the extents of the points in runs of kLineBlock, from updateLineBlocks), a run of kScreenBlock
// points wholly out of view is put on screen as its two ends, and a run within a pixel of the last point kept is
// passed over whole: a zoom projects what the view shows, not a whole drive.
std::optional<QRectF> updateScreenLine(const MapViewport& viewport, const QList<MapPoint>& points, qsizetype from,
                                       ScreenLine& line, const QList<MapRect>* blocks = nullptr);
inline constexpr qsizetype kScreenBlock = 256;
inline constexpr qsizetype kLineBlock = 32;
static_assert(kScreenBlock % kLineBlock == 0);
// The extents of `points` in runs of kLineBlock, made again from the run that holds point `from`.
void updateLineBlocks(const QList<MapPoint>& points, qsizetype from, QList<MapRect>& blocks);
// The screen points of a whole line.
QPolygonF screenPolyline(const MapViewport& viewport, const QList<MapPoint>& points);
// How far a line's pixels can reach past its points on either axis: half its width, a square cap's corner, or a
// miter join's point at a sharp turn (up to the pen's miter limit times the width from the joint), and a pixel of
// antialiasing. Every area painted again for a line, or tested against one, is grown by this much.
double strokeReach(const MapLineStyle& style);
// Whether a line with these bounds can show in the view at all.
bool lineMayShow(const MapViewport& viewport, const MapRect& bounds, const MapLineStyle& style);
// Strokes a line kept on screen for this viewport; parts outside `exposed` (the whole view when empty) are not
// stroked.
void paintScreenLine(QPainter& painter, const MapViewport& viewport, const ScreenLine& line, const MapLineStyle& style,
                     const QRectF& exposed = {});
// Marker drawings by look, laid down as images: the balloon by tint, icons and texts by their name, and numbers
// from ten shared digit drawings, so a route of any length costs a few dozen small images, not one per pin. A paint
// holds a drawing only while it lays it down; the cache holds the rest.
class PinImageCache {
public:
    // Past this many bytes of images (looks that churn: tints or texts from data) the cache starts over.
    static constexpr qsizetype kMaxBytes = 4 * 1024 * 1024;

    struct Image {
        QImage image;     // device pixels with the device pixel ratio set; null for nothing to draw
        QPointF offset;   // the image's top-left relative to the anchor it is laid at, in points
    };
    // A marker with its tip at `anchor`, snapped to whole device pixels.
    void paintMarker(QPainter& painter, const MapPin& pin, QPointF anchor, bool selected);
    qsizetype byteCount() const { return m_bytes; }
    // How many drawings were made (a cache miss each), for tests.
    quint64 rasterisations() const { return m_rasterisations; }

private:
    enum class Layer { balloon, glyph, digit };
    struct Key {
        Layer layer = Layer::balloon;
        QRgb tint = 0;        // balloons
        QString icon;         // glyphs
        QString text;         // glyphs and digits
        int pixelSize = 0;    // digits
        bool selected = false;
        qreal devicePixelRatio = 1;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed)
    {
        return qHashMulti(seed, int(key.layer), key.tint, key.icon, key.text, key.pixelSize, key.selected,
                          key.devicePixelRatio);
    }
    // Where the digits of a number go: each digit's advance, and the baseline under the head's centre.
    struct NumberLayout {
        double advance[10] = {};
        double baseline = 0;
    };
    std::shared_ptr<const Image> balloon(const MapPin& pin, bool selected, qreal devicePixelRatio);
    std::shared_ptr<const Image> glyph(const MapPin& pin, bool selected, qreal devicePixelRatio);
    std::shared_ptr<const Image> digit(QChar digit, int pixelSize, bool selected, qreal devicePixelRatio);
    NumberLayout numberLayout(int pixelSize);
    std::shared_ptr<const Image> store(const Key& key, Image image);

    QHash<Key, std::shared_ptr<const Image>> m_images;
    QHash<int, NumberLayout> m_layouts;
    qsizetype m_bytes = 0;
    quint64 m_rasterisations = 0;
};

// With a cache, a marker is laid down from its cached drawings; without one it is drawn as vectors.
void paintPin(QPainter& painter, const MapPin& pin, QPointF anchor, bool selected, PinImageCache* cache = nullptr);
// The screen area a pin covers at `anchor` when drawn, selection scale and stroke included.
QRectF pinPaintRect(const MapPin& pin, QPointF anchor, bool selected);
void paintCallout(QPainter& painter, const MapPin& pin, QPointF anchor);
void paintScaleBar(QPainter& painter, const MapViewport& viewport);
void paintAttribution(QPainter& painter, const MapViewport& viewport, const QString& text);

// The family of the symbol font pins draw icon names with (its ligatures turn a name into one glyph).
QString symbolFontFamily();

} // namespace MapRenderer

} // namespace orvex
