// The USB road on the real protocol stack: lockdown and the CoreDeviceProxy tunnel of a fake iPhone whose services
// (Remote Service Discovery, the location instrument) are served by the kernel's TCP behind a TUN device. A connect,
// a teleport and a disconnect leave no descriptor and no thread behind.
#include "Orvex/DeviceServices/RemoteXPCMessage.h"
#include "Orvex/DeviceServices/XPCCodec.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/iOSDevice/SystemiOSDeviceLayers.h"
#include "Orvex/iOSDevice/iOSDevicePlatform.h"
#include "tests/Tunnels/CoreDeviceProxyTestSupport.h"
#include "tests/support/DTXFakeDevice.h"
#include "tests/support/Http2TestPeer.h"
#include "tests/support/KernelTunPeer.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QLoggingCategory>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <array>

using namespace orvex;
using namespace orvex::test;

namespace {

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Sockets of the fake device itself: its kernel TCP at the tunnel's inner address (fd00::2) lives in this process.
// They close when the device notices its side gone, as a phone's would; they are not the host's to close.
QSet<QString> deviceSideSockets()
{
    QSet<QString> inodes;
    QFile table(QStringLiteral("/proc/self/net/tcp6"));
    if (!table.open(QIODevice::ReadOnly))
        return inodes;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 9 && fields[1].startsWith("000000FD000000000000000002000000:"))
            inodes.insert(QStringLiteral("socket:[%1]").arg(QString::fromLatin1(fields[9])));
    }
    return inodes;
}

// The host's open descriptors, each with what it points at.
QStringList descriptors()
{
    const QSet<QString> deviceSide = deviceSideSockets();
    QStringList open;
    const QDir folder(QStringLiteral("/proc/self/fd"));
    for (const QString& name : folder.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFileInfo(folder.filePath(name)).symLinkTarget().section(QLatin1Char('/'), -1);
        if (!deviceSide.contains(target))
            open.append(name + QStringLiteral("→") + target);
    }
    return open;
}

int descriptorCount()
{
    return int(descriptors().size());
}

// The road as the app takes it, except that lockdown reaches the fake iPhone instead of usbmuxd, and the device has
// its remote-pairing record already (so no background pairing starts while the counts are compared).
class TestLayers final : public SystemiOSDeviceLayers {
public:
    QCoro::Task<bool> pairRecordExists(QString) override { co_return true; }
};

class iOSDeviceRealRoadTest : public ::testing::Test {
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
        hostPairRecord().save(kTestUDID);

        const QHostAddress inside(peer->options().kernelAddress);
        dtx = std::make_unique<DTXFakeDevice>(*archive, inside);
        rsd = std::make_unique<Http2TestPeer>(inside);
        const quint16 dtxPort = dtx->port();
        rsd->onHeaders = [dtxPort](Http2TestPeer& p, qint32 stream) {
            if (stream != 3)
                return;
            XPCDictionary services;
            services.subscriptSet(QStringLiteral("com.apple.instruments.dtservicehub"),
                                  XPCValue(XPCDictionary{{QStringLiteral("Port"), XPCValue(QString::number(dtxPort))}}));
            XPCDictionary properties{{QStringLiteral("UniqueDeviceID"), XPCValue(kTestUDID)},
                                     {QStringLiteral("ProductVersion"), XPCValue("17.5")},
                                     {QStringLiteral("ProductType"), XPCValue("iPhone14,5")}};
            p.respond(1, writeRemoteXPCWrapper(remotexpc::flagsData, 1,
                                               encodeXPCDictionaryBody({{QStringLiteral("Properties"), XPCValue(properties)},
                                                                        {QStringLiteral("Services"), XPCValue(services)}})),
                      false);
        };

        lockdown = std::make_unique<FakeLockdownDevice>(lockdownConfig());
        auto config = proxyConfig();
        config.relay = FakeCoreDeviceProxy::Relay::tun;
        config.tunFd = peer->tunFd();
        config.serverAddress = peer->options().kernelAddress;
        config.mtu = 1500;
        config.rsdPort = rsd->port();
        service = std::make_unique<FakeCoreDeviceProxy>(config);

        layers = std::make_shared<TestLayers>();
        SystemiOSDeviceLayers::Hooks hooks;
        hooks.makeLockdownTransport = [this](const QString&, const QString&) -> std::shared_ptr<LockdownTransport> {
            transports.push_back(std::make_shared<FakeIPhoneTransport>(*lockdown, *service));
            return transports.back();
        };
        layers->setHooks(hooks);
        platform = std::make_shared<iOSDevicePlatform>(layers);
        platform->setOnStageChange([this](const QString&, ConnectionStage stage) { stages.append(stage); });

