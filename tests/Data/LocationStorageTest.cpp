// Loading, saving, setting aside undecodable files and the one-time identifier write-back of the place and
// route files.
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/ULID.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/DataFile.h"
#include "Orvex/Platform/LogPanelRelay.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/UnixSignalWatcher.h"
#include "Orvex/Platform/UserDefaults.h"
#include "tests/support/HeldRoutesLoads.h"
#include "tests/support/HostileDataFiles.h"
#include "tests/support/TaskRunner.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <limits>
#include <memory>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

namespace orvex {
namespace {

constexpr const char* kLegacyBookmarks =
    R"([{"id":"550e8400-e29b-41d4-a716-446655440000","name":"家","note":"","coordinate":{"latitude":25.0,"longitude":121.5},)"
    R"("createdAt":700000000.25,"updatedAt":700000001.5}])";

constexpr const char* kLegacyRoutes =
    R"([{"id":"11111111-2222-3333-4444-555555555555","name":"old","movementMode":"Walk","speed":5,)"
    R"("isLooping":false,"isReversed":false,"createdAt":1,"updatedAt":2,)"
    R"("waypoints":[{"id":"aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa","name":"a","coordinate":{"latitude":1,"longitude":2}},)"
    R"({"id":"bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb","name":"b","coordinate":{"latitude":3,"longitude":4}}],)"
    R"("navigationSegments":[[{"latitude":1,"longitude":2},{"latitude":3,"longitude":4}]]}])";

class LocationStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        m_folder = m_temp.filePath(QStringLiteral("data/com.kestrand.Orvex"));
        m_defaults = std::make_unique<UserDefaults>(m_temp.filePath(QStringLiteral("defaults.json")));
    }

    std::unique_ptr<LocationStorage> open()
    {
        return std::make_unique<LocationStorage>(m_folder, *m_defaults, m_clock);
    }

    QString path(const QString& name) const { return QDir(m_folder).filePath(name); }

    void write(const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(m_folder);
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QByteArray read(const QString& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QStringList entries() const
    {
        return QDir(m_folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    bool migrated() const { return m_defaults->boolValue(LocationStorage::didMigrateToULIDKey).value_or(false); }

    QTemporaryDir m_temp;
    QString m_folder;
    std::unique_ptr<UserDefaults> m_defaults;
    VirtualClock m_clock{QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::LocalTime)};
};

unsigned modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// The words of the log line that says what sat at a data file's name.
const char* expectedWords(test::HostileFile kind)
{
    switch (kind) {
    case test::HostileFile::fifo: return "是具名管道";
    case test::HostileFile::linkToDevZero: return "是符號連結";
    case test::HostileFile::oversize: return "檔案過大";
    case test::HostileFile::directory: return "是資料夾";
    case test::HostileFile::socket: return "是通訊端";
    }
    return "?";
}

Route makeRoute(const QString& id)
{
    Route route;
    route.id = id;
    route.name = QStringLiteral("路線 ") + id;
    route.waypoints = {Waypoint{id + QStringLiteral("-w1"), {25.1, 121.1}, QStringLiteral("A"), WaypointType::waypoint},
                       Waypoint{id + QStringLiteral("-w2"), {25.2, 121.2}, QStringLiteral("B"), WaypointType::waypoint}};
    route.speed = 5;
    route.createdAt = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
    route.updatedAt = route.createdAt.addSecs(60);
    route.navigationSegments = {NavigationSegment{id + QStringLiteral("-s"), id + QStringLiteral("-w1"),
                                                  id + QStringLiteral("-w2"), {{25.1, 121.1}, {25.2, 121.2}}}};
    route.totalDistanceMeters = 11000.5;
    return route;
}

TEST_F(LocationStorageTest, FirstStartCreatesAPrivateFolderWritesNothingAndSetsTheFlag)
{
    const auto storage = open();
    EXPECT_TRUE(storage->bookmarks().isEmpty());
    EXPECT_TRUE(storage->routes().isEmpty());
    EXPECT_EQ(storage->storageDirectory(), m_folder);
    EXPECT_TRUE(QFileInfo(m_folder).isDir());
    EXPECT_EQ(modeOf(m_folder), 0700u);
    EXPECT_TRUE(entries().isEmpty()) << entries().join(u' ').toStdString();
    EXPECT_TRUE(migrated());
}

TEST_F(LocationStorageTest, SavesRoundTripThroughPrivateCompactFilesWithoutLeftovers)
{
    {
        const auto storage = open();
        LocationBookmark bookmark;
        bookmark.id = QStringLiteral("01HF7YAT00ABCDEFGHJKMNPQRS");
        bookmark.title = QStringLiteral("公園");
        bookmark.coordinate = {25.03, 121.56};
        bookmark.createdAt = bookmark.updatedAt = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);
        storage->setBookmarks({bookmark});
        storage->setRoutes({makeRoute(QStringLiteral("R1")), makeRoute(QStringLiteral("R2"))});
        EXPECT_TRUE(storage->saveBookmarks().result());
        EXPECT_TRUE(storage->saveRoutes().result());
    }
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("locations.json"), QStringLiteral("routes.json")}));
    for (const QString& name : {QStringLiteral("locations.json"), QStringLiteral("routes.json")}) {
        EXPECT_EQ(modeOf(path(name)), 0600u);
        EXPECT_FALSE(read(name).contains('\n'));
    }
    // Dates are seconds since 2001-01-01.
    const QJsonObject stored = QJsonDocument::fromJson(read(QStringLiteral("locations.json"))).array().at(0).toObject();
    EXPECT_DOUBLE_EQ(stored.value(QLatin1String("createdAt")).toDouble(),
                     QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC).toSecsSinceEpoch() - 978307200.0);

    const auto reopened = open();
    ASSERT_EQ(reopened->routes().size(), 2);
    EXPECT_EQ(reopened->routes()[1], makeRoute(QStringLiteral("R2")));
    ASSERT_EQ(reopened->bookmarks().size(), 1);
    EXPECT_EQ(reopened->bookmarks()[0].title, QStringLiteral("公園"));
}

