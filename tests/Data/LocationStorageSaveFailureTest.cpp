// Saves that fail (a data folder whose disk is gone) and files that cannot be read: the flow learns the cause, the
// log panel hears of a failing run once and of its end once, and a file that could not be read is never replaced
// while unread.
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/LogPanelRelay.h"
#include "Orvex/Platform/UserDefaults.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/PanelLines.h"
#include "tests/support/WithoutReadOverride.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace orvex {
namespace {
using test::PanelLines;
using test::WithoutReadOverride;

Route makeRoute(const QString& id)
{
    Route route;
    route.id = id;
    route.name = QStringLiteral("路線 ") + id;
    route.waypoints = {Waypoint{id + QStringLiteral("-w1"), {25.1, 121.1}, QStringLiteral("A"), WaypointType::waypoint},
                       Waypoint{id + QStringLiteral("-w2"), {25.2, 121.2}, QStringLiteral("B"), WaypointType::waypoint}};
    route.speed = 5;
    route.createdAt = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
    route.updatedAt = route.createdAt;
    return route;
}

// The data folder as a link to a disk that can go away (renamed to `unmounted`), as when the disk is not mounted.
struct DataFolderOnADisk {
    QString disk;
    QString unmounted;
    QString folder;
};

std::optional<DataFolderOnADisk> dataFolderOnADisk(const QTemporaryDir& home)
{
    DataFolderOnADisk made{home.filePath(QStringLiteral("disk")), home.filePath(QStringLiteral("unmounted")),
                           home.filePath(QStringLiteral("com.kestrand.Orvex"))};
    if (!QDir().mkpath(made.disk) || !QFile::link(made.disk, made.folder))
        return std::nullopt;
    return made;
}

class LocationStorageSaveFailureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        m_defaults = std::make_unique<UserDefaults>(m_temp.filePath(QStringLiteral("defaults.json")));
        // Earlier tests of this process may have left lines waiting for a receiver.
        { PanelLines drain; }
    }

    QByteArray read(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_temp;
    std::unique_ptr<UserDefaults> m_defaults;
    VirtualClock m_clock{QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::LocalTime)};
};

} // namespace

