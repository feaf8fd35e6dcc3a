// The floating panel over the map while a place is placed or edited, as plain data: its symbol, the title the
// user types, the chosen coordinate or a prompt to click the map, and finish and cancel. Every action leaves
// through its owner's callbacks.
#pragma once

#include "Orvex/Data/CodableCoordinate.h"
#include "Orvex/Inspector/RowLook.h"

#include <QString>

#include <functional>
#include <optional>

namespace orvex {

struct BookmarkEditHUD {
    std::optional<QString> symbolName;
    QString title;
    std::function<void(const QString&)> setTitle;
    std::optional<CodableCoordinate> coordinate;
    std::function<void()> onFinish;
    std::function<void()> onCancel;
    std::function<void(const QString&)> onTitleCommitted;

    QString shownSymbolName() const { return symbolName.value_or(QStringLiteral("mappin.and.ellipse")); }
    QString coordinateText() const;
    bool isFinishEnabled() const { return coordinate.has_value(); }
    QString finishTooltip() const;
    RowColor finishColor() const { return isFinishEnabled() ? RowColor::green : RowColor::secondary; }

    // Input from the view.
    void typeTitle(const QString& text);
    // Return in the title field: report the title, then finish when a coordinate is chosen (the current one).
    void commitTitle();
    void finish();
    void cancel();
};

} // namespace orvex
