#include "tests/support/RecordingMapSurface.h"

#include "Orvex/Platform/Maps/LineHitTest.h"
#include "Orvex/Platform/Maps/MapPinGeometry.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace orvex::test {

RecordingMapSurface::RecordingMapSurface(QSizeF viewSize, QObject* parent) : QObject(parent), m_viewport(viewSize) {}

MapPinId RecordingMapSurface::addPin(const MapPin& pin)
{
    const MapPinId id = m_nextId++;
    m_pins.insert(id, pin);
    log(Operation::Kind::addPin, id);
    return id;
}

void RecordingMapSurface::updatePin(MapPinId id, const MapPin& pin)
{
    log(Operation::Kind::updatePin, id);
    if (m_pins.contains(id))
        m_pins[id] = pin;
}

void RecordingMapSurface::movePin(MapPinId id, LocationCoordinate coordinate)
{
    log(Operation::Kind::movePin, id);
    if (m_pins.contains(id))
        m_pins[id].coordinate = coordinate;
}

void RecordingMapSurface::removePin(MapPinId id)
{
    log(Operation::Kind::removePin, id);
    m_pins.remove(id);
    if (m_selected == id)
        m_selected.reset();
}

std::optional<MapPin> RecordingMapSurface::pin(MapPinId id) const
{
    auto it = m_pins.find(id);
    if (it == m_pins.end())
        return std::nullopt;
    return *it;
}

QList<MapPinId> RecordingMapSurface::pinIds() const
{
    QList<MapPinId> ids = m_pins.keys();
    std::stable_sort(ids.begin(), ids.end(), [this](MapPinId a, MapPinId b) {
        return m_pins[a].zPriority < m_pins[b].zPriority;
    });
    return ids;
}

MapLineId RecordingMapSurface::addLine(const MapLine& line)
{
    const MapLineId id = m_nextId++;
    m_lines.insert(id, line);
    log(Operation::Kind::addLine, id);
    return id;
}

void RecordingMapSurface::updateLine(MapLineId id, const MapLine& line)
{
    log(Operation::Kind::updateLine, id);
    if (m_lines.contains(id))
        m_lines[id] = line;
}

void RecordingMapSurface::setLineCoordinates(MapLineId id, const QList<LocationCoordinate>& coordinates)
{
    log(Operation::Kind::setLineCoordinates, id);
    if (m_lines.contains(id))
        m_lines[id].coordinates = coordinates;
}

void RecordingMapSurface::removeLine(MapLineId id)
{
    log(Operation::Kind::removeLine, id);
    m_lines.remove(id);
}

std::optional<MapLine> RecordingMapSurface::line(MapLineId id) const
{
    auto it = m_lines.find(id);
    if (it == m_lines.end())
        return std::nullopt;
    return *it;
}

QList<MapLineId> RecordingMapSurface::lineIds() const
{
    QList<MapLineId> ids = m_lines.keys();
    std::stable_sort(ids.begin(), ids.end(), [this](MapLineId a, MapLineId b) {
        return m_lines[a].zPriority < m_lines[b].zPriority;
    });
    return ids;
}

void RecordingMapSurface::setRegion(const CoordinateRegion& region, bool animated)
{
    log(Operation::Kind::setRegion, 0, animated);
    m_viewport.setRegion(region);
    scheduleRegionReport();
}

void RecordingMapSurface::setMapType(MapType type)
{
    log(Operation::Kind::setMapType);
    m_mapType = type;
}

void RecordingMapSurface::selectPin(MapPinId id, bool animated)
{
    log(Operation::Kind::selectPin, id, animated);
    if (!m_pins.contains(id) || m_selected == id)
        return;
    if (m_selected && m_delegate)
        m_delegate->mapPinDeselected(*m_selected);
    m_selected = id;
    if (m_delegate)
        m_delegate->mapPinSelected(id);
}

void RecordingMapSurface::deselectPin(MapPinId id, bool animated)
{
    log(Operation::Kind::deselectPin, id, animated);
    if (m_selected != id)
        return;
    m_selected.reset();
    if (m_delegate)
        m_delegate->mapPinDeselected(id);
}

QPointF RecordingMapSurface::pointForCoordinate(LocationCoordinate coordinate) const
{
    return m_viewport.pointForCoordinate(coordinate);
}

LocationCoordinate RecordingMapSurface::coordinateForPoint(QPointF point) const
{
    return m_viewport.coordinateForPoint(point);
}

std::optional<MapPinId> RecordingMapSurface::pinAt(QPointF point) const
{
    const QList<MapPinId> ids = pinIds();
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        const MapPin& p = m_pins[*it];
        if (pinRect(p, m_viewport.pointForCoordinate(p.coordinate)).contains(point))
            return *it;
    }
    return std::nullopt;
}

std::optional<MapLineHit> RecordingMapSurface::lineAt(QPointF point, double tolerancePoints,
                                                      const QList<MapLineId>& lines) const
{
    const MapPoint click = m_viewport.mapPointForPoint(point);
    const double limit = metersBetweenMapPoints(click, m_viewport.mapPointForPoint(point + QPointF(tolerancePoints, 0)));
    std::optional<MapLineHit> best;
    for (MapLineId id : lineIds()) {
        if (!lines.isEmpty() && !lines.contains(id))
            continue;
        QList<MapPoint> points;
        for (const LocationCoordinate& c : m_lines[id].coordinates)
            points.append(mapPointForCoordinate(c));
        if (auto hit = nearestPointOnPolyline(points, click, limit); hit && (!best || hit->distanceMeters < best->distanceMeters))
            best = MapLineHit{id, hit->segmentIndex, coordinateForMapPoint(hit->closest), hit->distanceMeters};
    }
    return best;
}

int RecordingMapSurface::countOf(Operation::Kind kind) const
{
    return int(std::count_if(m_operations.begin(), m_operations.end(), [kind](const Operation& o) { return o.kind == kind; }));
}

void RecordingMapSurface::click(QPointF point, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    if (m_delegate)
        m_delegate->mapClicked(point, m_viewport.coordinateForPoint(point), button, modifiers, pinAt(point));
}

void RecordingMapSurface::clickAt(LocationCoordinate coordinate, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    click(m_viewport.pointForCoordinate(coordinate), button, modifiers);
}

bool RecordingMapSurface::dragPin(MapPinId id, LocationCoordinate coordinate)
{
    if (!m_pins.contains(id) || !m_pins[id].draggable)
        return false;
    m_pins[id].coordinate = coordinate;
    if (m_delegate)
        m_delegate->mapPinDragEnded(id, coordinate);
    return true;
}

bool RecordingMapSurface::cancelPinDrag(MapPinId id)
{
    if (!m_pins.contains(id) || !m_pins[id].draggable)
        return false;
    if (m_delegate)
        m_delegate->mapPinDragCancelled(id);
    return true;
}

void RecordingMapSurface::userMoveTo(const CoordinateRegion& region)
{
    m_viewport.setRegion(region);
    if (m_delegate)
        m_delegate->mapRegionDidChange(m_viewport.region());
}

void RecordingMapSurface::hover(std::optional<QPointF> point)
{
    if (m_delegate)
        m_delegate->mapHoverMoved(point);
}

void RecordingMapSurface::scheduleRegionReport()
{
    if (m_regionReportPending)
        return;
    m_regionReportPending = true;
    QTimer::singleShot(0, this, [this] {
        m_regionReportPending = false;
        if (m_delegate)
            m_delegate->mapRegionDidChange(m_viewport.region());
    });
}

} // namespace orvex::test
