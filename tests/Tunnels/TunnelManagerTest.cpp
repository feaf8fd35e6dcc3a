// The tunnel manager: its choice of tunnel by iOS version, and each of its ends against the device's pairing port
// (the test device behind RPPairingTestServer, real TCP) and the real tunnel peers (openssl s_server with the
// verify secret as its pre-shared key, the quic-go listener), each in a private network namespace; and the Wi-Fi
// re-pairing against two devices in manual-pairing mode.
#include "Orvex/Tunnels/TunnelManager.h"

#include "Orvex/Data/LogFileManager.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Pairing/NWConnectionPairingTransport.h"
#include "Orvex/Pairing/PairRecord.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SecretStore.h"
#include "Orvex/Platform/SocketByteStream.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"

#include "tests/support/ExpectDeviceError.h"
#include "tests/support/KernelTunPeer.h"
#include "tests/support/PairingDeviceSide.h"
#include "tests/support/PipedPeer.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/QuicPeer.h"
#include "tests/support/RPPairingTestServer.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

constexpr quint16 kListenerPort = 7443;
constexpr quint16 kQuicPort = 4433;
const QString kUdid = QStringLiteral("00008110-000A1B2C3D4E5F60");

QByteArray cdTunnelReply()
{
    const QByteArray body = QJsonDocument(QJsonObject{{"clientParameters", QJsonObject{{"address", "fd00::1"}, {"mtu", 16000}}},
                                                      {"serverAddress", "fd00::2"},
                                                      {"serverRSDPort", 58783}})
                                .toJson(QJsonDocument::Compact);
    return "CDTunnel" + QByteArray(1, char(body.size() >> 8)) + QByteArray(1, char(body.size() & 0xff)) + body;
}

// The device's answer to its encrypted requests: `listener` for createListener, a fresh unlock key otherwise.
std::function<QJsonObject(const QJsonObject&)> answeringListener(std::function<QJsonObject()> listener)
{
    return [listener](const QJsonObject& request) {
        const QJsonObject call = request.value("request").toObject().value("_0").toObject();
        if (call.contains("createListener"))
            return QJsonObject{{"createListener", listener()}};
        return QJsonObject{{"createRemoteUnlockKey", QJsonObject{{"hostKey", QString::fromLatin1(QByteArray(32, 'k').toBase64())}}}};
    };
}

} // namespace

