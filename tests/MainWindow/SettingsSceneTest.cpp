// The settings window's widgets forward to their models: the tabs in order, the window taking the size of the tab
// shown, the category tree writing the selection, and the alerts answering the models. With
// ORVEX_SETTINGS_SCREENSHOTS set to a folder, each tab is also saved there as a PNG for review.
#include "Orvex/MainWindow/SettingsScene.h"

#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Devices/WiFiHostMap.h"
#include "Orvex/MainWindow/DeviceSettingsModel.h"
#include "Orvex/MainWindow/DeviceSettingsView.h"
#include "Orvex/MainWindow/GeneralSettingsModel.h"
#include "Orvex/MainWindow/GeneralSettingsView.h"
#include "Orvex/MainWindow/MapSettingsModel.h"
#include "Orvex/MainWindow/MapSettingsView.h"
#include "Orvex/MainWindow/SimulationSettingsView.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Targets/TovrinUpdateService.h"

#include <QApplication>
#include <QComboBox>
#include <QStandardItemModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace orvex;

namespace {

class FixedCategorySource : public SettingsCategorySource {
public:
    QCoro::Task<QList<SettingsCloudCategory>> categories(bool) override
    {
        ++requests;
        co_return tree;
    }
    QList<SettingsCloudCategory> tree;
    int requests = 0;
};

SettingsCloudCategory cloudCategory(const QString& id, const QString& name, QList<SettingsCloudCategory> children = {})
{
    return {id, name, std::nullopt, 0, true, std::move(children)};
}

QTreeWidgetItem* findItem(QTreeWidget* tree, const QString& text)
{
    const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive, 0);
    return found.isEmpty() ? nullptr : found.first();
}

// Waits for the window-modal alert the view opened and presses the button with `text`.
bool answerAlert(QWidget* scene, const QString& text)
{
    for (int i = 0; i < 50; ++i) {
        for (QMessageBox* box : scene->findChildren<QMessageBox*>()) {
            if (!box->isVisible())
                continue;
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == text) {
                    button->click();
                    QCoreApplication::processEvents();
                    return true;
                }
            }
        }
        QTest::qWait(20);
    }
    return false;
}

class SettingsSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        source->tree = {
            cloudCategory(QStringLiteral("food"), QStringLiteral("美食"),
                          {cloudCategory(QStringLiteral("noodles"), QStringLiteral("麵食")),
                           cloudCategory(QStringLiteral("<b>tea</b>"), QStringLiteral("<b>手搖飲</b>"))}),
            cloudCategory(QStringLiteral("view"), QStringLiteral("景點")),
        };
        SettingsEnvironment environment;
        environment.preferences = &preferences;
        environment.wifiHostMap = hostMap;
        environment.tovrinUpdateService = &tovrin;
        environment.categorySource = source;
        environment.requestNotificationPermission = [this] { ++permissionRequests; };
        environment.deletePairRecords = [this] { ++pairRecordDeletions; };
        environment.clearTileCache = [] {};
        scene = std::make_unique<SettingsScene>(environment);
        scene->generalTab()->model().setApplicationSupportDirectory(dir.filePath(QStringLiteral("support")));
        scene->show();
        QCoreApplication::processEvents();
    }

    void screenshot(const char* name)
    {
        const QString folder = qEnvironmentVariable("ORVEX_SETTINGS_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        QTest::qWait(50);
        scene->grab().save(folder + u'/' + QString::fromLatin1(name) + QStringLiteral(".png"));
    }

    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    UserPreferences preferences{defaults};
    VirtualClock clock;
    TovrinUpdateService tovrin{defaults, clock};
    std::shared_ptr<WiFiHostMap> hostMap =
        std::make_shared<WiFiHostMap>(dir.filePath(QStringLiteral("wifi-host-map.json")));
    std::shared_ptr<FixedCategorySource> source = std::make_shared<FixedCategorySource>();
    int permissionRequests = 0;
    int pairRecordDeletions = 0;
    std::unique_ptr<SettingsScene> scene;
};

} // namespace

