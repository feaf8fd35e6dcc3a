// One connection of the user-space TCP against a device played by the test, on virtual time.
#include "TunnelTCPTestSupport.h"

using namespace orvex;
using namespace orvex::test;
using State = TunnelTCPSession::TCPState;

namespace {

QByteArray bytes(int n, char seed = 'a')
{
    QByteArray out(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        out[i] = char(seed + i % 26);
    return out;
}

QByteArray readAll(TunnelTCPSession& session)
{
    QByteArray out;
    while (session.incomingData().available() > 0)
        out += runTask(session.read(1 << 20, 0.0));
    return out;
}

} // namespace

TEST_F(TunnelTCPTest, HandshakeSendsThePinnedSynAndAcknowledgesTheSynAck)
{
    isn = 0x12345678;
    auto connecting = start(proxy->connect(kDevicePort));
    processEvents();
    auto sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(transport->sent.size(), 0);
    EXPECT_EQ(sent[0].flags, IP::SYN);
    EXPECT_EQ(sent[0].seqNum, 0x12345678u);
    EXPECT_EQ(sent[0].ackNum, 0u);
    EXPECT_EQ(sent[0].mss, quint16(1400));
    EXPECT_EQ(sent[0].srcPort, 49152);
    EXPECT_EQ(sent[0].srcAddr, ipv6("fd00::1"));
    EXPECT_EQ(sent[0].dstAddr, ipv6("fd00::2"));
    EXPECT_FALSE(connecting->done);

    // The device's acknowledgment need not be ours + 1 for the connection to open.
    deliver(kDevicePort, 49152, kDeviceIsn, 0x99999999, IP::SYN | IP::ACK);
    ASSERT_TRUE(connecting->done);
    ASSERT_FALSE(connecting->error) << connecting->errorText().toStdString();
    auto session = *connecting->value;
    EXPECT_EQ(session->tcpState(), State::established);
    EXPECT_EQ(session->sendSeq(), 0x12345679u);
    EXPECT_EQ(session->recvSeq(), kDeviceIsn + 1);
    EXPECT_EQ(session->peerMSS(), 1400);
    sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].flags, IP::ACK);
    EXPECT_EQ(sent[0].seqNum, 0x12345679u);
    EXPECT_EQ(sent[0].ackNum, kDeviceIsn + 1);
    EXPECT_EQ(session->peerDescription(), "[fd00::2]:58783");
    EXPECT_TRUE(session->isOpen());

    // A repeated SYN+ACK (our ACK was lost) is acknowledged again without moving anything.
    deliver(*session, kDeviceIsn, 0x12345679, IP::SYN | IP::ACK);
    sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].ackNum, kDeviceIsn + 1);
    EXPECT_EQ(session->sendSeq(), 0x12345679u);
}

TEST_F(TunnelTCPTest, ResetDuringTheHandshakeFailsAtOnceAndLeavesTheTable)
{
    auto connecting = start(proxy->connect(kDevicePort));
    processEvents();
    transport->takeSent();
    deliver(kDevicePort, 49152, 0, isn + 1, IP::RST | IP::ACK);
    ASSERT_TRUE(connecting->done);
    EXPECT_EQ(connecting->errorText(), "TCP 連線被拒絕（RST）");
    EXPECT_EQ(proxy->sessionCount(), 0);

    // A late SYN+ACK for it gets the reset reply.
    deliver(kDevicePort, 49152, kDeviceIsn, isn + 1, IP::SYN | IP::ACK);
    auto sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].flags, IP::RST | IP::ACK);
    EXPECT_EQ(sent[0].seqNum, isn + 1);
    EXPECT_EQ(sent[0].ackNum, kDeviceIsn + 1);
}