TEST(TunnelManagerChoice, QUICBelowIOS18Point2AndTCPFromThereOrWhenUnknown)
{
    const struct {
        std::optional<QString> version;
        bool quic;
    } cases[] = {
        {QStringLiteral("17.5"), true},   {QStringLiteral("18.1.2"), true},  {QStringLiteral("18.2"), false},
        {QStringLiteral("18.10"), false}, {QStringLiteral("26.1"), false},   {QStringLiteral("18"), true},
        {QStringLiteral("17"), true},     {QStringLiteral("19"), false},     {QStringLiteral(""), false},
        {std::nullopt, false},            {QStringLiteral("beta"), false},   {QStringLiteral("18.beta.1"), true},
        {QStringLiteral("18.x.2"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TunnelManager::shouldUseQUIC(c.version), c.quic)
            << c.version.value_or(QStringLiteral("<none>")).toStdString();
}

class TunnelManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        if (!testsupport::PrivateSecretService::ensureRunning(&why))
            GTEST_SKIP() << "no Secret Service: " << why.toStdString();
        ASSERT_TRUE(dir.isValid());
        previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        SecretStore::removeAll(QString::fromLatin1(PairRecord::keychainService));
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.json"));
        defaults->setBool("verboseLogging", true);
        logStore = std::make_unique<LogStore>(*defaults, std::make_unique<LogFileManager>(dir.filePath("logs")),
                                              LogStore::AppVersion{"1.0", "1"});
        manager = std::make_unique<TunnelManager>(logStore.get());
        manager->setPairingTimeouts(10.0, 10.0);
    }
    void TearDown() override
    {
        manager.reset();
        if (!previousDataHome.isNull())
            qputenv("XDG_DATA_HOME", previousDataHome);
        else
            qunsetenv("XDG_DATA_HOME");
    }

    // The tunnel tests run the pairing port and the tunnel peers inside a namespace of their own.
    bool enterPrivateLoopback(QString* why)
    {
        *why = pipedPeerSkipReason({QStringLiteral("openssl")});
        if (!why->isEmpty())
            return false;
        ns = PrivateNetworkNamespace::enter(why);
        return ns && runIp(QStringLiteral("link set lo up"), why);
    }

    // Pairs once over a connection of its own, as a first USB pairing does.
    void pairOnce(RPPairingTestServer& server)
    {
        auto stream = runTask(SocketByteStream::connect(QStringLiteral("127.0.0.1"), server.port(), 5.0));
        PairingSession session(std::make_shared<NWConnectionPairingTransport>(stream), kUdid);
        runTask(session.pairSetup(false), 30000);
        stream->close();
        ASSERT_TRUE(PairRecord::exists(kUdid));
    }

    QStringList appLines(LogLevel level) const
    {
        QStringList lines;
        for (const LogEntry& entry : logStore->entries())
            if (entry.level == level && entry.plainText().startsWith(QStringLiteral("[Tunnel]")))
                lines << entry.plainText();
        return lines;
    }

    bool idle() const { return !manager->quicTunnel && !manager->tcpPSKTunnel && !manager->tcpProxy; }

    // The device's tunnel listener, opened when asked for, with the verify secret as its key.
    void answerListenerRequestsWithPSKPeer(PairingDeviceSide& device, PipedPeer& listener)
    {
        device.onRequest = answeringListener([&device, &listener] {
            const bool started = listener.start(
                QStringLiteral("openssl"),
                {"s_server", "-accept", QStringLiteral("[::1]:%1").arg(kListenerPort), "-nocert", "-psk",
                 QString::fromLatin1(device.controlSecret.toHex()), "-tls1_2", "-cipher",
                 "PSK-AES128-GCM-SHA256:PSK-CHACHA20-POLY1305", "-quiet"},
                true);
            EXPECT_TRUE(started && waitForTcpListener(kListenerPort)) << listener.log().toStdString();
            return QJsonObject{{"port", kListenerPort}, {"address", "::1"}};
        });
    }

    QTemporaryDir dir;
    QByteArray previousDataHome;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<LogStore> logStore;
    std::unique_ptr<TunnelManager> manager;
    std::unique_ptr<PrivateNetworkNamespace> ns;
};

// No record and a device that allows no pair setup: on Wi-Fi the user must connect over USB once; on USB the
// platform takes its own fall-back.
TEST_F(TunnelManagerTest, WithoutARecordWiFiAsksForUSBAndUSBTakesItsFallBack)
{
    PairingDeviceSide device;
    device.allowsPairSetup = false;
    RPPairingTestServer server(device);

    SystemLogCapture log;
    const iOSDeviceError wifi = expectDeviceError([&] {
        runTask(manager->establishTunnel("127.0.0.1", server.port(), kUdid, std::nullopt, true), 20000);
    });
    EXPECT_EQ(wifi, iOSDeviceError::pairRecordMissingNeedsUSB(kUdid));
    EXPECT_TRUE(log.contains({}, "Wi-Fi 無本機 RemotePairing 配對記錄，提示用 USB 連線"));
    EXPECT_EQ(appLines(LogLevel::warn), QStringList{"[Tunnel] Wi-Fi 缺 RemotePairing 配對記錄，請先用 USB 連線一次"});
    EXPECT_TRUE(appLines(LogLevel::debug).contains("[Tunnel] Handshake 完成（iOS 17.4，allowsPairSetup=false）"));
    EXPECT_TRUE(idle());

    const iOSDeviceError usb = expectDeviceError([&] {
        runTask(manager->establishTunnel("127.0.0.1", server.port(), kUdid, std::nullopt, false), 20000);
    });
    EXPECT_EQ(usb.errorCase(), iOSDeviceError::Case::pairingNotAllowed);
    EXPECT_TRUE(log.contains({}, "USB 自建 tunnel 無本機 pair record，將改走 USB RSD fallback"));
    EXPECT_EQ(device.setupsCompleted, 0);
    EXPECT_FALSE(PairRecord::exists(kUdid));
}

