// The symbol and category pickers offscreen: the typing pause before a search, the capped count, the choice of a
// symbol, and the menus' rules for the subcategory.
#include "Orvex/ShareSheets/CategoryPickerView.h"
#include "Orvex/ShareSheets/SymbolPickerView.h"

#include "tests/support/TaskRunner.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

struct FakeSymbols {
    int searches = 0;
    QStringList lastQueries;
    SymbolPickerView::Source source()
    {
        SymbolPickerView::Source source;
        source.catalog.categories = {
            {u"objects"_s, u"Objects"_s, u"star"_s, {{u"star"_s, {}}, {u"star.fill"_s, {}}}},
            {u"empty"_s, u"Empty"_s, u"circle"_s, {}},
        };
        source.search = [this](const QString& query, qint64 limit) {
            ++searches;
            lastQueries << query;
            const int matches = query == u"many"_s ? 301 : query == u"exact"_s ? 300 : 0;
            SymbolCatalogLoader::SearchResult result;
            for (int i = 0; i < std::min<qint64>(matches, limit); ++i)
                result.names << u"s%1"_s.arg(i);
            result.truncated = matches > limit;
            return result;
        };
        source.symbolsInCategory = [](const SymbolCatalogLoader::Category& category) {
            QStringList names;
            for (const auto& entry : category.symbols)
                names << entry.name;
            return names;
        };
        source.prepare = []() -> QCoro::Task<> { co_return; };
        return source;
    }
};

TEST(SymbolPickerViewTest, SearchesOnceAfterTypingPausesAndCapsTheGrid)
{
    FakeSymbols symbols;
    SymbolPickerView picker(u"star.fill"_s, symbols.source());
    picker.show();
    ASSERT_TRUE(test::waitUntil([&] { return !picker.isPreparing(); }));
    EXPECT_EQ(picker.selectedCategoryKey(), u"objects"_s);
    EXPECT_EQ(picker.titleLabel()->text(), u"Objects"_s);
    ASSERT_EQ(picker.symbolButtons().size(), 2);
    EXPECT_EQ(picker.symbolButtons()[1]->toolTip(), u"star.fill"_s);
    EXPECT_FALSE(picker.clearButton()->isVisible());

    QTest::keyClicks(picker.searchField(), u"many"_s);
    EXPECT_TRUE(picker.clearButton()->isVisible());
    EXPECT_EQ(symbols.searches, 0) << "no search while typing";
    EXPECT_EQ(picker.titleLabel()->text(), u"Objects"_s);
    ASSERT_TRUE(test::waitUntil([&] { return symbols.searches > 0; }, 20000));
    EXPECT_EQ(symbols.lastQueries, QStringList{u"many"_s}) << "one search, for the whole word";
    EXPECT_EQ(picker.titleLabel()->text(), u"搜尋結果"_s);
    EXPECT_EQ(picker.symbolButtons().size(), 300);
    EXPECT_TRUE(picker.countLabel()->text().startsWith(u"300<"_s));
    EXPECT_TRUE(picker.countLabel()->text().contains(u"+ 個（請輸入更多字縮小範圍）"_s));

    picker.searchField()->setText(u"exact"_s);
    ASSERT_TRUE(test::waitUntil([&] { return picker.debouncedQuery() == u"exact"_s; }, 20000));
    EXPECT_EQ(picker.symbolButtons().size(), 300);
    EXPECT_TRUE(picker.countLabel()->text().contains(u"> 個<"_s));

    // A category chosen during a search waits until the query is cleared.
    picker.chooseCategory(u"empty"_s);
    EXPECT_EQ(picker.titleLabel()->text(), u"搜尋結果"_s);
    EXPECT_FALSE(picker.categoryButtons()[1]->isChecked());
    picker.clearButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !picker.isQueryMode(); }, 20000));
    EXPECT_EQ(picker.titleLabel()->text(), u"Empty"_s);
    EXPECT_TRUE(picker.categoryButtons()[1]->isChecked());
    EXPECT_EQ(picker.emptyLabel()->text(), u"此分類無可用圖示"_s);

    // Spaces alone are a query with nothing found.
    picker.searchField()->setText(u"  "_s);
    ASSERT_TRUE(test::waitUntil([&] { return picker.isQueryMode(); }, 20000));
    EXPECT_EQ(picker.emptyLabel()->text(), u"找不到符合的圖示"_s);
    EXPECT_TRUE(picker.symbolButtons().isEmpty());

    picker.chooseCategory(u"objects"_s);
    picker.searchField()->clear();
    ASSERT_TRUE(test::waitUntil([&] { return !picker.isQueryMode(); }, 20000));
    QSignalSpy chosen(&picker, &SymbolPickerView::symbolChosen);
    picker.symbolButtons()[0]->click();
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0][0].toString(), u"star"_s);
}

