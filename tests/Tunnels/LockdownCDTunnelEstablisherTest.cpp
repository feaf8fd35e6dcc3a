// The CoreDeviceProxy road through lockdown, against a fake iPhone (lockdown and CoreDeviceProxy services over
// socketpairs) and, with root, against the kernel's TCP behind a TUN device.
#include "CoreDeviceProxyTestSupport.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Tunnels/CoreDeviceProxyTunnel.h"
#include "Orvex/Tunnels/LockdownCDTunnelEstablisher.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"
#include "Orvex/USB/LockdownError.h"
#include "tests/support/KernelTunPeer.h"
#include "tests/support/TaskRunner.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace orvex;
using namespace orvex::test;
using Case = LockdownError::Case;
namespace Establisher = orvex::LockdownCDTunnelEstablisher;

// ---- the establisher ----

class LockdownCDTunnelEstablisherTest : public ::testing::Test {
protected:
    void SetUp() override { hostPairRecord().save(kTestUDID); }

    Establisher::EstablishResult establish(LogStore* logStore = nullptr)
    {
        Establisher::Options options;
        options.timeoutSeconds = 3.0;
        options.settleSeconds = 0.01;
        options.pairing.pollIntervalSeconds = 0.05;
        return runTask(Establisher::establish(kTestUDID, *transport, logStore, options), 15000);
    }
    QStringList appLog() const
    {
        QStringList lines;
        for (const LogEntry& entry : logStore->entries()) {
            if (entry.plainText().startsWith(QStringLiteral("[CDProxy]")))
                lines << entry.plainText();
        }
        return lines;
    }

    TemporaryAppData appSupport;
    std::unique_ptr<FakeLockdownDevice> lockdown = std::make_unique<FakeLockdownDevice>(lockdownConfig());
    std::unique_ptr<FakeCoreDeviceProxy> service = std::make_unique<FakeCoreDeviceProxy>(proxyConfig());
    std::unique_ptr<FakeIPhoneTransport> transport = std::make_unique<FakeIPhoneTransport>(*lockdown, *service);
    std::unique_ptr<LogStore> logStore = std::make_unique<LogStore>();
};

TEST_F(LockdownCDTunnelEstablisherTest, BringsUpTheTunnelWithTheHandshakesAddresses)
{
    SystemLogCapture log;
    auto result = establish(logStore.get());
    EXPECT_EQ(result.info.innerAddress, "fd00::2");
    EXPECT_EQ(result.info.rsdPort, 58783);
    EXPECT_EQ(result.info.tunnelType, TunnelInfo::TunnelType::tcpPSKTLS);
    ASSERT_TRUE(result.info.proxy);
    EXPECT_TRUE(result.info.usesProxy());
    EXPECT_EQ(result.info.proxy->state(), TunnelTCPProxy::State::running);
    EXPECT_EQ(result.info.proxy->localAddr(), TunnelTCPProxy::parseIPv6Address("fe80::2"))
        << "the handshake's client address is not the source";
    EXPECT_EQ(result.info.proxy->remoteAddr(), TunnelTCPProxy::parseIPv6Address("fd00::2"));
    EXPECT_EQ(result.deviceName, QStringLiteral("測試 iPhone"));
    ASSERT_TRUE(result.tunnelObject);
    EXPECT_TRUE(result.tunnelObject->sslContext());
    EXPECT_EQ(transport->ports, (QList<quint16>{62078, kProxyServicePort}));
    EXPECT_EQ(lockdown->requestNames().mid(0, 4),
              (QStringList{"QueryType", "StartSession", "GetValue", "StartService"}));
    EXPECT_EQ(appLog(), (QStringList{
                            "[CDProxy] 載入 pair record（usbmuxd）…",
                            "[CDProxy] pair record 就緒",
                            "[CDProxy] 裝置名稱：測試 iPhone",
                            QStringLiteral("[CDProxy] StartService → port=%1 ssl=true").arg(kProxyServicePort),
                            "[CDProxy] CDTunnel handshake: serverRSDPort=58783 mtu=16000",
                            "[CDProxy] tunnel ready；用 ULA serverAddress=fd00::2",
                        }));
    EXPECT_TRUE(log.contains({}, "[CDProxy] tunnel 建立完成 inner=fd00::2 rsdPort=58783"));
    EXPECT_TRUE(log.contains({}, "[CDProxy] DeviceName=測試 iPhone"));
    result.info.proxy->stop();
    EXPECT_EQ(result.tunnelObject->fd(), -1) << "stopping the proxy closes the transport and the tunnel";
}

TEST_F(LockdownCDTunnelEstablisherTest, WithoutALogStoreOnlyTheSystemLogIsWritten)
{
    SystemLogCapture log;
    auto result = establish(nullptr);
    EXPECT_TRUE(result.info.proxy);
    EXPECT_TRUE(log.contains({}, "[CDProxy] DeviceName=測試 iPhone"));
    EXPECT_TRUE(appLog().isEmpty());
    result.info.proxy->stop();
}

