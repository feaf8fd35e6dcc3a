// DTX channel and the location instrument client against the fake instruments service, on virtual time.
#include "Orvex/DeviceServices/DTXChannel.h"
#include "Orvex/DeviceServices/DTXPayload.h"
#include "Orvex/DeviceServices/DVTLocationClient.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "tests/support/DTXFakeDevice.h"
#include "tests/support/MemoryByteStream.h"
#include "tests/support/TaskRunner.h"

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

const QString dtservicehub = "com.apple.instruments.dtservicehub";
const QString locationSelector = "simulateLocationWithLatitude:longitude:";

struct Fixture {
    VirtualClock clock;
    std::unique_ptr<DTXFakeDevice> device;
    std::unique_ptr<DVTLocationClient> client;
    QStringList disconnects;

    bool start()
    {
        auto archive = DTXFakeDevice::pythonCapabilitiesArchive();
        if (!archive)
            return false;
        device = std::make_unique<DTXFakeDevice>(*archive);
        client = std::make_unique<DVTLocationClient>(clock);
        client->onDisconnect = [this](const QString& reason) { disconnects.append(reason); };
        return true;
    }
    void connectClient()
    {
        runTask(client->connect("127.0.0.1", TunnelInfo::TunnelType::quic, {{dtservicehub, device->port()}}, nullptr,
                                std::nullopt));
    }
};

// The failure text of a task that must fail with an iOS device error of `expected` case.
template<class T>
QString failureOf(QCoro::Task<T> task, iOSDeviceError::Case expected)
{
    try {
        runTask(std::move(task), 5000);
    } catch (const iOSDeviceError& error) {
        EXPECT_EQ(error.errorCase(), expected) << error.payload().toStdString();
        return error.payload();
    }
    return "<no error>";
}

} // namespace

#define START_OR_SKIP(f)                                                                                               \
    if (!(f).start())                                                                                                  \
    GTEST_SKIP() << "python3 with plistlib is needed to write the device's capability archive"

TEST(DTXChannel, CapabilityExchangeAndChannelCodes)
{
    Fixture f;
    START_OR_SKIP(f);
    DTXChannel channel(f.clock);
    runTask(channel.connect("127.0.0.1", f.device->port()));
    ASSERT_TRUE(channel.capabilities());
    EXPECT_EQ(channel.capabilities()->find("com.apple.private.DTXConnection")->toInteger(), 1);
    EXPECT_EQ(channel.capabilities()->size(), 2);

    ASSERT_TRUE(waitUntil([&] { return f.device->received.size() >= 2; }));
    const auto caps = f.device->withSelector("_notifyOfPublishedCapabilities:");
    ASSERT_EQ(caps.size(), 1);
    EXPECT_EQ(caps[0].message.identifier, 1u);
    EXPECT_EQ(caps[0].message.expectsReply, 0u);
    EXPECT_EQ(caps[0].arguments.value(0),
              ArchiveValue(ArchiveDictionary{{"com.apple.private.DTXBlockCompression", 0}, {"com.apple.private.DTXConnection", 1}}));
    // The announcement asked for a reply: an empty one, after our capabilities.
    const auto& ack = f.device->received[1].message;
    EXPECT_EQ(ack.conversationIndex, 1u);
    EXPECT_EQ(ack.identifier, 1u);
    EXPECT_TRUE(ack.payload.isEmpty());

    EXPECT_EQ(runTask(channel.requestChannel("a.service")), 2u);
    EXPECT_EQ(runTask(channel.requestChannel("b.service")), 4u);
    const auto requests = f.device->withSelector("_requestChannelWithCode:identifier:");
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].message.identifier, 3u);
    EXPECT_EQ(requests[0].arguments, (QList<ArchiveValue>{qint64(2), "a.service"}));
    runTask(channel.waitForCapabilities()); // already done: returns at once
    channel.disconnect();
    runTask(channel.waitForCapabilities()); // still done after a disconnect
    EXPECT_EQ(failureOf(channel.sendRequest(0, true, {}, 1.0), iOSDeviceError::Case::dtxChannelFailed), "連線未建立");
    EXPECT_EQ(channel.nextMessageID(), 7u) << "the refused request still used an identifier";
}

TEST(DTXChannel, CapabilityWaitTimesOutAndClosedConnectionFailsRequests)
{
    Fixture f;
    START_OR_SKIP(f);
    f.device->announceCapabilities = false;
    DTXChannel channel(f.clock);
    auto connecting = channel.connect("127.0.0.1", f.device->port());
    waitUntil([&] { return f.device->connections == 1; });
    advanceAndSettle(f.clock, 10.5, 1.0);
    EXPECT_EQ(failureOf(std::move(connecting), iOSDeviceError::Case::dtxChannelFailed), "等待 capability handshake 逾時（10 秒）");
    EXPECT_EQ(failureOf(channel.requestChannel("x"), iOSDeviceError::Case::dtxChannelFailed), "尚未完成 capability handshake");

    f.device->locationReply = DTXFakeDevice::LocationReply::silent;
    auto pending = channel.sendRequest(5, true, DTXPayload::build(locationSelector, {1.0, 2.0}), 30.0);
    processEvents();
    f.device->dropConnection();
    EXPECT_EQ(failureOf(std::move(pending), iOSDeviceError::Case::dtxChannelFailed), "連線已關閉");
    EXPECT_FALSE(channel.isConnected());
}

