// Pin titles and the area a step of the travelled line repaints.
#include "Orvex/Map/MapAnnotations.h"

#include <gtest/gtest.h>

using namespace orvex;

TEST(MapAnnotationsTest, TitlesAndSubtitlesFollowTheirParts)
{
    EXPECT_EQ(routeWaypointTitle(0), QStringLiteral("必經點1"));
    EXPECT_EQ(routeWaypointTitle(11), QStringLiteral("必經點12"));
    EXPECT_EQ(stopoverTitle(QStringLiteral("A")), QStringLiteral("停靠點_A"));
    EXPECT_EQ(stopoverTitle(QString()), QStringLiteral("停靠點_"));

    EXPECT_EQ(cloudPOISubtitle({"a", "b", "c", "d", "e"}), QStringLiteral("a · b · c"));
    EXPECT_EQ(cloudPOISubtitle({"only"}), QStringLiteral("only"));
    EXPECT_EQ(cloudPOISubtitle({}), std::nullopt);
    EXPECT_EQ(cloudRouteSubtitle(12, {"a", "b", "c"}), QStringLiteral("航點 12 · a · b"));
    EXPECT_EQ(cloudRouteSubtitle(12, {}), QStringLiteral("航點 12"));

    // Outside text reaches the callout as plain text, never as markup.
    const MapPin pin = cloudPOIPin(QStringLiteral("<b>Cafe</b>"), std::nullopt, {}, {25, 121});
    EXPECT_EQ(pin.title, QStringLiteral("<b>Cafe</b>"));
    EXPECT_EQ(targetPin({25, 121}, kTargetDefaultTitle, std::nullopt).title, QStringLiteral("目標位置"));
}

TEST(MapAnnotationsTest, PointOfInterestTintsFollowTheirGroups)
{
    EXPECT_EQ(pointOfInterestTintColor(QStringLiteral("MKPOICategoryPark")), MapColors::green);
    EXPECT_EQ(pointOfInterestTintColor(QStringLiteral("MKPOICategoryStadium")), MapColors::orange);
    EXPECT_EQ(pointOfInterestTintColor(QStringLiteral("MKPOICategoryLaundry")), MapColors::red);
    EXPECT_EQ(pointOfInterestTintColor(std::nullopt), MapColors::red);
}

TEST(MapAnnotationsTest, TravelledLineRepaintsOnlyWhatChanged)
{
    const MapPoint p0{0, 0}, p1{10, 0}, p2{20, 5}, p3{30, 10};
    const auto rect = [](double x, double y, double w, double h) {
        MapRect r;
        r.origin = {x, y};
        r.size = {w, h};
        return r;
    };
    struct Case {
        const char* name;
        QList<MapPoint> before;
        QList<MapPoint> after;
        std::optional<MapRect> area;
    };
    const QList<Case> cases = {
        {"both empty", {}, {}, std::nullopt},
        {"first points", {}, {p0, p1}, rect(0, 0, 10, 0)},
        {"emptied", {p0, p1}, {}, rect(0, 0, 10, 0)},
        {"unchanged: the caller repaints the whole line", {p0, p1}, {p0, p1}, std::nullopt},
        // From the last shared point to the new end.
        {"appended", {p0, p1}, {p0, p1, p2, p3}, rect(10, 0, 20, 10)},
        // Sought back: the dropped points are covered.
        {"shortened", {p0, p1, p2, p3}, {p0, p1}, rect(10, 0, 20, 10)},
        {"last bits of the end moved", {p0, p1}, {p0, MapPoint{10.000000001, 0}}, rect(0, 0, 10.000000001, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(traveledChangedArea(c.before, c.after), c.area);
    }
}