// A record the device no longer accepts is deleted; the next attempt then finds none.
TEST_F(TunnelManagerTest, ARejectedRecordIsDeletedAndTheCallerToldWhatToDo)
{
    for (const bool wifi : {true, false}) {
        SCOPED_TRACE(wifi ? "Wi-Fi" : "USB");
        PairingDeviceSide device;
        RPPairingTestServer server(device);
        pairOnce(server);
        device.trustedHosts.clear(); // the device's trust was reset
        device.allowsPairSetup = false;

        const iOSDeviceError rejected = expectDeviceError([&] {
            runTask(manager->establishTunnel("127.0.0.1", server.port(), kUdid, QStringLiteral("18.2"), wifi), 20000);
        });
        if (wifi)
            EXPECT_EQ(rejected, iOSDeviceError::pairRecordInvalidNeedsReUSB(kUdid));
        else
            EXPECT_EQ(rejected.errorCase(), iOSDeviceError::Case::pairingNotAllowed);
        EXPECT_FALSE(PairRecord::exists(kUdid));
        EXPECT_FALSE(PairRecord::load(kUdid).has_value());
        EXPECT_TRUE(appLines(LogLevel::warn).contains("[Tunnel] Pair Verify 失敗，刪除本機舊配對記錄…"));
        EXPECT_TRUE(idle());

        const iOSDeviceError next = expectDeviceError([&] {
            runTask(manager->establishTunnel("127.0.0.1", server.port(), kUdid, QStringLiteral("18.2"), wifi), 20000);
        });
        if (wifi)
            EXPECT_EQ(next, iOSDeviceError::pairRecordMissingNeedsUSB(kUdid));
        else
            EXPECT_EQ(next.errorCase(), iOSDeviceError::Case::pairingNotAllowed);
    }
}

// A verify that fails for another reason (a device that cannot prove who it is) keeps the record; a pairing port
// that refuses the connection fails at once with the connection's text.
TEST_F(TunnelManagerTest, OtherFailuresKeepTheRecordAndPassTheirErrorOn)
{
    PairingDeviceSide device;
    RPPairingTestServer server(device);
    pairOnce(server);
    device.forgeVerifySignature = true;
    const iOSDeviceError forged = expectDeviceError([&] {
        runTask(manager->establishTunnel("127.0.0.1", server.port(), kUdid, std::nullopt, true), 20000);
    });
    EXPECT_EQ(forged.errorCase(), iOSDeviceError::Case::srpHandshakeFailed);
    EXPECT_TRUE(PairRecord::exists(kUdid));
    EXPECT_TRUE(idle());
}

// A device may announce its pairing service a moment before the listener is up: a refused port is tried again
// every half second on the manager's clock. One that opens after 2 s is reached (here a device without a record
// for a Wi-Fi host, so the answer after the handshake shows it); one that never opens ends after 8 s.
TEST_F(TunnelManagerTest, ARefusedPairingPortIsTriedAgainUntilItOpensOrEightSecondsPass)
{
    QString why;
    if (!enterPrivateLoopback(&why))
        GTEST_SKIP() << why.toStdString();
    PairingDeviceSide device;
    device.allowsPairSetup = false;
    // A numeric address: no lookup off the thread, so each attempt happens at its virtual instant.
    const QHostAddress loopback(QHostAddress::LocalHostIPv6);
    quint16 port = 0;
    {
        RPPairingTestServer gone(device, 0, loopback);
        port = gone.port();
    }
    VirtualClock clock;
    TunnelManager timed(logStore.get(), clock);

    auto never = launchTask(timed.establishTunnel("::1", port, kUdid, std::nullopt, true));
    advanceAndSettle(clock, 7.9);
    EXPECT_FALSE(never->done);
    advanceAndSettle(clock, 0.2);
    const iOSDeviceError timedOut = expectDeviceError([&] { awaitLaunched(never); });
    EXPECT_EQ(timedOut, iOSDeviceError::connectionFailed(QStringLiteral("配對連線逾時（8s）：::1:%1").arg(port)));

    auto late = launchTask(timed.establishTunnel("::1", port, kUdid, std::nullopt, true));
    advanceAndSettle(clock, 2.0);
    EXPECT_FALSE(late->done);
    RPPairingTestServer server(device, port, loopback);
    ASSERT_EQ(server.port(), port);
    advanceAndSettle(clock, 0.6);
    const iOSDeviceError reached = expectDeviceError([&] { awaitLaunched(late, 20000); });
    EXPECT_EQ(reached, iOSDeviceError::pairRecordMissingNeedsUSB(kUdid));
    EXPECT_FALSE(server.received.isEmpty());
}

