// Drawing shared by the side panel's rows, whether a widget or an item delegate paints them: the semantic colours
// on the current palette, the text styles, the row background and the busy spinner.
#pragma once

#include "Orvex/Inspector/RowLook.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QList>
#include <QPair>
#include <QPalette>
#include <QRectF>

#include <cmath>
#include <optional>

class QPainter;

namespace orvex {

namespace RowPainting {

QColor color(RowColor role, const QPalette& palette);
// `color` at an opacity (0 to 1).
QColor withOpacity(QColor color, double opacity);

// Text styles relative to the body font the row is given.
QFont captionFont(const QFont& body);
QFont caption2Font(const QFont& body);
// The colour emoji font at the size of `like`, for flags.
QFont emojiFont(const QFont& like);
// How many UTF-16 units of `text` a leading flag (two regional-indicator symbols) takes; 0 without one.
qsizetype leadingFlagLength(const QString& text);

// Rounded rectangle of radius 4: accent at 0.15 and an accent outline when selected, primary at 0.06 when
// hovered, nothing when clear.
void paintBackground(QPainter& painter, const QRectF& rect, RowBackground background, const QPalette& palette);

// A symbol by name centred in `rect`, shifted by `offset`; nothing when the symbol is unknown.
void paintSymbol(QPainter& painter, const QRectF& rect, const QString& symbolName, const QColor& color,
                 QPointF offset = {});

// The two-line list row: its content inside the row's margins, the leading symbol (or status) column, and the
// first line beside it, centred with the caption line under it.
constexpr double kRowLeadingWidth = 20;
QRectF rowContentRect(const QRect& rect);
QRectF rowLeadingRect(const QRect& rect);
QRectF rowFirstLineRect(const QRect& rect, const QFont& font);

// A row's action buttons laid out from the trailing edge of `line` less `trailingInset`, 4 apart, each as large as
// its icon; a divider is a 1 by 14 line. `Button` has a `kind` with a `divider` case.
template<class Button>
QList<QPair<Button, QRectF>> layoutRowButtons(const QList<Button>& buttons, const QRectF& line, const QFont& font,
                                               double trailingInset = 0)
{
    QList<QPair<Button, QRectF>> result;
    const double side = std::ceil(QFontMetricsF(font).height());
    double right = line.right() - trailingInset;
    for (qsizetype i = buttons.size() - 1; i >= 0; --i) {
        const bool divider = buttons[i].kind == Button::Kind::divider;
        const double width = divider ? 1 : side;
        const double height = divider ? 14 : side;
        const QRectF box(right - width, line.center().y() - height / 2, width, height);
        result.prepend({buttons[i], box});
        right = box.left() - 4;
    }
    return result;
}

// The button under `point`, with a little slack around each; a divider is never hit.
template<class Button>
std::optional<Button> rowButtonAt(const QList<QPair<Button, QRectF>>& buttons, const QPointF& point)
{
    for (const auto& [button, box] : buttons) {
        if (button.kind != Button::Kind::divider && box.adjusted(-2, -2, 2, 2).contains(point))
            return button;
    }
    return std::nullopt;
}

// An indeterminate spinner; `phase` (0 to 1) turns it, so a caller animates it by repainting with a new phase.
void paintSpinner(QPainter& painter, const QRectF& rect, double phase, const QColor& color);

} // namespace RowPainting

} // namespace orvex
