// A map without pixels for tests of map controllers: it keeps pins, lines, region and selection like the tile
// widget, converts with the same camera, logs every call, and lets a test play the user's clicks, drags and
// region moves. Region changes are reported on the next event-loop turn, as the widget does.
#pragma once

#include "Orvex/Platform/Maps/MapSurface.h"
#include "Orvex/Platform/Maps/MapViewport.h"

#include <QMap>
#include <QObject>

namespace orvex::test {

class RecordingMapSurface final : public QObject, public MapSurface {
    Q_OBJECT
public:
    struct Operation {
        enum class Kind {
            addPin, updatePin, movePin, removePin,
            addLine, updateLine, setLineCoordinates, removeLine,
            setRegion, selectPin, deselectPin, setMapType,
        };
        Kind kind;
        quint64 id = 0;           // pin or line id, 0 for the others
        bool animated = false;    // setRegion, selectPin, deselectPin

        bool operator==(const Operation&) const = default;
    };

    explicit RecordingMapSurface(QSizeF viewSize = QSizeF(1280, 800), QObject* parent = nullptr);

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

    // The call log, oldest first.
    const QList<Operation>& operations() const { return m_operations; }
    void clearOperations() { m_operations.clear(); }
    int countOf(Operation::Kind kind) const;
    const MapViewport& viewport() const { return m_viewport; }

    // The user's side. Each reports to the delegate as the widget would.
    void click(QPointF point, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void clickAt(LocationCoordinate coordinate, Qt::MouseButton button = Qt::LeftButton,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Drags a draggable pin and drops it at `coordinate` (false when the pin is not draggable).
    bool dragPin(MapPinId id, LocationCoordinate coordinate);
    // Starts dragging and presses Escape: the pin stays, the delegate hears of the cancel.
    bool cancelPinDrag(MapPinId id);
    // A pan or zoom gesture ending at `region`.
    void userMoveTo(const CoordinateRegion& region);
    void hover(std::optional<QPointF> point);

private:
    void log(Operation::Kind kind, quint64 id = 0, bool animated = false) { m_operations.append({kind, id, animated}); }
    void scheduleRegionReport();

    MapSurfaceDelegate* m_delegate = nullptr;
    MapViewport m_viewport;
    MapType m_mapType = MapType::standard;
    quint64 m_nextId = 1;
    QMap<MapPinId, MapPin> m_pins;
    QMap<MapLineId, MapLine> m_lines;
    std::optional<MapPinId> m_selected;
    QList<Operation> m_operations;
    bool m_regionReportPending = false;
};

} // namespace orvex::test
