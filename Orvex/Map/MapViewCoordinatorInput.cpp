// The coordinator's answers to what the user does on the map: a region change, a click, a pin chosen or dropped,
// what lies under the pointer, and the point-of-interest look-ups a click starts.
#include "Orvex/Map/MapViewCoordinator.h"

#include "Orvex/Map/MapAnnotations.h"
#include "Orvex/Map/MapViewCoordinatorSupport.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Maps/LineHitTest.h"
#include "Orvex/Platform/Maps/MapRenderer.h"
#include "Orvex/Platform/Maps/MapViewport.h"
#include "Orvex/Platform/Maps/PointOfInterestSearch.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvex {

using coordinator::squaredDistance;
using coordinator::toLocation;

// --- the surface's reports -------------------------------------------------------------------------------------

void MapViewCoordinator::mapRegionDidChange(const CoordinateRegion& region)
{
    QPointer<MapViewCoordinator> self(this);
    if (m_parent.onRegionChanged)
        m_parent.onRegionChanged(region);
    if (self && m_parent.onHeadingChanged)
        m_parent.onHeadingChanged(m_map.heading());
    // A zoom changes which waypoints stand for their cells.
    if (self)
        syncWaypointPins(false, false);
}

void MapViewCoordinator::mapPinSelected(MapPinId pin)
{
    std::function<void(const QString&)> report;
    QString id;
    if (auto it = m_cloudPOIByPin.constFind(pin); it != m_cloudPOIByPin.cend()) {
        report = m_parent.onCloudPOISelected;
        id = it.value();
    } else if (auto route = m_cloudRouteByPin.constFind(pin); route != m_cloudRouteByPin.cend()) {
        report = m_parent.onCloudRouteSelected;
        id = route.value();
    } else {
        return;
    }
    if (report)
        report(id);
    // A marketplace pin never stays selected, so the next click on it opens it again.
    QTimer::singleShot(0, this, [this, pin] { m_map.deselectPin(pin, false); });
}

void MapViewCoordinator::mapPinDragEnded(MapPinId pin, LocationCoordinate coordinate)
{
    for (StopoverPin& p : m_stopoverPins) {
        if (p.pin != pin)
            continue;
        // The pin sits where it was dropped until the model says otherwise at the next update.
        p.coordinate = coordinate;
        if (m_parent.onMoveStopover)
            m_parent.onMoveStopover(p.stopoverId, coordinate);
        return;
    }
    for (WaypointPin& p : m_routeCreationPins) {
        if (p.pin != pin)
            continue;
        p.coordinate = coordinate;
        // The next state puts the pin where the model has the waypoint, whether or not the model took the move.
        m_waypointsResync = true;
        m_draggedWaypoint = {p.index, p.waypointId};
        if (m_parent.onMoveWaypoint)
            m_parent.onMoveWaypoint(p.index, coordinate);
        return;
    }
}

