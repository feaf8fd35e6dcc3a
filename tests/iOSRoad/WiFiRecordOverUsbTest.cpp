// The Wi-Fi pair record made over USB on the app's own code: lockdown over the emulated iPhone's usbmuxd starts
// the device's remote-pairing service, pair setup there prompts nobody, and the record it leaves opens the device's
// network pairing port. A device without the service refuses it in lockdown's own words.
#include "tests/iOSRoad/UsbRoadFixture.h"

#include "Orvex/Pairing/HostIdentifier.h"
#include "Orvex/Pairing/LockdownRemotePairing.h"
#include "Orvex/Pairing/NWConnectionPairingTransport.h"
#include "Orvex/Pairing/PairRecord.h"
#include "Orvex/Pairing/PairingSession.h"
#include "Orvex/Platform/SecretStore.h"
#include "Orvex/Platform/SocketByteStream.h"
#include "Orvex/Tunnels/LockdownServiceConnector.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/RPPairingTestServer.h"

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

class WiFiRecordOverUsbTest : public UsbRoadTest {
protected:
    void SetUp() override
    {
        QString why;
        if (!testsupport::PrivateSecretService::ensureRunning(&why))
            GTEST_SKIP() << "no Secret Service: " << why.toStdString();
        SecretStore::removeAll(QString::fromLatin1(PairRecord::keychainService));
        UsbRoadTest::SetUp();
    }
};

} // namespace

TEST_F(WiFiRecordOverUsbTest, TheLockdownPairingServiceMakesARecordTheNetworkPortAccepts)
{
    PairingDeviceSide& device = phone->pairingDevice();
    // A trust prompt would be refused: none may be shown on this road.
    device.consent = PairingDeviceSide::Consent::refused;
    ASSERT_FALSE(PairRecord::exists(phone->udid()));

    LockdownServiceConnector connector(phone->udid(), *transport);
    LockdownRemotePairing pairing(connector, phone->udid());
    const PairRecord record = runTask(pairing.makeRecord(), 30000);
    EXPECT_TRUE(PairRecord::exists(phone->udid()));
    EXPECT_EQ(record.deviceUDID, phone->udid());
    EXPECT_EQ(record.devicePublicKey, device.publicKey());
    EXPECT_EQ(device.setupsCompleted, 1);
    EXPECT_EQ(device.verifiesCompleted, 1);
    EXPECT_TRUE(device.trustedHosts.contains(makeHostIdentifier()));
    EXPECT_EQ(phone->lockdownPairingConnections(), 2) << "pair setup, then pair verify on a fresh connection";
    EXPECT_EQ(phone->pairRequests(), 0) << "lockdown's own pairing was not redone";

    // The same device behind its network pairing port, as Wi-Fi reaches it: pair verify with the stored record.
    // (The device's address inside the emulator's namespace stands in for its Wi-Fi address.)
    const QString address = phone->options().serverAddress;
    RPPairingTestServer network(device, 0, QHostAddress(address));
    ASSERT_NE(network.port(), 0);
    auto stream = runTask(SocketByteStream::connect(address, network.port(), 5.0));
    PairingSession session(std::make_shared<NWConnectionPairingTransport>(stream), phone->udid());
    const PairingSession::PairVerifyResult verified = runTask(session.pairVerify(false), 30000);
    EXPECT_EQ(verified.pskKey.size(), 32);
    EXPECT_EQ(device.verifiesCompleted, 2);
    stream->close();
}

TEST_F(WiFiRecordOverUsbTest, ADeviceWithoutTheServiceRefusesItInLockdown)
{
    phone->setLockdownPairingRefused(true);
    LockdownServiceConnector connector(phone->udid(), *transport);
    LockdownRemotePairing pairing(connector, phone->udid());
    try {
        runTask(pairing.makeRecord(), 30000);
        ADD_FAILURE() << "a record was made without the service";
    } catch (const LockdownError& error) {
        EXPECT_EQ(error.errorCase(), LockdownError::Case::lockdownErrorResponse);
        EXPECT_TRUE(error.text().contains("InvalidService")) << error.text().toStdString();
    }
    EXPECT_FALSE(PairRecord::exists(phone->udid()));
    EXPECT_EQ(phone->lockdownPairingConnections(), 0);
}
