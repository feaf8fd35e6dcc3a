// Paths, atomic writes, C-locale numbers and the user-defaults store: the pieces every saved file relies on.
#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/AtomicFile.h"
#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/DataFile.h"
#include "Orvex/Platform/SerialFileWriter.h"
#include "Orvex/Platform/UserDefaults.h"
#include "tests/support/HostileDataFiles.h"
#include "tests/support/PanelLines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace orvex;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

class GermanNumbers {
public:
    GermanNumbers() : m_old(std::setlocale(LC_ALL, nullptr)) { m_active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr; }
    ~GermanNumbers() { std::setlocale(LC_ALL, m_old.c_str()); }
    bool active() const { return m_active; }

private:
    std::string m_old;
    bool m_active = false;
};

} // namespace

TEST(AppPaths, FoldersLiveUnderXdgHomesAndArePrivate)
{
    QTemporaryDir root;
    ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(root.path() + "/data"));
    ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(root.path() + "/config"));

    EXPECT_EQ(AppPaths::applicationSupportDirectory(), root.path() + "/data/com.kestrand.Orvex");
    EXPECT_EQ(AppPaths::configDirectory(), root.path() + "/config/com.kestrand.Orvex");
    const QString logs = AppPaths::subdirectory("logs");
    EXPECT_EQ(logs, root.path() + "/data/com.kestrand.Orvex/logs");
    EXPECT_EQ(modeOf(AppPaths::applicationSupportDirectory()), 0700u);
    EXPECT_EQ(modeOf(logs), 0700u);
}

TEST(AtomicFile, WritesWholeFileWithPrivateModeAndLeavesNoTemporaries)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/routes.json";
    writeFileAtomically(path, "first");
    writeFileAtomically(path, "second version");

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("second version"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"routes.json"});
}

TEST(AtomicFile, FailedWriteKeepsTheOldFileIntact)
{
    // A file-size limit makes the write itself fail halfway (EFBIG), even for root.
    QTemporaryDir dir;
    const QString path = dir.path() + "/locations.json";
    writeFileAtomically(path, "precious");

    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    tight.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    EXPECT_THROW(writeFileAtomically(path, "a replacement that does not fit"), AtomicWriteError);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("precious"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"locations.json"});
}

TEST(AtomicFile, TargetThatIsADirectoryFailsWithoutTouchingIt)
{
    // Works as root too: rename() cannot replace a non-empty directory with a file.
    QTemporaryDir dir;
    const QString path = dir.path() + "/target";
    ASSERT_TRUE(QDir().mkpath(path + "/inside"));
    EXPECT_THROW(writeFileAtomically(path, "data"), AtomicWriteError);
    EXPECT_TRUE(QFileInfo(path + "/inside").isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

TEST(AppPaths, FoldersMadeAboveOursArePrivateAndExistingOnesKeepTheirMode)
{
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString share = dir.path() + "/home/.local/share";
    ASSERT_TRUE(AppPaths::ensurePrivateDirectory(share + "/com.kestrand.Orvex"));
    for (const QString& made : {dir.path() + "/home", dir.path() + "/home/.local", share, share + "/com.kestrand.Orvex"})
        EXPECT_EQ(modeOf(made), 0700u) << made.toStdString();
    EXPECT_EQ(modeOf(dir.path()), 0755u) << "a folder that was there is left as it was";

    // A file where a folder should be: no folder, and the caller hears it.
    QFile blocker(dir.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(AppPaths::ensurePrivateDirectory(dir.path() + "/file/com.kestrand.Orvex"));
    EXPECT_FALSE(AppPaths::ensurePrivateDirectory(dir.path() + "/file"));
}

TEST(CLocale, NumbersUseADotUnderAGermanLocale)
{
    GermanNumbers german;
    if (!german.active())
        GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/install-deps generates it)";
    char native[32];
    std::snprintf(native, sizeof native, "%.6f", 25.033964);
    ASSERT_STREQ(native, "25,033964") << "the German locale must really be in effect for this test to mean anything";

    EXPECT_EQ(cFormat("%.6f, %.6f", 25.033964, 121.564468), "25.033964, 121.564468");
    EXPECT_EQ(formatFixed(-0.5, 1), "-0.5");
    EXPECT_EQ(cFormat("%g", 1.25), "1.25");
    EXPECT_EQ(parseCDouble(u"25.033964"), 25.033964);
    EXPECT_EQ(parseCDouble(u"25,033964"), std::nullopt);
}

TEST(CLocale, ParsingRejectsPartialAndEmptyNumbers)
{
    struct Case {
        const char16_t* text;
        std::optional<double> expected;
    } cases[] = {
        {u"1.5", 1.5}, {u" -2 ", -2.0}, {u"1e3", 1000.0}, {u"", std::nullopt}, {u"abc", std::nullopt},
        {u"1.5x", std::nullopt}, {u"1.5 2", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseCDouble(QStringView(c.text)), c.expected) << QString::fromUtf16(c.text).toStdString();
    EXPECT_TRUE(std::isnan(*parseCDouble(u"nan")));
    EXPECT_EQ(cFormat("%s-%d", "x", 7), "x-7");
    EXPECT_EQ(cFormat("%s", std::string(600, 'a').c_str()).size(), 600);
}

TEST(UserDefaults, WrongTypedValuesReadAsAbsent)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/defaults.json";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"flag": "yes", "count": 2.5, "speed": "fast", "name": 3, "list": ["a", 1], "ok": true,
                  "interval": 2, "tags": ["x", "y"]})");
    file.close();

    UserDefaults defaults(path);
    EXPECT_EQ(defaults.boolValue("flag"), std::nullopt);
    EXPECT_EQ(defaults.integerValue("count"), std::nullopt);
    EXPECT_EQ(defaults.doubleValue("count"), 2.5);
    EXPECT_EQ(defaults.doubleValue("speed"), std::nullopt);
    EXPECT_EQ(defaults.stringValue("name"), std::nullopt);
    EXPECT_EQ(defaults.stringListValue("list"), std::nullopt);
    EXPECT_EQ(defaults.boolValue("ok"), true);
    EXPECT_EQ(defaults.integerValue("interval"), 2);
    EXPECT_EQ(defaults.doubleValue("interval"), 2.0);
    EXPECT_EQ(defaults.stringListValue("tags"), (QStringList{"x", "y"}));
    EXPECT_EQ(defaults.boolValue("missing"), std::nullopt);
}

