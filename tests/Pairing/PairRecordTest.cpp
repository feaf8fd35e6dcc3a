// Pair records: the file in the data folder plus the keys in a real gnome-keyring on a private session bus.
#include "Orvex/Pairing/PairRecord.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/AtomicFile.h"
#include "Orvex/Platform/QuitHolds.h"
#include "Orvex/Platform/SecretStore.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/UnixSignalWatcher.h"

#include "tests/support/PrivateSecretService.h"
#include "tests/support/TaskRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <iostream>

using namespace orvex;

namespace {

const QString kService = QString::fromLatin1(PairRecord::keychainService);

PairRecord recordFor(const QString& udid, const PairRecord::Keys& keys)
{
    PairRecord r;
    r.signingPublicKey = keys.signingKey.publicKey();
    r.encryptionPublicKey = keys.encryptionKey.publicKey();
    r.devicePublicKey = QByteArray(32, '\x5a');
    r.deviceUDID = udid;
    r.createdAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 250), Qt::UTC);
    r.remoteUnlockHostKey = QByteArray("unlock-key");
    r.pairingHostId = QStringLiteral("6FA459EA-EE8A-3CA4-894E-DB77E160355E");
    return r;
}

bool belongTogether(const PairRecord& record, const PairRecord::Keys& keys)
{
    return keys.signingKey.publicKey() == record.signingPublicKey
        && keys.encryptionKey.publicKey() == record.encryptionPublicKey;
}

// The keyring stopped (SIGSTOP) for as long as the object lives: its calls wait as on a password prompt left open,
// or on a service that hung.
class StoppedKeyring {
public:
    StoppedKeyring() : m_pid(pid_t(testsupport::PrivateSecretService::keyringProcessId()))
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGSTOP);
    }
    ~StoppedKeyring() { resume(); }
    StoppedKeyring(const StoppedKeyring&) = delete;
    StoppedKeyring& operator=(const StoppedKeyring&) = delete;
    bool isStopped() const { return m_pid > 0; }
    void resume()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
        m_pid = 0;
    }

private:
    pid_t m_pid;
};

class PairRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        if (!testsupport::PrivateSecretService::ensureRunning(&why))
            GTEST_SKIP() << "no Secret Service: " << why.toStdString();
        ASSERT_TRUE(dataHome.isValid());
        previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        // The keyring is private to this process, so clearing the service touches no real record.
        SecretStore::removeAll(kService);
    }
    void TearDown() override
    {
        if (!previousDataHome.isNull())
            qputenv("XDG_DATA_HOME", previousDataHome);
        else
            qunsetenv("XDG_DATA_HOME");
    }
    QTemporaryDir dataHome;
    QByteArray previousDataHome;
    const QString udid = QStringLiteral("00008110-001A2B3C4D5E801E");
};

} // namespace

