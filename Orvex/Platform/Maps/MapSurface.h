// What a map controller needs of a map on screen: pins and lines it owns by id, the visible region, selection,
// conversions between screen points and coordinates, and the user's gestures reported to one delegate.
// The tile widget implements it; a recording fake implements it for tests that run without pixels.
#pragma once

#include "Orvex/Platform/Maps/MapGeometry.h"
#include "Orvex/Platform/Maps/MapType.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <algorithm>
#include <optional>

namespace orvex {

using MapPinId = quint64;
using MapLineId = quint64;

enum class MapPinKind {
    marker,  // a tinted balloon with a glyph (an icon name of the symbol font, or a short text) and a point at the bottom
    image,   // an image centred on the coordinate (dots for the simulated position, queued targets, stopovers)
};

struct MapPin {
    LocationCoordinate coordinate;
    MapPinKind kind = MapPinKind::marker;
    QColor tint = QColor(255, 59, 48);  // marker colour
    QString glyphIcon;                  // icon name drawn with the symbol font; empty: glyphText or a plain dot
    QString glyphText;                  // text drawn instead of an icon ("1", "2", ...)
    QImage image;                       // kind image: drawn at its device-independent size
    QPointF centerOffset;               // kind image: screen offset of the image's centre from the coordinate
    QString title;                      // callout title (plain text); empty: no title line
    QString subtitle;                   // callout subtitle (plain text)
    bool showsCallout = false;          // the callout opens while the pin is selected
    bool draggable = false;
    double zPriority = 0;               // higher is drawn above; ties keep the order pins were added in
    double opacity = 1.0;

    bool operator==(const MapPin&) const = default;
};

struct MapLineStyle {
    QColor color = QColor(0, 122, 255);
    double width = 7;                   // screen points
    double opacity = 1.0;
    Qt::PenCapStyle cap = Qt::FlatCap;
    Qt::PenJoinStyle join = Qt::MiterJoin;

    bool operator==(const MapLineStyle&) const = default;
};

struct MapLine {
    QList<LocationCoordinate> coordinates;
    MapLineStyle style;
    double zPriority = 0;               // higher is drawn above; every line is drawn under every pin

    bool operator==(const MapLine&) const = default;
};

// A line found under the pointer: which line, which of its segments, and the nearest point on it.
struct MapLineHit {
    MapLineId line = 0;
    int segmentIndex = 0;               // segment i joins coordinates i and i + 1
    LocationCoordinate coordinate;
    double distanceMeters = 0;

    bool operator==(const MapLineHit&) const = default;
};

// Gestures and changes a map reports. Every method has an empty default, so a delegate answers what it needs.
class MapSurfaceDelegate {
public:
    virtual ~MapSurfaceDelegate() = default;
    // After every programmatic move and at the end of every gesture (drag, wheel step, resize).
    virtual void mapRegionDidChange(const CoordinateRegion& region) { Q_UNUSED(region); }
    // A click (press and release without moving past the drag threshold) anywhere on the map, pins included;
    // `pin` is the topmost pin under the point. Double clicks arrive as two clicks: the map never zooms on them.
    virtual void mapClicked(QPointF point, LocationCoordinate coordinate, Qt::MouseButton button,
                            Qt::KeyboardModifiers modifiers, std::optional<MapPinId> pin)
    {
        Q_UNUSED(point); Q_UNUSED(coordinate); Q_UNUSED(button); Q_UNUSED(modifiers); Q_UNUSED(pin);
    }
    virtual void mapPinSelected(MapPinId pin) { Q_UNUSED(pin); }
    virtual void mapPinDeselected(MapPinId pin) { Q_UNUSED(pin); }
    // A draggable pin was dropped; the pin stays at `coordinate` until its owner moves it.
    virtual void mapPinDragEnded(MapPinId pin, LocationCoordinate coordinate) { Q_UNUSED(pin); Q_UNUSED(coordinate); }
    // Escape during a drag: the pin went back where it was; nothing moved.
    virtual void mapPinDragCancelled(MapPinId pin) { Q_UNUSED(pin); }
    // The pointer moved over the map without a button held (for hover cursors), and when it left (nullopt).
    virtual void mapHoverMoved(std::optional<QPointF> point) { Q_UNUSED(point); }
};

class MapSurface {
public:
    virtual ~MapSurface() = default;

