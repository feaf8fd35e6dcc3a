// The map's point-of-interest categories sorted into eight groups with Chinese titles; the settings turn
// whole groups on and off and store the chosen categories' identifier texts.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace orvex {

// The point-of-interest categories the groups cover. Their identifier texts are those of the original
// app's map framework, so a stored "visiblePOICategories" setting keeps its meaning.
enum class PointOfInterestCategory {
    restaurant,
    cafe,
    bakery,
    brewery,
    foodMarket,
    winery,
    store,
    airport,
    gasStation,
    parking,
    publicTransport,
    evCharger,
    hotel,
    museum,
    nationalPark,
    park,
    beach,
    amusementPark,
    aquarium,
    zoo,
    marina,
    atm,
    bank,
    postOffice,
    police,
    fireStation,
    library,
    school,
    university,
    restroom,
    hospital,
    pharmacy,
    fitnessCenter,
    theater,
    movieTheater,
    nightlife,
    stadium,
};

// "MKPOICategory" followed by the category's name, e.g. "MKPOICategoryRestaurant".
QString toRaw(PointOfInterestCategory category);
// The category's Traditional Chinese name ("餐廳"), as the map and the settings label it.
QString displayName(PointOfInterestCategory category);

enum class POICategoryGroup {
    foodAndDrink,
    shopping,
    transportation,
    lodging,
    tourism,
    publicServices,
    health,
    recreation,
};

inline constexpr std::array<POICategoryGroup, 8> allPOICategoryGroups{
    POICategoryGroup::foodAndDrink,
    POICategoryGroup::shopping,
    POICategoryGroup::transportation,
    POICategoryGroup::lodging,
    POICategoryGroup::tourism,
    POICategoryGroup::publicServices,
    POICategoryGroup::health,
    POICategoryGroup::recreation,
};

QString toRaw(POICategoryGroup group);   // the group's title, e.g. "餐飲"; also its id
std::optional<POICategoryGroup> poiCategoryGroupFromRaw(QStringView raw);

// The group's categories in their fixed order; no category belongs to two groups.
QList<PointOfInterestCategory> categories(POICategoryGroup group);
// The identifier texts of the group's categories.
QSet<QString> categoryIdentifiers(POICategoryGroup group);

} // namespace orvex
