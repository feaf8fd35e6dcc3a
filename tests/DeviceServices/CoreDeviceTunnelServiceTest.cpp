// The CoreDeviceTunnelService client over real RemoteXPC connections to a libnghttp2 peer playing the service,
// with the device's pairing side behind it; the whole road ends at the kernel's TCP echo server through the PSK
// tunnel (openssl s_server as the device's tunnel listener, relayed into a TUN device in a private namespace).
#include "Orvex/Data/LogStore.h"
#include "Orvex/DeviceServices/RemoteXPCControlConnection.h"
#include "Orvex/Pairing/PairRecord.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SecretStore.h"
#include "Orvex/Tunnels/CoreDeviceTunnelService.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"
#include "Orvex/Tunnels/TunnelTCPSession.h"

#include "tests/support/CoreDeviceTunnelServicePeer.h"
#include "tests/support/ExpectDeviceError.h"
#include "tests/support/KernelTunPeer.h"
#include "tests/support/PairingDeviceSide.h"
#include "tests/support/PipedPeer.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/TaskRunner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <atomic>
#include <thread>

using namespace orvex;
using namespace orvex::test;

namespace {

const QString kUdid = QStringLiteral("00008110-000A1B2C3D4E5F60");

std::optional<XPCDictionary> at(const XPCDictionary& root, std::initializer_list<const char*> path)
{
    XPCDictionary current = root;
    for (const char* key : path) {
        const auto next = current.subscriptGet(QString::fromLatin1(key));
        if (!next || !next->dictionaryValue())
            return std::nullopt;
        current = *next->dictionaryValue();
    }
    return current;
}

// What each envelope was: "handshake", "pairingData", "pairVerifyFailed" or "encrypted", with its sequence number.
QList<QPair<QString, quint64>> conversation(const CoreDeviceTunnelServicePeer& peer)
{
    QList<QPair<QString, quint64>> steps;
    for (const XPCDictionary& envelope : peer.received) {
        const auto value = at(envelope, {"value"});
        const quint64 sequence = value->subscriptGet("sequenceNumber")->uint64Value().value_or(999);
        QString kind = QStringLiteral("?");
        if (at(envelope, {"value", "message", "streamEncrypted"}))
            kind = QStringLiteral("encrypted");
        else if (at(envelope, {"value", "message", "plain", "_0", "request", "_0", "handshake"}))
            kind = QStringLiteral("handshake");
        else if (const auto event = at(envelope, {"value", "message", "plain", "_0", "event", "_0"}))
            kind = event->keys().value(0);
        steps << qMakePair(kind, sequence);
    }
    return steps;
}

class CoreDeviceTunnelServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        if (!testsupport::PrivateSecretService::ensureRunning(&why))
            GTEST_SKIP() << "no Secret Service: " << why.toStdString();
        ASSERT_TRUE(dataHome.isValid());
        previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        SecretStore::removeAll(QString::fromLatin1(PairRecord::keychainService));
        // Unless a test opens a real listener, the device answers without a port: the session stops right after
        // asking for one, which is where these tests look.
        device.onRequest = [](const QJsonObject& request) {
            const QJsonObject call = request.value("request").toObject().value("_0").toObject();
            if (call.contains("createRemoteUnlockKey"))
                return QJsonObject{{"createRemoteUnlockKey", QJsonObject{{"hostKey", "aG9zdC1rZXk="}}}};
            return QJsonObject{{"createListener", QJsonObject{{"port", "not a number"}}}};
        };
    }
    void TearDown() override
    {
        if (!previousDataHome.isNull())
            qputenv("XDG_DATA_HOME", previousDataHome);
        else
            qunsetenv("XDG_DATA_HOME");
    }

    // Connections go to the given peers in turn (the reconnect after pair setup reaches the second).
    std::unique_ptr<CoreDeviceTunnelService> serviceFor(QList<CoreDeviceTunnelServicePeer*> peers)
    {
        auto next = std::make_shared<int>(0);
        auto service = std::make_unique<CoreDeviceTunnelService>(
            [peers, next](const QString& host, quint16) -> std::shared_ptr<CoreDeviceControlConnection> {
                CoreDeviceTunnelServicePeer* peer = peers.value(std::min<int>((*next)++, peers.size() - 1));
                return RemoteXPCControlConnection::make(host, peer->port());
            },
            &logStore);
        service->setConsentTimeout(10.0);
        return service;
    }

    bool logged(const QString& text) const
    {
        for (const LogEntry& entry : logStore.entries())
            if (entry.plainText() == text)
                return true;
        return false;
    }

    QTemporaryDir dataHome;
    QByteArray previousDataHome;
    PairingDeviceSide device{kUdid};
    LogStore logStore;
};

