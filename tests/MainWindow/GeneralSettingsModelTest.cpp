// The general settings tab: the reset of every setting (and the onboarding coming back), the choices it offers,
// and emptying the cache folder without ever leaving the app's folder.
#include "Orvex/MainWindow/GeneralSettingsModel.h"

#include "Orvex/Data/UserPreferences.h"
#include "Orvex/MainWindow/SettingsCacheFolder.h"
#include "Orvex/MainWindow/SimulationSettingsModel.h"
#include "Orvex/Platform/UserDefaults.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;
using orvex::test::runTask;

namespace {

void writeFile(const QString& path, const QByteArray& data = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

class GeneralSettings : public ::testing::Test {
protected:
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    UserPreferences preferences{defaults};
    GeneralSettingsModel model{preferences};
};

} // namespace

TEST_F(GeneralSettings, ResetAsksFirstThenRestoresEveryDefaultAndBringsTheOnboardingBack)
{
    preferences.setDefaultMapType(MapTypeOption::hybrid);
    preferences.setCoordinateFormat(CoordinateFormat::dms);
    preferences.setRestoreLastLocation(false);
    preferences.setRememberLayout(false);
    preferences.setVisiblePOICategories({QStringLiteral("MKPOICategoryCafe")});
    preferences.setSelectedCloudCategoryIds({QStringLiteral("c1")});
    preferences.setUpdateInterval(7);
    preferences.setNotifyOnArrival(true);
    preferences.setNotifyOnDeviceLost(false);
    preferences.setAutoDetectSimulators(false);
    preferences.setAutoDetectPhysicalDevices(false);
    preferences.setVerboseLogging(true);
    preferences.setLogRetentionDays(21);
    preferences.setDeveloperMode(true);
    preferences.setAutoUpgradeTovrin(false);
    preferences.setLastMapCenterLat(25.033);
    preferences.setLastMapSpanLng(0.05);
    defaults.setBool(PreferenceKey::hasCompletedOnboarding, true);

    // Cancelling the confirmation changes nothing.
    model.requestReset();
    EXPECT_TRUE(model.showResetAlert());
    model.cancelReset();
    EXPECT_FALSE(model.showResetAlert());
    EXPECT_EQ(preferences.defaultMapType(), MapTypeOption::hybrid);
    EXPECT_EQ(preferences.logRetentionDays(), 21);
    EXPECT_EQ(defaults.boolValue(PreferenceKey::hasCompletedOnboarding), true);

    // Whoever shows the onboarding watches the stored flag.
    QSignalSpy keyChanges(&defaults, &UserDefaults::valueChanged);
    SimulationSettingsModel simulationTab(preferences, {});
    model.requestReset();
    model.confirmReset();
    EXPECT_FALSE(model.showResetAlert());

    EXPECT_EQ(preferences.defaultMapType(), MapTypeOption::standard);
    EXPECT_EQ(preferences.coordinateFormat(), CoordinateFormat::decimal);
    EXPECT_TRUE(preferences.restoreLastLocation());
    EXPECT_TRUE(preferences.rememberLayout());
    EXPECT_TRUE(preferences.visiblePOICategories().isEmpty());
    EXPECT_TRUE(preferences.selectedCloudCategoryIds().isEmpty());
    EXPECT_FALSE(preferences.notifyOnArrival());
    EXPECT_TRUE(preferences.notifyOnDeviceLost());
    EXPECT_TRUE(preferences.autoDetectSimulators());
    EXPECT_TRUE(preferences.autoDetectPhysicalDevices());
    EXPECT_FALSE(preferences.verboseLogging());
    EXPECT_EQ(GeneralSettingsModel::logRetentionLabel(preferences.logRetentionDays()), QStringLiteral("7 天"));
    EXPECT_FALSE(preferences.developerMode());
    EXPECT_TRUE(preferences.autoUpgradeTovrin());
    EXPECT_EQ(SimulationSettingsModel::intervalLabel(simulationTab.intervalSeconds()), QStringLiteral("1 秒"));

    EXPECT_EQ(defaults.boolValue(PreferenceKey::hasCompletedOnboarding), false);
    bool sawOnboardingKey = false;
    for (const auto& change : keyChanges)
        sawOnboardingKey = sawOnboardingKey || change.at(0).toString() == PreferenceKey::hasCompletedOnboarding;
    EXPECT_TRUE(sawOnboardingKey);

    // The remembered map region stays, in memory and on disk.
    EXPECT_EQ(preferences.lastMapCenterLat(), 25.033);
    EXPECT_EQ(preferences.lastMapSpanLng(), 0.05);
    defaults.flush();
    UserDefaults reread(dir.filePath(QStringLiteral("defaults.json")));
    EXPECT_EQ(reread.doubleValue(PreferenceKey::lastMapCenterLat), 25.033);
    EXPECT_EQ(reread.boolValue(PreferenceKey::hasCompletedOnboarding), false);
    EXPECT_EQ(reread.integerValue(PreferenceKey::logRetentionDays), 7);
}

TEST_F(GeneralSettings, OffersOnlyTheDisplayFormatsAndKeepsRetentionWithinAMonth)
{
    EXPECT_EQ(GeneralSettingsModel::mapTypeOptions(),
              (QList<MapTypeOption>{MapTypeOption::standard, MapTypeOption::satellite, MapTypeOption::hybrid}));
    EXPECT_EQ(GeneralSettingsModel::coordinateFormatOptions(),
              (QList<CoordinateFormat>{CoordinateFormat::decimal, CoordinateFormat::dms}));

    const struct {
        qint64 asked;
        qint64 stored;
    } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {14, 14}, {30, 30}, {31, 30}, {365, 30}};
    for (const auto& c : cases) {
        model.setLogRetentionDays(c.asked);
        EXPECT_EQ(preferences.logRetentionDays(), c.stored) << c.asked;
    }
}

