// The toolbar's place search: typed coordinates jump without a search, Return and a click take a suggestion, and
// every way out folds the bar and empties it; the same on the real widget with keys and clicks.
#include "MapModelServicesFixture.h"

#include "Orvex/Map/SearchBarModel.h"
#include "Orvex/Map/SearchBarWithSuggestions.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QToolButton>

using namespace orvex;
using namespace orvex::test;

namespace {

SearchCompletion suggestion(int i)
{
    return SearchCompletion{QStringLiteral("地點 %1").arg(i), QStringLiteral("台北市"),
                            MapItem{QStringLiteral("地點 %1").arg(i), {25.0 + i * 0.001, 121.5}, std::nullopt}};
}

struct SearchBarFixture : MapModelServicesFixture {
    SearchBarFixture()
    {
        bar.setOnResultSelected([this](CodableCoordinate c) { chosen.append(c); });
        bar.unfold();
    }
    void answerWith(int count)
    {
        QList<SearchCompletion> results;
        for (int i = 0; i < count; ++i)
            results.append(suggestion(i));
        placeSearch.completionRequests.answer(placeSearch.completionRequests.count() - 1, results);
        processEvents();
    }

    SearchBarModel bar{model};
    QList<CodableCoordinate> chosen;
};

TEST_F(SearchBarFixture, TypedCoordinatesCloseTheListAndOtherTextOpensIt)
{
    struct Case {
        const char* text;
        bool listOpen;
    };
    const Case cases[] = {
        {"25.033964, 121.564468", false},
        {"  -33.8688 151.2093  ", false},
        {"25.0,121.5", false},
        {"121.5 25.0", true},          // the latitude is first and beyond 90
        {"25,0330 121,5654", true},    // decimal commas make four numbers
        {"25.03N 121.56E", true},
        {"台北 101", true},
        {"   ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bar.setText(QString::fromUtf8(c.text));
        EXPECT_EQ(bar.showSuggestions(), c.listOpen);
    }
}

TEST_F(SearchBarFixture, ReturnOnACoordinateSetsTheTargetAndMovesTheMapWithoutSearching)
{
    model.setTarget(CodableCoordinate{1, 2}, QStringLiteral("old"), std::nullopt);
    const int moves = model.navigateAction();
    bar.setText(QStringLiteral("-33.8688, 151.2093"));
    bar.submit();
    EXPECT_EQ(chosen, (QList<CodableCoordinate>{{-33.8688, 151.2093}}));
    EXPECT_EQ(model.targetLocation(), (CodableCoordinate{-33.8688, 151.2093}));
    EXPECT_EQ(model.targetLocationName(), std::nullopt);
    EXPECT_EQ(model.centerCoordinate(), (CodableCoordinate{-33.8688, 151.2093}));
    EXPECT_EQ(model.navigateAction(), moves + 1);
    EXPECT_FALSE(bar.isExpanded());
    EXPECT_TRUE(model.searchText().isEmpty());
    EXPECT_EQ(placeSearch.searchRequests.count(), 0);
}

TEST_F(SearchBarFixture, ReturnTakesTheFirstOfAtMostTwelveSuggestionsAndFoldsTheBar)
{
    bar.setText(QStringLiteral("地點"));
    answerWith(30);
    EXPECT_EQ(bar.suggestions().size(), SearchBarModel::kMaxSuggestions);
    bar.submit();
    EXPECT_FALSE(bar.isExpanded());
    EXPECT_TRUE(model.searchResults().isEmpty());
    ASSERT_TRUE(waitUntil([this] { return !chosen.isEmpty(); }));
    EXPECT_EQ(chosen.first(), (CodableCoordinate{25.0, 121.5}));

    // With nothing to take, Return leaves the bar open with its text.
    bar.unfold();
    bar.setText(QStringLiteral("無此地"));
    answerWith(0);
    bar.submit();
    EXPECT_TRUE(bar.isExpanded());
    EXPECT_EQ(model.searchText(), QStringLiteral("無此地"));
}

TEST_F(SearchBarFixture, ClearKeepsTheBarOpenAndFoldEmptiesIt)
{
    bar.setText(QStringLiteral("地點"));
    answerWith(3);
    bar.clear();
    EXPECT_TRUE(bar.isExpanded());
    EXPECT_FALSE(bar.showSuggestions());
    EXPECT_TRUE(model.searchText().isEmpty());

    bar.setText(QStringLiteral("地點"));
    answerWith(3);
    bar.fold();
    bar.fold();
    EXPECT_FALSE(bar.isExpanded());
    EXPECT_FALSE(bar.showSuggestions());
    EXPECT_TRUE(model.searchText().isEmpty());
    EXPECT_TRUE(model.searchResults().isEmpty());
}

TEST_F(SearchBarFixture, OnTheWidgetEscapeFoldsReturnJumpsAndAClickElsewhereFoldsWithoutBeingEaten)
{
    QWidget window;
    auto* searchBar = new SearchBarWithSuggestions(bar, &window);
    auto* elsewhere = new QToolButton(&window);
    elsewhere->move(0, 60);
    int elsewhereClicks = 0;
    QObject::connect(elsewhere, &QToolButton::clicked, [&elsewhereClicks] { ++elsewhereClicks; });
    window.resize(600, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    processEvents();
    ASSERT_TRUE(searchBar->field()->isVisible());

    QTest::keyClicks(searchBar->field(), QStringLiteral("park"));
    EXPECT_EQ(model.searchText(), QStringLiteral("park"));
    EXPECT_TRUE(bar.showSuggestions());
    QTest::keyClick(searchBar->field(), Qt::Key_Escape);
    processEvents();
    EXPECT_FALSE(bar.isExpanded());
    EXPECT_FALSE(searchBar->field()->isVisible());
    EXPECT_TRUE(searchBar->field()->text().isEmpty());

    // The clear button sits inside the field: using it keeps the bar open.
    QTest::mouseClick(searchBar->button(), Qt::LeftButton);
    processEvents();
    QTest::keyClicks(searchBar->field(), QStringLiteral("abc"));
    processEvents();
    // While the search runs its progress indicator stands where the clear button goes.
    EXPECT_FALSE(searchBar->clearButton()->isVisible());
    answerWith(0);
    ASSERT_TRUE(searchBar->clearButton()->isVisible());
    QTest::mouseClick(searchBar->clearButton(), Qt::LeftButton);
    processEvents();
    EXPECT_TRUE(bar.isExpanded());
    EXPECT_TRUE(searchBar->field()->text().isEmpty());

    // A click elsewhere folds the bar and still reaches what was clicked.
    QTest::mouseClick(elsewhere, Qt::LeftButton);
    processEvents();
    EXPECT_FALSE(bar.isExpanded());
    EXPECT_EQ(elsewhereClicks, 1);

    QTest::mouseClick(searchBar->button(), Qt::LeftButton);
    processEvents();
    QTest::keyClicks(searchBar->field(), QStringLiteral("25.033964, 121.564468"));
    QTest::keyClick(searchBar->field(), Qt::Key_Return);
    processEvents();
    EXPECT_EQ(chosen, (QList<CodableCoordinate>{{25.033964, 121.564468}}));
    EXPECT_FALSE(bar.isExpanded());
}

} // namespace