TEST_F(CoreDeviceTunnelServiceTest, UnknownHostPairsAtTheTrustPromptThenVerifiesOnAFreshConnection)
{
    device.consent = PairingDeviceSide::Consent::granted;
    CoreDeviceTunnelServicePeer first(device), second(device);
    auto service = serviceFor({&first, &second});

    const iOSDeviceError error = expectDeviceError(
        [&] { runTask(service->connectCoreDeviceTunnelService("127.0.0.1", first.port(), kUdid, kUdid.left(8)), 30000); });
    EXPECT_EQ(error, iOSDeviceError::srpHandshakeFailed(QStringLiteral("createListener 回應缺少 port")));

    EXPECT_EQ(device.setupsCompleted, 1);
    EXPECT_EQ(device.verifiesCompleted, 1);
    const auto record = PairRecord::load(kUdid);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->devicePublicKey, device.publicKey());
    EXPECT_EQ(record->remoteUnlockHostKey, QByteArray("host-key"));
    EXPECT_EQ(service->pendingHandshakeName(kUdid), QStringLiteral("測試 iPhone"));
    EXPECT_EQ(service->pendingHandshakeOSVersion(kUdid), QStringLiteral("17.4"));
    EXPECT_TRUE(logged(QStringLiteral("iPhone 上會跳「信任這部電腦？」— 請按信任。")));
    EXPECT_TRUE(logged(QStringLiteral("測試 iPhone iPhone15,2 iOS 17.4")));

    // One counter per exchange: plain events count from 1, encrypted requests carry the next number unused, and
    // the fresh connection starts over.
    using Steps = QList<QPair<QString, quint64>>;
    EXPECT_EQ(conversation(first), (Steps{{"handshake", 0}, {"pairingData", 1}, {"pairingData", 2},
                                          {"pairVerifyFailed", 3}, {"pairingData", 4}, {"pairingData", 5},
                                          {"pairingData", 6}, {"encrypted", 7}}));
    EXPECT_EQ(conversation(second), (Steps{{"handshake", 0}, {"pairingData", 1}, {"pairingData", 2}, {"encrypted", 3}}));

    // The listener request: sealed under the first nonce with the verify secret's keys, carrying that secret.
    ASSERT_EQ(device.requests.size(), 2);
    EXPECT_EQ(device.requestNonces.last(), 0u);
    const QJsonObject listener = device.requests.last()
                                     .value("request").toObject()
                                     .value("_0").toObject()
                                     .value("createListener").toObject();
    EXPECT_EQ(listener.value("transportProtocolType").toString(), "tcp");
    EXPECT_EQ(QByteArray::fromBase64(listener.value("key").toString().toLatin1()), device.controlSecret);
    EXPECT_EQ(listener.value("peerConnectionsInfo").toArray().at(0).toObject().value("owningProcessName").toString(),
              "CoreDeviceService");
    EXPECT_TRUE(waitUntil([&] { return first.http2().peerClosed && second.http2().peerClosed; }));
}

