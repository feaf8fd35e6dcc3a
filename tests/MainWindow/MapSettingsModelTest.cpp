// The map settings tab's category tree: check states, clicks and counts of the built-in and cloud nodes, the
// header buttons, expansion, and the cloud load's states against a category source whose answers the test holds.
#include "Orvex/MainWindow/MapSettingsModel.h"

#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/UserDefaults.h"
#include "tests/support/TaskRunner.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

using namespace orvex;
using orvex::test::runTask;
using Section = MapSettingsModel::CloudSection;

namespace {

// Every request waits until the test answers it, in any order.
class HeldCategorySource : public SettingsCategorySource {
public:
    QCoro::Task<QList<SettingsCloudCategory>> categories(bool forceRefresh) override
    {
        forceFlags.append(forceRefresh);
        AsyncPromise<QList<SettingsCloudCategory>> promise;
        pending.push_back(promise);
        co_return co_await promise.future();
    }
    QList<bool> forceFlags;
    std::deque<AsyncPromise<QList<SettingsCloudCategory>>> pending;
};

SettingsCloudCategory category(const QString& id, int sortOrder = 0, bool isActive = true,
                               std::optional<QList<SettingsCloudCategory>> children = std::nullopt)
{
    return {id, QStringLiteral("名稱 ") + id, std::nullopt, sortOrder, isActive, std::move(children)};
}

QStringList ids(const QList<SettingsCloudCategory>& categories)
{
    QStringList result;
    for (const SettingsCloudCategory& category : categories)
        result << category.id;
    return result;
}

void drainEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

class MapSettings : public ::testing::Test {
protected:
    QSet<QString> visible() const { return preferences.visiblePOICategories(); }
    QSet<QString> selected() const { return preferences.selectedCloudCategoryIds(); }

    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    UserPreferences preferences{defaults};
    std::shared_ptr<HeldCategorySource> source = std::make_shared<HeldCategorySource>();
    MapSettingsModel model{preferences, source};
};

const QString kCafe = QStringLiteral("MKPOICategoryCafe");
const QString kForeign = QStringLiteral("MKPOICategoryLaundry");

} // namespace

TEST_F(MapSettings, BuiltInTreeStartsOffWithItsCounts)
{
    EXPECT_EQ(MapSettingsModel::builtInIdentifiers().size(), 37);
    EXPECT_FALSE(model.isBuiltInRootOn());
    EXPECT_EQ(model.builtInRootCount(), QStringLiteral("0/37"));
    const QStringList groupCounts{"0/6", "0/1", "0/5", "0/1", "0/8", "0/9", "0/3", "0/4"};
    for (size_t i = 0; i < allPOICategoryGroups.size(); ++i) {
        EXPECT_FALSE(model.isGroupOn(allPOICategoryGroups[i]));
        EXPECT_EQ(model.groupCount(allPOICategoryGroups[i]), groupCounts[int(i)]);
    }
    EXPECT_EQ(model.expandedNodes(), QSet<QString>{QStringLiteral("builtin")});
    EXPECT_EQ(MapSettingsModel::groupNodeId(POICategoryGroup::foodAndDrink), QStringLiteral("builtin:餐飲"));
}

TEST_F(MapSettings, AGroupOrTheRootIsOnWhenAnyCategoryIsAndItsClickClearsRatherThanCompletes)
{
    model.toggleCategory(PointOfInterestCategory::cafe);
    EXPECT_EQ(visible(), QSet<QString>{kCafe});
    EXPECT_TRUE(model.isCategoryOn(PointOfInterestCategory::cafe));
    EXPECT_TRUE(model.isGroupOn(POICategoryGroup::foodAndDrink));
    EXPECT_FALSE(model.isGroupOn(POICategoryGroup::shopping));
    EXPECT_TRUE(model.isBuiltInRootOn());
    EXPECT_EQ(model.groupCount(POICategoryGroup::foodAndDrink), QStringLiteral("1/6"));
    EXPECT_EQ(model.builtInRootCount(), QStringLiteral("1/37"));

    // The partly chosen group shows on, so its click removes the whole group.
    model.toggleGroup(POICategoryGroup::foodAndDrink);
    EXPECT_TRUE(visible().isEmpty());
    model.toggleGroup(POICategoryGroup::tourism);
    EXPECT_EQ(visible(), categoryIdentifiers(POICategoryGroup::tourism));

    // The root: any built-in category on removes all 37; none on adds all 37. Values that are no built-in
    // category (stored by another writer) are left alone either way.
    preferences.setVisiblePOICategories({kCafe, kForeign});
    model.toggleBuiltInRoot();
    EXPECT_EQ(visible(), QSet<QString>{kForeign});
    model.toggleBuiltInRoot();
    EXPECT_EQ(visible(), MapSettingsModel::builtInIdentifiers() + QSet<QString>{kForeign});
    EXPECT_EQ(model.builtInRootCount(), QStringLiteral("37/37"));
}

