// The one stored form of a position: latitude and longitude in degrees, with no range check of its own.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>

namespace orvex {

struct CodableCoordinate {
    double latitude = 0;   // degrees, north positive
    double longitude = 0;  // degrees, east positive

    bool operator==(const CodableCoordinate&) const = default;
};

// {"latitude": number, "longitude": number}; throws JSONEncodingError for a non-finite number.
QJsonObject toJson(const CodableCoordinate& coordinate);
// Both keys required; throws JSONDecodingError otherwise.
CodableCoordinate codableCoordinateFromJson(const QJsonValue& value);

// The least and greatest latitude and longitude of some coordinates, by the numbers: a line over the 180th meridian
// spans most longitudes.
struct CoordinateBounds {
    double south = 0;
    double north = 0;
    double west = 0;
    double east = 0;
};
// `coordinates` must not be empty.
CoordinateBounds boundsOf(const QList<CodableCoordinate>& coordinates);

} // namespace orvex

Q_DECLARE_METATYPE(orvex::CodableCoordinate)
