// One row of the log panel: the level's icon, the time, and the message with its names, coordinates and versions
// coloured, wrapping over as many lines as it needs. Every text is drawn as plain text.
#pragma once

#include "Orvex/Data/LogEntry.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPalette>
#include <QRect>

class QPainter;
class QTextLayout;

namespace orvex {

class LogEntryView {
public:
    static constexpr int horizontalMargin = 8;
    static constexpr int verticalMargin = 1;
    static constexpr int spacing = 6;

    static QColor iconColor(LogLevel level, const QPalette& palette);
    static QColor textColor(LogLevel level, const QPalette& palette);
    static QColor roleColor(LogSegmentRole role, LogLevel level, const QPalette& palette);
    static QString iconGlyph(LogLevel level);
    // "[HH:mm:ss]" in the user's time zone.
    static QString timestampText(const LogEntry& entry);
    // Where the message starts, from the row's left margin.
    static int messageOffset(const QFontMetrics& metrics);
    // Fills `layout` with the message's text and colours (lines are laid out by the caller).
    static void layoutMessage(QTextLayout& layout, const LogEntry& entry, const QFont& font, const QPalette& palette);
    static void paint(QPainter& painter, const QRect& rowRect, const LogEntry& entry, const QTextLayout& message,
                      const QFont& font, const QPalette& palette);
};

} // namespace orvex
