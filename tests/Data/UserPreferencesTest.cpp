// User preferences: defaults, the reading rule for wrong-typed stored values, write-through and reset.
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orvex;
namespace K = orvex::PreferenceKey;

namespace {

class UserPreferencesTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    QString path() const { return temp.path() + QStringLiteral("/defaults.json"); }

    // A store whose file holds exactly `values` (any JSON types, as another program or version may leave).
    std::unique_ptr<UserDefaults> storeWith(const QJsonObject& values)
    {
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(values).toJson());
        file.close();
        return std::make_unique<UserDefaults>(path());
    }

    static void expectDefaults(const UserPreferences& p)
    {
        EXPECT_EQ(p.defaultMapType(), MapTypeOption::standard);
        EXPECT_EQ(p.coordinateFormat(), CoordinateFormat::decimal);
        EXPECT_TRUE(p.restoreLastLocation());
        EXPECT_TRUE(p.rememberLayout());
        EXPECT_TRUE(p.visiblePOICategories().isEmpty());
        EXPECT_TRUE(p.selectedCloudCategoryIds().isEmpty());
        EXPECT_FALSE(p.lastMapCenterLat().has_value());
        EXPECT_FALSE(p.lastMapCenterLng().has_value());
        EXPECT_FALSE(p.lastMapSpanLat().has_value());
        EXPECT_FALSE(p.lastMapSpanLng().has_value());
        EXPECT_EQ(p.updateInterval(), 1.0);
        EXPECT_FALSE(p.notifyOnArrival());
        EXPECT_TRUE(p.notifyOnDeviceLost());
        EXPECT_TRUE(p.autoDetectSimulators());
        EXPECT_TRUE(p.autoDetectPhysicalDevices());
        EXPECT_FALSE(p.verboseLogging());
        EXPECT_EQ(p.logRetentionDays(), 7);
        EXPECT_FALSE(p.developerMode());
        EXPECT_TRUE(p.autoUpgradeTovrin());
    }
};

} // namespace

