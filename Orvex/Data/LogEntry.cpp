#include "Orvex/Data/LogEntry.h"

#include <QHash>

namespace orvex {

QString toRaw(LogLevel level)
{
    switch (level) {
    case LogLevel::debug: return QStringLiteral("debug");
    case LogLevel::info: return QStringLiteral("info");
    case LogLevel::warn: return QStringLiteral("warn");
    case LogLevel::error: return QStringLiteral("error");
    }
    return {};
}

std::optional<LogLevel> logLevelFromRaw(const QString& raw)
{
    for (LogLevel level : allLogLevels) {
        if (toRaw(level) == raw)
            return level;
    }
    return std::nullopt;
}

QString displayName(LogLevel level)
{
    switch (level) {
    case LogLevel::debug: return QStringLiteral("Debug");
    case LogLevel::info: return QStringLiteral("Info");
    case LogLevel::warn: return QStringLiteral("Warn");
    case LogLevel::error: return QStringLiteral("Error");
    }
    return {};
}

QString iconName(LogLevel level)
{
    switch (level) {
    case LogLevel::debug: return QStringLiteral("ant");
    case LogLevel::info: return QStringLiteral("info.circle");
    case LogLevel::warn: return QStringLiteral("exclamationmark.triangle");
    case LogLevel::error: return QStringLiteral("xmark.circle");
    }
    return {};
}

namespace {
// Symbol segments become emoji in every text rendering (search, status bar, file), so a log read outside the
// app still shows what the panel drew as an image.
const QHash<QString, QString>& symbolEmoji()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("wifi"), QStringLiteral("\U0001F4F6")},
        {QStringLiteral("cable.connector.horizontal"), QStringLiteral("\U0001F50C")},
        {QStringLiteral("cable.connector"), QStringLiteral("\U0001F50C")},
        {QStringLiteral("iphone"), QStringLiteral("\U0001F4F1")},
        {QStringLiteral("desktopcomputer"), QStringLiteral("\U0001F5A5\uFE0F")},
        {QStringLiteral("candybarphone"), QStringLiteral("\U0001F4F1")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("\u2705")},
        {QStringLiteral("xmark.circle"), QStringLiteral("\u274C")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("\u26A0\uFE0F")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("\U0001F504")},
    };
    return table;
}

QString segmentText(const LogSegment& segment)
{
    if (segment.role != LogSegmentRole::sfSymbol)
        return segment.text;
    const auto& table = symbolEmoji();
    const auto found = table.constFind(segment.text);
    if (found != table.constEnd())
        return found.value();
    return QLatin1Char('[') + segment.text + QLatin1Char(']');
}
} // namespace

LogEntry LogEntry::make(LogLevel level, QList<LogSegment> segments, QDateTime timestamp)
{
    LogEntry entry;
    entry.id = QUuid::createUuid();
    entry.timestamp = timestamp.isValid() ? std::move(timestamp) : QDateTime::currentDateTime();
    entry.level = level;
    entry.segments = std::move(segments);
    return entry;
}

LogEntry LogEntry::plain(LogLevel level, const QString& message, QDateTime timestamp)
{
    return make(level, {LogSegment{message, LogSegmentRole::plain}}, std::move(timestamp));
}

QString LogEntry::plainText() const
{
    // Most entries are one plain segment: hand back its shared text without building a new string, which keeps
    // a search over a long log cheap.
    if (segments.size() == 1)
        return segmentText(segments.front());
    QString text;
    for (const LogSegment& segment : segments)
        text += segmentText(segment);
    return text;
}

QString LogEntry::fileLine() const
{
    // The pattern is all digits, so the C-locale rendering of toString() is what any locale would write.
    return QLatin1Char('[') + timestamp.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
           QStringLiteral("] [") + displayName(level).toUpper() + QStringLiteral("] ") + plainText();
}

} // namespace orvex
