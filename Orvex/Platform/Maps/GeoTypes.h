// The values the geo services hand back, and their one error type.
#pragma once

#include "Orvex/Platform/Maps/MapGeometry.h"
#include "Orvex/Platform/OrvexError.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvex {

// A place a search found: a name, a coordinate and, for points of interest, the category's raw value
// ("MKPOICategoryRestaurant", ...).
struct MapItem {
    std::optional<QString> name;
    LocationCoordinate coordinate;
    std::optional<QString> pointOfInterestCategory;

    bool operator==(const MapItem&) const = default;
};

// What reverse geocoding knows of a coordinate.
struct Placemark {
    std::optional<QString> isoCountryCode;   // two upper-case letters
    std::optional<QString> name;
    std::optional<QString> locality;
    std::optional<QString> country;
    LocationCoordinate coordinate;

    bool operator==(const Placemark&) const = default;
};

// One suggestion while the user types. A suggestion that already knows its place carries it, so choosing it
// costs no further request.
struct SearchCompletion {
    QString title;
    QString subtitle;
    std::optional<MapItem> item;

    bool operator==(const SearchCompletion&) const = default;
};

enum class TransportType { automobile, walking };

struct DirectionsRequest {
    LocationCoordinate source;
    LocationCoordinate destination;
    TransportType transportType = TransportType::automobile;

    bool operator==(const DirectionsRequest&) const = default;
};

struct PointsOfInterestRequest {
    LocationCoordinate center;
    double radiusMeters = 50;
    // Raw category values to include; none: every category. Values the app does not know are ignored.
    std::optional<QStringList> categories;

    bool operator==(const PointsOfInterestRequest&) const = default;
};

// Why a geo request failed. The map never shows these: a failed look-up is an absent result and a failed
// road request a straight line; they exist for logs and tests.
class GeoServiceError : public OrvexError {
public:
    enum class Kind {
        offline,        // the offline switch is on: no request was made
        invalidURL,     // the configured base address is not an http(s) URL
        timedOut,
        network,        // connection refused, DNS, TLS, reset
        httpStatus,     // an answer other than 2xx
        tooLarge,       // the answer passed its size cap
        malformed,      // the answer could not be read as the service's format
        noResult,       // a well-formed answer that holds nothing usable
        cancelled,
    };

    GeoServiceError(Kind kind, QString detail = {});
    Kind kind() const { return m_kind; }
    QString detail() const { return m_detail; }
    QString userMessage() const override;

private:
    Kind m_kind;
    QString m_detail;
};

} // namespace orvex