// The data folder is a link to a disk that goes away, as when the disk is not mounted.
TEST_F(LocationStorageSaveFailureTest, AFailingRunIsToldOnceWithItsCauseAndItsEndOnce)
{
    const std::optional<DataFolderOnADisk> linked = dataFolderOnADisk(m_temp);
    ASSERT_TRUE(linked);
    const auto& [disk, unmounted, folder] = *linked;
    LocationStorage storage(folder, *m_defaults, m_clock);
    PanelLines panel;

    storage.setRoutes({makeRoute(QStringLiteral("R1"))});
    ASSERT_TRUE(storage.saveRoutes().result());
    ASSERT_TRUE(QDir().rename(disk, unmounted));

    storage.setRoutes({makeRoute(QStringLiteral("R1")), makeRoute(QStringLiteral("R2"))});
    EXPECT_FALSE(storage.saveRoutes().result());
    const std::optional<LocationStorage::SaveFailure> failure = storage.saveFailure(LocationStorage::routesFileName);
    ASSERT_TRUE(failure.has_value()) << "the flow that saved cannot tell the user why";
    EXPECT_TRUE(failure->cause.contains(QStringLiteral("資料夾不存在"))) << failure->cause.toStdString();
    EXPECT_FALSE(failure->remedy.isEmpty());
    EXPECT_FALSE(storage.saveFailure(LocationStorage::bookmarksFileName).has_value());
    // Another save of the run: the panel is not told again.
    storage.setRoutes({makeRoute(QStringLiteral("R1")), makeRoute(QStringLiteral("R2")), makeRoute(QStringLiteral("R3"))});
    EXPECT_FALSE(storage.saveRoutes().result());
    ASSERT_TRUE(test::waitUntil([&] { return panel.count(QStringLiteral("無法寫入 routes.json")) > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.count(QStringLiteral("無法寫入 routes.json：資料夾不存在")), 1) << panel.lines.join('\n').toStdString();
    EXPECT_TRUE(panel.lines.filter(QStringLiteral("無法寫入 routes.json")).first().contains(QStringLiteral("解決方式：")));
    // The file on the disk is the last one that was written whole.
    EXPECT_TRUE(read(QDir(unmounted).filePath(QStringLiteral("routes.json"))).contains("\"R1\""));
    EXPECT_FALSE(read(QDir(unmounted).filePath(QStringLiteral("routes.json"))).contains("\"R2\""));

    // The disk is back: the next save writes everything kept meanwhile and says so once.
    ASSERT_TRUE(QDir().rename(unmounted, disk));
    EXPECT_TRUE(storage.saveRoutes().result());
    EXPECT_TRUE(storage.saveRoutes().result());
    EXPECT_FALSE(storage.saveFailure(LocationStorage::routesFileName).has_value());
    ASSERT_TRUE(test::waitUntil([&] { return panel.count(QStringLiteral("routes.json 已恢復寫入")) > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.count(QStringLiteral("routes.json 已恢復寫入")), 1);
    // The run's start is a warning, its end news that all is well.
    EXPECT_EQ(panel.levelOf(QStringLiteral("無法寫入 routes.json")), LogPanelRelay::Level::warn);
    EXPECT_EQ(panel.levelOf(QStringLiteral("routes.json 已恢復寫入")), LogPanelRelay::Level::info);
    EXPECT_TRUE(read(QDir(disk).filePath(QStringLiteral("routes.json"))).contains("\"R3\""));
}

// A quit during a failing run tries once more, so what the user did reaches a disk that came back meanwhile.
TEST_F(LocationStorageSaveFailureTest, AQuitTriesAFailedSaveAgain)
{
    const std::optional<DataFolderOnADisk> linked = dataFolderOnADisk(m_temp);
    ASSERT_TRUE(linked);
    const auto& [disk, unmounted, folder] = *linked;
    auto storage = std::make_unique<LocationStorage>(folder, *m_defaults, m_clock);
    ASSERT_TRUE(QDir().rename(disk, unmounted));
    storage->setRoutes({makeRoute(QStringLiteral("R1"))});
    EXPECT_FALSE(storage->saveRoutes().result());
    ASSERT_TRUE(QDir().rename(unmounted, disk));
    EXPECT_TRUE(storage->flushWrites());
    EXPECT_TRUE(read(QDir(disk).filePath(QStringLiteral("routes.json"))).contains("\"R1\""));
}

TEST_F(LocationStorageSaveFailureTest, AFileThatCannotBeReadStaysAtItsNameUnreplacedUntilItIsRead)
{
    const QString folder = m_temp.filePath(QStringLiteral("com.kestrand.Orvex"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString routesPath = QDir(folder).filePath(LocationStorage::routesFileName);
    ASSERT_TRUE(LocationStorage::writeRoutesFile({makeRoute(QStringLiteral("STORED"))}, routesPath));
    const QByteArray stored = read(routesPath);
    ASSERT_EQ(::chmod(QFile::encodeName(routesPath).constData(), 0), 0);

    PanelLines panel;
    std::optional<LocationStorage> storage;
    {
        WithoutReadOverride reader;
        if (!reader.active())
            GTEST_SKIP() << "cannot make a file unreadable for this process";
        storage.emplace(folder, *m_defaults, m_clock);
        EXPECT_TRUE(storage->routes().isEmpty());
        storage->setRoutes({makeRoute(QStringLiteral("NEW"))});
        EXPECT_FALSE(storage->saveRoutes().result());
        const auto failure = storage->saveFailure(LocationStorage::routesFileName);
        ASSERT_TRUE(failure.has_value());
        EXPECT_TRUE(failure->cause.contains(QStringLiteral("無法讀取"))) << failure->cause.toStdString();
        EXPECT_TRUE(failure->cause.contains(QStringLiteral("不會覆寫"))) << failure->cause.toStdString();
    }
    // Not set aside, not replaced: the next start finds it where it was.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{LocationStorage::routesFileName});
    EXPECT_EQ(read(routesPath), stored);
    ASSERT_TRUE(test::waitUntil([&] { return panel.count(QStringLiteral("檔案保留原名")) > 0; }));

    // The mode is right again: the save reads the file first and writes its routes with the new one.
    ASSERT_EQ(::chmod(QFile::encodeName(routesPath).constData(), 0600), 0);
    EXPECT_TRUE(storage->saveRoutes().result());
    ASSERT_EQ(storage->routes().size(), 2);
    EXPECT_EQ(storage->routes()[0].id, QStringLiteral("STORED"));
    EXPECT_EQ(storage->routes()[1].id, QStringLiteral("NEW"));
    storage.reset();
    LocationStorage next(folder, *m_defaults, m_clock);
    EXPECT_EQ(next.routes().size(), 2);
}

// A change the disk refused and then took back (a new route's row removed again, a place added and deleted): the file
// still holds the list, so the save needs no write and succeeds, and the failing run ends with a line that says so.
// Known both for the list read at start and for the last one written; any other list still fails.
TEST_F(LocationStorageSaveFailureTest, AChangeTakenBackOnAFailingDiskLeavesNothingUnwritten)
{
    for (const bool writtenThisRun : {false, true}) {
        SCOPED_TRACE(writtenThisRun ? "the list written in this run" : "the list read at start");
        QTemporaryDir home;
        const std::optional<DataFolderOnADisk> linked = dataFolderOnADisk(home);
        ASSERT_TRUE(linked);
        const auto& [disk, unmounted, folder] = *linked;
        m_defaults->setBool(LocationStorage::didMigrateToULIDKey, true);
        if (!writtenThisRun) {
            LocationStorage earlier(folder, *m_defaults, m_clock);
            earlier.setRoutes({makeRoute(QStringLiteral("R1"))});
            ASSERT_TRUE(earlier.saveRoutes().result());
        }
        LocationStorage storage(folder, *m_defaults, m_clock);
        if (writtenThisRun) {
            storage.setRoutes({makeRoute(QStringLiteral("R1"))});
            ASSERT_TRUE(storage.saveRoutes().result());
        }
        ASSERT_EQ(storage.routes().size(), 1);
        PanelLines panel;
        ASSERT_TRUE(QDir().rename(disk, unmounted));

        storage.setRoutes({makeRoute(QStringLiteral("R1")), makeRoute(QStringLiteral("R2"))});
        EXPECT_FALSE(storage.saveRoutes().result());
        storage.setRoutes({makeRoute(QStringLiteral("R1")), makeRoute(QStringLiteral("R3"))});
        EXPECT_FALSE(storage.saveRoutes().result()) << "a list the file does not hold was taken as written";
        storage.setRoutes({makeRoute(QStringLiteral("R1"))});
        EXPECT_TRUE(storage.saveRoutes().result()) << "the file already holds the list";
        EXPECT_FALSE(storage.saveFailure(LocationStorage::routesFileName).has_value());
        ASSERT_TRUE(test::waitUntil([&] { return panel.count(QStringLiteral("routes.json 已保存目前的內容")) > 0; }));
        EXPECT_EQ(panel.count(QStringLiteral("routes.json 已恢復寫入")), 0);
        EXPECT_TRUE(read(QDir(unmounted).filePath(QStringLiteral("routes.json"))).contains("\"R1\""));
        // The places file was never refused: its saves write as before.
        EXPECT_FALSE(storage.saveFailure(LocationStorage::bookmarksFileName).has_value());
        ASSERT_TRUE(QDir().rename(unmounted, disk));
    }
}

// What a quit would lose is what the run holds beyond the file, not that a save failed: a change the disk refused and
// then took back (an import removed again) leaves nothing unwritten, on a file read at start as on one the run could
// not read, where the list the run started from is what it compares with.
TEST_F(LocationStorageSaveFailureTest, UnwrittenChangesAreWhatTheRunHoldsBeyondTheFile)
{
    for (const bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "a file the run could not read" : "a file read at start, its disk gone");
        QTemporaryDir home;
        const std::optional<DataFolderOnADisk> linked = dataFolderOnADisk(home);
        ASSERT_TRUE(linked);
        const auto& [disk, unmounted, folder] = *linked;
        const QString routesPath = QDir(folder).filePath(LocationStorage::routesFileName);
        m_defaults->setBool(LocationStorage::didMigrateToULIDKey, true);
        ASSERT_TRUE(LocationStorage::writeRoutesFile({makeRoute(QStringLiteral("R1"))}, routesPath));
        if (unreadable)
            ASSERT_EQ(::chmod(QFile::encodeName(routesPath).constData(), 0), 0);
        // The storage reads small files on this thread: reading as an ordinary user would is enough.
        WithoutReadOverride reader;
        if (!reader.active())
            GTEST_SKIP() << "cannot make a file unreadable for this process";
        LocationStorage storage(folder, *m_defaults, m_clock);
        const QList<Route> atStart = storage.routes();
        ASSERT_EQ(atStart.size(), unreadable ? 0 : 1);
        if (!unreadable)
            ASSERT_TRUE(QDir().rename(disk, unmounted));
        EXPECT_FALSE(storage.hasUnwrittenChanges(LocationStorage::routesFileName));

        QList<Route> imported = atStart;
        imported.append(makeRoute(QStringLiteral("IMPORTED")));
        storage.setRoutes(imported);
        EXPECT_FALSE(storage.saveRoutes().result());
        EXPECT_TRUE(storage.hasUnwrittenChanges(LocationStorage::routesFileName));
        // The import is taken out again, as a refused one is: nothing is left that the file lacks, though the
        // failure stays on record.
        storage.setRoutes(atStart);
        EXPECT_TRUE(storage.saveFailure(LocationStorage::routesFileName).has_value());
        EXPECT_FALSE(storage.hasUnwrittenChanges(LocationStorage::routesFileName));
        EXPECT_FALSE(storage.hasUnwrittenChanges(LocationStorage::bookmarksFileName));
        // Any other change is unwritten again.
        QList<Route> other = atStart;
        other.append(makeRoute(QStringLiteral("OTHER")));
        storage.setRoutes(other);
        EXPECT_TRUE(storage.hasUnwrittenChanges(LocationStorage::routesFileName));
        storage.setRoutes(atStart);
        storage.flushWrites();
        if (!unreadable)
            ASSERT_TRUE(QDir().rename(unmounted, disk));
        ASSERT_EQ(::chmod(QFile::encodeName(routesPath).constData(), 0600), 0);
    }
}

} // namespace orvex