void MapViewCoordinator::mapHoverMoved(std::optional<QPointF> point)
{
    if (!m_setCursor)
        return;
    if (!point) {
        m_setCursor(Qt::ArrowCursor);
        return;
    }
    if (!m_parent.isCreatingRoute)
        return;
    m_setCursor(hitTestStopover(*point) ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void MapViewCoordinator::mapClicked(QPointF point, LocationCoordinate coordinate, Qt::MouseButton button,
                                    Qt::KeyboardModifiers modifiers, std::optional<MapPinId> pin)
{
    if (button == Qt::RightButton) {
        handleRightClick(point, coordinate);
        return;
    }
    if (button != Qt::LeftButton)
        return;
    // A plain click on a pin is the pin's own: it selects it and opens its callout, and sets no target under it.
    if (pin && !(modifiers & (Qt::ControlModifier | Qt::ShiftModifier)))
        return;
    handleLeftClick(point, coordinate, modifiers);
}

void MapViewCoordinator::handleLeftClick(QPointF point, LocationCoordinate coordinate, Qt::KeyboardModifiers modifiers)
{
    const MapViewContainer& c = m_parent;
    if ((modifiers & Qt::ControlModifier) && c.onTeleport) {
        c.onTeleport(coordinate);
        return;
    }
    if ((modifiers & Qt::ShiftModifier) && c.isBookmarkTeleportMode) {
        if (const std::optional<int> index = hitTestPendingTarget(point)) {
            if (c.onRemovePendingTarget)
                c.onRemovePendingTarget(*index);
        } else if (c.onAppendPendingTarget) {
            c.onAppendPendingTarget(coordinate);
        }
        return;
    }
    if (m_isCreatingRoute) {
        // A click on the route's own line adds no waypoint: stopovers are made from the route menu.
        if (!hitTestRouteLine(point) && c.onSingleClick)
            c.onSingleClick(coordinate);
        return;
    }
    if (m_isRelocatingBookmark) {
        if (c.onSingleClick)
            c.onSingleClick(coordinate);
        detachTask(lookUpPointOfInterestForRelocation(coordinate), "point of interest at a moved place");
        return;
    }
    if (c.suppressMapInteraction)
        return;
    detachTask(lookUpPointOfInterest(coordinate), "point of interest under a click");
}

void MapViewCoordinator::handleRightClick(QPointF point, LocationCoordinate coordinate)
{
    if (m_isCreatingRoute) {
        showRouteEditingMenu(point);
        return;
    }
    if (!m_parent.onTeleport || m_parent.suppressMapInteraction || !m_menuPresenter)
        return;
    QPointer<MapViewCoordinator> self(this);
    // Each action runs the closure the latest container holds when it is chosen, not the one of this click.
    const auto withCoordinate = [self, coordinate](auto member) {
        return [self, coordinate, member] {
            if (self && self->m_parent.*member)
                (self->m_parent.*member)(coordinate);
        };
    };
    Menu menu{QStringLiteral("地圖操作"), {}};
    menu.items.append({QStringLiteral("標記此點"), withCoordinate(&MapViewContainer::onMarkLocation)});
    menu.items.append({QStringLiteral("瞬移到此點"), withCoordinate(&MapViewContainer::onTeleport)});
    menu.items.append(MenuItem{});
    menu.items.append({QStringLiteral("儲存為標記"), withCoordinate(&MapViewContainer::onSaveAsBookmark)});
    menu.items.append({QStringLiteral("複製座標"), [self, coordinate] {
                           if (self)
                               self->copyCoordinate(coordinate);
                       }});
    menu.items.append(MenuItem{});
    menu.items.append({QStringLiteral("清除地圖"), [self] {
                           if (self && self->m_parent.onClearMarkers)
                               self->m_parent.onClearMarkers();
                       }});
    m_menuPresenter(menu, point);
}

void MapViewCoordinator::showRouteEditingMenu(QPointF point)
{
    if (!m_menuPresenter)
        return;
    QPointer<MapViewCoordinator> self(this);
    Menu menu{QStringLiteral("停靠點操作"), {}};
    if (const std::optional<int> index = hitTestRouteWaypoint(point)) {
        menu.items.append({QStringLiteral("刪除必經點"), [self, index = *index] {
                               if (self && self->m_parent.onDeleteWaypoint)
                                   self->m_parent.onDeleteWaypoint(index);
                           }});
    } else if (const std::optional<QString> stopover = hitTestStopover(point)) {
        menu.items.append({QStringLiteral("刪除停靠點"), [self, id = *stopover] {
                               if (self && self->m_parent.onDeleteStopover)
                                   self->m_parent.onDeleteStopover(id);
                           }});
    } else if (const auto hit = hitTestRouteLine(point)) {
        menu.items.append({QStringLiteral("建立停靠點"), [self, hit = *hit] {
                               if (self && self->m_parent.onCreateStopover)
                                   self->m_parent.onCreateStopover(hit.first, hit.second);
                           }});
    }
    if (!menu.items.isEmpty())
        m_menuPresenter(menu, point);
}

void MapViewCoordinator::copyCoordinate(LocationCoordinate coordinate)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(formatCoordinate(coordinate));
    }
    if (m_parent.onCopyCoordinate)
        m_parent.onCopyCoordinate(coordinate);
}

// --- hit tests ---------------------------------------------------------------------------------------------------

