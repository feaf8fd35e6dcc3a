// The app's whole iOS road against the emulated iPhone, with nothing faked on the host's side: the device hub with
// the real iOS device platform and scanner finds the phone through usbmuxd, connects it over the USB road (lockdown,
// CoreDeviceProxy, RSD, the location instrument), and the simulation teleports it and plays a route into it; a
// disconnect clears the location, and a tunnel the device drops ends in one device-lost event. The device's
// refusals (trust declined, a forgotten host, a silent service list, NSError replies) reach the user as their errors.
#include "Orvex/Data/Route.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Pairing/NWConnectionPairingTransport.h"
#include "Orvex/Pairing/PairRecord.h"
#include "Orvex/Pairing/PairingSession.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/QuitHolds.h"
#include "Orvex/Platform/SocketByteStream.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Simulation/SimulationViewModel.h"
#include "Orvex/USB/LockdownError.h"
#include "Orvex/USB/LockdownPairRecord.h"
#include "tests/iOSRoad/EastwardWalk.h"
#include "tests/iOSRoad/HubRoad.h"
#include "tests/iOSRoad/SimulatedRoadTest.h"
#include "tests/support/RPPairingTestServer.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;
using Position = EmulatediPhone::Position;

namespace {

class HubRoadTest : public SimulatedRoadTest {
protected:
    void SetUp() override
    {
        SimulatedRoadTest::SetUp();
        QString whyNot;
        if (!start(EmulatediPhone::Options(), &whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        startSimulator();
    }

    void findAndConnect()
    {
        runTask(manager->refreshPhysicalDevices(), 30000);
        const auto found = listedPhone();
        ASSERT_TRUE(found) << "the scan did not list the phone";
        EXPECT_EQ(found->platform, DevicePlatform::iOSDevice);
        EXPECT_EQ(found->transport, DeviceTransport::usb);
        runTask(manager->connect(*found), 60000);
        const auto connected = listedPhone();
        ASSERT_TRUE(connected);
        ASSERT_TRUE(connected->connectionState.isConnected()) << connected->connectionState.errorText().toStdString();
    }
};

const EastwardWalk shortWalk{QStringLiteral("台北車站散步"), 25.04776, 121.51706};

} // namespace

TEST_F(HubRoadTest, FindsConnectsTeleportsPlaysARouteAndClearsOnDisconnect)
{
    findAndConnect();
    if (HasFatalFailure())
        return;
    // The phone has no USB network link (as through Debian's usbmuxd): the road through lockdown is the usual one,
    // and neither the scan nor a good connection leaves a warning in the log panel.
    for (const LogEntry& entry : logStore.entries())
        EXPECT_LT(entry.level, LogLevel::warn) << entry.plainText().toStdString();

    EXPECT_TRUE(runTask(simulator->teleport(25.033964, 121.564468), 20000));
    ASSERT_EQ(phone->positions().size(), 1);
    EXPECT_EQ(phone->positions().last(), (Position{25.033964, 121.564468}));

    // A route of about 100 m: the positions arrive in travel order, eastwards.
    shortWalk.playAndExpectInOrder(*simulator, clock, *phone, *hub);
    if (HasFatalFailure())
        return;

    runTask(manager->disconnect(*listedPhone()), 20000);
    EXPECT_TRUE(waitUntil([&] { return phone->clears() == 1; }));
    EXPECT_FALSE(listedPhone()->connectionState.isConnected());
}

TEST_F(HubRoadTest, ADroppedTunnelIsOneDeviceLostEvent)
{
    findAndConnect();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(runTask(simulator->teleport(24.1477, 120.6736), 20000));

    QSignalSpy lost(manager.get(), &DeviceHub::deviceLost);
    phone->dropTunnel();
    // The next push meets the dead tunnel: its attempts and the channel rebuild fail, and the platform gives the
    // device up.
    const auto result = runTask(manager->broadcastLocation(24.15, 120.68), 60000);
    EXPECT_EQ(result.failed, 1);
    ASSERT_TRUE(waitUntil([&] { return lost.size() >= 1; }, 20000));
    // A second push finds no session: no second event.
    runTask(manager->broadcastLocation(24.16, 120.69), 20000);
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(lost.size(), 1);
    const auto event = lost.first().first().value<DeviceHub::DeviceLostEvent>();
    // The phone ended the tunnel: the user reads of a closed tunnel, not of a lockdown protocol fault.
    EXPECT_TRUE(event.reason.endsWith(iOSDeviceError::tunnelClosed().userMessage())) << event.reason.toStdString();
    EXPECT_FALSE(listedPhone()->connectionState.isConnected());
    EXPECT_EQ(phone->positions().size(), 1) << "nothing reached the device after the drop";
}

// A teleported phone whose cable is pulled leaves the notice asking to connect it again; plugged back in and
// connected, the phone is given the teleported place again by itself, the notice is gone, and it takes new
// positions as before.
TEST_F(HubRoadTest, TheNoticeAskingToReconnectGoesOnceTheRepluggedPhoneIsConnected)
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    UserPreferences preferences(defaults);
    SimulationViewModel playback(*simulator, manager.get(), preferences, nullptr);
    findAndConnect();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(runTask(simulator->teleport(24.1477, 120.6736), 20000));
    ASSERT_TRUE(playback.state().is(SimulationState::Case::teleported));

