#include "Orvex/Map/PlaceLookup.h"

#include "Orvex/Platform/Maps/PointOfInterestSearch.h"
#include "Orvex/Platform/Maps/ReverseGeocoder.h"

namespace orvex {
namespace {

QCoro::Task<std::optional<QString>> countryCodeAt(ReverseGeocoder* geocoder, LocationCoordinate coordinate)
{
    if (!geocoder)
        co_return std::nullopt;
    QList<Placemark> placemarks;
    try {
        auto ask = geocoder->reverseGeocode(coordinate, kPlaceLookupTimeoutSeconds);
        placemarks = co_await std::move(ask);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (placemarks.isEmpty())
        co_return std::nullopt;
    co_return placemarks.first().isoCountryCode;
}

QCoro::Task<std::optional<QString>> landmarkNear(PointOfInterestSearch* search, LocationCoordinate coordinate)
{
    if (!search)
        co_return std::nullopt;
    QList<MapItem> items;
    try {
        // Made before the await: GCC 12 destroys a temporary inside a co_await operand twice.
        auto ask = search->search(
            PointsOfInterestRequest{coordinate, kLandmarkRadiusMeters, landmarkPointOfInterestCategories()},
            kPlaceLookupTimeoutSeconds);
        items = co_await std::move(ask);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    // Servers answer by bounding box, so items beyond the radius do come back; and a server or proxy that
    // ignores the category filter would otherwise name the restaurant next door instead of the park. The strict
    // comparison keeps the first of equally near items.
    const QStringList& landmarks = landmarkPointOfInterestCategories();
    const MapItem* nearest = nullptr;
    double nearestDistance = 0;
    for (const MapItem& item : items) {
        if (!item.pointOfInterestCategory || !landmarks.contains(*item.pointOfInterestCategory))
            continue;
        const double distance = distanceMeters(item.coordinate, coordinate);
        if (!(distance <= kLandmarkRadiusMeters))
            continue;
        if (!nearest || distance < nearestDistance) {
            nearest = &item;
            nearestDistance = distance;
        }
    }
    if (!nearest)
        co_return std::nullopt;
    co_return nearest->name;
}

} // namespace

const QStringList& landmarkPointOfInterestCategories()
{
    static const QStringList categories{
        QStringLiteral("MKPOICategoryAirport"),       QStringLiteral("MKPOICategoryPublicTransport"),
        QStringLiteral("MKPOICategoryStadium"),       QStringLiteral("MKPOICategoryMuseum"),
        QStringLiteral("MKPOICategoryNationalPark"),  QStringLiteral("MKPOICategoryAmusementPark"),
        QStringLiteral("MKPOICategoryAquarium"),      QStringLiteral("MKPOICategoryZoo"),
        QStringLiteral("MKPOICategoryPark"),          QStringLiteral("MKPOICategorySchool"),
        QStringLiteral("MKPOICategoryUniversity"),    QStringLiteral("MKPOICategoryLibrary"),
    };
    return categories;
}

QCoro::Task<PlaceInfo> lookupPlaceInfo(ReverseGeocoder* geocoder, PointOfInterestSearch* pointsOfInterest,
                                       LocationCoordinate coordinate)
{
    // Both tasks start running here; awaiting one after the other still waits only for the slower.
    auto country = countryCodeAt(geocoder, coordinate);
    auto landmark = landmarkNear(pointsOfInterest, coordinate);
    PlaceInfo info;
    info.countryCode = co_await country;
    info.nearbyPOIName = co_await landmark;
    co_return info;
}

} // namespace orvex