TEST_F(LockdownCDTunnelEstablisherTest, AnInvalidHostIdOnceMeansTrustIsRedoneAndTheTunnelComesUp)
{
    auto config = lockdownConfig();
    config.knownHostIDs = {QStringLiteral("SOMEONE-ELSE")}; // the device forgot us: InvalidHostID
    lockdown->setConfig(config);
    auto proxy = proxyConfig();
    proxy.pairedIdentityFrom = lockdown.get();
    service = std::make_unique<FakeCoreDeviceProxy>(proxy);
    transport = std::make_unique<FakeIPhoneTransport>(*lockdown, *service);
    SystemLogCapture log;

    auto result = establish(logStore.get());
    EXPECT_TRUE(result.info.proxy);
    EXPECT_EQ(lockdown->requestNames().count("Pair"), 1);
    const auto stored = LockdownPairRecord::load(kTestUDID);
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->hostID, hostPairRecord().hostID) << "a new pairing replaced the one the device rejected";
    EXPECT_TRUE(appLog().contains(QStringLiteral("[CDProxy] iPhone 端 trust 已失效（InvalidHostID），刪除本機 pair "
                                                 "record 後重做信任流程；請在 iPhone 上按「信任這部電腦」")));
    EXPECT_TRUE(log.contains({}, "[CDProxy] InvalidHostID → 重做 self-pair UDID=00008101…"));
    result.info.proxy->stop();
}

TEST_F(LockdownCDTunnelEstablisherTest, AnInvalidHostIdTwiceFails)
{
    auto config = lockdownConfig();
    config.startSessionError = QStringLiteral("InvalidHostID");
    lockdown->setConfig(config);
    try {
        establish();
        FAIL() << "established despite the device refusing every session";
    } catch (const LockdownError& error) {
        EXPECT_EQ(error.errorCase(), Case::lockdownErrorResponse);
        EXPECT_TRUE(error.text().contains("InvalidHostID"));
    }
    EXPECT_EQ(lockdown->requestNames().count("Pair"), 1);
    EXPECT_EQ(lockdown->requestNames().count("StartSession"), 2);
}

TEST_F(LockdownCDTunnelEstablisherTest, AnotherRefusalKeepsTheStoredRecord)
{
    auto config = lockdownConfig();
    config.startSessionError = QStringLiteral("SessionInactive");
    lockdown->setConfig(config);
    try {
        establish();
        FAIL() << "established despite the refusal";
    } catch (const LockdownError& error) {
        EXPECT_EQ(error.errorCase(), Case::lockdownErrorResponse);
    }
    EXPECT_EQ(LockdownPairRecord::load(kTestUDID), hostPairRecord());
    EXPECT_EQ(lockdown->requestNames().count("Pair"), 0);
}

TEST_F(LockdownCDTunnelEstablisherTest, AFailedHandshakeLeavesNoSocketBehind)
{
    SystemLogCapture log;
    auto proxy = proxyConfig();
    proxy.replyMagic = "NOTMAGIC";
    service = std::make_unique<FakeCoreDeviceProxy>(proxy);
    transport = std::make_unique<FakeIPhoneTransport>(*lockdown, *service);
    try {
        establish();
        FAIL() << "established through a bad handshake";
    } catch (const LockdownError& error) {
        EXPECT_EQ(error.errorCase(), Case::coreDeviceProxyHandshakeFailed);
        EXPECT_EQ(error.text(), "CDTunnel magic 不對：4e4f544d41474943");
    }
    // The service sees the host's end of its connection close: the failed tunnel kept no socket.
    EXPECT_TRUE(waitUntil([&] { return service->hostsGone() == 1; }, 3000));
    EXPECT_TRUE(log.contains({}, QStringLiteral("[Lockdown] close() fd=%1").arg(transport->descriptors.value(0))));
}

// ---- through the tunnel to the kernel's TCP ----

TEST_F(LockdownCDTunnelEstablisherTest, ATcpConnectionThroughTheTunnelReachesAKernelEchoServer)
{
    QString whyNot;
    auto peer = KernelTunPeer::create(&whyNot);
    if (!peer)
        GTEST_SKIP() << whyNot.toStdString();
    QLoggingCategory::setFilterRules(QStringLiteral("com.kestrand.Orvex.Tunnel.debug=false"));
    auto proxy = proxyConfig();
    proxy.relay = FakeCoreDeviceProxy::Relay::tun;
    proxy.tunFd = peer->tunFd();
    proxy.serverAddress = peer->options().kernelAddress;
    proxy.mtu = 1500;
    service = std::make_unique<FakeCoreDeviceProxy>(proxy);
    transport = std::make_unique<FakeIPhoneTransport>(*lockdown, *service);

    const int listener = peer->listenTcp(7100);
    ASSERT_GE(listener, 0);
    std::atomic<bool> served{false};
    std::thread echo([&] {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        char buffer[65536];
        while (fd >= 0) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            send(fd, buffer, size_t(n), MSG_NOSIGNAL);
        }
        if (fd >= 0)
            ::close(fd);
        served = true;
    });

    auto result = establish();
    auto session = runTask(result.info.proxy->connect(7100), 5000);
    QByteArray message(20000, Qt::Uninitialized);
    for (int i = 0; i < message.size(); ++i)
        message[i] = char(i * 7);
    runTask(session->send(message));
    QByteArray echoed;
    while (echoed.size() < message.size()) {
        const QByteArray chunk = runTask(session->read(65536, 5.0));
        if (chunk.isEmpty())
            break;
        echoed += chunk;
    }
    EXPECT_EQ(echoed, message);
    session->close();
    EXPECT_TRUE(waitUntil([&] { return served.load(); }, 5000));
    result.info.proxy->stop();
    echo.join();
    ::close(listener);
    service.reset(); // its relay reads the TUN device, which goes with the peer
    QLoggingCategory::setFilterRules(QString());
}
