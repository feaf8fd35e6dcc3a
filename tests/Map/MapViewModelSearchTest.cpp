// Suggestions while typing and the move to a chosen suggestion, against held and reordered search answers.
#include "tests/Map/MapModelServicesFixture.h"

#include "Orvex/Map/SearchBarModel.h"

#include <string_view>

using namespace orvex;
using namespace orvex::test;

namespace {

SearchCompletion suggestion(const QString& title)
{
    return SearchCompletion{title, QStringLiteral("台北市"), std::nullopt};
}

MapItem itemAt(const QString& name, double lat, double lon)
{
    return MapItem{name, {lat, lon}, std::nullopt};
}

using SearchFixture = MapModelServicesFixture;

TEST_F(SearchFixture, TypingAsksForTheTrimmedTextAndBlankTextClearsWithoutAsking)
{
    model.setSearchText(QStringLiteral(" \t台北 101\t "));
    EXPECT_TRUE(model.isSearching());
    ASSERT_EQ(placeSearch.completionRequests.count(), 1);
    EXPECT_EQ(placeSearch.completionRequests.requests()[0], QStringLiteral("台北 101"));
    placeSearch.completionRequests.answer(0, {suggestion(QStringLiteral("台北 101"))});
    processEvents();
    EXPECT_FALSE(model.isSearching());
    EXPECT_EQ(model.searchResults(), QList<SearchCompletion>{suggestion(QStringLiteral("台北 101"))});

    // The same text again is asked again (the field re-sends it after a clear of the results).
    model.setSearchText(QStringLiteral(" \t台北 101\t "));
    EXPECT_EQ(placeSearch.completionRequests.count(), 2);
    EXPECT_TRUE(model.isSearching());

    model.setSearchText(QStringLiteral("  \t "));
    EXPECT_EQ(placeSearch.completionRequests.count(), 2) << "blank text asks nothing";
    EXPECT_FALSE(model.isSearching());
    EXPECT_TRUE(model.searchResults().isEmpty());
    // The answer to the text before the blank one must not bring suggestions back.
    placeSearch.completionRequests.answer(1, {suggestion(QStringLiteral("late"))});
    processEvents();
    EXPECT_TRUE(model.searchResults().isEmpty());
    EXPECT_FALSE(model.isSearching());
}

TEST_F(SearchFixture, OnlyTheCurrentTextsAnswerIsShownWhateverOrderAnswersArriveIn)
{
    model.setSearchText(QStringLiteral("台"));
    model.setSearchText(QStringLiteral("台北"));
    ASSERT_EQ(placeSearch.completionRequests.count(), 2);

    // The older, slower query answers first: it is dropped and the newer one is still awaited.
    placeSearch.completionRequests.answer(0, {suggestion(QStringLiteral("台中"))});
    processEvents();
    EXPECT_TRUE(model.searchResults().isEmpty());
    EXPECT_TRUE(model.isSearching());

    placeSearch.completionRequests.answer(1, {suggestion(QStringLiteral("台北車站"))});
    processEvents();
    EXPECT_EQ(model.searchResults(), QList<SearchCompletion>{suggestion(QStringLiteral("台北車站"))});
    EXPECT_FALSE(model.isSearching());

    // And the other way round: a newer answer followed by an older one keeps the newer.
    model.setSearchText(QStringLiteral("台北1"));
    model.setSearchText(QStringLiteral("台北10"));
    placeSearch.completionRequests.answer(3, {suggestion(QStringLiteral("台北101"))});
    processEvents();
    placeSearch.completionRequests.answer(2, {suggestion(QStringLiteral("台北1號"))});
    processEvents();
    EXPECT_EQ(model.searchResults(), QList<SearchCompletion>{suggestion(QStringLiteral("台北101"))});
}

// A search that could not be made (service out of reach, offline, timed out, garbled) says so instead of "no
// results"; a service that answered with nothing, or found nothing, says there are no results.
TEST_F(SearchFixture, AFailedQuerySaysTheServiceWasNotReachedNotThatNothingWasFound)
{
    SearchBarModel bar(model);
    struct Case {
        std::optional<GeoServiceError::Kind> failure;   // none: answered with no suggestion
        const char* status;
    } cases[] = {
        {GeoServiceError::Kind::network, "無法連線到搜尋服務"},
        {GeoServiceError::Kind::timedOut, "無法連線到搜尋服務"},
        {GeoServiceError::Kind::offline, "無法連線到搜尋服務"},
        {GeoServiceError::Kind::malformed, "無法連線到搜尋服務"},
        {GeoServiceError::Kind::noResult, "無搜尋結果"},
        {std::nullopt, "無搜尋結果"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        model.setSearchText(QStringLiteral("台北") + QString::number(index));
        EXPECT_EQ(bar.statusText(), QStringLiteral("搜尋中..."));
        if (c.failure)
            placeSearch.completionRequests.fail(index, *c.failure);
        else
            placeSearch.completionRequests.answer(index, {});
        processEvents();
        EXPECT_TRUE(model.searchResults().isEmpty());
        EXPECT_FALSE(model.isSearching());
        EXPECT_EQ(model.searchFailed(), c.status == std::string_view("無法連線到搜尋服務"));
        EXPECT_EQ(bar.statusText(), QString::fromUtf8(c.status));
        ++index;
    }
    // A failure is forgotten once the text is cleared.
    model.setSearchText(QStringLiteral("台北x"));
    placeSearch.completionRequests.fail(index, GeoServiceError::Kind::network);
    processEvents();
    ASSERT_TRUE(model.searchFailed());
    model.setSearchText(QString());
    EXPECT_FALSE(model.searchFailed());
}

TEST_F(SearchFixture, AChosenSuggestionClearsTheMarkersBeforeTheCallbackThenBecomesTheTargetMovesAndEmptiesTheSearch)
{
    model.setTarget(CodableCoordinate{1, 1}, QStringLiteral("舊目標"), std::nullopt);
    model.appendPendingTeleportTarget(MovementMode::walk, {1.001, 1.001}, {1, 1});
    model.setSearchText(QStringLiteral("台北"));
    placeSearch.completionRequests.answer(0, {suggestion(QStringLiteral("台北 101"))});
    processEvents();
    const int moves = model.navigateAction();

    std::optional<CodableCoordinate> reported;
    bool markersClearedFirst = false;
    model.selectSearchCompletion(suggestion(QStringLiteral("台北 101")), [&](CodableCoordinate c) {
        reported = c;
        markersClearedFirst = !model.targetLocation() && model.pendingTeleportTargets().isEmpty();
    });
    ASSERT_EQ(placeSearch.searchRequests.count(), 1);
    EXPECT_EQ(model.navigateAction(), moves) << "nothing moves before the place is found";
    placeSearch.searchRequests.answer(0, {itemAt(QStringLiteral("台北 101"), 25.033964, 121.564468),
                                          itemAt(QStringLiteral("其他"), 10, 10)});
    processEvents();

    EXPECT_EQ(reported, (CodableCoordinate{25.033964, 121.564468}));
    EXPECT_TRUE(markersClearedFirst);
    // The place is the new target, its pin titled with the place's name.
    EXPECT_EQ(model.targetLocation(), (CodableCoordinate{25.033964, 121.564468}));
    EXPECT_EQ(model.targetLocationName(), QStringLiteral("台北 101"));
    EXPECT_EQ(model.targetLocationSymbolName(), std::nullopt);
    EXPECT_EQ(model.centerCoordinate(), (CodableCoordinate{25.033964, 121.564468}));
    EXPECT_EQ(model.navigateAction(), moves + 1);
    EXPECT_TRUE(model.searchText().isEmpty());
    EXPECT_TRUE(model.searchResults().isEmpty());
    EXPECT_FALSE(model.isSearching());
}

TEST_F(SearchFixture, ASuggestionThatFindsNothingChangesNothing)
{
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "search failed" : "search found nothing");
        model.setTarget(CodableCoordinate{1, 1}, QStringLiteral("目標"), std::nullopt);
        model.setSearchText(QStringLiteral("無此地"));
        const int index = placeSearch.completionRequests.count() - 1;
        placeSearch.completionRequests.answer(index, {suggestion(QStringLiteral("無此地"))});
        processEvents();
        const int moves = model.navigateAction();
        bool called = false;
        model.selectSearchCompletion(suggestion(QStringLiteral("無此地")), [&](CodableCoordinate) { called = true; });
        const int search = placeSearch.searchRequests.count() - 1;
        if (fail)
            placeSearch.searchRequests.fail(search);
        else
            placeSearch.searchRequests.answer(search, {});
        processEvents();
        EXPECT_FALSE(called);
        EXPECT_EQ(model.navigateAction(), moves);
        EXPECT_EQ(model.targetLocation(), (CodableCoordinate{1, 1}));
        EXPECT_EQ(model.searchText(), QStringLiteral("無此地"));
        EXPECT_EQ(model.searchResults().size(), 1);
    }
}

TEST_F(SearchFixture, ASuggestionThatKnowsItsPlaceMovesWithoutAnotherRequestAndWithoutACallback)
{
    SearchCompletion known = suggestion(QStringLiteral("象山"));
    known.item = itemAt(QStringLiteral("象山"), 25.0273, 121.5764);
    const int moves = model.navigateAction();
    model.selectSearchCompletion(known);
    processEvents();
    EXPECT_EQ(placeSearch.searchRequests.count(), 0);
    EXPECT_EQ(model.centerCoordinate(), (CodableCoordinate{25.0273, 121.5764}));
    EXPECT_EQ(model.navigateAction(), moves + 1);
    EXPECT_EQ(model.targetLocation(), (CodableCoordinate{25.0273, 121.5764}));

    // A place found without a name of its own is titled with the suggestion's.
    SearchCompletion unnamed = suggestion(QStringLiteral("象山步道"));
    unnamed.item = MapItem{std::nullopt, {25.03, 121.58}, std::nullopt};
    model.selectSearchCompletion(unnamed);
    processEvents();
    EXPECT_EQ(model.targetLocation(), (CodableCoordinate{25.03, 121.58}));
    EXPECT_EQ(model.targetLocationName(), QStringLiteral("象山步道"));
}

} // namespace
