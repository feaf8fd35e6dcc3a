// The map of the main window as one value: what to show (copied out of the map model and the simulation) and the
// closures through which the map reports what the user does. An absent closure means the action is not available
// in the current mode. `MapViewCoordinator` applies each new value to a map surface, touching only what changed.
#pragma once

#include "Orvex/Data/Route.h"
#include "Orvex/Platform/Maps/GeoTypes.h"
#include "Orvex/Platform/Maps/MapGeometry.h"
#include "Orvex/Platform/Maps/MapType.h"
#include "Orvex/Simulation/MovementEngine.h"
#include "Orvex/Simulation/TraveledWaypointIds.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvex {

// One drawn line of a route; the same list handed twice (a shared copy) is the same line, a rebuilt one is not.
using MapRouteLine = QList<CodableCoordinate>;

// A marketplace place or route of the visible area, as the map pins it.
struct CloudPOIPinData {
    QString id;
    QString title;
    double lat = 0;
    double lng = 0;
    QStringList tags;

    bool operator==(const CloudPOIPinData&) const = default;
};

struct CloudRoutePinData {
    QString id;
    QString name;
    double startLat = 0;
    double startLng = 0;
    int waypointCount = 0;
    QStringList tags;

    bool operator==(const CloudRoutePinData&) const = default;
};

struct MapViewContainer {
    LocationCoordinate centerCoordinate;
    CoordinateSpan zoomLevel{0.01, 0.01};
    MapType mapType = MapType::standard;
    std::optional<LocationCoordinate> simulatedLocation;
    QList<LocationCoordinate> pendingTeleportTargets;
    std::function<void(LocationCoordinate)> onAppendPendingTarget;
    std::function<void(int)> onRemovePendingTarget;
    bool isBookmarkTeleportMode = false;
    // The travelled part of the played route, sharing the route's measured points: a step hands on how far it
    // reaches, and the map takes only what changed.
    TraveledPath playbackTraveledCoordinates;
    std::optional<LocationCoordinate> targetLocation;
    std::optional<QString> targetLocationName;
    std::optional<QString> targetLocationSymbolName;
    // The point of interest picked on the map; while present the target pin is not shown. The map writes it
    // through `setSelectedPOI`.
    std::optional<MapItem> selectedPOI;
    std::function<void(std::optional<MapItem>)> setSelectedPOI;
    QList<LocationCoordinate> routeCreationWaypoints;
    QStringList routeWaypointIds;
    // The waypoints' map points when they were projected with the lists (a long route's, on a worker); else empty.
    QList<MapPoint> routeWaypointMapPoints;
    TraveledWaypointIds traveledWaypointIds;
    QList<MapRouteLine> navigationRoutePolylines;
    QList<Waypoint> stopoverAnnotationData;
    bool isCreatingRoute = false;
    bool isRelocatingBookmark = false;
    bool suppressMapInteraction = false;
    // Category raw values to show and search: none = every category, empty = none.
    std::optional<QSet<QString>> visiblePOICategoryRawValues;
    QList<CloudPOIPinData> cloudPOIAnnotationData;
    QList<CloudRoutePinData> cloudRouteAnnotationData;
    QHash<QString, QString> cloudPOIResolvedSymbols;

    std::function<void(LocationCoordinate)> onSingleClick;
    std::function<void(const CoordinateRegion&)> onRegionChanged;
    std::function<void(double)> onHeadingChanged;
    std::function<void(LocationCoordinate, int)> onCreateStopover;
    std::function<void(const QString&)> onDeleteStopover;
    std::function<void(const QString&, LocationCoordinate)> onMoveStopover;
    std::function<void(int)> onDeleteWaypoint;
    std::function<void(int, LocationCoordinate)> onMoveWaypoint;
    std::function<void(const MapItem&)> onPOISelected;
    std::function<void(const MapItem&)> onPOIFoundDuringRelocate;
    std::function<void()> onPOIMissDuringRelocate;
    std::function<void(LocationCoordinate)> onMarkLocation;
    std::function<void(LocationCoordinate)> onTeleport;
    std::function<void(LocationCoordinate)> onSaveAsBookmark;
    std::function<void(LocationCoordinate)> onCopyCoordinate;
    std::function<void()> onClearMarkers;
    std::function<void(const QString&)> onCloudPOISelected;
    std::function<void(const QString&)> onCloudRouteSelected;

    // Request counters: a value that differs from the last one acted on asks for one move (to centre and span)
    // or one zoom step (in when positive, out when negative; 0 clears the memory).
    int zoomAction = 0;
    int navigateAction = 0;
};

// "%.6f, %.6f", latitude first, always with a decimal point whatever the user's locale.
QString formatCoordinate(LocationCoordinate coordinate);

} // namespace orvex
