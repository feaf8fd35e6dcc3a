// What lies at a coordinate: the country first of all.
#pragma once

#include "Orvex/Platform/Maps/GeoTypes.h"

#include <qcoro/qcorotask.h>

namespace orvex {

class ReverseGeocoder {
public:
    virtual ~ReverseGeocoder() = default;
    // Placemarks at the coordinate, nearest first; empty when the service knows none (open sea).
    // Throws GeoServiceError.
    virtual QCoro::Task<QList<Placemark>> reverseGeocode(LocationCoordinate coordinate, double timeoutSeconds) = 0;
};

} // namespace orvex