TEST(UserDefaults, ChangesSignalOncePersistAndSurviveReload)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/defaults.json";
    {
        UserDefaults defaults(path);
        QSignalSpy spy(&defaults, &UserDefaults::valueChanged);
        defaults.setDouble("updateInterval", 2.0);
        defaults.setDouble("updateInterval", 2.0); // same value: no signal
        defaults.setBool("verboseLogging", true);
        defaults.setDouble("bad", std::nan(""));     // refused
        defaults.remove("absent");                   // nothing to remove: no signal
        ASSERT_EQ(spy.count(), 2);
        EXPECT_EQ(spy.at(0).at(0).toString(), "updateInterval");
        EXPECT_FALSE(defaults.contains("bad"));
        defaults.flush();
        EXPECT_EQ(modeOf(path), 0600u);
        defaults.remove("verboseLogging");
        EXPECT_EQ(spy.count(), 3);
    } // destructor flushes the pending removal
    UserDefaults reloaded(path);
    EXPECT_EQ(reloaded.doubleValue("updateInterval"), 2.0);
    EXPECT_FALSE(reloaded.contains("verboseLogging"));
}

namespace {
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// The coalesced write waits for the disk on the file's writer thread, not in the event loop; a write that failed is
// made again at the next flush even without a new change.
TEST(UserDefaults, TheTimedWriteLeavesTheEventLoopAndAFailedWriteIsMadeAgain)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/defaults.json";
    UserDefaults defaults(path);
    const std::shared_ptr<SerialFileWriter> writer = SerialFileWriter::forPath(path);

    writer->setHeldForTesting(true);   // a disk that does not answer
    defaults.setString("mapType", "hybrid");
    QTest::qWait(1300);                // the write timer fired in here, and the loop kept turning
    EXPECT_FALSE(QFileInfo::exists(path));
    writer->setHeldForTesting(false);
    QTRY_VERIFY_WITH_TIMEOUT(contentsOf(path).contains("hybrid"), 5000);

    // A directory at the file's name makes every write fail until it is gone.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));
    defaults.setString("mapType", "satellite");
    defaults.flush();
    EXPECT_TRUE(QFileInfo(path).isDir());
    ASSERT_TRUE(QDir().rmdir(path));
    defaults.flush();
    EXPECT_TRUE(contentsOf(path).contains("satellite"));
}

