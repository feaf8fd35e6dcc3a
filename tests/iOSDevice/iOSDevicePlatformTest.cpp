// The iOS device platform's roads, retries and clean-up against fakes of every layer, on virtual time.
#include "Orvex/Data/LogStore.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/iOSDevice/iOSDevicePlatform.h"
#include "tests/iOSDevice/FakeiOSDeviceLayers.h"
#include "tests/support/TaskRunner.h"

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

template<class T>
struct Started {
    std::shared_ptr<orvex::test::detail::RunState<T>> state;
    bool done() const { return state->done; }
    // The error the task ended with, as an iOSDeviceError case name, "ok", or the other error's text.
    QString outcome() const
    {
        if (!state->error)
            return QStringLiteral("ok");
        try {
            std::rethrow_exception(state->error);
        } catch (const iOSDeviceError& error) {
            return iOSDeviceError::caseName(error.errorCase());
        } catch (const TimeoutError&) {
            return QStringLiteral("TimeoutError");
        } catch (const CancelledError&) {
            return QStringLiteral("CancelledError");
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
    }
};

template<class T>
Started<T> start(QCoro::Task<T> task)
{
    auto state = std::make_shared<orvex::test::detail::RunState<T>>();
    orvex::test::detail::drive(std::move(task), state);
    return Started<T>{state};
}

class iOSDevicePlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        layers = std::make_shared<FakeiOSDeviceLayers>();
        platform = std::make_shared<iOSDevicePlatform>(layers);
        platform->setLogStore(&logStore);
        platform->setOnStageChange([this](const QString&, ConnectionStage stage) { stages.append(stage); });
        platform->setOnUnexpectedDisconnect([this](const QString& udid, const QString& reason) {
            losses.append(udid + QLatin1Char('|') + reason);
        });
        usb.id = FakeiOSDeviceLayers::udid;
        usb.name = QStringLiteral("小明的 iPhone");
        usb.platform = DevicePlatform::iOSDevice;
        usb.transport = DeviceTransport::usb;
        usb.osVersion = QStringLiteral("18.5");
        wifi = usb;
        wifi.transport = DeviceTransport::wifi;
    }
    void TearDown() override
    {
        layers->releaseHangs();
        processEvents(5);
    }

    // Runs the task on virtual time, advancing up to `seconds`, and expects it to have finished.
    template<class T>
    Started<T> finish(QCoro::Task<T> task, double seconds = 0)
    {
        Started<T> started = start(std::move(task));
        advanceAndSettle(layers->virtualClock, seconds);
        EXPECT_TRUE(started.done());
        return started;
    }

    QStringList logTexts() const
    {
        QStringList texts;
        for (const LogEntry& entry : logStore.entries())
            texts.append(entry.plainText());
        return texts;
    }
    bool logged(const QString& fragment) const
    {
        for (const QString& text : logTexts()) {
            if (text.contains(fragment))
                return true;
        }
        return false;
    }

    // A connected USB device over the CoreDeviceProxy road, the usual road here.
    void connectOverCoreDeviceProxy()
    {
        Started<void> connecting = finish(platform->connect(usb), 5.0);
        ASSERT_EQ(connecting.outcome(), QStringLiteral("ok"));
        ASSERT_TRUE(platform->session(usb.id));
    }

    LogStore logStore;
    std::shared_ptr<FakeiOSDeviceLayers> layers;
    std::shared_ptr<iOSDevicePlatform> platform;
    QList<ConnectionStage> stages;
    QStringList losses;
    Device usb;
    Device wifi;
};

TEST_F(iOSDevicePlatformTest, aUSBDeviceWithoutALinkLocalInterfaceGoesStraightToCoreDeviceProxyWithoutWaiting)
{
    layers->peerInfo = XPCDictionary{
        {QStringLiteral("Properties"),
         XPCDictionary{{QStringLiteral("OSVersion"), QStringLiteral("unknown")},
                       {QStringLiteral("ProductVersion"), QStringLiteral("17.5")},
                       {QStringLiteral("DeviceName"), QStringLiteral("")},
                       {QStringLiteral("UniqueDeviceID"), QStringLiteral("00008110001a2b3c4d5e6f70")}}},
        {QStringLiteral("Services"),
         XPCDictionary{{QStringLiteral("com.apple.instruments.dtservicehub"),
                        XPCDictionary{{QStringLiteral("Port"), QStringLiteral("abc")},
                                      {QStringLiteral("port"), XPCValue::uint64(58785)}}},
                       {QStringLiteral("com.apple.mobile.lockdown.remote.trusted"),
                        XPCDictionary{{QStringLiteral("Port"), QStringLiteral("+62078")}}},
                       {QStringLiteral("no.port"), XPCDictionary{{QStringLiteral("Port"), QStringLiteral("70000")}}},
                       {QStringLiteral("not.a.dictionary"), QStringLiteral("x")}}}};

    Started<void> connecting = start(platform->connect(usb));
    processEvents(10);
    // No browse, no neighbour wait, no pause: the road is decided at once.
    ASSERT_TRUE(connecting.done());
    EXPECT_EQ(connecting.outcome(), QStringLiteral("ok"));
    EXPECT_EQ(layers->virtualClock.now(), 0.0);
    EXPECT_TRUE(layers->browsedInterfaces.isEmpty());
    EXPECT_TRUE(layers->bridges.empty());
    EXPECT_EQ(layers->pauses, 0);
    EXPECT_EQ(layers->coreDeviceProxyCalls, 1);
    EXPECT_EQ(stages, (QList<ConnectionStage>{ConnectionStage::discovering, ConnectionStage::pairing,
                                              ConnectionStage::probingServices, ConnectionStage::openingChannel}));

    const std::optional<iOSDevicePlatform::DeviceSession> session = platform->session(usb.id);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->remoteHost, QStringLiteral("fd00::2"));
    // The trusted road reads the ports itself: a letters "Port" falls back to "port", "+62078" counts, 70000 does not.
    EXPECT_EQ(session->rsdServices, (QMap<QString, quint16>{{QStringLiteral("com.apple.instruments.dtservicehub"), 58785},
                                                           {QStringLiteral("com.apple.mobile.lockdown.remote.trusted"), 62078}}));
    // "unknown" came first, so no version from the peer info; the empty name neither: lockdown's name stands.
    EXPECT_EQ(session->resolvedDeviceName, QStringLiteral("小明的 iPhone"));
    EXPECT_EQ(session->resolvedOSVersion, std::nullopt);
    EXPECT_TRUE(runTask(platform->isConnected(usb)));
    EXPECT_EQ(layers->channels.at(0)->connectedTunnel.innerAddress, QStringLiteral("fd00::2"));
    EXPECT_TRUE(logged(QStringLiteral("設備連接完成 [總耗時 0.00s]")));
    EXPECT_FALSE(logged(QStringLiteral("無法建立連線")));
}