TEST_F(LocationStorageTest, LegacyFilesAreRewrittenOnceWithConvertedIdentifiers)
{
    write(QStringLiteral("locations.json"), kLegacyBookmarks);
    write(QStringLiteral("routes.json"), kLegacyRoutes);
    QFile::setPermissions(path(QStringLiteral("routes.json")), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                 | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    {
        const auto storage = open();
        ASSERT_EQ(storage->bookmarks().size(), 1);
        EXPECT_EQ(storage->bookmarks()[0].id, QStringLiteral("0000000000AM788072KD0X99RP"));
        ASSERT_EQ(storage->routes().size(), 1);
        ASSERT_EQ(storage->routes()[0].navigationSegments.size(), 1);
    }
    EXPECT_TRUE(migrated());
    EXPECT_EQ(modeOf(path(QStringLiteral("routes.json"))), 0600u);
    const QByteArray bookmarks = read(QStringLiteral("locations.json"));
    const QByteArray routes = read(QStringLiteral("routes.json"));
    EXPECT_TRUE(bookmarks.contains("\"0000000000AM788072KD0X99RP\""));
    EXPECT_TRUE(bookmarks.contains("\"title\"") && bookmarks.contains("\"description\""));
    EXPECT_FALSE(bookmarks.contains("\"name\"") || bookmarks.contains("\"note\""));
    EXPECT_FALSE(routes.contains("aaaaaaaa-aaaa"));
    // The legacy geometry is now stored as segment objects that keep their identifiers.
    const QJsonObject segment = QJsonDocument::fromJson(routes)
                                    .array()
                                    .at(0)
                                    .toObject()
                                    .value(QLatin1String("navigationSegments"))
                                    .toArray()
                                    .at(0)
                                    .toObject();
    EXPECT_EQ(segment.value(QLatin1String("fromWaypointId")).toString(), QStringLiteral("0000000000NANANANANANANANA"));

    // Next start: already migrated, so nothing is rewritten.
    write(QStringLiteral("routes.json"), kLegacyRoutes);
    const auto again = open();
    EXPECT_EQ(read(QStringLiteral("routes.json")), QByteArray(kLegacyRoutes));
    ASSERT_EQ(again->routes().size(), 1);
    EXPECT_EQ(again->routes()[0].id, QStringLiteral("0000000000248H249248SK6H24"));
    EXPECT_TRUE(again->saveRoutes().result());
    EXPECT_FALSE(read(QStringLiteral("routes.json")).contains("11111111-2222"));
}

TEST_F(LocationStorageTest, AnEmptyArrayIsNotRewritten)
{
    write(QStringLiteral("locations.json"), "[ ]");
    QFile::setPermissions(path(QStringLiteral("locations.json")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    const auto storage = open();
    EXPECT_EQ(modeOf(path(QStringLiteral("locations.json"))), 0600u);
    EXPECT_TRUE(storage->bookmarks().isEmpty());
    EXPECT_EQ(read(QStringLiteral("locations.json")), QByteArray("[ ]"));
    EXPECT_TRUE(migrated());
}

TEST_F(LocationStorageTest, UndecodableFilesLoadEmptyAndAreSetAsideBeforeAnySave)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const QByteArray badMode = QByteArray(kLegacyRoutes).replace("\"Walk\"", "\"Bicycle\"");
    const Case cases[] = {
        {"unknown movement mode", badMode},
        {"truncated", QByteArray(kLegacyRoutes).left(60)},
        {"top-level object", R"({"routes":[]})"},
        {"wrong type", QByteArray(kLegacyRoutes).replace("\"speed\":5", "\"speed\":\"5\"")},
        {"empty file", QByteArray()},
        {"number out of range", QByteArray(kLegacyRoutes).replace("\"speed\":5", "\"speed\":1e999")},
        {"raw NUL before an escape", QByteArray("[{\"name\":\"\0\\\\\"}]", 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_folder).removeRecursively();
        write(QStringLiteral("locations.json"), kLegacyBookmarks);
        write(QStringLiteral("routes.json"), c.bytes);
        SystemLogCapture log;
        const auto storage = open();
        EXPECT_TRUE(storage->routes().isEmpty());
        EXPECT_EQ(storage->bookmarks().size(), 1);   // the other file is unaffected

        const QString asideName = QStringLiteral("routes.json.corrupt-20260304050607");
        EXPECT_EQ(read(asideName), c.bytes);
        EXPECT_EQ(modeOf(path(asideName)), 0600u);
        // The window is told which file went where.
        ASSERT_EQ(storage->setAsideFiles().size(), 1);
        EXPECT_EQ(storage->setAsideFiles().first().fileName, QStringLiteral("routes.json"));
        EXPECT_EQ(storage->setAsideFiles().first().copyPath, path(asideName));
        EXPECT_FALSE(storage->setAsideFiles().first().reason.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("routes.json"))));
        EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.General"), asideName));

        storage->setRoutes({makeRoute(QStringLiteral("N"))});
        EXPECT_TRUE(storage->saveRoutes().result());
        EXPECT_EQ(read(asideName), c.bytes);
        EXPECT_EQ(open()->routes().size(), 1);
    }
}

TEST_F(LocationStorageTest, SettingAsideNeverOverwritesAnEarlierCopy)
{
    write(QStringLiteral("routes.json"), "first");
    open();
    write(QStringLiteral("routes.json"), "second");
    open();
    EXPECT_EQ(read(QStringLiteral("routes.json.corrupt-20260304050607")), QByteArray("first"));
    EXPECT_EQ(read(QStringLiteral("routes.json.corrupt-20260304050607-2")), QByteArray("second"));
}

TEST_F(LocationStorageTest, ASaveThatCannotBeEncodedLeavesTheFileAsItWas)
{
    // The first route fills several write blocks, so part of the new file is on disk when the broken one is met.
    Route large = makeRoute(QStringLiteral("R1"));
    for (int i = 0; i < 60000; ++i)
        large.navigationSegments[0].coordinates.append({25 + i * 1e-6, 121 + i * 1e-6});
    const auto storage = open();
    storage->setRoutes({large});
    ASSERT_TRUE(storage->saveRoutes().result());
    const QByteArray before = read(QStringLiteral("routes.json"));
    ASSERT_GT(before.size(), 2 * 1024 * 1024);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& breakRoute : std::vector<std::function<void(Route&)>>{
             [&](Route& r) { r.speed = nan; },
             [&](Route& r) { r.totalDistanceMeters = std::numeric_limits<double>::infinity(); },
             [&](Route& r) { r.waypoints[1].coordinate.longitude = nan; }}) {
        QList<Route> routes = storage->routes();
        routes.append(makeRoute(QStringLiteral("R2")));
        breakRoute(routes.last());
        storage->setRoutes(routes);
        SystemLogCapture log;
        EXPECT_FALSE(storage->saveRoutes().result());
        EXPECT_TRUE(read(QStringLiteral("routes.json")) == before);
        EXPECT_EQ(entries(), QStringList{QStringLiteral("routes.json")});
        EXPECT_TRUE(log.contains(QString(), QStringLiteral("routes.json")));
        storage->setRoutes({large});
    }

    LocationBookmark broken;
    broken.coordinate.latitude = nan;
    broken.createdAt = broken.updatedAt = QDateTime::currentDateTimeUtc();
    storage->setBookmarks({broken});
    EXPECT_FALSE(storage->saveBookmarks().result());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("locations.json"))));
}

