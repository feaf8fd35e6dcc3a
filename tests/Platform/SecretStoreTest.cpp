// The keychain seam against a real gnome-keyring on a private session bus.
#include "Orvex/Platform/SecretStore.h"
#include "Orvex/Platform/UnixSignalWatcher.h"

#include "tests/support/PrivateDBusSession.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/PromptingSecretService.h"
#include "tests/support/TaskRunner.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

using namespace orvex;

namespace {

class SecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        if (!testsupport::PrivateSecretService::ensureRunning(&why))
            GTEST_SKIP() << "no Secret Service: " << why.toStdString();
        // A service name of its own keeps runs in one process apart.
        service = QStringLiteral("com.kestrand.Orvex.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    QString service;
};

} // namespace

TEST_F(SecretStoreTest, StoresReplacesLooksUpAndRemovesBinarySecrets)
{
    QByteArray secret;
    for (int i = 0; i < 64; ++i)
        secret.append(char(i * 7)); // includes 0x00 and bytes that are not UTF-8
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("A")), std::nullopt);

    SecretStore::store(service, QStringLiteral("A"), secret, QStringLiteral("Orvex test"));
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("A")), secret);
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("B")), std::nullopt);

    SecretStore::store(service, QStringLiteral("A"), QByteArray("second"), QStringLiteral("Orvex test"));
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("A")), QByteArray("second"));

    EXPECT_TRUE(SecretStore::remove(service, QStringLiteral("A")));
    EXPECT_FALSE(SecretStore::remove(service, QStringLiteral("A")));
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("A")), std::nullopt);
}

TEST_F(SecretStoreTest, RemoveAllClearsOnlyTheGivenService)
{
    const QString other = service + QStringLiteral(".other");
    SecretStore::store(service, QStringLiteral("one"), "1", QStringLiteral("t"));
    SecretStore::store(service, QStringLiteral("two"), "2", QStringLiteral("t"));
    SecretStore::store(other, QStringLiteral("one"), "x", QStringLiteral("t"));
    EXPECT_TRUE(SecretStore::removeAll(service));
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("one")), std::nullopt);
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("two")), std::nullopt);
    EXPECT_EQ(SecretStore::lookup(other, QStringLiteral("one")), QByteArray("x"));
    EXPECT_FALSE(SecretStore::removeAll(service));
    SecretStore::removeAll(other);
}

// Once interrupted (a quit signal), every call of the GUI thread fails at once as unavailable, even against a keyring
// that answers, and nothing stored is touched; a background call (the save of a token pair the quit waits for) still
// lands; a resumed store works as before.
TEST_F(SecretStoreTest, AfterAnInterruptionTheGuiThreadsCallsFailAtOnceUntilResumed)
{
    SecretStore::store(service, QStringLiteral("A"), "kept", QStringLiteral("Orvex test"));
    SecretStore::interrupt();
    // The other tests of this process find the store as it was, whatever fails here.
    struct ResumeAtEnd {
        ~ResumeAtEnd() { SecretStore::resume(); }
    } resumeAtEnd;
    const std::function<void()> calls[] = {
        [&] { SecretStore::store(service, QStringLiteral("A"), "lost", QStringLiteral("Orvex test")); },
        [&] { SecretStore::lookup(service, QStringLiteral("A")); },
        [&] { SecretStore::remove(service, QStringLiteral("A")); },
        [&] { SecretStore::removeAll(service); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "a call went through after the interruption";
        } catch (const SecretStoreError& error) {
            EXPECT_EQ(error.kind(), SecretStoreError::Kind::unavailable);
        }
    }
    bool savedInBackground = false;
    std::thread([&] {
        try {
            SecretStore::store(service, QStringLiteral("B"), "saved while quitting", QStringLiteral("Orvex test"));
            savedInBackground = true;
        } catch (const SecretStoreError&) {
        }
    }).join();
    EXPECT_TRUE(savedInBackground);
    SecretStore::resume();
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("A")), QByteArray("kept"));
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("B")), QByteArray("saved while quitting"));
    EXPECT_TRUE(SecretStore::removeAll(service));
}

