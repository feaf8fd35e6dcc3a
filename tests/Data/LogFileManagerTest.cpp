// Daily log files: one file per local day, appended across runs, and the start-up clean-up of old files.
#include "Orvex/Data/LogFileManager.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/UserDefaults.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ctime>
#include <sys/stat.h>

using namespace orvex;
using orvex::test::runTask;
using orvex::test::ScopedTimeZone;

namespace {

QDateTime taipei(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    // Taipei is UTC+8 all year.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::OffsetFromUTC, 8 * 3600);
}

QString readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class LogFileManagerTest : public ::testing::Test {
protected:
    ScopedTimeZone zone{"Asia/Taipei"};
    QTemporaryDir temp;
    QString dir() const { return temp.path() + QStringLiteral("/logs"); }
};

} // namespace

TEST_F(LogFileManagerTest, AppendsToTheDaysFileAfterLinesOfEarlierRuns)
{
    QDir().mkpath(dir());
    const QString path = dir() + QStringLiteral("/Orvex-2025-03-01.log");
    writeFile(path, "earlier run\n");

    LogFileManager manager(dir());
    runTask(manager.append(LogEntry::plain(LogLevel::info, QStringLiteral("第一行"), taipei(2025, 3, 1, 14, 3, 7, 250))));
    runTask(manager.append(LogEntry::plain(LogLevel::error, QStringLiteral("第二行"), taipei(2025, 3, 1, 14, 3, 8))));

    EXPECT_EQ(readFile(path), QStringLiteral("earlier run\n"
                                             "[2025-03-01 14:03:07.250] [INFO] 第一行\n"
                                             "[2025-03-01 14:03:08.000] [ERROR] 第二行\n"));
}

TEST_F(LogFileManagerTest, SwitchesFilesWithTheEntrysOwnDay)
{
    LogFileManager manager(dir());
    EXPECT_TRUE(QDir(dir()).exists()) << "the folder is made by the manager";

    manager.enqueue(LogEntry::plain(LogLevel::info, QStringLiteral("before midnight"), taipei(2025, 3, 1, 23, 59, 59, 900)));
    manager.enqueue(LogEntry::plain(LogLevel::info, QStringLiteral("after midnight"), taipei(2025, 3, 2, 0, 0, 0, 100)));
    // A late entry of the earlier day goes back to that day's file.
    manager.enqueue(LogEntry::plain(LogLevel::warn, QStringLiteral("late"), taipei(2025, 3, 1, 23, 59, 59, 950)));
    runTask(manager.drain());

    EXPECT_EQ(readFile(dir() + "/Orvex-2025-03-01.log"),
              QStringLiteral("[2025-03-01 23:59:59.900] [INFO] before midnight\n"
                             "[2025-03-01 23:59:59.950] [WARN] late\n"));
    EXPECT_EQ(readFile(dir() + "/Orvex-2025-03-02.log"),
              QStringLiteral("[2025-03-02 00:00:00.100] [INFO] after midnight\n"));

    // The day follows local time: 16:30 UTC is already the next day in Taipei.
    manager.enqueue(LogEntry::plain(LogLevel::info, QStringLiteral("utc"),
                                    QDateTime(QDate(2025, 3, 2), QTime(16, 30), Qt::UTC)));
    runTask(manager.drain());
    EXPECT_EQ(readFile(dir() + "/Orvex-2025-03-03.log"), QStringLiteral("[2025-03-03 00:30:00.000] [INFO] utc\n"));
}