    QSignalSpy lost(manager.get(), &DeviceHub::deviceLost);
    phone->unplug();
    runTask(manager->broadcastLocation(24.15, 120.68), 60000);
    ASSERT_TRUE(waitUntil([&] { return lost.size() == 1; }, 20000));
    const QString name = phone->options().deviceName;
    EXPECT_EQ(playback.lostDeviceNotice(), QStringLiteral("「") + name + QStringLiteral("」連線中斷，請重新連接"));

    const qsizetype beforeReplug = phone->positions().size();
    phone->plugIn();
    findAndConnect();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(playback.lostDeviceNotice(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return phone->positions().size() == beforeReplug + 1; }, 20000))
        << "the replugged phone was not given the teleported place again";
    EXPECT_EQ(phone->positions().last(), (Position{24.1477, 120.6736}));
    // The phone has it before the hub hears back.
    EXPECT_TRUE(waitUntil([&] {
        return listedPhone()->connectionState.stateCase() == DeviceConnectionState::Case::simulating;
    }, 20000));
    EXPECT_TRUE(logged(QStringLiteral("已將模擬中的位置重新送到 ") + listedPhone()->name));

    const qsizetype before = phone->positions().size();
    EXPECT_TRUE(runTask(simulator->teleport(24.16, 120.69), 20000));
    ASSERT_EQ(phone->positions().size(), before + 1);
}

// What a phone plugged back in after a loss is given depends on what the simulation holds by then: the spot where
// a route was paused (the loss pauses it), or nothing once the user stopped the simulation.
TEST_F(HubRoadTest, ARepluggedPhoneIsGivenWhatTheSimulationHoldsByThen)
{
    struct Case {
        const char* what;
        bool stopBeforeReplug;
    };
    const Case cases[] = {{"route paused by the loss", false}, {"simulation stopped by the user", true}};
    findAndConnect();
    if (HasFatalFailure())
        return;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simulator->setPushInterval(1.0);
        simulator->setCurrentSpeed(36);
        simulator->startRoute(shortWalk.route());
        for (int second = 0; second < 3; ++second) {
            clock.advance(1.0);
            waitUntil([&] { return !simulator->isPushInFlight(); }, 20000);
        }
        ASSERT_TRUE(simulator->state().is(SimulationState::Case::navigating));

        QSignalSpy lost(manager.get(), &DeviceHub::deviceLost);
        phone->unplug();
        runTask(manager->broadcastLocation(24.15, 120.68), 60000);
        ASSERT_TRUE(waitUntil([&] { return lost.size() == 1; }, 20000));
        // As the main window does on a loss.
        simulator->pauseSimulation();
        const CodableCoordinate pausedAt = *simulator->currentLocation();
        if (c.stopBeforeReplug)
            simulator->stopSimulation();

        // The phone runs on its own threads and may still be taking in what reached it before the plug was pulled:
        // counted before it has, that would pass for a position sent after the stop.
        waitUntil([] { return false; }, 500);
        const qsizetype beforeReplug = phone->positions().size();
        phone->plugIn();
        findAndConnect();
        if (HasFatalFailure())
            return;
        if (c.stopBeforeReplug) {
            waitUntil([] { return false; }, 1000);
            EXPECT_EQ(phone->positions().size(), beforeReplug) << "a stopped simulation sent a position";
            EXPECT_EQ(listedPhone()->connectionState.stateCase(), DeviceConnectionState::Case::connected);
        } else {
            ASSERT_TRUE(waitUntil([&] { return phone->positions().size() == beforeReplug + 1; }, 20000))
                << "the replugged phone was not given the paused position";
            EXPECT_EQ(phone->positions().last(), (Position{pausedAt.latitude, pausedAt.longitude}));
            EXPECT_EQ(hub->resent.size(), 1);
            EXPECT_TRUE(waitUntil([&] {
                return listedPhone()->connectionState.stateCase() == DeviceConnectionState::Case::simulating;
            }, 20000));
        }
        simulator->stopSimulation();
    }
}