TEST_F(MapSettings, SelectAllTouchesOnlyTheBuiltInsAndClearEmptiesBoth)
{
    preferences.setVisiblePOICategories({kForeign});
    preferences.setSelectedCloudCategoryIds({QStringLiteral("c1"), QStringLiteral("unknown")});
    model.selectAllBuiltIn();
    EXPECT_EQ(visible(), MapSettingsModel::builtInIdentifiers());
    EXPECT_EQ(selected(), (QSet<QString>{QStringLiteral("c1"), QStringLiteral("unknown")}));

    preferences.setVisiblePOICategories({kCafe, kForeign});
    model.clearSelection();
    EXPECT_EQ(visible(), QSet<QString>{kForeign});
    EXPECT_TRUE(selected().isEmpty());
}

TEST_F(MapSettings, CloudParentsFollowAllTheirChildrenAndNeverStoreTheirOwnId)
{
    const SettingsCloudCategory food = category(
        QStringLiteral("food"), 1, true,
        QList{category(QStringLiteral("noodles"), 3), category(QStringLiteral("rice"), 1),
              category(QStringLiteral("closed"), 0, false), category(QStringLiteral("tea"), 2)});
    const SettingsCloudCategory leaf = category(QStringLiteral("leaf"), 2, true, QList<SettingsCloudCategory>{});
    const SettingsCloudCategory hidden = category(
        QStringLiteral("hidden"), 3, true,
        QList{category(QStringLiteral("h1"), 0, false), category(QStringLiteral("h2"), 0, false)});

    // Listed children: active only, by sort order.
    EXPECT_EQ(ids(MapSettingsModel::activeChildren(food)), (QStringList{"rice", "tea", "noodles"}));

    // Two of three listed children chosen: off, 2/3; the click chooses every child, hidden ones too. The count
    // is of listed children only, so a chosen hidden child never makes it read 4/3.
    preferences.setSelectedCloudCategoryIds({QStringLiteral("rice"), QStringLiteral("tea"), QStringLiteral("food")});
    EXPECT_FALSE(model.isCloudCategoryOn(food));
    EXPECT_EQ(model.cloudCategoryCount(food), QStringLiteral("2/3"));
    model.toggleCloudCategory(food);
    EXPECT_EQ(selected(), (QSet<QString>{"rice", "tea", "noodles", "closed"}));
    EXPECT_TRUE(model.isCloudCategoryOn(food));
    EXPECT_EQ(model.cloudCategoryCount(food), QStringLiteral("3/3"));
    model.toggleCloudCategory(food);
    EXPECT_TRUE(selected().isEmpty());

    // A child on its own.
    model.toggleCloudChild(QStringLiteral("tea"));
    EXPECT_TRUE(model.isCloudChildOn(QStringLiteral("tea")));
    EXPECT_EQ(model.cloudCategoryCount(food), QStringLiteral("1/3"));
    model.toggleCloudChild(QStringLiteral("tea"));
    EXPECT_TRUE(selected().isEmpty());

    // Without children a top-level category is a leaf: its own id, no count.
    model.toggleCloudCategory(leaf);
    EXPECT_EQ(selected(), QSet<QString>{QStringLiteral("leaf")});
    EXPECT_TRUE(model.isCloudCategoryOn(leaf));
    EXPECT_EQ(model.cloudCategoryCount(leaf), std::nullopt);
    model.toggleCloudCategory(leaf);
    EXPECT_TRUE(selected().isEmpty());

    // Only inactive children: nothing listed, no count, yet they decide the state and go with the click.
    EXPECT_TRUE(MapSettingsModel::activeChildren(hidden).isEmpty());
    EXPECT_EQ(model.cloudCategoryCount(hidden), std::nullopt);
    preferences.setSelectedCloudCategoryIds({QStringLiteral("h1")});
    EXPECT_FALSE(model.isCloudCategoryOn(hidden));
    model.toggleCloudCategory(hidden);
    EXPECT_EQ(selected(), (QSet<QString>{"h1", "h2"}));
    EXPECT_TRUE(model.isCloudCategoryOn(hidden));
}

TEST_F(MapSettings, ExpansionCoversOnlyTheNodesLoadedSoFar)
{
    model.expandAll();
    EXPECT_EQ(model.expandedNodes().size(), 9); // the root and eight groups; no cloud tree yet
    model.collapseAll();
    EXPECT_TRUE(model.expandedNodes().isEmpty());
    model.toggleExpanded(QStringLiteral("builtin:交通"));
    EXPECT_TRUE(model.isExpanded(QStringLiteral("builtin:交通")));
    model.toggleExpanded(QStringLiteral("builtin:交通"));
    EXPECT_FALSE(model.isExpanded(QStringLiteral("builtin:交通")));

    auto load = model.loadCloudCategories(false);
    source->pending.front().resolve(QList{category(QStringLiteral("a")), category(QStringLiteral("b"))});
    runTask(std::move(load));
    // Categories that arrive later start collapsed; expanding all now includes them.
    EXPECT_FALSE(model.isExpanded(QStringLiteral("cloud:a")));
    model.expandAll();
    EXPECT_TRUE(model.isExpanded(QStringLiteral("cloud:a")));
    EXPECT_TRUE(model.isExpanded(QStringLiteral("cloud:b")));
    EXPECT_EQ(model.expandedNodes().size(), 11);
}