TEST_F(PairRecordTest, SavedRecordRoundTripsThroughFileAndSecretStore)
{
    EXPECT_FALSE(PairRecord::exists(udid));
    const PairRecord::Keys keys = PairRecord::generateKeys(udid);
    const PairRecord record = recordFor(udid, keys);
    PairRecord::save(record);

    EXPECT_TRUE(PairRecord::exists(udid));
    EXPECT_EQ(PairRecord::load(udid), record);
    const auto loaded = PairRecord::loadKeys(udid);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->signingKey, keys.signingKey);
    EXPECT_EQ(loaded->encryptionKey, keys.encryptionKey);

    // The file holds no private key and is private to the user, as is its folder.
    const QString path = PairRecord::filePath(udid);
    EXPECT_EQ(path, dataHome.path() + QStringLiteral("/com.kestrand.Orvex/pair-records/") + udid + QStringLiteral(".json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_FALSE(text.contains(keys.signingKey.rawRepresentation().toBase64()));
    EXPECT_FALSE(text.contains(keys.encryptionKey.rawRepresentation().toBase64()));
    const auto groupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_TRUE(QFileInfo(path).permissions() & QFileDevice::ReadOwner);
    EXPECT_FALSE(QFileInfo(path).permissions() & groupOrOther);
    EXPECT_FALSE(QFileInfo(PairRecord::directoryPath()).permissions() & groupOrOther);

    // Dates are seconds since 2001-01-01 and bytes are base64, as the stored files have always been written.
    const QJsonObject json = QJsonDocument::fromJson(text).object();
    EXPECT_DOUBLE_EQ(json.value(QStringLiteral("createdAt")).toDouble(), 794293567.25);
    EXPECT_EQ(json.value(QStringLiteral("devicePublicKey")).toString(), QString::fromLatin1(QByteArray(32, '\x5a').toBase64()));
    EXPECT_EQ(json.value(QStringLiteral("deviceUDID")).toString(), udid);
}

TEST_F(PairRecordTest, AFailedPairingLeavesTheWorkingRecordAndKeysAlone)
{
    const PairRecord::Keys working = PairRecord::generateKeys(udid);
    PairRecord::save(recordFor(udid, working));

    // A new pairing makes keys, then fails before its record is saved.
    const PairRecord::Keys abandoned = PairRecord::generateKeys(udid);
    EXPECT_TRUE(PairRecord::exists(udid));
    EXPECT_EQ(PairRecord::loadKeys(udid)->signingKey, working.signingKey);

    // Saving a record made with other keys does not pick up the abandoned ones.
    PairRecord::save(recordFor(udid, working));
    EXPECT_EQ(PairRecord::loadKeys(udid)->signingKey, working.signingKey);

    // A pairing that completes replaces both.
    const PairRecord::Keys fresh = PairRecord::generateKeys(udid);
    PairRecord::save(recordFor(udid, fresh));
    EXPECT_EQ(PairRecord::loadKeys(udid)->signingKey, fresh.signingKey);
    EXPECT_EQ(PairRecord::loadKeys(udid)->encryptionKey, fresh.encryptionKey);
    EXPECT_EQ(PairRecord::load(udid)->signingPublicKey, fresh.signingKey.publicKey());
    (void)abandoned;
}

TEST_F(PairRecordTest, AFailedFileWriteRestoresThePreviousKeys)
{
    const PairRecord::Keys working = PairRecord::generateKeys(udid);
    PairRecord::save(recordFor(udid, working));

    const PairRecord::Keys fresh = PairRecord::generateKeys(udid);
    // A folder where the record file should be makes the atomic rename fail.
    const QString path = PairRecord::filePath(udid);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/blocker")));
    EXPECT_THROW(PairRecord::save(recordFor(udid, fresh)), OrvexError);
    EXPECT_EQ(PairRecord::loadKeys(udid)->signingKey, working.signingKey);
}

// A save ends between its two steps (the process was killed): the new file is on disk and its keys are still
// kept aside. They are the record's keys for every reader, and the next save or delete tidies them away.
TEST_F(PairRecordTest, ASaveCutBetweenFileAndKeysLeavesAWorkingPairing)
{
    for (const bool hadPairing : {true, false}) {
        SCOPED_TRACE(hadPairing ? "over an earlier pairing" : "first pairing");
        PairRecord::deleteRecord(udid);
        std::optional<PairRecord::Keys> working;
        if (hadPairing) {
            working = PairRecord::generateKeys(udid);
            PairRecord::save(recordFor(udid, *working));
        }
        const PairRecord::Keys fresh = PairRecord::generateKeys(udid);
        const PairRecord record = recordFor(udid, fresh);
        writeFileAtomically(PairRecord::filePath(udid), QJsonDocument(toJson(record)).toJson());

        EXPECT_TRUE(PairRecord::exists(udid));
        ASSERT_TRUE(PairRecord::loadKeys(udid).has_value());
        EXPECT_EQ(PairRecord::loadKeys(udid)->signingKey, fresh.signingKey);
        const StoredPairRecord stored = test::runTask(PairRecord::loadWithKeysAsync(udid));
        ASSERT_TRUE(stored.record && stored.keys);
        EXPECT_TRUE(belongTogether(*stored.record, *stored.keys));

        // The pairing's save run again (or the next one) commits the keys.
        PairRecord::save(record);
        EXPECT_EQ(SecretStore::lookup(kService, udid + QStringLiteral(":pending")), std::nullopt);
        EXPECT_EQ(PairRecord::loadKeys(udid)->signingKey, fresh.signingKey);
    }
    // Keys kept aside for another record are not taken for this one.
    const PairRecord::Keys working = PairRecord::generateKeys(udid);
    PairRecord::save(recordFor(udid, working));
    PairRecord::generateKeys(udid);
    EXPECT_EQ(PairRecord::loadKeys(udid)->signingKey, working.signingKey);
}

// The keyring does not answer (it waits for its password, or hung): the window's thread keeps turning while a
// pairing's save and a read wait on it, the quit is held for the save, and once the keyring answers both end with
// a record and keys that belong together.
TEST_F(PairRecordTest, TheWindowsThreadKeepsTurningWhileTheKeyringDoesNotAnswer)
{
    const PairRecord::Keys working = PairRecord::generateKeys(udid);
    PairRecord::save(recordFor(udid, working));
    const PairRecord::Keys fresh = PairRecord::generateKeys(udid);

    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();

    StoppedKeyring stopped;
    ASSERT_TRUE(stopped.isStopped());
    const auto saving = test::launchTask(PairRecord::saveAsync(recordFor(udid, fresh)));
    const auto reading = test::launchTask(PairRecord::loadWithKeysAsync(udid));
    const auto asking = test::launchTask(PairRecord::existsAsync(udid));
    EXPECT_TRUE(test::waitUntil([&] { return ticks >= 30; }, 10000)) << "the thread turned " << ticks << " times";
    EXPECT_FALSE(saving->done);
    EXPECT_FALSE(reading->done);
    EXPECT_TRUE(QuitHolds::shared().isHeld()) << "a quit now would not wait for the pairing's save";

    stopped.resume();
    test::awaitLaunched(saving, 30000);
    EXPECT_FALSE(QuitHolds::shared().isHeld());
    const StoredPairRecord stored = test::awaitLaunched(reading, 30000);
    ASSERT_TRUE(stored.record && stored.keys);
    EXPECT_TRUE(belongTogether(*stored.record, *stored.keys));
    EXPECT_TRUE(test::awaitLaunched(asking, 30000));
    EXPECT_EQ(PairRecord::loadKeys(udid)->signingKey, fresh.signingKey);
    EXPECT_EQ(PairRecord::load(udid)->signingPublicKey, fresh.signingKey.publicKey());
}

TEST_F(PairRecordTest, ExistsNeedsBothHalvesAndSaysWhichIsMissing)
{
    const PairRecord::Keys keys = PairRecord::generateKeys(udid);
    PairRecord::save(recordFor(udid, keys));

    SecretStore::remove(kService, udid);
    {
        SystemLogCapture log;
        EXPECT_FALSE(PairRecord::exists(udid));
        EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.Device"),
                                 QStringLiteral("PairRecord.exists 00008110... → disk=true, keychain=false")));
    }

    // Key material of the wrong length counts as missing.
    SecretStore::store(kService, udid, QByteArray(63, 'k'), QStringLiteral("t"));
    {
        SystemLogCapture log;
        EXPECT_FALSE(PairRecord::loadKeys(udid).has_value());
        EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.Device"), QStringLiteral("Keychain 金鑰資料長度異常：63（預期 64）")));
        EXPECT_FALSE(PairRecord::exists(udid));
    }

    SecretStore::store(kService, udid, keys.signingKey.rawRepresentation() + keys.encryptionKey.rawRepresentation(), QStringLiteral("t"));
    EXPECT_TRUE(PairRecord::exists(udid));
    QFile::remove(PairRecord::filePath(udid));
    SystemLogCapture log;
    EXPECT_FALSE(PairRecord::exists(udid));
    EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.Device"), QStringLiteral("disk=false, keychain=true")));
}