TEST_F(LocationStorageTest, WriterReplacesStaleTemporaryFilesAndFallsBackToADirectWrite)
{
    const auto storage = open();
    storage->setRoutes({makeRoute(QStringLiteral("R1"))});

    write(QStringLiteral("routes.json.new"), "left over from a crash");
    ASSERT_TRUE(storage->saveRoutes().result());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("routes.json.new"))));

    // A temporary path that cannot be written (a folder in its way) still ends with the file in place.
    QDir(m_folder).mkdir(QStringLiteral("routes.json.new"));
    storage->setRoutes({makeRoute(QStringLiteral("R9"))});
    ASSERT_TRUE(storage->saveRoutes().result());
    ASSERT_EQ(open()->routes().size(), 1);
    EXPECT_EQ(open()->routes()[0].id, QStringLiteral("R9"));

    // Nothing can be written into a missing folder: the writer reports it.
    EXPECT_FALSE(LocationStorage::writeAtomically("[]", m_temp.filePath(QStringLiteral("missing/routes.json"))));
}

TEST_F(LocationStorageTest, WhatCannotBeAFileOfOursIsSetAsideAndTheStartGoesOn)
{
    for (const QString& name : {QStringLiteral("locations.json"), QStringLiteral("routes.json")}) {
        for (const test::HostileFile kind : test::kHostileFiles) {
            SCOPED_TRACE((name + QLatin1Char(' ') + QLatin1String(test::hostileFileName(kind))).toStdString());
            QDir(m_folder).removeRecursively();
            ASSERT_TRUE(test::plantHostileFile(path(name), kind, kLibraryFileSizeLimit));
            SystemLogCapture log;
            const auto storage = open();   // a FIFO hung here, /dev/zero and the huge file exhausted memory
            EXPECT_TRUE(storage->bookmarks().isEmpty());
            EXPECT_TRUE(storage->routes().isEmpty());

            const QStringList aside = test::setAsideCopies(path(name));
            ASSERT_EQ(aside.size(), 1) << entries().join(u' ').toStdString();
            EXPECT_EQ(test::kindAt(path(aside[0])), test::expectedKind(kind));
            EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.General"), aside[0]));
            // The line says what was there instead of blaming the contents.
            EXPECT_FALSE(log.contains(QString(), QStringLiteral("無法解碼")));
            EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.General"),
                                     name + QLatin1Char(' ') + QString::fromUtf8(expectedWords(kind))));

            // The next save writes a fresh file of its own.
            storage->setRoutes({makeRoute(QStringLiteral("R1"))});
            storage->setBookmarks({});
            EXPECT_TRUE(storage->saveRoutes().result());
            EXPECT_EQ(test::kindAt(path(QStringLiteral("routes.json"))), 'f');
            EXPECT_EQ(open()->routes().size(), 1);
        }
    }
}

