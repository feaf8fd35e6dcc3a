// Map settings: what the user defaults hold wins where it is usable, the defaults stand everywhere else.
#include "Orvex/Platform/Maps/MapServiceSettings.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;

namespace {

TEST(MapServiceSettings, DefaultsOverridesAndBadValues)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("defaults.json"));
    const MapServiceSettings fresh = MapServiceSettings::load(defaults);
    EXPECT_EQ(fresh, MapServiceSettings{});
    EXPECT_EQ(fresh.standardTilesURL, "https://tile.openstreetmap.org/{z}/{x}/{y}.png");
    EXPECT_FALSE(fresh.userAgent.isEmpty());
    EXPECT_FALSE(fresh.offline);

    defaults.setString(MapServiceSettings::kStandardTilesKey, " http://127.0.0.1:8080/{z}/{x}/{y}.png ");
    defaults.setString(MapServiceSettings::kDirectionsURLKey, "");          // empty: keeps the default
    defaults.setDouble(MapServiceSettings::kTimeoutKey, -3);                 // out of range: keeps the default
    defaults.setDouble(MapServiceSettings::kClickSearchTimeoutKey, 1.5);
    defaults.setString(MapServiceSettings::kOfflineKey, "yes");              // wrong type: keeps the default
    defaults.setInteger(MapServiceSettings::kTileCacheLimitKey, 64);
    const MapServiceSettings s = MapServiceSettings::load(defaults);
    EXPECT_EQ(s.standardTilesURL, "http://127.0.0.1:8080/{z}/{x}/{y}.png");
    EXPECT_EQ(s.directionsURL, fresh.directionsURL);
    EXPECT_EQ(s.timeoutSeconds, 10);
    EXPECT_EQ(s.clickSearchTimeoutSeconds, 1.5);
    EXPECT_FALSE(s.offline);
    EXPECT_EQ(s.tileCacheMegabytes, 64);
}

TEST(MapServiceSettings, TileLayersPerMapType)
{
    MapServiceSettings s;
    s.standardTilesURL = "http://std/{z}/{x}/{y}.png";
    // No imagery configured: every type shows the street map and no label layer.
    for (MapType t : {MapType::standard, MapType::satellite, MapType::hybrid}) {
        EXPECT_EQ(s.baseTilesURL(t), s.standardTilesURL);
        EXPECT_TRUE(s.labelTilesURL(t).isEmpty());
    }
    s.satelliteTilesURL = "http://sat/{z}/{y}/{x}.jpg";
    s.hybridLabelTilesURL = "http://labels/{z}/{x}/{y}.png";
    EXPECT_EQ(s.baseTilesURL(MapType::standard), s.standardTilesURL);
    EXPECT_EQ(s.baseTilesURL(MapType::satellite), s.satelliteTilesURL);
    EXPECT_EQ(s.baseTilesURL(MapType::hybrid), s.satelliteTilesURL);
    EXPECT_TRUE(s.labelTilesURL(MapType::satellite).isEmpty());
    EXPECT_EQ(s.labelTilesURL(MapType::hybrid), s.hybridLabelTilesURL);
}

TEST(MapServiceSettings, OnlyHttpUrlsWithAHostAreUsable)
{
    struct Case {
        const char* url;
        bool usable;
    };
    const Case cases[] = {
        {"https://router.example.org", true}, {"http://127.0.0.1:5000/route", true}, {"HTTP://[::1]:80", true},
        {"file:///etc/passwd", false},        {"ftp://example.org", false},          {"//example.org", false},
        {"example.org", false},               {"", false},                           {"http://", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isUsableServiceURL(QUrl(QString::fromUtf8(c.url))), c.usable) << c.url;
}

} // namespace