SharedCategory category(QString id, qint64 sortOrder = 0, bool active = true,
                        std::optional<QList<SharedCategory>> children = {})
{
    SharedCategory result;
    result.id = id;
    result.slug = id;
    result.name = {{u"zh-Hant"_s, id}, {u"en"_s, id}};
    result.sortOrder = sortOrder;
    result.isActive = active;
    result.children = std::move(children);
    return result;
}

TEST(CategoryPickerViewTest, SubcategoriesAreTheActiveChildrenBySortOrder)
{
    const QList<SharedCategory> tree = {
        category(u"food"_s, 0, true,
                 QList<SharedCategory>{category(u"c3"_s, 3), category(u"c1a"_s, 1), category(u"off"_s, 0, false),
                                       category(u"c2"_s, 2), category(u"c1b"_s, 1)}),
        category(u"bare"_s),
        category(u"closed"_s, 0, false, QList<SharedCategory>{category(u"x"_s, 0, false)}),
    };
    auto ids = [](const QList<SharedCategory>& list) {
        QStringList result;
        for (const auto& c : list)
            result << c.id;
        return result;
    };
    EXPECT_EQ(ids(CategoryPickerView::subcategoriesFor(tree, u"food"_s)),
              (QStringList{u"c1a"_s, u"c1b"_s, u"c2"_s, u"c3"_s}));
    EXPECT_TRUE(CategoryPickerView::subcategoriesFor(tree, u"bare"_s).isEmpty());
    EXPECT_TRUE(CategoryPickerView::subcategoriesFor(tree, u"closed"_s).isEmpty());
    EXPECT_TRUE(CategoryPickerView::subcategoriesFor(tree, u"unknown"_s).isEmpty());
    EXPECT_TRUE(CategoryPickerView::subcategoriesFor(tree, std::nullopt).isEmpty());

    CategoryPickerView view;
    view.setCategories(tree);
    view.setSelection(u"food"_s, u"c2"_s);
    EXPECT_EQ(view.mainMenu()->count(), 4) << "an inactive main category is still offered";
    EXPECT_EQ(view.subMenu()->itemText(0), u"請選擇…"_s);
    EXPECT_EQ(view.subMenu()->currentData().toString(), u"c2"_s);
    EXPECT_TRUE(view.subMenu()->isEnabled());

    QSignalSpy changes(&view, &CategoryPickerView::selectionChanged);
    emit view.mainMenu()->activated(1);  // the chosen one again
    EXPECT_EQ(changes.size(), 0);
    EXPECT_EQ(view.selectedSubcategoryId(), u"c2"_s);

    emit view.mainMenu()->activated(2);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(view.selectedCategoryId(), u"bare"_s);
    EXPECT_FALSE(view.selectedSubcategoryId()) << "another main category drops the subcategory";
    EXPECT_EQ(view.subMenu()->itemText(0), u"（無子分類）"_s);
    EXPECT_FALSE(view.subMenu()->isEnabled());

    view.setSelection(u"food"_s, u"c2"_s);
    emit view.subMenu()->activated(0);
    EXPECT_EQ(view.selectedCategoryId(), u"food"_s);
    EXPECT_FALSE(view.selectedSubcategoryId());
    emit view.mainMenu()->activated(0);
    EXPECT_FALSE(view.selectedCategoryId());
}

TEST(CategoryPickerViewTest, LoadingWinsOverAFailureAndRetryIsHandedBack)
{
    CategoryPickerView view;
    view.setLoadError(u"載入分類失敗"_s);
    view.setLoading(true);
    EXPECT_EQ(view.shownRow(), 0);
    view.setLoading(false);
    EXPECT_EQ(view.shownRow(), 1);
    QSignalSpy retries(&view, &CategoryPickerView::retryRequested);
    view.retryButton()->click();
    EXPECT_EQ(retries.size(), 1);
    view.setLoadError(std::nullopt);
    EXPECT_EQ(view.shownRow(), 2);
}

} // namespace
} // namespace orvex
