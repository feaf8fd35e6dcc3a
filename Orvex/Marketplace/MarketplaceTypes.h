// The records the marketplace endpoints answer with: the map query's pins, the place and route details (also
// inside the install replies) and their owner, waypoints and road geometry. Reading is strict: a missing required
// member, a null one or one of the wrong JSON type fails the whole reply, and so does a coordinate outside the
// earth's ranges, a speed that is negative or not finite, or a reply with more points than any route can hold —
// nothing of such a reply may reach the route library, where one bad number makes the whole file unreadable.
#pragma once

#include "Orvex/Account/AccountJson.h"
#include "Orvex/Map/MarketplaceMapService.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvex {

struct MarketplaceMapResponse {
    QList<double> bbox;
    qint64 count = 0;
    bool truncated = false;
    QList<MarketplaceMapPoi> pois;
    std::optional<QList<MarketplaceMapRoute>> routes;
};

struct MarketplaceOwnerDto {
    QString id;
    QString displayName;
    std::optional<QString> avatarUrl;
};

struct MarketplacePoiDetailDto {
    QString id;
    QString title;
    QString description;
    QString categoryId;
    std::optional<QString> subcategoryId;
    std::optional<QString> symbolName;
    QStringList tags;
    std::optional<QString> coverImageUrl;
    double averageRating = 0;
    qint64 ratingCount = 0;
    qint64 viewCount = 0;
    QDateTime publishedAt;
    MarketplaceOwnerDto owner;
    double latitude = 0;
    double longitude = 0;
};

struct MarketplaceWaypointDto {
    QString id;
    double latitude = 0;
    double longitude = 0;
    std::optional<QString> name;
    QString type;
};

struct MarketplaceFlatCoordDto {
    double latitude = 0;
    double longitude = 0;
};

struct MarketplaceRouteSegmentDto {
    QString id;
    QString fromWaypointId;
    QString toWaypointId;
    QList<MarketplaceFlatCoordDto> coordinates;
};

struct MarketplaceRouteDetailDto {
    QString id;
    QString title;
    QString description;
    QString movementMode;
    double speed = 0;
    bool isLooping = false;
    bool isReversed = false;
    bool isReturnToStart = false;
    std::optional<QString> categoryId;
    std::optional<QString> subcategoryId;
    QStringList tags;
    std::optional<QString> coverImageUrl;
    qint64 installCount = 0;
    double averageRating = 0;
    qint64 ratingCount = 0;
    qint64 viewCount = 0;
    QDateTime publishedAt;
    MarketplaceOwnerDto owner;
    QList<MarketplaceWaypointDto> waypoints;
    QList<MarketplaceRouteSegmentDto> navigationSegments;
};

struct MarketplaceInstallRouteResponse {
    QString localCopyId;
    MarketplaceRouteDetailDto route;
    std::optional<bool> alreadyInstalled;
};

struct MarketplaceInstallPoiResponse {
    QString localCopyId;
    MarketplacePoiDetailDto poi;
    std::optional<bool> alreadyInstalled;
};

namespace MarketplaceJson {

// More pins than one map page can sensibly carry, and more points than any route the app can play.
inline constexpr qsizetype kMaxMapItems = 20000;
inline constexpr qsizetype kMaxRoutePoints = 2000000;

// Each throws JsonDecodeError naming the member that failed.
MarketplaceMapPoi mapPoi(const QJsonObject& object);
MarketplaceMapRoute mapRoute(const QJsonObject& object);
MarketplaceMapResponse mapResponse(const QByteArray& body);
MarketplacePoiDetailDto poiDetail(const QJsonObject& object);
MarketplaceRouteDetailDto routeDetail(const QJsonObject& object);
MarketplacePoiDetailDto poiDetail(const QByteArray& body);
MarketplaceRouteDetailDto routeDetail(const QByteArray& body);
MarketplaceInstallRouteResponse installRouteResponse(const QByteArray& body);
MarketplaceInstallPoiResponse installPoiResponse(const QByteArray& body);

} // namespace MarketplaceJson

inline size_t qHash(const MarketplaceMapPoi& pin, size_t seed = 0)
{
    return qHashMulti(seed, pin.id, pin.title, pin.lat, pin.lng, pin.categoryId, pin.subcategoryId.value_or(QString()),
                      pin.symbolName.value_or(QString()), pin.tags.value_or(QStringList()));
}
inline size_t qHash(const MarketplaceMapRoute& pin, size_t seed = 0)
{
    return qHashMulti(seed, pin.id, pin.name, pin.startLat, pin.startLng, pin.waypointCount,
                      pin.categoryId.value_or(QString()), pin.subcategoryId.value_or(QString()),
                      pin.tags.value_or(QStringList()));
}

// The "bbox" text of the map query: "west,south,east,north" with six decimals, or none for a box that leaves the
// earth's ranges (nothing is wrapped or clamped).
std::optional<QString> formatBoundingBox(double centerLatitude, double centerLongitude, double latitudeDelta,
                                         double longitudeDelta);

} // namespace orvex
