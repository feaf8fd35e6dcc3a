// Quits of the real binary (offscreen, a private Secret Service, the fake web service) in the middle of work a quit
// must not cut off: a token refresh the service has already answered with a new pair, a share whose note a quit left
// behind, and a quit while a name lookup hangs, which must not hold the process.
#include "Orvex/Account/KeychainTokenStore.h"
#include "Orvex/App/DataFolderClaim.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/Route.h"
#include "Orvex/Data/ULID.h"

#include "tests/support/FakeWebService.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace orvex;
using namespace orvex::test;
using orvex::testsupport::PrivateSecretService;

namespace {

// A start of the real binary in folders of its own, pointed at `base` for the web service and a closed port for
// everything else.
class AppRun {
public:
    AppRun(const QString& root, const QString& base) : m_root(root)
    {
        QDir().mkpath(root + "/bin");
        // The information dictionary is read next to the binary's own path: a hard link (a copy across file
        // systems), never a symbolic one.
        const QByteArray binary = QFile::encodeName(root + "/bin/orvex");
        if (!QFile::exists(root + "/bin/orvex") && ::link(ORVEX_APP_BINARY, binary.constData()) != 0)
            QFile::copy(QStringLiteral(ORVEX_APP_BINARY), root + "/bin/orvex");
        writeFile(root + "/bin/Info.json",
                  QStringLiteral(R"({"OrvexWebBaseURL": "%1", "OrvexWebApiBaseURL": "%1"})").arg(base).toUtf8());
        writeFile(root + "/config/com.kestrand.Orvex/defaults.json", R"({"autoDetectSimulators": false,
 "autoDetectPhysicalDevices": false, "hasCompletedOnboarding": true,
 "map.tiles.standardURL": "http://127.0.0.1:9/{z}/{x}/{y}.png", "map.tiles.satelliteURL": "http://127.0.0.1:9/s/{z}/{x}/{y}.png",
 "map.tiles.hybridLabelsURL": "http://127.0.0.1:9/l/{z}/{x}/{y}.png", "map.services.directionsURL": "http://127.0.0.1:9",
 "map.services.geocoderURL": "http://127.0.0.1:9", "map.services.completionURL": "http://127.0.0.1:9",
 "map.services.overpassURL": "http://127.0.0.1:9/api/interpreter",
 "TovrinUpdate.releaseURL": "https://127.0.0.1:9/releases/latest"})");
        QDir().mkpath(root + "/run");
        QFile::setPermissions(root + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~AppRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    static void writeFile(const QString& path, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }
    QString dataFolder() const { return m_root + "/data/com.kestrand.Orvex"; }

    // `extra` is added to the environment (a faulty disk under chosen files).
    void start(const QStringList& arguments = {}, const QProcessEnvironment& extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_root + "/home");
        env.insert("XDG_DATA_HOME", m_root + "/data");
        env.insert("XDG_CONFIG_HOME", m_root + "/config");
        env.insert("XDG_CACHE_HOME", m_root + "/cache");
        env.insert("XDG_RUNTIME_DIR", m_runtime.isEmpty() ? m_root + "/run" : m_runtime);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DBUS_SESSION_BUS_ADDRESS", PrivateSecretService::busAddress());
        // A quit in the middle leaves coroutine frames nobody resumes; what is tested here is the quit itself.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        env.insert(extra);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(m_root + "/bin/orvex", arguments);
        ASSERT_TRUE(m_process.waitForStarted(10000));
    }

    // Sends `signal` and waits for the end; the time from the signal to the end in milliseconds.
    qint64 signalAndWait(int signal, int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        ::kill(pid_t(m_process.processId()), signal);
        if (!m_process.waitForFinished(timeoutMs * realTimeScale()))
            ADD_FAILURE() << "still running " << timeoutMs << " ms after the signal";
        return timer.elapsed();
    }
    int exitCode() const { return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1; }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    bool waitForEnd(int timeoutMs) { return m_process.waitForFinished(timeoutMs * realTimeScale()); }
    QByteArray output() { return m_process.readAll(); }
    // All output so far, kept across reads.
    QByteArray readOutput()
    {
        m_seen += m_process.readAll();
        return m_seen;
    }
    QByteArray seen() const { return m_seen; }
    qint64 processId() const { return m_process.processId(); }
    // A runtime folder of its own (another session over the same data folder: su, cron); made private.
    void setRuntime(const QString& folder)
    {
        m_runtime = folder;
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private:
    QString m_root;
    QString m_runtime;
    QProcess m_process;
    QByteArray m_seen;
};

class QuitWaitsTest : public testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        if (!PrivateSecretService::ensureRunning(&why))
            GTEST_SKIP() << why.toStdString();
        if (!m_web.start(&why))
            GTEST_SKIP() << why.toStdString();
        KeychainTokenStore::remove();
    }
    void TearDown() override { KeychainTokenStore::remove(); }

