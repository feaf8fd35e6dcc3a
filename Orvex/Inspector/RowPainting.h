// Drawing shared by the side panel's rows, whether a widget or an item delegate paints them: the semantic colours
// on the current palette, the text styles, the row background and the busy spinner.
#pragma once

#include "Orvex/Inspector/RowLook.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>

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

// An indeterminate spinner; `phase` (0 to 1) turns it, so a caller animates it by repainting with a new phase.
void paintSpinner(QPainter& painter, const QRectF& rect, double phase, const QColor& color);

} // namespace RowPainting

} // namespace orvex