// The settings are the user's work like the data files: a write the disk refuses is told in the log panel once per run
// of failures, with its cause, and whoever ends the run finds why; a stall is told once it has lasted a while, and
// each run's end too.
TEST(UserDefaults, AFailedOrStalledSettingsWriteIsToldInThePanelOnceAndItsEndToo)
{
    test::PanelLines panel;
    QTemporaryDir dir;
    const QString path = dir.path() + "/defaults.json";
    UserDefaults defaults(path);
    defaults.setSlowWriteForTesting(200);
    const std::shared_ptr<SerialFileWriter> writer = SerialFileWriter::forPath(path);
    ASSERT_TRUE(QDir().mkdir(path));
    defaults.setString("coordinateFormat", "度分秒");
    QFuture<bool> save = defaults.save();
    save.waitForFinished();
    EXPECT_FALSE(save.result());
    ASSERT_TRUE(defaults.saveFailure().has_value()) << "set before the write's future ends";
    defaults.setBool("developerMode", true);
    defaults.save().waitForFinished();
    QTRY_COMPARE_WITH_TIMEOUT(panel.count("無法寫入 defaults.json"), 1, 2000);
    QTest::qWait(50);
    EXPECT_EQ(panel.count("無法寫入 defaults.json"), 1) << panel.lines.join('\n').toStdString();

    ASSERT_TRUE(QDir().rmdir(path));
    save = defaults.save();   // the failed one is made again without a new change
    save.waitForFinished();
    EXPECT_TRUE(save.result());
    EXPECT_EQ(defaults.saveFailure(), std::nullopt);
    EXPECT_TRUE(contentsOf(path).contains("developerMode"));
    QTRY_COMPARE_WITH_TIMEOUT(panel.count("defaults.json 已恢復寫入"), 1, 2000);
    EXPECT_EQ(panel.levelOf("defaults.json 已恢復寫入"), LogPanelRelay::Level::info);

    writer->setStalledForTesting(true);
    defaults.setString("coordinateFormat", "十進制");
    save = defaults.save();
    QTRY_COMPARE_WITH_TIMEOUT(panel.count("defaults.json 仍在寫入"), 1, 3000);
    EXPECT_FALSE(defaults.lastSave().isFinished());
    EXPECT_EQ(defaults.saveFailure(), std::nullopt) << "a write still running is no failure yet";
    writer->setStalledForTesting(false);
    QTRY_COMPARE_WITH_TIMEOUT(panel.count("defaults.json 已寫入磁碟"), 1, 3000);
    EXPECT_TRUE(save.isFinished() && save.result());
    EXPECT_TRUE(contentsOf(path).contains("十進制"));
}

// A disk that sits on a write: the bounded waits of the end of a run come back in time and name the file, which keeps
// what it held; once the disk answers, the write lands and the unbounded flush sees it.
TEST(SerialFileWriter, BoundedFlushesLeaveAStalledWriteAndNameIt)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/routes.json";
    writeFileAtomically(path, "before");
    const std::shared_ptr<SerialFileWriter> writer = SerialFileWriter::forPath(path);
    writer->setStalledForTesting(true);
    const QFuture<bool> save = writer->submit([path] {
        writeFileAtomically(path, "after");
        return true;
    });

    EXPECT_EQ(writer->flushUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(100)), std::nullopt);
    const QStringList stillWriting = SerialFileWriter::flushAll(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    EXPECT_EQ(stillWriting, QStringList{QFileInfo(path).absoluteFilePath()});
    EXPECT_FALSE(save.isFinished());
    EXPECT_EQ(contentsOf(path), "before");

    writer->setStalledForTesting(false);
    EXPECT_EQ(writer->flushUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10)), std::optional(true));
    EXPECT_TRUE(SerialFileWriter::flushAll(std::chrono::steady_clock::now() + std::chrono::milliseconds(100)).isEmpty());
    EXPECT_EQ(contentsOf(path), "after");
}