TEST_F(TunnelTCPTest, HandshakeRepeatsTheSynThenTimesOut)
{
    auto connecting = start(proxy->connect(kDevicePort));
    processEvents();
    std::vector<double> synTimes;
    for (int step = 0; step < 100 && !connecting->done; ++step) {
        for (const auto& p : transport->takeSent()) {
            EXPECT_EQ(p.flags, IP::SYN);
            EXPECT_EQ(p.seqNum, isn);
            synTimes.push_back(clock.now());
        }
        advanceAndSettle(clock, 0.5, 0.5);
    }
    ASSERT_TRUE(connecting->done);
    EXPECT_EQ(connecting->errorText(), "TCP 三向交握逾時");
    EXPECT_EQ(synTimes, (std::vector<double>{0, 1, 3, 7}));
    EXPECT_NEAR(clock.now(), 10.0, 0.51);
    EXPECT_EQ(proxy->sessionCount(), 0);
}

TEST_F(TunnelTCPTest, SendOutsideEstablishedFails)
{
    auto connecting = start(proxy->connect(kDevicePort));
    processEvents();
    auto pending = proxy->session(49152, kDevicePort);
    ASSERT_TRUE(pending);
    transport->takeSent();
    EXPECT_EQ(start(pending->send("x"))->errorText(), "TCP 未建立");
    pending->close(); // nothing to close in synSent: the stream stays open
    EXPECT_FALSE(pending->incomingData().isFinished());
    EXPECT_TRUE(transport->takeSent().isEmpty());

    deliver(kDevicePort, 49152, kDeviceIsn, isn + 1, IP::SYN | IP::ACK);
    auto session = *connecting->value;
    transport->takeSent();
    deliver(*session, kDeviceIsn + 1, isn + 1, IP::FIN | IP::ACK);
    EXPECT_EQ(session->tcpState(), State::closeWait);
    EXPECT_TRUE(session->incomingData().isFinished());
    transport->takeSent();
    EXPECT_EQ(start(session->send("late"))->errorText(), "TCP 未建立");
    EXPECT_TRUE(transport->takeSent().isEmpty());
}

TEST_F(TunnelTCPTest, ReceivesInOrderTrimsPartlyNewAndDropsTheRest)
{
    auto session = open();
    ASSERT_TRUE(session);
    const quint32 r = kDeviceIsn + 1;
    struct Case {
        const char* what;
        quint32 seq;
        QByteArray data;
        QByteArray delivered;
        quint32 expectedAfter;
    } cases[] = {
        {"in order", r, "hello", "hello", r + 5},
        {"duplicate", r, "hello", "", r + 5},
        {"ahead of a gap", r + 10, "later", "", r + 5},
        {"partly new", r + 3, "lo world", " world", r + 11},
        {"wholly old", r + 6, "world", "", r + 11},
    };
    for (const Case& c : cases) {
        deliver(*session, c.seq, session->sendSeq(), IP::PSH | IP::ACK, c.data);
        EXPECT_EQ(readAll(*session), c.delivered) << c.what;
        EXPECT_EQ(session->recvSeq(), c.expectedAfter) << c.what;
        auto sent = transport->takeSent();
        ASSERT_EQ(sent.size(), 1) << c.what;
        EXPECT_EQ(sent[0].flags, IP::ACK) << c.what;
        EXPECT_EQ(sent[0].ackNum, c.expectedAfter) << c.what;
        EXPECT_EQ(sent[0].seqNum, session->sendSeq()) << c.what;
    }
}

TEST_F(TunnelTCPTest, FinIsAcceptedOnlyAtTheExpectedSequenceNumber)
{
    auto session = open();
    const quint32 r = kDeviceIsn + 1;
    // A FIN ahead of missing bytes is not taken; the ACK repeats what is expected.
    deliver(*session, r + 4, session->sendSeq(), IP::FIN | IP::ACK);
    EXPECT_EQ(session->tcpState(), State::established);
    auto sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].ackNum, r);

    // Data and FIN in one segment, in order: data delivered, two ACKs, end of stream.
    deliver(*session, r, session->sendSeq(), IP::FIN | IP::PSH | IP::ACK, "data");
    EXPECT_EQ(readAll(*session), "data");
    EXPECT_EQ(session->recvSeq(), r + 5);
    EXPECT_EQ(session->tcpState(), State::closeWait);
    sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].ackNum, r + 4);
    EXPECT_EQ(sent[1].ackNum, r + 5);
    EXPECT_EQ(runTask(session->read(100, 1.0)), QByteArray()); // end of stream
    EXPECT_FALSE(session->isOpen());

    // Our close from closeWait: FIN, lastAck, then out of the table once it is acknowledged.
    session->close();
    sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].flags, IP::FIN | IP::ACK);
    EXPECT_EQ(session->tcpState(), State::lastAck);
    deliver(*session, r + 5, sent[0].seqNum + 1, IP::ACK);
    EXPECT_EQ(session->tcpState(), State::closed);
    EXPECT_EQ(proxy->sessionCount(), 0);
}

