// One saved route in the side panel's route list, as plain data: the status symbol, the name line with its
// active badge and action buttons, the summary line, the right-click menu, the delete confirmation and the
// in-place rename. Every action leaves through an optional callback of the panel; a delegate draws it.
#pragma once

#include "Orvex/Data/Route.h"
#include "Orvex/Inspector/RowLook.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace orvex {

struct RouteRowButton {
    enum class Kind { exportGPX, share, divider, edit, trash };

    Kind kind = Kind::exportGPX;
    QString symbolName;  // empty for the divider
    QString tooltip;
    RowColor hoverColor = RowColor::accent;

    bool operator==(const RouteRowButton&) const = default;
};

struct RouteRowMenuItem {
    enum class Kind { startSimulation, editRoute, exportGPX, share, editShare, rename, remove, separator };

    Kind kind = Kind::separator;
    QString title;
    bool isDestructive = false;

    bool operator==(const RouteRowMenuItem&) const = default;
};

// "%.0f m" below 1000 m, "%.2f km" from 1000 m on; none for 0, negative or not a number.
std::optional<QString> routeLengthText(double meters);
// "n 個必經點", then "s 個停靠點" and the length when present, joined by "、".
QString routeSummaryText(const Route& route);
QString movementModeSymbolName(MovementMode mode);

struct RouteRow {
    using Callback = std::function<void(const Route&)>;

    RouteRow() = default;
    explicit RouteRow(Route shown) : route(std::move(shown)) {}

    Route route;
    bool isSelected = false;
    bool isActive = false;
    bool isInteractionLocked = false;
    bool isComputingSegments = false;
    Callback onSelect;
    std::function<void(const Route&, const QString&)> onRename;
    Callback onEditRoute;
    Callback onDelete;
    Callback onExportGPX;
    Callback onStartSimulation;
    Callback onShare;
    Callback onEditShare;

    // The summary as the panel last made it for the same points, when it has one: a row is painted at every hover
    // and spinner frame, and a recorded drive has half a million points to count.
    std::optional<QString> summary;

    // The row's own state.
    bool isHovered = false;
    bool isInlineEditing = false;
    QString editingName;
    bool showDeleteConfirm = false;

    static constexpr const char* computingTooltip = "正在計算路線軌跡…";

    // Only while neither the spinner nor anything else takes its place.
    QString statusSymbolName() const { return movementModeSymbolName(route.movementMode); }
    RowColor statusSymbolColor() const { return isSelected || isActive ? RowColor::accent : RowColor::secondary; }
    RowBackground background() const { return rowBackground(isSelected, isHovered); }
    bool isNameSemibold() const { return isActive; }
    QString shapeSymbolName() const;
    QString summaryText() const { return summary ? *summary : routeSummaryText(route); }
    bool showsActionButtons() const { return !isInlineEditing && (isHovered || isSelected); }
    QList<RouteRowButton> actionButtons() const;
    QList<RouteRowMenuItem> contextMenu() const;
    std::optional<RowAlert> presentedAlert() const;

    // Input from the view.
    void setHovered(bool hovered) { isHovered = hovered; }
    void tap();
    // `commandHeld` is the Ctrl key, which deletes at once.
    void click(RouteRowButton::Kind kind, bool commandHeld = false);
    void chooseMenuItem(RouteRowMenuItem::Kind kind);
    void answerAlert(bool confirmed);
    // In-place rename: starts from the current name; commit reports a changed, non-blank name.
    void beginRename();
    void commitRename();
    void cancelRename() { isInlineEditing = false; }
};

} // namespace orvex