// Connect, disconnect while the connection is still under way, connect again: the first attempt, winding down only
// after the second one has connected (its service list never came), closes nothing of the second's CoreDeviceProxy
// tunnel, and its late end leaves the device's record and the log panel alone (no error beside a connected row);
// the fresh connection keeps taking positions.
TEST_F(HubRoadTest, AReconnectRightAfterACancelledConnectKeepsPushing)
{
    runTask(manager->refreshPhysicalDevices(), 30000);
    ASSERT_TRUE(listedPhone());

    phone->setRsdSilent(true);
    const auto first = launchTask(manager->connect(*listedPhone()));
    // Both of its streams open (HEADERS on 1 and 3): its request for the service list is in and goes unanswered.
    ASSERT_TRUE(waitUntil([&] {
        return listedPhone()->connectionStage == ConnectionStage::probingServices && phone->rsdConnections() == 1
               && phone->rsd().frameCount(0x1) >= 2;
    }, 60000)) << "the first attempt never asked for the service list";
    runTask(manager->disconnect(*listedPhone()), 20000);
    EXPECT_EQ(listedPhone()->connectionState.stateCase(), DeviceConnectionState::Case::disconnected);

    phone->setRsdSilent(false);
    runTask(manager->connect(*listedPhone()), 60000);
    ASSERT_TRUE(listedPhone()->connectionState.isConnected()) << listedPhone()->connectionState.errorText().toStdString();
    EXPECT_EQ(phone->tunnelConnections(), 2);
    EXPECT_FALSE(first->done) << "the first attempt ended before the second connected";

    // The first attempt gives up on its silent service list and winds down.
    const qsizetype logged = logStore.entries().size();
    roadClock.skip(iOSDevicePlatform::kPeerInfoTimeout);
    ASSERT_TRUE(waitUntil([&] { return first->done; }, 10000));
    EXPECT_TRUE(first->error) << "the cancelled attempt reported success";
    processEvents(10);
    for (const LogEntry& entry : logStore.entries().mid(logged))
        EXPECT_LT(entry.level, LogLevel::warn) << entry.plainText().toStdString();
    const Device row = *listedPhone();
    EXPECT_TRUE(row.connectionState.isConnected()) << "the first attempt's end reached the record: "
                                                   << row.connectionState.errorText().toStdString();
    EXPECT_FALSE(manager->lastError().has_value()) << manager->lastError()->toStdString();
    EXPECT_TRUE(platform->hasCoreDeviceProxyTunnel(phone->udid()));

    const qsizetype before = phone->positions().size();
    EXPECT_TRUE(runTask(simulator->teleport(25.0478, 121.5170), 20000));
    ASSERT_EQ(phone->positions().size(), before + 1);
    EXPECT_EQ(phone->positions().last(), (Position{25.0478, 121.5170}));
    shortWalk.playAndExpectInOrder(*simulator, clock, *phone, *hub);
}