TEST(DTXChannel, TunnelRouteKeepsWaitingWhenTheSessionEnds)
{
    VirtualClock clock;
    auto session = std::make_shared<MemoryByteStream>(clock);
    DTXChannel channel(clock);
    // An announcement whose argument is not a dictionary still completes the exchange, without a reply.
    DTXMessage announcement;
    announcement.identifier = 9;
    announcement.payload = DTXPayload::build("_notifyOfPublishedCapabilities:", {PrimitiveInt32Arg{3}});
    announcement.payloadLength = quint32(announcement.payload.size());
    session->feed(announcement.serialize());
    runTask(channel.connectThroughTunnel(session));
    EXPECT_TRUE(channel.capabilities() && channel.capabilities()->isEmpty());
    EXPECT_EQ(session->writes.size(), 1) << "only our capabilities; the announcement wanted no reply";

    auto request = channel.sendRequest(2, true, DTXPayload::build("x", {}), 5.0);
    processEvents();
    session->finishIncoming();
    processEvents();
    EXPECT_TRUE(channel.isConnected());
    // A reply on another channel code with conversation 1 would complete it; none comes, so the time-out does.
    advanceAndSettle(clock, 5.5, 0.5);
    EXPECT_EQ(failureOf(std::move(request), iOSDeviceError::Case::dtxChannelFailed), "等待 iOS 回應逾時 (5.0s)");
    channel.disconnect();
}

TEST(DVTLocationClient, SetsAndClearsTheLocation)
{
    Fixture f;
    START_OR_SKIP(f);
    f.connectClient();
    EXPECT_EQ(f.client->locationChannelCode(), 2u);
    const auto opened = f.device->withSelector("_requestChannelWithCode:identifier:");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].arguments.value(1), ArchiveValue("com.apple.instruments.server.services.LocationSimulation"));

    runTask(f.client->setLocation(25.033964, 121.564468));
    const auto sets = f.device->withSelector(locationSelector);
    ASSERT_EQ(sets.size(), 1);
    EXPECT_EQ(sets[0].arguments, (QList<ArchiveValue>{25.033964, 121.564468})) << "two archived doubles, latitude first";
    EXPECT_EQ(sets[0].message.channelCode, 2u);
    EXPECT_EQ(sets[0].message.expectsReply, 1u);
    EXPECT_TRUE(f.client->isKeepingAlive());

    f.device->locationReply = DTXFakeDevice::LocationReply::withValues;
    runTask(f.client->setLocation(1.5, 2.5)); // values that are no error object: accepted

    f.device->locationReply = DTXFakeDevice::LocationReply::silent;
    runTask(f.client->clear()); // returns without any answer
    ASSERT_TRUE(waitUntil([&] { return !f.device->withSelector("stopLocationSimulation").isEmpty(); }));
    const auto stop = f.device->withSelector("stopLocationSimulation").first();
    EXPECT_EQ(stop.message.expectsReply, 1u);
    EXPECT_TRUE(stop.arguments.isEmpty());

    runTask(f.client->disconnect());
    EXPECT_FALSE(f.client->isConnected());
    EXPECT_FALSE(f.client->isKeepingAlive());
    EXPECT_EQ(failureOf(f.client->setLocation(1, 2), iOSDeviceError::Case::locationSimulationFailed),
              "尚未連線到 LocationSimulation 服務");
}

TEST(DVTLocationClient, DeviceRejectionsAndSilence)
{
    const QString rejection = "iOS 拒絕 setLocation：DTXTestErrorDomain (7) 模擬位置被拒絕";
    struct Case {
        DTXFakeDevice::LocationReply reply;
        QString text;
    } cases[] = {
        {DTXFakeDevice::LocationReply::withError, rejection},
        {DTXFakeDevice::LocationReply::fragmented, rejection}, // only readable once the fragments are joined
    };
    Fixture f;
    START_OR_SKIP(f);
    f.connectClient();
    for (const auto& c : cases) {
        f.device->locationReply = c.reply;
        EXPECT_EQ(failureOf(f.client->setLocation(1, 2), iOSDeviceError::Case::locationSimulationFailed), c.text);
    }
    EXPECT_FALSE(f.client->isKeepingAlive()) << "a refused location starts no keep-alive";

    f.device->locationReply = DTXFakeDevice::LocationReply::silent;
    auto silent = f.client->setLocation(1, 2);
    waitUntil([&] { return f.device->withSelector(locationSelector).size() == 3; });
    advanceAndSettle(f.clock, 5.5, 0.5);
    EXPECT_EQ(failureOf(std::move(silent), iOSDeviceError::Case::dtxChannelFailed), "等待 iOS 回應逾時 (5.0s)");
}

