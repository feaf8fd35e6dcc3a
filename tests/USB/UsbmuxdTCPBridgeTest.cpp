// The local TCP bridge through a fake usbmuxd to an echo on the device port: bytes both ways, loopback only,
// later clients, clean and idempotent stop, and the start failures.
#include "Orvex/USB/UsbmuxdTCPBridge.h"

#include "tests/support/FakeUsbmuxd.h"
#include "tests/support/TaskRunner.h"

#include <QFile>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

constexpr quint16 kRsdPort = 49152;

QByteArray echoThrough(QTcpSocket& socket, const QByteArray& payload)
{
    socket.write(payload);
    QByteArray received;
    waitUntil([&] {
        received += socket.readAll();
        return received.size() >= payload.size();
    });
    return received;
}

// The kernel's own list of listening TCP sockets: where the bridge listens, as "0100007F:C000".
QStringList listeningAddressesForPort(quint16 port)
{
    QStringList found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(table);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString suffix = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields[3] == "0A" && QString::fromLatin1(fields[1]).endsWith(suffix))
                found << QString::fromLatin1(fields[1]);
        }
    }
    return found;
}

} // namespace

TEST(UsbmuxdTCPBridgeTest, RelaysBothWaysOnLoopbackAndStopsCleanly)
{
    FakeUsbmuxd usbmuxd;
    usbmuxd.attach({4, "00008101-000A11112222001E", "USB"});
    usbmuxd.addEchoPort(kRsdPort);

    UsbmuxdTCPBridge bridge("00008101-000A11112222001E", kRsdPort, usbmuxd.socketPath());
    runTask(bridge.start());
    ASSERT_NE(bridge.localPort(), 0);
    EXPECT_EQ(listeningAddressesForPort(bridge.localPort()),
              QStringList{QStringLiteral("0100007F:%1").arg(bridge.localPort(), 4, 16, QLatin1Char('0')).toUpper()});
    EXPECT_EQ(usbmuxd.echoConnections(), 1); // the device connection exists before any client

    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, bridge.localPort());
    ASSERT_TRUE(waitUntil([&] { return first.state() == QAbstractSocket::ConnectedState; }));
    EXPECT_EQ(echoThrough(first, "ping through the cable"), QByteArray("ping through the cable"));
    const QByteArray big(300 * 1024, 'x');
    EXPECT_EQ(echoThrough(first, big).size(), big.size());

    // A second client gets its own device connection.
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, bridge.localPort());
    ASSERT_TRUE(waitUntil([&] { return second.state() == QAbstractSocket::ConnectedState; }));
    EXPECT_EQ(echoThrough(second, "second"), QByteArray("second"));
    EXPECT_EQ(bridge.relayedConnectionCount(), 2);
    EXPECT_EQ(usbmuxd.echoConnections(), 2);

    bridge.stop();
    EXPECT_TRUE(bridge.isStopped());
    EXPECT_TRUE(waitUntil([&] { return first.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(waitUntil([&] { return second.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(listeningAddressesForPort(bridge.localPort()).isEmpty());
    bridge.stop(); // idempotent

    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, bridge.localPort());
    EXPECT_TRUE(waitUntil([&] { return late.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_THROW(runTask(bridge.start()), UsbmuxdTCPBridge::Error);
}

TEST(UsbmuxdTCPBridgeTest, StartFailuresLeaveNothingBehind)
{
    FakeUsbmuxd usbmuxd;
    usbmuxd.attach({4, "PRESENT", "USB"});
    struct Row {
        const char* name;
        QString udid;
        QString socketPath;
    } rows[] = {
        {"unknown device", "ABSENT", usbmuxd.socketPath()},
        {"port not listening", "PRESENT", usbmuxd.socketPath()},
        {"no daemon", "PRESENT", "/nonexistent/usbmuxd"},
    };
    for (const Row& row : rows) {
        UsbmuxdTCPBridge bridge(row.udid, kRsdPort, row.socketPath);
        try {
            runTask(bridge.start());
            ADD_FAILURE() << row.name << ": started";
        } catch (const UsbmuxdTCPBridge::Error& error) {
            EXPECT_EQ(error.kind(), UsbmuxdTCPBridge::Error::Kind::usbmuxFailed) << row.name;
            EXPECT_TRUE(error.userMessage().contains("可能原因：")) << row.name;
        }
        EXPECT_EQ(bridge.localPort(), 0) << row.name;
        bridge.stop(); // safe after a failed start
        bridge.stop();
    }
}
