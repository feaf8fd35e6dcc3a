// Keeps a map surface in step with the latest `MapViewContainer` and turns the surface's gestures into the
// container's closures: pins moved in place when they only moved, replaced when their identity changed, lines
// compared by identity, nothing touched when nothing changed. Clicks are routed by modifier and mode (Ctrl stands
// for the Command key of the designs) and right clicks build one of two menus, which a view pops up.
#pragma once

#include "Orvex/Map/MapViewContainer.h"
#include "Orvex/Platform/Maps/MapSurface.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

namespace orvex {

class PointOfInterestSearch;

class MapViewCoordinator : public QObject, public MapSurfaceDelegate {
    Q_OBJECT
public:
    // A pin moves in place only when its latitude or longitude changes by at least this much.
    static constexpr double kMoveThreshold = 1e-7;
    // How close a click must be to count as on a pin or a line, in screen points.
    static constexpr double kPendingTargetHitPoints = 24;
    static constexpr double kRouteWaypointHitPoints = 20;
    static constexpr double kStopoverHitPoints = 15;
    static constexpr double kRouteLineHitPoints = 15;
    static constexpr double kPointOfInterestSearchRadius = 50;
    static constexpr double kPointOfInterestHitMeters = 10;
    // A route's waypoint pins are thinned to one per square cell of this many screen points; a route longer than
    // the window count keeps pins only in and around the view (a view's size on each side).
    static constexpr double kWaypointCellPoints = 44;
    // Two waypoint pins closer than this on both axes would cover each other: the later one is not shown. Side by
    // side they stand at least as far apart as their numbers reach.
    static constexpr double kWaypointSeparationPoints = 40;
    static constexpr qsizetype kUnwindowedWaypointCount = 2000;
    // While a route is built or edited, every waypoint in and around the view has its pin up to this many; only
    // more than that are thinned as above.
    static constexpr qsizetype kEditorPinsShownUpTo = 3000;
    // A route of more lines than this (a recorded track's legs) is drawn as one line per run of connected legs.
    static constexpr qsizetype kJoinedLineCount = 2000;

    struct Services {
        PointOfInterestSearch* pointsOfInterest = nullptr;  // none: every click finds no point of interest
        double searchTimeoutSeconds = 3;
        // The category table: a display name (none for unknown ones) and a symbol name for a raw value.
        std::function<std::optional<QString>(const QString&)> categoryDisplayName;
        std::function<QString(const QString&)> categorySymbolName;
    };

    // A menu to pop up at a point of the map; actions run the container's closures as they stand when chosen.
    struct MenuItem {
        QString title;              // empty: a separator
        std::function<void()> action;
    };
    struct Menu {
        QString title;
        QList<MenuItem> items;
    };
    using MenuPresenter = std::function<void(const Menu&, QPointF)>;

    // Sets the map's initial region from the container; the first `update` puts the pins on.
    MapViewCoordinator(MapSurface& map, const MapViewContainer& initial, Services services, QObject* parent = nullptr);
    ~MapViewCoordinator() override;

    void update(const MapViewContainer& container);
    const MapViewContainer& parent() const { return m_parent; }

    void setMenuPresenter(MenuPresenter presenter) { m_menuPresenter = std::move(presenter); }
    // The pointer shape over the map (an open hand over a stopover while a route is built).
    void setCursorSetter(std::function<void(Qt::CursorShape)> setter) { m_setCursor = std::move(setter); }
    // The part of the map no floating panel covers, in the map's points: a region the window frames (a route, a
    // place) is fitted into it. None, or an empty area: the whole map.
    void setClearArea(std::function<QRectF()> clearArea) { m_clearArea = std::move(clearArea); }
    // The region to set on the map so that `region` fills the clear area.
    CoordinateRegion regionFittedToClearArea(const CoordinateRegion& region) const;

    // MapSurfaceDelegate
    void mapRegionDidChange(const CoordinateRegion& region) override;
    void mapClicked(QPointF point, LocationCoordinate coordinate, Qt::MouseButton button,
                    Qt::KeyboardModifiers modifiers, std::optional<MapPinId> pin) override;
    void mapPinSelected(MapPinId pin) override;
    void mapPinDragEnded(MapPinId pin, LocationCoordinate coordinate) override;
    void mapHoverMoved(std::optional<QPointF> point) override;

    // Hit tests, in the map's screen points.
    std::optional<int> hitTestPendingTarget(QPointF point) const;
    std::optional<int> hitTestRouteWaypoint(QPointF point) const;       // index of the waypoint pin (pins shown)
    std::optional<QString> hitTestStopover(QPointF point) const;        // id of the stopover pin
    std::optional<std::pair<LocationCoordinate, int>> hitTestRouteLine(QPointF point) const;

    // The nearest item within `meters`, the earlier on a tie; none for an empty list or when it lies farther.
    static std::optional<MapItem> nearestMapItem(const QList<MapItem>& items, LocationCoordinate coordinate,
                                                 double meters);

