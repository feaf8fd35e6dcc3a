// Dialing TCP: numeric IPv4/IPv6, names, malformed addresses, refused ports, and data both ways.
#include "Orvex/Platform/SocketByteStream.h"
#include "tests/support/TaskRunner.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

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