// The settings' flush at the end of a run on a disk that sits on the write comes back at its deadline, the file as it
// was; once the disk answers, the changes land.
TEST(UserDefaults, TheEndOfARunDoesNotWaitForAStalledSettingsWrite)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/defaults.json";
    UserDefaults defaults(path);
    defaults.setString("mapType", "hybrid");
    defaults.flush();
    const std::shared_ptr<SerialFileWriter> writer = SerialFileWriter::forPath(path);
    writer->setStalledForTesting(true);
    defaults.setString("mapType", "satellite");

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(defaults.flushUntil(started + std::chrono::milliseconds(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(contentsOf(path).contains("hybrid"));

    writer->setStalledForTesting(false);
    EXPECT_TRUE(defaults.flushUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    EXPECT_TRUE(contentsOf(path).contains("satellite"));
}

TEST(UserDefaults, CorruptFileStartsEmptyAndIsKeptAside)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/defaults.json";
    for (const QByteArray& damaged : {QByteArray("{not json"), QByteArray("[1, 2]")}) {
        SCOPED_TRACE(damaged.toStdString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        UserDefaults defaults(path);
        EXPECT_TRUE(defaults.keys().isEmpty());
        // The window is told where the damaged file went, and it holds what the damaged file held.
        ASSERT_TRUE(defaults.damagedFileAtStart().has_value());
        QFile copy(defaults.damagedFileAtStart()->copyPath);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << defaults.damagedFileAtStart()->copyPath.toStdString();
        EXPECT_EQ(copy.readAll(), damaged);
        EXPECT_FALSE(defaults.damagedFileAtStart()->problem.isEmpty());
        defaults.setString("mapType", "standard");
        defaults.flush();
        EXPECT_EQ(UserDefaults(path).stringValue("mapType"), "standard");
        EXPECT_FALSE(UserDefaults(path).damagedFileAtStart().has_value());
    }
    // Both damaged files survive, side by side, even when set aside within the same second.
    const QStringList aside = QDir(dir.path()).entryList({"defaults.json.corrupt-*"}, QDir::Files, QDir::Name);
    ASSERT_EQ(aside.size(), 2);
    QStringList contents;
    for (const QString& name : aside) {
        QFile kept(dir.filePath(name));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        contents.append(QString::fromUtf8(kept.readAll()));
    }
    contents.sort();
    EXPECT_EQ(contents, (QStringList{"[1, 2]", "{not json"}));
}


TEST(UserDefaults, WhatCannotBeTheDefaultsFileIsSetAsideAndTheSettingsStartFresh)
{
    for (const test::HostileFile kind : test::kHostileFiles) {
        SCOPED_TRACE(test::hostileFileName(kind));
        QTemporaryDir dir;
        const QString path = dir.path() + "/defaults.json";
        ASSERT_TRUE(test::plantHostileFile(path, kind, kSmallDataFileSizeLimit));
        {
            UserDefaults defaults(path);   // a FIFO hung here, /dev/zero grew memory without end
            EXPECT_TRUE(defaults.keys().isEmpty());
            defaults.setString("mapType", "standard");
        }
        const QStringList aside = test::setAsideCopies(path);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(test::kindAt(dir.filePath(aside[0])), test::expectedKind(kind));
        EXPECT_EQ(UserDefaults(path).stringValue("mapType"), "standard");
    }
}

TEST(DataFile, ReadsRegularFilesUpToTheLimitAndRefusesEverythingElse)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/data.json";
    EXPECT_EQ(readDataFile(path, 10).status, DataFileContents::Status::missing);
    writeFileAtomically(path, "0123456789");
    const DataFileContents exact = readDataFile(path, 10);
    EXPECT_EQ(exact.status, DataFileContents::Status::read);
    EXPECT_EQ(exact.bytes, QByteArray("0123456789"));
    const DataFileContents over = readDataFile(path, 9);
    EXPECT_EQ(over.status, DataFileContents::Status::refused);
    EXPECT_TRUE(over.bytes.isEmpty());
    EXPECT_FALSE(over.problem.isEmpty());

    // A link is refused even when it points at a perfectly good file.
    const QString link = dir.path() + "/link.json";
    ASSERT_EQ(::symlink(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_EQ(readDataFile(link, 100).status, DataFileContents::Status::refused);
    EXPECT_EQ(readDataFile("/dev/zero", 100).status, DataFileContents::Status::refused);

    // The log names what sat there, a socket included (opening one fails before anything can be asked of it).
    const struct {
        test::HostileFile kind;
        const char* words;
    } kinds[] = {{test::HostileFile::socket, "是通訊端"}, {test::HostileFile::fifo, "是具名管道"},
                 {test::HostileFile::linkToDevZero, "是符號連結"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(test::hostileFileName(k.kind));
        const QString planted = dir.filePath(QString::fromLatin1(test::hostileFileName(k.kind)));
        ASSERT_TRUE(test::plantHostileFile(planted, k.kind, 100));
        const DataFileContents refused = readDataFile(planted, 100);
        EXPECT_EQ(refused.status, DataFileContents::Status::refused);
        EXPECT_TRUE(refused.problem.startsWith(QString::fromUtf8(k.words))) << refused.problem.toStdString();
    }
}
