// One line of the app's own log: a level and typed text pieces, with the plain text the log panel searches and
// the line the daily log file holds.
#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

namespace orvex {

enum class LogLevel { debug, info, warn, error };

// Declaration order, for the level filter and for ordering comparisons.
inline constexpr std::array<LogLevel, 4> allLogLevels{LogLevel::debug, LogLevel::info, LogLevel::warn,
                                                     LogLevel::error};

QString toRaw(LogLevel level);
// nullopt for anything but the four exact raw values ("warning", "Info" give none).
std::optional<LogLevel> logLevelFromRaw(const QString& raw);
// Label shown to the user ("Debug", "Info", "Warn", "Error").
QString displayName(LogLevel level);
// Name of the symbol image drawn beside entries of the level.
QString iconName(LogLevel level);

enum class LogSegmentRole { plain, name, coordinate, version, sfSymbol };

struct LogSegment {
    QString text;
    LogSegmentRole role = LogSegmentRole::plain;

    bool operator==(const LogSegment&) const = default;
};

struct LogEntry {
    QUuid id;
    QDateTime timestamp;
    LogLevel level = LogLevel::info;
    QList<LogSegment> segments;

    bool operator==(const LogEntry&) const = default;

    // A new entry with a random id; `timestamp` defaults to now.
    static LogEntry make(LogLevel level, QList<LogSegment> segments, QDateTime timestamp = {});
    // A new entry holding `message` as one plain segment.
    static LogEntry plain(LogLevel level, const QString& message, QDateTime timestamp = {});

    // The segments run together, symbol names replaced by their emoji (or "[name]" when unknown).
    QString plainText() const;
    // "[yyyy-MM-dd HH:mm:ss.SSS] [LEVEL] " + plainText(), in local time, without the line break.
    QString fileLine() const;
};

} // namespace orvex

Q_DECLARE_METATYPE(orvex::LogEntry)
