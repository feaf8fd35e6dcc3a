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

QString displayName(PointOfInterestCategory category)
{
    switch (category) {
    case PointOfInterestCategory::restaurant:
        return QStringLiteral("餐廳");
    case PointOfInterestCategory::cafe:
        return QStringLiteral("咖啡廳");
    case PointOfInterestCategory::bakery:
        return QStringLiteral("烘焙坊");
    case PointOfInterestCategory::brewery:
        return QStringLiteral("啤酒廠");
    case PointOfInterestCategory::foodMarket:
        return QStringLiteral("市場");
    case PointOfInterestCategory::winery:
        return QStringLiteral("酒莊");
    case PointOfInterestCategory::store:
        return QStringLiteral("商店");
    case PointOfInterestCategory::airport:
        return QStringLiteral("機場");
    case PointOfInterestCategory::gasStation:
        return QStringLiteral("加油站");
    case PointOfInterestCategory::parking:
        return QStringLiteral("停車場");
    case PointOfInterestCategory::publicTransport:
        return QStringLiteral("大眾運輸");
    case PointOfInterestCategory::evCharger:
        return QStringLiteral("充電站");
    case PointOfInterestCategory::hotel:
        return QStringLiteral("飯店");
    case PointOfInterestCategory::museum:
        return QStringLiteral("博物館");
    case PointOfInterestCategory::nationalPark:
        return QStringLiteral("國家公園");
    case PointOfInterestCategory::park:
        return QStringLiteral("公園");
    case PointOfInterestCategory::beach:
        return QStringLiteral("海灘");
    case PointOfInterestCategory::amusementPark:
        return QStringLiteral("遊樂園");
    case PointOfInterestCategory::aquarium:
        return QStringLiteral("水族館");
    case PointOfInterestCategory::zoo:
        return QStringLiteral("動物園");
    case PointOfInterestCategory::marina:
        return QStringLiteral("碼頭");
    case PointOfInterestCategory::atm:
        return QStringLiteral("ATM");
    case PointOfInterestCategory::bank:
        return QStringLiteral("銀行");
    case PointOfInterestCategory::postOffice:
        return QStringLiteral("郵局");
    case PointOfInterestCategory::police:
        return QStringLiteral("警察局");
    case PointOfInterestCategory::fireStation:
        return QStringLiteral("消防局");
    case PointOfInterestCategory::library:
        return QStringLiteral("圖書館");
    case PointOfInterestCategory::school:
        return QStringLiteral("學校");
    case PointOfInterestCategory::university:
        return QStringLiteral("大學");
    case PointOfInterestCategory::restroom:
        return QStringLiteral("洗手間");
    case PointOfInterestCategory::hospital:
        return QStringLiteral("醫院");
    case PointOfInterestCategory::pharmacy:
        return QStringLiteral("藥局");
    case PointOfInterestCategory::fitnessCenter:
        return QStringLiteral("健身中心");
    case PointOfInterestCategory::theater:
        return QStringLiteral("劇院");
    case PointOfInterestCategory::movieTheater:
        return QStringLiteral("電影院");
    case PointOfInterestCategory::nightlife:
        return QStringLiteral("夜生活");
    case PointOfInterestCategory::stadium:
        return QStringLiteral("體育場");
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