std::optional<int> MapViewCoordinator::hitTestPendingTarget(QPointF point) const
{
    std::optional<int> best;
    double bestDistance = kPendingTargetHitPoints * kPendingTargetHitPoints;
    for (qsizetype i = 0; i < m_parent.pendingTeleportTargets.size(); ++i) {
        const double d = squaredDistance(m_map.pointForCoordinate(m_parent.pendingTeleportTargets[i]), point);
        if (d <= bestDistance && (!best || d < bestDistance)) {
            best = int(i);
            bestDistance = d;
        }
    }
    return best;
}

std::optional<int> MapViewCoordinator::hitTestRouteWaypoint(QPointF point) const
{
    // The whole pin is the waypoint's, its round head as much as its tip: the pin drawn on top under the pointer
    // is the one the user points at, even where another pin's tip lies nearer.
    if (const std::optional<MapPinId> pin = m_map.pinAt(point))
        for (const WaypointPin& p : m_routeCreationPins)
            if (p.pin == *pin)
                return p.index;
    for (const WaypointPin& p : m_routeCreationPins) {
        if (squaredDistance(m_map.pointForCoordinate(p.coordinate), point)
            <= kRouteWaypointHitPoints * kRouteWaypointHitPoints)
            return p.index;
    }
    return std::nullopt;
}

std::optional<QString> MapViewCoordinator::hitTestStopover(QPointF point) const
{
    for (const StopoverPin& p : m_stopoverPins) {
        if (squaredDistance(m_map.pointForCoordinate(p.coordinate), point) <= kStopoverHitPoints * kStopoverHitPoints)
            return p.stopoverId;
    }
    return std::nullopt;
}

std::optional<std::pair<LocationCoordinate, int>> MapViewCoordinator::hitTestRouteLine(QPointF point) const
{
    const MapPoint click = mapPointForCoordinate(m_map.coordinateForPoint(point));
    const double limit = metersBetweenMapPoints(
        click, mapPointForCoordinate(m_map.coordinateForPoint(point + QPointF(kRouteLineHitPoints, 0))));
    std::optional<std::pair<LocationCoordinate, int>> best;
    double bestMeters = limit;
    // A line that stays farther than the limit from the click in latitude or longitude is passed over before any
    // of it is projected: a click on a recorded drive's map otherwise projects half a million legs. The reach in
    // degrees is taken twice over (a degree of latitude is at least 110.5 km; a degree of longitude shrinks with
    // the cosine, taken where the line may be nearest the pole).
    const LocationCoordinate at = m_map.coordinateForPoint(point);
    const double latitudeReach = 2 * limit / 110'500.0;
    const double poleward = std::min(89.0, std::abs(at.latitude) + latitudeReach);
    const double longitudeReach = 2 * limit / (111'320.0 * std::cos(poleward * std::numbers::pi / 180.0));
    const auto within = [&](const MapRouteLine& line) {
        const CoordinateBounds b = boundsOf(line);
        // A line over the 180th meridian spans most longitudes by the numbers: it is always looked at. The click's
        // longitude is taken a turn either way too: beside that meridian the map may give it past ±180.
        const auto alongside = [&](double longitude) {
            return b.east - b.west > 180 || (longitude >= b.west - longitudeReach && longitude <= b.east + longitudeReach);
        };
        return at.latitude >= b.south - latitudeReach && at.latitude <= b.north + latitudeReach
               && (alongside(at.longitude) || alongside(at.longitude + 360) || alongside(at.longitude - 360));
    };
    const QList<MapRouteLine>& lines = m_parent.navigationRoutePolylines;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].size() < 2 || !within(lines[i]))
            continue;
        QList<MapPoint> points;
        points.reserve(lines[i].size());
        for (const CodableCoordinate& c : lines[i])
            points.append(mapPointForCoordinate(toLocation(c)));
        const std::optional<PolylineHit> hit = nearestPointOnPolyline(points, click, bestMeters);
        if (hit && hit->distanceMeters < bestMeters) {
            bestMeters = hit->distanceMeters;
            best = std::pair{coordinateForMapPoint(hit->closest), int(i)};
        }
    }
    return best;
}

// --- points of interest ------------------------------------------------------------------------------------------