TEST_F(PairRecordTest, UnreadableFilesLoadAsNothing)
{
    QDir().mkpath(PairRecord::directoryPath());
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"not json", "{oops"},
        {"array", "[]"},
        {"missing key", R"({"signingPublicKey":"AA==","encryptionPublicKey":"AA==","deviceUDID":"X","createdAt":1})"},
        {"bad base64", R"({"signingPublicKey":"@@","encryptionPublicKey":"AA==","devicePublicKey":"AA==","deviceUDID":"X","createdAt":1})"},
        {"bad udid inside", R"({"signingPublicKey":"AA==","encryptionPublicKey":"AA==","devicePublicKey":"AA==","deviceUDID":"../x","createdAt":1})"},
        {"date as text", R"({"signingPublicKey":"AA==","encryptionPublicKey":"AA==","devicePublicKey":"AA==","deviceUDID":"X","createdAt":"now"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(PairRecord::filePath(udid));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        file.close();
        EXPECT_FALSE(PairRecord::load(udid).has_value());
    }
    // Optional fields may be absent.
    QFile file(PairRecord::filePath(udid));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"signingPublicKey":"AQ==","encryptionPublicKey":"Ag==","devicePublicKey":"Aw==","deviceUDID":"X","createdAt":0})");
    file.close();
    const auto record = PairRecord::load(udid);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->createdAt, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_FALSE(record->remoteUnlockHostKey.has_value());
    EXPECT_FALSE(record->pairingHostId.has_value());
}

