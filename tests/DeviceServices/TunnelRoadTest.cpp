// The whole road inside a tunnel: RemoteXPC and the location instrument over the user-space TCP, with the kernel's
// TCP/IPv6 behind a TUN device in a private network namespace as the device side.
#include "Orvex/DeviceServices/DVTLocationClient.h"
#include "Orvex/DeviceServices/RemoteServiceDiscovery.h"
#include "Orvex/DeviceServices/RemoteXPCMessage.h"
#include "Orvex/DeviceServices/XPCCodec.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"
#include "Orvex/Tunnels/TunnelTCPSession.h"
#include "tests/support/DTXFakeDevice.h"
#include "tests/support/Http2TestPeer.h"
#include "tests/support/KernelTunPeer.h"
#include "tests/support/TaskRunner.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

class TunnelRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        archive = DTXFakeDevice::pythonCapabilitiesArchive();
        if (!archive)
            GTEST_SKIP() << "python3 with plistlib is needed to write the device's capability archive";
        QString whyNot;
        peer = KernelTunPeer::create(&whyNot);
        if (!peer)
            GTEST_SKIP() << whyNot.toStdString();
        QLoggingCategory::setFilterRules(QStringLiteral("com.kestrand.Orvex.Tunnel.debug=false"));
        transport = peer->makeTransport();
        transport->start();
        proxy = std::make_shared<TunnelTCPProxy>(transport);
        proxy->start();
    }
    void TearDown() override
    {
        if (proxy)
            proxy->stop();
        processEvents();
        proxy.reset();
        transport.reset();
        peer.reset();
        QLoggingCategory::setFilterRules(QString());
    }

    std::optional<QByteArray> archive;
    std::unique_ptr<KernelTunPeer> peer;
    std::shared_ptr<TunPacketTransport> transport;
    std::shared_ptr<TunnelTCPProxy> proxy;
};

} // namespace

TEST_F(TunnelRoadTest, LocationThroughTheUserSpaceTcp)
{
    DTXFakeDevice device(*archive, QHostAddress("fd00::2"));
    DVTLocationClient client;
    runTask(client.connect("fd00::2", TunnelInfo::TunnelType::tcpPSKTLS,
                           {{"com.apple.instruments.dtservicehub", device.port()}}, proxy, std::nullopt));
    EXPECT_EQ(client.locationChannelCode(), 2u);
    runTask(client.setLocation(35.681236, 139.767125));
    const auto sets = device.withSelector("simulateLocationWithLatitude:longitude:");
    ASSERT_EQ(sets.size(), 1);
    EXPECT_EQ(sets[0].arguments, (QList<ArchiveValue>{35.681236, 139.767125}));
    runTask(client.clear());
    ASSERT_TRUE(waitUntil([&] { return !device.withSelector("stopLocationSimulation").isEmpty(); }));
    runTask(client.disconnect());
}

TEST_F(TunnelRoadTest, PeerInfoThroughTheUserSpaceTcp)
{
    Http2TestPeer rsd(QHostAddress("fd00::2"));
    rsd.onHeaders = [](Http2TestPeer& p, qint32 stream) {
        if (stream == 3) {
            XPCDictionary services;
            services.subscriptSet("com.apple.instruments.dtservicehub", XPCValue(XPCDictionary{{"Port", XPCValue("49152")}}));
            p.respond(1, writeRemoteXPCWrapper(remotexpc::flagsData, 1,
                                               encodeXPCDictionaryBody({{"Properties", XPCValue(XPCDictionary{{"ProductType", XPCValue("iPhone16,1")}})},
                                                                        {"Services", XPCValue(services)},
                                                                        {"Blob", XPCValue::data(QByteArray(30000, 'b'))}})),
                      false);
        }
    };
    auto session = runTask(proxy->connect(rsd.port()));
    RemoteXPCConnection connection("fd00::2", rsd.port());
    runTask(connection.connectThroughTunnel(session));
    const auto result = RemoteServiceDiscovery::parsePeerInfo(runTask(connection.waitForNonEmptyResponse(10)));
    EXPECT_EQ(result.productType, "iPhone16,1");
    EXPECT_EQ(result.servicePorts().value("com.apple.instruments.dtservicehub"), 49152);
    runTask(connection.close());
}
