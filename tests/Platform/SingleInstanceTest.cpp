// One app per session: the first start listens, later starts hand their links over and a crashed run's socket is
// taken over. The second start runs on another thread here, as it would in its own process.
#include "Orvex/Platform/SingleInstance.h"

#include "Orvex/Platform/RuntimeDirectory.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <chrono>
#include <csignal>
#include <thread>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace orvex;

namespace {

// What a second start in another process does: claim, then hand over.
QFuture<std::pair<SingleInstance::Role, bool>> secondStart(const QString& dir, const QStringList& messages)
{
    return QtConcurrent::run([dir, messages] {
        SingleInstance other(QStringLiteral("app"), dir);
        const SingleInstance::Role role = other.claim();
        const bool sent = role == SingleInstance::Role::secondary && other.sendToPrimary(messages);
        return std::pair{role, sent};
    });
}

template<class T>
T waitFor(QFuture<T> future)
{
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return future.result();
}

// Raw bytes on the socket, as a misbehaving or hostile local process would send them; returns what came back.
QByteArray sendRaw(const QString& path, const QByteArray& bytes)
{
    return waitFor(QtConcurrent::run([path, bytes] {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(2000))
            return QByteArray("not connected");
        socket.write(bytes);
        socket.waitForBytesWritten(2000);
        QByteArray answer;
        while (socket.waitForReadyRead(2000))
            answer += socket.readAll();
        return answer + socket.readAll();
    }));
}

QStringList allMessages(const QSignalSpy& spy)
{
    QStringList all;
    for (const QList<QVariant>& call : spy)
        all += call.at(0).toStringList();
    return all;
}

} // namespace

TEST(SingleInstance, SecondStartHandsItsLinksToTheFirstInOrder)
{
    QTemporaryDir dir;
    SingleInstance first(QStringLiteral("app"), dir.path());
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    // Only this user may connect.
    EXPECT_EQ(QFileInfo(first.socketPath()).permissions() & (QFile::ReadOther | QFile::WriteOther |
                                                              QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions());
    QSignalSpy received(&first, &SingleInstance::messagesReceived);

    const QStringList links = {QStringLiteral("vantrel-orvex://route/import?rid=1"),
                               QStringLiteral("vantrel-orvex://poi/import?pid=2")};
    const auto [role, sent] = waitFor(secondStart(dir.path(), links));
    EXPECT_EQ(role, SingleInstance::Role::secondary);
    EXPECT_TRUE(sent);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).at(0).toStringList(), links);

    // A start without links still reaches the running app (it comes to the front), and a long list arrives whole,
    // in order, across as many hand-overs as it takes.
    received.clear();
    EXPECT_TRUE(waitFor(secondStart(dir.path(), {})).second);
    ASSERT_EQ(received.size(), 1);
    EXPECT_TRUE(received.at(0).at(0).toStringList().isEmpty());

    received.clear();
    QStringList many;
    for (int i = 0; i < 150; ++i)
        many << QStringLiteral("vantrel-orvex://route/import?rid=%1").arg(i);
    EXPECT_TRUE(waitFor(secondStart(dir.path(), many)).second);
    EXPECT_EQ(allMessages(received), many);
}

// Once its quit has begun the running app takes no links: a later start hears that it is ending, also while the
// ending app waits for a disk on its GUI thread, and once it has gone the start listens in its place.
TEST(SingleInstance, AnEndingAppTakesNoLinksAndSaysItIsEnding)
{
    QTemporaryDir dir;
    auto first = std::make_unique<SingleInstance>(QStringLiteral("app"), dir.path());
    ASSERT_EQ(first->claim(), SingleInstance::Role::primary);
    QSignalSpy received(first.get(), &SingleInstance::messagesReceived);
    first->setEnding();

    const QStringList links = {QStringLiteral("vantrel-orvex://route/import?rid=1")};
    QFuture<SingleInstance::Handover> start = QtConcurrent::run([&dir, links] {
        SingleInstance other(QStringLiteral("app"), dir.path());
        return other.claim() == SingleInstance::Role::secondary ? other.handOver(links, 3000)
                                                                : SingleInstance::Handover::failed;
    });
    // This thread turns no event loop meanwhile, as the ending app's does not while it waits for the disk.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (!start.isFinished() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(start.isFinished());
    EXPECT_EQ(start.result(), SingleInstance::Handover::ending) << "the blocked ending app did not answer";
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), 0);

    first.reset();
    SingleInstance next(QStringLiteral("app"), dir.path());
    EXPECT_EQ(next.claim(), SingleInstance::Role::primary);
}

// A running app that does not answer (stopped, or hung on its GUI thread) still has the links in its socket: the start
// hears that they went out unconfirmed, not that they failed, and the app takes them once it runs again. A batch
// after the unanswered one never went out.
TEST(SingleInstance, LinksHandedToAnAppThatDoesNotAnswerAreUnconfirmedAndTakenOnceItAnswers)
{
    for (const int count : {2, SingleInstance::maxMessagesPerConnection + 3}) {
        SCOPED_TRACE(count);
        QTemporaryDir dir;
        SingleInstance first(QStringLiteral("app"), dir.path());
        ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
        QSignalSpy received(&first, &SingleInstance::messagesReceived);
        QStringList links;
        for (int i = 0; i < count; ++i)
            links << QStringLiteral("vantrel-orvex://route/import?rid=%1").arg(i);
        // This thread turns no event loop meanwhile, as a stopped app's does not.
        QFuture<std::pair<SingleInstance::Handover, SingleInstance::Leftovers>> start = QtConcurrent::run([&dir, links] {
            SingleInstance other(QStringLiteral("app"), dir.path());
            SingleInstance::Leftovers left;
            const SingleInstance::Handover outcome = other.claim() == SingleInstance::Role::secondary
                                                         ? other.handOver(links, 500, &left)
                                                         : SingleInstance::Handover::failed;
            return std::pair{outcome, left};
        });
        start.waitForFinished();
        const auto [outcome, left] = start.result();
        EXPECT_EQ(outcome, SingleInstance::Handover::unanswered);
        EXPECT_EQ(left.unconfirmed, links.mid(0, SingleInstance::maxMessagesPerConnection));
        EXPECT_EQ(left.unsent, links.mid(SingleInstance::maxMessagesPerConnection));

        // Running again, it takes what went out, though the start has gone.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (received.isEmpty() && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(allMessages(received), left.unconfirmed);
    }
}

