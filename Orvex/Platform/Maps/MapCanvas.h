// The map widget: raster tiles of the chosen map type under pins and lines, panned by dragging and zoomed with
// the wheel about the pointer. It draws and forwards; what a click or a drop means is its delegate's business.
#pragma once

#include "Orvex/Platform/Maps/MapRenderer.h"
#include "Orvex/Platform/Maps/MapServiceSettings.h"
#include "Orvex/Platform/Maps/MapSurface.h"
#include "Orvex/Platform/Maps/MapViewport.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <array>
#include <optional>

namespace orvex {

class TileStore;

class MapCanvas final : public QWidget, public MapSurface {
    Q_OBJECT
public:
    // A press that moves less than this many points is a click, not a drag.
    static constexpr double kDragThreshold = 4.0;
    // One wheel notch (120 units) zooms by this many levels.
    static constexpr double kWheelZoomPerNotch = 0.5;
    // A wheel gesture ends when no notch came for this long.
    static constexpr int kWheelGestureEndMs = 250;

    // `tiles` is shared with the snapshotter and the settings' cache clearing; not owned.
    explicit MapCanvas(TileStore* tiles, QWidget* parent = nullptr);
    ~MapCanvas() override;

    // MapSurface
    void setDelegate(MapSurfaceDelegate* delegate) override { m_delegate = delegate; }
    MapPinId addPin(const MapPin& pin) override;
    void updatePin(MapPinId id, const MapPin& pin) override;
    void movePin(MapPinId id, LocationCoordinate coordinate) override;
    void removePin(MapPinId id) override;
    std::optional<MapPin> pin(MapPinId id) const override;
    QList<MapPinId> pinIds() const override;
    MapLineId addLine(const MapLine& line) override;
    void updateLine(MapLineId id, const MapLine& line) override;
    void setLineCoordinates(MapLineId id, const QList<LocationCoordinate>& coordinates) override;
    void replaceLineTail(MapLineId id, qsizetype keep, const QList<LocationCoordinate>& tail) override;
    void reserveLinePoints(MapLineId id, qsizetype points) override;
    MapLineId addProjectedLine(const MapLine& line, const QList<MapPoint>& points) override;
    void setProjectedLineCoordinates(MapLineId id, const QList<LocationCoordinate>& coordinates,
                                     const QList<MapPoint>& points) override;
    void removeLine(MapLineId id) override;
    std::optional<MapLine> line(MapLineId id) const override;
    QList<MapLineId> lineIds() const override;
    void setRegion(const CoordinateRegion& region, bool animated) override;
    CoordinateRegion region() const override { return m_viewport.region(); }
    void setMapType(MapType type) override;
    MapType mapType() const override { return m_mapType; }
    void selectPin(MapPinId id, bool animated) override;
    void deselectPin(MapPinId id, bool animated) override;
    std::optional<MapPinId> selectedPin() const override { return m_selected; }
    QSizeF viewSize() const override { return m_viewport.viewSize(); }
    QPointF pointForCoordinate(LocationCoordinate coordinate) const override;
    LocationCoordinate coordinateForPoint(QPointF point) const override;
    std::optional<MapPinId> pinAt(QPointF point) const override;
    std::optional<MapLineHit> lineAt(QPointF point, double tolerancePoints, const QList<MapLineId>& lines = {}) const override;