// iOS 18.2 with a good record: verify, a TCP listener, the PSK tunnel with the proxy the description shares; the
// pairing connection is let go; close stops the proxy.
TEST_F(TunnelManagerTest, TheTCPPathOpensThePSKTunnelWithItsProxy)
{
    QString why;
    if (!enterPrivateLoopback(&why))
        GTEST_SKIP() << why.toStdString();
    PairingDeviceSide device;
    RPPairingTestServer server(device);
    server.peerDeviceInfo.insert("osVersion", "18.2");
    pairOnce(server);
    PipedPeer listener;
    answerListenerRequestsWithPSKPeer(device, listener);

    auto run = launchTask(manager->establishTunnel("127.0.0.1", server.port(), kUdid, std::nullopt, true));
    std::optional<QByteArray> request;
    ASSERT_TRUE(waitUntil([&] { return (request = listener.takeFrameIfComplete()).has_value(); }, 30000))
        << listener.log().toStdString();
    EXPECT_TRUE(request->startsWith("CDTunnel"));
    ASSERT_TRUE(listener.write(cdTunnelReply()));
    const TunnelInfo info = awaitLaunched(run, 30000 * realTimeScale());

    EXPECT_EQ(info.tunnelType, TunnelInfo::TunnelType::tcpPSKTLS);
    EXPECT_EQ(info.innerAddress, "fd00::2");
    EXPECT_EQ(info.rsdPort, 58783);
    ASSERT_TRUE(info.usesProxy());
    EXPECT_EQ(info.proxy, manager->tcpProxy);
    EXPECT_EQ(info.proxy->state(), TunnelTCPProxy::State::running);
    EXPECT_TRUE(manager->tcpPSKTunnel);
    EXPECT_FALSE(manager->quicTunnel);
    ASSERT_FALSE(device.requests.isEmpty());
    EXPECT_EQ(device.requests.last().value("request").toObject().value("_0").toObject().value("createListener")
                  .toObject().value("transportProtocolType").toString(),
              "tcp")
        << QJsonDocument(device.requests.last()).toJson().toStdString();
    EXPECT_EQ(device.setupsCompleted, 1);
    EXPECT_TRUE(appLines(LogLevel::debug).contains("[Tunnel] TCP+PSK-TLS tunnel 建立完成：fd00::2:58783"));

    runTask(manager->close());
    EXPECT_TRUE(idle());
    EXPECT_EQ(info.proxy->state(), TunnelTCPProxy::State::closed);
    EXPECT_TRUE(PairRecord::exists(kUdid)) << "closing leaves the records alone";
    listener.stop();
}