// Every structure error of a damaged file reaches the log panel and the system log in words: the reasons are
// Chinese, and read as Latin-1 they came out as mojibake ("ä¸æ¯ç©ä»¶").
TEST_F(LocationStorageTest, EachStructureErrorOfADamagedFileIsToldInWords)
{
    const QByteArray whole = LocationStorage::encodeRoutes({makeRoute(QStringLiteral("R"))});
    const QJsonObject route = QJsonDocument::fromJson(whole).array().first().toObject();
    const auto withRoute = [](const QJsonValue& value) {
        return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    };
    const auto changed = [&](const char* key, const QJsonValue& value) {
        QJsonObject damaged = route;
        if (value.isUndefined())
            damaged.remove(QLatin1String(key));
        else
            damaged.insert(QLatin1String(key), value);
        return withRoute(damaged);
    };
    struct Case {
        const char* name;
        QByteArray document;
        const char* reason;
    };
    const Case cases[] = {
        {"a route that is no object", withRoute(5), "鍵 \"routes\" 不是物件"},
        {"a missing name", changed("name", QJsonValue::Undefined), "鍵 \"name\" 不存在"},
        {"a name that is a number", changed("name", 5), "鍵 \"name\" 不是字串"},
        {"a speed that is text", changed("speed", QStringLiteral("fast")), "鍵 \"speed\" 不是數字"},
        {"a flag that is text", changed("isLooping", QStringLiteral("yes")), "鍵 \"isLooping\" 不是布林值"},
        {"waypoints that are no list", changed("waypoints", 5), "鍵 \"waypoints\" 不是陣列"},
    };
    QObject panelContext;
    QStringList panel;
    LogPanelRelay::attach(&panelContext, [&](LogPanelRelay::Level, const QString& line) { panel << line; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString reason = QString::fromUtf8(c.reason);
        QDir(m_folder).removeRecursively();
        write(QStringLiteral("locations.json"), kLegacyBookmarks);
        write(QStringLiteral("routes.json.new"), c.document);
        panel.clear();
        SystemLogCapture log;
        open();
        const QStringList told = panel.filter(QStringLiteral("routes.json.new 無法解碼"));
        ASSERT_EQ(told.size(), 1) << panel.join(u'\n').toStdString();
        EXPECT_TRUE(told.first().contains(QStringLiteral("（JSON 解碼失敗：") + reason + QStringLiteral("）")))
            << told.first().toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.General"), reason));

        // The same damage in the file itself: the system log's line names the reason as well.
        QDir(m_folder).removeRecursively();
        write(QStringLiteral("locations.json"), kLegacyBookmarks);
        write(QStringLiteral("routes.json"), c.document);
        SystemLogCapture again;
        open();
        EXPECT_TRUE(again.contains(QStringLiteral("com.kestrand.Orvex.General"),
                                   QStringLiteral("無法載入 routes.json：JSON 解碼失敗：") + reason));
    }
    LogPanelRelay::detach(&panelContext);
}

TEST_F(LocationStorageTest, ASaveKilledBeforeItsLastRenameIsRecoveredAtStart)
{
    const QByteArray older = LocationStorage::encodeRoutes({makeRoute(QStringLiteral("OLD"))});
    const QByteArray newer = LocationStorage::encodeRoutes({makeRoute(QStringLiteral("NEW"))});
    enum class Outcome { adopted, setAside };
    struct Case {
        const char* name;
        std::optional<QByteArray> file;  // routes.json, none when the kill came before the first save finished
        QByteArray sibling;              // routes.json.new
        int siblingAge;                  // seconds the sibling is older than the file (negative: newer)
        Outcome outcome;
        const char* logged;
    } cases[] = {
        {"whole and newer", older, newer, -5, Outcome::adopted, "已採用完整且較新的 routes.json.new"},
        {"whole, no file yet", std::nullopt, newer, 0, Outcome::adopted, "已採用完整且較新的 routes.json.new"},
        {"whole but older", older, newer, 5, Outcome::setAside, "routes.json.new 比 routes.json 舊"},
        {"cut short", older, newer.left(newer.size() / 2), -5, Outcome::setAside, "routes.json.new 無法解碼"},
        {"raw NUL before an escape", older, QByteArray("[{\"name\":\"\0\\\\\"}]", 16), -5, Outcome::setAside,
         "routes.json.new 無法解碼"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_folder).removeRecursively();
        write(QStringLiteral("locations.json"), kLegacyBookmarks);
        if (c.file)
            write(QStringLiteral("routes.json"), *c.file);
        write(QStringLiteral("routes.json.new"), c.sibling);
        const timespec fileTime{1'700'000'000, 0};
        const timespec siblingTimes[2] = {{fileTime.tv_sec - c.siblingAge, 0}, {fileTime.tv_sec - c.siblingAge, 0}};
        const timespec fileTimes[2] = {fileTime, fileTime};
        if (c.file)
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(QStringLiteral("routes.json"))).constData(),
                                  fileTimes, 0), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(QStringLiteral("routes.json.new"))).constData(),
                              siblingTimes, 0), 0);

        SystemLogCapture log;
        const auto storage = open();
        ASSERT_EQ(storage->routes().size(), 1);
        EXPECT_EQ(storage->routes()[0].id,
                  c.outcome == Outcome::adopted ? QStringLiteral("NEW") : QStringLiteral("OLD"));
        EXPECT_EQ(storage->bookmarks().size(), 1);
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("routes.json.new"))));
        const QStringList aside = test::setAsideCopies(path(QStringLiteral("routes.json.new")));
        if (c.outcome == Outcome::setAside) {
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(read(aside[0]), c.sibling);
            EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.General"), aside[0]));
        } else {
            EXPECT_TRUE(aside.isEmpty());
        }
        int lines = 0;
        for (const SystemLogCapture::Line& line : log.lines())
            lines += line.message.contains(QStringLiteral("routes.json.new")) ? 1 : 0;
        EXPECT_EQ(lines, 1);
        EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.General"), QString::fromUtf8(c.logged)));

        // Recovered once: the next start finds nothing left to do and says nothing about it.
        SystemLogCapture again;
        EXPECT_EQ(open()->routes().size(), storage->routes().size());
        EXPECT_FALSE(again.contains(QString(), QStringLiteral("routes.json.new")));
    }
}

TEST_F(LocationStorageTest, AFileThatAlsoHasANameElsewhereIsNeitherAdoptedNorNarrowed)
{
    // A file of someone else's, readable by others on purpose.
    const QString outside = m_temp.filePath(QStringLiteral("shared-routes.json"));
    const QByteArray outsideBytes = LocationStorage::encodeRoutes({makeRoute(QStringLiteral("OUTSIDE"))});
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(outsideBytes);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0644), 0);

    // As the sibling of an interrupted save it is newer than the list, yet it is set aside, not adopted.
    write(QStringLiteral("routes.json"), LocationStorage::encodeRoutes({makeRoute(QStringLiteral("OLD"))}));
    const timespec past[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(QStringLiteral("routes.json"))).constData(), past, 0), 0);
    ASSERT_EQ(::link(QFile::encodeName(outside).constData(),
                     QFile::encodeName(path(QStringLiteral("routes.json.new"))).constData()), 0);
    {
        SystemLogCapture log;
        const auto storage = open();
        ASSERT_EQ(storage->routes().size(), 1);
        EXPECT_EQ(storage->routes()[0].id, QStringLiteral("OLD"));
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("routes.json.new"))));
        const QStringList aside = test::setAsideCopies(path(QStringLiteral("routes.json.new")));
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.General"), QStringLiteral("硬連結")));
        EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.General"), aside[0]));
    }
    EXPECT_EQ(modeOf(outside), 0644u);

    // As the list itself it is read, but its mode is not ours to change.
    QDir(m_folder).removeRecursively();
    QDir().mkpath(m_folder);
    ASSERT_EQ(::link(QFile::encodeName(outside).constData(),
                     QFile::encodeName(path(QStringLiteral("routes.json"))).constData()), 0);
    ASSERT_EQ(open()->routes().size(), 1);
    EXPECT_EQ(modeOf(outside), 0644u);
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), outsideBytes);
}

