// The pre-shared-key TLS tunnels against real TLS peers in a private network namespace: gnutls-serv that accepts
// only the one-byte identity 00, openssl s_server scripted as the device's CDTunnel end, and the whole road through
// the user-space TCP to the kernel's TCP behind a TUN device.
#include "Orvex/Pairing/PairingPacketCodec.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SocketByteStream.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Tunnels/CoreDevicePSKTunnel.h"
#include "Orvex/Tunnels/TCPPSKTunnel.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"

#include "tests/support/ExpectDeviceError.h"
#include "tests/support/KernelTunPeer.h"
#include "tests/support/PipedPeer.h"
#include "tests/support/TaskRunner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>

using namespace orvex;
using namespace orvex::test;

namespace {

constexpr quint16 kPort = 7443;
const QByteArray kPskHex = "8f1e0a6b2c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7";
const QByteArray kPsk = QByteArray::fromHex(kPskHex);

QByteArray cdFrame(const QByteArray& body, const QByteArray& magic = "CDTunnel")
{
    QByteArray frame = magic;
    frame.append(char((body.size() >> 8) & 0xFF));
    frame.append(char(body.size() & 0xFF));
    return frame + body;
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// An IPv6 packet with `payload` bytes after the header; the transport looks at the length field only.
QByteArray ipv6Packet(int payload, char fill)
{
    QByteArray packet(40, '\0');
    packet[0] = char(0x60);
    packet[4] = char((payload >> 8) & 0xFF);
    packet[5] = char(payload & 0xFF);
    packet[6] = char(6);
    return packet + QByteArray(payload, fill);
}

// Starts a coroutine and lets the test drive peers while it runs.
// The test thread inside a fresh network namespace with only loopback up; peers started from it stay inside.
class PrivateLoopback {
public:
    bool enter()
    {
        m_namespace = PrivateNetworkNamespace::enter(&why);
        return m_namespace && runIp(QStringLiteral("link set lo up"), &why);
    }
    QString why;

private:
    std::unique_ptr<PrivateNetworkNamespace> m_namespace;
};

// openssl s_server as the device's tunnel listener: any identity, the tunnel's two suites, plaintext on pipes.
bool startScriptedDevice(PipedPeer& device, quint16 port = kPort)
{
    const bool started = device.start(
        QStringLiteral("openssl"),
        {"s_server", "-accept", QStringLiteral("[::1]:%1").arg(port), "-nocert", "-psk", QString::fromLatin1(kPskHex),
         "-tls1_2", "-cipher", "PSK-AES128-GCM-SHA256:PSK-CHACHA20-POLY1305", "-quiet"},
        true);
    return started && waitForTcpListener(port);
}

// gnutls-serv echoing back what it decrypts; its PSK file holds only the identity 00 ('#' marks hex).
bool startGnutlsEcho(PipedPeer& server, const QTemporaryDir& dir)
{
    QFile file(dir.filePath("psk.txt"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#00:" + kPskHex + "\n");
    file.close();
    const bool started = server.start(
        QStringLiteral("gnutls-serv"),
        {"--echo", "-p", QString::number(kPort), "--pskpasswd", file.fileName(), "--priority",
         "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+PSK:-CIPHER-ALL:+AES-128-GCM:+CHACHA20-POLY1305"},
        false);
    return started && waitForTcpListener(kPort);
}

QCoro::Task<QList<QByteArray>> receivePackets(std::shared_ptr<PacketTransport> transport, int count)
{
    QList<QByteArray> packets;
    while (packets.size() < count) {
        std::optional<QByteArray> packet = co_await transport->incomingPackets().receive(5.0);
        if (!packet)
            break;
        packets.append(*packet);
    }
    co_return packets;
}

#define ENTER_PRIVATE_LOOPBACK(loopback, ...)                                                                        \
    do {                                                                                                             \
        const QString why = pipedPeerSkipReason({__VA_ARGS__});                                                      \
        if (!why.isEmpty())                                                                                          \
            GTEST_SKIP() << why.toStdString();                                                                       \
        ASSERT_TRUE(loopback.enter()) << loopback.why.toStdString();                                                 \
    } while (0)

} // namespace

TEST(CDTunnelReply, BothRoadsReadTheirMembersWithTheirFallBacks)
{
    struct Case {
        const char* name;
        QJsonObject reply;
        TCPPSKTunnel::CDTunnelParameters tcp;
        CoreDevicePSKTunnel::ReplyValues usb;
    };
    const QJsonObject client{{"address", "fd00::a"}, {"mtu", 1400}};
    const Case cases[] = {
        {"empty object", {}, {"fd00::1", "fd00::2", 58783, 1500}, {"fd00::1", "fd00::2", 58783, 1500}},
        {"everything given",
         {{"clientParameters", client}, {"serverAddress", "fd00::b"}, {"serverRSDPort", 60000}, {"mtu", 1280}},
         {"fd00::a", "fd00::b", 60000, 1400},
         {"fd00::a", "fd00::b", 60000, 1400}},
        {"top-level mtu only",
         {{"clientParameters", QJsonObject{{"address", "fd00::a"}}}, {"mtu", 1280}},
         {"fd00::a", "fd00::2", 58783, 1280},
         {"fd00::a", "fd00::2", 58783, 1500}},
        {"address instead of serverAddress",
         {{"address", "fd00::c"}},
         {"fd00::1", "fd00::c", 58783, 1500},
         {"fd00::1", "fd00::2", 58783, 1500}},
        {"mistyped members",
         {{"clientParameters", "x"}, {"serverRSDPort", "58000"}, {"mtu", 1280.5}, {"serverAddress", 7}},
         {"fd00::1", "fd00::2", 58783, 1500},
         {"fd00::1", "fd00::2", 58783, 1500}},
        {"port beyond 16 bits", {{"serverRSDPort", 70000}}, {"fd00::1", "fd00::2", 58783, 1500},
         {"fd00::1", "fd00::2", 58783, 1500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TCPPSKTunnel::readReply(c.reply), c.tcp);
        EXPECT_EQ(CoreDevicePSKTunnel::readReply(c.reply), c.usb);
    }
    EXPECT_EQ(TCPPSKTunnel::handshakeRequestFrame(),
              cdFrame(R"({"mtu":16000,"type":"clientHandshakeRequest"})"));
}

// gnutls-serv knows only identity 00 (and the tunnel's suites), so getting past the TLS handshake proves the identity
// byte; it never answers the CDTunnel request, which then runs into its time-out on virtual time. A wrong key fails
// the connection itself.
TEST(PSKTunnel, TheStrictServerAcceptsIdentityZeroAndRefusesAWrongKey)
{
    PrivateLoopback loopback;
    ENTER_PRIVATE_LOOPBACK(loopback, "gnutls-serv");
    QTemporaryDir dir;
    PipedPeer server;
    ASSERT_TRUE(startGnutlsEcho(server, dir)) << server.error().toStdString() << server.log().toStdString();

    for (const bool usbRoad : {true, false}) {
        SCOPED_TRACE(usbRoad ? "USB road" : "TCP tunnel");
        SystemLogCapture log;
        VirtualClock clock;
        TCPPSKTunnel tunnel(clock);
        auto run = usbRoad ? launchTask([](Clock* c) -> QCoro::Task<> {
            co_await establishPSKTunnel(QStringLiteral("::1"), kPort, kPsk, *c);
        }(&clock))
                           : launchTask([](TCPPSKTunnel* t) -> QCoro::Task<> {
                                 co_await t->start({QStringLiteral("::1"), kPort, 58783, std::nullopt}, kPsk);
                             }(&tunnel));
        ASSERT_TRUE(waitUntil([&] { return log.contains({}, "CDTunnel handshake 已發送（55 bytes）") || run->done; }));
        if (!usbRoad) {
            ASSERT_TRUE(tunnel.connection());
            EXPECT_EQ(tunnel.connection()->protocolName(), "TLS1.2");
            EXPECT_TRUE(tunnel.connection()->cipherSuiteName().contains("PSK"));
        }
        advanceAndSettle(clock, 10.1);
        ASSERT_TRUE(run->done);
        const iOSDeviceError error = expectDeviceError([&] { awaitLaunched(run); });
        EXPECT_EQ(error.payload(), "CDTunnel 讀取逾時（10s）");
    }

    TCPPSKTunnel tunnel;
    const QByteArray wrongKey(32, '\x11');
    const iOSDeviceError error = expectDeviceError(
        [&] { runTask(tunnel.start({QStringLiteral("::1"), kPort, 58783, std::nullopt}, wrongKey)); });
    EXPECT_EQ(error.errorCase(), iOSDeviceError::Case::tunnelEstablishmentFailed);
    EXPECT_TRUE(error.payload().startsWith("PSK-TLS 連線失敗：")) << error.payload().toStdString();
    EXPECT_FALSE(tunnel.connection());
    // The USB road passes the connection's own error on.
    EXPECT_THROW(runTask(establishPSKTunnel(QStringLiteral("::1"), kPort, wrongKey)), TlsError);
}

// The stream after the handshake: packets the device writes in a burst or in pieces come out whole and in order,
// packets the host sends without waiting go out whole and in order, and the device hanging up in mid-packet ends
// the stream.
TEST(PSKTunnel, PacketsCrossTheTunnelWholeInBothDirections)
{
    PrivateLoopback loopback;
    ENTER_PRIVATE_LOOPBACK(loopback, "openssl");
    PipedPeer device;
    ASSERT_TRUE(startScriptedDevice(device)) << device.log().toStdString();
    TCPPSKTunnel tunnel;
    auto run = launchTask(tunnel.start({QStringLiteral("::1"), kPort, 58783, std::nullopt}, kPsk));
    ASSERT_TRUE(waitUntil([&] { return device.takeFrameIfComplete().has_value(); }));
    ASSERT_TRUE(device.write(cdFrame(json({{"mtu", 16000}}))));
    const TCPPSKTunnel::Result result = awaitLaunched(run);
    EXPECT_EQ(result.innerAddress, "fd00::2");
    EXPECT_EQ(result.rsdPort, 58783);
    EXPECT_EQ(result.transport->state(), TunnelPacketTransport::State::running);
    EXPECT_EQ(result.transport->mtu(), 16000);
    EXPECT_EQ((tunnel.tunnelSummary()), (TCPPSKTunnel::TunnelSummary{"fd00::2", 58783}));

    const QList<QByteArray> fromDevice{ipv6Packet(0, 'a'), ipv6Packet(7, 'b'), ipv6Packet(20000, 'c'),
                                       ipv6Packet(1, 'd')};
    auto received = launchTask(receivePackets(result.transport, fromDevice.size()));
    ASSERT_TRUE(device.write(fromDevice[0] + fromDevice[1]));
    ASSERT_TRUE(device.write(fromDevice[2].left(7)));
    processEvents();
    ASSERT_TRUE(device.write(fromDevice[2].mid(7) + fromDevice[3]));
    EXPECT_EQ(awaitLaunched(received), fromDevice);

    const QList<QByteArray> fromHost{ipv6Packet(3, 'x'), ipv6Packet(0, 'y'), ipv6Packet(9000, 'z')};
    for (const QByteArray& packet : fromHost)
        detachTask(result.transport->sendPacket(packet), "send");
    processEvents();
    QByteArray written;
    for (const QByteArray& packet : fromHost)
        written += packet;
    QByteArray seen;
    ASSERT_TRUE(waitUntil([&] {
        seen += device.read(written.size() - seen.size(), 0);
        return seen.size() == written.size();
    }));
    EXPECT_EQ(seen, written);

    // Half a packet, then the device is gone: the half is dropped and the stream ends.
    ASSERT_TRUE(device.write(ipv6Packet(100, 'h').left(60)));
    processEvents();
    device.stop();
    EXPECT_EQ(runTask(receivePackets(result.transport, 1)), QList<QByteArray>{});
    EXPECT_EQ(result.transport->state(), TunnelPacketTransport::State::closed);
    // The device dropped the tunnel: its own text, not the restart advice of a tunnel that never started.
    const iOSDeviceError late = expectDeviceError([&] { runTask(result.transport->sendPacket(ipv6Packet(0, 'x'))); });
    EXPECT_EQ(late, iOSDeviceError::tunnelClosed());
    EXPECT_FALSE(late.userMessage().contains(QStringLiteral("重新啟動 iPhone")));

    tunnel.close();
    EXPECT_FALSE(tunnel.connection());
    EXPECT_FALSE(tunnel.transport());
    EXPECT_FALSE(tunnel.tunnelSummary());
    tunnel.close(); // a second close only logs again
}

// A device that stops reading (its side of the tunnel is never drained) while packets are still going out: closing
// the tunnel ends its socket within the close alert's short while, and the send that could not complete fails with
// the error of every send after a close: the closed tunnel's own, which does not send the user to restart the phone.
TEST(PSKTunnel, ClosingATunnelWhoseDeviceStoppedReadingEndsItsStalledSend)
{
    PrivateLoopback loopback;
    ENTER_PRIVATE_LOOPBACK(loopback, "openssl");
    PipedPeer device;
    ASSERT_TRUE(startScriptedDevice(device)) << device.log().toStdString();
    TCPPSKTunnel tunnel;
    auto run = launchTask(tunnel.start({QStringLiteral("::1"), kPort, 58783, std::nullopt}, kPsk));
    ASSERT_TRUE(waitUntil([&] { return device.takeFrameIfComplete().has_value(); }));
    ASSERT_TRUE(device.write(cdFrame(json({{"mtu", 16000}}))));
    const TCPPSKTunnel::Result result = awaitLaunched(run);

    // The device's output is never collected, so it stops reading once its pipe and the socket buffers are full.
    auto stalled = launchTask(result.transport->sendPacket(ipv6Packet(60000, 's')));
    for (int i = 0; i < 4000 && waitUntil([&] { return stalled->done; }, 300); ++i) {
        ASSERT_FALSE(stalled->error) << "a send failed before the close";
        stalled = launchTask(result.transport->sendPacket(ipv6Packet(60000, 's')));
    }
    ASSERT_FALSE(stalled->done) << "the device kept reading";

    tunnel.close();
    EXPECT_FALSE(tunnel.connection());
    const iOSDeviceError error = expectDeviceError([&] { awaitLaunched(stalled, 5000); });
    EXPECT_EQ(error, iOSDeviceError::tunnelClosed());
    const iOSDeviceError after = expectDeviceError([&] { runTask(result.transport->sendPacket(ipv6Packet(0, 'y'))); });
    EXPECT_EQ(after, iOSDeviceError::tunnelClosed());
}

TEST(PSKTunnel, TheUsbRoadLeavesItsTransportIdleAndIgnoresTheTopLevelMtu)
{
    PrivateLoopback loopback;
    ENTER_PRIVATE_LOOPBACK(loopback, "openssl");
    PipedPeer device;
    ASSERT_TRUE(startScriptedDevice(device));
    auto run = launchTask(establishPSKTunnel(QStringLiteral("::1"), kPort, kPsk));
    ASSERT_TRUE(waitUntil([&] { return device.takeFrameIfComplete().has_value(); }));
    ASSERT_TRUE(device.write(cdFrame(json({{"mtu", 1280}, {"address", "fd00::9"}}))));
    std::shared_ptr<TunnelPacketTransport> transport = awaitLaunched(run);
    EXPECT_EQ(transport->state(), TunnelPacketTransport::State::idle);
    EXPECT_EQ(transport->mtu(), 1500);
    EXPECT_EQ(transport->serverAddress(), "fd00::2");
    EXPECT_EQ(transport->serverRSDPort(), 58783);
    const iOSDeviceError early = expectDeviceError([&] { runTask(transport->sendPacket(ipv6Packet(0, 'x'))); });
    EXPECT_EQ(early.errorCase(), iOSDeviceError::Case::tunnelEstablishmentFailed);
    EXPECT_EQ(early.payload(), "tunnel 未啟動");
    EXPECT_TRUE(device.read(1, 100).isEmpty()) << "a refused packet reached the device";

    transport->start();
    transport->start(); // a second start changes nothing
    runTask(transport->sendPacket(ipv6Packet(3, 'z')));
    EXPECT_EQ(device.read(43), ipv6Packet(3, 'z'));
    transport->close();
    transport->close();
    EXPECT_FALSE(runTask(transport->incomingPackets().receive()).has_value());
}

// The device's reply in two writes, the second carrying the body's rest and the first packet: both roads take the
// reply whole and the packet reaches the transport.
TEST(PSKTunnel, ASplitReplyWorksAndTheBytesAfterItAreTheFirstPacket)
{
    PrivateLoopback loopback;
    ENTER_PRIVATE_LOOPBACK(loopback, "openssl");
    const QByteArray reply = cdFrame(json({{"clientParameters", QJsonObject{{"address", "fd00::1"}, {"mtu", 1400}}},
                                           {"serverAddress", "fd00::2"},
                                           {"serverRSDPort", 61000}}));
    const QByteArray firstPacket = ipv6Packet(5, 'p');

    for (const bool usbRoad : {true, false}) {
        SCOPED_TRACE(usbRoad ? "USB road" : "TCP tunnel");
        PipedPeer device;
        ASSERT_TRUE(startScriptedDevice(device)) << device.log().toStdString();
        TCPPSKTunnel tunnel;
        std::shared_ptr<orvex::test::detail::RunState<std::shared_ptr<TunnelPacketTransport>>> usb;
        std::shared_ptr<orvex::test::detail::RunState<TCPPSKTunnel::Result>> tcp;
        if (usbRoad)
            usb = launchTask(establishPSKTunnel(QStringLiteral("::1"), kPort, kPsk));
        else
            tcp = launchTask(tunnel.start({QStringLiteral("::1"), kPort, 61000, std::nullopt}, kPsk));

        std::optional<QByteArray> request;
        ASSERT_TRUE(waitUntil([&] { return (request = device.takeFrameIfComplete()).has_value(); }));
        EXPECT_EQ(*request, TCPPSKTunnel::handshakeRequestFrame());
        ASSERT_TRUE(device.write(reply.left(14)));
        processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        processEvents();
        ASSERT_TRUE(device.write(reply.mid(14) + firstPacket));

        std::shared_ptr<TunnelPacketTransport> transport = usbRoad ? awaitLaunched(usb) : awaitLaunched(tcp).transport;
        EXPECT_EQ(transport->mtu(), 1400);
        EXPECT_EQ(transport->serverRSDPort(), 61000);
        transport->start();
        EXPECT_EQ(runTask(receivePackets(transport, 1)), QList<QByteArray>{firstPacket});
        transport->close();
    }
}

TEST(PSKTunnel, MalformedRepliesFailWithTheirRoadsTexts)
{
    PrivateLoopback loopback;
    ENTER_PRIVATE_LOOPBACK(loopback, "openssl");
    struct Case {
        const char* name;
        QByteArray reply; // empty: the device hangs up instead
        const char* usbText;
        const char* tcpText;
    };
    const Case cases[] = {
        {"foreign magic", cdFrame("{}", "RPPairing"), "CDTunnel 回應格式異常", "CDTunnel 回應前綴不符"},
        {"array body", cdFrame("[1,2]"), "CDTunnel JSON 解析失敗", "CDTunnel 回應 JSON 解析失敗"},
        {"header without body", cdFrame(""), "CDTunnel 回應為空", nullptr},
        {"not JSON", cdFrame("{oops"), nullptr, nullptr},
        {"hang-up", QByteArray(), "CDTunnel 回應為空", "CDTunnel 連線已關閉"},
    };
    for (const Case& c : cases) {
        for (const bool usbRoad : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (usbRoad ? " / USB road" : " / TCP tunnel"));
            PipedPeer device;
            ASSERT_TRUE(startScriptedDevice(device));
            TCPPSKTunnel tunnel;
            auto run = usbRoad ? launchTask([]() -> QCoro::Task<> {
                co_await establishPSKTunnel(QStringLiteral("::1"), kPort, kPsk);
            }())
                               : launchTask([](TCPPSKTunnel* t) -> QCoro::Task<> {
                                     co_await t->start({QStringLiteral("::1"), kPort, 58783, std::nullopt}, kPsk);
                                 }(&tunnel));
            ASSERT_TRUE(waitUntil([&] { return device.takeFrameIfComplete().has_value(); }));
            if (c.reply.isEmpty())
                device.stop();
            else
                ASSERT_TRUE(device.write(c.reply));
            const char* text = usbRoad ? c.usbText : c.tcpText;
            try {
                awaitLaunched(run);
                ADD_FAILURE() << "accepted";
            } catch (const iOSDeviceError& error) {
                ASSERT_NE(text, nullptr) << error.payload().toStdString();
                EXPECT_EQ(error.errorCase(), usbRoad ? iOSDeviceError::Case::http2ConnectionFailed
                                                     : iOSDeviceError::Case::tunnelEstablishmentFailed);
                EXPECT_EQ(error.payload(), QString::fromUtf8(text));
            } catch (const PairingPacketCodec::JSONError&) {
                EXPECT_EQ(text, nullptr) << "the JSON reader's error instead of " << text;
            }
            EXPECT_FALSE(tunnel.connection());
        }
    }
}

// Silence is waited out on virtual time: the TLS handshake and the request run for real, the 10 s do not.
TEST(PSKTunnel, ASilentDeviceFailsAtTheTimeOutAndItsConnectionIsClosed)
{
    PrivateLoopback loopback;
    ENTER_PRIVATE_LOOPBACK(loopback, "openssl");
    for (const bool usbRoad : {true, false}) {
        SCOPED_TRACE(usbRoad ? "USB road" : "TCP tunnel");
        PipedPeer device;
        ASSERT_TRUE(startScriptedDevice(device));
        VirtualClock clock;
        TCPPSKTunnel tunnel(clock);
        auto run = usbRoad ? launchTask([](Clock* c) -> QCoro::Task<> {
            co_await establishPSKTunnel(QStringLiteral("::1"), kPort, kPsk, *c);
        }(&clock))
                           : launchTask([](TCPPSKTunnel* t) -> QCoro::Task<> {
                                 co_await t->start({QStringLiteral("::1"), kPort, 58783, std::nullopt}, kPsk);
                             }(&tunnel));
        ASSERT_TRUE(waitUntil([&] { return device.takeFrameIfComplete().has_value(); }));
        advanceAndSettle(clock, 9.5);
        EXPECT_FALSE(run->done);
        advanceAndSettle(clock, 0.6);
        ASSERT_TRUE(run->done);
        const iOSDeviceError error = expectDeviceError([&] { awaitLaunched(run); });
        EXPECT_EQ(error.errorCase(), usbRoad ? iOSDeviceError::Case::http2ConnectionFailed
                                             : iOSDeviceError::Case::tunnelEstablishmentFailed);
        EXPECT_EQ(error.payload(), "CDTunnel 讀取逾時（10s）");
        EXPECT_FALSE(tunnel.connection());
    }
}

TEST(PSKTunnel, AListenerThatNeverSpeaksTlsFailsTheConnectWait)
{
    PrivateLoopback loopback;
    ENTER_PRIVATE_LOOPBACK(loopback);
    // The kernel completes TCP handshakes into the backlog; nobody ever answers the TLS hello.
    const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(kPort);
    address.sin6_addr = in6addr_loopback;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    for (const bool usbRoad : {true, false}) {
        SCOPED_TRACE(usbRoad ? "USB road" : "TCP tunnel");
        VirtualClock clock;
        TCPPSKTunnel tunnel(clock);
        auto run = usbRoad ? launchTask([](Clock* c) -> QCoro::Task<> {
            co_await establishPSKTunnel(QStringLiteral("::1"), kPort, kPsk, *c);
        }(&clock))
                           : launchTask([](TCPPSKTunnel* t) -> QCoro::Task<> {
                                 co_await t->start({QStringLiteral("::1"), kPort, 58783, std::nullopt}, kPsk);
                             }(&tunnel));
        processEvents(10);
        advanceAndSettle(clock, 10.1);
        ASSERT_TRUE(run->done);
        const iOSDeviceError error = expectDeviceError([&] { awaitLaunched(run); });
        EXPECT_EQ(error.errorCase(), usbRoad ? iOSDeviceError::Case::http2ConnectionFailed
                                             : iOSDeviceError::Case::tunnelEstablishmentFailed);
        EXPECT_EQ(error.payload(), "PSK-TLS 連線逾時（10s）");
    }
    ::close(listener);
}

TEST(PSKTunnel, AnAddressTextThatDoesNotParseIsAnErrorNotLoopback)
{
    PrivateLoopback loopback;
    ENTER_PRIVATE_LOOPBACK(loopback, "gnutls-serv");
    QTemporaryDir dir;
    PipedPeer server;
    ASSERT_TRUE(startGnutlsEcho(server, dir));
    // A listener answers on ::1, so falling back to loopback would succeed.
    EXPECT_THROW(runTask(establishPSKTunnel(QStringLiteral("fd00::zz"), kPort, kPsk)), SocketConnectError);
}

// The whole road: PSK tunnel, packet transport, user-space TCP, and the kernel's TCP echo server behind a TUN device
// that openssl s_server's plaintext is relayed into.
TEST(PSKTunnel, UserSpaceTcpReachesTheKernelsEchoServerThroughTheTunnel)
{
    const QString why = pipedPeerSkipReason({"openssl"});
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QString whyNot;
    auto kernel = KernelTunPeer::create(&whyNot);
    if (!kernel)
        GTEST_SKIP() << whyNot.toStdString();
    constexpr quint16 kEchoPort = 7000;
    KernelEchoServer echo(*kernel, kEchoPort);
    ASSERT_TRUE(echo.listening());

    PipedPeer device;
    ASSERT_TRUE(startScriptedDevice(device)) << device.log().toStdString();
    auto run = launchTask(establishPSKTunnel(QStringLiteral("::1"), kPort, kPsk));
    ASSERT_TRUE(waitUntil([&] { return device.takeFrameIfComplete().has_value(); }));
    ASSERT_TRUE(device.write(cdFrame(json({{"clientParameters",
                                            QJsonObject{{"address", kernel->options().clientAddress}, {"mtu", 16000}}},
                                           {"serverAddress", kernel->options().kernelAddress},
                                           {"serverRSDPort", 58783}}))));
    std::shared_ptr<TunnelPacketTransport> transport = awaitLaunched(run);
    device.relayToTun(kernel->tunFd());
    transport->start();
    auto proxy = std::make_shared<TunnelTCPProxy>(transport);
    proxy->start();

    const QByteArray message = QByteArray("through the tunnel ").repeated(4000);
    const auto roundTrip = [](std::shared_ptr<TunnelTCPProxy> p, QByteArray bytes) -> QCoro::Task<QByteArray> {
        auto session = co_await p->connect(kEchoPort);
        co_await session->send(bytes);
        QByteArray back = co_await session->incomingData().readExactly(bytes.size(), 10.0);
        session->close();
        co_return back;
    };
    EXPECT_EQ(runTask(roundTrip(proxy, message), 20000), message);
    proxy->stop();
    EXPECT_EQ(transport->state(), TunnelPacketTransport::State::closed);
    device.stop();
}
