// The settings tab's view of the cloud category tree: names in the user's language, children kept, and the two
// kinds of failure the tab tells apart.
#include "Orvex/App/SettingsCategoryAdapter.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Sharing/CategoryService.h"

#include "tests/support/TaskRunner.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

TEST(SettingsCategoryAdapter, ConvertsTheTreeAndTellsOfflineApart)
{
    SharedCategory child;
    child.id = u"cafe"_s;
    child.slug = u"cafe"_s;
    child.isActive = false;
    SharedCategory food;
    food.id = u"food"_s;
    food.slug = u"food"_s;
    food.name = {{u"en"_s, u"Food"_s}};
    food.iconSymbolName = u"fork.knife"_s;
    food.sortOrder = 7;
    food.isActive = true;
    food.children = QList<SharedCategory>{child};
    const SettingsCloudCategory converted = SettingsCategoryAdapter::convert(food);
    EXPECT_EQ(converted.id, u"food"_s);
    EXPECT_EQ(converted.localizedName, food.localizedName());
    EXPECT_EQ(converted.iconSymbolName, u"fork.knife"_s);
    EXPECT_EQ(converted.sortOrder, 7);
    ASSERT_TRUE(converted.children);
    EXPECT_EQ(converted.children->first().localizedName, u"cafe"_s);
    EXPECT_FALSE(converted.children->first().isActive);

    HttpSession http;
    CategoryService unreachable(&http, QUrl(u"http://127.0.0.1:9/"_s));
    SettingsCategoryAdapter adapter(&unreachable);
    try {
        test::runTask(adapter.categories(true));
        ADD_FAILURE() << "an unreachable service answered";
    } catch (const SettingsCategoryError& error) {
        EXPECT_EQ(error.kind(), SettingsCategoryError::Kind::offline);
    }
}

} // namespace
} // namespace orvex