TEST_F(TunnelTCPTest, CutsDataToTheDevicesSegmentSizeAndWindow)
{
    auto session = open(kDevicePort, 3000);
    const quint32 s0 = session->sendSeq();
    const QByteArray data = bytes(5000);
    auto writing = start(session->send(data));
    processEvents();
    auto sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0].payload.size(), 1400);
    EXPECT_EQ(sent[1].payload.size(), 1400);
    EXPECT_EQ(sent[2].payload.size(), 200);
    EXPECT_EQ(sent[2].seqNum, s0 + 2800);
    EXPECT_EQ(sent[0].flags, IP::PSH | IP::ACK);
    EXPECT_FALSE(writing->done) << "the last 2000 bytes wait for the window";
    EXPECT_EQ(session->totalSentBytes(), 5000u);

    deliver(*session, kDeviceIsn + 1, s0 + 3000, IP::ACK, {}, 65535);
    processEvents();
    sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].seqNum, s0 + 3000);
    EXPECT_EQ(sent[0].payload.size(), 1400);
    EXPECT_EQ(sent[1].payload.size(), 600);
    EXPECT_TRUE(writing->done);
    EXPECT_FALSE(writing->error);
    QByteArray onWire;
    EXPECT_EQ(session->unacknowledgedBytes(), 2000);
    deliver(*session, kDeviceIsn + 1, s0 + 5000, IP::ACK);
    EXPECT_EQ(session->unacknowledgedBytes(), 0);
    EXPECT_EQ(session->sendUnacked(), s0 + 5000);
}

TEST_F(TunnelTCPTest, AZeroWindowIsProbedAndNothingIsLost)
{
    auto session = open(kDevicePort, 0);
    const quint32 s0 = session->sendSeq();
    auto writing = start(session->send("abcdef"));
    processEvents();
    EXPECT_TRUE(transport->takeSent().isEmpty());
    advanceAndSettle(clock, 1.0, 0.5);
    auto sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].payload, "a");
    EXPECT_EQ(sent[0].seqNum, s0);
    // The device kept the probe byte and still has no room; the probing goes on while it answers.
    deliver(*session, kDeviceIsn + 1, s0 + 1, IP::ACK, {}, 0);
    advanceAndSettle(clock, 30.0, 0.5);
    EXPECT_EQ(session->tcpState(), State::established);
    sent = transport->takeSent();
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent[0].payload, "b");
    // A window update lets the rest out in order.
    deliver(*session, kDeviceIsn + 1, s0 + 2, IP::ACK, {}, 100);
    sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].seqNum, s0 + 2);
    EXPECT_EQ(sent[0].payload, "cdef");
    EXPECT_TRUE(writing->done);
}

TEST_F(TunnelTCPTest, RetransmitsWithBackOffThenFailsTheConnection)
{
    auto session = open();
    const quint32 s0 = session->sendSeq();
    runTask(session->send(bytes(3000)));
    ASSERT_EQ(transport->takeSent().size(), 3);
    // A partial acknowledgment restarts the timer; the first unacknowledged segment is what goes again.
    deliver(*session, kDeviceIsn + 1, s0 + 1400, IP::ACK);
    std::vector<double> resent;
    const double t0 = clock.now();
    for (int step = 0; step < 200 && session->tcpState() == State::established; ++step) {
        advanceAndSettle(clock, 0.5, 0.5);
        for (const auto& p : transport->takeSent()) {
            if (p.has(IP::RST))
                continue;
            EXPECT_EQ(p.seqNum, s0 + 1400);
            EXPECT_EQ(p.payload.size(), 1400);
            resent.push_back(clock.now() - t0);
        }
    }
    EXPECT_EQ(resent, (std::vector<double>{1, 3, 7, 15, 31, 47}));
    EXPECT_EQ(session->tcpState(), State::closed);
    EXPECT_EQ(proxy->sessionCount(), 0);
    EXPECT_EQ(start(session->read(10, 1.0))->errorText(), "TCP 重送逾時，連線中斷");
    EXPECT_EQ(start(session->send("x"))->errorText(), "TCP 重送逾時，連線中斷") << "a later send says why it ended";
}

