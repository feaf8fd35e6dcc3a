// Pairing frames over a TCP connection inside a tunnel: what a receive takes, what it leaves, and a deadline that
// ends the call even when the device sends nothing more.
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Tunnels/TunnelTCPSessionPairingTransport.h"

#include "TunnelTCPTestSupport.h"

using namespace orvex;
using namespace orvex::test;

namespace {

class PairingOverTunnelTest : public TunnelTCPTest {
protected:
    void SetUp() override
    {
        TunnelTCPTest::SetUp();
        session = open();
        ASSERT_TRUE(session);
        pairing = std::make_unique<TunnelTCPSessionPairingTransport>(session, clock);
    }
    // Device data in order, acknowledging everything the host sent.
    void deviceSends(const QByteArray& bytes, quint8 extraFlags = 0)
    {
        deliver(*session, kDeviceIsn + 1 + deviceSent, session->sendSeq(), IP::ACK | IP::PSH | extraFlags, bytes);
        deviceSent += quint32(bytes.size()) + ((extraFlags & IP::FIN) ? 1 : 0);
    }
    QByteArray receiveNow(qsizetype minLength, qsizetype maxLength, double timeout = 5)
    {
        auto call = start(pairing->receive(minLength, maxLength, timeout));
        processEvents();
        EXPECT_TRUE(call->done);
        if (call->error)
            std::rethrow_exception(call->error);
        return call->value.value_or(QByteArray());
    }

    std::shared_ptr<TunnelTCPSession> session;
    std::unique_ptr<TunnelTCPSessionPairingTransport> pairing;
    quint32 deviceSent = 0;
};

} // namespace

TEST_F(PairingOverTunnelTest, TakesFromTheFrontAndLeavesTheRestForTheNextCall)
{
    EXPECT_FALSE(pairing->remoteAddress().has_value());
    deviceSends("abc");

    auto waiting = start(pairing->receive(4, 10, 5));
    processEvents();
    EXPECT_FALSE(waiting->done) << "three bytes are not enough for four";
    deviceSends("defg");
    ASSERT_TRUE(waiting->done);
    EXPECT_EQ(*waiting->value, QByteArray("abcdefg"));

    deviceSends("xyz");
    EXPECT_EQ(receiveNow(2, 2), QByteArray("xy"));
    EXPECT_EQ(receiveNow(1, 10), QByteArray("z"));
    EXPECT_EQ(receiveNow(0, 10), QByteArray()); // nothing asked, nothing waited for
}

TEST_F(PairingOverTunnelTest, TheDeadlineEndsTheWaitAndKeepsWhatArrived)
{
    auto call = start(pairing->receive(10, 10, 1.5));
    processEvents();
    deviceSends("1234");
    advanceAndSettle(clock, 1.4);
    EXPECT_FALSE(call->done);
    // No further segment arrives: the call still ends at its deadline.
    advanceAndSettle(clock, 0.2);
    ASSERT_TRUE(call->done);
    EXPECT_EQ(call->errorText(), "接收逾時（1s）");
    EXPECT_EQ(receiveNow(4, 4), QByteArray("1234"));
}

TEST_F(PairingOverTunnelTest, AfterTheDevicesFinTheRestIsServedThenTheConnectionIsClosed)
{
    deviceSends("abc", IP::FIN);
    EXPECT_EQ(receiveNow(1, 10), QByteArray("abc"));
    auto after = start(pairing->receive(1, 10, 5));
    processEvents();
    ASSERT_TRUE(after->done);
    EXPECT_EQ(after->errorText(), "連線已關閉");
    try {
        std::rethrow_exception(after->error);
    } catch (const iOSDeviceError& error) {
        EXPECT_EQ(error.errorCase(), iOSDeviceError::Case::connectionFailed);
    }
}

TEST_F(PairingOverTunnelTest, SendIsOneSegmentOfTheSession)
{
    auto sending = start(pairing->send("RPPairing-frame"));
    processEvents();
    const auto sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].payload, QByteArray("RPPairing-frame"));
    deviceSends({});
    EXPECT_TRUE(sending->done);
    EXPECT_FALSE(sending->error) << sending->errorText().toStdString();
}
