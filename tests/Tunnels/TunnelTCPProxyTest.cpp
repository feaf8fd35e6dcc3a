// The proxy's session table, ports, dispatch, reset replies and life cycle.
#include "TunnelTCPTestSupport.h"

#include "Orvex/Platform/SystemLog.h"

using namespace orvex;
using namespace orvex::test;

TEST_F(TunnelTCPTest, ConnectFailsUnlessRunning)
{
    auto idle = std::make_shared<TunnelTCPProxy>(std::make_shared<FakePacketTransport>(), clock);
    EXPECT_EQ(start(idle->connect(1))->errorText(), "proxy 未啟動");
    proxy->stop();
    EXPECT_EQ(proxy->state(), TunnelTCPProxy::State::closed);
    EXPECT_EQ(start(proxy->connect(1))->errorText(), "proxy 未啟動");
    proxy->start(); // no way back
    EXPECT_EQ(proxy->state(), TunnelTCPProxy::State::closed);
    proxy->stop();
    EXPECT_EQ(transport->closeCount, 1);
}

TEST_F(TunnelTCPTest, StopOnANeverStartedProxyClosesTheTransport)
{
    auto other = std::make_shared<FakePacketTransport>();
    auto idle = std::make_shared<TunnelTCPProxy>(other, clock);
    idle->stop();
    EXPECT_TRUE(other->closed);
    EXPECT_EQ(idle->state(), TunnelTCPProxy::State::closed);
}

TEST_F(TunnelTCPTest, LocalPortsAreConsecutiveWrapAndSkipPortsInUse)
{
    auto first = open(kDevicePort);
    auto second = open(kDevicePort);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->srcPort(), 49152);
    EXPECT_EQ(second->srcPort(), 49153);
    EXPECT_TRUE(proxy->session(49152, kDevicePort));
    EXPECT_EQ(TunnelTCPProxy::sessionKey(49152, kDevicePort), "49152:58783");

    proxy->setNextEphemeralPortForTesting(65535);
    auto last = open(80);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->srcPort(), 65535);
    auto wrapped = open(80);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->srcPort(), 49154) << "49152 and 49153 are still in use";
}

TEST_F(TunnelTCPTest, SegmentsOfNoConnectionGetTheResetReply)
{
    struct Case {
        const char* what;
        quint32 seq;
        quint32 ack;
        quint8 flags;
        bool answered;
        quint32 replySeq;
        quint32 replyAck;
    } cases[] = {
        {"stray ACK", 100, 200, IP::ACK, true, 200, 101},
        {"data: payload length not added", 100, 200, IP::PSH | IP::ACK, true, 200, 101},
        {"sequence number at the wrap", 0xFFFFFFFFu, 7, IP::ACK, true, 7, 0},
        {"stray reset", 100, 200, IP::RST | IP::ACK, false, 0, 0},
    };
    for (const Case& c : cases) {
        deliver(4000, 50000, c.seq, c.ack, c.flags, c.flags & IP::PSH ? QByteArray("abc") : QByteArray());
        processEvents();
        auto sent = transport->takeSent();
        ASSERT_EQ(sent.size(), c.answered ? 1 : 0) << c.what;
        if (!c.answered)
            continue;
        EXPECT_EQ(sent[0].flags, IP::RST | IP::ACK) << c.what;
        EXPECT_EQ(sent[0].srcPort, 50000) << c.what;
        EXPECT_EQ(sent[0].dstPort, 4000) << c.what;
        EXPECT_EQ(sent[0].seqNum, c.replySeq) << c.what;
        EXPECT_EQ(sent[0].ackNum, c.replyAck) << c.what;
        EXPECT_EQ(sent[0].srcAddr, proxy->localAddr()) << c.what;
        EXPECT_EQ(sent[0].dstAddr, proxy->remoteAddr()) << c.what;
        EXPECT_EQ(transport->sent.size(), 0);
    }
}