// No record but the device allows pairing: SRP setup, then verify on a second connection with its own handshake.
// The listener that the device names is not there: the tunnel step fails, the new record stays, nothing is held.
TEST_F(TunnelManagerTest, TheSetupPathPairsThenVerifiesOnAFreshConnection)
{
    QString why;
    if (!enterPrivateLoopback(&why))
        GTEST_SKIP() << why.toStdString();
    PairingDeviceSide device;
    RPPairingTestServer server(device);
    server.peerDeviceInfo.insert("osVersion", "18.4");
    device.onRequest = answeringListener([] { return QJsonObject{{"port", kListenerPort}, {"address", "::1"}}; });
    const iOSDeviceError error = expectDeviceError([&] {
        runTask(manager->establishTunnel("127.0.0.1", server.port(), kUdid, QStringLiteral("17.0"), true), 30000);
    });
    EXPECT_EQ(error.errorCase(), iOSDeviceError::Case::tunnelEstablishmentFailed) << error.errorDescription().toStdString();
    EXPECT_EQ(device.setupsCompleted, 1);
    EXPECT_EQ(device.verifiesCompleted, 1);
    EXPECT_TRUE(PairRecord::exists(kUdid));
    EXPECT_TRUE(idle());
    const QStringList debug = appLines(LogLevel::debug);
    EXPECT_TRUE(debug.contains("[Tunnel] 無本機配對記錄，開始 SRP 配對…"));
    EXPECT_TRUE(debug.contains("[Tunnel] SRP 配對完成，重新連線執行 Pair Verify…"));
    EXPECT_TRUE(debug.contains("[Tunnel] createListener（TCP+PSK-TLS）…"));
}

