// Lines for the log panel from below the log store: kept until a receiver takes them, each delivered once, on the
// receiver's thread; and the mDNS daemon's absence among them.
#include "Orvex/Platform/Bonjour.h"
#include "Orvex/Platform/LogPanelRelay.h"
#include "Orvex/Platform/SystemLog.h"
#include "tests/support/TaskRunner.h"

#include <gtest/gtest.h>

#include <QThread>

#include <cstdlib>

namespace orvex {
namespace {

// Attached for its lifetime, like the app's log store; records what reached it and on which thread.
class Receiver : public QObject {
public:
    Receiver()
    {
        LogPanelRelay::attach(this, [this](LogPanelRelay::Level level, const QString& message) {
            levels.append(level);
            take(message);
        });
    }
    ~Receiver() override { LogPanelRelay::detach(this); }

    QStringList lines;
    QList<LogPanelRelay::Level> levels;
    bool allOnOwnThread = true;

private:
    void take(const QString& message)
    {
        lines.append(message);
        allOnOwnThread = allOnOwnThread && QThread::currentThread() == thread();
    }
};

// Takes whatever earlier tests of this process left waiting.
void drainWaiting()
{
    Receiver drain;
}

TEST(LogPanelRelay, LinesWaitForTheReceiverAndReachItOnceInOrder)
{
    drainWaiting();
    LogPanelRelay::warn(QStringLiteral("one"));
    LogPanelRelay::warn(QStringLiteral("two"));
    {
        Receiver receiver;
        EXPECT_EQ(receiver.lines, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
        LogPanelRelay::warn(QStringLiteral("three"));
        EXPECT_EQ(receiver.lines.size(), 3);
        // News that a fault is over keeps its level: it does not read as another warning.
        LogPanelRelay::info(lcGeneral(), QStringLiteral("over"));
        ASSERT_EQ(receiver.lines.size(), 4);
        EXPECT_EQ(receiver.levels, (QList<LogPanelRelay::Level>{LogPanelRelay::Level::warn, LogPanelRelay::Level::warn,
                                                                LogPanelRelay::Level::warn, LogPanelRelay::Level::info}));
        receiver.lines.removeLast();

        // A line posted on another thread arrives on the receiver's.
        QThread* poster = QThread::create([] { LogPanelRelay::warn(QStringLiteral("from a pool thread")); });
        poster->start();
        poster->wait();
        delete poster;
        ASSERT_TRUE(test::waitUntil([&] { return receiver.lines.size() == 4; }));
        EXPECT_EQ(receiver.lines.last(), QStringLiteral("from a pool thread"));
        EXPECT_TRUE(receiver.allOnOwnThread);
    }
    // Gone receiver: the next line waits for the next one, which alone gets it.
    LogPanelRelay::warn(QStringLiteral("after"));
    Receiver next;
    EXPECT_EQ(next.lines, QStringList{QStringLiteral("after")});
}

TEST(LogPanelRelay, WithoutAReceiverOnlyTheFirstLinesAreKept)
{
    drainWaiting();
    SystemLogCapture quiet;
    for (int i = 0; i < LogPanelRelay::kWaitingLimit + 50; ++i)
        LogPanelRelay::warn(QString::number(i));
    Receiver receiver;
    ASSERT_EQ(receiver.lines.size(), LogPanelRelay::kWaitingLimit);
    EXPECT_EQ(receiver.lines.first(), QStringLiteral("0"));
}

// No system bus, so no avahi-daemon: every browse of a scan fails alike, and the panel hears of it once.
TEST(LogPanelRelay, AnUnreachableMDNSDaemonIsToldInThePanelOnce)
{
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvex-no-bus", 1);
    drainWaiting();
    SystemLogCapture log;
    Receiver receiver;
    for (const char* type : {"_remotepairing._tcp", "_apple-mobdev2._tcp", "_remotepairing._tcp"}) {
        EXPECT_THROW(test::runTask(browseBonjourInstances(QString::fromLatin1(type), QStringLiteral("local"), 1, 0.2)),
                     BonjourError);
    }
    ASSERT_TRUE(test::waitUntil([&] { return !receiver.lines.isEmpty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(receiver.lines.size(), 1) << receiver.lines.join(u'\n').toStdString();
    EXPECT_TRUE(receiver.lines[0].startsWith(QStringLiteral("[Bonjour] 無法連上 avahi-daemon：")))
        << receiver.lines[0].toStdString();
    // The system log keeps its line per browse.
    int systemLines = 0;
    for (const SystemLogCapture::Line& line : log.lines())
        systemLines += line.message.contains(QStringLiteral("無法連上 avahi-daemon")) ? 1 : 0;
    EXPECT_EQ(systemLines, 3);
}

} // namespace
} // namespace orvex