TEST_F(SettingsSceneTest, FourTabsAndTheWindowTakesTheSizeOfTheTabShown)
{
    ASSERT_EQ(scene->tabCount(), 4);
    const QStringList labels{"一般", "地圖", "模擬", "設備"};
    const QSize sizes[] = {GeneralSettingsView::contentSize, MapSettingsView::contentSize,
                           SimulationSettingsView::contentSize, DeviceSettingsView::contentSize};
    const char* names[] = {"settings-general", "settings-map", "settings-simulation", "settings-device"};
    for (int i = 0; i < 4; ++i) {
        scene->setCurrentTab(i);
        QCoreApplication::processEvents();
        EXPECT_EQ(scene->tabBar()->tabText(i), labels[i]);
        // The tab's own size, grown only where a font needs more room; the pages not shown do not count.
        const QSize page = scene->currentTabWidget()->size();
        EXPECT_EQ(page, scene->currentTabWidget()->sizeHint()) << i;
        EXPECT_GE(page.width(), sizes[i].width()) << i;
        EXPECT_GE(page.height(), sizes[i].height()) << i;
        EXPECT_LE(page.height(), sizes[i].height() * 5 / 4) << i;
        EXPECT_EQ(scene->width(), std::max(page.width(), scene->tabBar()->width())) << i;
        EXPECT_GT(scene->height(), page.height() + scene->tabBar()->height() - 1) << i;
        EXPECT_LT(scene->height(), page.height() + scene->tabBar()->height() + 20) << i;
        screenshot(names[i]);
    }
    scene->setCurrentTab(2);
    QCoreApplication::processEvents();
    EXPECT_LT(scene->height(), MapSettingsView::contentSize.height());
}

TEST_F(SettingsSceneTest, CategoryTreeClicksWriteTheSelectionAndShowCloudNamesAsText)
{
    scene->setCurrentTab(scene->mapTab());
    QCoreApplication::processEvents();
    QTreeWidget* tree = scene->mapTab()->tree();
    EXPECT_EQ(source->requests, 1);

    QTreeWidgetItem* food = findItem(tree, QStringLiteral("餐飲"));
    ASSERT_NE(food, nullptr);
    EXPECT_EQ(food->text(1), QStringLiteral("0/6"));
    food->setCheckState(0, Qt::Checked); // what a click on its box does
    EXPECT_EQ(preferences.visiblePOICategories(), categoryIdentifiers(POICategoryGroup::foodAndDrink));
    EXPECT_EQ(food->text(1), QStringLiteral("6/6"));
    EXPECT_EQ(findItem(tree, QStringLiteral("內建"))->text(1), QStringLiteral("6/37"));
    EXPECT_EQ(findItem(tree, QStringLiteral("咖啡廳"))->checkState(0), Qt::Checked);

    // A cloud parent: the tree's own toggle is replaced by the model's rule (all children, never its own id).
    QTreeWidgetItem* cloudFood = findItem(tree, QStringLiteral("美食"));
    ASSERT_NE(cloudFood, nullptr);
    EXPECT_EQ(cloudFood->text(1), QStringLiteral("0/2"));
    cloudFood->setCheckState(0, Qt::Checked);
    EXPECT_EQ(preferences.selectedCloudCategoryIds(), (QSet<QString>{"noodles", "<b>tea</b>"}));
    EXPECT_EQ(cloudFood->text(1), QStringLiteral("2/2"));
    EXPECT_NE(findItem(tree, QStringLiteral("<b>手搖飲</b>")), nullptr);

    // Disclosure follows the model both ways; "全收合" closes even the built-in root.
    EXPECT_TRUE(findItem(tree, QStringLiteral("內建"))->isExpanded());
    EXPECT_FALSE(cloudFood->isExpanded());
    cloudFood->setExpanded(true);
    EXPECT_TRUE(scene->mapTab()->model().isExpanded(QStringLiteral("cloud:food")));
    scene->mapTab()->findChild<QPushButton*>(QStringLiteral("collapseAll"))->click();
    EXPECT_FALSE(findItem(tree, QStringLiteral("內建"))->isExpanded());
    EXPECT_FALSE(cloudFood->isExpanded());
    scene->mapTab()->findChild<QPushButton*>(QStringLiteral("expandAll"))->click();
    EXPECT_TRUE(cloudFood->isExpanded());
    screenshot("settings-map-expanded");
}