// Over Wi-Fi a device below iOS 18.2 (by its own handshake, or the caller's version when it tells none) fails with
// its own error once the record is verified, before any listener is asked for: no QUIC tunnel that carries nothing
// here, no pairing advice, and the verified record stays.
TEST_F(TunnelManagerTest, AWiFiDeviceBelowIOS18Point2FailsBeforeAnyListenerIsAskedFor)
{
    const struct {
        const char* what;
        std::optional<QString> handshakeVersion;
        std::optional<QString> callerVersion;
    } cases[] = {
        {"the device says 17.4", QStringLiteral("17.4"), std::nullopt},
        {"the device's 18.1 wins over the caller's 26.0", QStringLiteral("18.1"), QStringLiteral("26.0")},
        {"the device says nothing, the caller knows 18.1", std::nullopt, QStringLiteral("18.1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PairingDeviceSide device;
        RPPairingTestServer server(device);
        if (c.handshakeVersion)
            server.peerDeviceInfo.insert("osVersion", *c.handshakeVersion);
        else
            server.peerDeviceInfo.remove("osVersion");
        pairOnce(server);
        bool listenerAsked = false;
        device.onRequest = answeringListener([&listenerAsked] {
            listenerAsked = true;
            return QJsonObject{{"port", kQuicPort}, {"address", "::1"}};
        });
        const iOSDeviceError error = expectDeviceError([&] {
            runTask(manager->establishTunnel("127.0.0.1", server.port(), kUdid, c.callerVersion, true), 20000);
        });
        EXPECT_EQ(error, iOSDeviceError::wifiRequiresIOS182());
        EXPECT_FALSE(listenerAsked);
        for (const QJsonObject& request : device.requests)
            EXPECT_FALSE(QJsonDocument(request).toJson().contains("createListener"));
        EXPECT_EQ(device.verifiesCompleted, 1);
        EXPECT_TRUE(PairRecord::exists(kUdid)) << "the verified record is no reason to pair again";
        EXPECT_TRUE(idle());
        EXPECT_FALSE(appLines(LogLevel::debug).contains("[Tunnel] 請求 listener 並建立 tunnel…"));
        EXPECT_TRUE(appLines(LogLevel::warn).isEmpty());
        PairRecord::deleteRecord(kUdid);
    }
}

// Below iOS 18.2 the listener is a QUIC one (over USB: Wi-Fi stops before it); the description names the
// listener's own address.
TEST_F(TunnelManagerTest, TheQUICPathDescribesTheListener)
{
    QString why = pipedPeerSkipReason({});
    QString binary;
    if (why.isEmpty())
        binary = quicPeerBinary(&why);
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ns = PrivateNetworkNamespace::enter(&why);
    ASSERT_TRUE(ns && runIp(QStringLiteral("link set lo up"), &why)) << why.toStdString();
    PipedPeer quic;
    ASSERT_TRUE(quic.start(binary, {"-listen", QStringLiteral("[::1]:%1").arg(kQuicPort), "-alpn",
                                    QUICTunnel::kApplicationProtocol},
                           false)
                && waitForUdpSocket(kQuicPort))
        << quic.log().toStdString();

    PairingDeviceSide device;
    RPPairingTestServer server(device); // answers with osVersion 17.4
    pairOnce(server);
    device.onRequest = answeringListener([] {
        return QJsonObject{{"port", kQuicPort}, {"address", "::1"}, {"serverRSDPort", 58790}, {"innerAddress", "fd00::99"}};
    });
    const TunnelInfo info =
        runTask(manager->establishTunnel("127.0.0.1", server.port(), kUdid, QStringLiteral("26.0"), false), 30000);
    EXPECT_EQ(info.tunnelType, TunnelInfo::TunnelType::quic);
    EXPECT_EQ(info.innerAddress, "::1");
    EXPECT_EQ(info.rsdPort, 58790);
    EXPECT_FALSE(info.proxy);
    EXPECT_TRUE(manager->quicTunnel);
    EXPECT_FALSE(manager->tcpPSKTunnel);
    EXPECT_TRUE(appLines(LogLevel::debug).contains("[Tunnel] createListener（QUIC）…"));

    // A second call starts by closing the first tunnel.
    const iOSDeviceError refused = expectDeviceError([&] {
        runTask(manager->establishTunnel("fe80::zz", 1, kUdid, std::nullopt, true), 20000);
    });
    EXPECT_EQ(refused.errorCase(), iOSDeviceError::Case::connectionFailed);
    EXPECT_TRUE(idle());
    quic.stop();
}

// Re-pairing: two devices offer manual pairing; the one that names this device is paired (not the first, a
// neighbour's), then the new pairing is proved at the cached endpoint; nothing stays open.
TEST_F(TunnelManagerTest, RepairPairsTheDeviceNamingThisUDIDThenVerifiesAtTheCachedEndpoint)
{
    PairingDeviceSide neighbour(QStringLiteral("00008030-0011223344556677"));
    RPPairingTestServer neighbourServer(neighbour);
    PairingDeviceSide device;
    RPPairingTestServer manualServer(device);
    RPPairingTestServer verifyServer(device);
    const quint16 neighbourPort = neighbourServer.port(), manualPort = manualServer.port();
    manager->setManualPairingDiscovery([neighbourPort, manualPort]() -> QCoro::Task<QList<ManualPairingBrowser::Result>> {
        co_return QList<ManualPairingBrowser::Result>{
            {"127.0.0.1", neighbourPort, "wlan0", "00008030-0011223344556677", "Neighbour"},
            {"127.0.0.1", manualPort, "wlan0", kUdid, "Mine"},
        };
    });
    runTask(manager->repairWiFiPairing("127.0.0.1", verifyServer.port(), kUdid), 30000);
    EXPECT_EQ(neighbour.setupsCompleted, 0);
    EXPECT_EQ(device.setupsCompleted, 1);
    EXPECT_EQ(device.verifiesCompleted, 1);
    EXPECT_TRUE(PairRecord::exists(kUdid));
    EXPECT_EQ(verifyServer.received.size() > 0, true);
    EXPECT_TRUE(idle()) << "re-pairing builds no tunnel";
    EXPECT_TRUE(appLines(LogLevel::warn).contains("[Tunnel] SRP 配對中 — 解鎖 iPhone 保持亮屏，依對話框按信任。"));
    EXPECT_TRUE(appLines(LogLevel::debug).contains(
        "[Tunnel] Wi-Fi 重新配對完成，使用者可再按「連接」走 Pair Verify 直通"));

    // Then the ordinary connect finds the new record and verifies straight away.
    device.onRequest = [](const QJsonObject&) -> QJsonObject { return {}; };
    EXPECT_THROW(runTask(manager->establishTunnel("127.0.0.1", verifyServer.port(), kUdid, std::nullopt, true), 20000),
                 std::exception);
    EXPECT_EQ(device.verifiesCompleted, 2);
    EXPECT_EQ(device.setupsCompleted, 1);
}

// No device in manual-pairing mode: the guidance text at error level, and pairingNotAllowed without a connection.
TEST_F(TunnelManagerTest, RepairWithoutAManualPairingDeviceExplainsWhatToDo)
{
    manager->setManualPairingDiscovery([]() -> QCoro::Task<QList<ManualPairingBrowser::Result>> { co_return {}; });
    SystemLogCapture log;
    const iOSDeviceError error = expectDeviceError([&] { runTask(manager->repairWiFiPairing("127.0.0.1", 1, kUdid)); });
    EXPECT_EQ(error.errorCase(), iOSDeviceError::Case::pairingNotAllowed);
    const QStringList errors = appLines(LogLevel::error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first().toUtf8().size(), 624);
    EXPECT_EQ(errors.first().count('\n'), 9);
    // What a Linux user does: connect once over USB and accept Trust; there is no Xcode to send them to.
    EXPECT_TRUE(errors.first().contains("用 USB 將 iPhone 連接電腦並連線一次，解鎖後在 iPhone 上點「信任」"));
    EXPECT_FALSE(errors.first().contains("Xcode"));
    EXPECT_TRUE(log.contains({}, "manual-pairing 廣播 0 筆"));
    EXPECT_FALSE(PairRecord::exists(kUdid));
}

// With the log store gone every step runs as usual; only the application lines are skipped.
TEST_F(TunnelManagerTest, WithoutALogStoreOnlyTheAppLinesAreSkipped)
{
    PairingDeviceSide device;
    device.allowsPairSetup = false;
    RPPairingTestServer server(device);
    logStore.reset();
    SystemLogCapture log;
    const iOSDeviceError error = expectDeviceError([&] {
        runTask(manager->establishTunnel("127.0.0.1", server.port(), kUdid, std::nullopt, true), 20000);
    });
    EXPECT_EQ(error, iOSDeviceError::pairRecordMissingNeedsUSB(kUdid));
    EXPECT_TRUE(log.contains({}, "Wi-Fi 無本機 RemotePairing 配對記錄，提示用 USB 連線"));
}

// A pairing address that never answers (its packets vanish on the link): the wait ends after 8 s of the
// manager's clock with the time-out text, and nothing is held.
TEST_F(TunnelManagerTest, APairingPortThatNeverAnswersTimesOutAfterEightSeconds)
{
    QString why;
    if (!enterPrivateLoopback(&why))
        GTEST_SKIP() << why.toStdString();
    // The far end's hardware address is fixed and belongs to no one, so the connection's packets are dropped.
    ASSERT_TRUE(runIp("link add orvexd0 type veth peer name orvexd1", &why)
                && runIp("addr add fd77::1/64 dev orvexd0 nodad", &why) && runIp("link set orvexd0 up", &why)
                && runIp("link set orvexd1 up", &why)
                && runIp("neigh add fd77::2 lladdr 02:00:00:00:77:02 dev orvexd0 nud permanent", &why))
        << why.toStdString();
    VirtualClock clock;
    TunnelManager timed(logStore.get(), clock);
    const auto openSockets = [] {
        QSet<QString> sockets;
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString& name : fds.entryList(QDir::Files | QDir::System)) {
            const QString target = QFile::symLinkTarget(fds.filePath(name));
            if (target.contains(QStringLiteral("socket:")))
                sockets.insert(target);
        }
        return sockets;
    };
    const QSet<QString> socketsBefore = openSockets();
    auto run = launchTask(timed.establishTunnel("fd77::2", 49152, kUdid, std::nullopt, true));
    advanceAndSettle(clock, 7.5);
    EXPECT_FALSE(run->done);
    advanceAndSettle(clock, 1.0);
    const iOSDeviceError error = expectDeviceError([&] { awaitLaunched(run, 5000 * realTimeScale()); });
    EXPECT_EQ(error, iOSDeviceError::connectionFailed("配對連線逾時（8s）：fd77::2:49152"));
    EXPECT_TRUE(!timed.quicTunnel && !timed.tcpPSKTunnel && !timed.tcpProxy);
    processEvents();
    EXPECT_EQ(openSockets() - socketsBefore, QSet<QString>{}) << "the abandoned attempt keeps no socket until the kernel gives up";
}