TEST_F(TunnelTCPTest, ThreeDuplicateAcksRetransmitAtOnce)
{
    auto session = open();
    const quint32 s0 = session->sendSeq();
    runTask(session->send(bytes(4200)));
    ASSERT_EQ(transport->takeSent().size(), 3);
    deliver(*session, kDeviceIsn + 1, s0 + 1400, IP::ACK);
    for (int i = 0; i < 2; ++i)
        deliver(*session, kDeviceIsn + 1, s0 + 1400, IP::ACK);
    EXPECT_TRUE(transport->takeSent().isEmpty());
    deliver(*session, kDeviceIsn + 1, s0 + 1400, IP::ACK);
    auto sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].seqNum, s0 + 1400);
}

TEST_F(TunnelTCPTest, SequenceNumbersWrap)
{
    isn = 0xFFFFFF00u;
    auto session = open();
    const quint32 s0 = session->sendSeq();
    runTask(session->send(bytes(1000)));
    auto sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].seqNum, 0xFFFFFF01u);
    deliver(*session, kDeviceIsn + 1, s0 + 1000, IP::ACK);
    EXPECT_EQ(session->sendUnacked(), 0x000002E9u);
    EXPECT_EQ(session->unacknowledgedBytes(), 0);
    advanceAndSettle(clock, 5.0, 1.0);
    EXPECT_TRUE(transport->takeSent().isEmpty()) << "nothing left to retransmit";
}

TEST_F(TunnelTCPTest, ReceivingAcrossTheWrap)
{
    auto connecting = start(proxy->connect(kDevicePort));
    processEvents();
    transport->takeSent();
    deliver(kDevicePort, 49152, 0xFFFFFFFEu, isn + 1, IP::SYN | IP::ACK);
    auto session = *connecting->value;
    transport->takeSent();
    deliver(*session, 0xFFFFFFFFu, isn + 1, IP::PSH | IP::ACK, "wrap");
    EXPECT_EQ(readAll(*session), "wrap");
    EXPECT_EQ(session->recvSeq(), 3u);
}

TEST_F(TunnelTCPTest, OrderlyCloseSendsFinAfterQueuedDataThenTimeWait)
{
    auto session = open(kDevicePort, 1000);
    const quint32 s0 = session->sendSeq();
    auto writing = start(session->send(bytes(3000)));
    processEvents();
    ASSERT_EQ(transport->takeSent().size(), 1);
    session->close();
    EXPECT_EQ(session->tcpState(), State::finWait1);
    EXPECT_TRUE(session->incomingData().isFinished());
    EXPECT_TRUE(transport->takeSent().isEmpty()) << "the FIN waits behind the queued data";
    session->close(); // a second close does nothing

    deliver(*session, kDeviceIsn + 1, s0 + 1000, IP::ACK, {}, 65535);
    auto sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[2].flags, IP::FIN | IP::ACK);
    EXPECT_EQ(sent[2].seqNum, s0 + 3000);
    EXPECT_TRUE(writing->done);
    // The device acknowledges only the data: still finWait1.
    deliver(*session, kDeviceIsn + 1, s0 + 3000, IP::ACK);
    EXPECT_EQ(session->tcpState(), State::finWait1);
    deliver(*session, kDeviceIsn + 1, s0 + 3001, IP::ACK);
    EXPECT_EQ(session->tcpState(), State::finWait2);

    // Late data from the device is acknowledged (not delivered) so its FIN can follow.
    deliver(*session, kDeviceIsn + 1, s0 + 3001, IP::PSH | IP::ACK, "tail");
    sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].ackNum, kDeviceIsn + 5);
    deliver(*session, kDeviceIsn + 5, s0 + 3001, IP::FIN | IP::ACK);
    EXPECT_EQ(session->tcpState(), State::timeWait);
    sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].flags, IP::ACK);
    EXPECT_EQ(sent[0].seqNum, s0 + 3001);
    EXPECT_EQ(sent[0].ackNum, kDeviceIsn + 6);
    EXPECT_EQ(proxy->sessionCount(), 1);

    advanceAndSettle(clock, 2.0, 0.5);
    EXPECT_EQ(session->tcpState(), State::closed);
    EXPECT_EQ(proxy->sessionCount(), 0);
    // Segments for its ports now get the reset reply.
    deliver(*session, kDeviceIsn + 6, s0 + 3001, IP::ACK);
    sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].flags, IP::RST | IP::ACK);
}

