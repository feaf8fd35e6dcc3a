// Keeps the map surface in step with the window's map state: the pins, route lines, travelled line and annotations it
// shows, each updated for what changed.
#include "Orvex/Map/MapViewCoordinator.h"

#include "Orvex/Map/MapAnnotations.h"
#include "Orvex/Map/MapViewCoordinatorSupport.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Maps/MapRenderer.h"
#include "Orvex/Platform/Maps/MapViewport.h"

#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>

namespace orvex {

namespace {

using coordinator::squaredDistance;
using coordinator::toLocation;

// A shared copy of a line has the same point storage; a rebuilt line does not.
const void* lineIdentity(const MapRouteLine& line)
{
    return line.constData();
}

QList<LocationCoordinate> toLocations(const MapRouteLine& line)
{
    QList<LocationCoordinate> out;
    out.reserve(line.size());
    for (const CodableCoordinate& c : line)
        out.append(toLocation(c));
    return out;
}

// The lines of a route as one path; a line that starts where the previous one ended does not repeat the point.
qsizetype joinedPointCount(const QList<MapRouteLine>& lines)
{
    qsizetype count = 0;
    std::optional<CodableCoordinate> last;
    for (const MapRouteLine& line : lines) {
        if (line.isEmpty())
            continue;
        count += (last && line.first() == *last) ? line.size() - 1 : line.size();
        last = line.last();
    }
    return count;
}

// Half the width a waypoint pin takes on screen with its number: a six-digit number reaches well past the balloon's
// head, and neighbours kept apart by their heads alone read as one number. By the number's digits, measured once.
double waypointPinHalfWidth(int index)
{
    static std::array<double, 12> byDigits{};
    int digits = 1;
    for (qint64 n = qint64(index) + 1; n >= 10; n /= 10)
        ++digits;
    double& half = byDigits[std::min<size_t>(size_t(digits), byDigits.size() - 1)];
    if (half == 0)
        half = MapRenderer::pinPaintRect(routeWaypointPin(index, {}, false, false), QPointF(), false).width() / 2;
    return half;
}

// Lists of ids this long are let go of on a worker: each id is a shared string told it has one holder less.
constexpr qsizetype kReleaseIdsOnWorkerFrom = 20000;

bool movedEnough(LocationCoordinate from, LocationCoordinate to)
{
    // A hair under the threshold, so that a step of exactly 1e-7 survives the rounding of the subtraction.
    constexpr double limit = MapViewCoordinator::kMoveThreshold * (1 - 1e-6);
    return std::abs(from.latitude - to.latitude) >= limit || std::abs(from.longitude - to.longitude) >= limit;
}

} // namespace

MapViewCoordinator::MapViewCoordinator(MapSurface& map, const MapViewContainer& initial, Services services,
                                       QObject* parent)
    : QObject(parent), m_map(map), m_services(std::move(services)), m_parent(initial)
{
    m_map.setDelegate(this);
    m_map.setRegion({initial.centerCoordinate, initial.zoomLevel}, false);
}

MapViewCoordinator::~MapViewCoordinator()
{
    m_map.setDelegate(nullptr);
}

void MapViewCoordinator::update(const MapViewContainer& container)
{
    m_parent = container;
    if (m_map.mapType() != container.mapType)
        m_map.setMapType(container.mapType);
    updateMarkers();
    updateRouteCreationAnnotations();
    updateNavigationOverlays();
    updateTraveledOverlay();
    updateStopoverAnnotations();
    updateCloudPOIAnnotations();
    updateCloudRouteAnnotations();
    m_isCreatingRoute = container.isCreatingRoute;
    m_isRelocatingBookmark = container.isRelocatingBookmark;

    // Moves run after this update, as a user's would: the region report they cause finds the pins in place.
    if (container.navigateAction != m_lastNavigateAction) {
        m_lastNavigateAction = container.navigateAction;
        const CoordinateRegion region{container.centerCoordinate, container.zoomLevel};
        QTimer::singleShot(0, this, [this, region] { m_map.setRegion(regionFittedToClearArea(region), true); });
    }
    if (container.zoomAction == 0) {
        m_lastZoomAction = 0;
    } else if (container.zoomAction != m_lastZoomAction) {
        m_lastZoomAction = container.zoomAction;
        const double factor = container.zoomAction > 0 ? 0.5 : 2.0;
        QTimer::singleShot(0, this, [this, factor] {
            CoordinateRegion region = m_map.region();
            region.span.latitudeDelta = std::clamp(region.span.latitudeDelta * factor, 0.001, 180.0);
            region.span.longitudeDelta = std::clamp(region.span.longitudeDelta * factor, 0.001, 360.0);
            m_map.setRegion(region, true);
        });
    }
}

CoordinateRegion MapViewCoordinator::regionFittedToClearArea(const CoordinateRegion& region) const
{
    const QSizeF size = m_map.viewSize();
    const QRectF clear = m_clearArea ? m_clearArea().intersected(QRectF(QPointF(0, 0), size)) : QRectF();
    if (clear.isEmpty() || clear.size() == size)
        return region;
    // The zoom and centre that fit the region into the clear area, then the whole view around it: the region's
    // centre sits in the middle of the clear area rather than under a panel.
    MapViewport inside(clear.size());
    inside.setRegion(region);
    MapViewport whole(size);
    whole.setZoom(inside.zoom());
    const QPointF offset = QPointF(size.width() / 2, size.height() / 2) - clear.center();
    const MapPoint center = inside.center();
    whole.setCenter({center.x + offset.x() * whole.mapPointsPerPoint(), center.y + offset.y() * whole.mapPointsPerPoint()});
    return whole.region();
}

void MapViewCoordinator::moveIfNeeded(MapPinId pin, LocationCoordinate& held, LocationCoordinate coordinate)
{
    if (!movedEnough(held, coordinate))
        return;
    held = coordinate;
    m_map.movePin(pin, coordinate);
}

void MapViewCoordinator::removePins(QList<MapPinId> pins)
{
    for (MapPinId pin : pins)
        m_map.removePin(pin);
}

void MapViewCoordinator::updateMarkers()
{
    const MapViewContainer& c = m_parent;

    if (!c.simulatedLocation) {
        if (m_simulatedPin)
            m_map.removePin(*std::exchange(m_simulatedPin, std::nullopt));
    } else if (m_simulatedPin) {
        moveIfNeeded(*m_simulatedPin, m_simulatedCoordinate, *c.simulatedLocation);
    } else {
        m_simulatedCoordinate = *c.simulatedLocation;
        m_simulatedPin = m_map.addPin(simulatedLocationPin(m_simulatedCoordinate));
    }

    if (m_pendingTargetPins.size() != c.pendingTeleportTargets.size()) {
        for (const auto& [pin, coordinate] : std::as_const(m_pendingTargetPins))
            m_map.removePin(pin);
        m_pendingTargetPins.clear();
        for (LocationCoordinate target : c.pendingTeleportTargets)
            m_pendingTargetPins.append({m_map.addPin(pendingTeleportTargetPin(target)), target});
    } else {
        for (qsizetype i = 0; i < m_pendingTargetPins.size(); ++i)
            moveIfNeeded(m_pendingTargetPins[i].first, m_pendingTargetPins[i].second, c.pendingTeleportTargets[i]);
    }

    if (!c.targetLocation || c.selectedPOI) {
        if (m_targetPin)
            m_map.removePin(*std::exchange(m_targetPin, std::nullopt));
        m_lastTargetSymbolName.reset();
    } else {
        const QString title = c.targetLocationName.value_or(kTargetDefaultTitle);
        if (m_targetPin && m_lastTargetSymbolName != c.targetLocationSymbolName)
            m_map.removePin(*std::exchange(m_targetPin, std::nullopt));
        if (!m_targetPin) {
            m_targetCoordinate = *c.targetLocation;
            m_targetTitle = title;
            m_lastTargetSymbolName = c.targetLocationSymbolName;
            m_targetPin = m_map.addPin(targetPin(m_targetCoordinate, title, c.targetLocationSymbolName));
        } else {
            moveIfNeeded(*m_targetPin, m_targetCoordinate, *c.targetLocation);
            if (m_targetTitle != title) {
                m_targetTitle = title;
                m_map.updatePin(*m_targetPin, targetPin(m_targetCoordinate, title, c.targetLocationSymbolName));
            }
        }
    }

    if (!c.selectedPOI && m_poiPin)
        m_map.removePin(*std::exchange(m_poiPin, std::nullopt));
}

void MapViewCoordinator::updateRouteCreationAnnotations()
{
    const QList<LocationCoordinate>& waypoints = m_parent.routeCreationWaypoints;
    const QStringList& givenIds = m_parent.routeWaypointIds;
    // Lists handed on unchanged are shared copies and compare at once: a route of half a million points costs
    // nothing here until it changes.
    const bool listsChanged = waypoints != m_waypoints || givenIds != m_givenWaypointIds;
    if (listsChanged) {
        // Opening the editor hands on the shown route's points again, and a drop changes one: what both lists share
        // at their ends keeps its projections, and the rest of a drive is not placed again.
        const SharedEnds ends = m_waypointPoints.size() == m_waypoints.size() ? sharedEnds(m_waypoints, waypoints)
                                                                             : SharedEnds{};
        // A new route's points come projected when they were made on a worker: a drive's are not placed here.
        const QList<MapPoint>& projected = m_parent.routeWaypointMapPoints;
        if (projected.size() == waypoints.size() && ends.prefix + ends.suffix < waypoints.size() / 2)
            m_waypointPoints = projected;
        else
            updateMapPoints(m_waypointPoints, waypoints, ends);
        const bool sameCount = waypoints.size() == m_waypoints.size();
        // The ids handed on before may be held by nothing else now: a drive's are let go of on a worker.
        if (m_waypointIds.size() >= kReleaseIdsOnWorkerFrom)
            letGoOnWorker(std::pair(std::exchange(m_waypointIds, {}), std::exchange(m_givenWaypointIds, {})));
        m_waypoints = waypoints;
        m_givenWaypointIds = givenIds;
        if (givenIds.size() == waypoints.size()) {
            m_waypointIds = givenIds;
        } else {
            // Ids that do not match the points would pair a pin with the wrong waypoint: fresh ones until they agree.
            m_waypointIds.clear();
            m_waypointIds.reserve(waypoints.size());
            for (qsizetype i = 0; i < waypoints.size(); ++i)
                m_waypointIds.append(QStringLiteral("unmatched-%1").arg(++m_freshIdSerial));
        }
        // The runs that hold a changed point; every run after the first changed one when the count changed.
        const qsizetype count = m_waypointPoints.size();
        const qsizetype changedEnd = sameCount ? count - ends.suffix : count;
        m_waypointBlocks.resize((count + kWaypointBlock - 1) / kWaypointBlock);
        for (qsizetype from = ends.prefix / kWaypointBlock * kWaypointBlock; from < changedEnd; from += kWaypointBlock)
            m_waypointBlocks[from / kWaypointBlock] = boundingMapRect(m_waypointPoints.mid(from, kWaypointBlock));
    }
    const bool draggable = m_parent.isCreatingRoute;
    const bool looksChanged = draggable != m_waypointsDraggable || m_parent.traveledWaypointIds != m_waypointsTraveled;
    m_waypointsDraggable = draggable;
    m_waypointsTraveled = m_parent.traveledWaypointIds;
    syncWaypointPins(listsChanged, looksChanged);
}

MapViewCoordinator::ThinningView MapViewCoordinator::currentThinningView() const
{
    MapViewport viewport(m_map.viewSize());
    viewport.setRegion(m_map.region());
    return {viewport.pointsPerMapPoint(), viewport.visibleMapRect()};
}

bool MapViewCoordinator::thinningHolds(const ThinningView& view) const
{
    if (!m_thinning || m_thinning->editing != m_waypointsDraggable)
        return false;
    // A pan keeps the cells (they are fixed to the world), so only a zoom or leaving the window asks again.
    if (std::abs(view.scale / m_thinning->scale - 1) > 1e-9)
        return false;
    if (!m_thinning->windowed)
        return true;
    const MapRect& w = m_thinning->window;
    const MapRect& v = view.visible;
    const double dx = v.minX() - nearestWorldCopyX(w.minX(), v.minX());
    return dx >= 0 && dx + v.size.width <= w.size.width && v.minY() >= w.minY() && v.maxY() <= w.maxY();
}

QList<int> MapViewCoordinator::thinnedWaypointIndexes(const ThinningView& view, MapRect& window, bool& windowed) const
{
    const qsizetype count = m_waypointPoints.size();
    windowed = count > kUnwindowedWaypointCount;
    window = mapRectInset(view.visible, -view.visible.size.width, -view.visible.size.height);
    if (count == 0)
        return {};
    // Cells of a fixed size on screen, counted from the world's corner: the same pins are chosen wherever the map
    // is panned to, and zooming in shows the rest.
    const double cell = kWaypointCellPoints / view.scale;
    const qint64 cellsAround = std::max<qint64>(1, qint64(std::ceil(kMapWorldSize / cell)));
    const qint64 windowMinX = qint64(std::floor(window.minX() / cell)), windowMaxX = qint64(std::floor(window.maxX() / cell));
    const qint64 windowMinY = qint64(std::floor(window.minY() / cell)), windowMaxY = qint64(std::floor(window.maxY() / cell));
    const bool wholeWidth = windowMaxX - windowMinX + 1 >= cellsAround;
    const auto cellOf = [cell](MapPoint p) { return std::pair{qint64(std::floor(p.x / cell)), qint64(std::floor(p.y / cell))}; };
    const auto keyOf = [](std::pair<qint64, qint64> c) { return (quint64(c.first) << 32) ^ quint64(quint32(c.second)); };
    const auto inWindow = [&](std::pair<qint64, qint64> c) {
        if (!windowed)
            return true;
        if (c.second < windowMinY || c.second > windowMaxY)
            return false;
        if (wholeWidth)
            return true;
        const qint64 offset = ((c.first - windowMinX) % cellsAround + cellsAround) % cellsAround;
        return offset <= windowMaxX - windowMinX;
    };

    // The first and last points, and the selected pin, are always shown and keep their cells to themselves.
    QList<int> shown;
    QSet<quint64> taken;
    const auto keep = [&](int index) {
        const auto c = cellOf(m_waypointPoints[index]);
        taken.insert(keyOf(c));
        shown.append(index);
    };
    keep(0);
    keep(int(count - 1));
    if (const std::optional<MapPinId> selected = m_map.selectedPin())
        for (const WaypointPin& p : m_routeCreationPins)
            if (p.pin == *selected && p.index < count)
                keep(p.index);
    // The waypoint the user last dragged stays where it was dropped, in view, whatever is around it.
    if (m_draggedWaypoint) {
        const auto& [index, id] = *m_draggedWaypoint;
        if (index < count && m_waypointIds.at(index) == id)
            keep(index);
        else if (const qsizetype found = m_waypointIds.indexOf(id); found >= 0)
            keep(int(found));
    }
    const qsizetype mustShow = shown.size();
    // Elsewhere the first point of each cell stands for the cell. A recorded track stays in a cell for many
    // points in a row: those cost one comparison each.
    // Runs of points wholly outside the window's cells are skipped: at street zoom a drive is mostly elsewhere.
    const double cellsMinX = double(windowMinX) * cell, cellsMaxX = double(windowMaxX + 1) * cell;
    const double cellsMinY = double(windowMinY) * cell, cellsMaxY = double(windowMaxY + 1) * cell;
    const auto blockOutside = [&](const MapRect& block) {
        if (!windowed)
            return false;
        if (block.maxY() < cellsMinY || block.minY() >= cellsMaxY)
            return true;
        if (wholeWidth || block.size.width >= kMapWorldSize / 2)
            return false;
        // Longitudes repeat: the block's copy nearest the window decides.
        const double shift = nearestWorldCopyX(block.minX(), (cellsMinX + cellsMaxX) / 2) - block.minX();
        for (const double copy : {shift - kMapWorldSize, shift, shift + kMapWorldSize})
            if (block.maxX() + copy >= cellsMinX && block.minX() + copy < cellsMaxX)
                return false;
        return true;
    };
    // While a route is built or edited, a pin the user may want to grab or delete stays as long as the pins fit:
    // thinning is for a crowd (a recorded drive seen from afar), not for two pins a finger's width apart.
    if (m_waypointsDraggable) {
        QList<int> all;
        for (int i = 0; i < int(count) && all.size() <= kEditorPinsShownUpTo; ++i) {
            if (i % kWaypointBlock == 0 && blockOutside(m_waypointBlocks[i / kWaypointBlock])) {
                i += int(kWaypointBlock) - 1;
                continue;
            }
            if (inWindow(cellOf(m_waypointPoints[i])))
                all.append(i);
        }
        if (all.size() <= kEditorPinsShownUpTo) {
            all += shown;
            std::sort(all.begin(), all.end());
            all.erase(std::unique(all.begin(), all.end()), all.end());
            return all;
        }
    }
    std::optional<quint64> previous;
    for (int i = 0; i < int(count); ++i) {
        if (i % kWaypointBlock == 0) {
            const MapRect& block = m_waypointBlocks[i / kWaypointBlock];
            if (blockOutside(block)) {
                i += int(kWaypointBlock) - 1;
                previous.reset();
                continue;
            }
            // A block within one cell (a drive seen from afar) is its first point: the rest share its cell.
            const auto low = cellOf(block.origin), high = cellOf({block.maxX(), block.maxY()});
            if (low == high && cellOf(m_waypointPoints[i]) == low) {
                const qint64 blockEnd = std::min<qint64>(qint64(i) + kWaypointBlock, count);
                const quint64 key = keyOf(low);
                if (previous != key && inWindow(low) && !taken.contains(key)) {
                    taken.insert(key);
                    shown.append(i);
                }
                previous = key;
                i = int(blockEnd) - 1;
                continue;
            }
        }
        const auto c = cellOf(m_waypointPoints[i]);
        const quint64 key = keyOf(c);
        if (previous == key)
            continue;
        previous = key;
        if (!inWindow(c) || taken.contains(key))
            continue;
        taken.insert(key);
        shown.append(i);
    }
    // One pin per cell still lets two pins meet across the edge between cells: a pin that would cover part of one
    // already kept nearby stands down too, side by side as far as their numbers reach. The pins that must show
    // come first and always stay.
    const double apart = kWaypointSeparationPoints / view.scale;
    const double widest = waypointPinHalfWidth(int(count - 1));
    QHash<quint64, QList<int>> kept;
    QList<int> result;
    result.reserve(shown.size());
    for (qsizetype k = 0; k < shown.size(); ++k) {
        const int index = shown[k];
        const MapPoint p = m_waypointPoints[index];
        const auto c = cellOf(p);
        const double half = waypointPinHalfWidth(index);
        const qint64 reach = qint64(std::ceil(std::max(kWaypointSeparationPoints, half + widest) / kWaypointCellPoints));
        bool clear = k < mustShow;
        if (!clear) {
            clear = true;
            for (qint64 dy = -1; dy <= 1 && clear; ++dy)
                for (qint64 dx = -reach; dx <= reach && clear; ++dx)
                    for (const int other : kept.value(keyOf({c.first + dx, c.second + dy}))) {
                        const MapPoint q = m_waypointPoints[other];
                        const double side = std::max(kWaypointSeparationPoints, half + waypointPinHalfWidth(other));
                        if (std::abs(p.x - q.x) < side / view.scale && std::abs(p.y - q.y) < apart) {
                            clear = false;
                            break;
                        }
                    }
        }
        if (clear) {
            kept[keyOf(c)].append(index);
            result.append(index);
        }
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

void MapViewCoordinator::syncWaypointPins(bool listsChanged, bool looksChanged)
{
    const ThinningView view = currentThinningView();
    const bool rethin = listsChanged || !thinningHolds(view);
    const bool resync = std::exchange(m_waypointsResync, false);
    if (!rethin && !looksChanged && !resync)
        return;
    QList<int> shown;
    if (rethin) {
        Thinning thinning{view.scale, MapRect::null(), false, m_waypointsDraggable};
        shown = thinnedWaypointIndexes(view, thinning.window, thinning.windowed);
        m_thinning = thinning;
    } else {
        shown = m_routeCreationPins.keys();
    }
    const bool draggable = m_waypointsDraggable;
    const auto look = [](const WaypointPin& p) { return routeWaypointPin(p.index, p.coordinate, p.traveled, p.draggable); };

    // Pins no longer chosen go first, so the ids of the ones added are fresh.
    QMap<int, WaypointPin> next;
    for (auto it = m_routeCreationPins.cbegin(); it != m_routeCreationPins.cend(); ++it)
        if (!std::binary_search(shown.cbegin(), shown.cend(), it.key()))
            m_map.removePin(it->pin);
    for (const int i : std::as_const(shown)) {
        const QString& id = m_waypointIds.at(i);
        // The pins of a route's waypoints stand at their place in the route when it has nothing but waypoints.
        const bool traveled = m_waypointsTraveled.contains(id, i);
        auto it = m_routeCreationPins.find(i);
        if (it == m_routeCreationPins.end() || it->waypointId != id) {
            if (it != m_routeCreationPins.end())
                m_map.removePin(it->pin);
            WaypointPin p{0, id, i, m_waypoints.at(i), traveled, draggable};
            p.pin = m_map.addPin(look(p));
            next.insert(i, p);
            continue;
        }
        WaypointPin p = *it;
        moveIfNeeded(p.pin, p.coordinate, m_waypoints.at(i));
        if (p.traveled != traveled || p.draggable != draggable) {
            p.traveled = traveled;
            p.draggable = draggable;
            m_map.updatePin(p.pin, look(p));
        }
        next.insert(i, p);
    }
    m_routeCreationPins = std::move(next);
}

void MapViewCoordinator::updateNavigationOverlays()
{
    const QList<MapRouteLine>& lines = m_parent.navigationRoutePolylines;
    // A line going away is handed the points of one coming instead: the editor shows a drive drawn as one line as
    // its legs joined, the same points, and a line that takes them in place projects none of them again.
    QList<MapLineId> spare;
    if (lines.size() > kJoinedLineCount || !m_joinedSource.isEmpty()) {
        if (lines.size() > kJoinedLineCount) {
            if (m_joinedSource.isEmpty())
                for (const NavigationLine& old : std::as_const(m_navigationLines))
                    m_joinedLines.append(old.id);
            else
                for (const NavigationLine& old : std::as_const(m_navigationLines))
                    m_map.removeLine(old.id);
            m_navigationLines.clear();
            updateJoinedNavigationOverlays();
            return;
        }
        spare = std::exchange(m_joinedLines, {});
        if (QList<MapRouteLine> joined = std::exchange(m_joinedSource, {}); !joined.isEmpty())
            letGoOnWorker(std::move(joined));
        ++m_joinGeneration;   // a join still running is not wanted any more
    }
    if (spare.isEmpty() && lines.size() == m_navigationLines.size()) {
        bool same = true;
        for (qsizetype i = 0; i < lines.size() && same; ++i)
            same = lineIdentity(lines[i]) == lineIdentity(m_navigationLines[i].line);
        if (same)
            return;
    }
    QHash<const void*, MapLineId> kept;
    for (const NavigationLine& old : std::as_const(m_navigationLines))
        kept.insert(lineIdentity(old.line), old.id);
    QList<NavigationLine> next;
    next.reserve(lines.size());
    QList<qsizetype> added;
    for (const MapRouteLine& line : lines) {
        const void* identity = lineIdentity(line);
        if (auto it = kept.find(identity); it != kept.end()) {
            next.append({line, it.value()});
            kept.erase(it);
        } else {
            added.append(next.size());
            next.append({line, 0});
        }
    }
    for (MapLineId stale : std::as_const(kept))
        spare.append(stale);
    for (const qsizetype i : std::as_const(added)) {
        if (spare.isEmpty()) {
            next[i].id = m_map.addLine({toLocations(next[i].line), navigationLineStyle(), kNavigationLineZ});
        } else {
            next[i].id = spare.takeFirst();
            m_map.setLineCoordinates(next[i].id, toLocations(next[i].line));
        }
    }
    for (MapLineId stale : std::as_const(spare))
        m_map.removeLine(stale);
    m_navigationLines = std::move(next);
}

namespace {
// A joined run this long is projected on the worker that joined it.
constexpr qsizetype kProjectJoinedRunFrom = 10000;
// The points such a run has room for beyond its own: stopovers and waypoints added while the drive is edited.
constexpr qsizetype kJoinedRunRoom = 1024;

// A line per run of legs that meet end to start.
QList<QList<LocationCoordinate>> joinedRuns(const QList<MapRouteLine>& lines)
{
    QList<QList<LocationCoordinate>> runs;
    QList<LocationCoordinate> run;
    qsizetype total = 0;
    for (const MapRouteLine& line : lines)
        total += line.size();
    run.reserve(total);
    for (const MapRouteLine& line : lines) {
        if (line.isEmpty())
            continue;
        qsizetype from = 0;
        if (!run.isEmpty()) {
            if (toLocation(line.first()) == run.last())
                from = 1;
            else
                runs.append(std::exchange(run, {}));
        }
        for (qsizetype i = from; i < line.size(); ++i)
            run.append(toLocation(line[i]));
    }
    if (!run.isEmpty())
        runs.append(std::move(run));
    return runs;
}
} // namespace

void MapViewCoordinator::updateJoinedNavigationOverlays()
{
    const QList<MapRouteLine>& lines = m_parent.navigationRoutePolylines;
    // The same shared list compares at once (drawn, or being joined); a changed one is drawn again whole (a recorded
    // track is rarely edited).
    if (lines == m_joinedSource)
        return;
    // The lines handed on before are often held by nothing else any more: a drive's half a million are let go of on
    // a worker, not one by one on the window's thread.
    if (QList<MapRouteLine> before = std::exchange(m_joinedSource, lines); !before.isEmpty())
        letGoOnWorker(std::move(before));
    // A drive of half a million legs is one line on the map, not half a million; the joining runs on a worker and
    // the line is drawn when it is ready. The lines shown stay until then and take the new runs in place: an edit
    // moves a few points of a drive, and the map projects and paints only those.
    const quint64 generation = ++m_joinGeneration;
    // What each shown line holds now, shared: the worker tells from it which runs are new and which an edit only
    // touched.
    QList<QList<LocationCoordinate>> shownRuns;
    for (MapLineId id : std::as_const(m_joinedLines)) {
        const std::optional<MapLine> shown = m_map.line(id);
        shownRuns.append(shown ? shown->coordinates : QList<LocationCoordinate>{});
    }
    auto join = [](QPointer<MapViewCoordinator> self, QList<MapRouteLine> lines,
                   QList<QList<LocationCoordinate>> shownRuns, quint64 generation) -> QCoro::Task<> {
        struct Joined {
            QList<QList<LocationCoordinate>> runs;
            QList<QList<MapPoint>> points;  // empty where the map is better left to project what changed
        };
        auto joining = runInBackground([lines, shownRuns = std::exchange(shownRuns, {})] {
            Joined joined{joinedRuns(lines), {}};
            joined.points.resize(joined.runs.size());
            // A long run that is new, or mostly new, is projected here: on the window's thread a drive's line takes
            // tens of milliseconds. One an edit only touched keeps the projections the map has and projects the rest,
            // unless that rest is long itself (two runs joined again by the road of a deleted point's neighbours):
            // its copy and projections in fresh memory would cost the window's thread as much.
            for (qsizetype i = 0; i < joined.runs.size(); ++i) {
                const QList<LocationCoordinate>& run = joined.runs[i];
                if (run.size() < kProjectJoinedRunFrom)
                    continue;
                const SharedEnds ends = i < shownRuns.size() ? sharedEnds(shownRuns[i], run) : SharedEnds{};
                const qsizetype changed = run.size() - ends.prefix - ends.suffix;
                if (ends.prefix + ends.suffix < run.size() / 2 || changed >= kProjectJoinedRunFrom) {
                    joined.points[i] = mapPointsForCoordinatesOnThisThread(run);
                    // Room for the points a few edits put in (stopovers), made here: grown on the window's
                    // thread, a drive's projections would be copied whole and their fresh pages touched there.
                    joined.points[i].reserve(run.size() + kJoinedRunRoom);
                }
            }
            return joined;
        });
        Joined joined = co_await joining;
        letGoOnWorker(std::exchange(lines, {}));
        if (!self || generation != self->m_joinGeneration)
            co_return;
        QList<MapLineId>& shown = self->m_joinedLines;
        for (qsizetype i = 0; i < joined.runs.size(); ++i) {
            // Runs left to the map have no points here, and the map projects them itself.
            const QList<MapPoint>& points = joined.points[i];
            if (i < shown.size())
                self->m_map.setProjectedLineCoordinates(shown[i], joined.runs[i], points);
            else
                shown.append(self->m_map.addProjectedLine(
                    {std::move(joined.runs[i]), navigationLineStyle(), kNavigationLineZ}, points));
        }
        while (shown.size() > joined.runs.size())
            self->m_map.removeLine(shown.takeLast());
    };
    detachTask(join(QPointer<MapViewCoordinator>(this), lines, std::move(shownRuns), generation), "路線軌跡合併");
}

void MapViewCoordinator::updateTraveledOverlay()
{
    const TraveledPath& traveled = m_parent.playbackTraveledCoordinates;
    const auto dropOverlay = [this] {
        if (m_traveledLine)
            m_map.removeLine(*std::exchange(m_traveledLine, std::nullopt));
        m_traveledSkeleton = nullptr;
        m_traveledShown = {};
    };
    if (traveled.isEmpty()) {
        dropOverlay();
        return;
    }
    const QList<MapRouteLine>& lines = m_parent.navigationRoutePolylines;
    const void* skeleton = lines.isEmpty() ? nullptr : lineIdentity(lines.first());
    if (!m_traveledLine || m_traveledSkeleton != skeleton) {
        dropOverlay();
        // Only a route of at least two points gets a travelled line: nothing to follow otherwise.
        if (lines.isEmpty() || joinedPointCount(lines) < 2)
            return;
        m_traveledSkeleton = skeleton;
        m_traveledLine = m_map.addLine({{}, traveledLineStyle(), kTraveledLineZ});
        // Played, or dragged along with the progress slider, the line comes to hold the whole route (and the
        // point between two of its vertices): it grows where it is instead of being copied at every doubling.
        m_map.reserveLinePoints(*m_traveledLine, joinedPointCount(lines) + 1);
    }
    if (traveled == m_traveledShown)
        return;
    const TraveledPath before = std::exchange(m_traveledShown, traveled);
    // Fewer than two travelled points draw nothing; the line stays for the next step.
    if (traveled.size() < 2) {
        m_traveledShown = {};
        m_map.setLineCoordinates(*m_traveledLine, {});
        return;
    }
    const QList<CodableCoordinate>& points = traveled.vertices();
    const bool samePoints = !before.isEmpty() && before.vertices().constData() == points.constData()
                            && before.vertices().size() == points.size();
    // The same measured points, further along or back: the line keeps the vertices both reach and takes the rest,
    // so a step of a drive of half a million points hands over a few.
    const qsizetype keep = samePoints ? std::min(before.vertexCount(), traveled.vertexCount()) : 0;
    QList<LocationCoordinate> tail;
    tail.reserve(traveled.size() - keep);
    for (qsizetype i = keep; i < traveled.vertexCount(); ++i)
        tail.append(toLocation(points[i]));
    if (const std::optional<CodableCoordinate> end = traveled.tail())
        tail.append(toLocation(*end));
    if (samePoints)
        m_map.replaceLineTail(*m_traveledLine, keep, tail);
    else
        m_map.setLineCoordinates(*m_traveledLine, tail);
}

void MapViewCoordinator::updateStopoverAnnotations()
{
    const QList<Waypoint>& stopovers = m_parent.stopoverAnnotationData;
    // The first stopover of each id, so that following them is one pass and not a search per pin.
    QHash<QString, LocationCoordinate> newIds;
    newIds.reserve(stopovers.size());
    for (const Waypoint& s : stopovers)
        if (!newIds.contains(s.id))
            newIds.insert(s.id, toLocation(s.coordinate));
    QSet<QString> oldIds;
    QList<StopoverPin> kept;
    for (const StopoverPin& p : std::as_const(m_stopoverPins)) {
        oldIds.insert(p.stopoverId);
        if (newIds.contains(p.stopoverId))
            kept.append(p);
        else
            m_map.removePin(p.pin);
    }
    m_stopoverPins = std::move(kept);
    for (const Waypoint& s : stopovers) {
        if (oldIds.contains(s.id))
            continue;
        oldIds.insert(s.id);
        const bool traveled = m_parent.traveledWaypointIds.contains(s.id);
        StopoverPin p{0, s.id, s.name, toLocation(s.coordinate), traveled};
        p.pin = m_map.addPin(stopoverPin(p.name, p.coordinate, traveled));
        m_stopoverPins.append(p);
    }
    for (StopoverPin& p : m_stopoverPins) {
        if (const auto it = newIds.constFind(p.stopoverId); it != newIds.cend())
            moveIfNeeded(p.pin, p.coordinate, it.value());
        const bool traveled = m_parent.traveledWaypointIds.contains(p.stopoverId);
        if (traveled != p.traveled) {
            p.traveled = traveled;
            m_map.updatePin(p.pin, stopoverPin(p.name, p.coordinate, traveled));
        }
    }
}

void MapViewCoordinator::updateCloudPOIAnnotations()
{
    QSet<QString> newIds;
    for (const CloudPOIPinData& poi : m_parent.cloudPOIAnnotationData)
        newIds.insert(poi.id);
    for (auto it = m_cloudPOIPins.begin(); it != m_cloudPOIPins.end();) {
        if (newIds.contains(it.key())) {
            ++it;
            continue;
        }
        m_map.removePin(it->pin);
        m_cloudPOIByPin.remove(it->pin);
        it = m_cloudPOIPins.erase(it);
    }
    for (const CloudPOIPinData& poi : m_parent.cloudPOIAnnotationData) {
        const LocationCoordinate coordinate{poi.lat, poi.lng};
        if (auto it = m_cloudPOIPins.find(poi.id); it != m_cloudPOIPins.end()) {
            // Title, symbol and tags of a pin on the map stay as they were made.
            moveIfNeeded(it->pin, it->coordinate, coordinate);
            continue;
        }
        std::optional<QString> symbol;
        if (auto s = m_parent.cloudPOIResolvedSymbols.constFind(poi.id); s != m_parent.cloudPOIResolvedSymbols.cend())
            symbol = s.value();
        const MapPinId pin = m_map.addPin(cloudPOIPin(poi.title, symbol, poi.tags, coordinate));
        m_cloudPOIPins.insert(poi.id, {pin, coordinate});
        m_cloudPOIByPin.insert(pin, poi.id);
    }
}

void MapViewCoordinator::updateCloudRouteAnnotations()
{
    QSet<QString> newIds;
    for (const CloudRoutePinData& route : m_parent.cloudRouteAnnotationData)
        newIds.insert(route.id);
    for (auto it = m_cloudRoutePins.begin(); it != m_cloudRoutePins.end();) {
        if (newIds.contains(it.key())) {
            ++it;
            continue;
        }
        m_map.removePin(it->pin);
        m_cloudRouteByPin.remove(it->pin);
        it = m_cloudRoutePins.erase(it);
    }
    for (const CloudRoutePinData& route : m_parent.cloudRouteAnnotationData) {
        const LocationCoordinate coordinate{route.startLat, route.startLng};
        if (auto it = m_cloudRoutePins.find(route.id); it != m_cloudRoutePins.end()) {
            moveIfNeeded(it->pin, it->coordinate, coordinate);
            continue;
        }
        const MapPinId pin = m_map.addPin(cloudRoutePin(route.name, route.waypointCount, route.tags, coordinate));
        m_cloudRoutePins.insert(route.id, {pin, coordinate});
        m_cloudRouteByPin.insert(pin, route.id);
    }
}

QList<MapPinId> MapViewCoordinator::routeWaypointPinIds() const
{
    QList<MapPinId> out;
    out.reserve(m_routeCreationPins.size());
    for (const WaypointPin& p : m_routeCreationPins)
        out.append(p.pin);
    return out;
}

QList<MapLineId> MapViewCoordinator::navigationLineIds() const
{
    QList<MapLineId> out = m_joinedLines;
    for (const NavigationLine& l : m_navigationLines)
        out.append(l.id);
    return out;
}

} // namespace orvex