TEST_F(LocationStorageTest, ASignalToQuitWritesThePendingSaveFirst)
{
    // SIGHUP is what closing the terminal that started the app sends; its default action would end the process
    // with the save still waiting.
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        QDir(m_folder).removeRecursively();
        UnixSignalWatcher watcher;
        QSignalSpy requested(&watcher, &UnixSignalWatcher::terminationRequested);
        const auto storage = open();
        storage->setWritesHeldForTesting(true);
        storage->setRoutes({makeRoute(QStringLiteral("R1"))});
        storage->saveRoutes();
        QTimer::singleShot(0, &watcher, [number] { ::raise(number); });
        // A bound, should the signal never arrive: the loop would otherwise run forever.
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        bound.start(10000);
        EXPECT_EQ(QCoreApplication::exec(), 0);
        EXPECT_EQ(requested.size(), 1);
        EXPECT_EQ(LocationStorage::decodeRoutes(read(QStringLiteral("routes.json"))).size(), 1);
    }
}

TEST_F(LocationStorageTest, TemporaryFilesOfKilledSavesAreRemovedAtStart)
{
    const QStringList stale{QStringLiteral(".routes.json.new.tmp-Ab3xYz"), QStringLiteral(".routes.json.tmp-000000"),
                            QStringLiteral(".locations.json.new.tmp-q1w2e3")};
    const QStringList foreign{QStringLiteral(".notes.json.tmp-Ab3xYz"), QStringLiteral(".routes.json.new.tmp-short"),
                              QStringLiteral("routes.json.new.tmp-Ab3xYz")};
    for (const QString& name : stale + foreign)
        write(name, "partial");
    // A link is not something our writer leaves: it stays, and what it points at is not touched.
    const QString target = m_temp.filePath(QStringLiteral("elsewhere"));
    QFile(target).open(QIODevice::WriteOnly);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                        QFile::encodeName(path(QStringLiteral(".routes.json.tmp-linked"))).constData()), 0);

    const auto storage = open();
    QStringList expected = foreign + QStringList{QStringLiteral(".routes.json.tmp-linked")};
    expected.sort();
    EXPECT_EQ(entries(), expected);
    EXPECT_TRUE(QFileInfo::exists(target));
}

TEST_F(LocationStorageTest, SavesReturnBeforeTheWriteAndTheNewestListWins)
{
    auto storage = open();
    storage->setRoutes({makeRoute(QStringLiteral("R1"))});
    ASSERT_TRUE(storage->saveRoutes().result());
    const QByteArray before = read(QStringLiteral("routes.json"));

    // A held writer stands for a slow disk: the caller gets its answer later and the file is untouched meanwhile.
    storage->setWritesHeldForTesting(true);
    storage->setRoutes({makeRoute(QStringLiteral("R1")), makeRoute(QStringLiteral("R2"))});
    QFuture<bool> first = storage->saveRoutes();
    storage->setRoutes({makeRoute(QStringLiteral("R3"))});
    QFuture<bool> second = storage->saveRoutes();
    // The caller's list changes freely while the snapshot waits.
    storage->setRoutes({});
    EXPECT_FALSE(first.isFinished());
    EXPECT_FALSE(second.isFinished());
    EXPECT_EQ(read(QStringLiteral("routes.json")), before);

    // Whoever reads the file next waits for it: a new store over the folder sees the newest list, not the first.
    const auto reader = open();
    ASSERT_EQ(reader->routes().size(), 1);
    EXPECT_EQ(reader->routes()[0].id, QStringLiteral("R3"));
    EXPECT_TRUE(first.result()) << "replaced by a newer list that was written";
    EXPECT_TRUE(second.result());
    EXPECT_TRUE(storage->flushWrites());
}

TEST_F(LocationStorageTest, AWriteThatFailsOffTheGuiThreadIsReportedAndFlushedAtTheEnd)
{
    auto storage = open();
    // A folder with something in it cannot be replaced by a file, not even by root.
    QDir(m_folder).mkpath(QStringLiteral("routes.json/inside"));
    storage->setRoutes({makeRoute(QStringLiteral("R1"))});
    SystemLogCapture log;
    EXPECT_FALSE(storage->saveRoutes().result());
    EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.General"), QStringLiteral("無法寫入 routes.json")));
    EXPECT_FALSE(storage->flushWrites());

    // The last save of a store that goes away still reaches the disk.
    QDir(path(QStringLiteral("routes.json"))).removeRecursively();
    storage->setWritesHeldForTesting(true);
    storage->setRoutes({makeRoute(QStringLiteral("R2"))});
    storage->saveRoutes();
    storage.reset();
    EXPECT_TRUE(read(QStringLiteral("routes.json")).contains("\"R2\""));
}

TEST_F(LocationStorageTest, ListSignalsFireOnRealChangesOnly)
{
    const auto storage = open();
    QSignalSpy routesSpy(storage.get(), &LocationStorage::routesChanged);
    QSignalSpy bookmarksSpy(storage.get(), &LocationStorage::bookmarksChanged);
    storage->setRoutes({makeRoute(QStringLiteral("R1"))});
    storage->setRoutes({makeRoute(QStringLiteral("R1"))});
    EXPECT_EQ(routesSpy.count(), 1);
    Route changed = makeRoute(QStringLiteral("R1"));
    changed.isTransient = true;
    storage->setRoutes({changed});
    EXPECT_EQ(routesSpy.count(), 2);
    storage->setBookmarks({});
    EXPECT_EQ(bookmarksSpy.count(), 0);
    EXPECT_EQ(storage->property("routes").value<QList<Route>>().size(), 1);
}

// A recorded drive in miniature: one route whose road points take the file past the size that is read in the
// background.
Route recordedDrive(const QString& id)
{
    Route route = makeRoute(id);
    for (int i = 0; i < 8000; ++i)
        route.navigationSegments[0].coordinates.append({25 + i * 1e-6, 121 + i * 1e-6});
    return route;
}

bool landed(LocationStorage& storage)
{
    return test::waitUntil([&storage] { return !storage.isLoadingRoutes(); }, 10000);
}