TEST_F(LogFileManagerTest, FilesArePrivateAndKeepOrderUnderLoad)
{
    LogFileManager manager(dir());
    for (int i = 0; i < 500; ++i)
        manager.enqueue(LogEntry::plain(LogLevel::info, QString::number(i), taipei(2025, 3, 1, 10, 0, 0)));
    runTask(manager.drain());

    const QStringList lines = readFile(dir() + "/Orvex-2025-03-01.log").split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 500);
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(lines[i].endsWith("] " + QString::number(i))) << lines[i].toStdString();

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(dir() + "/Orvex-2025-03-01.log").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(dir()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(LogFileManagerTest, ControlCharactersFromDevicesAreStrippedButLineBreaksStay)
{
    LogFileManager manager(dir());
    LogEntry entry = LogEntry::make(LogLevel::warn,
                                    {LogSegment{QStringLiteral("["), LogSegmentRole::plain},
                                     LogSegment{QStringLiteral("Evil\x1b[2J\rPhone\x07\x7f\u0085"), LogSegmentRole::name},
                                     LogSegment{QStringLiteral("] 廣播失敗:\n原因\tX"), LogSegmentRole::plain}},
                                    taipei(2025, 3, 1, 9, 0, 0));
    runTask(manager.append(entry));
    EXPECT_EQ(readFile(dir() + "/Orvex-2025-03-01.log"),
              QStringLiteral("[2025-03-01 09:00:00.000] [WARN] [Evil[2JPhone] 廣播失敗:\n原因X\n"));
}

TEST_F(LogFileManagerTest, FolderRemovedWhileRunningIsMadeAgain)
{
    LogFileManager manager(dir());
    runTask(manager.append(LogEntry::plain(LogLevel::info, QStringLiteral("one"), taipei(2025, 3, 1, 9, 0, 0))));
    ASSERT_TRUE(QDir(dir()).removeRecursively());
    runTask(manager.append(LogEntry::plain(LogLevel::info, QStringLiteral("two"), taipei(2025, 3, 2, 9, 0, 0))));
    EXPECT_EQ(readFile(dir() + "/Orvex-2025-03-02.log"), QStringLiteral("[2025-03-02 09:00:00.000] [INFO] two\n"));
}

TEST_F(LogFileManagerTest, UnopenableFileDropsLinesWithoutStopping)
{
    LogFileManager manager(dir());
    // A plain file where the folder should be: every open fails (ENOTDIR), whoever runs the test.
    ASSERT_TRUE(QDir(dir()).removeRecursively());
    writeFile(dir(), "in the way");
    runTask(manager.append(LogEntry::plain(LogLevel::info, QStringLiteral("lost"), taipei(2025, 3, 1, 9, 0, 0))));
    ASSERT_TRUE(QFile::remove(dir()));
    runTask(manager.append(LogEntry::plain(LogLevel::info, QStringLiteral("kept"), taipei(2025, 3, 1, 9, 0, 1))));
    EXPECT_EQ(readFile(dir() + "/Orvex-2025-03-01.log"), QStringLiteral("[2025-03-01 09:00:01.000] [INFO] kept\n"));
}

TEST_F(LogFileManagerTest, CleanupDeletesOnlyLogFilesCreatedBeforeTheCutoff)
{
    VirtualClock clock(taipei(2025, 3, 20, 12, 0, 0));
    const QDateTime now = clock.currentDateTime();
    LogFileManager manager(dir(), clock);

    // Ages are given through the creation-date reader: birth times cannot be set on a real file.
    QHash<QString, QDateTime> created;
    auto plant = [&](const QString& name, const QDateTime& when) {
        writeFile(dir() + "/" + name, "x\n");
        created.insert(name, when);
    };
    plant("Orvex-2025-03-12.log", now.addDays(-8));
    plant("Orvex-2025-03-14.log", now.addDays(-6));
    plant("boundary.log", now.addDays(-7));                 // exactly at the cutoff: kept
    plant("just-before.log", now.addDays(-7).addSecs(-1)); // deleted
    plant("old.log.gz", now.addDays(-30));
    plant("old.LOG", now.addDays(-30));
    plant("old.txt", now.addDays(-30));
    plant(".hidden.log", now.addDays(-30));                 // hidden items count too
    plant("unknown-age.log", QDateTime());                  // no creation date: skipped
    QDir().mkpath(dir() + "/folder.log");
    created.insert("folder.log", now.addDays(-30));

    manager.setCreationDateReader([&created](const QString& path) -> std::optional<QDateTime> {
        const QDateTime when = created.value(QFileInfo(path).fileName());
        if (!when.isValid())
            return std::nullopt;
        return when;
    });

    SystemLogCapture capture;
    runTask(manager.cleanup(7));

    QStringList left = QDir(dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(left, (QStringList{"Orvex-2025-03-14.log", "boundary.log", "folder.log", "old.LOG", "old.log.gz",
                                 "old.txt", "unknown-age.log"}));
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.LogFile", QStringLiteral("已清理過期日誌：Orvex-2025-03-12.log")));
}

TEST_F(LogFileManagerTest, RetentionBelowOneDayNeverReachesTodaysFile)
{
    VirtualClock clock(taipei(2025, 3, 20, 12, 0, 0));
    LogFileManager manager(dir(), clock);
    manager.enqueue(LogEntry::plain(LogLevel::info, QStringLiteral("today"), clock.currentDateTime()));
    writeFile(dir() + "/Orvex-2025-03-18.log", "x\n");
    const QDateTime now = clock.currentDateTime();
    manager.setCreationDateReader([now](const QString& path) -> std::optional<QDateTime> {
        return path.endsWith("2025-03-20.log") ? now.addSecs(-3600 * 11) : now.addDays(-2);
    });
    for (int days : {0, -5}) {
        runTask(manager.cleanup(days));
        EXPECT_TRUE(QFile::exists(dir() + "/Orvex-2025-03-20.log")) << days;
    }
    EXPECT_FALSE(QFile::exists(dir() + "/Orvex-2025-03-18.log"));
}

TEST_F(LogFileManagerTest, CreationDateOfAFreshFileIsNow)
{
    QDir().mkpath(dir());
    writeFile(dir() + "/fresh.log", "x\n");
    const auto created = LogFileManager::fileCreationDate(dir() + "/fresh.log");
    ASSERT_TRUE(created.has_value());
    EXPECT_LE(std::abs(created->secsTo(QDateTime::currentDateTime())), 60);
    EXPECT_FALSE(LogFileManager::fileCreationDate(dir() + "/missing.log").has_value());

    // With the default reader a fresh file survives the clean-up; a missing folder ends it quietly.
    LogFileManager manager(dir());
    runTask(manager.cleanup(1));
    EXPECT_TRUE(QFile::exists(dir() + "/fresh.log"));
    LogFileManager gone(temp.path() + "/never/made/logs");
    ASSERT_TRUE(QDir(temp.path() + "/never").removeRecursively());
    runTask(gone.cleanup(7));
}

TEST_F(LogFileManagerTest, LaunchCleanupReadsTheRetentionSetting)
{
    struct Case {
        QJsonValue stored;
        int days;
    };
    const Case cases[] = {{QJsonValue(30), 30},          {QJsonValue(QJsonValue::Undefined), 7},
                          {QJsonValue("14"), 7},         {QJsonValue(7.5), 7},
                          {QJsonValue(0), 0},            {QJsonValue(1e12), 100000}};
    for (const Case& c : cases) {
        const QString path = temp.path() + "/defaults.json";
        QFile::remove(path);
        QJsonObject values;
        if (!c.stored.isUndefined())
            values.insert("logRetentionDays", c.stored);
        writeFile(path, QJsonDocument(values).toJson());
        UserDefaults defaults(path);
        EXPECT_EQ(LogFileManager::retentionDays(defaults), c.days) << QJsonDocument(values).toJson().toStdString();
    }

    // The launch run works on its own instance and leaves today's files alone.
    QDir().mkpath(dir());
    writeFile(dir() + "/Orvex-today.log", "x\n");
    UserDefaults defaults(temp.path() + "/launch.json");
    defaults.setInteger("logRetentionDays", 1);
    runTask(LogFileManager::cleanupAtLaunch(defaults, dir()));
    EXPECT_TRUE(QFile::exists(dir() + "/Orvex-today.log"));
}