TEST_F(iOSDevicePlatformTest, aWiFiDeviceWithoutASecureChannelFailsWithTheGuidanceOfItsVersion)
{
    struct Case {
        QString osVersion;
        bool hasEndpoint;
        QString error;
        QString guidance;
    } cases[] = {
        {QStringLiteral("26.4"), true, QStringLiteral("wirelessRegressionIOS264"), QStringLiteral("iOS 26.4+ Wi-Fi")},
        {QStringLiteral("26.10"), true, QStringLiteral("wirelessRegressionIOS264"), QStringLiteral("iOS 26.4+ Wi-Fi")},
        {QStringLiteral("27.0"), false, QStringLiteral("wirelessRegressionIOS264"), QStringLiteral("iOS 26.4+ Wi-Fi")},
        {QStringLiteral("26.3.1"), true, QStringLiteral("pairingNotAllowed"), QStringLiteral("無法透過 Wi-Fi 建立連線")},
        {QStringLiteral("26"), true, QStringLiteral("pairingNotAllowed"), QStringLiteral("無法透過 Wi-Fi 建立連線")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.osVersion.toStdString());
        SetUp();
        wifi.osVersion = c.osVersion;
        if (c.hasEndpoint)
            platform->storeWiFiEndpoint(wifi.id, {QStringLiteral("svc"), QStringLiteral("iPhone.local."),
                                                  QStringLiteral("192.168.1.20"), 52000, QStringLiteral("wlan0")});
        Started<void> connecting = finish(platform->connect(wifi));
        EXPECT_EQ(connecting.outcome(), c.error);
        EXPECT_TRUE(logged(c.guidance));
        // Wi-Fi never takes the USB fall-backs.
        EXPECT_EQ(layers->coreDeviceProxyCalls, 0);
        EXPECT_EQ(stages, QList<ConnectionStage>{ConnectionStage::discovering});
        EXPECT_FALSE(platform->hasTunnelManager(wifi.id));
        if (c.hasEndpoint) {
            ASSERT_EQ(layers->managers.size(), 1u);
            EXPECT_EQ(layers->managers[0]->host, QStringLiteral("192.168.1.20"));
            EXPECT_EQ(layers->managers[0]->closes, 1);
            EXPECT_TRUE(logged(QStringLiteral("Wi-Fi 配對記錄已失效")));
        } else {
            EXPECT_TRUE(logged(QStringLiteral("Wi-Fi 設備位址遺失，請重新掃描設備後再試")));
        }
        TearDown();
        stages.clear();
    }
}

// A phone below iOS 18.2 on Wi-Fi: the tunnel step's own error reaches the caller as it is, logged once, without the
// pairing guidance of a missing secure channel; USB to the same phone goes its usual road.
TEST_F(iOSDevicePlatformTest, aWiFiPhoneBelowIOS18Point2FailsWithItsOwnTextAndNoPairingGuidance)
{
    wifi.osVersion = QStringLiteral("17.5");
    platform->storeWiFiEndpoint(wifi.id, {QStringLiteral("svc"), QStringLiteral("iPhone.local."),
                                          QStringLiteral("192.168.1.20"), 52000, QStringLiteral("wlan0")});
    layers->tunnelError = iOSDeviceError::wifiRequiresIOS182();
    Started<void> connecting = finish(platform->connect(wifi));
    EXPECT_EQ(connecting.outcome(), QStringLiteral("wifiRequiresIOS182"));
    EXPECT_EQ(logTexts().count(iOSDeviceError::wifiRequiresIOS182().userMessage()), 1);
    EXPECT_FALSE(logged(QStringLiteral("無法透過 Wi-Fi 建立連線")));
    EXPECT_FALSE(logged(QStringLiteral("本機尚無此設備的配對記錄")));
    EXPECT_FALSE(logged(QStringLiteral("安全通道已建立")));
    EXPECT_EQ(layers->coreDeviceProxyCalls, 0);
    ASSERT_EQ(layers->managers.size(), 1u);
    EXPECT_EQ(layers->managers[0]->closes, 1);
    EXPECT_FALSE(platform->hasTunnelManager(wifi.id));
    EXPECT_FALSE(platform->isConnecting(wifi.id));

    layers->tunnelError.reset();
    connectOverCoreDeviceProxy();
}