    // Not owned; null stops reports.
    virtual void setDelegate(MapSurfaceDelegate* delegate) = 0;

    virtual MapPinId addPin(const MapPin& pin) = 0;
    // Replaces a pin's look and place in one go; unknown ids are ignored.
    virtual void updatePin(MapPinId id, const MapPin& pin) = 0;
    virtual void movePin(MapPinId id, LocationCoordinate coordinate) = 0;
    virtual void removePin(MapPinId id) = 0;
    virtual std::optional<MapPin> pin(MapPinId id) const = 0;
    virtual QList<MapPinId> pinIds() const = 0;          // in drawing order, bottom first

    virtual MapLineId addLine(const MapLine& line) = 0;
    virtual void updateLine(MapLineId id, const MapLine& line) = 0;
    // Only the points change (a travelled part growing every tick); style and order stay.
    virtual void setLineCoordinates(MapLineId id, const QList<LocationCoordinate>& coordinates) = 0;
    // The line keeps its first `keep` points and goes on with `tail`: a travelled line of half a million points
    // that moved a step is handed the step, not the whole line again.
    virtual void replaceLineTail(MapLineId id, qsizetype keep, const QList<LocationCoordinate>& tail)
    {
        const std::optional<MapLine> shown = line(id);
        if (!shown)
            return;
        QList<LocationCoordinate> coordinates = shown->coordinates.first(std::clamp<qsizetype>(keep, 0, shown->coordinates.size()));
        coordinates += tail;
        setLineCoordinates(id, coordinates);
    }
    // addLine and setLineCoordinates with the line's map points projected beforehand: a line of half a million
    // points is projected on a worker, not on the window's thread. Points that do not pair one for one with the
    // coordinates are not taken.
    virtual MapLineId addProjectedLine(const MapLine& line, const QList<MapPoint>& points)
    {
        Q_UNUSED(points);
        return addLine(line);
    }
    // Room for this many points in the line from now on: a line that grows at its end up to a known length (a
    // travelled line, up to its route's) then grows in place instead of being copied whole at every doubling.
    virtual void reserveLinePoints(MapLineId id, qsizetype points)
    {
        Q_UNUSED(id);
        Q_UNUSED(points);
    }
    virtual void setProjectedLineCoordinates(MapLineId id, const QList<LocationCoordinate>& coordinates,
                                             const QList<MapPoint>& points)
    {
        Q_UNUSED(points);
        setLineCoordinates(id, coordinates);
    }
    virtual void removeLine(MapLineId id) = 0;
    virtual std::optional<MapLine> line(MapLineId id) const = 0;
    virtual QList<MapLineId> lineIds() const = 0;        // in drawing order, bottom first

    virtual void setRegion(const CoordinateRegion& region, bool animated) = 0;
    virtual CoordinateRegion region() const = 0;
    // Compass heading of the map; this map is always north-up.
    virtual double heading() const { return 0; }

    virtual void setMapType(MapType type) = 0;
    virtual MapType mapType() const = 0;

    // One pin at most is selected; selecting a pin with a callout opens it. Unknown ids are ignored.
    virtual void selectPin(MapPinId id, bool animated) = 0;
    virtual void deselectPin(MapPinId id, bool animated) = 0;
    virtual std::optional<MapPinId> selectedPin() const = 0;

    virtual QSizeF viewSize() const = 0;
    virtual QPointF pointForCoordinate(LocationCoordinate coordinate) const = 0;
    virtual LocationCoordinate coordinateForPoint(QPointF point) const = 0;

    // The topmost pin whose marker or image covers the point.
    virtual std::optional<MapPinId> pinAt(QPointF point) const = 0;
    // The nearest point on any of `lines` (all lines when empty) closer than the ground distance that
    // `tolerancePoints` screen points span horizontally at `point`.
    virtual std::optional<MapLineHit> lineAt(QPointF point, double tolerancePoints,
                                             const QList<MapLineId>& lines = {}) const = 0;
};

} // namespace orvex
