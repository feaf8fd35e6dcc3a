#include "Orvex/Inspector/RouteRow.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvex {
namespace {

using Button = RouteRowButton::Kind;
using Menu = RouteRowMenuItem::Kind;

Route routeWith(int waypoints, int stopovers, int anchors, double meters)
{
    Route route;
    route.id = QStringLiteral("R1");
    route.name = QStringLiteral("河濱");
    for (int i = 0; i < waypoints; ++i)
        route.waypoints.append({QString::number(i), {}, {}, WaypointType::waypoint});
    for (int i = 0; i < stopovers; ++i)
        route.waypoints.append({QString::number(i), {}, {}, WaypointType::stopover});
    for (int i = 0; i < anchors; ++i)
        route.waypoints.append({QString::number(i), {}, {}, WaypointType::returnToStartAnchor});
    route.totalDistanceMeters = meters;
    return route;
}

TEST(RouteRowTest, SummaryCountsWaypointsAndStopoversAndShowsTheLength)
{
    struct Case {
        int waypoints, stopovers, anchors;
        double meters;
        const char* expected;
    } cases[] = {
        {0, 0, 0, 0, "0 個必經點"},
        {3, 2, 1, 999.6, "3 個必經點、2 個停靠點、1000 m"},
        {2, 0, 0, 999.4, "2 個必經點、999 m"},
        {2, 0, 0, 1000, "2 個必經點、1.00 km"},
        {2, 0, 0, 1500, "2 個必經點、1.50 km"},
        {2, 1, 0, 0, "2 個必經點、1 個停靠點"},
        {2, 0, 0, -5, "2 個必經點"},
        {2, 0, 0, std::nan(""), "2 個必經點"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(routeSummaryText(routeWith(c.waypoints, c.stopovers, c.anchors, c.meters)),
                  QString::fromUtf8(c.expected))
            << c.expected;
}

TEST(RouteRowTest, ButtonsAndMenuFollowHoverSelectionLockAndSharing)
{
    RouteRow row(routeWith(2, 0, 0, 0));
    EXPECT_TRUE(row.actionButtons().isEmpty());
    row.setHovered(true);
    auto kinds = [](const QList<RouteRowButton>& buttons) {
        QList<Button> list;
        for (const auto& b : buttons)
            list << b.kind;
        return list;
    };
    EXPECT_EQ(kinds(row.actionButtons()), (QList<Button>{Button::exportGPX, Button::divider, Button::edit, Button::trash}));
    row.onShare = [](const Route&) {};
    row.onEditShare = [](const Route&) {};
    EXPECT_EQ(row.actionButtons()[1].symbolName, QStringLiteral("square.and.arrow.up"));
    row.route.isShared = true;
    EXPECT_EQ(row.actionButtons()[1].symbolName, QStringLiteral("checkmark.icloud.fill"));
    EXPECT_EQ(row.actionButtons()[1].tooltip, QStringLiteral("編輯雲端分享"));
    row.isInteractionLocked = true;
    EXPECT_EQ(kinds(row.actionButtons()), (QList<Button>{Button::exportGPX, Button::share}));
    QList<Menu> menu;
    for (const auto& item : row.contextMenu())
        menu << item.kind;
    EXPECT_EQ(menu, (QList<Menu>{Menu::exportGPX, Menu::editShare}));
    row.isInteractionLocked = false;
    row.route.isShared = false;
    row.onShare = nullptr;
    menu.clear();
    for (const auto& item : row.contextMenu())
        menu << item.kind;
    // No share entry without its callback; the in-place rename is offered only with a rename handler.
    EXPECT_EQ(menu, (QList<Menu>{Menu::editRoute, Menu::exportGPX, Menu::separator, Menu::remove}));
    row.onStartSimulation = [](const Route&) {};
    EXPECT_EQ(row.contextMenu().value(0).kind, Menu::startSimulation);
    EXPECT_EQ(row.contextMenu().value(1).kind, Menu::separator);
}

TEST(RouteRowTest, DeleteAsksUnlessCtrlIsHeldAndTheLockSilencesRowActions)
{
    RouteRow row(routeWith(2, 0, 0, 0));
    QStringList calls;
    row.onDelete = [&](const Route&) { calls << QStringLiteral("delete"); };
    row.onSelect = [&](const Route&) { calls << QStringLiteral("select"); };
    row.onEditRoute = [&](const Route&) { calls << QStringLiteral("edit"); };
    row.onExportGPX = [&](const Route&) { calls << QStringLiteral("export"); };

    row.click(Button::trash);
    ASSERT_TRUE(row.presentedAlert());
    EXPECT_EQ(row.presentedAlert()->message, QStringLiteral("確定要刪除路線「河濱」嗎？"));
    row.answerAlert(false);
    EXPECT_TRUE(calls.isEmpty());
    row.click(Button::trash);
    row.answerAlert(true);
    row.click(Button::trash, true);
    row.chooseMenuItem(Menu::remove);  // the menu deletes without asking
    EXPECT_EQ(calls, (QStringList{"delete", "delete", "delete"}));

    calls.clear();
    row.isInteractionLocked = true;
    row.tap();
    row.click(Button::edit);
    row.click(Button::trash, true);
    row.chooseMenuItem(Menu::remove);  // a menu opened before the lock
    row.chooseMenuItem(Menu::exportGPX);
    EXPECT_EQ(calls, QStringList{"export"});
    EXPECT_FALSE(row.presentedAlert());
}

TEST(RouteRowTest, InlineRenameReportsOnlyAChangedTrimmedName)
{
    RouteRow row(routeWith(2, 0, 0, 0));
    QStringList names;
    row.onRename = [&](const Route&, const QString& name) { names << name; };
    row.onSelect = [&](const Route&) { names << QStringLiteral("selected"); };
    struct Case {
        const char* typed;
        QStringList reported;
    } cases[] = {
        {" \t新名字\u3000 ", {"新名字"}}, {"   ", {}}, {"河濱", {}}, {"河濱 ", {}},
    };
    for (const Case& c : cases) {
        names.clear();
        row.beginRename();
        EXPECT_EQ(row.editingName, QStringLiteral("河濱"));
        row.tap();  // no selection while renaming
        row.editingName = QString::fromUtf8(c.typed);
        row.commitRename();
        EXPECT_FALSE(row.isInlineEditing);
        EXPECT_EQ(names, c.reported) << c.typed;
    }
    row.beginRename();
    row.editingName = QStringLiteral("X");
    row.cancelRename();
    EXPECT_FALSE(row.isInlineEditing);
}

} // namespace
} // namespace orvex
