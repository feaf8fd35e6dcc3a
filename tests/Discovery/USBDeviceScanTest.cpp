// The USB side over a fake sysfs tree: which Apple devices are listed, how each is tied to its network link, the
// process-wide interface map, and the join with usbmuxd (Debian's real daemon in a private mount namespace, and a
// fake that lists devices sysfs does not show).
#include "Orvex/Discovery/USBDeviceScan.h"

#include "Orvex/Platform/SystemLog.h"

#include "tests/Discovery/FakeSysfs.h"
#include "tests/support/FakeUsbmuxd.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/UsbmuxdPeer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

const QString kPhone = "00008101-000A11112222001E";
const QString kPad = "00008030-0019ABCDEF12345A";

class USBDeviceScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetUSBInterfaceMapForTesting();
        env.sysfsRoot = sysfs.root();
        env.usbmuxdSocketPath = QDir::temp().filePath("no-usbmuxd-here");
        env.usbmuxdTimeout = 2.0;
        env.linkLocalInterfaces = [this] { return links; };
        env.macAddress = [this](const QString& name) -> std::optional<QString> {
            if (macs.contains(name))
                return macs.value(name);
            return std::nullopt;
        };
    }
    void TearDown() override { resetUSBInterfaceMapForTesting(); }

    FakeSysfs sysfs;
    USBScanEnvironment env;
    QList<LinkLocalInterface> links;
    QHash<QString, QString> macs;
};

} // namespace

TEST_F(USBDeviceScanTest, ListsIPhonesAndIPadsWithTheirLinks)
{
    sysfs.addDevice("1-2", apple("12a8", kPhone, "iPhone", "2"), {"enx1"});
    sysfs.addDevice("1-3", apple("024f", "KBD0001", "Apple Keyboard", "3")); // not a phone or tablet
    sysfs.addDevice("1-4", {{"idVendor", "046d"}, {"idProduct", "12a8"}, {"serial", "X1"}});
    sysfs.addDevice("1-5.1", apple("12ab", kPad, "", "5.1")); // no product name, no link
    sysfs.addDevice("1-6", apple("12a8", "../../etc", "Bad", "6"));
    sysfs.addDevice("1-7", apple("12a8", "", "No Serial", "7"));
    links = {{"lo", "fe80::1", 1}, {"enx1", "fe80::2", 5}};

    SystemLogCapture capture;
    const QList<USBDeviceInfo> devices = runTask(scanUSBDevices(env));
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].serialNumber, kPhone);
    EXPECT_EQ(devices[0].name, "iPhone");
    EXPECT_EQ(devices[0].vendorID, 0x05AC);
    EXPECT_EQ(devices[0].productID, 0x12A8);
    EXPECT_EQ(devices[0].locationID, 0x01200000u);
    EXPECT_EQ(devices[0].networkInterface, "enx1");
    EXPECT_EQ(devices[1].serialNumber, kPad);
    EXPECT_EQ(devices[1].name, "Unknown Apple Device");
    EXPECT_EQ(devices[1].locationID, 0x01510000u);
    EXPECT_EQ(devices[1].networkInterface, std::nullopt) << "the phone's link is not the tablet's only candidate";
    EXPECT_EQ(usbInterfaceMapSnapshot(), (QHash<QString, QString>{{deviceKey(kPhone), "enx1"}}));
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device", "發現 2 個 iOS 設備"));
}

TEST_F(USBDeviceScanTest, ALinkWithoutLinkLocalAddressIsNotReady)
{
    sysfs.addDevice("1-2", apple("12a8", kPhone, "iPhone", "2"), {"enx1"});
    SystemLogCapture capture;
    QList<USBDeviceInfo> devices = runTask(scanUSBDevices(env));
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].networkInterface, std::nullopt);
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device", "candidates=[\"enx1\"]"));

    links = {{"enx1", "fe80::2", 5}};
    devices = runTask(scanUSBDevices(env));
    EXPECT_EQ(devices[0].networkInterface, "enx1");
}

TEST_F(USBDeviceScanTest, CandidatesAndFindNetworkInterface)
{
    links = {{"en0", "fe80::1", 1}, {"en3", "fe80::2", 2}, {"en4", "fe80::3", 3}, {"en12", "fe80::4", 4},
             {"en", "fe80::5", 5},  {"enp3s0", "fe80::6", 6}, {"en5", "fe80::7", 7}};
    macs = {{"en0", "ac:de:48:00:00:01"}, {"en3", "AC:DE:48:00:00:02"}, {"en4", "AC:DE:48:00:00:03"},
            {"en12", "ac:de:48:00:00:04"}, {"en", "ac:de:48:00:00:05"}, {"enp3s0", "ac:de:48:00:00:06"},
            {"en5", "3a:00:00:00:00:07"}};
    EXPECT_EQ(ncmCandidateInterfaces(env), (QStringList{"en12", "en4"}));

    SystemLogCapture capture;
    EXPECT_EQ(findNetworkInterface(kPhone, env), std::nullopt) << "two candidates and no mapping";
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device", "findNetworkInterface 多 USB 候選但 00008101 無 mapping：en12, en4"));

    links.removeLast();
    links.removeAt(3); // en12
    EXPECT_EQ(findNetworkInterface(kPhone, env), "en4") << "the only candidate";

    // No candidate at all is the common case of a phone without a USB network link: no error line for it.
    const QList<LinkLocalInterface> allLinks = links;
    links.clear();
    SystemLogCapture quiet;
    EXPECT_EQ(findNetworkInterface(kPhone, env), std::nullopt);
    for (const SystemLogCapture::Line& line : quiet.lines()) {
        EXPECT_NE(line.type, QtCriticalMsg) << line.message.toStdString();
        EXPECT_FALSE(line.message.contains("多 USB 候選")) << line.message.toStdString();
    }
    links = allLinks;

    // A recorded tie is found under any spelling of the UDID, candidate or not.
    sysfs.addDevice("1-2", apple("12a8", kPhone, "iPhone", "2"), {"enx7"});
    links.append({"enx7", "fe80::8", 8});
    runTask(scanUSBDevices(env));
    for (const QString& spelling : {kPhone, kPhone.toLower(), QString(kPhone).remove('-')})
        EXPECT_EQ(findNetworkInterface(spelling, env), "enx7") << spelling.toStdString();
}

