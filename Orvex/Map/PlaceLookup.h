// The two details a saved place carries without the user typing them: the country it lies in and the name of a
// landmark near it, found at the same time by reverse geocoding and a point-of-interest search.
#pragma once

#include "Orvex/Platform/Maps/MapGeometry.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {

class PointOfInterestSearch;
class ReverseGeocoder;

struct PlaceInfo {
    std::optional<QString> countryCode;
    std::optional<QString> nearbyPOIName;

    bool operator==(const PlaceInfo&) const = default;
};

// Only landmarks people navigate by: a shop or restaurant next door says little about where a place is.
const QStringList& landmarkPointOfInterestCategories();

inline constexpr double kLandmarkRadiusMeters = 1000;
// Neither service has a deadline of its own; a lookup that outlives this has nothing worth waiting for.
inline constexpr double kPlaceLookupTimeoutSeconds = 30;

// Never fails: a half that errs or finds nothing is simply absent. Both halves are asked at once; either service
// may be null, and its half is then absent.
QCoro::Task<PlaceInfo> lookupPlaceInfo(ReverseGeocoder* geocoder, PointOfInterestSearch* pointsOfInterest,
                                       LocationCoordinate coordinate);

} // namespace orvex