    const MapViewport& viewport() const { return m_viewport; }
    // A move to an exact zoom level (whole levels show tiles pixel for pixel); reported like setRegion.
    void setCenter(LocationCoordinate center, double zoom);
    TileStore* tileStore() const { return m_tiles; }
    const MapRenderer::PinImageCache& pinImages() const { return m_pinImages; }
    void setShowsScale(bool shows);
    bool showsScale() const { return m_showsScale; }
    QSize sizeHint() const override { return QSize(800, 600); }
    // A wheel zoom over lines of more than this many points draws the new picture on a worker thread; until it
    // lands the last picture is shown stretched to the new view.
    static constexpr qsizetype kPointsDrawnElsewhere = 20000;
    bool isDrawingElsewhere() const { return m_baseElsewhere; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct PinEntry {
        MapPin pin;
        quint64 order = 0;
        MapPoint point;     // the pin's coordinate on the map, kept so a paint needs no projection per pin
    };
    struct LineEntry {
        MapLine line;
        QList<MapPoint> points;
        QList<MapRect> blocks;  // the points' extents by runs, so that what is out of view is not projected
        MapRect bounds;
        quint64 order = 0;
        // The points on screen for the view they were made for (centre, scale, size): a playback step repaints a
        // small area many times a second, and a drive's line must not be projected again for each while the view
        // stays; a changed end is projected alone.
        MapRenderer::ScreenLine screen;
        std::optional<std::array<double, 5>> screenView;
        qsizetype room = 0;     // the points the line keeps room for
    };
    enum class Gesture { none, pressed, panning, draggingPin };

    void requestVisibleTiles();
    void scheduleRegionReport();
    void reportRegion();
    void setLinePoints(LineEntry& entry);
    void keepRoomForPoints(LineEntry& entry);
    void measureLinePoints(LineEntry& entry);
    MapLineId insertLine(LineEntry entry);
    std::array<double, 5> screenViewKey() const;
    const MapRenderer::ScreenLine& screenPoints(LineEntry& entry) const;
    // The line's `removed` points from `keep` on are replaced by `inserted`; only those are projected and painted
    // again. `all`, when given, is the line's whole new list.
    void changeLine(LineEntry& entry, qsizetype keep, qsizetype removed, const QList<LocationCoordinate>& inserted,
                    const QList<LocationCoordinate>* all = nullptr, const QList<MapPoint>* projected = nullptr);
    void cancelPinDrag();
    QString currentAttribution() const;
    // Repaints only where a pin was and is: a moving position dot must not redraw a map of thousands of pins.
    // A selected pin with a callout repaints the whole view (the callout's box depends on its texts).
    void updatePinArea(const MapPin& pin, bool selected);
    // A pin that becomes or stops being the selected one moves between the kept picture and the layer over it.
    void updateSelectionArea(std::optional<MapPinId> id);
    // Every pin but the selected one that reaches into `parts`, in drawing order.
    void paintPins(QPainter& painter, const QList<QRect>& parts);
    const QList<MapPinId>& pinOrder() const;
    // Tiles and lines are kept as one picture, redrawn where they changed (the whole view when none is given).
    void redrawBase(const QRect& area = {});
    // After every change of the view: the kept picture is moved when the view only panned by whole points, and
    // drawn again otherwise (on the worker for a wheel zoom over long lines).
    void viewMoved(const MapViewport& before, bool byWheel = false);
    // How far the content moved since `before`, when it moved by whole points and the zoom stayed.
    std::optional<QPoint> wholePointShift(const MapViewport& before) const;
    void paintBase(QPainter& painter, const QRectF& area);
    bool drawsBaseElsewhere() const;
    // `changes`: where the new picture differs from the kept one when both are of the same view.
    void drawBaseElsewhere(const QRegion& changes);
    // A change the worker's picture does not hold (a move other than a zoom, a new size, a new map type): the next
    // paint draws the whole picture here.
    void abandonBaseElsewhere();
    // The last picture stretched to the current view, with the pins over it, while the worker draws.
    void paintStretchedScene();

    TileStore* m_tiles;
    MapSurfaceDelegate* m_delegate = nullptr;
    MapViewport m_viewport;
    MapType m_mapType = MapType::standard;
    quint64 m_nextId = 1;
    quint64 m_nextOrder = 1;
    QHash<MapPinId, PinEntry> m_pins;
    mutable QList<MapPinId> m_pinOrder;     // drawing order, rebuilt after pins come, go or change priority
    mutable bool m_pinOrderValid = true;
    MapRenderer::PinImageCache m_pinImages;
    // Pin repaints asked for since the last paint; past the bound the whole view is repainted instead.
    static constexpr int kMaxPinAreaUpdates = 256;
    int m_pinUpdatesSincePaint = 0;
    QImage m_base;        // tiles and lines
    QRegion m_baseDirty;
    MapViewport m_baseView;   // the view m_base was drawn for
    bool m_baseElsewhere = false;
    quint64 m_baseGeneration = 0;   // counts the pictures started on the worker, so only the last one lands
    quint64 m_linesVersion = 0;     // counts the changes of lines, so a picture drawn from older lines is not used
    QRegion m_dirtyMeanwhile;       // areas to draw again once the worker's picture lands (tiles that arrived)
    static constexpr int kTileBatchMs = 40;
    QTimer m_tileBatch;
    QImage m_scene;       // the base with every pin but the selected one over it
    QRegion m_sceneDirty;
    QHash<MapLineId, LineEntry> m_lines;
    // The points of the long line removed last, for a moment: a route's line is taken off and put back with the same
    // points as the route editor opens or closes on it (the route shown, then none, then the editor's), and a
    // drive's half a million points are not projected again for it.
    static constexpr qsizetype kRetiredLinePoints = 10000;
    static constexpr int kRetiredLineMs = 2000;
    struct RetiredLine {
        QList<LocationCoordinate> coordinates;
        QList<MapPoint> points;
    };
    std::optional<RetiredLine> m_retired;
    QTimer m_retiredExpiry;
    std::optional<MapPinId> m_selected;
    bool m_showsScale = true;

    Gesture m_gesture = Gesture::none;
    Qt::MouseButton m_pressButton = Qt::NoButton;
    QPointF m_pressPoint;
    QPointF m_lastPoint;
    std::optional<MapPinId> m_pressPin;
    LocationCoordinate m_dragOrigin;    // where the dragged pin was, for Escape
    QPointF m_dragGrabOffset;           // pointer minus pin anchor at the press

    bool m_regionReportPending = false;
    QTimer m_wheelEndTimer;
    // Last, so it goes first: a picture still being drawn is waited for before anything it was handed goes.
    QThreadPool m_basePainter;
};

} // namespace orvex