TEST_F(CoreDeviceTunnelServiceTest, RefusalsEndWithoutATunnelOrWithTheirOwnErrors)
{
    struct Case {
        const char* name;
        bool allowsPairSetup;
        PairingDeviceSide::Consent consent;
        int consentDelayMs;
        std::optional<iOSDeviceError> error; // nothing: no tunnel, no error
    };
    const Case cases[] = {
        {"pairing not allowed", false, PairingDeviceSide::Consent::notAsked, 0, std::nullopt},
        {"user refuses", true, PairingDeviceSide::Consent::refused, 50, iOSDeviceError::pairingRejected()},
        {"user never answers", true, PairingDeviceSide::Consent::granted, -1,
         iOSDeviceError::http2ConnectionFailed(QStringLiteral("等待 peer info 逾時（1 秒）"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairingDeviceSide fresh(kUdid);
        fresh.allowsPairSetup = c.allowsPairSetup;
        fresh.consent = c.consent;
        CoreDeviceTunnelServicePeer peer(fresh);
        peer.consentDelayMs = c.consentDelayMs;
        CoreDeviceTunnelService refusing(
            [&peer](const QString&, quint16) { return RemoteXPCControlConnection::make("127.0.0.1", peer.port()); });
        refusing.setConsentTimeout(1.0);
        if (!c.error) {
            EXPECT_FALSE(runTask(refusing.connectCoreDeviceTunnelService("127.0.0.1", peer.port(), kUdid, "00008110"))
                             .has_value());
            EXPECT_EQ(peer.pairingDataEvents, 2) << "verify only, no pair setup";
        } else {
            const iOSDeviceError error = expectDeviceError([&] {
                runTask(refusing.connectCoreDeviceTunnelService("127.0.0.1", peer.port(), kUdid, "00008110"), 30000);
            });
            EXPECT_EQ(error, *c.error);
        }
        EXPECT_FALSE(PairRecord::load(kUdid).has_value());
        EXPECT_TRUE(waitUntil([&] { return fresh.pairVerifyFailedEvents == 1; }));
        EXPECT_TRUE(waitUntil([&] { return peer.http2().peerClosed; }));
    }
}

TEST_F(CoreDeviceTunnelServiceTest, AForgedDeviceSignatureIsNeverVerified)
{
    {
        CoreDeviceTunnelServicePeer first(device), second(device);
        auto service = serviceFor({&first, &second});
        EXPECT_THROW(runTask(service->connectCoreDeviceTunnelService("127.0.0.1", first.port(), kUdid, "00008110"), 30000),
                     iOSDeviceError);
        ASSERT_TRUE(PairRecord::exists(kUdid));
    }
    // The same host and record, but the answer is signed by someone else's key.
    device.forgeVerifySignature = true;
    device.allowsPairSetup = false;
    const int verified = device.verifiesCompleted;
    CoreDeviceTunnelServicePeer peer(device);
    auto service = serviceFor({&peer});
    EXPECT_FALSE(runTask(service->connectCoreDeviceTunnelService("127.0.0.1", peer.port(), kUdid, "00008110")).has_value());
    EXPECT_EQ(device.verifiesCompleted, verified);
    using Steps = QList<QPair<QString, quint64>>;
    ASSERT_TRUE(waitUntil([&] { return peer.received.size() >= 3; }));
    EXPECT_EQ(conversation(peer), (Steps{{"handshake", 0}, {"pairingData", 1}, {"pairVerifyFailed", 2}}))
        << "no M3 is signed for a device that failed to prove itself";
}

TEST_F(CoreDeviceTunnelServiceTest, BrokenHandshakeAnswersAndAResetStream)
{
    const XPCDictionary noValue{{"mangledTypeName", XPCValue("RemotePairing.ControlChannelMessageEnvelope")}};
    const XPCDictionary noResponse{
        {"value", XPCValue(XPCDictionary{{"message", XPCValue(XPCDictionary{{"plain", XPCValue("text")}})}})}};
    {
        CoreDeviceTunnelServicePeer peer(device);
        peer.handshakeReply = noValue;
        auto service = serviceFor({&peer});
        const iOSDeviceError error = expectDeviceError(
            [&] { runTask(service->connectCoreDeviceTunnelService("127.0.0.1", peer.port(), kUdid, "00008110")); });
        EXPECT_EQ(error, iOSDeviceError::srpHandshakeFailed(QStringLiteral("Handshake 回應缺少 value 欄位")));
    }
    {
        CoreDeviceTunnelServicePeer peer(device);
        peer.handshakeReply = noResponse;
        auto service = serviceFor({&peer});
        EXPECT_FALSE(runTask(service->connectCoreDeviceTunnelService("127.0.0.1", peer.port(), kUdid, "00008110")).has_value());
        EXPECT_EQ(peer.pairingDataEvents, 0);
    }
    {
        // Verify is refused (unknown host), then the device resets the root stream at pair setup's first message.
        CoreDeviceTunnelServicePeer peer(device);
        peer.resetOnPairingData = 3;
        auto service = serviceFor({&peer});
        const iOSDeviceError error = expectDeviceError(
            [&] { runTask(service->connectCoreDeviceTunnelService("127.0.0.1", peer.port(), kUdid, "00008110"), 30000); });
        EXPECT_EQ(error, iOSDeviceError::http2ConnectionFailed(QStringLiteral("Stream 1 被重置 (CANCEL)")));
        EXPECT_FALSE(PairRecord::load(kUdid).has_value());
    }
}

// Verify with a good record, the listener, the PSK tunnel and the user-space TCP, all the way to the kernel.
TEST_F(CoreDeviceTunnelServiceTest, AVerifiedDeviceGivesATunnelWhoseProxyReachesTheKernelEchoServer)
{
    const QString why = pipedPeerSkipReason({"openssl"});
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QString whyNot;
    auto kernel = KernelTunPeer::create(&whyNot);
    if (!kernel)
        GTEST_SKIP() << whyNot.toStdString();
    constexpr quint16 kEchoPort = 7000;
    constexpr quint16 kListenerPort = 7443;
    KernelEchoServer echo(*kernel, kEchoPort);
    ASSERT_TRUE(echo.listening());
    const QHostAddress loopback(QHostAddress::LocalHostIPv6); // the namespace has no IPv4 address to resolve to

    // First pairing (inside the namespace too), then the session under test with a good record.
    {
        CoreDeviceTunnelServicePeer first(device, loopback), second(device, loopback);
        auto service = serviceFor({&first, &second});
        EXPECT_THROW(runTask(service->connectCoreDeviceTunnelService("::1", first.port(), kUdid, "00008110"), 30000),
                     iOSDeviceError);
        ASSERT_TRUE(PairRecord::exists(kUdid));
    }

    // The device's tunnel listener: TLS with the verify secret as its pre-shared key, opened when asked for.
    PipedPeer listener;
    device.onRequest = [&](const QJsonObject&) {
        const bool started = listener.start(
            QStringLiteral("openssl"),
            {"s_server", "-accept", QStringLiteral("[::1]:%1").arg(kListenerPort), "-nocert", "-psk",
             QString::fromLatin1(device.controlSecret.toHex()), "-tls1_2", "-cipher",
             "PSK-AES128-GCM-SHA256:PSK-CHACHA20-POLY1305", "-quiet"},
            true);
        EXPECT_TRUE(started && waitForTcpListener(kListenerPort)) << listener.log().toStdString();
        return QJsonObject{{"createListener", QJsonObject{{"port", kListenerPort}}}};
    };
    const int verifiedBefore = device.verifiesCompleted;
    CoreDeviceTunnelServicePeer peer(device, loopback);
    auto service = serviceFor({&peer});
    auto run = launchTask(service->connectCoreDeviceTunnelService("::1", peer.port(), kUdid, "00008110"));

    std::optional<QByteArray> request;
    ASSERT_TRUE(waitUntil([&] { return (request = listener.takeFrameIfComplete()).has_value(); }, 20000));
    EXPECT_TRUE(request->startsWith("CDTunnel"));
    const QByteArray reply = QJsonDocument(QJsonObject{{"clientParameters", QJsonObject{{"address", kernel->options().clientAddress},
                                                                                          {"mtu", 16000}}},
                                                       {"serverAddress", kernel->options().kernelAddress},
                                                       {"serverRSDPort", 58783}})
                                 .toJson(QJsonDocument::Compact);
    ASSERT_TRUE(listener.write("CDTunnel" + QByteArray(1, char(reply.size() >> 8)) + QByteArray(1, char(reply.size() & 0xff))
                               + reply));
    const std::optional<TunnelInfo> info = awaitLaunched(run, 20000 * realTimeScale());
    ASSERT_TRUE(info.has_value());
    listener.relayToTun(kernel->tunFd());

    EXPECT_EQ(device.verifiesCompleted, verifiedBefore + 1);
    EXPECT_EQ(device.setupsCompleted, 1) << "a good record needs no second pairing";
    EXPECT_EQ(info->tunnelType, TunnelInfo::TunnelType::tcpPSKTLS);
    EXPECT_EQ(info->innerAddress, kernel->options().kernelAddress);
    EXPECT_EQ(info->rsdPort, 58783);
    ASSERT_TRUE(info->usesProxy());

    const QByteArray message = QByteArray("paired and tunnelled ").repeated(2000);
    const auto roundTrip = [](std::shared_ptr<TunnelTCPProxy> p, QByteArray bytes) -> QCoro::Task<QByteArray> {
        auto session = co_await p->connect(kEchoPort);
        co_await session->send(bytes);
        QByteArray back = co_await session->incomingData().readExactly(bytes.size(), 10.0);
        session->close();
        co_return back;
    };
    EXPECT_EQ(runTask(roundTrip(info->proxy, message), 20000), message);
    info->proxy->stop();
    listener.stop();
}

} // namespace
