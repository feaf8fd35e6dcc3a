// The in-app log: banner, debug gating by "verboseLogging", the panel's filter and search, and the file mirror.
#include "Orvex/Data/LogStore.h"
#include "Orvex/Platform/LogPanelRelay.h"
#include "Orvex/Platform/UserDefaults.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orvex;
using orvex::test::runTask;

namespace {

class LogStoreTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    UserDefaults defaults{temp.path() + QStringLiteral("/defaults.json")};
    QString logDir() const { return temp.path() + QStringLiteral("/logs"); }

    std::unique_ptr<LogStore> makeStore(LogStore::AppVersion version = {QStringLiteral("1.4.0"), QStringLiteral("812")})
    {
        return std::make_unique<LogStore>(defaults, std::make_unique<LogFileManager>(logDir()), version);
    }

    // Every line written today, across all files (a test running across midnight still sees them all).
    QStringList fileLines(LogStore& store)
    {
        runTask(store.fileManager().drain());
        QStringList lines;
        const QStringList files = QDir(logDir()).entryList({"Orvex-*.log"}, QDir::Files, QDir::Name);
        for (const QString& name : files) {
            QFile file(logDir() + "/" + name);
            file.open(QIODevice::ReadOnly);
            lines += QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        }
        return lines;
    }

    static QStringList texts(const QList<LogEntry>& entries)
    {
        QStringList result;
        for (const LogEntry& entry : entries)
            result.append(entry.plainText());
        return result;
    }
};

} // namespace

TEST_F(LogStoreTest, StartBannerIsTheFirstEntryAndTheFirstLineOfTheRun)
{
    auto store = makeStore();
    ASSERT_EQ(store->entries().size(), 1);
    EXPECT_EQ(store->entries()[0].level, LogLevel::info);
    EXPECT_EQ(store->entries()[0].plainText(), QStringLiteral("應用程式已啟動 v1.4.0 (build 812)"));
    const QStringList lines = fileLines(*store);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] [INFO] 應用程式已啟動 v1.4.0 (build 812)")));

    auto unknown = makeStore({});
    EXPECT_EQ(unknown->entries()[0].plainText(), QStringLiteral("應用程式已啟動 v? (build ?)"));
}

TEST_F(LogStoreTest, DebugEntriesFollowVerboseLoggingAtEachEntry)
{
    auto store = makeStore();
    store->log(LogLevel::debug, QStringLiteral("unset"));
    store->append(LogEntry::plain(LogLevel::debug, QStringLiteral("unset append")));
    defaults.setBool("verboseLogging", false);
    store->log(LogLevel::debug, QStringLiteral("off"));
    EXPECT_EQ(store->entries().size(), 1);

    defaults.setBool("verboseLogging", true);
    store->log(LogLevel::debug, QStringLiteral("on"));
    defaults.setBool("verboseLogging", false);
    store->log(LogLevel::debug, QStringLiteral("off again"));
    store->info(QStringLiteral("info"));

    EXPECT_EQ(texts(store->entries()), (QStringList{"應用程式已啟動 v1.4.0 (build 812)", "on", "info"}));
    const QStringList lines = fileLines(*store);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].endsWith("] [DEBUG] on"));
    EXPECT_TRUE(lines[2].endsWith("] [INFO] info"));

    // Stored, but the unfiltered panel hides debug; only the debug filter lists it.
    EXPECT_EQ(texts(store->filteredEntries()), (QStringList{"應用程式已啟動 v1.4.0 (build 812)", "info"}));
    store->setFilterLevel(LogLevel::debug);
    EXPECT_EQ(texts(store->filteredEntries()), QStringList{"on"});
}