// The first attempt's CoreDeviceProxy tunnel comes up only after the user disconnected and a second attempt
// connected: it is closed at once and never takes the second's place in the platform's table.
TEST_F(HubRoadTest, ATunnelThatComesUpForACancelledConnectIsClosedAtOnce)
{
    runTask(manager->refreshPhysicalDevices(), 30000);
    ASSERT_TRUE(listedPhone());
    FakeCoreDeviceProxy& proxy = phone->coreDeviceProxy();
    proxy.holdReplies(1);
    const auto first = launchTask(manager->connect(*listedPhone()));
    ASSERT_TRUE(waitUntil([&] { return proxy.heldReplies() == 1; }, 60000)) << "the first attempt never asked for a tunnel";
    runTask(manager->disconnect(*listedPhone()), 20000);

    runTask(manager->connect(*listedPhone()), 60000);
    ASSERT_TRUE(listedPhone()->connectionState.isConnected()) << listedPhone()->connectionState.errorText().toStdString();
    const int rsdConnections = phone->rsdConnections();
    const int hostsGone = proxy.hostsGone();
    const qsizetype logged = logStore.entries().size();

    proxy.releaseHeldReplies();
    ASSERT_TRUE(waitUntil([&] { return first->done; }, 20000));
    EXPECT_TRUE(first->error) << "the cancelled attempt reported success";
    EXPECT_TRUE(waitUntil([&] { return proxy.hostsGone() == hostsGone + 1; }, 5000)) << "its tunnel was left open";
    EXPECT_EQ(phone->rsdConnections(), rsdConnections) << "the cancelled attempt went on into its tunnel";
    EXPECT_TRUE(platform->hasCoreDeviceProxyTunnel(phone->udid())) << "the fresh connection's tunnel left the table";
    processEvents(10);
    for (const LogEntry& entry : logStore.entries().mid(logged))
        EXPECT_LT(entry.level, LogLevel::warn) << entry.plainText().toStdString();
    EXPECT_TRUE(listedPhone()->connectionState.isConnected());

    EXPECT_TRUE(runTask(simulator->teleport(25.0478, 121.5170), 20000));
    EXPECT_EQ(phone->positions().last(), (Position{25.0478, 121.5170}));
}

// ---- the device's refusals, as the user meets them through the hub ----

namespace {

bool logHas(const LogStore& logStore, const QString& fragment)
{
    for (const LogEntry& entry : logStore.entries()) {
        if (entry.plainText().contains(fragment))
            return true;
    }
    return false;
}

} // namespace

TEST_F(HubRoadTest, RefusedConnectionsEndInTheirErrors)
{
    struct Case {
        const char* name;
        std::function<void(EmulatediPhone&)> arrange;
        QString deviceError; // the device row's error and the hub's last error
        QString logLine;     // what the log panel tells about the cause
    } cases[] = {
        {"trust declined on a first pairing",
         [](EmulatediPhone& p) {
             LockdownPairRecord::deleteRecord(p.udid());
             p.setTrustPrompt(EmulatediPhone::Trust::decline, 1);
         },
         iOSDeviceError::pairingNotAllowed().userMessage(),
         QStringLiteral("[Tunnel] CDProxy 失敗：") + LockdownError::selfPairUserDeclined().userMessage()},
        {"the host forgotten for good (InvalidHostID twice)",
         [](EmulatediPhone& p) {
             hostPairRecord().save(p.udid());
             p.setTrustPrompt(EmulatediPhone::Trust::accept);
             p.forgetHost(2);
         },
         iOSDeviceError::pairingNotAllowed().userMessage(),
         QStringLiteral("[Tunnel] CDProxy 失敗：") + LockdownError::lockdownErrorResponse("InvalidHostID").userMessage()},
    };
    runTask(manager->refreshPhysicalDevices(), 30000);
    ASSERT_TRUE(listedPhone());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*phone);
        EXPECT_THROW(runTask(manager->connect(*listedPhone()), 60000), iOSDeviceError);
        EXPECT_EQ(listedPhone()->connectionState.errorText(), c.deviceError);
        EXPECT_EQ(manager->lastError(), c.deviceError);
        EXPECT_TRUE(logHas(logStore, c.logLine)) << c.logLine.toStdString();
        EXPECT_EQ(phone->positions().size(), 0);
    }
}

TEST_F(HubRoadTest, AHostForgottenOnceIsTrustedAgain)
{
    phone->forgetHost(1);
    findAndConnect();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(phone->pairRequests(), 1);
    EXPECT_TRUE(logHas(logStore, QStringLiteral("[CDProxy] iPhone 端 trust 已失效（InvalidHostID）")));
    EXPECT_TRUE(runTask(simulator->teleport(22.6273, 120.3014), 20000));
    EXPECT_EQ(phone->positions().size(), 1);
}

TEST_F(HubRoadTest, ASilentServiceDirectoryFailsTheConnection)
{
    phone->setRsdSilent(true);
    runTask(manager->refreshPhysicalDevices(), 30000);
    ASSERT_TRUE(listedPhone());
    try {
        runTask(manager->connect(*listedPhone()), 60000);
        ADD_FAILURE() << "connected without the device's service list";
    } catch (const iOSDeviceError& error) {
        EXPECT_EQ(error.errorCase(), iOSDeviceError::Case::http2ConnectionFailed) << error.userMessage().toStdString();
        EXPECT_EQ(listedPhone()->connectionState.errorText(), error.userMessage());
        EXPECT_TRUE(logHas(logStore, QStringLiteral("Trusted RSD 探索失敗：") + error.userMessage()));
    }
    EXPECT_EQ(phone->instrumentConnections(), 0);
}