    bool waitForRequest(const QString& path, int count = 1, int timeoutMs = 20000)
    {
        return waitUntil([&] { return m_web.requests(path).size() >= count; }, timeoutMs);
    }

    // Starts `app` with a stored pair due for renewal; returns once the refresh is at the service, which answers after
    // `delay` seconds with a new pair and retires the stored refresh token.
    void startDueForRenewal(AppRun& app, double delay)
    {
        ASSERT_TRUE(m_web.setState("account", {{"currentRefresh", "refresh-stored"}, {"_delay", delay}}));
        KeychainTokenStore::save({"access-stale", "refresh-stored", QDateTime::currentDateTimeUtc().addSecs(20)});
        app.start();
        ASSERT_TRUE(waitForRequest("/auth/token/refresh")) << app.output().constData();
    }

    // The keyring holds the pair the service holds current, not the stored one it retired at the refresh.
    void expectStoredPairIsCurrent(AuthTokens* stored)
    {
        const std::optional<AuthTokens> kept = KeychainTokenStore::load();
        ASSERT_TRUE(kept.has_value()) << "the quit lost the sign-in";
        const QString current = m_web.state("account").value("currentRefresh").toString();
        EXPECT_NE(current, "refresh-stored");
        EXPECT_EQ(kept->refreshToken, current) << "the stored refresh token is one the service has retired";
        *stored = *kept;
    }

    // The next start over `root`: the pair is good, the profile is asked for with it and nothing is renewed.
    void expectNextStartSignedIn(const QString& root, const AuthTokens& stored)
    {
        ASSERT_TRUE(m_web.setState("account", {{"currentRefresh", stored.refreshToken}}));
        ASSERT_TRUE(m_web.clearRequests());
        AppRun again(root, m_web.url().toString());
        again.start();
        ASSERT_TRUE(waitForRequest("/me")) << again.output().constData();
        EXPECT_EQ(m_web.requests("/me").first().headers.value("authorization"), "Bearer " + stored.accessToken);
        EXPECT_TRUE(m_web.requests("/auth/token/refresh").isEmpty());
        again.signalAndWait(SIGTERM);
        EXPECT_EQ(again.exitCode(), 0);
        ASSERT_TRUE(KeychainTokenStore::load().has_value()) << "signed out at the next start";
    }

    FakeWebService m_web;
    QTemporaryDir m_dir;
};

TEST_F(QuitWaitsTest, AQuitDuringATokenRefreshKeepsTheNewPairAndTheNextStartIsSignedIn)
{
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        const QString root = m_dir.path() + "/run-" + QString::number(signal);
        ASSERT_TRUE(m_web.reset());
        AppRun app(root, m_web.url().toString());
        startDueForRenewal(app, 1.5);
        ASSERT_FALSE(HasFatalFailure());
        const qint64 took = app.signalAndWait(signal);
        EXPECT_EQ(app.exitCode(), 0) << app.output().constData();
        EXPECT_LT(took, 6000) << "the wait for the refresh is bounded";

        AuthTokens stored;
        expectStoredPairIsCurrent(&stored);
        if (HasFatalFailure())
            return;
        expectNextStartSignedIn(root, stored);
    }
}

// The keyring locks while the start's token refresh is at the service, so the renewed pair is only held in memory;
// the user unlocks it and quits before the next retry. The quit stores the pair, clears the remembered cause, and
// the next start is signed in with it, without another renewal.
TEST_F(QuitWaitsTest, APairTheKeyringRefusedIsStoredByTheQuitOnceItIsUnlocked)
{
    const QString root = m_dir.path() + "/refused-pair";
    AppRun app(root, m_web.url().toString());
    startDueForRenewal(app, 1.5);
    ASSERT_FALSE(HasFatalFailure());
    QString why;
    ASSERT_TRUE(PrivateSecretService::lock(&why)) << why.toStdString();
    ASSERT_TRUE(waitUntil([&] { return app.readOutput().contains("refresh 後寫 Keychain 失敗"); }, 10000))
        << app.seen().constData();
    ASSERT_TRUE(PrivateSecretService::unlock(&why)) << why.toStdString();
    ASSERT_EQ(KeychainTokenStore::load()->refreshToken, "refresh-stored") << "stored before the quit";

    app.signalAndWait(SIGTERM);
    EXPECT_EQ(app.exitCode(), 0) << app.readOutput().constData();
    AuthTokens stored;
    expectStoredPairIsCurrent(&stored);
    ASSERT_FALSE(HasFatalFailure());
    QFile defaults(root + "/config/com.kestrand.Orvex/defaults.json");
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    EXPECT_FALSE(defaults.readAll().contains("AuthSession.storedPairRetired")) << "the cause is still remembered";
    expectNextStartSignedIn(root, stored);
}