TEST_F(LocationStorageTest, ALargeRouteFileLandsAfterTheStartWholeAndOnlyThenIsWrittenBack)
{
    // Beside the drive, a route of an older version: UUID identifiers, converted in memory and written back.
    QByteArray bytes = LocationStorage::encodeRoutes({recordedDrive(QStringLiteral("DRIVE"))});
    bytes.chop(1);
    bytes += R"(,{"id":"11111111-2222-3333-4444-555555555555","name":"old","movementMode":"Walk","speed":5,)"
             R"("isLooping":false,"isReversed":false,"createdAt":1,"updatedAt":2,)"
             R"("waypoints":[{"id":"aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa","name":"a","coordinate":{"latitude":1,"longitude":2}}]}])";
    ASSERT_GT(bytes.size(), LocationStorage::kBackgroundRoutesFileBytes);
    write(QStringLiteral("locations.json"), kLegacyBookmarks);
    write(QStringLiteral("routes.json"), bytes);

    test::HeldRoutesLoads held;
    const auto storage = open();
    EXPECT_TRUE(storage->isLoadingRoutes());
    EXPECT_TRUE(storage->routes().isEmpty());
    EXPECT_EQ(storage->bookmarks().size(), 1);  // places do not wait for routes
    // Written back now, the routes would lose the drive; the places wait with them, under the one flag.
    EXPECT_FALSE(migrated());
    EXPECT_EQ(read(QStringLiteral("routes.json")), bytes);
    EXPECT_EQ(read(QStringLiteral("locations.json")), QByteArray(kLegacyBookmarks));

    QSignalSpy routesSpy(storage.get(), &LocationStorage::routesChanged);
    QSignalSpy loadingSpy(storage.get(), &LocationStorage::isLoadingRoutesChanged);
    held.release();
    ASSERT_TRUE(landed(*storage));
    EXPECT_EQ(storage->routes(), LocationStorage::decodeRoutes(bytes));
    EXPECT_EQ(routesSpy.count(), 1);
    EXPECT_EQ(loadingSpy.count(), 1);

    EXPECT_TRUE(migrated());
    ASSERT_TRUE(storage->flushWrites());
    EXPECT_EQ(LocationStorage::decodeRoutes(read(QStringLiteral("routes.json"))), storage->routes());
    EXPECT_FALSE(read(QStringLiteral("routes.json")).contains("11111111-2222"));
    EXPECT_TRUE(read(QStringLiteral("locations.json")).contains("\"0000000000AM788072KD0X99RP\""));
}

TEST_F(LocationStorageTest, RoutesSavedBeforeTheStoredOnesLandAreWrittenBesideThem)
{
    m_defaults->setBool(LocationStorage::didMigrateToULIDKey, true);
    const QList<Route> stored{recordedDrive(QStringLiteral("DRIVE")), makeRoute(QStringLiteral("KEPT")),
                              makeRoute(QStringLiteral("AGAIN"))};
    const QByteArray bytes = LocationStorage::encodeRoutes(stored);
    write(QStringLiteral("routes.json"), bytes);

    test::HeldRoutesLoads held;
    const auto storage = open();
    // An import in the first moments, then another, one of them a route that is also stored (installed again).
    Route again = makeRoute(QStringLiteral("AGAIN"));
    again.name = QStringLiteral("再次安裝");
    again.updatedAt = again.updatedAt.addDays(1);
    storage->setRoutes({makeRoute(QStringLiteral("NEW")), again});
    QFuture<bool> first = storage->saveRoutes();
    storage->setRoutes({makeRoute(QStringLiteral("NEW")), again, makeRoute(QStringLiteral("NEWER"))});
    QFuture<bool> second = storage->saveRoutes();
    EXPECT_FALSE(first.isFinished());
    EXPECT_EQ(read(QStringLiteral("routes.json")), bytes);

    QSignalSpy routesSpy(storage.get(), &LocationStorage::routesChanged);
    held.release();
    ASSERT_TRUE(landed(*storage));
    const QList<Route> expected{stored[0], stored[1], again, makeRoute(QStringLiteral("NEW")),
                                makeRoute(QStringLiteral("NEWER"))};
    EXPECT_EQ(storage->routes(), expected);
    EXPECT_EQ(routesSpy.count(), 1);
    EXPECT_TRUE(first.result());
    EXPECT_TRUE(second.result());
    EXPECT_EQ(LocationStorage::decodeRoutes(read(QStringLiteral("routes.json"))), expected);
}

TEST_F(LocationStorageTest, AQuitDuringTheLoadWritesTheStoredRoutesWithTheNewOrLeavesTheFile)
{
    m_defaults->setBool(LocationStorage::didMigrateToULIDKey, true);
    const QList<Route> stored{recordedDrive(QStringLiteral("DRIVE"))};
    const QByteArray bytes = LocationStorage::encodeRoutes(stored);
    const QList<Route> both{stored[0], makeRoute(QStringLiteral("NEW"))};

    {
        SCOPED_TRACE("the load lands within the wait");
        write(QStringLiteral("routes.json"), bytes);
        test::HeldRoutesLoads held;
        const auto storage = open();
        storage->setRoutes({makeRoute(QStringLiteral("NEW"))});
        QFuture<bool> saved = storage->saveRoutes();
        held.release();
        EXPECT_TRUE(storage->flushWrites());
        EXPECT_FALSE(storage->isLoadingRoutes());
        EXPECT_EQ(storage->routes(), both);
        EXPECT_TRUE(saved.result());
        EXPECT_EQ(LocationStorage::decodeRoutes(read(QStringLiteral("routes.json"))), both);
    }
    {
        SCOPED_TRACE("the load does not land in time");
        write(QStringLiteral("routes.json"), bytes);
        test::HeldRoutesLoads held;
        const auto storage = open();
        storage->setRoutesLoadWaitForTesting(0.05);
        storage->setRoutes({makeRoute(QStringLiteral("NEW"))});
        QFuture<bool> saved = storage->saveRoutes();
        SystemLogCapture log;
        EXPECT_FALSE(storage->flushWrites());
        EXPECT_EQ(read(QStringLiteral("routes.json")), bytes);
        EXPECT_EQ(entries(), QStringList{QStringLiteral("routes.json")});
        EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.General"), QStringLiteral("檔案保持原樣")));
        // Should the app go on after all, the save still comes, with the stored routes.
        held.release();
        ASSERT_TRUE(landed(*storage));
        EXPECT_TRUE(saved.result());
        EXPECT_EQ(LocationStorage::decodeRoutes(read(QStringLiteral("routes.json"))), both);
    }
    {
        SCOPED_TRACE("a signal to quit during the load");
        write(QStringLiteral("routes.json"), bytes);
        UnixSignalWatcher watcher;
        test::HeldRoutesLoads held;
        const auto storage = open();
        storage->setRoutes({makeRoute(QStringLiteral("NEW"))});
        storage->saveRoutes();
        QTimer::singleShot(0, &watcher, [&held] {
            held.release();
            ::raise(SIGTERM);
        });
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        bound.start(10000);
        EXPECT_EQ(QCoreApplication::exec(), 0);
        EXPECT_EQ(LocationStorage::decodeRoutes(read(QStringLiteral("routes.json"))), both);
    }
}