TEST_F(TunnelTCPTest, FinAndAckTogetherGoStraightToTimeWait)
{
    auto session = open();
    session->close();
    auto sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    deliver(*session, kDeviceIsn + 1, sent[0].seqNum + 1, IP::FIN | IP::ACK);
    EXPECT_EQ(session->tcpState(), State::timeWait);
    sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].ackNum, kDeviceIsn + 2);
}

// The device shuts its window, the app queues a write and closes, and the device's FIN arrives in order without
// acknowledging anything: both sides are closing, and ours still owes the device its data and FIN.
TEST_F(TunnelTCPTest, SimultaneousCloseWaitsForOurFinBeforeTimeWait)
{
    auto session = open(kDevicePort, 0);
    const quint32 s0 = session->sendSeq();
    auto writing = start(session->send("abcdef"));
    processEvents();
    session->close();
    EXPECT_EQ(session->tcpState(), State::finWait1);
    deliver(*session, kDeviceIsn + 1, s0, IP::FIN | IP::ACK, {}, 0);
    EXPECT_EQ(session->tcpState(), State::closing);
    auto sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].ackNum, kDeviceIsn + 2) << "the device's FIN is acknowledged";

    // Past the time-wait's 2 seconds: still in the table and probing the window, the write pending, not lost.
    advanceAndSettle(clock, 2.5, 0.5);
    EXPECT_EQ(proxy->sessionCount(), 1);
    EXPECT_EQ(session->tcpState(), State::closing);
    EXPECT_FALSE(writing->done);
    sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].payload, "a") << "the zero-window probe";

    // The window opens: the rest of the data and then the FIN leave, and their acknowledgment ends the close.
    deliver(*session, kDeviceIsn + 2, s0 + 1, IP::ACK, {}, 100);
    sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].payload, "bcdef");
    EXPECT_EQ(sent[1].flags, IP::FIN | IP::ACK);
    EXPECT_EQ(sent[1].seqNum, s0 + 6);
    EXPECT_TRUE(writing->done);
    EXPECT_FALSE(writing->error);
    deliver(*session, kDeviceIsn + 2, s0 + 6, IP::ACK, {}, 100);
    EXPECT_EQ(session->tcpState(), State::closing) << "the data is acknowledged, the FIN is not yet";
    deliver(*session, kDeviceIsn + 2, s0 + 7, IP::ACK, {}, 100);
    EXPECT_EQ(session->tcpState(), State::timeWait);
    advanceAndSettle(clock, 2.0, 0.5);
    EXPECT_EQ(proxy->sessionCount(), 0);
}

