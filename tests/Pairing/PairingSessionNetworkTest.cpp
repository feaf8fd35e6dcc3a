// The pairing session against a device's pairing port on loopback: RPPairing frames over real TCP, the device's
// side of SRP pair setup and pair verify played by the test device (whose SRP is checked against fast-srp-hap and
// whose steps against HAP's server elsewhere), records and keys in a private keyring.
#include "Orvex/Pairing/NWConnectionPairingTransport.h"
#include "Orvex/Pairing/PairRecord.h"
#include "Orvex/Pairing/PairingSession.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SecretStore.h"
#include "Orvex/Platform/SocketByteStream.h"

#include "tests/support/PairingDeviceSide.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/RPPairingTestServer.h"
#include "tests/support/TaskRunner.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;
using orvex::test::PairingDeviceSide;
using orvex::test::RPPairingTestServer;
using orvex::test::runTask;

namespace {

template<class F>
iOSDeviceError expectDeviceError(F&& run)
{
    try {
        run();
    } catch (const iOSDeviceError& error) {
        return error;
    }
    ADD_FAILURE() << "no iOSDeviceError thrown";
    return iOSDeviceError::noUSBDeviceFound();
}

QJsonObject at(QJsonObject object, std::initializer_list<const char*> path)
{
    for (const char* key : path)
        object = object.value(QLatin1String(key)).toObject();
    return object;
}

class PairingSessionNetworkTest : public ::testing::Test {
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
    }
    void TearDown() override
    {
        if (!previousDataHome.isNull())
            qputenv("XDG_DATA_HOME", previousDataHome);
        else
            qunsetenv("XDG_DATA_HOME");
    }

    std::unique_ptr<PairingSession> connectTo(RPPairingTestServer& server)
    {
        auto stream = runTask(SocketByteStream::connect(QStringLiteral("127.0.0.1"), server.port(), 5.0));
        auto session = std::make_unique<PairingSession>(std::make_shared<NWConnectionPairingTransport>(stream), udid);
        session->setTimeouts(5.0, 5.0);
        return session;
    }

    // Pairs once over its own connection, as the first USB pairing does.
    PairRecord pairOnce(PairingDeviceSide& device)
    {
        RPPairingTestServer server(device);
        auto session = connectTo(server);
        return runTask(session->pairSetup(false), 30000);
    }

    QTemporaryDir dataHome;
    QByteArray previousDataHome;
    const QString udid = QStringLiteral("00008110-000A1B2C3D4E5F60");
};

TEST_F(PairingSessionNetworkTest, HandshakeReadsTheDeviceAndItsPairingPolicy)
{
    PairingDeviceSide device;
    device.allowsPairSetup = false;
    RPPairingTestServer server(device);
    auto session = connectTo(server);

    const PairingSession::HandshakeInfo info = runTask(session->handshake());
    EXPECT_EQ(info.deviceName, QStringLiteral("測試 iPhone"));
    EXPECT_EQ(info.model, QStringLiteral("iPhone15,2"));
    EXPECT_EQ(info.osVersion, QStringLiteral("17.4"));
    EXPECT_FALSE(info.allowsPairSetup);
    EXPECT_EQ(info.wireProtocolVersion, 19);
    EXPECT_EQ(session->handshakeInfo(), info);

    ASSERT_EQ(server.received.size(), 1);
    const QJsonObject request = server.received[0];
    EXPECT_EQ(request.value(QStringLiteral("sequenceNumber")).toInt(-1), 0);
    EXPECT_EQ(request.value(QStringLiteral("originatedBy")).toString(), QStringLiteral("host"));
    const QJsonObject body = at(request, {"message", "plain", "_0", "request", "_0", "handshake", "_0"});
    EXPECT_EQ(body.value(QStringLiteral("wireProtocolVersion")).toInt(), 19);
    EXPECT_TRUE(body.value(QStringLiteral("hostOptions")).toObject().value(QStringLiteral("attemptPairVerify")).toBool());
}

