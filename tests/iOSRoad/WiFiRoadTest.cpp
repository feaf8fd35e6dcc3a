// The app's whole road from USB to Wi-Fi against the emulated iPhone, through the device hub with the real iOS
// platform and scanner: a USB connection leaves the Wi-Fi pair record in a private keyring and teaches the phone's
// host name; unplugged, the phone is found by its avahi announcement on a veth link, connected over the network
// (pair verify, a TCP+PSK-TLS tunnel, RSD and the location instrument behind it), teleported and moved along a
// route; a tunnel the phone drops is one device-lost event. A phone that forgot this computer sends the user back
// to USB, and the USB connection pairs anew; pair setup on the network port waits for Trust on the phone (declined:
// no record; accepted: connected). A record made inside the USB tunnel, where lockdown lacks its pairing service,
// serves Wi-Fi as well.
#include "Orvex/Data/Route.h"
#include "Orvex/DeviceServices/DVTLocationClient.h"
#include "Orvex/Discovery/iOSDeviceScanner.h"
#include "Orvex/Pairing/PairRecord.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"
#include "tests/iOSRoad/EastwardWalk.h"
#include "tests/iOSRoad/HubRoad.h"
#include "tests/iOSRoad/SimulatedRoadTest.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;
using Position = EmulatediPhone::Position;

namespace {

const QString kRecordReady = QStringLiteral("[背景補配對] 完成 — Wi-Fi 直通已就緒");

class WiFiRoadTest : public SimulatedRoadTest {
protected:
    void SetUp() override
    {
        SimulatedRoadTest::SetUp();
        for (const QString& missing : {AvahiNetnsPair::skipReason(), kernelTunUnavailableReason()}) {
            if (!missing.isEmpty())
                GTEST_SKIP() << missing.toStdString();
        }
        // Where the machine can host both, the road must come up.
        QString whyNot;
        ASSERT_TRUE(startOnNetwork(phoneOptions(), &whyNot)) << whyNot.toStdString();
        startSimulator();
    }

    virtual EmulatediPhone::Options phoneOptions() const { return {}; }

    void pairOverUSBAndUnplug()
    {
        QString why;
        ASSERT_TRUE(HubRoad::pairOverUSBAndUnplug(&why)) << why.toStdString();
    }
};

const EastwardWalk eastwardWalk{QStringLiteral("中山堂散步"), 25.04300, 121.50950};

} // namespace

TEST_F(WiFiRoadTest, TheRecordMadeOverUSBCarriesThePhoneOverWiFiUntilItsTunnelDrops)
{
    pairOverUSBAndUnplug();
    if (HasFatalFailure())
        return;

    const std::optional<Device> row = findOnWiFi();
    ASSERT_TRUE(row) << "the scan did not list the phone on Wi-Fi";
    ASSERT_EQ(row->transport, DeviceTransport::wifi);
    EXPECT_EQ(row->wifiPairStatus, WiFiPairStatus::ready);
    ASSERT_TRUE(platform->wifiEndpoint(phone->udid()));
    EXPECT_EQ(platform->wifiEndpoint(phone->udid())->port, phone->networkPairingPort());

    // The phone announces before its pairing port listens: the first attempts are refused and tried again.
    phone->refuseNetworkPairingFor(1500);
    runTask(manager->connect(*row), 60000);
    ASSERT_TRUE(listedPhone()->connectionState.isConnected()) << listedPhone()->connectionState.errorText().toStdString();
    EXPECT_EQ(listedPhone()->transport, DeviceTransport::wifi);
    EXPECT_EQ(phone->networkPairingConnections(), 1) << "one pairing connection, pair verify with the record";
    EXPECT_EQ(phone->networkTunnelSessions(), 1);
    {
        QMutexLocker lock(&phone->pairingMutex());
        EXPECT_EQ(phone->pairingDevice().setupsCompleted, 1) << "no second pair setup: the USB record was used";
        EXPECT_EQ(phone->pairingDevice().verifiesCompleted, 2);
    }

    const qsizetype before = phone->positions().size();
    EXPECT_TRUE(runTask(simulator->teleport(25.0418, 121.5079), 20000));
    ASSERT_EQ(phone->positions().size(), before + 1);
    EXPECT_EQ(phone->positions().last(), (Position{25.0418, 121.5079}));

    // About 100 m: the positions arrive in travel order.
    eastwardWalk.playAndExpectInOrder(*simulator, clock, *phone, *hub);
    if (HasFatalFailure())
        return;

    // The phone drops the tunnel: the next push meets it dead, and the device is given up once.
    QSignalSpy lost(manager.get(), &DeviceHub::deviceLost);
    const qsizetype received = phone->positions().size();
    phone->dropNetworkTunnel();
    const auto result = runTask(manager->broadcastLocation(25.05, 121.52), 60000);
    EXPECT_EQ(result.failed, 1);
    ASSERT_TRUE(waitUntil([&] { return lost.size() >= 1; }, 20000));
    runTask(manager->broadcastLocation(25.06, 121.53), 20000);
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(lost.size(), 1);
    EXPECT_FALSE(lost.first().first().value<DeviceHub::DeviceLostEvent>().reason.isEmpty());
    EXPECT_FALSE(listedPhone()->connectionState.isConnected());
    EXPECT_EQ(phone->positions().size(), received) << "nothing reached the phone after the drop";
}