// The keyring daemon restarts under a running app: the new daemon knows none of the sessions the old one opened, so the
// first call with the old session meets "no such session". The store reaches the new daemon all the same, and the next
// read finds what it stored.
TEST_F(SecretStoreTest, AStoreAfterTheKeyringRestartedReachesTheNewDaemon)
{
    // A session opened with the daemon that is about to go.
    SecretStore::store(service, QStringLiteral("A"), "before", QStringLiteral("Orvex test"));
    ASSERT_EQ(SecretStore::lookup(service, QStringLiteral("A")), QByteArray("before"));
    QString why;
    ASSERT_TRUE(testsupport::PrivateSecretService::restartKeyring(&why)) << why.toStdString();

    try {
        SecretStore::store(service, QStringLiteral("A"), "after", QStringLiteral("Orvex test"));
    } catch (const SecretStoreError& error) {
        FAIL() << "the store did not reach the new daemon: " << error.userMessage().toStdString();
    }
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("A")), QByteArray("after"));
    EXPECT_TRUE(SecretStore::removeAll(service));
}

TEST(SecretStoreUnavailableTest, NoSessionBusIsAnUnavailableError)
{
    // A child process without any session bus: the store must report "unavailable", not crash or hang.
    if (qEnvironmentVariable("ORVEX_SECRET_STORE_CHILD") == QLatin1String("1")) {
        try {
            SecretStore::lookup(QStringLiteral("com.kestrand.Orvex.test"), QStringLiteral("x"));
            ::_exit(2);
        } catch (const SecretStoreError& e) {
            ::_exit(e.kind() == SecretStoreError::Kind::unavailable ? 0 : 3);
        }
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVEX_SECRET_STORE_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/orvex-bus"));
    env.remove(QStringLiteral("DISPLAY"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SecretStoreUnavailableTest.NoSessionBusIsAnUnavailableError")});
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
}

namespace {

// Holds the Secret Service's name and never answers: a keyring call waits on it as on a prompt left open.
class SilentSecretService : public QDBusVirtualObject {
public:
    std::atomic<int> calls{0};
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override
    {
        ++calls;
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};

} // namespace

// A quit signal that comes while the GUI thread waits in a keyring call: the call ends as unavailable, the event
// loop sees the quit, and the process leaves at once instead of when the service would have let go.
TEST(SecretStoreQuitTest, AQuitSignalEndsAKeyringCallWaitingOnTheGuiThread)
{
    if (qEnvironmentVariable("ORVEX_SECRET_STORE_CHILD") == QLatin1String("quit")) {
        UnixSignalWatcher watcher;
        bool told = false;
        QObject::connect(&watcher, &UnixSignalWatcher::terminationRequested, [&told] { told = true; });
        int outcome = 2;
        QTimer::singleShot(0, [&outcome] {
            try {
                SecretStore::lookup(QStringLiteral("com.kestrand.Orvex.test"), QStringLiteral("x"));
                outcome = 3;
            } catch (const SecretStoreError& e) {
                outcome = e.kind() == SecretStoreError::Kind::unavailable ? 0 : 4;
            }
        });
        QCoreApplication::exec();
        ::_exit(told ? outcome : 5);
    }

    test::PrivateDBusSession bus;
    if (!bus.isRunning())
        GTEST_SKIP() << bus.whyNot().toStdString();
    QDBusConnection connection = bus.connect(QStringLiteral("silent-secrets"));
    SilentSecretService service;
    ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/"), &service, QDBusConnection::SubPath));
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.secrets")));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVEX_SECRET_STORE_CHILD"), QStringLiteral("quit"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SecretStoreQuitTest.AQuitSignalEndsAKeyringCallWaitingOnTheGuiThread")});
    ASSERT_TRUE(child.waitForStarted(10000));
    // The child's GUI thread is in the call once the service has heard from it.
    ASSERT_TRUE(test::waitUntil([&] { return service.calls > 0; }, 20000))
        << child.readAllStandardError().toStdString();

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    child.terminate();
    // Unanswered, the call would hold the child for the bus's 25 s reply time-out.
    ASSERT_TRUE(child.waitForFinished(10000)) << "still running " << sinceSignal.elapsed() << " ms after SIGTERM";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    std::cout << "left " << sinceSignal.elapsed() << " ms after SIGTERM\n";
    connection.unregisterService(QStringLiteral("org.freedesktop.secrets"));
    connection.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
}

// A desktop that logs in without the keyring's password (automatic or fingerprint login) leaves it locked since its
// daemon started: such a daemon still knows an item by its service and account. The item is found (an unlock prompt
// offered: here it fails, as one dismissed), told apart from no item without a prompt, left where it is by a
// removal that could not reach it, and read once the keyring is unlocked. Items stored as ever are found.
TEST_F(SecretStoreTest, AnItemOfAKeyringLockedSinceItsStartIsFoundAndReadOnceUnlocked)
{
    SecretStore::store(service, QStringLiteral("A"), "kept", QStringLiteral("Orvex test"));
    QString why;
    ASSERT_TRUE(testsupport::PrivateSecretService::restartKeyring(
        &why, testsupport::PrivateSecretService::KeyringStart::locked))
        << why.toStdString();
    struct UnlockAtEnd {
        ~UnlockAtEnd() { testsupport::PrivateSecretService::unlock(); }
    } unlockAtEnd;

    EXPECT_EQ(SecretStore::itemState(service, QStringLiteral("A")), SecretStore::ItemState::locked);
    EXPECT_EQ(SecretStore::itemState(service, QStringLiteral("B")), SecretStore::ItemState::none);
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("A")), std::nullopt);
    try {
        SecretStore::remove(service, QStringLiteral("A"));
        ADD_FAILURE() << "a removal the locked keyring did not take reported success";
    } catch (const SecretStoreError& error) {
        EXPECT_EQ(error.kind(), SecretStoreError::Kind::locked) << error.userMessage().toStdString();
    }

    ASSERT_TRUE(testsupport::PrivateSecretService::unlock(&why)) << why.toStdString();
    EXPECT_EQ(SecretStore::itemState(service, QStringLiteral("A")), SecretStore::ItemState::unlocked);
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("A")), QByteArray("kept"));
    EXPECT_TRUE(SecretStore::removeAll(service));
}


