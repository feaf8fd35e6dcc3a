// The idle-sleep lock against a stand-in logind on a private dbus-daemon: the descriptor is held while wanted and
// closed on release, also when the release comes before logind's answer; without logind the app carries on.
#include "Orvex/Platform/SleepInhibitor.h"
#include "tests/support/TaskRunner.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace orvex;
using orvex::test::processEvents;
using orvex::test::waitUntil;

namespace {

// Answers Inhibit like logind: the write end of a pipe, so the test sees (POLLHUP on the read end) when every
// copy held by the client is closed.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~FakeLogind() override
    {
        for (int fd : readEnds)
            ::close(fd);
    }
    QStringList lastArguments;
    QList<int> readEnds;

    bool lockReleased(int index) const
    {
        pollfd p{readEnds.at(index), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        lastArguments = {what, who, why, mode};
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        readEnds.append(fds[0]);
        QDBusUnixFileDescriptor lock(fds[1]); // takes its own copy
        ::close(fds[1]);
        return lock;
    }
};

class SleepInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed (package dbus)";
        m_daemon.start(daemon, {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        ASSERT_TRUE(m_daemon.waitForStarted(5000));
        ASSERT_TRUE(m_daemon.waitForReadyRead(5000)) << "dbus-daemon printed no address";
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        m_client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, "sleep-client"));
        m_service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, "sleep-logind"));
        ASSERT_TRUE(m_client->isConnected());
        if (!(m_client->connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
            GTEST_SKIP() << "the private bus cannot pass file descriptors";
    }

    void TearDown() override
    {
        m_client.reset();
        m_service.reset();
        QDBusConnection::disconnectFromBus("sleep-client");
        QDBusConnection::disconnectFromBus("sleep-logind");
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(5000);
        }
    }

    void registerLogind()
    {
        ASSERT_TRUE(m_service->registerObject("/org/freedesktop/login1", &logind, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_service->registerService("org.freedesktop.login1"));
    }

    FakeLogind logind;
    QProcess m_daemon;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_client;
    std::unique_ptr<QDBusConnection> m_service;
};

} // namespace

TEST_F(SleepInhibitorTest, HoldsTheLockUntilReleased)
{
    registerLogind();
    SleepInhibitor inhibitor(*m_client);
    QSignalSpy held(&inhibitor, &SleepInhibitor::heldChanged);
    inhibitor.acquire(QStringLiteral("Orvex 路線模擬進行中"));
    inhibitor.acquire(QStringLiteral("again")); // already asked: no second lock
    ASSERT_TRUE(waitUntil([&] { return inhibitor.isHeld(); }));
    EXPECT_EQ(logind.lastArguments, (QStringList{"idle:sleep", "Orvex", "Orvex 路線模擬進行中", "block"}));
    ASSERT_EQ(logind.readEnds.size(), 1);
    processEvents();
    EXPECT_FALSE(logind.lockReleased(0)) << "the descriptor is still open while playing";

    inhibitor.release();
    EXPECT_FALSE(inhibitor.isHeld());
    EXPECT_TRUE(waitUntil([&] { return logind.lockReleased(0); }));
    EXPECT_EQ(held.count(), 2);

    inhibitor.acquire(QStringLiteral("resume"));
    ASSERT_TRUE(waitUntil([&] { return inhibitor.isHeld(); }));
    EXPECT_EQ(logind.readEnds.size(), 2);
}

TEST_F(SleepInhibitorTest, ReleaseBeforeTheAnswerDropsTheLockOnArrival)
{
    registerLogind();
    SleepInhibitor inhibitor(*m_client);
    inhibitor.acquire(QStringLiteral("short"));
    inhibitor.release();
    ASSERT_TRUE(waitUntil([&] { return logind.readEnds.size() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return logind.lockReleased(0); }));
    processEvents();
    EXPECT_FALSE(inhibitor.isHeld());
}

TEST_F(SleepInhibitorTest, CarriesOnWithoutLogind)
{
    SleepInhibitor inhibitor(*m_client); // nobody owns org.freedesktop.login1 on this bus
    inhibitor.acquire(QStringLiteral("no logind"));
    EXPECT_TRUE(inhibitor.isWanted());
    for (int i = 0; i < 20; ++i)
        processEvents();
    EXPECT_FALSE(inhibitor.isHeld());
    inhibitor.release();

    SleepInhibitor offline(QDBusConnection(QStringLiteral("not-connected")));
    offline.acquire(QStringLiteral("no bus"));
    offline.release();
    EXPECT_FALSE(offline.isHeld());
}

#include "SleepInhibitorTest.moc"