// The phone ends the tunnel while nothing is being pushed: the location keep-alive is the first to meet it, and the
// device is given up with the closed tunnel as the reason, not as a connection that never opened.
TEST_F(WiFiRoadTest, AKeepAliveAfterThePhoneEndedTheTunnelReadsOfAClosedTunnel)
{
    pairOverUSBAndUnplug();
    if (HasFatalFailure())
        return;
    const std::optional<Device> row = findOnWiFi();
    ASSERT_TRUE(row && row->transport == DeviceTransport::wifi);
    runTask(manager->connect(*row), 60000);
    ASSERT_TRUE(listedPhone()->connectionState.isConnected()) << listedPhone()->connectionState.errorText().toStdString();
    EXPECT_TRUE(runTask(simulator->teleport(25.0418, 121.5079), 20000));

    std::shared_ptr<TunnelTCPProxy> proxy = platform->session(phone->udid())->tunnelInfo.proxy;
    ASSERT_TRUE(proxy);
    QSignalSpy lost(manager.get(), &DeviceHub::deviceLost);
    phone->dropNetworkTunnel();
    ASSERT_TRUE(waitUntil([&] { return proxy->sessionCount() == 0; }, 10000)) << "the end of the tunnel went unheard";
    for (int keepAlive = 0; keepAlive < DVTLocationClient::keepAliveFailureLimit && lost.isEmpty(); ++keepAlive) {
        roadClock.skip(DVTLocationClient::keepAliveInterval);
        waitUntil([&] { return !lost.isEmpty(); }, 3000);
    }
    ASSERT_EQ(lost.size(), 1);
    const QString reason = lost.first().first().value<DeviceHub::DeviceLostEvent>().reason;
    EXPECT_TRUE(reason.startsWith(QStringLiteral("連續 2 次 keep-alive 失敗：")) && !reason.contains(QStringLiteral("TCP 未建立"))
                && reason.contains(iOSDeviceError::tunnelClosed().userMessage()))
        << reason.toStdString();
    EXPECT_FALSE(listedPhone()->connectionState.isConnected());
}

TEST_F(WiFiRoadTest, APhoneThatForgotThisComputerSendsTheUserBackToUSBWhichPairsAgain)
{
    pairOverUSBAndUnplug();
    if (HasFatalFailure())
        return;
    std::optional<Device> row = findOnWiFi();
    ASSERT_TRUE(row && row->transport == DeviceTransport::wifi);

    // "Forget this computer" on the phone: the stored record no longer verifies.
    phone->forgetPairedHosts();
    EXPECT_THROW(runTask(manager->connect(*row), 60000), iOSDeviceError);
    EXPECT_FALSE(listedPhone()->connectionState.isConnected());
    EXPECT_TRUE(logged(QStringLiteral("[Tunnel] Wi-Fi 配對記錄已失效，請重新以 USB 連接此設備")));
    EXPECT_FALSE(PairRecord::exists(phone->udid())) << "the dead record is dropped";
    EXPECT_EQ(phone->networkTunnelConnections(), 0);

    // Without a record, the phone's network port offers pair setup at its Trust prompt; declined there, no record.
    phone->setPairingTrustPrompt(EmulatediPhone::Trust::decline);
    const int pairingConnections = phone->networkPairingConnections();
    EXPECT_THROW(runTask(manager->connect(*row), 60000), iOSDeviceError);
    EXPECT_GT(phone->networkPairingConnections(), pairingConnections);
    EXPECT_TRUE(logged(QStringLiteral("配對被拒絕")));
    EXPECT_FALSE(PairRecord::exists(phone->udid()));
    {
        QMutexLocker lock(&phone->pairingMutex());
        EXPECT_EQ(phone->pairingDevice().setupsCompleted, 1);
    }

    // Back on the cable: the USB connection pairs anew in the background, and Wi-Fi works again.
    phone->plugIn();
    logStore.setEntries({});
    pairOverUSBAndUnplug();
    if (HasFatalFailure())
        return;
    {
        QMutexLocker lock(&phone->pairingMutex());
        EXPECT_EQ(phone->pairingDevice().setupsCompleted, 2);
    }
    row = findOnWiFi();
    ASSERT_TRUE(row && row->transport == DeviceTransport::wifi);
    EXPECT_EQ(row->wifiPairStatus, WiFiPairStatus::ready);
    runTask(manager->connect(*row), 60000);
    ASSERT_TRUE(listedPhone()->connectionState.isConnected()) << listedPhone()->connectionState.errorText().toStdString();
    const qsizetype before = phone->positions().size();
    EXPECT_TRUE(runTask(simulator->teleport(22.6273, 120.3014), 20000));
    ASSERT_EQ(phone->positions().size(), before + 1);
    EXPECT_EQ(phone->positions().last(), (Position{22.6273, 120.3014}));
}

