#include "Orvex/Map/PointOfInterestCategoryNames.h"

#include <array>

namespace orvex {
namespace {

struct CategoryRow {
    const char16_t* category;
    const char16_t* displayName;
    const char16_t* symbolName;
};

// Order matters only for readers: raw values are unique, so the first match is the only match.
constexpr std::array<CategoryRow, 40> kRows{{
    {u"MKPOICategoryRestaurant", u"餐廳", u"fork.knife"},
    {u"MKPOICategoryCafe", u"咖啡廳", u"cup.and.saucer.fill"},
    {u"MKPOICategoryBakery", u"烘焙坊", u"birthday.cake"},
    {u"MKPOICategoryStore", u"商店", u"bag.fill"},
    {u"MKPOICategoryFoodMarket", u"市場", u"cart.fill"},
    {u"MKPOICategoryGasStation", u"加油站", u"fuelpump.fill"},
    {u"MKPOICategoryEVCharger", u"充電站", u"bolt.car.fill"},
    {u"MKPOICategoryParking", u"停車場", u"p.square.fill"},
    {u"MKPOICategoryHotel", u"飯店", u"bed.double.fill"},
    {u"MKPOICategoryHospital", u"醫院", u"cross.case.fill"},
    {u"MKPOICategoryPharmacy", u"藥局", u"pills.fill"},
    {u"MKPOICategorySchool", u"學校", u"graduationcap.fill"},
    {u"MKPOICategoryUniversity", u"大學", u"building.columns.fill"},
    {u"MKPOICategoryLibrary", u"圖書館", u"books.vertical.fill"},
    {u"MKPOICategoryMuseum", u"博物館", u"building.columns"},
    {u"MKPOICategoryTheater", u"劇院", u"theatermasks.fill"},
    {u"MKPOICategoryMovieTheater", u"電影院", u"film.fill"},
    {u"MKPOICategoryPark", u"公園", u"leaf.fill"},
    {u"MKPOICategoryNationalPark", u"國家公園", u"mountain.2.fill"},
    {u"MKPOICategoryBeach", u"海灘", u"beach.umbrella"},
    {u"MKPOICategoryAirport", u"機場", u"airplane"},
    {u"MKPOICategoryPublicTransport", u"大眾運輸", u"bus.fill"},
    {u"MKPOICategoryATM", u"ATM", u"banknote.fill"},
    {u"MKPOICategoryBank", u"銀行", u"building.2.fill"},
    {u"MKPOICategoryPostOffice", u"郵局", u"envelope.fill"},
    {u"MKPOICategoryPolice", u"警察局", u"shield.fill"},
    {u"MKPOICategoryFireStation", u"消防局", u"flame.fill"},
    {u"MKPOICategoryStadium", u"體育場", u"sportscourt.fill"},
    {u"MKPOICategoryFitnessCenter", u"健身中心", u"dumbbell.fill"},
    {u"MKPOICategoryLaundry", u"洗衣店", u"washer.fill"},
    {u"MKPOICategoryNightlife", u"夜生活", u"moon.stars.fill"},
    {u"MKPOICategoryAmusementPark", u"遊樂園", u"ferriswheel"},
    {u"MKPOICategoryAquarium", u"水族館", u"fish.fill"},
    {u"MKPOICategoryZoo", u"動物園", u"pawprint.fill"},
    {u"MKPOICategoryCampground", u"露營區", u"tent.fill"},
    {u"MKPOICategoryMarina", u"碼頭", u"sailboat.fill"},
    {u"MKPOICategoryWinery", u"酒莊", u"wineglass.fill"},
    {u"MKPOICategoryBrewery", u"啤酒廠", u"mug.fill"},
    {u"MKPOICategoryRestroom", u"洗手間", u"toilet.fill"},
    {u"MKPOICategoryCarRental", u"租車", u"car.fill"},
}};

const CategoryRow* rowFor(const QString& category)
{
    for (const CategoryRow& row : kRows)
        if (category == QStringView(row.category))
            return &row;
    return nullptr;
}

} // namespace

QString poiCategoryDisplayName(const QString& category)
{
    const CategoryRow* row = rowFor(category);
    return row ? QString::fromUtf16(row->displayName) : QStringLiteral("地標");
}

QString poiCategorySymbolName(const QString& category)
{
    const CategoryRow* row = rowFor(category);
    return row ? QString::fromUtf16(row->symbolName) : QStringLiteral("mappin");
}

} // namespace orvex