TEST_F(iOSDevicePlatformTest, theUSBTunnelPathMakesTwoPassesWithOnePauseThenOpensTheBridge)
{
    layers->networkInterface = QStringLiteral("enx0a1b2c3d4e5f");
    layers->reachableNeighbor = QStringLiteral("enx9f8e7d6c5b4a");
    layers->tunnelStep = Step::succeed;

    Started<std::optional<TunnelInfo>> establishing =
        start(platform->establishOwnTunnel(usb, usb.id.left(8), layers->virtualClock.now()));
    processEvents(10);
    EXPECT_FALSE(establishing.done()); // waiting out the pause between the passes
    EXPECT_EQ(layers->browsedInterfaces.size(), 1);
    advanceAndSettle(layers->virtualClock, 2.9);
    EXPECT_EQ(layers->browsedInterfaces.size(), 1);
    advanceAndSettle(layers->virtualClock, 0.2);
    ASSERT_TRUE(establishing.done());
    ASSERT_TRUE(establishing.state->value->has_value());

    // Both passes browse and look up neighbours on the interface that answered, not the registry's.
    EXPECT_EQ(layers->browsedInterfaces, QStringList(2, QStringLiteral("enx9f8e7d6c5b4a")));
    EXPECT_EQ(layers->neighbourLookups, QStringList(2, QStringLiteral("enx9f8e7d6c5b4a")));
    ASSERT_EQ(layers->bridges.size(), 1u);
    EXPECT_TRUE(platform->hasBridge(usb.id));
    EXPECT_EQ(layers->managers.at(0)->host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(layers->managers.at(0)->port, 40001);
    EXPECT_TRUE(platform->hasTunnelManager(usb.id));
}

TEST_F(iOSDevicePlatformTest, aFoundNeighbourIsUsedAtOnceAndAFailedBridgeNeverEntersTheTable)
{
    layers->networkInterface = QStringLiteral("usb0");
    layers->ndpNeighbor = QStringLiteral("fe80::1c2b:3aff:fe4d:5e6f");
    layers->tunnelStep = Step::succeed;
    Started<std::optional<TunnelInfo>> viaNeighbour =
        finish(platform->establishOwnTunnel(usb, usb.id.left(8), layers->virtualClock.now()));
    EXPECT_EQ(layers->virtualClock.now(), 0.0);
    EXPECT_EQ(layers->managers.at(0)->host, QStringLiteral("fe80::1c2b:3aff:fe4d:5e6f%usb0"));
    EXPECT_EQ(layers->managers.at(0)->port, 49152);

    layers->ndpNeighbor.reset();
    layers->bridgeFails = true;
    platform->removeTunnelManager(usb.id);
    Started<std::optional<TunnelInfo>> viaBridge =
        finish(platform->establishOwnTunnel(usb, usb.id.left(8), layers->virtualClock.now()), 3.5);
    EXPECT_FALSE(viaBridge.state->value->has_value());
    ASSERT_EQ(layers->bridges.size(), 1u);
    EXPECT_EQ(layers->bridges[0]->stops, 1);
    EXPECT_FALSE(platform->hasBridge(usb.id));
    EXPECT_TRUE(logged(QStringLiteral("將改走 USB RSD fallback")));
}

TEST_F(iOSDevicePlatformTest, theUSBRSDFallBackTriesFiveTimesOneSecondApartThenTakesTheLastResort)
{
    layers->rsdHost = QStringLiteral("fe80::2%usb0");
    layers->usbDiscoveryFailures = 5;
    Started<void> connecting = finish(platform->connect(usb), 10.0);
    EXPECT_EQ(connecting.outcome(), QStringLiteral("ok"));
    EXPECT_EQ(layers->remotedBrowses, 0); // the registry host skips the browse
    EXPECT_EQ(layers->pauses, 1);
    // 2 s after the pause, then four 1 s waits and none after the fifth (in tenths of a second).
    QList<int> seconds;
    for (double at : layers->usbDiscoveryTimes)
        seconds.append(qRound(at * 10));
    EXPECT_EQ(seconds, (QList<int>{20, 30, 40, 50, 60}));
    EXPECT_EQ(layers->resumes, 1);
    EXPECT_EQ(layers->coreDeviceProxyCalls, 1);
    EXPECT_TRUE(logged(QStringLiteral("[USB-RSD] 嘗試 5/5 失敗：")));
    EXPECT_TRUE(logged(QStringLiteral("[USB] 舊路徑配對失敗，最後嘗試 lockdown self-pair…")));
    EXPECT_TRUE(platform->session(usb.id));
    // Nothing here asks for an administrator password: no line may promise one.
    EXPECT_FALSE(logged(QStringLiteral("管理員權限")));
    EXPECT_FALSE(logged(QStringLiteral("系統服務已暫停")));
}

TEST_F(iOSDevicePlatformTest, aStrangerAnsweringOnTheNeighbourAddressCountsAsAFailedAttempt)
{
    layers->rsdHost = QStringLiteral("fe80::7%usb0");
    layers->usbAnswer = FakeiOSDeviceLayers::rsdAnswer(QStringLiteral("00008030-000000000000AAAA"));
    Started<void> connecting = finish(platform->connect(usb), 10.0);
    EXPECT_EQ(connecting.outcome(), QStringLiteral("ok"));
    EXPECT_EQ(layers->usbDiscoveries, 5);
    EXPECT_EQ(layers->tunnelServiceCalls, 0);
    // Every stranger's connection was closed again.
    ASSERT_EQ(layers->rsdConnections.size(), 5u);
    for (const auto& connection : layers->rsdConnections)
        EXPECT_EQ(connection->closes, 1);
    EXPECT_EQ(layers->coreDeviceProxyCalls, 1);
}

TEST_F(iOSDevicePlatformTest, aDroppedFirstPairingIsRetriedOnceAfterThirtySeconds)
{
    layers->rsdHost = QStringLiteral("fe80::2%usb0");
    layers->tunnelServiceSteps = {Step::fail, Step::succeed};
    Started<void> connecting = start(platform->connect(usb));
    advanceAndSettle(layers->virtualClock, 2.0);
    EXPECT_EQ(layers->tunnelServiceCalls, 1);
    EXPECT_TRUE(logged(QStringLiteral("iPhone 沒跳對話框 — 鎖屏時不會跳。解鎖亮屏後按信任。")));
    advanceAndSettle(layers->virtualClock, 29.9);
    EXPECT_EQ(layers->tunnelServiceCalls, 1);
    advanceAndSettle(layers->virtualClock, 0.2);
    ASSERT_TRUE(connecting.done());
    EXPECT_EQ(connecting.outcome(), QStringLiteral("ok"));
    EXPECT_EQ(layers->tunnelServiceCalls, 2);
    EXPECT_EQ(layers->tunnelServicePorts, (QList<quint16>{50002, 50002}));
    EXPECT_EQ(layers->coreDeviceProxyCalls, 0);
    EXPECT_EQ(layers->rsdConnections.at(0)->closes, 1);
    EXPECT_EQ(layers->resumes, 1);
    EXPECT_EQ(platform->session(usb.id)->resolvedOSVersion, QStringLiteral("17.5"));
}

TEST_F(iOSDevicePlatformTest, aSecondDroppedPairingGoesToTheLastResort)
{
    layers->rsdHost = QStringLiteral("fe80::2%usb0");
    layers->tunnelServiceSteps = {Step::fail, Step::fail};
    Started<void> connecting = finish(platform->connect(usb), 40.0);
    EXPECT_EQ(connecting.outcome(), QStringLiteral("ok"));
    EXPECT_EQ(layers->tunnelServiceCalls, 2);
    EXPECT_EQ(layers->coreDeviceProxyCalls, 1);
    EXPECT_TRUE(logged(QStringLiteral("配對服務連線失敗：")));
}

TEST_F(iOSDevicePlatformTest, cancellingDuringTheTrustWaitEndsTheConnectionWithoutAnotherPrompt)
{
    layers->rsdHost = QStringLiteral("fe80::2%usb0");
    layers->tunnelServiceSteps = {Step::fail, Step::succeed};
    Started<void> connecting = start(platform->connect(usb));
    advanceAndSettle(layers->virtualClock, 10.0);
    ASSERT_FALSE(connecting.done());
    EXPECT_TRUE(platform->isConnecting(usb.id));

    runTask(platform->disconnect(usb));
    processEvents(10);
    ASSERT_TRUE(connecting.done());
    EXPECT_EQ(connecting.outcome(), QStringLiteral("CancelledError"));
    advanceAndSettle(layers->virtualClock, 40.0);
    EXPECT_EQ(layers->tunnelServiceCalls, 1);
    EXPECT_EQ(layers->coreDeviceProxyCalls, 0);
    EXPECT_EQ(layers->rsdConnections.at(0)->closes, 1);
    EXPECT_EQ(layers->resumes, 1);
    EXPECT_FALSE(platform->isConnecting(usb.id));
    EXPECT_FALSE(platform->session(usb.id));
}

TEST_F(iOSDevicePlatformTest, aConnectRightAfterADisconnectStartsAfreshInsteadOfJoiningTheCancelledOne)
{
    layers->rsdHost = QStringLiteral("fe80::2%usb0");
    layers->tunnelServiceSteps = {Step::fail, Step::succeed, Step::succeed};
    Started<void> first = start(platform->connect(usb));
    advanceAndSettle(layers->virtualClock, 10.0);
    ASSERT_FALSE(first.done());

    // The user disconnects and connects again before the cancelled attempt has wound down.
    Started<void> disconnecting = start(platform->disconnect(usb));
    EXPECT_FALSE(platform->isConnecting(usb.id)) << "the cancelled attempt is still in the table";
    Started<void> second = start(platform->connect(usb));
    EXPECT_TRUE(platform->isConnecting(usb.id));
    advanceAndSettle(layers->virtualClock, 10.0);
    ASSERT_TRUE(first.done());
    EXPECT_EQ(first.outcome(), QStringLiteral("CancelledError"));
    ASSERT_TRUE(disconnecting.done());
    ASSERT_TRUE(second.done());
    EXPECT_EQ(second.outcome(), QStringLiteral("ok"));
    EXPECT_TRUE(platform->session(usb.id));
    EXPECT_FALSE(platform->isConnecting(usb.id));
}

// Through the hub: connect, disconnect while the attempt waits for the device's service list, connect again. The
// first attempt winds down only after the second one connected; it closes its own CoreDeviceProxy tunnel and
// nothing of the second's, its late end leaves the device's record alone, and the fresh connection keeps pushing.
// The user disconnects while lockdown is slow, and lockdown then fails: the attempt ends quietly (a debug line), with
// no warning about a road nobody waits for.
TEST_F(iOSDevicePlatformTest, aCancelledAttemptWhoseLastResortFailsLaterEndsQuietly)
{
    layers->coreDeviceProxyStep = Step::hang;
    Started<void> connecting = start(platform->connect(usb));
    processEvents(10);
    ASSERT_EQ(layers->coreDeviceProxyCalls, 1);
    const qsizetype logged = logStore.entries().size();
    platform->cancelConnect(usb.id);
    layers->releaseHangs();
    processEvents(10);
    ASSERT_TRUE(connecting.done());
    EXPECT_NE(connecting.outcome(), QStringLiteral("ok"));
    for (const LogEntry& entry : logStore.entries().mid(logged))
        EXPECT_LT(entry.level, LogLevel::warn) << entry.plainText().toStdString();
    EXPECT_FALSE(platform->hasCoreDeviceProxyTunnel(usb.id));
}

TEST_F(iOSDevicePlatformTest, aStaleAttemptWindingDownThroughTheHubLeavesTheFreshConnectionAlone)
{
    DeviceManager::Platforms platforms;
    platforms.device.platform = platform;
    platforms.device.discoverDevices = [this]() -> QCoro::Task<QList<Device>> { co_return QList<Device>{usb}; };
    platforms.deviceServices = DeviceManager::iOSDeviceServices::of(platform);
    // A USB connect goes on to learn the phone's Wi-Fi host name by browsing the real network for seconds on the
    // system clock; that browse would outlive the test (and the platform it holds), so it is left out here.
    platforms.deviceServices.learnWiFiHostname = nullptr;
    DeviceManager manager(platforms);
    manager.setLogStore(&logStore);
    runTask(manager.refreshPhysicalDevices());
    const auto row = [&manager, this] {
        for (const Device& device : manager.devices())
            if (device.id == usb.id)
                return device;
        ADD_FAILURE() << "the device left the list";
        return usb;
    };

    layers->trustedReadHangs = {true, false};
    Started<void> first = start(manager.connect(row()));
    processEvents(10);
    ASSERT_EQ(row().connectionStage, ConnectionStage::probingServices);
    ASSERT_EQ(layers->proxyTunnels.size(), 1u);
    runTask(manager.disconnect(row()));
    ASSERT_FALSE(first.done());

    Started<void> second = finish(manager.connect(row()));
    ASSERT_EQ(second.outcome(), QStringLiteral("ok"));
    ASSERT_TRUE(row().connectionState.isConnected());
    ASSERT_EQ(layers->proxyTunnels.size(), 2u);
    EXPECT_EQ(layers->proxyTunnels[0]->closes, 0) << "the new connection closed the old attempt's tunnel";

    // The first attempt's read ends (it was given up on) and the attempt winds down.
    layers->releaseHangs();
    processEvents(10);
    ASSERT_TRUE(first.done());
    EXPECT_NE(first.outcome(), QStringLiteral("ok"));
    EXPECT_EQ(layers->proxyTunnels[0]->closes, 1) << "the cancelled attempt left its own tunnel open";
    EXPECT_EQ(layers->transports.at(0)->closeCount, 1);
    EXPECT_EQ(layers->proxyTunnels[1]->closes, 0) << "the cancelled attempt closed the fresh connection's tunnel";
    EXPECT_EQ(layers->transports.at(1)->closeCount, 0);
    EXPECT_TRUE(platform->hasCoreDeviceProxyTunnel(usb.id));
    EXPECT_TRUE(platform->session(usb.id));
    EXPECT_TRUE(row().connectionState.isConnected()) << row().connectionState.errorText().toStdString();
    EXPECT_FALSE(manager.lastError()) << manager.lastError()->toStdString();

    EXPECT_EQ(runTask(manager.broadcastLocation(25.0478, 121.5170)).succeeded, 1);
    EXPECT_EQ(runTask(manager.broadcastLocation(25.0479, 121.5171)).succeeded, 1);
    EXPECT_EQ(layers->channels.back()->sets, 2);

    // Its own disconnect closes the fresh connection's tunnel, once.
    runTask(manager.disconnect(row()));
    EXPECT_EQ(layers->proxyTunnels[1]->closes, 1);
    EXPECT_FALSE(platform->hasCoreDeviceProxyTunnel(usb.id));
}

TEST_F(iOSDevicePlatformTest, aFailedLastResortEndsWithTheGeneralGuidance)
{
    layers->coreDeviceProxyStep = Step::fail;
    Started<void> connecting = finish(platform->connect(usb));
    EXPECT_EQ(connecting.outcome(), QStringLiteral("pairingNotAllowed"));
    EXPECT_TRUE(logged(QStringLiteral("[Tunnel] CDProxy 失敗：")));
    EXPECT_TRUE(logged(QStringLiteral("無法建立連線。請依以下步驟操作")));
    EXPECT_FALSE(logged(QStringLiteral("無法透過 Wi-Fi 建立連線")));
    EXPECT_FALSE(platform->hasCoreDeviceProxyTunnel(usb.id));
}

TEST_F(iOSDevicePlatformTest, twoConnectsOfOneDeviceMakeOneConnection)
{
    layers->coreDeviceProxyStep = Step::hang;
    Started<void> first = start(platform->connect(usb));
    Started<void> second = start(platform->connect(usb));
    processEvents(10);
    EXPECT_EQ(layers->coreDeviceProxyCalls, 1);
    layers->coreDeviceProxyStep = Step::succeed;
    layers->releaseHangs(); // the hung lockdown road fails: both callers see that one failure
    processEvents(10);
    ASSERT_TRUE(first.done());
    ASSERT_TRUE(second.done());
    EXPECT_EQ(first.outcome(), QStringLiteral("pairingNotAllowed"));
    EXPECT_EQ(second.outcome(), QStringLiteral("pairingNotAllowed"));

    Started<void> third = finish(platform->connect(usb));
    Started<void> fourth = finish(platform->connect(usb));
    EXPECT_EQ(third.outcome(), QStringLiteral("ok"));
    EXPECT_EQ(fourth.outcome(), QStringLiteral("ok"));
    EXPECT_EQ(layers->coreDeviceProxyCalls, 2);
    EXPECT_EQ(layers->channels.size(), 1u);
}

TEST_F(iOSDevicePlatformTest, aFailedServiceDiscoveryOrChannelClosesEverythingTheRoadOpened)
{
    struct Case {
        const char* name;
        std::function<void(FakeiOSDeviceLayers&)> arrange;
        QString error;
        QString line;
    } cases[] = {
        {"trusted read", [](FakeiOSDeviceLayers& l) { l.trustedReadFails = true; }, QStringLiteral("http2ConnectionFailed"),
         QStringLiteral("Trusted RSD 探索失敗：")},
        {"stranger in the tunnel",
         [](FakeiOSDeviceLayers& l) {
             l.peerInfo = XPCDictionary{{QStringLiteral("Properties"),
                                         XPCDictionary{{QStringLiteral("UniqueDeviceID"), QStringLiteral("FFFF0000")}}}};
         },
         QStringLiteral("connectionFailed"), QStringLiteral("Trusted RSD 探索失敗：")},
        {"location channel", [](FakeiOSDeviceLayers& l) { l.channelConnectSteps = {Step::fail}; },
         QStringLiteral("dtxChannelFailed"), QStringLiteral("位置模擬通道建立失敗：")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.arrange(*layers);
        Started<void> connecting = finish(platform->connect(usb));
        EXPECT_EQ(connecting.outcome(), c.error);
        EXPECT_TRUE(logged(c.line));
        EXPECT_FALSE(platform->session(usb.id));
        EXPECT_FALSE(platform->hasCoreDeviceProxyTunnel(usb.id));
        ASSERT_EQ(layers->proxyTunnels.size(), 1u);
        EXPECT_EQ(layers->proxyTunnels[0]->closes, 1);
        // The tunnel's packet transport (and with it its I/O) is closed through the proxy.
        EXPECT_EQ(layers->transports.at(0)->closeCount, 1);
        for (const auto& channel : layers->channels)
            EXPECT_EQ(channel->disconnects, 1);
        TearDown();
    }
}

TEST_F(iOSDevicePlatformTest, theDiscoveryRoadComparesTheReportedUDID)
{
    layers->networkInterface = QStringLiteral("usb0");
    layers->ndpNeighbor = QStringLiteral("fe80::9");
    layers->tunnelStep = Step::succeed;
    layers->tunnelAnswer = FakeiOSDeviceLayers::rsdAnswer(QStringLiteral("00008110-001a2b3c4d5e6f70"));
    Started<void> same = finish(platform->connect(usb));
    EXPECT_EQ(same.outcome(), QStringLiteral("ok"));
    EXPECT_EQ(platform->session(usb.id)->resolvedDeviceName, QStringLiteral("小明的 iPhone"));
    runTask(platform->disconnect(usb));

    layers->tunnelAnswer = FakeiOSDeviceLayers::rsdAnswer(QStringLiteral("00008030-000000000000AAAA"));
    Started<void> stranger = finish(platform->connect(usb));
    EXPECT_EQ(stranger.outcome(), QStringLiteral("connectionFailed"));
    EXPECT_TRUE(logged(QStringLiteral("遠端服務探索失敗：")));
    EXPECT_FALSE(platform->session(usb.id));
    EXPECT_FALSE(platform->hasTunnelManager(usb.id));
    EXPECT_EQ(layers->managers.back()->closes, 1);
}

TEST_F(iOSDevicePlatformTest, setLocationFailingThreeTimesRebuildsTwiceAndReportsTheLossOnce)
{
    connectOverCoreDeviceProxy();
    layers->setLocationSteps = {Step::fail, Step::fail, Step::fail};
    Started<void> setting = finish(platform->setLocation(usb, 25.033964, 121.564468));
    EXPECT_EQ(setting.outcome(), QStringLiteral("locationSimulationFailed"));
    // The first client and the two rebuilt ones each took one send.
    ASSERT_EQ(layers->channels.size(), 3u);
    for (const auto& channel : layers->channels)
        EXPECT_EQ(channel->sets, 1);
    ASSERT_EQ(losses.size(), 1);
    EXPECT_TRUE(losses[0].startsWith(usb.id + QStringLiteral("|setLocation 重試耗盡：")));
    EXPECT_TRUE(losses[0].contains(QStringLiteral("第 1 次送出沒有回應")));
    EXPECT_FALSE(platform->session(usb.id));
    EXPECT_FALSE(platform->isRebuilding(usb.id));
    EXPECT_EQ(layers->transports.at(0)->closeCount, 1);
    EXPECT_EQ(layers->proxyTunnels.at(0)->closes, 1);

    Started<void> after = finish(platform->setLocation(usb, 25.0, 121.0));
    EXPECT_EQ(after.outcome(), QStringLiteral("deviceNotReachable"));
    EXPECT_EQ(losses.size(), 1);
}

TEST_F(iOSDevicePlatformTest, aSecondAttemptAfterARebuildSucceedsOnTheNewClient)
{
    connectOverCoreDeviceProxy();
    layers->setLocationSteps = {Step::fail};
    Started<void> setting = finish(platform->setLocation(usb, 25.0, 121.0));
    EXPECT_EQ(setting.outcome(), QStringLiteral("ok"));
    ASSERT_EQ(layers->channels.size(), 2u);
    EXPECT_EQ(layers->channels[0]->disconnects, 1);
    EXPECT_EQ(platform->session(usb.id)->locationClient, layers->channels[1]);
    // The rebuilt channel runs over the session's own tunnel.
    EXPECT_EQ(layers->channels[1]->connectedTunnel, platform->session(usb.id)->tunnelInfo);
    EXPECT_TRUE(losses.isEmpty());
}

TEST_F(iOSDevicePlatformTest, callersFailingTogetherShareOneRebuild)
{
    connectOverCoreDeviceProxy();
    layers->setLocationSteps = {Step::fail, Step::fail};
    layers->channelConnectSteps = {Step::hang};
    Started<void> route = start(platform->setLocation(usb, 25.0, 121.0));
    Started<void> teleport = start(platform->setLocation(usb, 24.0, 120.0));
    processEvents(10);
    EXPECT_TRUE(platform->isRebuilding(usb.id));
    EXPECT_EQ(layers->channels.size(), 2u);
    // The new channel does not open within its 3 s: both callers get the rebuild's time-out, the loss is reported
    // once and the half-open channel is closed.
    advanceAndSettle(layers->virtualClock, 3.1);
    ASSERT_TRUE(route.done());
    ASSERT_TRUE(teleport.done());
    EXPECT_EQ(route.outcome(), QStringLiteral("TimeoutError"));
    EXPECT_EQ(teleport.outcome(), QStringLiteral("TimeoutError"));
    EXPECT_EQ(layers->channels.size(), 2u);
    EXPECT_EQ(layers->channels[1]->disconnects, 1);
    ASSERT_GE(losses.size(), 1);
    EXPECT_TRUE(losses[0].contains(QStringLiteral("重建 DVT channel 失敗：操作逾時")));
    EXPECT_FALSE(platform->session(usb.id));
    EXPECT_FALSE(platform->isRebuilding(usb.id));
}

// A channel that neither opens nor closes must not hold the route's sends hostage: the rebuild gives each its bound.
TEST_F(iOSDevicePlatformTest, aRebuildWhoseNewChannelNeitherOpensNorClosesStillEnds)
{
    connectOverCoreDeviceProxy();
    layers->setLocationSteps = {Step::fail};
    layers->channelConnectSteps = {Step::hang};
    layers->laterDisconnectStep = Step::hang;
    Started<void> setting = start(platform->setLocation(usb, 25.0, 121.0));
    advanceAndSettle(layers->virtualClock, 3.1);
    EXPECT_FALSE(setting.done());
    advanceAndSettle(layers->virtualClock, 0.5);
    ASSERT_TRUE(setting.done());
    EXPECT_EQ(setting.outcome(), QStringLiteral("TimeoutError"));
    EXPECT_EQ(layers->channels.at(1)->disconnects, 1);
    ASSERT_EQ(losses.size(), 1);
    EXPECT_TRUE(losses[0].contains(QStringLiteral("重建 DVT channel 失敗：")));
    EXPECT_FALSE(platform->isRebuilding(usb.id));
}

// A push failed and the location channel is being rebuilt when the user disconnects: the rebuild has closed the
// session's channel, so the clear goes out on the channel the rebuild brings, or on one opened for it. When no channel
// opens, the disconnect still ends and says the device may keep the place; the user's disconnect is no loss.
TEST_F(iOSDevicePlatformTest, aDisconnectDuringARebuildClearsOnTheChannelItBringsOrOneOpenedForIt)
{
    const struct Case {
        const char* name;
        std::deque<Step> channelConnects; // the rebuild's, then the one opened for the clear
        bool rebuildOpensLate;            // the rebuild's hanging connect ends well once the disconnect waits
        int clearedOn;                    // the channel after the session's own that took the clear; 0: none did
    } cases[] = {
        {"the rebuild's channel opens late", {Step::hang}, true, 1},
        {"the rebuild gives up, a channel opened for the clear", {Step::hang, Step::succeed}, false, 2},
        {"no channel opens", {Step::hang, Step::hang}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connectOverCoreDeviceProxy();
        const size_t base = layers->channels.size() - 1;
        layers->setLocationSteps = {Step::fail};
        layers->channelConnectSteps = c.channelConnects;
        Started<void> pushing = start(platform->setLocation(usb, 25.0, 121.0));
        ASSERT_TRUE(platform->isRebuilding(usb.id));

        Started<void> disconnecting = start(platform->disconnect(usb));
        processEvents(10);
        EXPECT_FALSE(disconnecting.done()) << "the disconnect did not wait for the rebuild";
        if (c.rebuildOpensLate) {
            layers->hangs.back().resolve();
            processEvents(10);
        } else {
            advanceAndSettle(layers->virtualClock, 3.1); // the rebuild's connect gives up
            advanceAndSettle(layers->virtualClock, 3.1); // and the one opened for the clear, when it hangs
        }
        ASSERT_TRUE(disconnecting.done());
        ASSERT_TRUE(pushing.done());
        int clears = 0;
        for (size_t i = base; i < layers->channels.size(); ++i) {
            clears += layers->channels[i]->clears;
            EXPECT_GE(layers->channels[i]->disconnects, 1) << "channel " << i - base << " was left open";
        }
        if (c.clearedOn) {
            EXPECT_EQ(disconnecting.outcome(), QStringLiteral("ok"));
            ASSERT_GT(layers->channels.size(), base + c.clearedOn);
            EXPECT_EQ(layers->channels[base + c.clearedOn]->clears, 1);
            EXPECT_EQ(clears, 1);
        } else {
            EXPECT_TRUE(disconnecting.outcome().startsWith(QStringLiteral("iPhone 可能仍停在模擬位置")))
                << disconnecting.outcome().toStdString();
            EXPECT_EQ(clears, 0);
        }
        EXPECT_FALSE(platform->session(usb.id));
        EXPECT_FALSE(platform->isRebuilding(usb.id));
        EXPECT_TRUE(losses.isEmpty()) << losses.join(u'\n').toStdString();
    }
}

TEST_F(iOSDevicePlatformTest, disconnectGivesAHangingClearOneSecondAndClosesEverything)
{
    layers->rsdHost = QStringLiteral("fe80::2%usb0");
    connectOverCoreDeviceProxy(); // over the pairing road: its tunnel lives only through the proxy
    layers->clearStep = Step::hang;
    Started<void> disconnecting = start(platform->disconnect(usb));
    advanceAndSettle(layers->virtualClock, 0.9);
    EXPECT_FALSE(disconnecting.done());
    advanceAndSettle(layers->virtualClock, 0.2);
    ASSERT_TRUE(disconnecting.done());
    EXPECT_EQ(layers->channels.at(0)->clears, 1);
    EXPECT_EQ(layers->channels.at(0)->disconnects, 1);
    EXPECT_EQ(layers->transports.at(0)->closeCount, 1);
    EXPECT_FALSE(runTask(platform->isConnected(usb)));
    EXPECT_EQ(platform->resolvedDeviceName(usb), std::nullopt);
    EXPECT_TRUE(losses.isEmpty());

    // A second disconnect has nothing left to close.
    Started<void> again = finish(platform->disconnect(usb));
    EXPECT_EQ(again.outcome(), QStringLiteral("ok"));
    EXPECT_EQ(layers->channels.at(0)->clears, 1);
}

TEST_F(iOSDevicePlatformTest, disconnectStopsTheBridgeAndClosesTheManager)
{
    layers->networkInterface = QStringLiteral("usb0");
    layers->tunnelStep = Step::succeed;
    Started<void> connecting = finish(platform->connect(usb), 3.5);
    ASSERT_EQ(connecting.outcome(), QStringLiteral("ok"));
    ASSERT_TRUE(platform->hasBridge(usb.id));
    runTask(platform->disconnect(usb));
    EXPECT_FALSE(platform->hasBridge(usb.id));
    EXPECT_FALSE(platform->hasTunnelManager(usb.id));
    EXPECT_EQ(layers->bridges.at(0)->stops, 1);
    EXPECT_EQ(layers->managers.at(0)->closes, 1);
}

TEST_F(iOSDevicePlatformTest, aKeepAliveLossIsReportedWithItsReasonAndCleansUpOnce)
{
    connectOverCoreDeviceProxy();
    const std::shared_ptr<FakeLocationChannel> channel = layers->channels.at(0);
    ASSERT_TRUE(channel->onDisconnect);
    channel->onDisconnect(QStringLiteral("連續 2 次 keep-alive 失敗：逾時"));
    processEvents(10);
    EXPECT_EQ(losses, QStringList{usb.id + QStringLiteral("|連續 2 次 keep-alive 失敗：逾時")});
    EXPECT_FALSE(platform->session(usb.id));
    EXPECT_EQ(channel->disconnects, 1);
    EXPECT_EQ(layers->proxyTunnels.at(0)->closes, 1);

    // A second report only passes the news on.
    runTask(platform->handleUnexpectedDisconnect(usb.id, QStringLiteral("again")));
    EXPECT_EQ(losses.size(), 2);
    EXPECT_EQ(channel->disconnects, 1);
}

TEST_F(iOSDevicePlatformTest, aLossCallbackAfterThePlatformIsGoneDoesNothing)
{
    connectOverCoreDeviceProxy();
    const std::shared_ptr<FakeLocationChannel> channel = layers->channels.at(0);
    platform.reset();
    channel->onDisconnect(QStringLiteral("late"));
    processEvents(10);
    EXPECT_TRUE(losses.isEmpty());
}

TEST_F(iOSDevicePlatformTest, wiFiRepairNeedsAWiFiDeviceAndItsEndpointAndForgetsTheManagerAfterwards)
{
    Started<void> onUSB = finish(platform->repairWiFiPairing(usb));
    EXPECT_EQ(onUSB.outcome(), QStringLiteral("deviceNotReachable"));
    EXPECT_TRUE(layers->managers.empty());

    Started<void> unseen = finish(platform->repairWiFiPairing(wifi));
    EXPECT_EQ(unseen.outcome(), QStringLiteral("mdnsDiscoveryFailed"));
    EXPECT_TRUE(logged(QStringLiteral("[Wi-Fi 重新配對] 找不到此設備的 Wi-Fi 廣播資訊，請先「重新整理設備」")));
    EXPECT_TRUE(layers->managers.empty());

    platform->storeWiFiEndpoint(wifi.id, {QStringLiteral("svc"), QStringLiteral("iPhone.local."),
                                          QStringLiteral("fe80::1%wlan0"), 52000, QStringLiteral("wlan0")});
    Started<void> repaired = finish(platform->repairWiFiPairing(wifi));
    EXPECT_EQ(repaired.outcome(), QStringLiteral("ok"));
    EXPECT_TRUE(logged(QStringLiteral("[Wi-Fi 重新配對] 開始（小明的 iPhone）— 解鎖 iPhone 保持亮屏，依對話框按信任。")));
    EXPECT_TRUE(logged(QStringLiteral("[Wi-Fi 重新配對] 完成（小明的 iPhone），請再按「連接」走 Pair Verify 直通")));
    ASSERT_EQ(layers->managers.size(), 1u);
    EXPECT_FALSE(platform->hasTunnelManager(wifi.id));
}

TEST_F(iOSDevicePlatformTest, backgroundWiFiPairingStartsAfterAUSBConnectionWithoutARecord)
{
    layers->pairRecord = false;
    connectOverCoreDeviceProxy();
    EXPECT_EQ(layers->tunnelServiceCalls, 0);
    // Five seconds later it looks for the RSD address; without one it pairs over the USB session, which offers
    // no way there (no lockdown pairing service, no tunnel service in its list), remoted untouched.
    advanceAndSettle(layers->virtualClock, 5.1);
    EXPECT_TRUE(logged(QStringLiteral("[背景補 Wi-Fi 配對] 開始")));
    EXPECT_TRUE(logged(QStringLiteral("請解鎖並點「信任」")));
    EXPECT_FALSE(logged(QStringLiteral("sudo")));
    EXPECT_TRUE(logged(QStringLiteral("[背景補配對] RSD 服務清單中未找到 tunnel service")));
    EXPECT_EQ(layers->pauses, 0);
}

// A background pairing over the USB session that cannot make the record says why, in the words of what happened:
// the USB connection ending first (before the tunnel road, or under a pairing through its tunnel) is news of a
// retry at the next USB connection, never of a missing RSD host.
TEST_F(iOSDevicePlatformTest, aBackgroundPairingThatCannotMakeTheRecordSaysWhy)
{
    const QString ended = QStringLiteral(
        "[背景補配對] Wi-Fi 連線用的配對記錄建立前，USB 連線已結束，這次沒有建立記錄\n"
        "可能原因：已在此電腦中斷連線，或拔除了 USB 線\n"
        "解決方式：不需操作，下次用 USB 連接這部 iPhone 時會自動再試");
    const XPCDictionary withTunnelService{
        {QStringLiteral("Services"),
         XPCDictionary{{QStringLiteral("com.apple.internal.dt.coredevice.untrusted.tunnelservice"),
                        XPCDictionary{{QStringLiteral("Port"), QStringLiteral("50002")}}}}}};
    enum class Session { none, withoutTunnelService, endsWhilePairing };
    const struct {
        const char* what;
        Session session;
        QString line;
        int tunnelPairings;
    } cases[] = {
        {"the connection ended before the tunnel road", Session::none, ended, 0},
        {"the connection ended under a pairing through its tunnel", Session::endsWhilePairing, ended, 1},
        {"the session lists no tunnel service", Session::withoutTunnelService,
         QStringLiteral("[背景補配對] RSD 服務清單中未找到 tunnel service"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        layers = std::make_shared<FakeiOSDeviceLayers>();
        platform = std::make_shared<iOSDevicePlatform>(layers);
        platform->setLogStore(&logStore);
        const qsizetype from = logStore.entries().size();
        if (c.session != Session::none) {
            if (c.session == Session::endsWhilePairing) {
                layers->peerInfo = withTunnelService;
                layers->tunnelPairingFailures = 1;
                layers->duringTunnelPairing = [this] { start(platform->disconnect(usb)); };
            }
            connectOverCoreDeviceProxy(); // with a record: no background pairing of its own
            ASSERT_FALSE(HasFatalFailure());
        }
        layers->pairRecord = false;
        Started<void> pairing = finish(platform->backgroundWiFiPairing(usb), 10.0);
        EXPECT_EQ(pairing.outcome(), QStringLiteral("ok"));
        EXPECT_EQ(layers->lockdownPairings, 1);
        EXPECT_EQ(layers->tunnelPairings, c.tunnelPairings);
        EXPECT_FALSE(layers->pairRecord);
        QList<LogEntry> lines = logStore.entries().mid(from);
        const auto said = std::find_if(lines.begin(), lines.end(),
                                       [&](const LogEntry& entry) { return entry.plainText() == c.line; });
        ASSERT_NE(said, lines.end()) << c.line.toStdString();
        EXPECT_EQ(said->level, LogLevel::warn);
        for (const LogEntry& entry : lines) {
            const QString text = entry.plainText();
            EXPECT_FALSE(text.startsWith(QStringLiteral("[背景補配對] 找不到 RSD host"))) << text.toStdString();
            EXPECT_FALSE(text.startsWith(QStringLiteral("[背景補配對] 嘗試 5 次失敗"))) << text.toStdString();
        }
    }
}

// Without a USB network link (Debian's usbmuxd brings up none) the road through lockdown is the usual one: the
// lines on the way are news, and a good connection leaves no warning in the log panel. A link that is there and
// leads to no device is the fault worth a warning.
TEST_F(iOSDevicePlatformTest, theUsualUSBRoadWarnsOnlyWhereANetworkLinkLeadsNowhere)
{
    const QString noLink = QStringLiteral("[Tunnel] 找不到 USB 網路介面，將改走 USB RSD fallback");
    const QString noHost = QStringLiteral("[USB-RSD] 找不到 RSD host（sysfs 介面對應與 mDNS 都失敗）");
    const struct {
        const char* what;
        std::optional<QString> networkInterface;
        QList<std::pair<QString, LogLevel>> lines;
        bool warningsAllowed;
    } cases[] = {
        {"no network link", std::nullopt, {{noLink, LogLevel::info}, {noHost, LogLevel::info}}, false},
        {"a link with no device behind it", QStringLiteral("usb0"), {{noHost, LogLevel::warn}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        layers = std::make_shared<FakeiOSDeviceLayers>();
        layers->networkInterface = c.networkInterface;
        layers->bridgeFails = true;
        platform = std::make_shared<iOSDevicePlatform>(layers);
        platform->setLogStore(&logStore);
        const qsizetype from = logStore.entries().size();
        Started<void> connecting = finish(platform->connect(usb), 5.0);
        ASSERT_EQ(connecting.outcome(), QStringLiteral("ok"));
        EXPECT_EQ(layers->coreDeviceProxyCalls, 1);
        const QList<LogEntry> lines = logStore.entries().mid(from);
        for (const auto& [text, level] : c.lines) {
            const auto said = std::find_if(lines.begin(), lines.end(),
                                           [&](const LogEntry& entry) { return entry.plainText() == text; });
            ASSERT_NE(said, lines.end()) << text.toStdString();
            EXPECT_EQ(said->level, level) << text.toStdString();
        }
        if (!c.warningsAllowed) {
            for (const LogEntry& entry : lines)
                EXPECT_LT(entry.level, LogLevel::warn) << entry.plainText().toStdString();
        }
    }
}

// Without a USB network link (Debian's usbmuxd brings up none) the record is made over the USB session: lockdown's
// remote-pairing service, retried like the RSD road, with remoted never touched.
TEST_F(iOSDevicePlatformTest, backgroundWiFiPairingWithoutANetworkLinkPairsOverLockdown)
{
    layers->pairRecord = false;
    layers->lockdownPairingOffered = true;
    layers->lockdownPairingFailures = 1;
    Started<void> pairing = finish(platform->backgroundWiFiPairing(usb), 8.0);
    EXPECT_EQ(pairing.outcome(), QStringLiteral("ok"));
    EXPECT_EQ(layers->lockdownPairings, 2);
    EXPECT_EQ(layers->pauses, 0);
    EXPECT_EQ(layers->usbDiscoveries, 0);
    EXPECT_EQ(layers->tunnelServiceCalls, 0);
    EXPECT_TRUE(logged(QStringLiteral("[背景補配對] 完成 — Wi-Fi 直通已就緒")));
    EXPECT_FALSE(logged(QStringLiteral("[背景補配對] 找不到 RSD host，跳過")));

    // A device that keeps failing there gets the usual five attempts and the usual last word.
    layers->pairRecord = false;
    layers->lockdownPairingFailures = 5;
    Started<void> failing = finish(platform->backgroundWiFiPairing(usb), 12.0);
    EXPECT_EQ(failing.outcome(), QStringLiteral("ok"));
    EXPECT_EQ(layers->lockdownPairings, 7);
    EXPECT_TRUE(logged(QStringLiteral("[背景補配對] 嘗試 5 次失敗，下次 USB 連線時會再試")));
}

// Below iOS 18.2 the record is made all the same (for the day the phone is updated), but nobody is told that Wi-Fi
// is ready: the last word is the reason a Wi-Fi connect would give.
TEST_F(iOSDevicePlatformTest, backgroundWiFiPairingBelowIOS182KeepsTheRecordForLater)
{
    layers->pairRecord = false;
    layers->lockdownPairingOffered = true;
    usb.osVersion = QStringLiteral("17.5");
    Started<void> pairing = finish(platform->backgroundWiFiPairing(usb), 8.0);
    EXPECT_EQ(pairing.outcome(), QStringLiteral("ok"));
    EXPECT_EQ(layers->lockdownPairings, 1);
    EXPECT_TRUE(logged(QStringLiteral("[背景補 Wi-Fi 配對] 開始 — 配對記錄供 iOS 18.2 以上的 Wi-Fi 直通使用。")));
    EXPECT_FALSE(logged(QStringLiteral("Wi-Fi 直通已就緒")));
    EXPECT_FALSE(logged(QStringLiteral("完成後 Wi-Fi 直通可用")));
    EXPECT_TRUE(logged(QStringLiteral("[背景補配對] 完成 — 配對記錄已保存，供 iOS 18.2 以上的 Wi-Fi 直通使用\n")
                       + iOSDeviceError::wifiRequiresIOS182().userMessage()));
}

// A device whose lockdown refuses its remote-pairing service is paired with the tunnel service inside the USB
// session's own tunnel (the port its service list gave).
TEST_F(iOSDevicePlatformTest, backgroundWiFiPairingFallsBackToTheSessionsTunnelWhenLockdownRefuses)
{
    layers->pairRecord = false;
    layers->peerInfo = XPCDictionary{
        {QStringLiteral("Services"),
         XPCDictionary{{QStringLiteral("com.apple.internal.dt.coredevice.untrusted.tunnelservice"),
                        XPCDictionary{{QStringLiteral("Port"), QStringLiteral("50002")}}}}}};
    connectOverCoreDeviceProxy();
    advanceAndSettle(layers->virtualClock, 5.5);
    EXPECT_EQ(layers->lockdownPairings, 1);
    EXPECT_EQ(layers->tunnelPairings, 1);
    EXPECT_EQ(layers->pauses, 0);
    EXPECT_TRUE(logged(QStringLiteral("[背景補配對] 完成 — Wi-Fi 直通已就緒")));
}

TEST_F(iOSDevicePlatformTest, backgroundWiFiPairingPairsOverRSDAndClosesWhatItOpened)
{
    layers->rsdHost = QStringLiteral("fe80::2%usb0");
    layers->pairRecord = false;
    Started<void> pairing = finish(platform->backgroundWiFiPairing(usb), 8.0);
    EXPECT_EQ(pairing.outcome(), QStringLiteral("ok"));
    EXPECT_EQ(layers->pauses, 1);
    EXPECT_EQ(layers->tunnelServiceCalls, 1);
    EXPECT_EQ(layers->rsdConnections.at(0)->closes, 1);
    // Only the record was wanted: the tunnel that came with it is closed at once.
    EXPECT_EQ(layers->transports.at(0)->closeCount, 1);
    EXPECT_EQ(layers->resumes, 1);
    EXPECT_TRUE(logged(QStringLiteral("[背景補配對] 完成 — Wi-Fi 直通已就緒")));
    EXPECT_FALSE(platform->session(usb.id));
}

TEST_F(iOSDevicePlatformTest, aRefusedPauseSendsTheFallBackStraightToTheLastResort)
{
    layers->rsdHost = QStringLiteral("fe80::2%usb0");
    layers->pauseSucceeds = false;
    Started<void> connecting = finish(platform->connect(usb));
    EXPECT_EQ(connecting.outcome(), QStringLiteral("ok"));
    EXPECT_EQ(layers->usbDiscoveries, 0);
    EXPECT_EQ(layers->resumes, 0);
    EXPECT_EQ(layers->coreDeviceProxyCalls, 1);
    EXPECT_TRUE(logged(QStringLiteral("[USB-RSD] pauseRemoted 失敗（管理員權限被拒絕？）")));
}

TEST_F(iOSDevicePlatformTest, aListWithoutTheTunnelServiceGoesToTheLastResort)
{
    layers->rsdHost = QStringLiteral("fe80::2%usb0");
    layers->usbAnswer.services.removeLast();
    Started<void> connecting = finish(platform->connect(usb), 3.0);
    EXPECT_EQ(connecting.outcome(), QStringLiteral("ok"));
    EXPECT_EQ(layers->tunnelServiceCalls, 0);
    EXPECT_TRUE(logged(QStringLiteral("設備未提供配對服務")));
    EXPECT_EQ(layers->rsdConnections.at(0)->closes, 1);
    EXPECT_EQ(layers->resumes, 1);
    EXPECT_EQ(layers->coreDeviceProxyCalls, 1);
}

TEST(iOSDevicePlatformHelpers, versionsCompareByMajorThenMinor)
{
    const struct {
        const char* version;
        int major;
        int minor;
        bool atLeast;
    } cases[] = {
        {"26.4", 26, 4, true},  {"26.10", 26, 4, true}, {"27", 26, 4, true},    {"26.x.4", 26, 4, true},
        {"26.3.9", 26, 4, false}, {"26", 26, 4, false}, {"", 26, 4, false},     {"26", 26, 0, true},
        {"18.6", 26, 4, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iOSDevicePlatform::isOSVersionAtLeast(QString::fromLatin1(c.version), c.major, c.minor), c.atLeast)
            << c.version;
}

TEST(iOSDevicePlatformHelpers, unknownAndEmptyTextsCountAsNothing)
{
    EXPECT_EQ(iOSDevicePlatform::nilIfUnknown(QString()), std::nullopt);
    EXPECT_EQ(iOSDevicePlatform::nilIfUnknown(QStringLiteral("unknown")), std::nullopt);
    EXPECT_EQ(iOSDevicePlatform::nilIfUnknown(QStringLiteral("Unknown")), QStringLiteral("Unknown"));
    EXPECT_TRUE(iOSDevicePlatform::sameUDID(QStringLiteral("00008110-001A2B3C"), QStringLiteral("00008110001a2b3c")));
    EXPECT_FALSE(iOSDevicePlatform::sameUDID(QStringLiteral("00008110-001A2B3C"), QStringLiteral("00008110001a2b3d")));
}

TEST(iOSDevicePlatformHelpers, servicePortsAreReadFromTextOrUnsignedIntegers)
{
    const struct {
        const char* name;
        XPCDictionary entry;
        std::optional<quint16> port;
    } cases[] = {
        {"text", XPCDictionary{{QStringLiteral("Port"), QStringLiteral("58783")}}, 58783},
        {"plus sign", XPCDictionary{{QStringLiteral("Port"), QStringLiteral("+80")}}, 80},
        {"minus zero", XPCDictionary{{QStringLiteral("Port"), QStringLiteral("-0")}}, 0},
        {"minus one", XPCDictionary{{QStringLiteral("Port"), QStringLiteral("-1")}}, std::nullopt},
        {"too large then lower case",
         XPCDictionary{{QStringLiteral("Port"), QStringLiteral("65536")}, {QStringLiteral("port"), XPCValue::uint64(1)}}, 1},
        {"empty", XPCDictionary{{QStringLiteral("Port"), QStringLiteral("")}}, std::nullopt},
        {"integer", XPCDictionary{{QStringLiteral("Port"), XPCValue::uint64(62078)}}, 62078},
        {"integer too large", XPCDictionary{{QStringLiteral("Port"), XPCValue::uint64(70000)}}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iOSDevicePlatform::servicePort(c.entry), c.port) << c.name;
}

} // namespace
