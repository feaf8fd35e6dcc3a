// The pins and lines the map shows, as looks handed to the map surface: the target, a picked place, the simulated
// position, queued teleport targets, the waypoints and stopovers of a route, and marketplace places and routes;
// plus the area a growing travelled line repaints. Titles are plain text: the surface never reads markup.
#pragma once

#include "Orvex/Platform/Maps/GeoTypes.h"
#include "Orvex/Platform/Maps/MapSurface.h"

#include <QColor>
#include <QImage>
#include <QStringList>

#include <optional>

namespace orvex {

// System colours of the designs, as the map draws them.
namespace MapColors {
inline const QColor red{255, 59, 48};
inline const QColor orange{255, 149, 0};
inline const QColor yellow{255, 204, 0};
inline const QColor green{52, 199, 89};
inline const QColor teal{48, 176, 199};
inline const QColor blue{0, 122, 255};
inline const QColor indigo{88, 86, 214};
inline const QColor purple{175, 82, 222};
inline const QColor pink{255, 45, 85};
inline const QColor brown{162, 132, 94};
inline const QColor grey{142, 142, 147};
} // namespace MapColors

// Titles and subtitles.
inline const QString kTargetDefaultTitle = QStringLiteral("目標位置");
QString routeWaypointTitle(int index);              // "必經點1" for index 0
QString stopoverTitle(const QString& stopoverName); // "停靠點_A"
// Up to three tags joined by " · "; none without tags.
std::optional<QString> cloudPOISubtitle(const QStringList& tags);
// "航點 12", then up to two tags, all joined by " · ".
QString cloudRouteSubtitle(int waypointCount, const QStringList& tags);

// The marker tint of a point-of-interest category raw value ("MKPOICategoryPark"); red for none and unknown ones.
QColor pointOfInterestTintColor(const std::optional<QString>& category);

// Pin looks. `symbolName` values are the app's symbol names ("flag.fill"); a name the icon table does not know
// leaves the marker's default glyph.
MapPin targetPin(LocationCoordinate coordinate, const QString& title, const std::optional<QString>& symbolName);
// `categoryName` and `symbolName` come from the point-of-interest category table.
MapPin poiPin(const MapItem& item, const std::optional<QString>& categoryName, const QString& symbolName);
MapPin simulatedLocationPin(LocationCoordinate coordinate);
MapPin pendingTeleportTargetPin(LocationCoordinate coordinate);
MapPin routeWaypointPin(int index, LocationCoordinate coordinate, bool traveled, bool draggable);
MapPin stopoverPin(const QString& stopoverName, LocationCoordinate coordinate, bool traveled);
MapPin cloudPOIPin(const QString& title, const std::optional<QString>& symbolName, const QStringList& tags,
                   LocationCoordinate coordinate);
MapPin cloudRoutePin(const QString& title, int waypointCount, const QStringList& tags, LocationCoordinate coordinate);

// The 16-point dot of the simulated position and the queued targets, and the 12-point stopover dots (made once).
QImage locationDotImage(const QColor& fill);
const QImage& stopoverDotImage(bool traveled);

// The travelled line over the navigation lines (same width: the other order would hide it).
MapLineStyle navigationLineStyle();
MapLineStyle traveledLineStyle();
inline constexpr double kNavigationLineZ = 10;
inline constexpr double kTraveledLineZ = 20;

// What a step of the travelled line changes, in map points: the run from the last point both lists share onwards,
// of both lists; none when nothing changed or both are empty.
std::optional<MapRect> traveledChangedArea(const QList<MapPoint>& oldPoints, const QList<MapPoint>& newPoints);

} // namespace orvex