TEST_F(PairingSessionNetworkTest, UnreadableHandshakeAnswersAndSilentDevicesFail)
{
    PairingDeviceSide device;
    {
        RPPairingTestServer server(device);
        server.handshakeReply = QJsonObject{{QStringLiteral("message"), QJsonObject{{QStringLiteral("plain"), 5}}}};
        auto session = connectTo(server);
        const iOSDeviceError error = expectDeviceError([&] { runTask(session->handshake()); });
        EXPECT_EQ(error, iOSDeviceError::srpHandshakeFailed(QStringLiteral("無法解析 Handshake 回應結構")));
    }
    {
        RPPairingTestServer server(device);
        server.silent = true;
        auto session = connectTo(server);
        session->setTimeouts(0.3, 0.3);
        const iOSDeviceError error = expectDeviceError([&] { runTask(session->handshake()); });
        EXPECT_EQ(error.errorCase(), iOSDeviceError::Case::connectionFailed);
    }
}

TEST_F(PairingSessionNetworkTest, SetupAfterTheTrustPromptThenVerifyAndAskForAListener)
{
    PairingDeviceSide device;
    device.consent = PairingDeviceSide::Consent::granted;
    device.listenerPort = 61234;
    RPPairingTestServer server(device);
    auto session = connectTo(server);

    const PairRecord record = runTask(session->pairSetup(false), 30000);
    EXPECT_EQ(record.devicePublicKey, device.publicKey());
    EXPECT_EQ(record.deviceUDID, udid);
    ASSERT_TRUE(record.remoteUnlockHostKey.has_value());
    EXPECT_EQ(record.remoteUnlockHostKey->size(), 32);
    EXPECT_EQ(PairRecord::load(udid), record);
    const auto keys = PairRecord::loadKeys(udid);
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(keys->signingKey.publicKey(), record.signingPublicKey);
    ASSERT_TRUE(record.pairingHostId.has_value());
    EXPECT_EQ(device.trustedHosts.value(*record.pairingHostId), record.signingPublicKey);

    // A second conversation proves the pairing and opens the encrypted channel.
    RPPairingTestServer second(device);
    auto verifying = connectTo(second);
    const PairingSession::PairVerifyResult verified = runTask(verifying->pairVerify(false));
    EXPECT_EQ(verified.encryptionKey, device.controlSecret);
    EXPECT_EQ(verified.pskKey, device.controlSecret);
    EXPECT_EQ(verified.pskIdentity, QByteArray(1, '\0'));
    ASSERT_TRUE(verifying->encryption().has_value());
    EXPECT_EQ(verifying->encryption()->clientSeq, 0u);

    const PairingSession::CreateListenerResponse listener =
        runTask(verifying->createListener(verified.encryptionKey, QStringLiteral("tcp")));
    EXPECT_EQ(listener.serverPort, 61234);
    EXPECT_EQ(listener.serverRSDPort, PairingSession::defaultRSDPort);
    EXPECT_EQ(verifying->encryption()->clientSeq, 1u);
    EXPECT_EQ(verifying->encryption()->serverSeq, 1u);
    ASSERT_FALSE(device.requests.isEmpty());
    const QJsonObject asked = at(device.requests.last(), {"request", "_0", "createListener"});
    EXPECT_EQ(asked.value(QStringLiteral("transportProtocolType")).toString(), QStringLiteral("tcp"));
    EXPECT_EQ(QByteArray::fromBase64(asked.value(QStringLiteral("key")).toString().toLatin1()), verified.encryptionKey);

    // Plain events count 1, 2, ... per conversation; the encrypted request carries the next number unused.
    QList<qint64> numbers;
    for (const QJsonObject& envelope : second.received)
        numbers << envelope.value(QStringLiteral("sequenceNumber")).toInteger();
    EXPECT_EQ(numbers, (QList<qint64>{0, 1, 2, 3}));
}

