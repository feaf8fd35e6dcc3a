#include "Orvex/Marketplace/MarketplaceTypes.h"

#include "Orvex/Sharing/SharingTransferTypes.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace orvex::MarketplaceJson {

using namespace AccountJson;

namespace {

[[noreturn]] void fail(const char* key, const char* what)
{
    throw JsonDecodeError(QString::fromLatin1("\"%1\" %2").arg(QLatin1String(key), QLatin1String(what)));
}

QJsonObject element(const QJsonValue& value, const char* key)
{
    if (!value.isObject())
        fail(key, "holds an element that is not an object");
    return value.toObject();
}

double latitude(const QJsonObject& object, const char* key)
{
    const double value = requiredNumber(object, key);
    if (!(value >= -90 && value <= 90))
        fail(key, "is not a latitude");
    return value;
}

double longitude(const QJsonObject& object, const char* key)
{
    const double value = requiredNumber(object, key);
    if (!(value >= -180 && value <= 180))
        fail(key, "is not a longitude");
    return value;
}

QDateTime date(const QJsonObject& object, const char* key)
{
    return parseSharingDate(requiredString(object, key));
}

QJsonObject bodyObject(const QByteArray& body, const char* record)
{
    return AccountJson::object(body, record);
}

MarketplaceOwnerDto owner(const QJsonObject& object)
{
    return {requiredString(object, "id"), requiredString(object, "displayName"),
            optionalString(object, "avatarUrl")};
}

} // namespace

MarketplaceMapPoi mapPoi(const QJsonObject& object)
{
    MarketplaceMapPoi pin;
    pin.id = requiredString(object, "id");
    pin.title = requiredString(object, "title");
    pin.lat = latitude(object, "lat");
    pin.lng = longitude(object, "lng");
    pin.categoryId = requiredString(object, "categoryId");
    pin.subcategoryId = optionalString(object, "subcategoryId");
    pin.symbolName = optionalString(object, "symbolName");
    if (const auto tags = optionalArray(object, "tags"))
        pin.tags = strings(*tags, "tags");
    return pin;
}

MarketplaceMapRoute mapRoute(const QJsonObject& object)
{
    MarketplaceMapRoute pin;
    pin.id = requiredString(object, "id");
    pin.name = requiredString(object, "name");
    pin.startLat = latitude(object, "startLat");
    pin.startLng = longitude(object, "startLng");
    const qint64 count = requiredInteger(object, "waypointCount");
    if (count < 0 || count > std::numeric_limits<int>::max())
        fail("waypointCount", "is out of range");
    pin.waypointCount = int(count);
    pin.categoryId = optionalString(object, "categoryId");
    pin.subcategoryId = optionalString(object, "subcategoryId");
    if (const auto tags = optionalArray(object, "tags"))
        pin.tags = strings(*tags, "tags");
    return pin;
}

MarketplaceMapResponse mapResponse(const QByteArray& body)
{
    const QJsonObject object = bodyObject(body, "MarketplaceMapResponse");
    MarketplaceMapResponse response;
    for (const QJsonValue& value : requiredArray(object, "bbox")) {
        if (!value.isDouble())
            fail("bbox", "holds an element that is not a number");
        response.bbox << value.toDouble();
    }
    response.count = requiredInteger(object, "count");
    response.truncated = requiredBool(object, "truncated");
    const QJsonArray pois = requiredArray(object, "pois");
    const std::optional<QJsonArray> routes = optionalArray(object, "routes");
    if (pois.size() + (routes ? routes->size() : 0) > kMaxMapItems)
        fail("pois", "holds more pins than a map page can");
    response.pois.reserve(pois.size());
    for (const QJsonValue& value : pois)
        response.pois << mapPoi(element(value, "pois"));
    if (routes) {
        QList<MarketplaceMapRoute> list;
        list.reserve(routes->size());
        for (const QJsonValue& value : *routes)
            list << mapRoute(element(value, "routes"));
        response.routes = std::move(list);
    }
    return response;
}

MarketplacePoiDetailDto poiDetail(const QJsonObject& object)
{
    MarketplacePoiDetailDto poi;
    poi.id = requiredString(object, "id");
    poi.title = requiredString(object, "title");
    poi.description = requiredString(object, "description");
    poi.categoryId = requiredString(object, "categoryId");
    poi.subcategoryId = optionalString(object, "subcategoryId");
    poi.symbolName = optionalString(object, "symbolName");
    poi.tags = requiredStrings(object, "tags");
    poi.coverImageUrl = optionalString(object, "coverImageUrl");
    poi.averageRating = requiredNumber(object, "averageRating");
    poi.ratingCount = requiredInteger(object, "ratingCount");
    poi.viewCount = requiredInteger(object, "viewCount");
    poi.publishedAt = date(object, "publishedAt");
    poi.owner = owner(requiredObject(object, "owner"));
    poi.latitude = latitude(object, "latitude");
    poi.longitude = longitude(object, "longitude");
    return poi;
}