// The keyring goes (killed, or restarted by the desktop) while its unlock prompt is up: the call waiting on the prompt
// ends then, and is made once more against the daemon that owns the service's name now, instead of waiting for the
// rest of the run.
TEST(SecretStoreGoneDaemonTest, ACallWaitingOnAPromptEndsWhenItsDaemonGoesAndReachesTheNextOne)
{
    if (qEnvironmentVariable("ORVEX_SECRET_STORE_CHILD") == QLatin1String("prompt")) {
        try {
            const std::optional<QByteArray> found =
                SecretStore::lookup(QStringLiteral("com.kestrand.Orvex.test"), QStringLiteral("x"));
            ::_exit(found ? 3 : 0);
        } catch (const SecretStoreError& e) {
            std::cerr << e.userMessage().toStdString() << '\n';
            ::_exit(4);
        }
    }

    test::PrivateDBusSession bus;
    if (!bus.isRunning())
        GTEST_SKIP() << bus.whyNot().toStdString();
    const QString name = QStringLiteral("org.freedesktop.secrets");
    std::optional<QDBusConnection> first = bus.connect(QStringLiteral("prompting-secrets"));
    test::PromptingSecretService prompting(true);
    ASSERT_TRUE(first->registerVirtualObject(QStringLiteral("/"), &prompting, QDBusConnection::SubPath));
    ASSERT_TRUE(first->registerService(name));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVEX_SECRET_STORE_CHILD"), QStringLiteral("prompt"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SecretStoreGoneDaemonTest.*")});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(test::waitUntil([&] { return prompting.prompts > 0; }, 20000))
        << child.readAllStandardError().toStdString();

    // The next daemon waits in the name's queue, so the name passes straight to it as the first one goes.
    QDBusConnection next = bus.connect(QStringLiteral("next-secrets"));
    test::PromptingSecretService empty(false);
    ASSERT_TRUE(next.registerVirtualObject(QStringLiteral("/"), &empty, QDBusConnection::SubPath));
    next.interface()->registerService(name, QDBusConnectionInterface::QueueService,
                                      QDBusConnectionInterface::DontAllowReplacement);
    // Gone as a killed daemon goes: its connection with it.
    first->unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    first.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("prompting-secrets"));

    // The prompt would otherwise hold the call until the test's own time-out. The next daemon answers from this
    // thread's event loop, which the wait keeps running.
    ASSERT_TRUE(test::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 20000))
        << "the call still waits on a prompt (" << prompting.prompts << " shown by the gone daemon, " << empty.prompts
        << " by the next): " << child.readAllStandardError().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    EXPECT_GT(empty.searches, 0);
    next.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
}