TEST_F(MapSettings, CloudLoadMovesThroughLoadingToTheListTheEmptyTextOrAnError)
{
    EXPECT_EQ(model.cloudSection(), Section::empty);
    const QList<SettingsCloudCategory> tree{category(QStringLiteral("a"))};

    const struct {
        const char* name;
        std::function<void(AsyncPromise<QList<SettingsCloudCategory>>&)> answer;
        Section section;
        std::optional<QString> error;
    } cases[] = {
        {"tree", [&tree](auto& p) { p.resolve(tree); }, Section::list, std::nullopt},
        {"offline",
         [](auto& p) { p.rejectWith(SettingsCategoryError(SettingsCategoryError::Kind::offline)); },
         Section::error, QStringLiteral("無法連線取得雲端分類")},
        {"http status",
         [](auto& p) { p.rejectWith(SettingsCategoryError(SettingsCategoryError::Kind::failed, "HTTP 500")); },
         Section::error, QStringLiteral("載入雲端分類失敗")},
        {"some other error", [](auto& p) { p.rejectWith(OrvexError(QStringLiteral("?"))); }, Section::error,
         QStringLiteral("載入雲端分類失敗")},
    };
    for (const auto& c : cases) {
        auto load = model.loadCloudCategories(true);
        EXPECT_TRUE(model.isLoadingCloud()) << c.name;
        EXPECT_EQ(model.cloudSection(), Section::loading) << c.name;
        EXPECT_EQ(model.cloudLoadError(), std::nullopt) << c.name;
        c.answer(source->pending.front());
        source->pending.pop_front();
        runTask(std::move(load));
        EXPECT_FALSE(model.isLoadingCloud()) << c.name;
        EXPECT_EQ(model.cloudSection(), c.section) << c.name;
        EXPECT_EQ(model.cloudLoadError(), c.error) << c.name;
        // A failure keeps what loaded before; it shows again once a load succeeds.
        EXPECT_EQ(ids(model.cloudCategories()), ids(tree)) << c.name;
    }
    EXPECT_EQ(source->forceFlags, (QList<bool>{true, true, true, true}));

    auto empty = model.loadCloudCategories(false);
    source->pending.front().resolve({});
    source->pending.pop_front();
    runTask(std::move(empty));
    EXPECT_EQ(model.cloudSection(), Section::empty);
    EXPECT_EQ(source->forceFlags.last(), false);
}

TEST_F(MapSettings, AnOlderLoadFinishingLastNeverOverwritesANewerOne)
{
    const QList<SettingsCloudCategory> fresh{category(QStringLiteral("fresh"))};
    const QList<SettingsCloudCategory> stale{category(QStringLiteral("stale"))};

    // The load on showing hangs, the retry succeeds, then the first one fails.
    auto onShow = model.loadCloudCategories(false);
    auto retry = model.loadCloudCategories(true);
    source->pending[1].resolve(fresh);
    runTask(std::move(retry));
    EXPECT_TRUE(model.isLoadingCloud()); // the first one still runs
    source->pending[0].rejectWith(SettingsCategoryError(SettingsCategoryError::Kind::offline));
    runTask(std::move(onShow));
    EXPECT_FALSE(model.isLoadingCloud());
    EXPECT_EQ(model.cloudSection(), Section::list);
    EXPECT_EQ(ids(model.cloudCategories()), ids(fresh));
    source->pending.clear();

    // Same with an older success arriving after a newer failure: the newer answer stands.
    auto first = model.loadCloudCategories(false);
    auto second = model.loadCloudCategories(true);
    source->pending[1].rejectWith(SettingsCategoryError(SettingsCategoryError::Kind::offline));
    runTask(std::move(second));
    source->pending[0].resolve(stale);
    runTask(std::move(first));
    EXPECT_EQ(model.cloudSection(), Section::error);
    EXPECT_EQ(ids(model.cloudCategories()), ids(fresh));
}

TEST_F(MapSettings, ALoadEndsQuietlyWhenTheTabGoesAway)
{
    auto load = model.loadCloudCategories(false);
    model.cancelCloudLoads();
    EXPECT_FALSE(model.isLoadingCloud());
    source->pending.front().resolve(QList{category(QStringLiteral("late"))});
    runTask(std::move(load));
    EXPECT_TRUE(model.cloudCategories().isEmpty());
    EXPECT_EQ(model.cloudSection(), Section::empty);

    // The model itself gone: the answer finds nothing to write to.
    auto gone = std::make_unique<MapSettingsModel>(preferences, source);
    auto orphan = gone->loadCloudCategories(false);
    gone.reset();
    source->pending.back().resolve(QList{category(QStringLiteral("late"))});
    runTask(std::move(orphan));
    drainEvents();
}