std::optional<MapItem> MapViewCoordinator::nearestMapItem(const QList<MapItem>& items, LocationCoordinate coordinate,
                                                          double meters)
{
    std::optional<MapItem> best;
    double bestDistance = 0;
    for (const MapItem& item : items) {
        const double d = distanceMeters(item.coordinate, coordinate);
        if (!best || d < bestDistance) {
            best = item;
            bestDistance = d;
        }
    }
    if (!best || bestDistance > meters)
        return std::nullopt;
    return best;
}

std::optional<PointsOfInterestRequest> MapViewCoordinator::makePointOfInterestRequest(LocationCoordinate coordinate) const
{
    PointsOfInterestRequest request;
    request.center = coordinate;
    request.radiusMeters = kPointOfInterestSearchRadius;
    if (const auto& visible = m_parent.visiblePOICategoryRawValues) {
        if (visible->isEmpty())
            return std::nullopt;
        QStringList categories(visible->begin(), visible->end());
        categories.sort();
        request.categories = categories;
    }
    return request;
}

QCoro::Task<std::optional<MapItem>> MapViewCoordinator::findPointOfInterest(LocationCoordinate coordinate)
{
    // Everything of the coordinator is read before the search: it may be gone when the search ends.
    std::optional<PointsOfInterestRequest> request = makePointOfInterestRequest(coordinate);
    PointOfInterestSearch* search = m_services.pointsOfInterest;
    const double timeout = m_services.searchTimeoutSeconds;
    if (!request || !search)
        co_return std::nullopt;
    QList<MapItem> items;
    try {
        items = co_await search->search(std::move(*request), timeout);
    } catch (const std::exception&) {
        // A failed search is a click that found nothing.
    }
    co_return nearestMapItem(items, coordinate, kPointOfInterestHitMeters);
}

QCoro::Task<> MapViewCoordinator::lookUpPointOfInterest(LocationCoordinate coordinate)
{
    QPointer<MapViewCoordinator> self(this);
    const std::optional<MapItem> item = co_await findPointOfInterest(coordinate);
    if (!self)
        co_return;
    if (!item) {
        clearPointOfInterest();
        if (m_parent.onSingleClick)
            m_parent.onSingleClick(coordinate);
        co_return;
    }
    showPointOfInterest(*item);
    if (m_parent.onPOISelected)
        m_parent.onPOISelected(*item);
}

QCoro::Task<> MapViewCoordinator::lookUpPointOfInterestForRelocation(LocationCoordinate coordinate)
{
    QPointer<MapViewCoordinator> self(this);
    const std::optional<MapItem> item = co_await findPointOfInterest(coordinate);
    if (!self)
        co_return;
    if (item) {
        if (m_parent.onPOIFoundDuringRelocate)
            m_parent.onPOIFoundDuringRelocate(*item);
    } else if (m_parent.onPOIMissDuringRelocate) {
        m_parent.onPOIMissDuringRelocate();
    }
}

void MapViewCoordinator::showPointOfInterest(const MapItem& item)
{
    if (m_poiPin)
        m_map.removePin(*std::exchange(m_poiPin, std::nullopt));
    m_parent.selectedPOI = item;
    if (m_parent.setSelectedPOI)
        m_parent.setSelectedPOI(item);
    std::optional<QString> categoryName;
    QString symbol = QStringLiteral("mappin");
    if (item.pointOfInterestCategory) {
        if (m_services.categoryDisplayName)
            categoryName = m_services.categoryDisplayName(*item.pointOfInterestCategory);
        if (m_services.categorySymbolName)
            symbol = m_services.categorySymbolName(*item.pointOfInterestCategory);
    }
    m_poiPin = m_map.addPin(poiPin(item, categoryName, symbol));
    m_map.selectPin(*m_poiPin, true);
}

void MapViewCoordinator::clearPointOfInterest()
{
    if (m_poiPin)
        m_map.removePin(*std::exchange(m_poiPin, std::nullopt));
    m_parent.selectedPOI.reset();
    if (m_parent.setSelectedPOI)
        m_parent.setSelectedPOI(std::nullopt);
}

} // namespace orvex
