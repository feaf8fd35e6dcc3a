// The map area of the main window, headless: it builds the map's state from the map model, the simulation, the
// window's selections and the settings, applies it through one coordinator after every change (once per
// event-loop turn however many changes came), and answers the map's events: clicks, menu choices, drags, region
// reports. Regions are written back to the model at once and to the settings at most about once a second; the
// marketplace pins are reloaded 350 ms after the map stops moving.
#pragma once

#include "Orvex/Map/MapViewContainer.h"
#include "Orvex/Map/MapViewCoordinator.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Simulation/MovementEngine.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>

namespace orvex {

class LocationSimulator;
class LogStore;
class MainScene;
class MapSurface;
class MapViewModel;
class PointOfInterestSearch;
class UserPreferences;

class MapScene : public QObject {
    Q_OBJECT
public:
    struct Services {
        MapViewModel& map;
        MainScene& scene;               // selections, panel tab, single-trip mode, playback
        LocationSimulator& simulator;
        UserPreferences& preferences;
        LogStore& logStore;
        Clock& clock;
        PointOfInterestSearch* pointsOfInterest = nullptr;
        double searchTimeoutSeconds = 3;
        // The point-of-interest category table: display name and symbol of a raw value.
        std::function<std::optional<QString>(const QString&)> categoryDisplayName;
        std::function<QString(const QString&)> categorySymbolName;
    };

    static constexpr double kCloudReloadDelaySeconds = 0.35;
    static constexpr double kRegionSaveIntervalSeconds = 1.0;
    static constexpr double kRestoreDelaySeconds = 0.1;

    MapScene(Services services, MapSurface& surface, QObject* parent = nullptr);
    // Writes a region not yet saved to the settings.
    ~MapScene() override;

    MapViewCoordinator& coordinator() { return *m_coordinator; }
    // The map's state as the models hold it now.
    MapViewContainer makeContainer();
    // Applies the state now instead of at the next event-loop turn.
    void refreshNow();

    // When the area comes into view: the stored map type, then the last region 0.1 s later.
    void appear();
    // Reloads the marketplace pins of a region (the map model's query unless replaced).
    void setCloudLoader(std::function<void(const QSet<QString>&, const CoordinateRegion&)> loader)
    {
        m_cloudLoader = std::move(loader);
    }
    void scheduleCloudReload(const CoordinateRegion& region);
    // Saves a region the map reported but the settings do not hold yet (the app calls it on quit).
    void flushRegion();

    // Layers over the map.
    bool showsShiftClickHint() const;
    bool showsCloudNotice() const;
    bool showsDirectionPad() const;
    bool isPlaybackActive() const;
    bool isBookmarkTeleportMode() const;
    std::optional<LocationCoordinate> simulatedPosition() const;
    double heading() const;

    // The map's events (public so the area's behaviour can be driven without a map).
    void handleSingleClick(LocationCoordinate coordinate);
    void handleMarkLocation(LocationCoordinate coordinate);
    void handleTeleport(LocationCoordinate coordinate);
    void handleSaveAsBookmark(LocationCoordinate coordinate);
    void handleClearMarkers();
    void handlePOISelected(const MapItem& item);
    void handleRegionChanged(const CoordinateRegion& region);
    void handleHeadingChanged(double degrees);

Q_SIGNALS:
    // Something a layer over the map depends on may have changed.
    void layersChanged();

private:
    void scheduleRefresh();
    void clearSelections();
    void saveRegion();
    QCoro::Task<> teleportAndReport(CodableCoordinate coordinate);
    QCoro::Task<> beginBookmarkAt(LocationCoordinate coordinate);

    Services m_services;
    MapViewModel& m_map;
    MainScene& m_scene;
    std::unique_ptr<MapViewCoordinator> m_coordinator;
    std::function<void(const QSet<QString>&, const CoordinateRegion&)> m_cloudLoader;
    bool m_refreshPending = false;
    MapType m_mapType = MapType::standard;

    std::optional<CoordinateRegion> m_lastKnownRegion;
    ScheduledCallHandle m_cloudReload;
    std::optional<CoordinateRegion> m_unsavedRegion;
    ScheduledCallHandle m_regionSaveWindow;
    QSet<QString> m_lastCloudCategories;

    // The shown route's points as the map takes them, made once per route: a refresh (every playback tick) hands
    // the same shared lists on instead of walking the route again.
    struct RoutePoints {
        QList<Waypoint> source;     // held, so that its storage identifies it
        QList<LocationCoordinate> waypoints;
        QStringList waypointIds;
        QList<Waypoint> stopovers;
        // The waypoints projected on the map, when they were made on a worker; empty once mended (the map keeps
        // its own projections and projects what an edit changed).
        QList<MapPoint> waypointMapPoints;
    };
    // `allIds`: the ids of all the points, when the model holds them (a shown route), else empty. A long route's
    // lists are made again on a worker: until they come, the pins last made stay.
    const RoutePoints& routePoints(const QList<Waypoint>& allPoints, const QStringList& allIds);
    // The lists for `allPoints`, mended from `kept` where it can (a drag, a stopover, a deletion) or made anew.
    // `project`: on a worker, lists made anew are projected there too.
    static RoutePoints madeRoutePoints(RoutePoints kept, const QList<Waypoint>& allPoints, const QStringList& allIds,
                                       bool project = false);
    // Mends the lists kept for a route of waypoints alone into those of `allPoints` (as many, waypoints where they
    // differ); false when they must be made again.
    static bool patchRoutePoints(RoutePoints& kept, const QList<Waypoint>& allPoints, const QStringList& allIds);
    // Mends them for a few points put in or taken out in one place (the ids not given); false when they must be
    // made again.
    static bool spliceRoutePoints(RoutePoints& kept, const QList<Waypoint>& allPoints);
    QCoro::Task<> makeRoutePointsOnWorker(QList<Waypoint> allPoints, QStringList allIds);
    // The index a pin shown at `shownIndex` has among the editor's waypoints now: the pins may still be those of the
    // points before the last edit while their lists are made again. None when its waypoint is gone.
    std::optional<int> currentWaypointIndex(int shownIndex) const;
    RoutePoints m_routePoints;
    bool m_routePointsInFlight = false;
    quint64 m_routePointsGeneration = 0;
};

} // namespace orvex