// However a closing session ends, the writer still waiting on its window fails instead of waiting forever.
TEST_F(TunnelTCPTest, WritersWaitingWhenASessionEndsFail)
{
    struct Case {
        const char* name;
        std::function<void(TunnelTCPSession&)> end;
        QString error;
    };
    const QString closedTunnel = iOSDeviceError::tunnelClosed().userMessage();
    const Case cases[] = {
        {"reset while closing",
         [this](TunnelTCPSession& s) { deliver(s, kDeviceIsn + 2, s.sendUnacked(), IP::RST); },
         "TCP 未建立"},
        {"device silent while closing",
         [this](TunnelTCPSession&) { advanceAndSettle(clock, 200.0, 1.0); },
         "TCP 重送逾時，連線中斷"},
        {"proxy stopped while closing", [this](TunnelTCPSession&) { proxy->stop(); }, closedTunnel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = open(kDevicePort, 0);
        auto writing = start(session->send("abcdef"));
        processEvents();
        session->close();
        deliver(*session, kDeviceIsn + 1, session->sendUnacked(), IP::FIN | IP::ACK, {}, 0);
        ASSERT_EQ(session->tcpState(), State::closing);
        c.end(*session);
        processEvents();
        EXPECT_TRUE(writing->done);
        EXPECT_EQ(writing->errorText(), c.error);
        EXPECT_EQ(proxy->session(session->srcPort(), session->dstPort()), nullptr);
        EXPECT_EQ(session.use_count(), 1) << "nothing else holds the ended session";
        transport->takeSent();
        if (proxy->state() != TunnelTCPProxy::State::running) {
            transport = std::make_shared<FakePacketTransport>();
            proxy = std::make_shared<TunnelTCPProxy>(transport, clock);
            proxy->setInitialSequenceSource([this] { return isn; });
            proxy->start();
        }
    }
}

TEST_F(TunnelTCPTest, ResetFromTheDeviceEndsTheStreamAndLeavesTheTable)
{
    auto session = open();
    auto reading = start(session->read(100, std::nullopt));
    processEvents();
    deliver(*session, kDeviceIsn + 1, session->sendSeq(), IP::RST);
    EXPECT_EQ(session->tcpState(), State::closed);
    EXPECT_EQ(proxy->sessionCount(), 0);
    processEvents();
    ASSERT_TRUE(reading->done);
    EXPECT_EQ(*reading->value, QByteArray());
    EXPECT_TRUE(transport->takeSent().isEmpty()) << "a reset is never answered";
}

TEST_F(TunnelTCPTest, TransportFailureReachesTheWriter)
{
    auto session = open();
    transport->failSends = true;
    EXPECT_EQ(start(session->send("x"))->errorText(), "fake write failed");
    EXPECT_FALSE(session->isOpen());
}

TEST_F(TunnelTCPTest, StoppingOrDroppingTheProxyEndsItsSessions)
{
    auto session = open();
    auto reading = start(session->read(100, std::nullopt));
    proxy->stop();
    auto sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1) << "the FIN reaches the transport before it closes";
    EXPECT_EQ(sent[0].flags, IP::FIN | IP::ACK);
    EXPECT_TRUE(transport->closed);
    processEvents();
    ASSERT_TRUE(reading->done);
    EXPECT_EQ(*reading->value, QByteArray());
    EXPECT_EQ(start(session->send("x"))->errorText(), iOSDeviceError::tunnelClosed().userMessage());
    advanceAndSettle(clock, 70.0, 5.0);
    EXPECT_TRUE(transport->takeSent().isEmpty()) << "no retransmission after the stop";

    // A connection still opening when the last holder drops the proxy fails at once.
    auto other = std::make_shared<FakePacketTransport>();
    auto secondProxy = std::make_shared<TunnelTCPProxy>(other, clock);
    secondProxy->start();
    auto connecting = start(secondProxy->connect(80));
    processEvents();
    secondProxy.reset();
    EXPECT_TRUE(other->closed) << "dropping the last holder stops the proxy";
    processEvents();
    ASSERT_TRUE(connecting->done);
    EXPECT_EQ(connecting->errorText(), iOSDeviceError::tunnelClosed().userMessage());
}

TEST_F(TunnelTCPTest, EmptySendIsABarePshAck)
{
    auto session = open();
    const quint32 s0 = session->sendSeq();
    runTask(session->send({}));
    auto sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].flags, IP::PSH | IP::ACK);
    EXPECT_TRUE(sent[0].payload.isEmpty());
    EXPECT_EQ(session->sendSeq(), s0);
}