MarketplaceRouteDetailDto routeDetail(const QJsonObject& object)
{
    MarketplaceRouteDetailDto route;
    route.id = requiredString(object, "id");
    route.title = requiredString(object, "title");
    route.description = requiredString(object, "description");
    route.movementMode = requiredString(object, "movementMode");
    route.speed = requiredNumber(object, "speed");
    if (!(route.speed >= 0) || !std::isfinite(route.speed))
        fail("speed", "is not a speed");
    route.isLooping = requiredBool(object, "isLooping");
    route.isReversed = requiredBool(object, "isReversed");
    route.isReturnToStart = requiredBool(object, "isReturnToStart");
    route.categoryId = optionalString(object, "categoryId");
    route.subcategoryId = optionalString(object, "subcategoryId");
    route.tags = requiredStrings(object, "tags");
    route.coverImageUrl = optionalString(object, "coverImageUrl");
    route.installCount = requiredInteger(object, "installCount");
    route.averageRating = requiredNumber(object, "averageRating");
    route.ratingCount = requiredInteger(object, "ratingCount");
    route.viewCount = requiredInteger(object, "viewCount");
    route.publishedAt = date(object, "publishedAt");
    route.owner = owner(requiredObject(object, "owner"));

    const QJsonArray waypoints = requiredArray(object, "waypoints");
    const QJsonArray segments = requiredArray(object, "navigationSegments");
    qsizetype points = waypoints.size();
    if (points > kMaxRoutePoints)
        fail("waypoints", "holds more points than a route can");
    route.waypoints.reserve(waypoints.size());
    for (const QJsonValue& value : waypoints) {
        const QJsonObject waypoint = element(value, "waypoints");
        route.waypoints.append({requiredString(waypoint, "id"), latitude(waypoint, "latitude"),
                                longitude(waypoint, "longitude"), optionalString(waypoint, "name"),
                                requiredString(waypoint, "type")});
    }
    route.navigationSegments.reserve(segments.size());
    for (const QJsonValue& value : segments) {
        const QJsonObject segmentObject = element(value, "navigationSegments");
        MarketplaceRouteSegmentDto segment{requiredString(segmentObject, "id"),
                                           requiredString(segmentObject, "fromWaypointId"),
                                           requiredString(segmentObject, "toWaypointId"),
                                           {}};
        const QJsonArray coordinates = requiredArray(segmentObject, "coordinates");
        points += coordinates.size();
        if (points > kMaxRoutePoints)
            fail("coordinates", "hold more points than a route can");
        segment.coordinates.reserve(coordinates.size());
        for (const QJsonValue& coordinate : coordinates) {
            const QJsonObject point = element(coordinate, "coordinates");
            segment.coordinates.append({latitude(point, "latitude"), longitude(point, "longitude")});
        }
        route.navigationSegments.append(std::move(segment));
    }
    return route;
}

MarketplacePoiDetailDto poiDetail(const QByteArray& body)
{
    return poiDetail(bodyObject(body, "MarketplacePoiDetailDto"));
}

MarketplaceRouteDetailDto routeDetail(const QByteArray& body)
{
    return routeDetail(bodyObject(body, "MarketplaceRouteDetailDto"));
}

MarketplaceInstallRouteResponse installRouteResponse(const QByteArray& body)
{
    const QJsonObject object = bodyObject(body, "InstallRouteResponse");
    return {requiredString(object, "localCopyId"), routeDetail(requiredObject(object, "route")),
            optionalBool(object, "alreadyInstalled")};
}

MarketplaceInstallPoiResponse installPoiResponse(const QByteArray& body)
{
    const QJsonObject object = bodyObject(body, "InstallPoiResponse");
    return {requiredString(object, "localCopyId"), poiDetail(requiredObject(object, "poi")),
            optionalBool(object, "alreadyInstalled")};
}

} // namespace orvex::MarketplaceJson

namespace orvex {

std::optional<QString> formatBoundingBox(double centerLatitude, double centerLongitude, double latitudeDelta,
                                         double longitudeDelta)
{
    const double west = centerLongitude - longitudeDelta * 0.5;
    const double east = centerLongitude + longitudeDelta * 0.5;
    const double south = centerLatitude - latitudeDelta * 0.5;
    const double north = centerLatitude + latitudeDelta * 0.5;
    if (!(west >= -180 && east <= 180 && south >= -90 && north <= 90))
        return std::nullopt;
    // asprintf follows the C locale, never the user's: "." whatever the desktop's language.
    return QString::asprintf("%.6f,%.6f,%.6f,%.6f", west, south, east, north);
}

} // namespace orvex