// A phone whose lockdown lacks its remote-pairing service: the record made inside the USB tunnel at the Trust
// prompt opens the Wi-Fi road just the same.
TEST_F(WiFiRoadTest, ARecordMadeInsideTheUSBTunnelOpensWiFiToo)
{
    phone->setLockdownPairingRefused(true);
    phone->setPairingTrustPrompt(EmulatediPhone::Trust::accept);
    pairOverUSBAndUnplug();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(phone->lockdownPairingConnections(), 0);
    EXPECT_GT(phone->tunnelService().pairingDataEvents, 0);

    const std::optional<Device> row = findOnWiFi();
    ASSERT_TRUE(row && row->transport == DeviceTransport::wifi);
    runTask(manager->connect(*row), 60000);
    ASSERT_TRUE(listedPhone()->connectionState.isConnected()) << listedPhone()->connectionState.errorText().toStdString();
    EXPECT_EQ(phone->networkTunnelSessions(), 1);
    EXPECT_TRUE(runTask(simulator->teleport(24.1477, 120.6736), 20000));
    EXPECT_EQ(phone->positions().last(), (Position{24.1477, 120.6736}));
}

// Without a record (the phone forgot this computer, and the dead record was dropped), the phone's network port
// offers pair setup: accepted at the phone's Trust prompt, the new record carries the connection at once.
TEST_F(WiFiRoadTest, TrustAcceptedOnThePhonePairsOverWiFi)
{
    pairOverUSBAndUnplug();
    if (HasFatalFailure())
        return;
    const std::optional<Device> row = findOnWiFi();
    ASSERT_TRUE(row && row->transport == DeviceTransport::wifi);
    phone->forgetPairedHosts();
    EXPECT_THROW(runTask(manager->connect(*row), 60000), iOSDeviceError);
    ASSERT_FALSE(PairRecord::exists(phone->udid()));

    phone->setPairingTrustPrompt(EmulatediPhone::Trust::accept);
    runTask(manager->connect(*listedPhone()), 60000);
    ASSERT_TRUE(listedPhone()->connectionState.isConnected()) << listedPhone()->connectionState.errorText().toStdString();
    EXPECT_TRUE(PairRecord::exists(phone->udid()));
    {
        QMutexLocker lock(&phone->pairingMutex());
        EXPECT_EQ(phone->pairingDevice().setupsCompleted, 2) << "the USB record, then the one made over Wi-Fi";
    }
    EXPECT_TRUE(runTask(simulator->teleport(23.9739, 120.9820), 20000));
    EXPECT_EQ(phone->positions().last(), (Position{23.9739, 120.9820}));
}

// ---- a phone below iOS 18.2 ----

namespace {

class BelowIOS182WiFiRoadTest : public WiFiRoadTest {
protected:
    EmulatediPhone::Options phoneOptions() const override
    {
        EmulatediPhone::Options options;
        options.osVersion = QStringLiteral("17.5");
        return options;
    }
};

} // namespace

// Over USB the Wi-Fi record is made all the same, for the day the phone runs iOS 18.2, but nothing says Wi-Fi is
// ready: unplugged, the phone's Wi-Fi row gives the reason a connect gives, and the connect stops at it.
TEST_F(BelowIOS182WiFiRoadTest, TheRecordIsKeptButTheRowAndTheConnectSayWhyWiFiIsOutOfReach)
{
    pairOverUSBAndUnplug();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(PairRecord::exists(phone->udid()));
    EXPECT_FALSE(logged(QStringLiteral("Wi-Fi 直通已就緒")));
    EXPECT_TRUE(logged(QStringLiteral("[背景補配對] 完成 — 配對記錄已保存，供 iOS 18.2 以上的 Wi-Fi 直通使用\n")
                       + iOSDeviceError::wifiRequiresIOS182().userMessage()));

    const std::optional<Device> row = findOnWiFi();
    ASSERT_TRUE(row && row->transport == DeviceTransport::wifi);
    EXPECT_EQ(row->osVersion, QStringLiteral("17.5"));
    EXPECT_EQ(row->wifiPairStatus, WiFiPairStatus::requiresIOS182);
    const QString reason = iOSDeviceScanner::pairStatusText(row->wifiPairStatus);
    EXPECT_TRUE(logged(QStringLiteral("[Wi-Fi 配對狀態] 測試 iPhone — ") + reason));

    try {
        runTask(manager->connect(*row), 60000);
        ADD_FAILURE() << "connected over Wi-Fi below iOS 18.2";
    } catch (const iOSDeviceError& error) {
        EXPECT_EQ(error.errorCase(), iOSDeviceError::Case::wifiRequiresIOS182) << error.userMessage().toStdString();
        EXPECT_EQ(error.headline(), reason) << "the row and the connect give one reason";
    }
    EXPECT_EQ(phone->networkTunnelConnections(), 0);
}