TEST_F(HubRoadTest, AnInstrumentThatKeepsRefusingLosesTheDevice)
{
    findAndConnect();
    if (HasFatalFailure())
        return;
    phone->setLocationReply(EmulatediPhone::LocationReply::withError, QStringLiteral("Location simulation is disabled"));
    QSignalSpy lost(manager.get(), &DeviceHub::deviceLost);
    EXPECT_FALSE(runTask(simulator->teleport(25.0330, 121.5654), 60000));
    // Three attempts, with the location channel rebuilt between them, then the device is given up once.
    EXPECT_EQ(phone->positions().size(), 3);
    EXPECT_EQ(phone->instrumentConnections(), 3);
    ASSERT_TRUE(waitUntil([&] { return lost.size() == 1; }, 10000));
    const auto event = lost.first().first().value<DeviceHub::DeviceLostEvent>();
    const QString refusal = iOSDeviceError::locationSimulationFailed(
                                QStringLiteral("iOS 拒絕 setLocation：DTXTestErrorDomain (7) Location simulation is disabled"))
                                .userMessage();
    EXPECT_EQ(event.reason, QStringLiteral("setLocation 重試耗盡：") + refusal);
    EXPECT_FALSE(listedPhone()->connectionState.isConnected());
}

// On Linux the USB road has no network link to the phone's pairing port: after a USB connection the Wi-Fi record is
// made over the USB session in the background (lockdown's remote-pairing service, no trust tap), its keys land in
// the keyring, and the phone's network pairing port accepts it afterwards.
TEST_F(HubRoadTest, AUSBConnectionLeavesTheWiFiRecordInTheKeyring)
{
    PairingDeviceSide& device = phone->pairingDevice();
    device.consent = PairingDeviceSide::Consent::refused; // a trust prompt would be refused: none may come
    findAndConnect();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("[背景補配對] 完成 — Wi-Fi 直通已就緒")); }, 30000));
    EXPECT_TRUE(PairRecord::exists(phone->udid()));
    EXPECT_TRUE(PairRecord::loadKeys(phone->udid()).has_value());
    {
        QMutexLocker lock(&phone->pairingMutex());
        EXPECT_EQ(device.setupsCompleted, 1);
        EXPECT_EQ(device.verifiesCompleted, 1);
    }
    EXPECT_EQ(phone->pairRequests(), 0);

    // (The device's address inside the emulator's namespace stands in for its Wi-Fi address.)
    const QString address = phone->options().serverAddress;
    RPPairingTestServer network(device, 0, QHostAddress(address));
    ASSERT_NE(network.port(), 0);
    auto stream = runTask(SocketByteStream::connect(address, network.port(), 5.0));
    PairingSession session(std::make_shared<NWConnectionPairingTransport>(stream), phone->udid());
    EXPECT_EQ(runTask(session.pairVerify(false), 30000).pskKey.size(), 32);
    stream->close();
}

// A phone whose lockdown does not offer its remote-pairing service: the record is made with the tunnel service
// inside the USB session's own tunnel (the user-space TCP that carries RSD and the instrument), at the phone's
// trust prompt.
TEST_F(HubRoadTest, WithoutLockdownsPairingServiceTheRecordIsMadeInsideTheUSBTunnel)
{
    phone->setLockdownPairingRefused(true);
    phone->setPairingTrustPrompt(EmulatediPhone::Trust::accept);
    findAndConnect();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("[背景補配對] 完成 — Wi-Fi 直通已就緒")); }, 60000));
    EXPECT_TRUE(PairRecord::exists(phone->udid()));
    EXPECT_EQ(phone->lockdownPairingConnections(), 0);
    EXPECT_GT(phone->tunnelService().pairingDataEvents, 0);
    QMutexLocker lock(&phone->pairingMutex());
    EXPECT_EQ(phone->pairingDevice().setupsCompleted, 1);
    EXPECT_EQ(phone->pairingDevice().verifiesCompleted, 1);
}