TEST_F(USBDeviceScanTest, RefreshBrowsesEveryCandidateAndKeepsWhatAnswers)
{
    links = {{"enx1", "fe80::1", 1}, {"enx2", "fe80::2", 2}, {"enx3", "fe80::3", 3}};
    sysfs.addDevice("1-2", apple("12a8", kPhone, "iPhone", "2"), {"enx1"});
    sysfs.addDevice("1-3", apple("12a8", kPad, "iPad", "3"), {"enx2"});
    sysfs.addDevice("1-4", apple("12a8", "00008120-000C33334444003F", "iPad", "4"), {"enx3"});
    QStringList browsed;
    env.remotePairingIdentifier = [&browsed](QString name, double timeout) -> QCoro::Task<std::optional<QString>> {
        EXPECT_EQ(timeout, 5.0);
        browsed.append(name);
        if (name == "enx1")
            co_return kPhone.toUpper();
        if (name == "enx2")
            throw std::runtime_error("no device answered");
        co_return QString();
    };
    const QHash<QString, QString> found = runTask(refreshUSBInterfaceMap(5.0, env));
    browsed.sort();
    EXPECT_EQ(browsed, (QStringList{"enx1", "enx2", "enx3"}));
    EXPECT_EQ(found, (QHash<QString, QString>{{deviceKey(kPhone), "enx1"}}));

    // No candidate: nothing is browsed and the whole recorded map comes back.
    links.clear();
    browsed.clear();
    EXPECT_EQ(runTask(refreshUSBInterfaceMap(5.0, env)), found);
    EXPECT_TRUE(browsed.isEmpty());
}

TEST_F(USBDeviceScanTest, JoinsDevicesThatOnlyUsbmuxdKnows)
{
    FakeUsbmuxd daemon;
    ASSERT_TRUE(daemon.isListening());
    daemon.attach({3, kPad, "USB"});
    daemon.attach({4, "00008120-000C33334444003F", "Network"});
    daemon.attach({5, "KBD0001", "USB"});
    daemon.attach({6, "../../x", "USB"});
    env.usbmuxdSocketPath = daemon.socketPath();
    // An Apple product id outside the phone range that usbmuxd serves all the same.
    sysfs.addDevice("1-3", apple("8600", "KBD0001", "Apple Device", "3"));
    sysfs.addDevice("1-2", apple("12a8", kPhone, "iPhone", "2"));

    const QList<USBDeviceInfo> devices = runTask(scanUSBDevices(env));
    QStringList serials;
    for (const USBDeviceInfo& device : devices)
        serials.append(device.serialNumber);
    EXPECT_EQ(serials, (QStringList{kPhone, "KBD0001", kPad}));
    EXPECT_EQ(devices[2].name, "Unknown Apple Device");
}

TEST_F(USBDeviceScanTest, RealUsbmuxdWithoutDevicesLeavesTheSysfsList)
{
    const QString why = UsbmuxdPeer::skipReason();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    UsbmuxdPeer daemon;
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    env.usbmuxdSocketPath = daemon.socketPath();
    sysfs.addDevice("1-2", apple("12a8", kPhone, "iPhone", "2"));
    const QList<USBDeviceInfo> devices = runTask(scanUSBDevices(env));
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].serialNumber, kPhone);

    daemon.stop();
    EXPECT_EQ(runTask(scanUSBDevices(env)).size(), 1) << "a daemon that went away adds nothing and fails nothing";
}

TEST(USBInterfaceNamesTest, NumberedEnAbove3AndMapLines)
{
    const struct {
        const char* name;
        bool excluded;
    } cases[] = {{"en0", false}, {"en3", false}, {"en4", true},   {"en12", true},  {"en", false},
                 {"enx1", false}, {"en4a", false}, {"wlan0", false}, {"en007", true}, {"en99999999999999999999", true}};
    for (const auto& c : cases)
        EXPECT_EQ(isNumberedEnInterfaceAbove3(c.name), c.excluded) << c.name;
    EXPECT_EQ(usbInterfaceMapLines({{"00008101000a11112222001e", "enx1"}}), QStringList{"00008101…→enx1"});
    EXPECT_EQ(deviceKey("0000-ABcd"), "0000abcd");
}
