#include "Orvex/MainWindow/LogEntryView.h"

#include "Orvex/Platform/SymbolIcons.h"

#include <QPainter>
#include <QTextLayout>

namespace orvex {

QString LogEntryView::iconGlyph(LogLevel level)
{
    switch (level) {
    case LogLevel::debug: return QStringLiteral("🐜");
    case LogLevel::info: return QStringLiteral("ⓘ");
    case LogLevel::warn: return QStringLiteral("⚠");
    case LogLevel::error: return QStringLiteral("⊗");
    }
    return {};
}

QColor LogEntryView::iconColor(LogLevel level, const QPalette&)
{
    switch (level) {
    case LogLevel::debug: return QColor(0x8e, 0x8e, 0x93);
    case LogLevel::info: return QColor(0x0a, 0x84, 0xff);
    case LogLevel::warn: return QColor(0xff, 0x95, 0x00);
    case LogLevel::error: return QColor(0xff, 0x3b, 0x30);
    }
    return {};
}

QColor LogEntryView::textColor(LogLevel level, const QPalette& palette)
{
    return level == LogLevel::info ? palette.color(QPalette::WindowText) : iconColor(level, palette);
}

QColor LogEntryView::roleColor(LogSegmentRole role, LogLevel level, const QPalette& palette)
{
    switch (role) {
    case LogSegmentRole::name: return QColor(0xaf, 0x52, 0xde);
    case LogSegmentRole::coordinate: return QColor(0x00, 0xa5, 0xb8);
    case LogSegmentRole::version: return QColor(0xc9, 0xa2, 0x00);
    case LogSegmentRole::plain:
    case LogSegmentRole::sfSymbol: return textColor(level, palette);
    }
    return textColor(level, palette);
}

QString LogEntryView::timestampText(const LogEntry& entry)
{
    return QLatin1Char('[') + entry.timestamp.toLocalTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(']');
}

int LogEntryView::messageOffset(const QFontMetrics& metrics)
{
    return metrics.horizontalAdvance(QStringLiteral("⚠")) + 2 + spacing +
           metrics.horizontalAdvance(QStringLiteral("[00:00:00]")) + spacing;
}

void LogEntryView::layoutMessage(QTextLayout& layout, const LogEntry& entry, const QFont& font,
                                 const QPalette& palette)
{
    QString text;
    QList<QTextLayout::FormatRange> formats;
    for (const LogSegment& segment : entry.segments) {
        // A symbol segment reads as its stand-in text, exactly as the search and the log file see it.
        const QString piece = segment.role == LogSegmentRole::sfSymbol
                                  ? LogEntry{QUuid(), {}, entry.level, {segment}}.plainText()
                                  : segment.text;
        QTextLayout::FormatRange range;
        range.start = int(text.size());
        range.length = int(piece.size());
        range.format.setForeground(roleColor(segment.role, entry.level, palette));
        formats.append(range);
        text += piece;
    }
    // Line breaks inside a message stay line breaks; the layout takes them as separators.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(text);
    layout.setFont(font);
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
}

void LogEntryView::paint(QPainter& painter, const QRect& rowRect, const LogEntry& entry, const QTextLayout& message,
                         const QFont& font, const QPalette& palette)
{
    painter.save();
    painter.setFont(font);
    const QFontMetrics metrics(font);
    int x = rowRect.left() + horizontalMargin;
    const int top = rowRect.top() + verticalMargin;
    painter.setPen(iconColor(entry.level, palette));
    const QRect iconRect(x, top, metrics.horizontalAdvance(QStringLiteral("⚠")) + 2, metrics.height());
    if (!SymbolIcons::draw(painter, QRectF(iconRect).adjusted(0, 1, 0, -1), iconName(entry.level),
                           iconColor(entry.level, palette)))
        painter.drawText(iconRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, iconGlyph(entry.level));
    x += metrics.horizontalAdvance(QStringLiteral("⚠")) + 2 + spacing;
    QColor secondary = palette.color(QPalette::WindowText);
    secondary.setAlphaF(0.55);
    painter.setPen(secondary);
    const QString time = timestampText(entry);
    painter.drawText(QRect(x, top, metrics.horizontalAdvance(QStringLiteral("[00:00:00]")), metrics.height()),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, time);
    x = rowRect.left() + horizontalMargin + messageOffset(metrics);
    message.draw(&painter, QPointF(x, top));
    painter.restore();
}

} // namespace orvex