TEST_F(GeneralSettings, ClearingTheCacheEmptiesTheFolderAndTheTileCacheAndLeavesTheStoresAlone)
{
    const QString support = dir.filePath(QStringLiteral("support"));
    const QString cache = dir.filePath(QStringLiteral("xdg-cache/com.kestrand.Orvex"));
    writeFile(support + QStringLiteral("/cache/tiles/12/3/4.png"));
    writeFile(support + QStringLiteral("/cache/.hidden"));
    writeFile(cache + QStringLiteral("/tiles/12/3/4.png"));
    writeFile(cache + QStringLiteral("/.index"));
    // A link in the cache folder goes as a link: what it points at stays.
    writeFile(dir.filePath(QStringLiteral("elsewhere/keep.txt")));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), cache + QStringLiteral("/link")));
    const QStringList kept{QStringLiteral("locations.json"), QStringLiteral("routes.json"),
                           QStringLiteral("logs/Orvex-2026-12-13.log"), QStringLiteral("pair-records/A.json"),
                           QStringLiteral("wifi-host-map.json"), QStringLiteral("tovrin-cache/latest.apk")};
    for (const QString& name : kept)
        writeFile(support + u'/' + name);

    int tileClears = 0;
    model.setApplicationSupportDirectory(support);
    model.setCacheDirectory(cache);
    model.setTileCacheClearer([&tileClears] { ++tileClears; });

    EXPECT_TRUE(runTask(model.clearCache()));
    EXPECT_FALSE(QFileInfo::exists(support + QStringLiteral("/cache")));
    EXPECT_TRUE(QFileInfo(cache).isDir());
    EXPECT_TRUE(QDir(cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("elsewhere/keep.txt"))));
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(support + u'/' + name)) << name.toStdString();
    EXPECT_EQ(tileClears, 1);

    // Nothing left to remove: still quiet, and the tile cache is asked again.
    EXPECT_TRUE(runTask(model.clearCache()));
    EXPECT_EQ(tileClears, 2);
}

TEST(SettingsCacheFolder, NeverFollowsALinkOutOfTheAppFolder)
{
    QTemporaryDir dir;
    const QString support = dir.filePath(QStringLiteral("support"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    const QString precious = outside + QStringLiteral("/precious.txt");
    const QString preciousNested = outside + QStringLiteral("/nested/deep.txt");
    writeFile(precious);
    writeFile(preciousNested);
    QDir().mkpath(support);

    // The cache folder itself is a link to a folder with files: the link goes, the files stay.
    ASSERT_TRUE(QFile::link(outside, support + QStringLiteral("/cache")));
    EXPECT_TRUE(SettingsCacheFolder::remove(support));
    EXPECT_FALSE(QFileInfo(support + QStringLiteral("/cache")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(support + QStringLiteral("/cache")));
    EXPECT_TRUE(QFileInfo::exists(precious));
    EXPECT_TRUE(QFileInfo::exists(preciousNested));

    // Links inside a real cache folder (to a folder and to a file) are removed as links too.
    writeFile(support + QStringLiteral("/cache/sub/tile.png"));
    ASSERT_TRUE(QFile::link(outside, support + QStringLiteral("/cache/sub/to-folder")));
    ASSERT_TRUE(QFile::link(precious, support + QStringLiteral("/cache/to-file")));
    EXPECT_TRUE(SettingsCacheFolder::remove(support));
    EXPECT_FALSE(QFileInfo::exists(support + QStringLiteral("/cache")));
    EXPECT_TRUE(QFileInfo::exists(precious));
    EXPECT_TRUE(QFileInfo::exists(preciousNested));

    // A dangling link named "cache" is just removed.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), support + QStringLiteral("/cache")));
    EXPECT_TRUE(SettingsCacheFolder::remove(support));
    EXPECT_FALSE(QFileInfo(support + QStringLiteral("/cache")).isSymLink());
}

TEST(SettingsCacheFolder, RefusesABaseThatIsNotAnAbsolutePath)
{
    // A relative or empty base would resolve against the working directory: nothing there may be touched.
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("cache/keep.txt")));
    writeFile(dir.filePath(QStringLiteral("support/cache/keep.txt")));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const bool emptyRemoved = SettingsCacheFolder::remove(QString());
    const bool dotRemoved = SettingsCacheFolder::remove(QStringLiteral("."));
    const bool relativeRemoved = SettingsCacheFolder::remove(QStringLiteral("support"));
    QDir::setCurrent(previous);

    EXPECT_FALSE(emptyRemoved);
    EXPECT_FALSE(dotRemoved);
    EXPECT_FALSE(relativeRemoved);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("cache/keep.txt"))));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("support/cache/keep.txt"))));

    // A base that does not exist has no cache to remove.
    EXPECT_TRUE(SettingsCacheFolder::remove(dir.filePath(QStringLiteral("nowhere"))));
}
