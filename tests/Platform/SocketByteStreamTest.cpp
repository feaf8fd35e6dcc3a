// Dialing TCP: numeric IPv4/IPv6, names, malformed addresses, refused ports (and the retries of a port that
// opens late), and data both ways.
#include "Orvex/Platform/SocketByteStream.h"
#include "tests/support/TaskRunner.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <optional>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace orvex;
using namespace orvex::test;

namespace {
QString connectFailure(const QString& host, quint16 port)
{
    try {
        runTask(SocketByteStream::connect(host, port, 5.0));
    } catch (const SocketConnectError& error) {
        return error.userMessage();
    }
    return "<connected>";
}
} // namespace

TEST(SocketByteStream, DialsAndCarriesBytes)
{
    struct Case {
        QHostAddress listen;
        QString host;
    } cases[] = {{QHostAddress::LocalHost, "127.0.0.1"}, {QHostAddress::LocalHostIPv6, "::1"}, {QHostAddress::LocalHost, "localhost"}};
    for (const auto& c : cases) {
        QTcpServer server;
        if (!server.listen(c.listen, 0)) {
            ADD_FAILURE() << "cannot listen for " << c.host.toStdString();
            continue;
        }
        auto stream = runTask(SocketByteStream::connect(c.host, server.serverPort(), 5.0));
        ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); })) << c.host.toStdString();
        // Small writes leave at once (a tunnel's packets would otherwise wait for the peer's delayed ACK).
        int noDelay = 0;
        socklen_t length = sizeof noDelay;
        ASSERT_EQ(getsockopt(stream->descriptor(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
        EXPECT_NE(noDelay, 0) << c.host.toStdString();
        QTcpSocket* peer = server.nextPendingConnection();
        runTask(stream->write("ping"));
        ASSERT_TRUE(waitUntil([&] { return peer->bytesAvailable() >= 4; }));
        EXPECT_EQ(peer->readAll(), "ping");
        peer->write("pong");
        EXPECT_EQ(runTask(stream->read(16, 5.0)), "pong");
        peer->disconnectFromHost();
        EXPECT_TRUE(runTask(stream->read(16, 5.0)).isEmpty()) << "end of stream";
        stream->close();
    }
}

TEST(SocketByteStream, Failures)
{
    EXPECT_TRUE(connectFailure("fe80::zz", 1).startsWith("無法解析位址 fe80::zz")) << "no connect attempt for a bad address";
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    EXPECT_TRUE(connectFailure("127.0.0.1", port).startsWith(QStringLiteral("無法連線到 127.0.0.1:%1：").arg(port)));
    EXPECT_TRUE(SocketByteStream::isNumericIPv6Route("fe80::1%lo"));
    EXPECT_FALSE(SocketByteStream::isNumericIPv6Route("192.168.2.1"));
    // A zone names the interface: the loopback's zone is accepted by the numeric route.
    EXPECT_TRUE(connectFailure("fe80::1%lo", port).startsWith("無法連線到 [fe80::1%lo]"));
}

// A service may be announced a moment before its listener is up: connectWhenListening tries a refused port again
// every half second on its clock, and gives up with a time-out only at the deadline.
TEST(SocketByteStream, ARefusedPortIsTriedAgainUntilTheDeadline)
{
    // A numeric address: no lookup off the thread, so each attempt happens at its virtual instant.
    QTcpServer reserve;
    ASSERT_TRUE(reserve.listen(QHostAddress::LocalHostIPv6, 0));
    const quint16 port = reserve.serverPort();
    reserve.close();
    const struct {
        const char* name;
        std::optional<double> opensAfter;
    } cases[] = {{"opens after 2 s", 2.0}, {"never opens", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        QTcpServer server;
        auto run = launchTask(SocketByteStream::connectWhenListening("::1", port, 8.0, clock));
        while (clock.now() < 7.95) {
            if (c.opensAfter && !server.isListening() && clock.now() >= *c.opensAfter - 1e-9) {
                ASSERT_TRUE(server.listen(QHostAddress::LocalHostIPv6, port));
            }
            advanceAndSettle(clock, 0.1);
            if (run->done)
                break;
        }
        if (c.opensAfter) {
            auto stream = awaitLaunched(run);
            EXPECT_LE(clock.now(), *c.opensAfter + 0.6) << "the next attempt after the listener came up";
            stream->close();
            continue;
        }
        EXPECT_FALSE(run->done);
        advanceAndSettle(clock, 0.1);
        try {
            awaitLaunched(run);
            ADD_FAILURE() << "connected to a closed port";
        } catch (const TimeoutError& error) {
            EXPECT_EQ(error.userMessage(), QStringLiteral("連線到 [::1]:%1 逾時").arg(port));
        }
    }
    // Anything but a refusal ends at once.
    VirtualClock clock;
    EXPECT_THROW(runTask(SocketByteStream::connectWhenListening("fe80::zz", 1, 8.0, clock)), SocketConnectError);
}