TEST_F(TunnelTCPTest, NonTcpPacketsAreLoggedAndDropped)
{
    SystemLogCapture log;
    QByteArray icmp(64, '\0');
    icmp[0] = char(0x60);
    icmp[6] = char(58);
    transport->channel.send(icmp);
    QByteArray shortTcp(50, '\0');
    shortTcp[6] = char(6);
    transport->channel.send(shortTcp);
    processEvents();
    EXPECT_TRUE(transport->takeSent().isEmpty());
    EXPECT_TRUE(log.contains({}, "跳過非 TCP 封包：proto=58, 64B"));
    EXPECT_TRUE(log.contains({}, "跳過非 TCP 封包：proto=6, 50B"));
    // The dispatch goes on after them.
    auto session = open();
    EXPECT_TRUE(session);
}

// Per-segment traces cost more than the traffic they describe: by default none is printed, and the verbose
// setting brings them back.
TEST_F(TunnelTCPTest, SegmentTracesAreOffUnlessAskedFor)
{
    auto exchange = [this] {
        auto session = open();
        runTask(session->send("ping"));
        deliver(*session, kDeviceIsn + 1, session->sendSeq(), IP::PSH | IP::ACK, "pong");
        session->close();
        transport->takeSent();
    };
    auto traces = [](const SystemLogCapture& log) {
        int count = 0;
        for (const auto& line : log.lines())
            count += line.type == QtDebugMsg && line.category.startsWith("com.kestrand.Orvex.");
        return count;
    };
    {
        SystemLogCapture quiet(false);
        exchange();
        EXPECT_EQ(traces(quiet), 0);
        EXPECT_FALSE(lcTunnel().isDebugEnabled());
    }
    setSystemLogTracing(true);
    {
        SystemLogCapture verbose(true);
        exchange();
        EXPECT_TRUE(verbose.contains("com.kestrand.Orvex.Tunnel", "TCP send"));
        EXPECT_TRUE(verbose.contains("com.kestrand.Orvex.Tunnel", "收到 TCP"));
    }
    EXPECT_TRUE(lcTunnel().isDebugEnabled()) << "a capture restores the setting it found";
    setSystemLogTracing(false);
    EXPECT_FALSE(lcDevice().isDebugEnabled());
    EXPECT_TRUE(lcDevice().isInfoEnabled());
}

TEST_F(TunnelTCPTest, ParsesAddressTexts)
{
    SystemLogCapture log;
    struct Case {
        const char* text;
        const char* expected; // nullptr: 16 zero bytes
    } cases[] = {
        {"fd00::1", "fd00::1"},
        {"fe80::1%en5", "fe80::1"},
        {"FD00:0:0:0:0:0:0:2", "fd00::2"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"", nullptr},
        {"not an address", nullptr},
        {"10.0.0.1", nullptr},
    };
    for (const Case& c : cases) {
        const QByteArray expected = c.expected ? ipv6(c.expected) : QByteArray(16, '\0');
        EXPECT_EQ(TunnelTCPProxy::parseIPv6Address(QString::fromLatin1(c.text)), expected) << c.text;
    }
    EXPECT_TRUE(log.contains({}, "無法解析 IPv6 地址：not an address"));
}

TEST_F(TunnelTCPTest, InitialSequenceNumbersStayInTheirRange)
{
    for (int i = 0; i < 1000; ++i) {
        const quint32 n = TunnelTCPProxy::randomInitialSequenceNumber();
        EXPECT_GE(n, 1000u);
        EXPECT_LE(n, 4294867295u);
    }
}

TEST_F(TunnelTCPTest, TheEndOfTheTransportsStreamFailsEveryConnection)
{
    auto session = open();
    auto reading = start(session->read(100, std::nullopt));
    auto connecting = start(proxy->connect(80));
    processEvents();
    transport->channel.finish(); // the device's side of the tunnel is gone
    processEvents();
    ASSERT_TRUE(reading->done);
    EXPECT_EQ(reading->errorText(), iOSDeviceError::tunnelClosed().userMessage());
    ASSERT_TRUE(connecting->done);
    EXPECT_EQ(connecting->errorText(), iOSDeviceError::tunnelClosed().userMessage());
    EXPECT_EQ(proxy->sessionCount(), 0);
    // Later sends (a keep-alive long after the device left) say the same, not that the connection never opened.
    EXPECT_EQ(start(session->send("x"))->errorText(), iOSDeviceError::tunnelClosed().userMessage());
    EXPECT_EQ(start(session->send("y"))->errorText(), iOSDeviceError::tunnelClosed().userMessage());
}