// A share whose upload a quit cut off (its note left in the data folder, the service holding the share under the id
// the app chose) is written into its route at the next start, and nothing is shared a second time.
TEST_F(QuitWaitsTest, AShareAQuitCutOffIsRecordedOnceAtTheNextStart)
{
    const QString root = m_dir.path() + "/share";
    KeychainTokenStore::save({"access-1", "refresh-1", QDateTime::currentDateTimeUtc().addSecs(3600)});
    AppRun app(root, m_web.url().toString());
    Route route;
    route.id = generateULID();
    route.name = "河濱散步";
    route.createdAt = route.updatedAt = QDateTime::currentDateTimeUtc();
    route.waypoints = {Waypoint{"w1", {25.03, 121.56}, "起點", WaypointType::waypoint},
                       Waypoint{"w2", {25.04, 121.57}, QString(), WaypointType::waypoint}};
    ASSERT_TRUE(m_web.setState("sharing", {{"routes", QJsonObject{{"cloud-7", QJsonObject{{"id", "cloud-7"},
                                                                                         {"localId", route.id}}}}}}));
    AppRun::writeFile(app.dataFolder() + "/routes.json", LocationStorage::encodeRoutes({route}));
    AppRun::writeFile(app.dataFolder() + "/pendingShares.json",
                      QStringLiteral(R"([{"kind": "route", "localId": "%1", "cloudId": "cloud-7",
                                         "startedAt": "2026-01-02T03:04:05.000Z"}])")
                          .arg(route.id)
                          .toUtf8());

    app.start();
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(app.dataFolder() + "/pendingShares.json"); }, 20000))
        << app.output().constData();
    app.signalAndWait(SIGTERM);
    EXPECT_EQ(app.exitCode(), 0);
    const QByteArray output = app.output();
    SCOPED_TRACE(output.constData());

    QFile file(app.dataFolder() + "/routes.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<Route> routes = LocationStorage::decodeRoutes(file.readAll());
    ASSERT_EQ(routes.size(), 1);
    EXPECT_EQ(routes.first().cloudId, std::optional<QString>("cloud-7"));
    EXPECT_TRUE(routes.first().isShared);
    for (const auto& request : m_web.requests())
        EXPECT_NE(request.method, "POST") << request.path.toStdString();
    EXPECT_EQ(m_web.state("sharing").value("routes").toObject().size(), 1);
}


// The app started again (a link opened, the launcher clicked) while the running one is in its quit, held by a token
// refresh at the service: the ending app takes no link, so the new start waits for it to end and then runs by
// itself, with its link, instead of handing the link to a process that drops it.
TEST_F(QuitWaitsTest, AStartDuringAQuitWaitsForTheEndAndRunsWithItsLink)
{
    const QString root = m_dir.path() + "/second-start";
    AppRun first(root, m_web.url().toString());
    startDueForRenewal(first, 2.5);
    ASSERT_FALSE(HasFatalFailure());
    ::kill(pid_t(first.processId()), SIGTERM);
    QThread::msleep(300);

    const QString link = "vantrel-orvex://install/route/01J0SECONDSTART";
    AppRun second(root, m_web.url().toString());
    second.start({link});
    ASSERT_TRUE(first.waitForEnd(20000));
    EXPECT_EQ(first.exitCode(), 0);
    const QByteArray firstOutput = first.output();
    EXPECT_FALSE(firstOutput.contains("收到連結")) << firstOutput.constData();

    // The second start outlives the first and opens its link itself.
    ASSERT_TRUE(waitUntil([&] { return second.readOutput().contains("收到連結：" + link.toUtf8()); }, 20000))
        << second.seen().constData();
    EXPECT_TRUE(second.isRunning()) << second.seen().constData();
    second.signalAndWait(SIGTERM);
    EXPECT_EQ(second.exitCode(), 0);
}

} // namespace