// The run ends while a background call waits on the unlock prompt it opened: the prompt is dismissed, as its own 取消
// would, rather than left on the screen with nobody waiting; the call ends as unavailable and so does any call after
// it. A daemon that never answers the dismissal holds the end only for a moment.
TEST(SecretStoreRunEndTest, TheEndOfTheRunDismissesAPromptACallStillWaitsOn)
{
    if (qEnvironmentVariable("ORVEX_SECRET_STORE_CHILD") == QLatin1String("run-end")) {
        std::atomic<int> outcome{2};
        std::thread waiting([&outcome] {
            try {
                SecretStore::lookup(QStringLiteral("com.kestrand.Orvex.test"), QStringLiteral("x"));
                outcome = 3;
            } catch (const SecretStoreError& e) {
                outcome = e.kind() == SecretStoreError::Kind::unavailable ? 0 : 4;
            }
        });
        // The parent says when its service shows the prompt.
        std::string line;
        std::getline(std::cin, line);
        QElapsedTimer ending;
        ending.start();
        const bool settled = SecretStore::endCalls(10);
        waiting.join();
        std::cout << "ended in " << ending.elapsed() << " ms" << std::endl;
        if (!settled || outcome != 0)
            ::_exit(10 + outcome);
        try {
            SecretStore::lookup(QStringLiteral("com.kestrand.Orvex.test"), QStringLiteral("x"));
            ::_exit(20);
        } catch (const SecretStoreError& e) {
            ::_exit(e.kind() == SecretStoreError::Kind::unavailable ? 0 : 21);
        }
    }

    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the daemon takes the dismissal" : "the daemon hangs");
        test::PrivateDBusSession bus;
        if (!bus.isRunning())
            GTEST_SKIP() << bus.whyNot().toStdString();
        QDBusConnection connection = bus.connect(QStringLiteral("prompting-secrets"));
        test::PromptingSecretService prompting(true, answers);
        ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/"), &prompting, QDBusConnection::SubPath));
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.secrets")));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVEX_SECRET_STORE_CHILD"), QStringLiteral("run-end"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SecretStoreRunEndTest.*")});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(test::waitUntil([&] { return prompting.prompts > 0; }, 20000))
            << child.readAllStandardError().toStdString();
        child.write("end\n");
        // The child's end waits on this thread's service, whose answers need the event loop the wait keeps running.
        ASSERT_TRUE(test::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 20000))
            << "the end of the run still waits: " << child.readAllStandardError().toStdString();
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        EXPECT_EQ(prompting.dismissals, 1);
        std::cout << child.readAllStandardOutput().toStdString();
        connection.unregisterService(QStringLiteral("org.freedesktop.secrets"));
        connection.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    }
}
