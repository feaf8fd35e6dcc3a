// JSON form of a stored coordinate, and the bounds of some.
#include "Orvex/Data/CodableCoordinate.h"

#include "Orvex/Data/JSONCoding.h"

#include <algorithm>

namespace orvex {

QJsonObject toJson(const CodableCoordinate& coordinate)
{
    QJsonObject object;
    object.insert(QLatin1String("latitude"), json::encodeNumber(coordinate.latitude, QLatin1String("latitude")));
    object.insert(QLatin1String("longitude"), json::encodeNumber(coordinate.longitude, QLatin1String("longitude")));
    return object;
}

CodableCoordinate codableCoordinateFromJson(const QJsonValue& value)
{
    const QJsonObject object = json::asObject(value, QLatin1String("coordinate"));
    CodableCoordinate coordinate;
    coordinate.latitude = json::requireNumber(object, QLatin1String("latitude"));
    coordinate.longitude = json::requireNumber(object, QLatin1String("longitude"));
    return coordinate;
}

CoordinateBounds boundsOf(const QList<CodableCoordinate>& coordinates)
{
    CoordinateBounds bounds{coordinates.constFirst().latitude, coordinates.constFirst().latitude,
                            coordinates.constFirst().longitude, coordinates.constFirst().longitude};
    for (const CodableCoordinate& c : coordinates) {
        bounds.south = std::min(bounds.south, c.latitude);
        bounds.north = std::max(bounds.north, c.latitude);
        bounds.west = std::min(bounds.west, c.longitude);
        bounds.east = std::max(bounds.east, c.longitude);
    }
    return bounds;
}

} // namespace orvex