TEST_F(PairingSessionNetworkTest, RejectedVerifyNeedsASetupAfterWhichVerifyPasses)
{
    PairingDeviceSide device;
    pairOnce(device);
    device.trustedHosts.clear(); // the device's trust list was reset

    {
        RPPairingTestServer server(device);
        auto session = connectTo(server);
        const iOSDeviceError error = expectDeviceError([&] { runTask(session->pairVerify(false)); });
        EXPECT_EQ(error, iOSDeviceError::pairingNeedsReconnect());
        EXPECT_TRUE(orvex::test::waitUntil([&] { return device.pairVerifyFailedEvents == 1; }));
        EXPECT_FALSE(session->encryption().has_value());
        const iOSDeviceError listener =
            expectDeviceError([&] { runTask(session->createListener(QByteArray(32, 'k'), QStringLiteral("tcp"))); });
        EXPECT_EQ(listener, iOSDeviceError::tunnelEstablishmentFailed(
                                QStringLiteral("Pair Verify 尚未完成，無法送 createListener")));
    }
    pairOnce(device);
    RPPairingTestServer server(device);
    auto session = connectTo(server);
    EXPECT_EQ(runTask(session->pairVerify(false)).encryptionKey, device.controlSecret);
}

TEST_F(PairingSessionNetworkTest, AForgedDeviceSignatureFailsVerifyBeforeTheHostSignsAnything)
{
    PairingDeviceSide device;
    pairOnce(device);
    device.forgeVerifySignature = true;
    RPPairingTestServer server(device);
    auto session = connectTo(server);

    const iOSDeviceError error = expectDeviceError([&] { runTask(session->pairVerify(false)); });
    EXPECT_EQ(error.errorCase(), iOSDeviceError::Case::srpHandshakeFailed);
    EXPECT_EQ(device.verifiesCompleted, 0);
    // Handshake, M1, then the reset event: no M3 ever left.
    ASSERT_TRUE(orvex::test::waitUntil([&] { return server.received.size() >= 3; }));
    orvex::test::processEvents();
    ASSERT_EQ(server.received.size(), 3);
    EXPECT_TRUE(at(server.received[2], {"message", "plain", "_0", "event", "_0"}).contains(QStringLiteral("pairVerifyFailed")));
}

TEST_F(PairingSessionNetworkTest, ARefusedSetupKeepsTheWorkingPairing)
{
    PairingDeviceSide device;
    const PairRecord working = pairOnce(device);
    const auto workingKeys = PairRecord::loadKeys(udid);

    device.consent = PairingDeviceSide::Consent::refused;
    {
        RPPairingTestServer server(device);
        auto session = connectTo(server);
        const iOSDeviceError error = expectDeviceError([&] { runTask(session->pairSetup(false)); });
        EXPECT_EQ(error, iOSDeviceError::pairingRejected());
    }
    // A device expecting another password refuses at M4.
    device.consent = PairingDeviceSide::Consent::notAsked;
    device.password = QStringLiteral("000000");
    {
        RPPairingTestServer server(device);
        auto session = connectTo(server);
        const iOSDeviceError error = expectDeviceError([&] { runTask(session->pairSetup(false), 30000); });
        EXPECT_EQ(error, iOSDeviceError::pairingRejected());
    }
    // A refusal at M5 comes after the new host keys were made: they must not replace the working ones.
    device.password = QStringLiteral("482915");
    device.refuseM5 = true;
    {
        RPPairingTestServer server(device);
        auto session = connectTo(server);
        const iOSDeviceError error = expectDeviceError([&] { runTask(session->pairSetup(false), 30000); });
        EXPECT_EQ(error, iOSDeviceError::srpHandshakeFailed(QStringLiteral("M6 錯誤碼：2")));
    }
    EXPECT_EQ(PairRecord::load(udid), working);
    EXPECT_EQ(PairRecord::loadKeys(udid).has_value(), workingKeys.has_value());
    EXPECT_EQ(PairRecord::loadKeys(udid)->signingKey, workingKeys->signingKey);

    RPPairingTestServer server(device);
    auto session = connectTo(server);
    EXPECT_EQ(runTask(session->pairVerify(false)).encryptionKey, device.controlSecret);
}

} // namespace