    // What is on the map, for tests and the benchmark.
    std::optional<MapPinId> targetPinId() const { return m_targetPin; }
    std::optional<MapPinId> poiPinId() const { return m_poiPin; }
    std::optional<MapPinId> simulatedPinId() const { return m_simulatedPin; }
    std::optional<MapLineId> traveledLineId() const { return m_traveledLine; }
    QList<MapPinId> routeWaypointPinIds() const;                        // the waypoint pins shown, in route order
    QList<MapLineId> navigationLineIds() const;

private:
    struct WaypointPin {
        MapPinId pin = 0;
        QString waypointId;
        int index = 0;
        LocationCoordinate coordinate;
        bool traveled = false;
        bool draggable = false;
    };
    struct StopoverPin {
        MapPinId pin = 0;
        QString stopoverId;
        QString name;
        LocationCoordinate coordinate;
        bool traveled = false;
    };
    struct NavigationLine {
        MapRouteLine line;   // kept so its shared points identify it
        MapLineId id = 0;
    };
    struct CloudPin {
        MapPinId pin = 0;
        LocationCoordinate coordinate;
    };

    void updateMarkers();
    void updateRouteCreationAnnotations();
    // What thinning depends on: the zoom (screen points per map point) and what is in view.
    struct ThinningView {
        double scale = 1;
        MapRect visible;
    };
    struct Thinning {
        double scale = 1;
        MapRect window;     // the cells considered, when windowed
        bool windowed = false;
        bool editing = false;   // chosen for a route being built, where the pins are thinned only when crowded
    };
    ThinningView currentThinningView() const;
    bool thinningHolds(const ThinningView& view) const;
    QList<int> thinnedWaypointIndexes(const ThinningView& view, MapRect& window, bool& windowed) const;
    // Puts the chosen waypoints' pins on the map: chosen again when the lists changed or the zoom or the window
    // did, looks refreshed when the travelled set or dragging changed.
    void syncWaypointPins(bool listsChanged, bool looksChanged);
    void updateNavigationOverlays();
    void updateJoinedNavigationOverlays();
    void updateTraveledOverlay();
    void updateStopoverAnnotations();
    void updateCloudPOIAnnotations();
    void updateCloudRouteAnnotations();
    void moveIfNeeded(MapPinId pin, LocationCoordinate& held, LocationCoordinate coordinate);
    void removePins(QList<MapPinId> pins);

    void handleLeftClick(QPointF point, LocationCoordinate coordinate, Qt::KeyboardModifiers modifiers);
    void handleRightClick(QPointF point, LocationCoordinate coordinate);
    void showRouteEditingMenu(QPointF point);
    std::optional<PointsOfInterestRequest> makePointOfInterestRequest(LocationCoordinate coordinate) const;
    QCoro::Task<std::optional<MapItem>> findPointOfInterest(LocationCoordinate coordinate);
    QCoro::Task<> lookUpPointOfInterest(LocationCoordinate coordinate);
    QCoro::Task<> lookUpPointOfInterestForRelocation(LocationCoordinate coordinate);
    void showPointOfInterest(const MapItem& item);
    void clearPointOfInterest();
    void copyCoordinate(LocationCoordinate coordinate);

    MapSurface& m_map;
    Services m_services;
    MapViewContainer m_parent;
    MenuPresenter m_menuPresenter;
    std::function<void(Qt::CursorShape)> m_setCursor;
    std::function<QRectF()> m_clearArea;

    int m_lastZoomAction = 0;
    int m_lastNavigateAction = 0;
    std::optional<QString> m_lastTargetSymbolName;
    std::optional<MapPinId> m_simulatedPin;
    LocationCoordinate m_simulatedCoordinate;
    QList<std::pair<MapPinId, LocationCoordinate>> m_pendingTargetPins;
    std::optional<MapLineId> m_traveledLine;
    const void* m_traveledSkeleton = nullptr;
    TraveledPath m_traveledShown;       // what the travelled line shows (empty while it shows nothing)
    std::optional<MapPinId> m_targetPin;
    LocationCoordinate m_targetCoordinate;
    QString m_targetTitle;
    std::optional<MapPinId> m_poiPin;
    // The route's waypoints as last applied (shared with the container) and the pins of those chosen, by index.
    QList<LocationCoordinate> m_waypoints;
    QStringList m_givenWaypointIds;
    QStringList m_waypointIds;          // the ids pins are paired by: the given ones, or fresh ones when they do not match
    QList<MapPoint> m_waypointPoints;
    // The extent of each run of kWaypointBlock points: a windowed choice skips the runs that lie wholly outside.
    static constexpr qsizetype kWaypointBlock = 512;
    QList<MapRect> m_waypointBlocks;
    TraveledWaypointIds m_waypointsTraveled;
    bool m_waypointsDraggable = false;
    bool m_waypointsResync = false;
    std::optional<std::pair<int, QString>> m_draggedWaypoint;   // index and id of the waypoint last dropped
    std::optional<Thinning> m_thinning;
    QMap<int, WaypointPin> m_routeCreationPins;
    quint64 m_freshIdSerial = 0;
    QList<NavigationLine> m_navigationLines;
    QList<MapRouteLine> m_joinedSource;     // the lines drawn joined, held so that an unchanged list is known at once
    QList<MapLineId> m_joinedLines;
    quint64 m_joinGeneration = 0;           // the latest join asked for; an older one's line is not drawn
    QList<StopoverPin> m_stopoverPins;
    bool m_isCreatingRoute = false;
    bool m_isRelocatingBookmark = false;
    QHash<QString, CloudPin> m_cloudPOIPins;
    QHash<QString, CloudPin> m_cloudRoutePins;
    QHash<MapPinId, QString> m_cloudPOIByPin;
    QHash<MapPinId, QString> m_cloudRouteByPin;
};

} // namespace orvex
