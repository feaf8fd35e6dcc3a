// The pairing transport over a real connected socket pair.
#include "Orvex/Pairing/NWConnectionPairingTransport.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/FdByteStream.h"

#include "tests/support/TaskRunner.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

using namespace orvex;
using orvex::test::runTask;

namespace {

class NWConnectionPairingTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        peer = fds[1];
        transport = std::make_unique<NWConnectionPairingTransport>(
            std::make_shared<FdByteStream>(fds[0], QStringLiteral("[fe80::1]:49152"), clock), clock);
    }
    void TearDown() override
    {
        if (peer >= 0)
            ::close(peer);
    }
    void peerWrite(const QByteArray& bytes) { ASSERT_EQ(::write(peer, bytes.constData(), bytes.size()), bytes.size()); }
    void closePeer()
    {
        ::close(peer);
        peer = -1;
    }
    void expectFailure(qsizetype min, qsizetype max, double timeout, const QString& detail)
    {
        try {
            runTask(transport->receive(min, max, timeout));
            ADD_FAILURE() << "receive succeeded";
        } catch (const iOSDeviceError& e) {
            EXPECT_TRUE(e.is(iOSDeviceError::Case::connectionFailed));
            EXPECT_EQ(e.payload(), detail);
        }
    }

    VirtualClock clock;
    int peer = -1;
    std::unique_ptr<NWConnectionPairingTransport> transport;
};

} // namespace

TEST_F(NWConnectionPairingTransportTest, GathersAtLeastMinAndKeepsTheRestForTheNextCall)
{
    // The bare host, as the listener dials it when the device's reply names no address.
    EXPECT_EQ(transport->remoteAddress(), QStringLiteral("fe80::1"));
    auto task = transport->receive(11, 11, 5.0);
    peerWrite("RPPair");
    orvex::test::processEvents();
    peerWrite(QByteArray("ing\x00\x02{}", 7));
    EXPECT_EQ(runTask(std::move(task)), QByteArray("RPPairing\x00\x02", 11));
    // The body arrived with the header's read and was kept.
    EXPECT_EQ(runTask(transport->receive(2, 100, 5.0)), QByteArray("{}"));

    peerWrite("abc");
    EXPECT_EQ(runTask(transport->receive(2, 2, 5.0)), QByteArray("ab"));
    EXPECT_EQ(runTask(transport->receive(1, 10, 5.0)), QByteArray("c"));

    runTask(transport->send("hello"));
    char buffer[16] = {};
    EXPECT_EQ(::read(peer, buffer, sizeof buffer), 5);
    EXPECT_EQ(QByteArray(buffer, 5), QByteArray("hello"));
}

TEST_F(NWConnectionPairingTransportTest, AfterTheEndBufferedBytesAreServedThenTheConnectionIsClosed)
{
    peerWrite("abc");
    closePeer();
    EXPECT_EQ(runTask(transport->receive(1, 10, 5.0)), QByteArray("abc"));
    expectFailure(1, 10, 5.0, QStringLiteral("連線已關閉"));
}

TEST_F(NWConnectionPairingTransportTest, TimeOutCoversTheWholeCallAndKeepsWhatArrived)
{
    QString failure;
    bool finished = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await transport->receive(10, 10, 2.5);
        } catch (const iOSDeviceError& e) {
            failure = e.payload();
        }
        finished = true;
    };
    auto task = run();
    peerWrite("12345");
    orvex::test::advanceAndSettle(clock, 1.5);
    EXPECT_FALSE(finished);
    peerWrite("67");
    orvex::test::advanceAndSettle(clock, 1.5);
    EXPECT_TRUE(finished);
    EXPECT_EQ(failure, QStringLiteral("接收逾時（2s）"));
    // Nothing that arrived is lost to the failed call.
    peerWrite("890");
    EXPECT_EQ(runTask(transport->receive(10, 10, 5.0)), QByteArray("1234567890"));
}

TEST(NWConnectionPairingTransport, TheRemoteAddressIsTheBareHostOfEveryPeerDescription)
{
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"[::1]:7470", "::1"},
        {"[fe80::1%en5]:49152", "fe80::1%en5"},
        {"192.168.1.5:49152", "192.168.1.5"},
        {"iPhone.local:49152", "iPhone.local"},
        {"::1", "::1"},
        {"fd00::2", "fd00::2"},
        {"", std::nullopt},
        {"[]:7470", std::nullopt},
        {"[::1", std::nullopt},
    };
    for (const auto& [peer, host] : cases)
        EXPECT_EQ(NWConnectionPairingTransport::hostOfPeer(peer), host) << peer;
}
