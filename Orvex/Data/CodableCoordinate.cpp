// JSON form of a stored coordinate.
#include "Orvex/Data/CodableCoordinate.h"

#include "Orvex/Data/JSONCoding.h"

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

} // namespace orvex