TEST_F(LocationStorageTest, ALargeFileReadInTheBackgroundIsRecoveredOrSetAsideOnce)
{
    m_defaults->setBool(LocationStorage::didMigrateToULIDKey, true);
    const QByteArray drive = LocationStorage::encodeRoutes({recordedDrive(QStringLiteral("DRIVE"))});
    const QByteArray older = LocationStorage::encodeRoutes({makeRoute(QStringLiteral("OLD"))});
    struct Case {
        const char* name;
        QByteArray file;
        std::optional<QByteArray> sibling;  // routes.json.new, newer than the file
        QList<Route> loaded;
        const char* logged;
        const char* asideOf;  // the name whose copy is set aside, if any
    } cases[] = {
        {"cut short", drive.left(drive.size() / 2), std::nullopt, {}, "routes.json 無法解碼，原檔已保留為",
         "routes.json"},
        {"an interrupted save's newer list", older, drive, LocationStorage::decodeRoutes(drive),
         "已採用完整且較新的 routes.json.new", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_folder).removeRecursively();
        write(QStringLiteral("routes.json"), c.file);
        if (c.sibling) {
            write(QStringLiteral("routes.json.new"), *c.sibling);
            const timespec past[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(QStringLiteral("routes.json"))).constData(), past, 0),
                      0);
        }
        SystemLogCapture log;
        test::HeldRoutesLoads held;
        const auto storage = open();
        // Saved before the load lands, and written after it: beside what the file held, or alone if it held nothing.
        storage->setRoutes({makeRoute(QStringLiteral("NEW"))});
        QFuture<bool> saved = storage->saveRoutes();
        held.release();
        ASSERT_TRUE(landed(*storage));
        QList<Route> expected = c.loaded;
        expected.append(makeRoute(QStringLiteral("NEW")));
        EXPECT_EQ(storage->routes(), expected);
        EXPECT_TRUE(saved.result());
        EXPECT_EQ(LocationStorage::decodeRoutes(read(QStringLiteral("routes.json"))), expected);

        int lines = 0;
        for (const SystemLogCapture::Line& line : log.lines())
            lines += line.message.contains(QStringLiteral("routes.json")) ? 1 : 0;
        EXPECT_EQ(lines, c.asideOf ? 2 : 1);  // a file that did not decode: what was wrong, then where it went
        EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.General"), QString::fromUtf8(c.logged)));
        const QStringList aside = test::setAsideCopies(path(QStringLiteral("routes.json")));
        if (c.asideOf) {
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(read(aside[0]), c.file);
        } else {
            EXPECT_TRUE(aside.isEmpty());
        }
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("routes.json.new"))));
    }
}

TEST_F(LocationStorageTest, AStorageGoneBeforeItsRoutesLandLeavesTheFileAndIsNotTouchedByTheLoad)
{
    const QByteArray bytes = LocationStorage::encodeRoutes({recordedDrive(QStringLiteral("DRIVE"))});
    write(QStringLiteral("routes.json"), bytes);
    test::HeldRoutesLoads held;
    auto storage = open();
    storage->setRoutesLoadWaitForTesting(0);
    storage->setRoutes({makeRoute(QStringLiteral("NEW"))});
    QFuture<bool> saved = storage->saveRoutes();
    storage.reset();
    ASSERT_TRUE(saved.isFinished());
    EXPECT_FALSE(saved.result());

    // The read ends and its outcome arrives for a storage that is gone.
    held.release();
    ASSERT_TRUE(finishBackgroundWork(10));
    test::processEvents();
    EXPECT_EQ(read(QStringLiteral("routes.json")), bytes);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("routes.json")});
    EXPECT_FALSE(migrated());
}

} // namespace
} // namespace orvex