TEST(DVTLocationClient, KeepAliveResendsAndLosesTheDeviceAfterTwoFailures)
{
    Fixture f;
    START_OR_SKIP(f);
    f.connectClient();
    runTask(f.client->setLocation(10, 20));
    runTask(f.client->setLocation(11, 21)); // the second replaces the first keep-alive
    auto sent = [&] { return f.device->withSelector(locationSelector).size(); };
    ASSERT_EQ(sent(), 2);

    advanceAndSettle(f.clock, 19.5, 0.5);
    EXPECT_EQ(sent(), 2);
    advanceAndSettle(f.clock, 1.0, 0.5);
    ASSERT_TRUE(waitUntil([&] { return sent() == 3; }));
    EXPECT_EQ(f.device->withSelector(locationSelector).last().arguments, (QList<ArchiveValue>{11.0, 21.0}));

    // The device falls silent: two resends time out, then the device is reported lost, once.
    f.device->locationReply = DTXFakeDevice::LocationReply::silent;
    for (int i = 0; i < 6; ++i) {
        advanceAndSettle(f.clock, 10, 0.5);
        waitUntil([] { return false; }, 20);
    }
    EXPECT_EQ(sent(), 5);
    ASSERT_EQ(f.disconnects.size(), 1);
    EXPECT_TRUE(f.disconnects[0].startsWith("連續 2 次 keep-alive 失敗：DTX Channel 建立失敗：等待 iOS 回應逾時 (5.0s)"))
        << f.disconnects[0].toStdString();
    advanceAndSettle(f.clock, 60, 1.0);
    EXPECT_EQ(sent(), 5) << "nothing is resent after the report";
    EXPECT_TRUE(f.client->hasReportedDisconnect());
}

TEST(DVTLocationClient, ServiceSelection)
{
    Fixture f;
    START_OR_SKIP(f);
    EXPECT_EQ(failureOf(f.client->connect("127.0.0.1", TunnelInfo::TunnelType::quic, {}, nullptr, std::nullopt),
                        iOSDeviceError::Case::dtxChannelFailed),
              "找不到 Instruments 服務端口（嘗試：com.apple.instruments.remoteserver.DVTSecureSocketProxy, "
              "com.apple.instruments.dtservicehub）");
    EXPECT_FALSE(f.client->isConnected());
    // Both names present: the secure proxy wins (the hub's port here would be refused).
    runTask(f.client->connect("127.0.0.1", TunnelInfo::TunnelType::tcpPSKTLS,
                              {{dtservicehub, 1}, {"com.apple.instruments.remoteserver.DVTSecureSocketProxy", f.device->port()}},
                              nullptr, DVTLocationClient::Coordinate{5, 6}));
    EXPECT_TRUE(f.client->isConnected());
    EXPECT_EQ(f.device->withSelector(locationSelector).size(), 1) << "the initial location";
}

TEST(DVTLocationClient, KeepAliveFailureCountResetsOnSuccess)
{
    Fixture f;
    START_OR_SKIP(f);
    f.connectClient();
    runTask(f.client->setLocation(1, 2));
    auto sent = [&] { return f.device->withSelector(locationSelector).size(); };
    auto step = [&](double seconds) {
        advanceAndSettle(f.clock, seconds, 0.5);
        waitUntil([] { return false; }, 20);
    };
    f.device->locationReply = DTXFakeDevice::LocationReply::silent;
    step(20.5); // first resend goes out
    step(5);    // ...and times out: one failure
    ASSERT_EQ(sent(), 2);
    f.device->locationReply = DTXFakeDevice::LocationReply::empty;
    step(20); // second resend accepted: the count starts again
    ASSERT_EQ(sent(), 3);
    f.device->locationReply = DTXFakeDevice::LocationReply::silent;
    step(25.5); // one failure after the success is not yet a lost device
    EXPECT_TRUE(f.disconnects.isEmpty());
    step(25.5);
    EXPECT_EQ(f.disconnects.size(), 1);

    // A disconnect during the wait cancels the resend.
    Fixture g;
    ASSERT_TRUE(g.start());
    g.connectClient();
    runTask(g.client->setLocation(1, 2));
    runTask(g.client->disconnect());
    advanceAndSettle(g.clock, 30, 1.0);
    EXPECT_EQ(g.device->withSelector(locationSelector).size(), 1);
}
