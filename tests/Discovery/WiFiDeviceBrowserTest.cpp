// The Wi-Fi device browser against real avahi daemons: phones announced on one side of a veth link between two
// private network namespaces, browsed from the other; then the scan and the host-name learning on top of it, and
// the answer when no daemon runs.
#include "Orvex/Discovery/WiFiDeviceBrowser.h"
#include "Orvex/Discovery/iOSDeviceScanner.h"

#include "Orvex/Platform/Bonjour.h"
#include "Orvex/Platform/SystemLog.h"

#include "tests/Discovery/FakeSysfs.h"
#include "tests/support/AvahiNetnsPair.h"
#include "tests/support/TaskRunner.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace orvex;
using namespace orvex::test;

namespace {

const QString kPhone = "00008101-000A11112222001E";
const QString kOther = "00008120-000C33334444003F";

QList<WiFiDeviceBrowser::Result> sortedByPort(QList<WiFiDeviceBrowser::Result> results)
{
    std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.port < b.port; });
    return results;
}

// A scanner whose only real source is the Wi-Fi browse.
iOSDeviceScanner::Services wifiOnly(std::shared_ptr<WiFiHostMap> hostMap, const QString& cachePath)
{
    iOSDeviceScanner::Services services;
    services.wifiHostMap = [hostMap] { return hostMap; };
    services.coreDeviceCache = std::make_shared<CoreDeviceCache>(cachePath);
    services.pairRecordExists = [](const QString&) { return false; };
    services.lockdownPairRecordExists = [](const QString&) { return false; };
    services.refreshUSBInterfaceMap = [](double) -> QCoro::Task<QHash<QString, QString>> {
        co_return QHash<QString, QString>();
    };
    services.scanUSBDevices = []() -> QCoro::Task<QList<USBDeviceInfo>> { co_return QList<USBDeviceInfo>(); };
    services.usbNetworkInterfaces = [] { return QSet<QString>(); };
    return services;
}

class WiFiBrowserOnALink : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString why = AvahiNetnsPair::skipReason();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(link.up()) << link.error().toStdString();
        // One phone on the daemon's own host name ("peer-a"), one on a host name of its own.
        ASSERT_TRUE(link.publishOnA({"-s", "Johns iPhone", "_remotepairing._tcp", "49152", "identifier=AAAA-1111"}))
            << link.error().toStdString();
        ASSERT_TRUE(link.publishOnA({"-a", "-R", "Lab-iPad-Pro.local", "fe80::beef"})) << link.error().toStdString();
        ASSERT_TRUE(link.publishOnA({"-s", "-H", "Lab-iPad-Pro.local", "Lab iPad", "_remotepairing._tcp", "49153",
                                    "identifier=BBBB-2222"}))
            << link.error().toStdString();
        ASSERT_TRUE(link.enterB()) << link.error().toStdString();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", link.busAddress('b').toUtf8().constData(), 1);
        // The announcements cross the link within a second or two.
        QElapsedTimer timer;
        timer.start();
        qsizetype seen = 0;
        while (seen < 2 && timer.elapsed() < 30000)
            seen = runTask(browseBonjourInstances("_remotepairing._tcp", "local", 3.0, 1.0), 20000).size();
        ASSERT_EQ(seen, 2);
    }

    QTemporaryDir dir;
    AvahiNetnsPair link;
};

} // namespace

TEST_F(WiFiBrowserOnALink, ResolvesEveryPhoneToItsHostNameAddressAndPort)
{
    SystemLogCapture log;
    WiFiDeviceBrowser browser;
    const auto results = sortedByPort(runTask(browser.discover({}, 4.0), 20000));
    ASSERT_EQ(results.size(), 2);
    const QString scope = "%" + link.interfaceB();

    EXPECT_EQ(results[0].serviceIdentifier, "Johns iPhone");
    EXPECT_EQ(results[0].hostname.toLower(), "peer-a.local");
    EXPECT_TRUE(results[0].host.startsWith("fe80:") && results[0].host.endsWith(scope)) << results[0].host.toStdString();
    EXPECT_EQ(results[0].port, 49152);
    EXPECT_EQ(results[0].interfaceName, link.interfaceB());

    EXPECT_EQ(results[1].serviceIdentifier, "Lab iPad");
    EXPECT_EQ(results[1].hostname, "Lab-iPad-Pro.local");
    EXPECT_EQ(results[1].host, "fe80::beef" + scope);
    EXPECT_EQ(results[1].port, 49153);

    EXPECT_TRUE(log.contains("com.kestrand.Orvex.Device", "WiFi 掃描開始（排除介面：）"));
    EXPECT_TRUE(log.contains("com.kestrand.Orvex.Device", "WiFi 掃描結束，共 2 台設備"));

    // Seen only on an excluded interface: skipped, though the services are valid.
    WiFiDeviceBrowser excluding;
    EXPECT_TRUE(runTask(excluding.discover({link.interfaceB(), "en9"}, 2.0), 20000).isEmpty());
    EXPECT_TRUE(log.contains("com.kestrand.Orvex.Device", "WiFi 掃描開始（排除介面：" + link.interfaceB() + ",en9）")
                || log.contains("com.kestrand.Orvex.Device", "WiFi 掃描開始（排除介面：en9," + link.interfaceB() + "）"));
}

