// Drawing a map with QPainter, shared by the map widget and the offscreen snapshotter: the neutral grid, tile
// layers with parent tiles standing in for missing ones, lines, pins, callouts, the scale bar and attribution.
#pragma once

#include "Orvex/Platform/Maps/MapSurface.h"
#include "Orvex/Platform/Maps/MapViewport.h"
#include "Orvex/Platform/Maps/TileKey.h"

#include <QHash>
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

void paintBackground(QPainter& painter, const MapViewport& viewport);
// Draws one tile layer from what the store holds in memory; a missing tile is replaced by the nearest loaded
// ancestor, enlarged. Returns the tiles the view wants (missing or not), for TileStore::request.
QList<TileKey> paintTiles(QPainter& painter, const MapViewport& viewport, const QString& urlTemplate, const TileStore& store);

// Screen points of a line, dropping points closer than a pixel to the previous one so long routes
// cost what they show, not what they hold.
QPolygonF screenPolyline(const MapViewport& viewport, const QList<MapPoint>& points);
// The screen area a change of a line's points repaints: from the last point both lists share to the end of each,
// grown by the line's width. None when the points did not change.
std::optional<QRectF> changedLineRect(const MapViewport& viewport, const QList<MapPoint>& before,
                                      const QList<MapPoint>& after, double width);
// Parts of the line outside `exposed` (the whole view when empty) are not stroked.
void paintLine(QPainter& painter, const MapViewport& viewport, const QList<MapPoint>& points, const MapRect& bounds,
               const MapLineStyle& style, const QRectF& exposed = {});
// Marker drawings by look, in two layers: the balloon by tint and the glyph (icon or label) by its text. Each is
// rasterised once and laid down as an image after, so a map with thousands of pins costs two blits per pin, not a
// path union and a text layout; numbered pins share one balloon and keep only their small labels.
class PinImageCache {
public:
    // Past this many bytes of images the looks churn (tints or labels from data): the cache starts over.
    static constexpr qsizetype kMaxBytes = 16 * 1024 * 1024;

    struct Image {
        QImage image;     // device pixels with the device pixel ratio set; null for nothing to draw
        QPointF offset;   // the image's top-left relative to the pin's tip, in points
    };
    // Shared, so a view may keep a pin's drawings with the pin and skip the look-up on every paint.
    std::shared_ptr<const Image> balloon(const MapPin& pin, bool selected, qreal devicePixelRatio);
    std::shared_ptr<const Image> glyph(const MapPin& pin, bool selected, qreal devicePixelRatio);
    qsizetype byteCount() const { return m_bytes; }
    // How many drawings were made (a cache miss each), for tests.
    quint64 rasterisations() const { return m_rasterisations; }

private:
    struct Key {
        QRgb tint = 0;        // balloons
        QString icon;         // glyphs
        QString text;         // glyphs
        bool selected = false;
        qreal devicePixelRatio = 1;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed)
    {
        return qHashMulti(seed, key.tint, key.icon, key.text, key.selected, key.devicePixelRatio);
    }
    std::shared_ptr<const Image> store(QHash<Key, std::shared_ptr<const Image>>& images, const Key& key, Image image);

    QHash<Key, std::shared_ptr<const Image>> m_balloons;
    QHash<Key, std::shared_ptr<const Image>> m_glyphs;
    qsizetype m_bytes = 0;
    quint64 m_rasterisations = 0;
};

// With a cache, a marker is laid down from its cached drawing; without one it is drawn as vectors.
void paintPin(QPainter& painter, const MapPin& pin, QPointF anchor, bool selected, PinImageCache* cache = nullptr);
// A marker from its cached drawings: two blits.
void paintMarkerImages(QPainter& painter, QPointF anchor, const PinImageCache::Image& balloon,
                       const PinImageCache::Image& glyph, double opacity);
// The screen area a pin covers at `anchor` when drawn, selection scale and stroke included.
QRectF pinPaintRect(const MapPin& pin, QPointF anchor, bool selected);
void paintCallout(QPainter& painter, const MapPin& pin, QPointF anchor);
void paintScaleBar(QPainter& painter, const MapViewport& viewport);
void paintAttribution(QPainter& painter, const MapViewport& viewport, const QString& text);

// The family of the symbol font pins draw icon names with (its ligatures turn a name into one glyph).
QString symbolFontFamily();

} // namespace MapRenderer

} // namespace orvex
