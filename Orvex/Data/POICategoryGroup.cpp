// The fixed grouping of point-of-interest categories.
#include "Orvex/Data/POICategoryGroup.h"

namespace orvex {

QString toRaw(PointOfInterestCategory category)
{
    switch (category) {
    case PointOfInterestCategory::restaurant:
        return QStringLiteral("MKPOICategoryRestaurant");
    case PointOfInterestCategory::cafe:
        return QStringLiteral("MKPOICategoryCafe");
    case PointOfInterestCategory::bakery:
        return QStringLiteral("MKPOICategoryBakery");
    case PointOfInterestCategory::brewery:
        return QStringLiteral("MKPOICategoryBrewery");
    case PointOfInterestCategory::foodMarket:
        return QStringLiteral("MKPOICategoryFoodMarket");
    case PointOfInterestCategory::winery:
        return QStringLiteral("MKPOICategoryWinery");
    case PointOfInterestCategory::store:
        return QStringLiteral("MKPOICategoryStore");
    case PointOfInterestCategory::airport:
        return QStringLiteral("MKPOICategoryAirport");
    case PointOfInterestCategory::gasStation:
        return QStringLiteral("MKPOICategoryGasStation");
    case PointOfInterestCategory::parking:
        return QStringLiteral("MKPOICategoryParking");
    case PointOfInterestCategory::publicTransport:
        return QStringLiteral("MKPOICategoryPublicTransport");
    case PointOfInterestCategory::evCharger:
        return QStringLiteral("MKPOICategoryEVCharger");
    case PointOfInterestCategory::hotel:
        return QStringLiteral("MKPOICategoryHotel");
    case PointOfInterestCategory::museum:
        return QStringLiteral("MKPOICategoryMuseum");
    case PointOfInterestCategory::nationalPark:
        return QStringLiteral("MKPOICategoryNationalPark");
    case PointOfInterestCategory::park:
        return QStringLiteral("MKPOICategoryPark");
    case PointOfInterestCategory::beach:
        return QStringLiteral("MKPOICategoryBeach");
    case PointOfInterestCategory::amusementPark:
        return QStringLiteral("MKPOICategoryAmusementPark");
    case PointOfInterestCategory::aquarium:
        return QStringLiteral("MKPOICategoryAquarium");
    case PointOfInterestCategory::zoo:
        return QStringLiteral("MKPOICategoryZoo");
    case PointOfInterestCategory::marina:
        return QStringLiteral("MKPOICategoryMarina");
    case PointOfInterestCategory::atm:
        return QStringLiteral("MKPOICategoryATM");
    case PointOfInterestCategory::bank:
        return QStringLiteral("MKPOICategoryBank");
    case PointOfInterestCategory::postOffice:
        return QStringLiteral("MKPOICategoryPostOffice");
    case PointOfInterestCategory::police:
        return QStringLiteral("MKPOICategoryPolice");
    case PointOfInterestCategory::fireStation:
        return QStringLiteral("MKPOICategoryFireStation");
    case PointOfInterestCategory::library:
        return QStringLiteral("MKPOICategoryLibrary");
    case PointOfInterestCategory::school:
        return QStringLiteral("MKPOICategorySchool");
    case PointOfInterestCategory::university:
        return QStringLiteral("MKPOICategoryUniversity");
    case PointOfInterestCategory::restroom:
        return QStringLiteral("MKPOICategoryRestroom");
    case PointOfInterestCategory::hospital:
        return QStringLiteral("MKPOICategoryHospital");
    case PointOfInterestCategory::pharmacy:
        return QStringLiteral("MKPOICategoryPharmacy");
    case PointOfInterestCategory::fitnessCenter:
        return QStringLiteral("MKPOICategoryFitnessCenter");
    case PointOfInterestCategory::theater:
        return QStringLiteral("MKPOICategoryTheater");
    case PointOfInterestCategory::movieTheater:
        return QStringLiteral("MKPOICategoryMovieTheater");
    case PointOfInterestCategory::nightlife:
        return QStringLiteral("MKPOICategoryNightlife");
    case PointOfInterestCategory::stadium:
        return QStringLiteral("MKPOICategoryStadium");
    }
    return QString();
}

QString toRaw(POICategoryGroup group)
{
    switch (group) {
    case POICategoryGroup::foodAndDrink:
        return QStringLiteral("餐飲");
    case POICategoryGroup::shopping:
        return QStringLiteral("購物");
    case POICategoryGroup::transportation:
        return QStringLiteral("交通");
    case POICategoryGroup::lodging:
        return QStringLiteral("住宿");
    case POICategoryGroup::tourism:
        return QStringLiteral("觀光");
    case POICategoryGroup::publicServices:
        return QStringLiteral("公共服務");
    case POICategoryGroup::health:
        return QStringLiteral("醫療健康");
    case POICategoryGroup::recreation:
        return QStringLiteral("休閒娛樂");
    }
    return QString();
}

std::optional<POICategoryGroup> poiCategoryGroupFromRaw(QStringView raw)
{
    for (POICategoryGroup group : allPOICategoryGroups) {
        if (raw == toRaw(group))
            return group;
    }
    return std::nullopt;
}

QList<PointOfInterestCategory> categories(POICategoryGroup group)
{
    using C = PointOfInterestCategory;
    switch (group) {
    case POICategoryGroup::foodAndDrink:
        return {C::restaurant, C::cafe, C::bakery, C::brewery, C::foodMarket, C::winery};
    case POICategoryGroup::shopping:
        return {C::store};
    case POICategoryGroup::transportation:
        return {C::airport, C::gasStation, C::parking, C::publicTransport, C::evCharger};
    case POICategoryGroup::lodging:
        return {C::hotel};
    case POICategoryGroup::tourism:
        return {C::museum, C::nationalPark, C::park, C::beach, C::amusementPark, C::aquarium, C::zoo, C::marina};
    case POICategoryGroup::publicServices:
        return {C::atm, C::bank, C::postOffice, C::police, C::fireStation, C::library, C::school, C::university, C::restroom};
    case POICategoryGroup::health:
        return {C::hospital, C::pharmacy, C::fitnessCenter};
    case POICategoryGroup::recreation:
        return {C::theater, C::movieTheater, C::nightlife, C::stadium};
    }
    return {};
}

QSet<QString> categoryIdentifiers(POICategoryGroup group)
{
    QSet<QString> identifiers;
    for (PointOfInterestCategory category : categories(group))
        identifiers.insert(toRaw(category));
    return identifiers;
}

} // namespace orvex
