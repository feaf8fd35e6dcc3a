// Pairing over USB against the fake device: the trust prompt, the certificates the device receives, the stored
// record that then opens a TLS session, a declined or unanswered prompt, and the usbmuxd road end to end.
#include "Orvex/Platform/X509CertBuilder.h"
#include "Orvex/USB/LockdownClient.h"
#include "Orvex/USB/LockdownPairing.h"
#include "Orvex/USB/UsbmuxdLockdownTransport.h"

#include "LockdownTestSupport.h"
#include "tests/support/FakeUsbmuxd.h"
#include "tests/support/TaskRunner.h"

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {
const QString kUdid = QStringLiteral("00008101-000A11112222001E");

LockdownPairingOptions fastOptions(Clock* clock = nullptr)
{
    LockdownPairingOptions options;
    options.pollIntervalSeconds = 0.01;
    options.userTrustTimeoutSeconds = 5;
    options.clock = clock;
    return options;
}
} // namespace

TEST(LockdownPairingTest, PairsAfterTheTrustPromptAndTheRecordOpensATlsSession)
{
    TemporaryAppData appData;
    auto config = deviceConfig();
    config.pairPendingReplies = 2;
    config.trustedHostRoot.clear(); // the device knows no host yet
    config.knownHostIDs = {"NOBODY"};
    FakeLockdownDevice device(config);
    FakeDeviceTransport transport(device);

    const LockdownPairRecord record = runTask(ensurePairRecord(kUdid, transport, fastOptions()), 30000);
    EXPECT_TRUE(record.isUsable());
    EXPECT_EQ(record.systemBUID, "FEEDFACE-0000-1111-2222-333344445555");
    EXPECT_EQ(record.escrowBag, QByteArray("escrow-bag-bytes"));
    EXPECT_EQ(record.wifiMACAddress, "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(LockdownPairRecord::load(kUdid), record);
    EXPECT_EQ(LockdownPairRecord::storedSystemBUID(), record.systemBUID);
    EXPECT_EQ(transport.ports, QList<quint16>{62078});
    EXPECT_EQ(device.requestNames().count("Pair"), 3);

    // What the device was given: a chain from one root, its own key certified, SHA-256 and 2048-bit keys.
    const PlistDictionary sent = device.lastPairRecord();
    const QByteArray root = sent.value("RootCertificate").toData().value_or(QByteArray());
    const QByteArray host = sent.value("HostCertificate").toData().value_or(QByteArray());
    const QByteArray deviceCert = sent.value("DeviceCertificate").toData().value_or(QByteArray());
    EXPECT_EQ(sent.value("HostID").toString(), record.hostID);
    EXPECT_EQ(sent.value("SystemBUID").toString(), record.systemBUID);
    EXPECT_FALSE(sent.contains("HostPrivateKey")); // private keys never leave the host
    EXPECT_FALSE(sent.contains("RootPrivateKey"));
    EXPECT_TRUE(X509CertBuilder::isSignedBy(host, root));
    EXPECT_TRUE(X509CertBuilder::isSignedBy(deviceCert, root));
    EXPECT_EQ(X509CertBuilder::publicKeyPemFromCertificate(deviceCert),
              X509CertBuilder::publicKeyPemFromPrivateKey(LockdownTestPki::shared().deviceKey));

    // The new record opens a session: TLS with the host identity against the certificate we issued.
    LockdownClient client(device.connectClient(), kUdid);
    runTask(client.startSession(30));
    EXPECT_TRUE(client.isTLSActive());
    EXPECT_EQ(device.clientCertificatesRejected(), 0);

    // A stored record is used as is: no second pairing.
    const int pairsBefore = device.requestNames().count("Pair");
    EXPECT_EQ(runTask(ensurePairRecord(kUdid, transport, fastOptions())), record);
    EXPECT_EQ(device.requestNames().count("Pair"), pairsBefore);
}

TEST(LockdownPairingTest, DeclinedOrUnansweredPromptsFailWithoutARecord)
{
    TemporaryAppData appData;
    struct Row {
        const char* name;
        int pending;
        QString outcome;
        LockdownError::Case expected;
    } rows[] = {
        {"declined", 1, "UserDeniedPairing", LockdownError::Case::selfPairUserDeclined},
        {"refused otherwise", 0, "InvalidHostID", LockdownError::Case::lockdownErrorResponse},
        {"locked until the end", 0, "PasswordProtected", LockdownError::Case::selfPairDeviceLocked},
        {"never answered", 1000000, "", LockdownError::Case::selfPairTimedOut},
    };
    for (const Row& row : rows) {
        auto config = deviceConfig();
        config.pairPendingReplies = row.pending;
        config.pairOutcome = row.outcome;
        FakeLockdownDevice device(config);
        FakeDeviceTransport transport(device);
        // A short trust window stands in for the user's two minutes.
        LockdownPairingOptions options = fastOptions();
        options.userTrustTimeoutSeconds = 0.3;
        std::optional<LockdownError> error;
        try {
            runTask(ensurePairRecord(kUdid, transport, options), 20000);
        } catch (const LockdownError& e) {
            error = e;
        }
        ASSERT_TRUE(error) << row.name;
        EXPECT_EQ(error->errorCase(), row.expected) << row.name << ": " << error->userMessage().toStdString();
        EXPECT_FALSE(LockdownPairRecord::exists(kUdid)) << row.name;
    }
}

TEST(LockdownPairingTest, MissingDevicePublicKeyAndBadUdidFailEarly)
{
    TemporaryAppData appData;
    auto config = deviceConfig();
    config.values.remove("DevicePublicKey");
    FakeLockdownDevice device(config);
    FakeDeviceTransport transport(device);
    try {
        runTask(ensurePairRecord(kUdid, transport, fastOptions()));
        FAIL();
    } catch (const LockdownError& error) {
        EXPECT_EQ(error.errorCase(), LockdownError::Case::lockdownErrorResponse) << error.userMessage().toStdString();
    }
    try {
        runTask(ensurePairRecord("../evil", transport, fastOptions()));
        FAIL();
    } catch (const LockdownError& error) {
        EXPECT_EQ(error.errorCase(), LockdownError::Case::invalidUDID);
    }
    EXPECT_TRUE(transport.ports.size() == 1); // the bad UDID never reached the device
}

TEST(LockdownPairingTest, UsbmuxdTransportReachesLockdownThroughTheDaemon)
{
    TemporaryAppData appData;
    FakeLockdownDevice device(deviceConfig());
    FakeUsbmuxd usbmuxd;
    usbmuxd.attach({12, kUdid, "USB"});
    usbmuxd.addHandledPort(62078, [&](int fd) { device.serve(fd); });
    usbmuxd.setBUID("BUID-FROM-USBMUXD");

    UsbmuxdLockdownTransport transport(kUdid, "usbmuxd", usbmuxd.socketPath());
    EXPECT_EQ(transport.name(), "usbmuxd");
    EXPECT_EQ(runTask(transport.systemBUID()), QString("BUID-FROM-USBMUXD"));

    const int fd = runTask(transport.connect(62078));
    LockdownClient client(fd, kUdid);
    EXPECT_EQ(runTask(client.queryType()), "com.apple.mobile.lockdown");
    runTask(client.startSession(hostPairRecord()));
    EXPECT_EQ(runTask(client.startService("com.apple.internal.devicecompute.CoreDeviceProxy")).port, 50123);

    try {
        runTask(transport.connect(1));
        FAIL();
    } catch (const UsbmuxdClient::Error& error) {
        EXPECT_EQ(error.number(), 3);
    }
}