        device.id = kTestUDID;
        device.name = QStringLiteral("測試 iPhone");
        device.platform = DevicePlatform::iOSDevice;
        device.transport = DeviceTransport::usb;
        device.osVersion = QStringLiteral("17.5");
        previousExpiry = QThreadPool::globalInstance()->expiryTimeout();
        // Idle pool threads leave at once, so the thread count speaks only of what the connection kept.
        for (QThreadPool* pool : pools())
            pool->setExpiryTimeout(10);
    }
    void TearDown() override
    {
        platform.reset();
        processEvents();
        service.reset(); // its relay reads the TUN device, which goes with the peer
        lockdown.reset();
        rsd.reset();
        dtx.reset();
        peer.reset();
        if (previousExpiry)
            for (QThreadPool* pool : pools())
                pool->setExpiryTimeout(*previousExpiry);
        QLoggingCategory::setFilterRules(QString());
    }

    TemporaryAppData appSupport;
    std::optional<QByteArray> archive;
    std::unique_ptr<KernelTunPeer> peer;
    std::unique_ptr<DTXFakeDevice> dtx;
    std::unique_ptr<Http2TestPeer> rsd;
    std::unique_ptr<FakeLockdownDevice> lockdown;
    std::unique_ptr<FakeCoreDeviceProxy> service;
    std::shared_ptr<TestLayers> layers;
    std::vector<std::shared_ptr<FakeIPhoneTransport>> transports;
    std::shared_ptr<iOSDevicePlatform> platform;
    QList<ConnectionStage> stages;
    Device device;
    std::optional<int> previousExpiry;

    static std::array<QThreadPool*, 2> pools() { return {QThreadPool::globalInstance(), backgroundPool()}; }
};

TEST_F(iOSDeviceRealRoadTest, connectTeleportAndDisconnectLeaveNothingBehind)
{
    for (QThreadPool* pool : pools())
        pool->waitForDone();
    ASSERT_TRUE(waitUntil([] { return pools()[0]->activeThreadCount() == 0 && pools()[1]->activeThreadCount() == 0; }));
    processEvents();
    const int threadsBefore = threadCount();
    const int descriptorsBefore = descriptorCount();
    const QStringList before = descriptors();

    runTask(platform->connect(device), 60000);
    EXPECT_EQ(stages, (QList<ConnectionStage>{ConnectionStage::discovering, ConnectionStage::pairing,
                                              ConnectionStage::probingServices, ConnectionStage::openingChannel}));
    EXPECT_TRUE(runTask(platform->isConnected(device)));
    EXPECT_EQ(platform->resolvedDeviceName(device), QStringLiteral("測試 iPhone"));
    EXPECT_EQ(platform->resolvedOSVersion(device), QStringLiteral("17.5"));
    EXPECT_TRUE(platform->hasCoreDeviceProxyTunnel(device.id));

    runTask(platform->setLocation(device, 25.033964, 121.564468), 20000);
    const auto sets = dtx->withSelector(QStringLiteral("simulateLocationWithLatitude:longitude:"));
    ASSERT_EQ(sets.size(), 1);
    EXPECT_EQ(sets[0].arguments, (QList<ArchiveValue>{25.033964, 121.564468}));

    runTask(platform->disconnect(device), 20000);
    EXPECT_TRUE(waitUntil([&] { return !dtx->withSelector(QStringLiteral("stopLocationSimulation")).isEmpty(); }));
    EXPECT_FALSE(runTask(platform->isConnected(device)));
    EXPECT_FALSE(platform->hasCoreDeviceProxyTunnel(device.id));

    // The host let go of the tunnel's stream; the fake device keeps its own end of each socket pair, as a phone
    // would, until it goes away itself.
    EXPECT_TRUE(waitUntil([&] { return service->hostsGone() == service->connections(); }));
    service.reset();
    // The tunnel's I/O thread and every socket of the host are gone again.
    EXPECT_TRUE(waitUntil(
        [&] {
            processEvents();
            return threadCount() == threadsBefore && descriptorCount() == descriptorsBefore;
        },
        20000))
        << "threads " << threadsBefore << " -> " << threadCount() << ", descriptors " << descriptorsBefore << " -> "
        << descriptorCount() << "\nbefore: " << before.join(QLatin1Char(' ')).toStdString()
        << "\nafter: " << descriptors().join(QLatin1Char(' ')).toStdString();
}

} // namespace
