// Log entries: the plain text the panel searches and the line the daily file holds.
#include "Orvex/Data/LogEntry.h"
#include "tests/support/ScopedTimeZone.h"

#include <QFile>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <ctime>

using namespace orvex;
using orvex::test::ScopedTimeZone;

namespace {

LogSegment seg(const QString& text, LogSegmentRole role = LogSegmentRole::plain)
{
    return LogSegment{text, role};
}

} // namespace

TEST(LogEntryTest, PlainTextRendersSymbolsAndJoinsWithoutSeparators)
{
    struct Case {
        const char* what;
        QList<LogSegment> segments;
        QString expected;
    };
    const Case cases[] = {
        {"no segments", {}, QString()},
        {"known symbol", {seg("wifi", LogSegmentRole::sfSymbol)}, QStringLiteral("\U0001F4F6")},
        {"unknown symbol in brackets", {seg("bolt", LogSegmentRole::sfSymbol)}, QStringLiteral("[bolt]")},
        {"symbol lookup is case-sensitive", {seg("Wifi", LogSegmentRole::sfSymbol)}, QStringLiteral("[Wifi]")},
        {"plain wifi stays text", {seg("wifi")}, QStringLiteral("wifi")},
        {"name wifi stays text", {seg("wifi", LogSegmentRole::name)}, QStringLiteral("wifi")},
        {"both cable names", {seg("cable.connector", LogSegmentRole::sfSymbol),
                              seg("cable.connector.horizontal", LogSegmentRole::sfSymbol)},
         QStringLiteral("\U0001F50C\U0001F50C")},
        {"both phone names", {seg("iphone", LogSegmentRole::sfSymbol), seg("candybarphone", LogSegmentRole::sfSymbol)},
         QStringLiteral("\U0001F4F1\U0001F4F1")},
        {"emoji with variation selector", {seg("desktopcomputer", LogSegmentRole::sfSymbol),
                                           seg("exclamationmark.triangle", LogSegmentRole::sfSymbol)},
         QStringLiteral("\U0001F5A5\uFE0F\u26A0\uFE0F")},
        {"run together, no added space",
         {seg("已連線 "), seg("iPhone 15", LogSegmentRole::name), seg("checkmark.circle", LogSegmentRole::sfSymbol)},
         QStringLiteral("已連線 iPhone 15\u2705")},
        {"remaining symbols", {seg("xmark.circle", LogSegmentRole::sfSymbol), seg("arrow.clockwise", LogSegmentRole::sfSymbol)},
         QStringLiteral("\u274C\U0001F504")},
        {"coordinate and version are text", {seg("25.033964, 121.564468", LogSegmentRole::coordinate),
                                             seg(" iOS 17.4", LogSegmentRole::version)},
         QStringLiteral("25.033964, 121.564468 iOS 17.4")},
    };
    for (const Case& c : cases) {
        LogEntry entry = LogEntry::make(LogLevel::info, c.segments);
        EXPECT_EQ(entry.plainText(), c.expected) << c.what;
    }
}

TEST(LogEntryTest, FileLineUsesLocalTimeAndUpperCaseLevel)
{
    ScopedTimeZone taipei("Asia/Taipei");
    // 06:03:07.250 UTC is 14:03:07.250 in Taipei (UTC+8, no daylight saving).
    const QDateTime utc(QDate(2025, 3, 1), QTime(6, 3, 7, 250), Qt::UTC);

    struct Case {
        LogLevel level;
        QString label;
    };
    const Case cases[] = {{LogLevel::debug, "DEBUG"}, {LogLevel::info, "INFO"}, {LogLevel::warn, "WARN"},
                          {LogLevel::error, "ERROR"}};
    for (const Case& c : cases) {
        const LogEntry entry = LogEntry::plain(c.level, QStringLiteral("裝置已連線\n第二行"), utc);
        EXPECT_EQ(entry.fileLine(),
                  QStringLiteral("[2025-03-01 14:03:07.250] [") + c.label + QStringLiteral("] 裝置已連線\n第二行"));
    }

    const LogEntry empty = LogEntry::make(LogLevel::warn, {}, utc);
    EXPECT_EQ(empty.fileLine(), QStringLiteral("[2025-03-01 14:03:07.250] [WARN] "));

    // Symbols reach the file as emoji, like the search sees them.
    const LogEntry symbol = LogEntry::make(LogLevel::info, {seg("wifi", LogSegmentRole::sfSymbol), seg(" 已連線")}, utc);
    EXPECT_EQ(symbol.fileLine(), QStringLiteral("[2025-03-01 14:03:07.250] [INFO] \U0001F4F6 已連線"));
}

TEST(LogEntryTest, LevelsRawValuesLabelsAndOrder)
{
    struct Case {
        LogLevel level;
        const char* raw;
        const char* display;
        const char* icon;
    };
    const Case cases[] = {{LogLevel::debug, "debug", "Debug", "ant"},
                          {LogLevel::info, "info", "Info", "info.circle"},
                          {LogLevel::warn, "warn", "Warn", "exclamationmark.triangle"},
                          {LogLevel::error, "error", "Error", "xmark.circle"}};
    for (const Case& c : cases) {
        EXPECT_EQ(toRaw(c.level), QString::fromUtf8(c.raw));
        EXPECT_EQ(logLevelFromRaw(QString::fromUtf8(c.raw)), c.level);
        EXPECT_EQ(displayName(c.level), QString::fromUtf8(c.display));
        EXPECT_EQ(iconName(c.level), QString::fromUtf8(c.icon));
    }
    for (const char* bad : {"warning", "Info", "", "ERROR"})
        EXPECT_FALSE(logLevelFromRaw(QString::fromUtf8(bad)).has_value()) << bad;

    EXPECT_LT(LogLevel::debug, LogLevel::info);
    EXPECT_LT(LogLevel::info, LogLevel::warn);
    EXPECT_LT(LogLevel::warn, LogLevel::error);
}

TEST(LogEntryTest, EveryEntryGetsItsOwnIdAndIsAValue)
{
    const LogEntry a = LogEntry::plain(LogLevel::info, QStringLiteral("a"));
    const LogEntry b = LogEntry::plain(LogLevel::info, QStringLiteral("a"));
    EXPECT_NE(a.id, b.id);
    EXPECT_FALSE(a.id.isNull());
    EXPECT_TRUE(a.timestamp.isValid());

    LogEntry copy = a;
    copy.segments[0].text = QStringLiteral("changed");
    EXPECT_EQ(a.plainText(), QStringLiteral("a"));
}
