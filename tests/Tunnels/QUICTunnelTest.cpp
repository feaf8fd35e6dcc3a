// The QUIC tunnel against quic-go (an independent QUIC implementation, built here from Debian's packages at test
// time) in a private network namespace: a real handshake with the tunnel's application protocol, a refused
// protocol, a refused port tried again until it opens or the time-out, a silent port,
// and a connection lost after it was up.
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Tunnels/QUICTunnel.h"

#include "tests/support/KernelTunPeer.h"
#include "tests/support/PipedPeer.h"
#include "tests/support/QuicPeer.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvex;
using namespace orvex::test;

namespace {

constexpr quint16 kPort = 4433;

class QUICTunnelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why = pipedPeerSkipReason({});
        if (why.isEmpty())
            peerBinary = quicPeerBinary(&why);
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ns = PrivateNetworkNamespace::enter(&why);
        ASSERT_TRUE(ns) << why.toStdString();
        ASSERT_TRUE(runIp("link set lo up", &why)) << why.toStdString();
    }

    bool startPeer(const QString& alpn = QUICTunnel::kApplicationProtocol)
    {
        return peer.start(peerBinary, {"-listen", QStringLiteral("[::1]:%1").arg(kPort), "-alpn", alpn}, false)
            && waitForUdpSocket(kPort);
    }

    static PairingSession::CreateListenerResponse listener()
    {
        return {QStringLiteral("::1"), kPort, 58783, QStringLiteral("fd00::99")};
    }

    template<class F>
    static iOSDeviceError quicFailure(F run)
    {
        try {
            run();
        } catch (const iOSDeviceError& error) {
            EXPECT_EQ(error.errorCase(), iOSDeviceError::Case::quicConnectionFailed);
            return error;
        }
        ADD_FAILURE() << "no iOSDeviceError";
        return iOSDeviceError(iOSDeviceError::Case::deviceLocked);
    }

    QString peerBinary;
    std::unique_ptr<PrivateNetworkNamespace> ns;
    PipedPeer peer;
};

} // namespace

TEST_F(QUICTunnelTest, HandshakesWithTheTunnelProtocolAndDescribesTheListener)
{
    ASSERT_TRUE(startPeer()) << peer.log().toStdString();
    QUICTunnel tunnel;
    const QUICTunnel::Result result = runTask(tunnel.start(listener()));
    // The listener's own address, not the innerAddress of its reply.
    EXPECT_EQ(result, (QUICTunnel::Result{"::1", kPort, 58783}));
    EXPECT_EQ(tunnel.tunnelResult(), result);
    ASSERT_TRUE(tunnel.connection());
    EXPECT_TRUE(tunnel.connection()->isConnected());
    EXPECT_EQ(tunnel.connection()->negotiatedProtocol(), "RemotePairingTunnelProtocol");
    EXPECT_TRUE(waitUntil([&] { return peer.log().contains("accepted"); })) << peer.log().toStdString();

    tunnel.close();
    EXPECT_FALSE(tunnel.connection());
    EXPECT_FALSE(tunnel.tunnelResult());
    // The peer hears the close instead of waiting for its idle time-out.
    EXPECT_TRUE(waitUntil([&] { return peer.log().contains("ended"); })) << peer.log().toStdString();
    tunnel.close();
}

TEST_F(QUICTunnelTest, APeerWithAnotherProtocolRefusesTheHandshake)
{
    ASSERT_TRUE(startPeer("h3"));
    QUICTunnel tunnel;
    const iOSDeviceError error = quicFailure([&] { runTask(tunnel.start(listener())); });
    // CRYPTO_ERROR with the TLS alert no_application_protocol (120).
    EXPECT_TRUE(error.payload().contains("0x178")) << error.payload().toStdString();
    EXPECT_FALSE(tunnel.connection());
    EXPECT_FALSE(tunnel.tunnelResult());
}

