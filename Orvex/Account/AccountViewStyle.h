// The colours and text sizes the account controls share, and tool tips that show outside text as written.
#pragma once

#include <QColor>
#include <QString>

namespace orvex {

namespace AccountViewStyle {

inline QColor systemBlue() { return QColor(0, 122, 255); }
inline QColor systemOrange() { return QColor(255, 149, 0); }
inline QColor systemGreen() { return QColor(52, 199, 89); }
inline QColor systemRed() { return QColor(255, 59, 48); }

// Text sizes in pixels, after the desktop's usual type scale.
constexpr int captionSize = 11;
constexpr int caption2Size = 10;
constexpr int calloutSize = 12;
constexpr int headlineSize = 13;
constexpr int title3Size = 15;
constexpr int titleSize = 22;

// A tool tip shows markup as markup: an e-mail address or a server text must read as typed.
QString plainToolTip(const QString& text);

} // namespace AccountViewStyle

} // namespace orvex
