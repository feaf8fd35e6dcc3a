#include "Orvex/Platform/Maps/PointOfInterestCategories.h"

namespace orvex {

const QList<PointOfInterestCategoryTags>& pointOfInterestCategoryTags()
{
    static const QList<PointOfInterestCategoryTags> table = {
        {"MKPOICategoryRestaurant", {{"amenity", "restaurant"}, {"amenity", "fast_food"}}},
        {"MKPOICategoryCafe", {{"amenity", "cafe"}}},
        {"MKPOICategoryBakery", {{"shop", "bakery"}}},
        {"MKPOICategoryStore", {{"shop", "convenience"}, {"shop", "supermarket"}, {"shop", "department_store"}, {"shop", "mall"}, {"shop", "clothes"}}},
        {"MKPOICategoryFoodMarket", {{"amenity", "marketplace"}, {"shop", "greengrocer"}}},
        {"MKPOICategoryGasStation", {{"amenity", "fuel"}}},
        {"MKPOICategoryEVCharger", {{"amenity", "charging_station"}}},
        {"MKPOICategoryParking", {{"amenity", "parking"}}},
        {"MKPOICategoryHotel", {{"tourism", "hotel"}, {"tourism", "hostel"}, {"tourism", "motel"}}},
        {"MKPOICategoryHospital", {{"amenity", "hospital"}, {"amenity", "clinic"}}},
        {"MKPOICategoryPharmacy", {{"amenity", "pharmacy"}}},
        {"MKPOICategorySchool", {{"amenity", "school"}}},
        {"MKPOICategoryUniversity", {{"amenity", "university"}, {"amenity", "college"}}},
        {"MKPOICategoryLibrary", {{"amenity", "library"}}},
        {"MKPOICategoryMuseum", {{"tourism", "museum"}}},
        {"MKPOICategoryTheater", {{"amenity", "theatre"}}},
        {"MKPOICategoryMovieTheater", {{"amenity", "cinema"}}},
        {"MKPOICategoryPark", {{"leisure", "park"}}},
        {"MKPOICategoryNationalPark", {{"boundary", "national_park"}}},
        {"MKPOICategoryBeach", {{"natural", "beach"}}},
        {"MKPOICategoryAirport", {{"aeroway", "aerodrome"}}},
        {"MKPOICategoryPublicTransport", {{"public_transport", "station"}, {"railway", "station"}, {"amenity", "bus_station"}}},
        {"MKPOICategoryATM", {{"amenity", "atm"}}},
        {"MKPOICategoryBank", {{"amenity", "bank"}}},
        {"MKPOICategoryPostOffice", {{"amenity", "post_office"}}},
        {"MKPOICategoryPolice", {{"amenity", "police"}}},
        {"MKPOICategoryFireStation", {{"amenity", "fire_station"}}},
        {"MKPOICategoryStadium", {{"leisure", "stadium"}}},
        {"MKPOICategoryFitnessCenter", {{"leisure", "fitness_centre"}}},
        {"MKPOICategoryLaundry", {{"shop", "laundry"}, {"shop", "dry_cleaning"}}},
        {"MKPOICategoryNightlife", {{"amenity", "bar"}, {"amenity", "pub"}, {"amenity", "nightclub"}}},
        {"MKPOICategoryAmusementPark", {{"tourism", "theme_park"}}},
        {"MKPOICategoryAquarium", {{"tourism", "aquarium"}}},
        {"MKPOICategoryZoo", {{"tourism", "zoo"}}},
        {"MKPOICategoryCampground", {{"tourism", "camp_site"}}},
        {"MKPOICategoryMarina", {{"leisure", "marina"}}},
        {"MKPOICategoryWinery", {{"craft", "winery"}, {"shop", "wine"}}},
        {"MKPOICategoryBrewery", {{"craft", "brewery"}}},
        {"MKPOICategoryRestroom", {{"amenity", "toilets"}}},
        {"MKPOICategoryCarRental", {{"amenity", "car_rental"}}},
    };
    return table;
}

std::optional<QString> pointOfInterestCategoryForTag(const QString& key, const QString& value)
{
    for (const auto& row : pointOfInterestCategoryTags())
        for (const OsmTag& tag : row.tags)
            if (key == QLatin1String(tag.key) && value == QLatin1String(tag.value))
                return QString::fromLatin1(row.rawValue);
    return std::nullopt;
}

} // namespace orvex
