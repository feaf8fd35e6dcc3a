#include "Orvex/Inspector/BookmarkRow.h"

#include <gtest/gtest.h>

#include <clocale>

namespace orvex {
namespace {

using Kind = BookmarkRowButton::Kind;

LocationBookmark place(std::optional<QString> country = std::nullopt, std::optional<QString> landmark = std::nullopt)
{
    LocationBookmark bookmark;
    bookmark.id = QStringLiteral("B1");
    bookmark.title = QStringLiteral("<b>公司</b>");
    bookmark.coordinate = {25.0339639, 121.5644722};
    bookmark.countryCode = std::move(country);
    bookmark.nearbyPOIName = std::move(landmark);
    return bookmark;
}

const QString taiwanFlag = QString::fromUtf8("\U0001F1F9\U0001F1FC");

TEST(BookmarkRowTest, LocationLineCombinesFlagCountryAndLandmarkOrFallsBackToTheCoordinate)
{
    struct Case {
        const char* what;
        std::optional<QString> country;
        std::optional<QString> landmark;
        QString expected;
    } cases[] = {
        {"country and landmark", QStringLiteral("TW"), QStringLiteral(" \t台北101\t "),
         taiwanFlag + QStringLiteral(" 台灣・台北101 附近")},
        {"lower-case code", QStringLiteral("tw"), std::nullopt, taiwanFlag + QStringLiteral(" 台灣")},
        {"landmark only", std::nullopt, QStringLiteral("中正紀念堂"), QStringLiteral("中正紀念堂 附近")},
        {"name without a flag", QStringLiteral("001"), std::nullopt, QStringLiteral("世界")},
        {"flag without a name shows no country", QStringLiteral("AA"), QStringLiteral("公園"),
         QStringLiteral("公園 附近")},
        {"blank landmark counts as none", QStringLiteral("JP"), QStringLiteral(" \t "),
         QString::fromUtf8("\U0001F1EF\U0001F1F5 日本")},
        {"line breaks are kept", std::nullopt, QStringLiteral("站\n"), QStringLiteral("站\n 附近")},
        {"neither", std::nullopt, std::nullopt, QStringLiteral("25.033964, 121.564472")},
        {"empty code and blank landmark", QString(), QStringLiteral("  "), QStringLiteral("25.033964, 121.564472")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bookmarkLocationLine(place(c.country, c.landmark)), c.expected) << c.what;
}

TEST(BookmarkRowTest, CoordinateFallbackIgnoresTheUserLocale)
{
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 locale not generated (scripts/install-deps makes it)";
    LocationBookmark bookmark = place();
    bookmark.coordinate = {-33.8688, -151.2093};
    EXPECT_EQ(bookmarkLocationLine(bookmark), QStringLiteral("-33.868800, -151.209300"));
    std::setlocale(LC_NUMERIC, previous.c_str());
}

QList<Kind> kinds(const QList<BookmarkRowButton>& buttons)
{
    QList<Kind> result;
    for (const BookmarkRowButton& button : buttons)
        result.append(button.kind);
    return result;
}

TEST(BookmarkRowTest, ActionButtonsFollowHoverSelectionPlaybackAndSharing)
{
    const auto noop = [](const LocationBookmark&) {};
    struct Case {
        const char* what;
        bool selected;
        bool hovered;
        bool playing;
        bool shareCallbacks;
        QList<Kind> expected;
    } cases[] = {
        {"idle row shows nothing", false, false, false, true, {}},
        {"hovered row without teleport", false, true, false, true,
         {Kind::copy, Kind::share, Kind::divider, Kind::edit, Kind::trash}},
        {"selected row", true, false, false, true,
         {Kind::teleport, Kind::copy, Kind::share, Kind::divider, Kind::edit, Kind::trash}},
        {"selected while a route plays", true, true, true, true,
         {Kind::copy, Kind::share, Kind::divider, Kind::edit, Kind::trash}},
        {"no share callbacks: divider stays", true, false, false, false,
         {Kind::teleport, Kind::copy, Kind::divider, Kind::edit, Kind::trash}},
    };
    for (const Case& c : cases) {
        BookmarkRow row{place()};
        row.isSelected = c.selected;
        row.isHovered = c.hovered;
        row.isRoutePlaying = c.playing;
        if (c.shareCallbacks)
            row.onShare = noop;
        EXPECT_EQ(kinds(row.actionButtons()), c.expected) << c.what;
    }

    BookmarkRow row{place()};
    row.isSelected = true;
    row.onEditShare = noop;
    EXPECT_EQ(row.actionButtons().at(2),
              (BookmarkRowButton{Kind::share, QStringLiteral("square.and.arrow.up"), QStringLiteral("分享地點"),
                                 RowColor::accent}));
    row.bookmark.isShared = true;
    EXPECT_EQ(row.actionButtons().at(2),
              (BookmarkRowButton{Kind::share, QStringLiteral("checkmark.icloud.fill"), QStringLiteral("編輯雲端分享"),
                                 RowColor::accent}));
    EXPECT_EQ(row.actionButtons().last().hoverColor, RowColor::red);
    EXPECT_EQ(row.background(), RowBackground::selected);
    row.isSelected = false;
    EXPECT_EQ(row.background(), RowBackground::clear);
    row.setHovered(true);
    EXPECT_EQ(row.background(), RowBackground::hovered);
}

// Records which callback got which place.
struct Calls {
    QStringList log;
    BookmarkRow::Callback record(const char* name)
    {
        return [this, name](const LocationBookmark& bookmark) {
            log << QString::fromLatin1(name) + u':' + bookmark.id;
        };
    }
    void wire(BookmarkRow& row)
    {
        row.onTap = record("tap");
        row.onTeleport = record("teleport");
        row.onCopy = record("copy");
        row.onDelete = record("delete");
        row.onEditBookmark = record("edit");
        row.onAppearResolveDescriptor = record("resolve");
        row.onShare = record("share");
        row.onEditShare = record("editShare");
    }
};

TEST(BookmarkRowTest, DeleteAsksFirstUnlessCtrlIsHeld)
{
    Calls calls;
    BookmarkRow row{place()};
    calls.wire(row);

    row.click(Kind::trash, /*commandHeld=*/true);
    EXPECT_EQ(calls.log, QStringList{QStringLiteral("delete:B1")});
    EXPECT_FALSE(row.presentedAlert());

    calls.log.clear();
    row.click(Kind::trash);
    ASSERT_TRUE(row.presentedAlert());
    EXPECT_EQ(*row.presentedAlert(), (RowAlert{QStringLiteral("確認刪除"), QStringLiteral("確定要刪除標記「<b>公司</b>」嗎？"),
                                              QStringLiteral("取消"), QStringLiteral("刪除"), true}));
    row.answerAlert(false);
    EXPECT_TRUE(calls.log.isEmpty());
    EXPECT_FALSE(row.showDeleteConfirm);

    row.click(Kind::trash);
    row.answerAlert(true);
    EXPECT_EQ(calls.log, QStringList{QStringLiteral("delete:B1")});
    EXPECT_FALSE(row.presentedAlert());
}

TEST(BookmarkRowTest, TeleportNeedsTheSelectionAndAConfirmation)
{
    Calls calls;
    BookmarkRow row{place()};
    calls.wire(row);

    row.click(Kind::teleport);
    EXPECT_FALSE(row.presentedAlert()) << "an unselected row has no teleport button";

    row.isSelected = true;
    row.click(Kind::teleport);
    ASSERT_TRUE(row.presentedAlert());
    EXPECT_EQ(row.presentedAlert()->title, QStringLiteral("確認瞬移"));
    EXPECT_EQ(row.presentedAlert()->confirmTitle, QStringLiteral("瞬移"));
    EXPECT_FALSE(row.presentedAlert()->isDestructive);
    row.answerAlert(true);
    EXPECT_EQ(calls.log, QStringList{QStringLiteral("teleport:B1")});
    EXPECT_FALSE(row.showTeleportConfirm);
}

TEST(BookmarkRowTest, ButtonsTapAndAppearanceReachTheirCallbacks)
{
    Calls calls;
    BookmarkRow row{place()};
    calls.wire(row);
    row.tap();
    row.click(Kind::copy);
    row.click(Kind::edit);
    row.click(Kind::share);
    row.bookmark.isShared = true;
    row.click(Kind::share);
    row.click(Kind::divider);
    EXPECT_EQ(calls.log, (QStringList{QStringLiteral("tap:B1"), QStringLiteral("copy:B1"), QStringLiteral("edit:B1"),
                                      QStringLiteral("share:B1"), QStringLiteral("editShare:B1")}));

    // Only a place that was never looked up asks; an empty detail counts as looked up.
    struct Case {
        std::optional<QString> country;
        std::optional<QString> landmark;
        bool asks;
    } cases[] = {
        {std::nullopt, std::nullopt, true},
        {QString(), std::nullopt, false},
        {std::nullopt, QString(), false},
        {QStringLiteral("TW"), std::nullopt, false},
    };
    for (const Case& c : cases) {
        calls.log.clear();
        row.bookmark = place(c.country, c.landmark);
        row.appear();
        EXPECT_EQ(calls.log.size(), c.asks ? 1 : 0);
    }

    // Without callbacks every action is a no-op.
    BookmarkRow bare{place()};
    bare.isSelected = true;
    bare.tap();
    bare.appear();
    bare.click(Kind::trash, true);
    bare.click(Kind::teleport);
    bare.answerAlert(true);
    EXPECT_EQ(bare.symbolName(), QStringLiteral("mappin.and.ellipse"));
    bare.bookmark.symbolName = QStringLiteral("star.fill");
    EXPECT_EQ(bare.symbolName(), QStringLiteral("star.fill"));
}

} // namespace
} // namespace orvex