TEST_F(LogStoreTest, LevelFilterIsExactAndSearchIgnoresCase)
{
    auto store = makeStore();
    store->setEntries({});
    store->info(QStringLiteral("Tunnel up"));
    store->warn(QStringLiteral("tunnel slow"));
    store->error(QStringLiteral("TUNNEL down"));
    store->warn(QStringLiteral("two  spaces"));
    store->append(LogEntry::make(LogLevel::info, {LogSegment{"wifi", LogSegmentRole::sfSymbol},
                                                 LogSegment{" iPhone", LogSegmentRole::name}}));

    struct Case {
        std::optional<LogLevel> level;
        QString search;
        QStringList expected;
    };
    const Case cases[] = {
        {std::nullopt, {}, {"Tunnel up", "tunnel slow", "TUNNEL down", "two  spaces", "\U0001F4F6 iPhone"}},
        {LogLevel::warn, {}, {"tunnel slow", "two  spaces"}},
        {LogLevel::error, {}, {"TUNNEL down"}},
        {std::nullopt, "tunnel", {"Tunnel up", "tunnel slow", "TUNNEL down"}},
        {LogLevel::warn, "TUNNEL", {"tunnel slow"}},
        {std::nullopt, "  ", {"two  spaces"}},
        {std::nullopt, " ", {"Tunnel up", "tunnel slow", "TUNNEL down", "two  spaces", "\U0001F4F6 iPhone"}},
        // A symbol is searched as the emoji it shows, not by its name.
        {std::nullopt, "wifi", {}},
        {std::nullopt, "\U0001F4F6", {"\U0001F4F6 iPhone"}},
    };
    for (const Case& c : cases) {
        store->setFilterLevel(c.level);
        store->setSearchText(c.search);
        EXPECT_EQ(texts(store->filteredEntries()), c.expected) << c.search.toStdString();
    }
}

TEST_F(LogStoreTest, ClearingTheListKeepsFilesAndLaterEntriesAppend)
{
    auto store = makeStore();
    store->info(QStringLiteral("before"));
    QSignalSpy changed(store.get(), &LogStore::entriesChanged);
    QSignalSpy appended(store.get(), &LogStore::entryAppended);
    store->setEntries({});
    store->setEntries({});
    EXPECT_EQ(changed.count(), 1) << "only a real change is published";
    store->info(QStringLiteral("after"));
    EXPECT_EQ(texts(store->entries()), QStringList{"after"});
    EXPECT_EQ(appended.count(), 1);
    EXPECT_EQ(fileLines(*store).size(), 3);

    QSignalSpy filter(store.get(), &LogStore::filterLevelChanged);
    store->setFilterLevel(LogLevel::warn);
    store->setFilterLevel(LogLevel::warn);
    store->setFilterLevel(std::nullopt);
    EXPECT_EQ(filter.count(), 2);
}

TEST_F(LogStoreTest, KeepsEveryEntry)
{
    auto store = makeStore();
    for (int i = 0; i < 10000; ++i)
        store->info(QString::number(i));
    ASSERT_EQ(store->entries().size(), 10001);
    EXPECT_EQ(store->entries()[1].plainText(), "0");
    EXPECT_EQ(store->entries().back().plainText(), "9999");
    EXPECT_EQ(fileLines(*store).size(), 10001);
}

TEST_F(LogStoreTest, RelayedLinesArriveAsWarningsOnceEachAlsoThosePostedBeforeTheStore)
{
    {
        auto drain = makeStore();   // whatever earlier tests of this process left waiting
        drain->receiveRelayedLines();
    }
    LogPanelRelay::warn(QStringLiteral("routes.json 無法解碼，原檔已保留為 routes.json.corrupt-1"));
    auto other = makeStore();        // a store that does not take them (a test's, a tool's)
    auto store = makeStore();
    store->receiveRelayedLines();
    LogPanelRelay::warn(QStringLiteral("[Bonjour] 無法連上 avahi-daemon"));

    ASSERT_EQ(store->entries().size(), 3);
    EXPECT_EQ(store->entries()[1].level, LogLevel::warn);
    EXPECT_EQ(texts(store->entries()).mid(1),
              (QStringList{"routes.json 無法解碼，原檔已保留為 routes.json.corrupt-1", "[Bonjour] 無法連上 avahi-daemon"}));
    EXPECT_EQ(other->entries().size(), 1);
    // The stores share the day's file: the line is in it once, as a warning.
    QStringList lines;
    for (const QString& line : fileLines(*store))
        if (line.endsWith(QStringLiteral("routes.json.corrupt-1")))
            lines.append(line);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith("] [WARN] routes.json 無法解碼，原檔已保留為 routes.json.corrupt-1"));

    // Gone, it takes nothing more; the lines wait for the next store.
    store.reset();
    LogPanelRelay::warn(QStringLiteral("later"));
    auto next = makeStore();
    next->receiveRelayedLines();
    EXPECT_EQ(texts(next->entries()).mid(1), QStringList{"later"});
}
