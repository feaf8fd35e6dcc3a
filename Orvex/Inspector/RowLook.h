// The small vocabulary that row presenters use to describe a look without naming a widget or a palette: the
// semantic colours of the platform and the three backgrounds a list row can have.
#pragma once

#include <QString>

namespace orvex {

// Semantic colours; the widgets map them onto the palette (accent = highlight) or fixed system hues.
enum class RowColor { accent, primary, secondary, red, green, orange, gray };

// Rows are clear, lightly filled under the pointer, or accent-filled and outlined when selected.
enum class RowBackground { clear, hovered, selected };

inline RowBackground rowBackground(bool isSelected, bool isHovered)
{
    if (isSelected)
        return RowBackground::selected;
    return isHovered ? RowBackground::hovered : RowBackground::clear;
}

// A confirmation the row asks for before it acts.
struct RowAlert {
    QString title;
    QString message;
    QString cancelTitle;
    QString confirmTitle;
    bool isDestructive = false;

    bool operator==(const RowAlert&) const = default;
};

// Trims the white space users type around names (spaces and tabs), never line breaks.
QString trimmedOfSpaces(const QString& text);

} // namespace orvex