TEST_F(UserPreferencesTest, EmptyStoreGivesDefaultsAndWritesNothing)
{
    UserDefaults defaults(path());
    UserPreferences preferences(defaults);
    expectDefaults(preferences);
    EXPECT_TRUE(defaults.keys().isEmpty());
    defaults.flush();
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(UserPreferencesTest, WrongTypedValuesReadAsDefaults)
{
    QJsonObject wrong;
    wrong[K::defaultMapType] = "satellite"; // the case name, not the raw value
    wrong[K::coordinateFormat] = 3;
    wrong[K::restoreLastLocation] = "false";
    wrong[K::rememberLayout] = 0;
    wrong[K::visiblePOICategories] = QJsonArray{"MKPOICategoryCafe", 7};
    wrong[K::selectedCloudCategoryIds] = "cat-1";
    wrong[K::lastMapCenterLat] = "25.03";
    wrong[K::lastMapCenterLng] = QJsonArray{121.5};
    wrong[K::lastMapSpanLat] = true;
    wrong[K::lastMapSpanLng] = QJsonValue::Null;
    wrong[K::updateInterval] = "2";
    wrong[K::notifyOnArrival] = 1;
    wrong[K::notifyOnDeviceLost] = "no";
    wrong[K::autoDetectSimulators] = QJsonObject{};
    wrong[K::autoDetectPhysicalDevices] = 0.0;
    wrong[K::verboseLogging] = "true";
    wrong[K::logRetentionDays] = 7.5;
    wrong[K::developerMode] = 1;
    wrong[K::autoUpgradeTovrin] = "yes";
    auto defaults = storeWith(wrong);
    UserPreferences preferences(*defaults);
    expectDefaults(preferences);
    // Reading never rewrites what is stored.
    EXPECT_EQ(defaults->stringValue(K::updateInterval), QStringLiteral("2"));
}

TEST_F(UserPreferencesTest, StoredValuesAreRead)
{
    QJsonObject stored;
    stored[K::defaultMapType] = "衛星";
    stored[K::coordinateFormat] = "度分秒";
    stored[K::restoreLastLocation] = false;
    stored[K::visiblePOICategories] = QJsonArray{"MKPOICategoryCafe", "MKPOICategoryPark"};
    stored[K::selectedCloudCategoryIds] = QJsonArray{};
    stored[K::lastMapCenterLat] = 25.033964;
    stored[K::lastMapSpanLng] = 0;
    stored[K::updateInterval] = 10.0;
    stored[K::notifyOnArrival] = true;
    stored[K::logRetentionDays] = 90;
    auto defaults = storeWith(stored);
    UserPreferences preferences(*defaults);
    EXPECT_EQ(preferences.defaultMapType(), MapTypeOption::satellite);
    EXPECT_EQ(preferences.coordinateFormat(), CoordinateFormat::dms);
    EXPECT_FALSE(preferences.restoreLastLocation());
    EXPECT_EQ(preferences.visiblePOICategories(), (QSet<QString>{"MKPOICategoryCafe", "MKPOICategoryPark"}));
    EXPECT_EQ(preferences.lastMapCenterLat(), 25.033964);
    EXPECT_EQ(preferences.lastMapSpanLng(), 0.0);
    EXPECT_EQ(preferences.updateInterval(), 10.0);
    EXPECT_TRUE(preferences.notifyOnArrival());
    EXPECT_EQ(preferences.logRetentionDays(), 90) << "no range check on the retention";
}

TEST_F(UserPreferencesTest, UpdateIntervalOutsideOneToTenReadsAsOne)
{
    const struct {
        double stored;
        double read;
    } cases[] = {{0.5, 1.0}, {12, 1.0}, {-3, 1.0}, {0.999, 1.0}, {10.001, 1.0}, {1.0, 1.0}, {10.0, 10.0}, {2.5, 2.5}};
    for (const auto& c : cases) {
        auto defaults = storeWith(QJsonObject{{K::updateInterval, c.stored}});
        UserPreferences preferences(*defaults);
        EXPECT_EQ(preferences.updateInterval(), c.read) << c.stored;
    }
}

TEST_F(UserPreferencesTest, AssignmentsWriteThroughAndPublishRealChanges)
{
    UserDefaults defaults(path());
    UserPreferences preferences(defaults);
    QSignalSpy arrival(&preferences, &UserPreferences::notifyOnArrivalChanged);

    // The same value is still written (a key that was never stored appears), but nothing is published.
    preferences.setNotifyOnArrival(false);
    EXPECT_EQ(defaults.boolValue(K::notifyOnArrival), false);
    EXPECT_EQ(arrival.count(), 0);
    preferences.setNotifyOnArrival(true);
    EXPECT_EQ(arrival.count(), 1);

    // Observers that read the store directly see the new value when they hear of it.
    std::optional<bool> seenInStore;
    QObject::connect(&preferences, &UserPreferences::verboseLoggingChanged, &preferences,
                     [&] { seenInStore = defaults.boolValue(K::verboseLogging); });
    preferences.setVerboseLogging(true);
    EXPECT_EQ(seenInStore, true);

    preferences.setDefaultMapType(MapTypeOption::hybrid);
    preferences.setCoordinateFormat(CoordinateFormat::googleMapsURL);
    preferences.setVisiblePOICategories({"b", "a"});
    preferences.setUpdateInterval(3);
    preferences.setLogRetentionDays(30);
    preferences.setLastMapCenterLat(25.5);
    EXPECT_EQ(defaults.stringValue(K::defaultMapType), QStringLiteral("混合"));
    EXPECT_EQ(defaults.stringValue(K::coordinateFormat), QStringLiteral("Google Maps URL"));
    EXPECT_EQ(defaults.stringListValue(K::visiblePOICategories), (QStringList{"a", "b"}));
    EXPECT_EQ(defaults.doubleValue(K::updateInterval), 3.0);
    EXPECT_EQ(defaults.integerValue(K::logRetentionDays), 30);
    EXPECT_EQ(defaults.doubleValue(K::lastMapCenterLat), 25.5);

    preferences.setLastMapCenterLat(std::nullopt);
    EXPECT_FALSE(defaults.contains(K::lastMapCenterLat));

    preferences.setVisiblePOICategories({});
    EXPECT_EQ(defaults.stringListValue(K::visiblePOICategories), QStringList{});

    // A second instance reads what the first wrote.
    defaults.flush();
    UserDefaults reread(path());
    UserPreferences again(reread);
    EXPECT_EQ(again.defaultMapType(), MapTypeOption::hybrid);
    EXPECT_EQ(again.updateInterval(), 3.0);
    EXPECT_TRUE(again.verboseLogging());
}

TEST_F(UserPreferencesTest, ResetRestoresFifteenSettingsInOrderAndKeepsTheRegion)
{
    UserDefaults defaults(path());
    UserPreferences preferences(defaults);
    preferences.setDefaultMapType(MapTypeOption::satellite);
    preferences.setCoordinateFormat(CoordinateFormat::dms);
    preferences.setRestoreLastLocation(false);
    preferences.setRememberLayout(false);
    preferences.setVisiblePOICategories({"x"});
    preferences.setSelectedCloudCategoryIds({"y"});
    preferences.setUpdateInterval(5);
    preferences.setNotifyOnArrival(true);
    preferences.setNotifyOnDeviceLost(false);
    preferences.setAutoDetectSimulators(false);
    preferences.setAutoDetectPhysicalDevices(false);
    preferences.setVerboseLogging(true);
    preferences.setLogRetentionDays(30);
    preferences.setDeveloperMode(true);
    preferences.setAutoUpgradeTovrin(false);
    preferences.setLastMapCenterLat(25.0);
    preferences.setLastMapCenterLng(121.5);
    preferences.setLastMapSpanLat(0.1);
    preferences.setLastMapSpanLng(0.2);
    defaults.setBool(K::hasCompletedOnboarding, true);

    QStringList order;
    QObject::connect(&defaults, &UserDefaults::valueChanged, &defaults, [&](const QString& key) { order << key; });
    preferences.resetToDefaults();

    EXPECT_EQ(order, (QStringList{K::defaultMapType, K::coordinateFormat, K::restoreLastLocation, K::rememberLayout,
                                  K::visiblePOICategories, K::selectedCloudCategoryIds, K::updateInterval,
                                  K::notifyOnArrival, K::notifyOnDeviceLost, K::autoDetectSimulators,
                                  K::autoDetectPhysicalDevices, K::verboseLogging, K::logRetentionDays,
                                  K::developerMode, K::autoUpgradeTovrin, K::hasCompletedOnboarding}));
    EXPECT_EQ(defaults.boolValue(K::hasCompletedOnboarding), false);
    EXPECT_EQ(defaults.stringValue(K::defaultMapType), QStringLiteral("標準"));
    EXPECT_EQ(defaults.integerValue(K::logRetentionDays), 7);
    EXPECT_EQ(preferences.lastMapCenterLat(), 25.0);
    EXPECT_EQ(preferences.lastMapSpanLng(), 0.2);
    EXPECT_EQ(defaults.doubleValue(K::lastMapSpanLat), 0.1);

    UserPreferences again(defaults);
    EXPECT_EQ(again.updateInterval(), 1.0);
    EXPECT_TRUE(again.notifyOnDeviceLost());
    EXPECT_EQ(again.lastMapCenterLng(), 121.5);
}