TEST(SingleInstance, TakesOverTheSocketOfACrashedRun)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("app.socket"));
    // A bound socket whose owner is gone: the file stays, nobody listens.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));

    SingleInstance instance(QStringLiteral("app"), dir.path());
    EXPECT_EQ(instance.claim(), SingleInstance::Role::primary);
    QSignalSpy received(&instance, &SingleInstance::messagesReceived);
    EXPECT_TRUE(waitFor(secondStart(dir.path(), {QStringLiteral("vantrel-orvex://x")})).second);
    EXPECT_EQ(received.size(), 1);
}

TEST(SingleInstance, DropsBrokenAndOversizedHandOversWhole)
{
    QTemporaryDir dir;
    SingleInstance instance(QStringLiteral("app"), dir.path());
    ASSERT_EQ(instance.claim(), SingleInstance::Role::primary);
    QSignalSpy received(&instance, &SingleInstance::messagesReceived);

    QByteArray tooMany;
    for (int i = 0; i <= SingleInstance::maxMessagesPerConnection; ++i)
        tooMany += "vantrel-orvex://x/" + QByteArray::number(i) + '\n';
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"cut off before the closing empty line", "vantrel-orvex://a\nvantrel-orvex://b"},
        {"one line longer than a link can be", QByteArray(SingleInstance::maxMessageBytes + 10, 'a')},
        {"more links than one hand-over may carry", tooMany + '\n'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray answer = sendRaw(instance.socketPath(), c.bytes);
        EXPECT_FALSE(answer.startsWith("ok"));
        QCoreApplication::processEvents();
        EXPECT_EQ(received.size(), 0);
    }

    // The server is still there for a proper hand-over afterwards.
    EXPECT_EQ(sendRaw(instance.socketPath(), "vantrel-orvex://fine\n\n"), QByteArray("ok\n"));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).at(0).toStringList(), QStringList{QStringLiteral("vantrel-orvex://fine")});
}

TEST(SingleInstance, UsesTheRuntimeFolderOnlyWhenItIsTheUsersOwnAndClosed)
{
    QTemporaryDir home;
    QTemporaryDir runtime;
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    const QString fallback = home.filePath(QStringLiteral("data/com.kestrand.Orvex/run"));
    const QString open = runtime.filePath(QStringLiteral("open"));
    const QString closed = runtime.filePath(QStringLiteral("closed"));
    const QString link = runtime.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QDir().mkdir(open) && QDir().mkdir(closed));
    ::chmod(QFile::encodeName(open).constData(), 01777); // a shared /tmp-like folder
    ::chmod(QFile::encodeName(closed).constData(), 0700);
    ASSERT_TRUE(QFile::link(closed, link));

    const struct {
        const char* name;
        QString runtime;
        QString expected;
    } cases[] = {
        {"private runtime folder", closed, closed + QStringLiteral("/com.kestrand.Orvex")},
        {"world-writable runtime folder", open, fallback},
        {"a link to a private folder", link, fallback},
        {"unset", QString(), fallback},
        {"relative", QStringLiteral("run"), fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.runtime));
        EXPECT_EQ(AppPaths::runtimeDirectory(), c.expected);
        EXPECT_TRUE(AppPaths::isPrivateDirectory(c.expected));
        SingleInstance instance(QStringLiteral("app"));
        EXPECT_EQ(QFileInfo(instance.socketPath()).absolutePath(), c.expected);
    }
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    qputenv("XDG_DATA_HOME", oldData);
}

TEST(SingleInstance, HandsNothingToAListenerOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a listener as another user";
    // In /tmp itself: the other user must be able to reach the folder, whatever TMPDIR says.
    QTemporaryDir dir(QStringLiteral("/tmp/orvex-other-user-XXXXXX"));
    ::chmod(QFile::encodeName(dir.path()).constData(), 01777);
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("app.socket")));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another user's process listening at our name, answering every hand-over as the app would.
        ::alarm(20);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0)
            ::_exit(3);
        ::chmod(path.constData(), 0777);
        (void)!::write(ready[1], "r", 1);
        for (;;) {
            const int peer = ::accept(fd, nullptr, nullptr);
            if (peer < 0)
                ::_exit(4);
            char buffer[4096];
            (void)!::read(peer, buffer, sizeof buffer);
            (void)!::write(peer, "ok\n", 3);
            ::close(peer);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's listener did not start";
    ::close(ready[0]);

    SingleInstance instance(QStringLiteral("app"), dir.path());
    EXPECT_EQ(instance.claim(), SingleInstance::Role::failed);
    EXPECT_FALSE(instance.sendToPrimary({QStringLiteral("vantrel-orvex://route/import?rid=secret")}, 2000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}