TEST_F(PairRecordTest, UdidsThatCouldEscapeTheFolderOrKeyAreRefused)
{
    for (const QString& bad : {QStringLiteral("../../etc/passwd"), QStringLiteral(""), QStringLiteral("a/b"),
                               QStringLiteral("x:pending"), QString(65, QLatin1Char('A')), QStringLiteral("名稱"),
                               QStringLiteral("abc def")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(PairRecord::isValidUDID(bad));
        EXPECT_FALSE(PairRecord::exists(bad));
        EXPECT_FALSE(PairRecord::load(bad).has_value());
        EXPECT_FALSE(PairRecord::loadKeys(bad).has_value());
        EXPECT_THROW(PairRecord::generateKeys(bad), PairRecordError);
        PairRecord record;
        record.deviceUDID = bad;
        EXPECT_THROW(PairRecord::save(record), PairRecordError);
        PairRecord::deleteRecord(bad); // never fails
    }
    EXPECT_TRUE(PairRecord::isValidUDID(QString(64, QLatin1Char('a'))));
    EXPECT_TRUE(PairRecord::isValidUDID(QStringLiteral("00008110-001A2B3C4D5E801E")));
    EXPECT_FALSE(QFileInfo::exists(dataHome.path() + QStringLiteral("/com.kestrand.Orvex/etc")));
}

TEST_F(PairRecordTest, DeleteRemovesOneDeviceAndDeleteAllRemovesEverything)
{
    const QString other = QStringLiteral("OTHER-DEVICE-0001");
    PairRecord::save(recordFor(udid, PairRecord::generateKeys(udid)));
    PairRecord::save(recordFor(other, PairRecord::generateKeys(other)));
    PairRecord::generateKeys(udid); // a pending pairing too

    PairRecord::deleteRecord(udid);
    EXPECT_FALSE(PairRecord::load(udid).has_value());
    EXPECT_FALSE(PairRecord::loadKeys(udid).has_value());
    EXPECT_EQ(SecretStore::lookup(kService, udid + QStringLiteral(":pending")), std::nullopt);
    EXPECT_TRUE(PairRecord::exists(other));
    PairRecord::deleteRecord(udid); // twice is harmless

    PairRecord::deleteAllRecords();
    EXPECT_FALSE(QFileInfo::exists(PairRecord::directoryPath()));
    EXPECT_FALSE(PairRecord::exists(other));
    EXPECT_EQ(SecretStore::lookup(kService, other), std::nullopt);
    PairRecord::deleteAllRecords(); // nothing left: still fine
}

// A quit signal while a pairing's save waits on a keyring that does not answer: the app's quit (the event loop
// ends, the save's hold is waited for a few seconds, background work a moment) ends the process long before the
// keyring would have answered, and the device's pairing on disk and in the keyring is whole: the earlier one.
TEST(PairRecordQuitTest, AQuitWhileASaveWaitsOnTheKeyringEndsPromptlyWithTheRecordWhole)
{
    if (qEnvironmentVariable("ORVEX_PAIR_RECORD_CHILD") == QLatin1String("quit")) {
        const auto record = pairRecordFromJson(QJsonDocument::fromJson(qgetenv("ORVEX_PAIR_RECORD_JSON")).object());
        if (!record)
            ::_exit(6);
        UnixSignalWatcher watcher;
        bool told = false;
        QObject::connect(&watcher, &UnixSignalWatcher::terminationRequested, [&told] { told = true; });
        detachTask(PairRecord::saveAsync(*record), "pair record save");
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] {
            // The window's thread turns while the save waits: the parent may send its signal now.
            if (++ticks == 20) {
                std::printf("turning\n");
                std::fflush(stdout);
            }
        });
        timer.start(10);
        QCoreApplication::exec();
        // As the app's quit does.
        QuitHolds::setQuitting();
        QuitHolds::shared().waitForRelease(4.0);
        finishBackgroundWork(0.6);
        std::fflush(nullptr);
        ::_exit(told ? 0 : 5);
    }

    // The child shares this process's keyring (its bus address) and data folder, both set in the environment.
    QString why;
    if (!testsupport::PrivateSecretService::ensureRunning(&why))
        GTEST_SKIP() << "no Secret Service: " << why.toStdString();
    QTemporaryDir dataHome;
    const QByteArray previousDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    struct RestoreDataHome {
        QByteArray value;
        ~RestoreDataHome()
        {
            if (value.isNull())
                qunsetenv("XDG_DATA_HOME");
            else
                qputenv("XDG_DATA_HOME", value);
        }
    } restore{previousDataHome};
    const QString udid = QStringLiteral("00008110-00QUIT0000000001");
    const PairRecord::Keys working = PairRecord::generateKeys(udid);
    PairRecord::save(recordFor(udid, working));
    const PairRecord::Keys fresh = PairRecord::generateKeys(udid);
    const QByteArray json = QJsonDocument(toJson(recordFor(udid, fresh))).toJson(QJsonDocument::Compact);

    StoppedKeyring stopped;
    ASSERT_TRUE(stopped.isStopped());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVEX_PAIR_RECORD_CHILD"), QStringLiteral("quit"));
    env.insert(QStringLiteral("ORVEX_PAIR_RECORD_JSON"), QString::fromUtf8(json));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PairRecordQuitTest.AQuitWhileASaveWaitsOnTheKeyringEndsPromptlyWithTheRecordWhole")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray out;
    QElapsedTimer started;
    started.start();
    while (!out.contains("turning") && child.state() == QProcess::Running && started.elapsed() < 30000) {
        child.waitForReadyRead(200);
        out += child.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("turning")) << "the child's thread did not turn: " << child.readAllStandardError().toStdString();

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    child.terminate();
    // The keyring never answers while stopped: without the quit's bounds the child would wait on it for good.
    ASSERT_TRUE(child.waitForFinished(15000)) << "still running " << sinceSignal.elapsed() << " ms after SIGTERM";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    std::cout << "left " << sinceSignal.elapsed() << " ms after SIGTERM\n";

    stopped.resume();
    EXPECT_TRUE(PairRecord::exists(udid));
    const auto record = PairRecord::load(udid);
    const auto keys = PairRecord::loadKeys(udid);
    ASSERT_TRUE(record && keys);
    EXPECT_TRUE(belongTogether(*record, *keys));
}

TEST(PairRecordWithoutSecretServiceTest, KeysAreAbsentAndNewKeysFailCleanly)
{
    // Runs in a child process that has no session bus at all, so libsecret cannot reach any keyring.
    if (qEnvironmentVariable("ORVEX_PAIR_RECORD_CHILD") == QLatin1String("1")) {
        const QString udid = QStringLiteral("00008110-001A2B3C4D5E801E");
        int status = 0;
        if (PairRecord::exists(udid) || PairRecord::loadKeys(udid))
            status = 2;
        try {
            PairRecord::generateKeys(udid);
            status = 3;
        } catch (const SecretStoreError& e) {
            if (e.kind() != SecretStoreError::Kind::unavailable)
                status = 4;
        }
        PairRecord::deleteRecord(udid);
        PairRecord::deleteAllRecords();
        ::_exit(status);
    }
    QTemporaryDir home;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVEX_PAIR_RECORD_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/orvex-bus"));
    env.remove(QStringLiteral("DISPLAY"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PairRecordWithoutSecretServiceTest.*")});
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
}