namespace {

// The environment that puts the disk under files named like `name` at fault in the app (see tools/faulty-disk.c).
QProcessEnvironment faultyDisk(const QString& name, const QList<std::pair<QString, QString>>& faults)
{
    QProcessEnvironment env;
    env.insert("LD_PRELOAD", QStringLiteral(ORVEX_FAULTY_DISK));
    env.insert("FAULTY_DISK_NAME", name);
    for (const auto& [key, value] : faults)
        env.insert(key, value);
    // A sanitized build wants its runtime first among the preloads; the faulty disk goes first and passes through.
    env.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":detect_leaks=0:verify_asan_link_order=0");
    return env;
}

// A stored route under an identifier of the old kind, which the start writes back converted: a write at start.
void storeRouteToConvert(AppRun& app)
{
    Route route;
    route.id = QStringLiteral("7D444840-9DC0-11D1-B245-5FFDCE74FAD2");
    route.name = QStringLiteral("舊路線");
    route.createdAt = route.updatedAt = QDateTime::currentDateTimeUtc();
    route.waypoints = {Waypoint{"w1", {25.03, 121.56}, QString(), WaypointType::waypoint},
                       Waypoint{"w2", {25.04, 121.57}, QString(), WaypointType::waypoint}};
    AppRun::writeFile(app.dataFolder() + "/routes.json", LocationStorage::encodeRoutes({route}));
}

} // namespace