namespace orvex {
namespace {

// A route is counted at the size it takes in the file once its legs come: straight ones (one between each two points
// and the return leg) when it has none yet, its own when it has them. Names that escape and coordinates of every
// length are counted as the file writes them.
TEST(LocationStorageCodingTest, ARouteIsCountedAtTheSizeItIsStoredWithOnceItsLegsCome)
{
    struct Case {
        const char* name;
        int points;
        bool returnToStart;
        bool hasLegs;
    };
    const Case cases[] = {
        {"a single point", 1, false, false},
        {"two points", 2, false, false},
        {"a drive", 500, false, false},
        {"a round trip", 40, true, false},
        {"legs of its own", 30, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Route route = makeRoute(QStringLiteral("R"));
        route.name = QStringLiteral("河堤 \"夜跑\"\t<1>");
        route.isReturnToStart = c.returnToStart;
        route.waypoints.clear();
        route.navigationSegments.clear();
        const QStringList ids = generateULIDs(2 * c.points + 1);
        for (int i = 0; i < c.points; ++i)
            route.waypoints.append({ids[i], {25.0 + i * 1.234567e-5, 121.5 - i * 7.1e-6}, i % 7 ? QString() : QStringLiteral("停%1").arg(i),
                                    WaypointType::waypoint});
        Route stored = route;
        const bool returnLeg = c.returnToStart && c.points >= 2;
        for (int i = 0; i + 1 < c.points + (returnLeg ? 1 : 0); ++i) {
            const Waypoint& from = route.waypoints[i];
            const Waypoint& to = route.waypoints[(i + 1) % c.points];
            stored.navigationSegments.append({ids[c.points + i], from.id, to.id, {from.coordinate, to.coordinate}});
        }
        if (c.hasLegs) {
            for (NavigationSegment& leg : stored.navigationSegments)
                leg.coordinates.insert(1, CodableCoordinate{25.000001, 121.499999});
            route = stored;
        }
        // The file's brackets aside.
        EXPECT_EQ(LocationStorage::storedRouteBytes(route), LocationStorage::encodeRoutes({stored}).size() - 2);
    }
}

// A list whose file would be larger than a start reads is not written: the file keeps the list the next start reads,
// nothing is left beside it, and the failure names the size it would have had and what helps. What the file holds is
// known by its size after each write.
TEST_F(LocationStorageTest, AListTheNextStartCouldNotReadIsNotWritten)
{
    const auto storage = open();
    storage->setRoutes({makeRoute(QStringLiteral("A"))});
    ASSERT_TRUE(storage->saveRoutes().result());
    const QByteArray kept = read(QStringLiteral("routes.json"));
    EXPECT_EQ(storage->storedBytes(QStringLiteral("routes.json")), kept.size());
    storage->setFileSizeLimitForTesting(kept.size() + 100);

    Route large = makeRoute(QStringLiteral("B"));
    for (int i = 0; i < 50; ++i)
        large.waypoints.append({QStringLiteral("B-x%1").arg(i), {25.3, 121.3}, QString(), WaypointType::waypoint});
    storage->setRoutes({makeRoute(QStringLiteral("A")), large});
    const qint64 wouldBe = LocationStorage::encodeRoutes(storage->routes()).size();
    EXPECT_FALSE(storage->saveRoutes().result());
    EXPECT_EQ(read(QStringLiteral("routes.json")), kept);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("routes.json")});
    EXPECT_EQ(storage->storedBytes(QStringLiteral("routes.json")), kept.size());
    const std::optional<LocationStorage::SaveFailure> why = storage->saveFailure(QStringLiteral("routes.json"));
    ASSERT_TRUE(why.has_value());
    EXPECT_TRUE(why->cause.contains(LocationStorage::sizeText(wouldBe))) << why->cause.toStdString();
    EXPECT_TRUE(why->cause.contains(QStringLiteral("超過 Orvex 啟動時能讀取的"))) << why->cause.toStdString();
    EXPECT_TRUE(why->remedy.contains(QStringLiteral("匯出成 GPX"))) << why->remedy.toStdString();

    // Made to fit (a route of the same size as the first beside it), the list is written again, and the next start
    // reads it.
    storage->setFileSizeLimitForTesting(2 * kept.size() + 100);
    storage->setRoutes({makeRoute(QStringLiteral("A")), makeRoute(QStringLiteral("C"))});
    EXPECT_TRUE(storage->saveRoutes().result());
    EXPECT_EQ(storage->storedBytes(QStringLiteral("routes.json")), read(QStringLiteral("routes.json")).size());
    EXPECT_EQ(open()->routes().size(), 2);
}

TEST(LocationStorageCodingTest, SizesReadAsTheUserIsTold)
{
    EXPECT_EQ(LocationStorage::sizeText(1000), QStringLiteral("1 KB"));
    EXPECT_EQ(LocationStorage::sizeText(950LL * 1024 * 1024), QStringLiteral("950 MB"));
    EXPECT_EQ(LocationStorage::sizeText(1490000000LL), QStringLiteral("1.39 GB"));
    EXPECT_EQ(LocationStorage::sizeText(LocationStorage::kFileSizeLimit), QStringLiteral("1.00 GB"));

    // Past the bound, the size reads apart from it and the difference is said.
    const qint64 limit = LocationStorage::kFileSizeLimit;
    const struct {
        qint64 bytes;
        const char* text;
    } over[] = {
        {limit + 6 * 1024 * 1024, "1.01 GB，超過 Orvex 啟動時能讀取的 1.00 GB（多出 6 MB）"},
        {limit + 300 * 1024, "1.0003 GB，超過 Orvex 啟動時能讀取的 1.00 GB（多出 300 KB）"},
        {limit + 2000, "1.00000 GB，超過 Orvex 啟動時能讀取的 1.00 GB（多出 2 KB）"},
        {limit + 200LL * 1024 * 1024, "1.20 GB，超過 Orvex 啟動時能讀取的 1.00 GB（多出 200 MB）"},
        {5000, "5 KB，超過 Orvex 啟動時能讀取的 4 KB（多出 1 KB）"},
    };
    for (const auto& c : over)
        EXPECT_EQ(LocationStorage::overLimitText(c.bytes, c.bytes > limit ? limit : 4000), QString::fromUtf8(c.text))
            << c.bytes;
}

TEST(LocationStorageCodingTest, EncodedListsAreOneCompactJSONArray)
{
    const QList<Route> routes{makeRoute(QStringLiteral("A")), makeRoute(QStringLiteral("B"))};
    QJsonArray whole;
    for (const Route& route : routes)
        whole.append(toJson(route));
    EXPECT_EQ(LocationStorage::encodeRoutes(routes), QJsonDocument(whole).toJson(QJsonDocument::Compact));
    EXPECT_EQ(LocationStorage::encodeRoutes({}), QByteArray("[]"));
    EXPECT_EQ(LocationStorage::decodeRoutes(LocationStorage::encodeRoutes(routes)), routes);
    EXPECT_EQ(LocationStorage::encodeBookmarks({}), QByteArray("[]"));
}

} // namespace
} // namespace orvex

namespace orvex {
namespace {

TEST(LocationStorageAppInstanceTest, KeepsItsFilesInTheApplicationSupportFolder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray previousData = qgetenv("XDG_DATA_HOME");
    const QByteArray previousConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));

    {
        LocationStorage storage;
        EXPECT_EQ(storage.storageDirectory(), home.filePath(QStringLiteral("data/com.kestrand.Orvex")));
        EXPECT_EQ(storage.routesFilePath(), home.filePath(QStringLiteral("data/com.kestrand.Orvex/routes.json")));
        storage.setRoutes({makeRoute(QStringLiteral("R"))});
        EXPECT_TRUE(storage.saveRoutes().result());
        EXPECT_EQ(modeOf(storage.storageDirectory()), 0700u);
    }

    qputenv("XDG_DATA_HOME", previousData);
    qputenv("XDG_CONFIG_HOME", previousConfig);
    if (previousData.isNull())
        qunsetenv("XDG_DATA_HOME");
    if (previousConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace orvex
