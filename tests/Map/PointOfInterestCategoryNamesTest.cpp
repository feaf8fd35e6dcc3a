#include "Orvex/Map/PointOfInterestCategoryNames.h"

#include "Orvex/Data/POICategoryGroup.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

TEST(PointOfInterestCategoryNamesTest, NamesAndSymbolsComeFromTheTableWithALandmarkFallback)
{
    struct Case {
        const char* category;
        const char* name;
        const char* symbol;
    } cases[] = {
        {"MKPOICategoryATM", "ATM", "banknote.fill"},
        {"MKPOICategoryMuseum", "博物館", "building.columns"},
        {"MKPOICategoryUniversity", "大學", "building.columns.fill"},
        {"MKPOICategoryCarRental", "租車", "car.fill"},
        {"MKPOICategoryRestaurant", "餐廳", "fork.knife"},
        {"MKPOICategoryCampground", "露營區", "tent.fill"},
        {"MKPOICategorySpa", "地標", "mappin"},
        {"mkpoicategoryatm", "地標", "mappin"},
        {"", "地標", "mappin"},
    };
    for (const Case& c : cases) {
        const QString category = QString::fromUtf8(c.category);
        EXPECT_EQ(poiCategoryDisplayName(category), QString::fromUtf8(c.name)) << c.category;
        EXPECT_EQ(poiCategorySymbolName(category), QString::fromUtf8(c.symbol)) << c.category;
    }
}

TEST(PointOfInterestCategoryNamesTest, EveryCategoryTheSettingsOfferHasItsOwnRowWithTheSameName)
{
    for (const POICategoryGroup group : allPOICategoryGroups)
        for (const PointOfInterestCategory category : categories(group)) {
            const QString raw = toRaw(category);
            EXPECT_NE(poiCategorySymbolName(raw), QStringLiteral("mappin")) << raw.toStdString();
            EXPECT_EQ(poiCategoryDisplayName(raw), displayName(category)) << raw.toStdString();
        }
}

} // namespace
} // namespace orvex
