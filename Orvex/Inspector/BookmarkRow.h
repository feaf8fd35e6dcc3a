// One saved place in the side panel's place list, as plain data: what the row shows (symbol, title, location
// line, action buttons, background), which confirmation is up, and the actions, each of which leaves through an
// optional callback of the panel. A widget or an item delegate draws it and forwards the user's input to it.
#pragma once

#include "Orvex/Data/LocationBookmark.h"
#include "Orvex/Inspector/RowLook.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace orvex {

struct BookmarkRowButton {
    enum class Kind { teleport, copy, share, divider, edit, trash };

    Kind kind = Kind::copy;
    QString symbolName;  // empty for the divider
    QString tooltip;
    RowColor hoverColor = RowColor::accent;

    bool operator==(const BookmarkRowButton&) const = default;
};

// The second line of a place row: flag and country, the landmark nearby, or else the coordinate.
QString bookmarkLocationLine(const LocationBookmark& bookmark);

struct BookmarkRow {
    using Callback = std::function<void(const LocationBookmark&)>;

    BookmarkRow() = default;
    explicit BookmarkRow(LocationBookmark place) : bookmark(std::move(place)) {}

    LocationBookmark bookmark;
    bool isSelected = false;
    bool isRoutePlaying = false;
    Callback onTap;
    Callback onTeleport;
    Callback onCopy;
    Callback onDelete;
    Callback onEditBookmark;
    Callback onAppearResolveDescriptor;
    Callback onShare;
    Callback onEditShare;

    // The row's own state, false whenever the row is made.
    bool isHovered = false;
    bool showDeleteConfirm = false;
    bool showTeleportConfirm = false;

    static constexpr const char* fallbackSymbolName = "mappin.and.ellipse";

    QString symbolName() const;
    RowColor symbolColor() const { return isSelected ? RowColor::accent : RowColor::secondary; }
    RowBackground background() const { return rowBackground(isSelected, isHovered); }
    QString locationLine() const { return bookmarkLocationLine(bookmark); }
    bool showsActionButtons() const { return isHovered || isSelected; }
    // The buttons on the title line, in order; empty while they are hidden.
    QList<BookmarkRowButton> actionButtons() const;
    // The confirmation being asked, if any.
    std::optional<RowAlert> presentedAlert() const;

    // Input from the widget.
    void setHovered(bool hovered) { isHovered = hovered; }
    void tap();
    // The row came into view: a place without any lookup detail asks for them.
    void appear();
    // A click on an action button; `commandHeld` is the Ctrl key, which deletes at once.
    void click(BookmarkRowButton::Kind kind, bool commandHeld = false);
    // The open confirmation closed, by its confirming button or otherwise.
    void answerAlert(bool confirmed);
};

} // namespace orvex
