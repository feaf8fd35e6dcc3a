// The app's own USB road against the emulated iPhone: usbmuxd, lockdown with TLS, CoreDeviceProxy into the kernel's
// TCP, Remote Service Discovery through the user-space TCP, then the location instrument over DTX.
#include "tests/iOSRoad/UsbRoadFixture.h"

#include "Orvex/Platform/SystemLog.h"

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;
using Position = EmulatediPhone::Position;

TEST_F(UsbRoadTest, TeleportsMovesAndClearsThroughTheWholeRoad)
{
    establish();
    EXPECT_EQ(tunnel.info.innerAddress, phone->options().serverAddress);
    EXPECT_EQ(tunnel.info.rsdPort, phone->options().rsdPort);
    EXPECT_EQ(tunnel.deviceName, phone->options().deviceName);
    EXPECT_EQ(phone->lockdownRequests().mid(0, 4),
              (QStringList{"QueryType", "StartSession", "GetValue", "StartService"}));

    const auto discovered = discoverServices();
    EXPECT_EQ(discovered.udid, phone->udid());
    EXPECT_EQ(discovered.productType, phone->options().productType);
    EXPECT_EQ(discovered.osVersion, phone->options().osVersion);
    EXPECT_EQ(discovered.deviceName, phone->options().deviceName);
    EXPECT_EQ(discovered.servicePorts().value("com.apple.instruments.dtservicehub"), phone->instrumentsPort());

    openLocationChannel(discovered.servicePorts());
    EXPECT_EQ(phone->instrumentConnections(), 1);

    // A teleport, then a few positions of a walk: each arrives once, in the order sent.
    const QList<Position> walk{{25.033964, 121.564468}, {25.034100, 121.564600}, {25.034250, 121.564700},
                               {25.034400, 121.564850}};
    for (const Position& p : walk)
        runTask(client->setLocation(p.latitude, p.longitude));
    EXPECT_EQ(phone->positions(), walk);

    runTask(client->clear());
    ASSERT_TRUE(waitUntil([&] { return phone->clears() == 1; }));
}

TEST_F(UsbRoadTest, TheClientSeesTheDeviceDropTheTunnel)
{
    connectAll();
    runTask(client->setLocation(25.0, 121.5));
    ASSERT_EQ(phone->positions().size(), 1);

    SystemLogCapture log;
    phone->dropTunnel();
    // The tunnel's end reaches the user-space TCP, which fails the connections inside it.
    ASSERT_TRUE(waitUntil([&] { return log.contains({}, QStringLiteral("Tunnel 封包串流已結束")); }, 10000));

    // The keep-alive resends the last position every 20 s; two in a row fail and the device is reported lost, once.
    for (int i = 0; i < 8 && lostReasons.isEmpty(); ++i)
        advanceAndSettle(clock, 10, 0.5);
    ASSERT_EQ(lostReasons.size(), 1);
    EXPECT_TRUE(lostReasons[0].startsWith(QStringLiteral("連續 2 次 keep-alive 失敗："))) << lostReasons[0].toStdString();
    EXPECT_EQ(phone->positions().size(), 1) << "nothing reached the device after the drop";

    const iOSDeviceError error = iOSFailureOf(client->setLocation(25.1, 121.6));
    EXPECT_TRUE(error.errorCase() == iOSDeviceError::Case::dtxChannelFailed
                || error.errorCase() == iOSDeviceError::Case::locationSimulationFailed)
        << error.userMessage().toStdString();
}

// The phone ends the tunnel just as a write is queued. Whichever the I/O thread meets first, the closed socket
// refusing the write or the end of the stream, the connection tells of a closed tunnel, never of a lockdown
// protocol fault; the write that meets the hang-up is only a few microseconds' chance, so the drop is repeated.
TEST_F(UsbRoadTest, AWriteQueuedAsThePhoneDropsTheTunnelTellsOfAClosedTunnel)
{
    const std::string closed = iOSDeviceError::tunnelClosed().userMessage().toStdString();
    auto failureOf = [](const auto& state) -> std::string {
        try {
            std::rethrow_exception(state->error);
        } catch (const OrvexError& error) {
            return error.userMessage().toStdString();
        } catch (const std::exception& error) {
            return error.what();
        }
    };
    int refused = 0;
    for (int round = 0; round < 40 && !HasFailure(); ++round) {
        establish();
        const std::shared_ptr<TunnelTCPSession> session =
            runTask(tunnel.info.proxy->connect(phone->instrumentsPort()), 15000);
        // The segment is in the transport's queue and its I/O thread woken when the phone hangs up.
        const auto sending = launchTask(session->send(QByteArray(64, 'x')));
        phone->dropTunnel();
        ASSERT_TRUE(waitUntil([&] { return sending->done; }, 10000)) << "round " << round;
        if (sending->error) {
            ++refused;
            EXPECT_EQ(failureOf(sending), closed) << "round " << round;
        }
        // Once the tunnel's end has reached the connection, every later write says the same.
        ASSERT_TRUE(waitUntil([&] { return tunnel.info.proxy->sessionCount() == 0; }, 10000)) << "round " << round;
        const auto later = launchTask(session->send(QByteArray(8, 'y')));
        ASSERT_TRUE(waitUntil([&] { return later->done; }, 10000)) << "round " << round;
        ASSERT_TRUE(later->error) << "round " << round;
        EXPECT_EQ(failureOf(later), closed) << "round " << round;
        tunnel.info.proxy->stop();
        tunnel = {};
    }
    RecordProperty("refusedWrites", refused);
}