TEST_F(SettingsSceneTest, AlertsAnswerTheirModels)
{
    preferences.setDeveloperMode(true);
    scene->generalTab()->findChild<QPushButton*>(QStringLiteral("resetAll"))->click();
    EXPECT_TRUE(scene->generalTab()->model().showResetAlert());
    screenshot("settings-general-reset-alert");
    ASSERT_TRUE(answerAlert(scene.get(), QStringLiteral("取消")));
    EXPECT_FALSE(scene->generalTab()->model().showResetAlert());
    EXPECT_TRUE(preferences.developerMode());

    scene->generalTab()->findChild<QPushButton*>(QStringLiteral("resetAll"))->click();
    ASSERT_TRUE(answerAlert(scene.get(), QStringLiteral("重置")));
    EXPECT_FALSE(preferences.developerMode());
    EXPECT_EQ(defaults.boolValue(PreferenceKey::hasCompletedOnboarding), false);

    scene->setCurrentTab(scene->deviceTab());
    scene->deviceTab()->findChild<QPushButton*>(QStringLiteral("resetConnectionData"))->click();
    // The title stands inside the box too, where no title bar shows it.
    QMessageBox* box = nullptr;
    for (int i = 0; i < 50 && !box; ++i) {
        for (QMessageBox* candidate : scene->findChildren<QMessageBox*>())
            if (candidate->isVisible())
                box = candidate;
        if (!box)
            QTest::qWait(20);
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("重置設備連線資料？"));
    EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("會清除：Wi-Fi 設備對應紀錄")));
    ASSERT_TRUE(answerAlert(scene.get(), QStringLiteral("取消")));
    EXPECT_EQ(pairRecordDeletions, 0);
    scene->deviceTab()->findChild<QPushButton*>(QStringLiteral("resetConnectionData"))->click();
    ASSERT_TRUE(answerAlert(scene.get(), QStringLiteral("重置")));
    for (int i = 0; i < 100 && scene->deviceTab()->model().isResetting(); ++i)
        QTest::qWait(10);
    EXPECT_EQ(pairRecordDeletions, 1);
}

// A failed check's message names its cause and can be long: it wraps inside the tab instead of widening the window.
TEST_F(SettingsSceneTest, ALongCheckMessageWrapsAndTheWindowKeepsItsWidth)
{
    defaults.setString(QString::fromLatin1(TovrinUpdateService::releaseURLKey), QStringLiteral("https://127.0.0.1:9/r"));
    scene->setCurrentTab(scene->deviceTab());
    QCoreApplication::processEvents();
    const int width = scene->width();
    EXPECT_LE(scene->currentTabWidget()->width(), DeviceSettingsView::contentSize.width() + 20);
    scene->deviceTab()->findChild<QPushButton*>(QStringLiteral("checkTovrin"))->click();
    for (int i = 0; i < 500 && !tovrin.lastResult(); ++i)
        QTest::qWait(10);
    ASSERT_TRUE(tovrin.lastResult().has_value());
    QTest::qWait(20);
    QCoreApplication::processEvents();
    auto* message = scene->deviceTab()->findChild<QLabel*>(QStringLiteral("checkMessage"));
    ASSERT_NE(message, nullptr);
    ASSERT_TRUE(message->isVisible());
    EXPECT_EQ(scene->width(), width) << message->text().toStdString();
    EXPECT_GE(message->height(), message->heightForWidth(message->width())) << "the wrapped lines are all shown";
    EXPECT_LE(message->geometry().right(), scene->currentTabWidget()->width());
    screenshot("settings-device-offline");
}

// A map type with no tile address would show the street tiles under its own name: it is offered disabled, with a
// tool tip telling what to set first.
TEST_F(SettingsSceneTest, MapTypesWithoutTilesAreOfferedDisabled)
{
    GeneralSettingsView limited(preferences, [](MapTypeOption option) { return option == MapTypeOption::standard; });
    GeneralSettingsView full(preferences);
    for (GeneralSettingsView* view : {&limited, &full}) {
        auto* combo = view->findChild<QComboBox*>(QStringLiteral("defaultMapType"));
        ASSERT_NE(combo, nullptr);
        auto* items = qobject_cast<QStandardItemModel*>(combo->model());
        ASSERT_NE(items, nullptr);
        for (int row = 0; row < combo->count(); ++row) {
            const auto option = MapTypeOption(combo->itemData(row).toInt());
            const bool offered = view == &full || option == MapTypeOption::standard;
            EXPECT_EQ(items->item(row)->isEnabled(), offered) << row;
            EXPECT_EQ(items->item(row)->toolTip().contains(QStringLiteral("map.tiles.satelliteURL")), !offered) << row;
        }
    }
}