// The device may announce its listener a moment before it is up. A TLS-over-TCP service on the port number meets
// no one over UDP, and the kernel refuses: the attempt is made again every half second on the tunnel's clock until
// the QUIC listener answers, or the ten seconds are over.
TEST_F(QUICTunnelTest, ARefusedPortIsTriedAgainUntilItOpensOrTheTimeOut)
{
    const int tcp = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(kPort);
    address.sin6_addr = in6addr_loopback;
    ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(tcp, 4), 0);
    {
        VirtualClock clock;
        QUICTunnel tunnel(clock);
        auto run = launchTask(tunnel.start(listener()));
        advanceAndSettle(clock, 9.9);
        EXPECT_FALSE(run->done) << "a refused port is no reason to give up before the time-out";
        advanceAndSettle(clock, 0.2);
        const iOSDeviceError error = quicFailure([&] { awaitLaunched(run); });
        EXPECT_EQ(error.payload(), "QUIC 連線逾時（10s）");
        EXPECT_FALSE(tunnel.connection());
    }
    {
        VirtualClock clock;
        QUICTunnel tunnel(clock);
        auto run = launchTask(tunnel.start(listener()));
        advanceAndSettle(clock, 2.0);
        EXPECT_FALSE(run->done);
        ASSERT_TRUE(startPeer()) << peer.log().toStdString();
        advanceAndSettle(clock, 0.6);
        // The handshake runs over real sockets while its timers (loss detection, pacing) run on the virtual clock:
        // the clock moves on a little at a time, far inside the deadline, until the tunnel stands. A loaded
        // machine only makes this take longer in real time.
        for (int step = 0; step < 400 && !run->done; ++step) {
            if (!waitUntil([&] { return run->done; }, 50))
                advanceAndSettle(clock, 0.01, 0.01);
        }
        EXPECT_EQ(awaitLaunched(run, 60000), (QUICTunnel::Result{"::1", kPort, 58783}));
        EXPECT_LT(clock.now(), 7.0) << "an attempt after the listener came up connected, long before the time-out";
        EXPECT_TRUE(tunnel.connection() && tunnel.connection()->isConnected());
    }
    ::close(tcp);
}

TEST_F(QUICTunnelTest, ASilentPortTimesOutAfterTenSeconds)
{
    const int udp = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(kPort);
    address.sin6_addr = in6addr_loopback;
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    VirtualClock clock;
    QUICTunnel tunnel(clock);
    auto state = std::make_shared<orvex::test::detail::RunState<QUICTunnel::Result>>();
    orvex::test::detail::drive(tunnel.start(listener()), state);
    advanceAndSettle(clock, 9.9);
    EXPECT_FALSE(state->done);
    advanceAndSettle(clock, 0.2);
    ASSERT_TRUE(state->done);
    const iOSDeviceError error = quicFailure([&] { std::rethrow_exception(state->error); });
    EXPECT_EQ(error.payload(), "QUIC 連線逾時（10s）");
    EXPECT_FALSE(tunnel.connection());
    ::close(udp);
}

TEST_F(QUICTunnelTest, ALaterLossOfTheConnectionIsLogged)
{
    ASSERT_TRUE(startPeer()) << peer.log().toStdString();
    VirtualClock clock;
    QUICTunnel tunnel(clock);
    auto state = std::make_shared<orvex::test::detail::RunState<QUICTunnel::Result>>();
    orvex::test::detail::drive(tunnel.start(listener()), state);
    ASSERT_TRUE(waitUntil([&] { return state->done; }));
    ASSERT_FALSE(state->error);

    SystemLogCapture log;
    peer.stop();
    // Keep-alive probes now meet a closed port.
    for (int i = 0; i < 60 && !log.contains("com.kestrand.Orvex.Device", "QUIC tunnel 連線中斷"); ++i)
        advanceAndSettle(clock, 5.0, 1.0);
    EXPECT_TRUE(log.contains("com.kestrand.Orvex.Device", "QUIC tunnel 連線中斷"));
    EXPECT_FALSE(tunnel.connection()->isConnected());
    tunnel.close();
}
