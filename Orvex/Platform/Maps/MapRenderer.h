// Drawing a map with QPainter, shared by the map widget and the offscreen snapshotter: the neutral grid, tile
// layers with parent tiles standing in for missing ones, lines, pins, callouts, the scale bar and attribution.
#pragma once

#include "Orvex/Platform/Maps/MapSurface.h"
#include "Orvex/Platform/Maps/MapViewport.h"
#include "Orvex/Platform/Maps/TileKey.h"

#include <QList>
#include <QPainter>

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
void paintLine(QPainter& painter, const MapViewport& viewport, const QList<MapPoint>& points, const MapRect& bounds,
               const MapLineStyle& style);
void paintPin(QPainter& painter, const MapPin& pin, QPointF anchor, bool selected);
void paintCallout(QPainter& painter, const MapPin& pin, QPointF anchor);
void paintScaleBar(QPainter& painter, const MapViewport& viewport);
void paintAttribution(QPainter& painter, const MapViewport& viewport, const QString& text);

// The family of the symbol font pins draw icon names with (its ligatures turn a name into one glyph).
QString symbolFontFamily();

} // namespace MapRenderer

} // namespace orvex