TEST_F(WiFiBrowserOnALink, TheScanTiesAdvertisementsToDevicesAndLearningFillsTheHostMap)
{
    auto hostMap = std::make_shared<WiFiHostMap>(dir.filePath("wifi-host-map.json"));
    iOSDeviceScanner scanner(wifiOnly(hostMap, dir.filePath("no-cache.sqlite")));

    // Nothing known yet: both advertisements are dropped.
    EXPECT_TRUE(runTask(scanner.discoverDevices(), 20000).isEmpty());

    // After a USB connection the device's host name is learnt by its name.
    runTask(scanner.learnWiFiHostname(kOther, "Lab iPad Pro", "17.4"), 20000);
    const auto learnt = hostMap->entry("lab-ipad-pro");
    ASSERT_TRUE(learnt);
    EXPECT_EQ(learnt->udid, kOther);

    const QList<Device> rows = runTask(scanner.discoverDevices(), 20000);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].id, kOther);
    EXPECT_EQ(rows[0].name, "Lab iPad Pro");
    EXPECT_EQ(rows[0].transport, DeviceTransport::wifi);
    EXPECT_EQ(rows[0].wifiPairStatus, WiFiPairStatus::needsUSB);
    const auto endpoint = scanner.services().wifiEndpoints->endpoint(kOther);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->host, "fe80::beef%" + link.interfaceB());
    EXPECT_EQ(endpoint->port, 49153);
}

// A link below an Apple USB device in sysfs is a candidate; the pairing service seen on it names the device.
TEST_F(WiFiBrowserOnALink, TheUsbInterfaceMapReadsTheIdentifierAnnouncedOnEachLink)
{
    resetUSBInterfaceMapForTesting();
    FakeSysfs sysfs;
    sysfs.addDevice("1-2", apple("12a8", "AAAA-1111", "iPhone", "2"), {link.interfaceB()});
    USBScanEnvironment env = USBScanEnvironment::system(); // the real interfaces and pairing-service search
    env.sysfsRoot = sysfs.root();
    ASSERT_EQ(ncmCandidateInterfaces(env), QStringList{link.interfaceB()});

    // The search's three query windows take about 4.5 s; a loaded machine gets more room than a scan gives it.
    const QHash<QString, QString> found = runTask(refreshUSBInterfaceMap(15.0, env), 30000);
    ASSERT_EQ(found.size(), 1) << usbInterfaceMapLines(usbInterfaceMapSnapshot()).join(",").toStdString();
    // Either phone may answer first on the shared link; each announces its own identifier.
    EXPECT_TRUE(found.contains("aaaa1111") || found.contains("bbbb2222")) << found.keys().join(',').toStdString();
    EXPECT_EQ(found.values(), QStringList{link.interfaceB()});
    EXPECT_EQ(findNetworkInterface(found.keys().first(), env), link.interfaceB());
    resetUSBInterfaceMapForTesting();
}

// No daemon on the bus: the browse ends at once with nothing, instead of waiting out its time-out.
TEST(WiFiBrowserNoDaemon, EndsAtOnceWithNothing)
{
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvex-no-bus", 1);
    SystemLogCapture log;
    QElapsedTimer timer;
    timer.start();
    WiFiDeviceBrowser browser;
    EXPECT_TRUE(runTask(browser.discover({}, 4.0), 10000).isEmpty());
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_TRUE(log.contains("com.kestrand.Orvex.Device", "WiFi NWBrowser 失敗："));
    EXPECT_FALSE(log.contains("com.kestrand.Orvex.Device", "WiFi 掃描結束"));
}

TEST(ReverseDNSLookupTest, OnlyIPv6AddressesAreLookedUp)
{
    EXPECT_EQ(reverseDNSLookup("192.168.1.20"), std::nullopt);
    EXPECT_EQ(reverseDNSLookup("phone.local"), std::nullopt);
    EXPECT_EQ(reverseDNSLookup("%"), std::nullopt);
    EXPECT_EQ(reverseDNSLookup(""), std::nullopt);
}
