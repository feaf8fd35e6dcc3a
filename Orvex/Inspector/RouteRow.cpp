#include "Orvex/Inspector/RouteRow.h"

#include "Orvex/Platform/CLocale.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace orvex {

std::optional<QString> routeLengthText(double meters)
{
    if (!(meters > 0) || !std::isfinite(meters))
        return std::nullopt;
    // The unit follows the unrounded length, so 999.6 m reads "1000 m".
    if (meters < 1000)
        return cFormat("%.0f m", meters);
    return cFormat("%.2f km", meters / 1000);
}

QString routeSummaryText(const Route& route)
{
    qsizetype waypoints = 0;
    qsizetype stopovers = 0;
    for (const Waypoint& point : route.waypoints) {
        if (point.type == WaypointType::waypoint)
            ++waypoints;
        else if (point.type == WaypointType::stopover)
            ++stopovers;
    }
    QStringList parts{QString::number(waypoints) + u" 個必經點"_s};
    if (stopovers > 0)
        parts << QString::number(stopovers) + u" 個停靠點"_s;
    if (auto length = routeLengthText(route.totalDistanceMeters))
        parts << *length;
    return parts.join(u"、"_s);
}

QString movementModeSymbolName(MovementMode mode)
{
    switch (mode) {
    case MovementMode::walk:
        return u"figure.walk"_s;
    case MovementMode::car:
        return u"car.fill"_s;
    case MovementMode::direct:
        return u"point.3.connected.trianglepath.dotted"_s;
    }
    return u"figure.walk"_s;
}

QString RouteRow::shapeSymbolName() const
{
    return route.isReturnToStart ? u"point.forward.to.point.capsulepath"_s
                                 : u"point.topright.arrow.triangle.backward.to.point.bottomleft.scurvepath"_s;
}

QList<RouteRowButton> RouteRow::actionButtons() const
{
    using Kind = RouteRowButton::Kind;
    QList<RouteRowButton> buttons;
    if (!showsActionButtons())
        return buttons;
    buttons.append({Kind::exportGPX, u"arrow.down.doc"_s, u"匯出 GPX"_s, RowColor::accent});
    if (onShare || onEditShare) {
        if (route.isShared)
            buttons.append({Kind::share, u"checkmark.icloud.fill"_s, u"編輯雲端分享"_s, RowColor::accent});
        else
            buttons.append({Kind::share, u"square.and.arrow.up"_s, u"分享路線"_s, RowColor::accent});
    }
    if (!isInteractionLocked) {
        buttons.append({Kind::divider, {}, {}, RowColor::secondary});
        buttons.append({Kind::edit, u"highlighter.badge.ellipsis"_s, u"編輯路線"_s, RowColor::accent});
        buttons.append({Kind::trash, u"trash"_s, u"刪除（按住 Ctrl 直接刪除）"_s, RowColor::red});
    }
    return buttons;
}

QList<RouteRowMenuItem> RouteRow::contextMenu() const
{
    using Kind = RouteRowMenuItem::Kind;
    QList<RouteRowMenuItem> items;
    std::optional<RouteRowMenuItem> share;
    if (route.isShared && onEditShare)
        share = RouteRowMenuItem{Kind::editShare, u"編輯雲端分享"_s};
    else if (!route.isShared && onShare)
        share = RouteRowMenuItem{Kind::share, u"分享路線"_s};
    if (isInteractionLocked) {
        items.append({Kind::exportGPX, u"匯出 GPX"_s});
        if (share)
            items.append(*share);
        return items;
    }
    // Left out when the list gives no way to start playback, rather than shown without effect.
    if (onStartSimulation) {
        items.append({Kind::startSimulation, u"開始模擬"_s});
        items.append({Kind::separator, {}});
    }
    items.append({Kind::editRoute, u"編輯路線"_s});
    // The way into the in-place rename.
    if (onRename)
        items.append({Kind::rename, u"重新命名"_s});
    items.append({Kind::exportGPX, u"匯出 GPX"_s});
    if (share)
        items.append(*share);
    items.append({Kind::separator, {}});
    items.append({Kind::remove, u"刪除"_s, true});
    return items;
}

std::optional<RowAlert> RouteRow::presentedAlert() const
{
    if (!showDeleteConfirm)
        return std::nullopt;
    return RowAlert{u"確認刪除"_s, u"確定要刪除路線「"_s + route.name + u"」嗎？"_s, u"取消"_s, u"刪除"_s, true};
}

void RouteRow::tap()
{
    if (isInteractionLocked || isInlineEditing)
        return;
    if (onSelect)
        onSelect(route);
}

void RouteRow::click(RouteRowButton::Kind kind, bool commandHeld)
{
    using Kind = RouteRowButton::Kind;
    auto call = [this](const Callback& callback) {
        if (callback)
            callback(route);
    };
    switch (kind) {
    case Kind::exportGPX:
        call(onExportGPX);
        return;
    case Kind::share:
        call(route.isShared ? onEditShare : onShare);
        return;
    case Kind::divider:
        return;
    case Kind::edit:
        if (!isInteractionLocked)
            call(onEditRoute);
        return;
    case Kind::trash:
        if (isInteractionLocked)
            return;
        if (commandHeld)
            call(onDelete);
        else
            showDeleteConfirm = true;
        return;
    }
}

void RouteRow::chooseMenuItem(RouteRowMenuItem::Kind kind)
{
    using Kind = RouteRowMenuItem::Kind;
    // A menu built before the row locked must not act on the locked row.
    bool offered = false;
    for (const RouteRowMenuItem& item : contextMenu())
        offered = offered || item.kind == kind;
    if (!offered)
        return;
    auto call = [this](const Callback& callback) {
        if (callback)
            callback(route);
    };
    switch (kind) {
    case Kind::startSimulation:
        call(onStartSimulation);
        return;
    case Kind::editRoute:
        call(onEditRoute);
        return;
    case Kind::exportGPX:
        call(onExportGPX);
        return;
    case Kind::share:
        call(onShare);
        return;
    case Kind::editShare:
        call(onEditShare);
        return;
    case Kind::rename:
        beginRename();
        return;
    case Kind::remove:
        call(onDelete);
        return;
    case Kind::separator:
        return;
    }
}

void RouteRow::answerAlert(bool confirmed)
{
    const bool wasDelete = showDeleteConfirm;
    showDeleteConfirm = false;
    if (confirmed && wasDelete && onDelete)
        onDelete(route);
}

void RouteRow::beginRename()
{
    editingName = route.name;
    isInlineEditing = true;
}

void RouteRow::commitRename()
{
    const QString trimmed = trimmedOfSpaces(editingName);
    isInlineEditing = false;
    if (!trimmed.isEmpty() && trimmed != route.name && onRename)
        onRename(route, trimmed);
}

} // namespace orvex