// The settings are the user's like the data files: on a disk that refuses defaults.json (full) or sits on it, the
// settings written at the start are told on the way (the log panel's line reaches the output too), and a signal's end
// line names the file among what the run could not keep, within the end's bounded wait.
TEST_F(QuitWaitsTest, ASettingsWriteTheDiskRefusesOrSitsOnIsToldAndNamedAtASignalsEnd)
{
    const struct Case {
        const char* disk;
        std::pair<QString, QString> fault;
        QByteArray told;
        QByteArray named;
    } cases[] = {
        {"full", {"FAULTY_DISK_WRITE_ERRNO", "28"}, "無法寫入 defaults.json：磁碟空間不足",
         "結束時有變更未保留：defaults.json 未能寫入（磁碟空間不足"},
        {"stalled", {"FAULTY_DISK_FSYNC_SLEEP", "30"}, "defaults.json 仍在寫入，磁碟遲遲沒有完成",
         "結束時有變更未保留：defaults.json 未能寫入（仍在寫入，磁碟遲遲沒有完成）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk);
        AppRun app(m_dir.path() + "/settings-" + c.disk, m_web.url().toString());
        app.start({}, faultyDisk("defaults.json", {c.fault}));
        ASSERT_TRUE(waitUntil([&] { return app.readOutput().contains(c.told); }, 20000)) << app.seen().constData();
        const qint64 took = app.signalAndWait(SIGTERM);
        EXPECT_EQ(app.exitCode(), 0);
        EXPECT_LT(took, 10000) << "the end waited on the disk without bound";
        const QByteArray output = app.readOutput();
        EXPECT_TRUE(output.contains(c.named)) << output.constData();
    }
}

// The disk refuses the start's write of defaults.json (full: told on the way), and has room again when a signal ends
// the run: the end's last write succeeds, and the log file's last word on the file is that it was written, not the
// failure; the end line names nothing.
TEST_F(QuitWaitsTest, ASettingsFileWrittenAgainAtASignalsEndSaysSoInTheLogFile)
{
    const QString root = m_dir.path() + "/settings-recovered";
    AppRun app(root, m_web.url().toString());
    const QString full = root + "/disk-is-full";
    AppRun::writeFile(full, "");
    app.start({}, faultyDisk("defaults.json", {{"FAULTY_DISK_WRITE_ERRNO", "28"}, {"FAULTY_DISK_WHILE", full}}));
    ASSERT_TRUE(waitUntil([&] { return app.readOutput().contains("無法寫入 defaults.json"); }, 20000))
        << app.seen().constData();
    ASSERT_TRUE(QFile::remove(full));
    app.signalAndWait(SIGTERM);
    EXPECT_EQ(app.exitCode(), 0);
    const QByteArray output = app.readOutput();
    EXPECT_FALSE(output.contains("結束時有變更未保留")) << output.constData();
    QByteArray log;
    const QDir logs(app.dataFolder() + "/logs");
    for (const QString& name : logs.entryList({"Orvex-*.log"}, QDir::Files)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            log += file.readAll();
    }
    const qsizetype failed = log.lastIndexOf("無法寫入 defaults.json");
    const qsizetype recovered = log.lastIndexOf("defaults.json 已恢復寫入");
    ASSERT_GE(failed, 0) << log.constData();
    EXPECT_GT(recovered, failed) << "the log file's last word on the settings is the failure:\n" << log.constData();
}

// A start with a link while the running app, ended by a signal, waits for a disk that sits on routes.json for longer
// than a start waits for an answer: the ending app still answers that it is ending (the start does not say it got no
// answer), and the start waits for it to let the data folder go and then runs by itself with its link.
TEST_F(QuitWaitsTest, AStartDuringASignalsWaitForAStalledDiskRunsWithItsLinkOnceTheFirstHasGone)
{
    const QString root = m_dir.path() + "/second-start-stalled";
    AppRun first(root, m_web.url().toString());
    storeRouteToConvert(first);
    first.start({}, faultyDisk("routes.json", {{"FAULTY_DISK_FSYNC_SLEEP", "7"}}));
    // The converted list sits in fsync, in a temporary file beside the list.
    const auto writing = [&] {
        const QStringList names = QDir(first.dataFolder()).entryList(QDir::Files | QDir::Hidden);
        return !names.filter(QRegularExpression(QStringLiteral("^\\.routes\\.json\\..+|^routes\\.json\\.new$"))).isEmpty();
    };
    ASSERT_TRUE(waitUntil(writing, 20000)) << first.readOutput().constData();
    ::kill(pid_t(first.processId()), SIGTERM);
    QThread::msleep(500);

    const QString link = "vantrel-orvex://install/route/01J0STALLEDDISK";
    AppRun second(root, m_web.url().toString());
    second.start({link});
    ASSERT_TRUE(first.waitForEnd(20000));
    EXPECT_EQ(first.exitCode(), 0);
    const QByteArray firstOutput = first.readOutput();
    EXPECT_FALSE(firstOutput.contains("收到連結")) << firstOutput.constData();
    ASSERT_TRUE(waitUntil([&] { return second.readOutput().contains("收到連結：" + link.toUtf8()); }, 25000))
        << second.seen().constData();
    EXPECT_FALSE(second.seen().contains("沒有回應這次啟動")) << second.seen().constData();
    EXPECT_TRUE(second.isRunning()) << second.seen().constData();
    second.signalAndWait(SIGTERM);
    EXPECT_EQ(second.exitCode(), 0);
}

// The data folder renamed under the running app (its lock file goes with it): the app says so, makes the folder again
// at its name and takes the lock there at once, so a start from another session over the same folder hands its link
// to the running app instead of running beside it with a folder of its own.
TEST_F(QuitWaitsTest, ADataFolderRenamedUnderTheAppIsSaidAndTheNextStartStillFindsItHeld)
{
    const QString root = m_dir.path() + "/renamed-folder";
    AppRun first(root, m_web.url().toString());
    first.start();
    const QString lock = first.dataFolder() + "/.orvex-instance.lock";
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(lock); }, 20000)) << first.readOutput().constData();
    QThread::msleep(500);
    ASSERT_TRUE(QDir().rename(first.dataFolder(), first.dataFolder() + "-moved"));
    // Seen at once through the folder's watch; where the machine has no watch left to give (every inotify instance
    // taken by a busy run), by the slow check.
    ASSERT_TRUE(waitUntil([&] { return first.readOutput().contains("在 Orvex 執行中被移走或改名"); },
                          (DataFolderClaim::kLockCheckSeconds + 10) * 1000))
        << first.seen().constData();
    EXPECT_TRUE(QFile::exists(lock)) << "the lock was not taken again at the folder's name";

    const QString link = "vantrel-orvex://install/route/01J0RENAMEDFOLDER";
    AppRun second(root, m_web.url().toString());
    second.setRuntime(root + "/run-other-session");
    second.start({link});
    ASSERT_TRUE(second.waitForEnd(20000)) << second.readOutput().constData();
    EXPECT_EQ(second.exitCode(), 0) << second.readOutput().constData();
    ASSERT_TRUE(waitUntil([&] { return first.readOutput().contains("收到連結：" + link.toUtf8()); }, 10000))
        << first.seen().constData();
    first.signalAndWait(SIGTERM);
    EXPECT_EQ(first.exitCode(), 0);
}