// A push goes unanswered, so the platform rebuilds the phone's location channel, and the phone is slow to open the new
// one; the user disconnects meanwhile. The clear waits for the new channel and goes out on it. A channel that never
// comes leaves the log panel saying the phone may still report the place, never a plain "disconnected".
TEST_F(HubRoadTest, ADisconnectDuringAChannelRebuildClearsOnTheNewChannelOrSaysItCouldNot)
{
    const struct Case {
        const char* name;
        int channelReplyMs;
        bool cleared;
    } cases[] = {{"the new channel opens late", 1500, true}, {"no channel opens", 120000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        findAndConnect();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(runTask(simulator->teleport(25.0330, 121.5654), 20000));
        const int clearsBefore = phone->clears();
        const qsizetype linesBefore = logStore.entries().size();
        QSignalSpy lost(manager.get(), &DeviceHub::deviceLost);

        phone->setLocationReply(EmulatediPhone::LocationReply::silent);
        phone->instruments().channelReplyDelayMs = c.channelReplyMs;
        auto pushing = manager->broadcastLocation(25.0331, 121.5655);
        // The push's 5 s reply wait, skipped: the platform starts the rebuild.
        ASSERT_TRUE(waitUntil([&] { return !phone->instruments().withSelector(
                                               QStringLiteral("simulateLocationWithLatitude:longitude:")).isEmpty(); },
                              10000));
        roadClock.skip(5.5);
        ASSERT_TRUE(waitUntil([&] { return platform->isRebuilding(phone->udid()); }, 10000));

        bool disconnected = false;
        auto disconnect = [&]() -> QCoro::Task<> {
            co_await manager->disconnect(*listedPhone());
            disconnected = true;
        };
        SystemLogCapture capture(false);
        const qsizetype capturedBefore = capture.lines().size();
        auto disconnecting = disconnect();
        // The clear is the user's own work: a quit waits for it, longer than for other work, and knows whom it is for.
        EXPECT_TRUE(manager->isClearingLocation());
        EXPECT_TRUE(QuitHolds::shared().heldWork().contains(QStringLiteral("清除模擬位置：") + phone->options().deviceName));
        // The rebuild's and the clear channel's 3 s connect waits, skipped while the phone holds its answer.
        for (int i = 0; i < 20 && !disconnected; ++i) {
            waitUntil([&] { return disconnected; }, 300);
            if (!c.cleared)
                roadClock.skip(3.5);
        }
        ASSERT_TRUE(waitUntil([&] { return disconnected; }, 30000));
        runTask(std::move(disconnecting), 30000);
        runTask(std::move(pushing), 30000);
        EXPECT_FALSE(listedPhone()->connectionState.isConnected());
        const QList<LogEntry> entries = logStore.entries().mid(linesBefore);
        const auto told = std::find_if(entries.begin(), entries.end(), [](const LogEntry& entry) {
            return entry.plainText().contains(QStringLiteral("可能仍停在模擬位置"));
        });
        if (c.cleared) {
            EXPECT_TRUE(waitUntil([&] { return phone->clears() == clearsBefore + 1; }, 10000))
                << "the clear did not reach the phone";
            EXPECT_EQ(told, entries.end()) << told->plainText().toStdString();
        } else {
            EXPECT_EQ(phone->clears(), clearsBefore);
            ASSERT_NE(told, entries.end()) << "the panel did not say the phone may keep the place";
            EXPECT_EQ(told->level, LogLevel::warn);
        }
        EXPECT_FALSE(manager->isClearingLocation());
        EXPECT_FALSE(QuitHolds::shared().isHeld());
        // Said on the phone's row and named at the end of the run, not only in the log panel.
        EXPECT_EQ(listedPhone()->mayKeepSimulatedPlace, !c.cleared);
        EXPECT_EQ(manager->devicesThatMayKeepTheirPlace(),
                  c.cleared ? QStringList() : QStringList{phone->options().deviceName});
        // The user's own disconnect is no lost device, whatever the push met afterwards.
        waitUntil([] { return false; }, 300);
        EXPECT_EQ(lost.size(), 0);
        // Nor an error of the push or the rebuild it cut short.
        const QList<SystemLogCapture::Line> afterwards = capture.lines().mid(capturedBefore);
        for (const SystemLogCapture::Line& line : afterwards) {
            const bool aboutTheLocation = line.message.contains(QStringLiteral("setLocation"))
                || line.message.contains(QStringLiteral("DVT channel")) || line.message.contains(QStringLiteral("模擬位置"));
            if (aboutTheLocation) {
                EXPECT_NE(line.type, QtCriticalMsg) << line.message.toStdString();
            }
        }

        phone->setLocationReply(EmulatediPhone::LocationReply::empty);
        phone->instruments().channelReplyDelayMs = 0;
    }
}
