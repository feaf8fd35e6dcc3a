// The neighbour search for a USB-attached device: the connect probe (every candidate at once, the earliest that
// accepts wins), which neighbours are candidates at all (only the device's own link, never the home network), and
// the whole search on real links: two network namespaces joined by veth pairs, one playing the phone's USB link,
// the other a home network with a host that listens on the same port as the phone.
#include "Orvex/iOSDevice/LinkLocalNeighbors.h"

#include "tests/support/KernelTunPeer.h"
#include "tests/support/PipedPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/neighbour.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace orvex;
using LinkLocalNeighbors::Candidate;
using LinkLocalNeighbors::LinkScope;
using LinkLocalNetwork::NeighborEntry;

namespace {

// class/net/<name>/device as the kernel lays it out: the device folder with its driver and bus links.
void addNetInterface(const QString& root, const QString& name, const QString& bus, const QString& driver)
{
    const QString device = root + "/devices/" + bus + "0/" + name + "-parent";
    ASSERT_TRUE(QDir().mkpath(device));
    ASSERT_TRUE(QDir().mkpath(root + "/bus/" + bus + "/drivers/" + driver));
    ASSERT_TRUE(QDir().mkpath(root + "/class/net/" + name));
    ASSERT_TRUE(QFile::link(root + "/bus/" + bus + "/drivers/" + driver, device + "/driver"));
    ASSERT_TRUE(QFile::link(root + "/bus/" + bus, device + "/subsystem"));
    ASSERT_TRUE(QFile::link(device, root + "/class/net/" + name + "/device"));
}

} // namespace

TEST(LinkLocalNeighbors, theEarliestCandidateThatAcceptsWinsWithinTheProbeTime)
{
    QTcpServer open;
    ASSERT_TRUE(open.listen(QHostAddress::LocalHostIPv6, 0));
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHostIPv6, 0));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    const Candidate loopback{QStringLiteral("lo"), QStringLiteral("::1")};
    const Candidate unparsable{QStringLiteral("lo"), QStringLiteral("not-an-address")};
    const Candidate noInterface{QStringLiteral("nosuch0"), QStringLiteral("::1")};

    EXPECT_EQ(LinkLocalNeighbors::firstAccepting({loopback}, open.serverPort()), 0);
    EXPECT_EQ(LinkLocalNeighbors::firstAccepting({unparsable, noInterface, loopback}, open.serverPort()), 2);
    EXPECT_EQ(LinkLocalNeighbors::firstAccepting({loopback}, closedPort), std::nullopt);
    EXPECT_EQ(LinkLocalNeighbors::firstAccepting({}, open.serverPort()), std::nullopt);
}

TEST(LinkLocalNeighbors, anAddressThatNeverAnswersCostsOneProbeTimeNotMore)
{
    // A documentation-prefix address on loopback is never answered: the probe gives up at its bound.
    const Candidate silent{QStringLiteral("lo"), QStringLiteral("2001:db8::1")};
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(LinkLocalNeighbors::firstAccepting({silent, silent, silent}, 49152, 200), std::nullopt);
    // Only a bound against hanging: the three probes run side by side.
    EXPECT_LT(elapsed.elapsed(), 20000);
}

TEST(LinkLocalNeighbors, onlyTheDevicesOwnLinkIsAUSBNetworkLink)
{
    QTemporaryDir sysfs;
    ASSERT_TRUE(sysfs.isValid());
    const QString root = sysfs.path();
    addNetInterface(root, "enx1", "usb", "ipheth");
    addNetInterface(root, "enx2", "usb", "cdc_ncm");
    addNetInterface(root, "eth0", "pci", "e1000e");
    addNetInterface(root, "wlan0", "pci", "iwlwifi");
    addNetInterface(root, "wlx0", "usb", "mt7601u"); // a USB Wi-Fi stick is still Wi-Fi
    addNetInterface(root, "odd0", "pci", "cdc_ncm"); // the name of a USB driver on another bus
    struct Case {
        const char* name;
        bool usb;
    };
    for (const Case& c : {Case{"enx1", true}, Case{"enx2", true}, Case{"eth0", false}, Case{"wlan0", false},
                          Case{"wlx0", false}, Case{"odd0", false}, Case{"veth9", false}, Case{"../enx1", false},
                          Case{"", false}})
        EXPECT_EQ(LinkLocalNeighbors::isUSBNetworkLink(c.name, root), c.usb) << c.name;

    for (const char* mac : {"02:00:00:00:00:01", "a6:1b:00:00:00:00", "2:0:0:0:0:1"})
        EXPECT_TRUE(LinkLocalNeighbors::isLocallyAdministeredMAC(mac)) << mac;
    for (const char* mac : {"ac:de:48:00:11:22", "00:1b:21:aa:bb:cc", "", "zz:00", "102:00:00:00:00:00"})
        EXPECT_FALSE(LinkLocalNeighbors::isLocallyAdministeredMAC(mac)) << mac;
}

TEST(LinkLocalNeighbors, candidatesAreLocallyAdministeredNeighboursOnTheDeviceLinkFreshestFirst)
{
    const QHash<int, QString> names{{1, "lo"}, {2, "eth0"}, {3, "enx1"}, {4, "enx2"}, {5, "wlan0"}};
    const auto nameOf = [&](int index) { return names.value(index); };
    const auto isUSB = [](const QString& name) { return name.startsWith("enx"); };
    const QString phone = "02:11:22:33:44:55";
    const QList<NeighborEntry> table{
        {3, "fe80::a", NUD_STALE, phone, 900},
        {2, "fe80::b", NUD_REACHABLE, "a6:00:00:00:00:01", 5},   // a Mac on the home network
        {5, "fe80::c", NUD_REACHABLE, "06:00:00:00:00:01", 5},   // an iPad on the Wi-Fi
        {3, "fe80::d", NUD_REACHABLE, "00:1b:21:aa:bb:cc", 1},   // a vendor address on the link
        {3, "fe80::e", NUD_REACHABLE, phone, 30},
        {3, "fe80::f", NUD_INCOMPLETE, QString(), 0},           // never answered
        {3, "fe80::1", NUD_PERMANENT | NUD_NOARP, phone, 0},     // the host's own
        {3, "fd00::2", NUD_REACHABLE, phone, 0},                 // not link-local
        {1, "fe80::3", NUD_REACHABLE, phone, 0},                 // loopback
        {4, "fe80::4", NUD_DELAY, phone, 60},
        {3, "fe80::e", NUD_REACHABLE, phone, 30},                // the same neighbour again
        {9, "fe80::5", NUD_REACHABLE, phone, 0},                 // an interface that is gone
    };
    struct Case {
        const char* what;
        LinkScope scope;
        QString excluded;
        QList<Candidate> expected;
    };
    const Case cases[] = {
        {"no map: every USB link", {}, {}, {{"enx1", "fe80::e"}, {"enx2", "fe80::4"}, {"enx1", "fe80::a"}}},
        {"mapped: the device's own link only", {"enx2", {}, {}}, {}, {{"enx2", "fe80::4"}}},
        {"mapped to a link without a neighbour", {"enx9", {}, {}}, {}, {}},
        {"another device's link", {std::nullopt, {"enx1"}, {}}, {}, {{"enx2", "fe80::4"}}},
        {"excluded", {}, "enx1", {{"enx2", "fe80::4"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinkLocalNeighbors::candidatesFrom(table, c.scope, c.excluded, nameOf, isUSB), c.expected) << c.what;
}

namespace {

ino_t namespaceInode(const QString& path)
{
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? st.st_ino : 0;
}

bool runIpIn(pid_t pid, const QString& arguments, QString* error)
{
    const QByteArray command = QStringLiteral("nsenter -t %1 -n ip %2 >/dev/null 2>&1").arg(pid).arg(arguments).toUtf8();
    if (std::system(command.constData()) != 0) {
        *error = QString::fromUtf8(command);
        return false;
    }
    return true;
}

// The host's side: "usbphone0" is the phone's USB link (ipheth in the fake sysfs), "eth7" the home network (a PCI
// card). The far namespace holds both the phone ("phone0", fe80::2) and a Mac on the home network ("lanmac0",
// fe80::7); both listen on the pairing port, and both have locally administered hardware addresses, as a Mac with
// a private address has.
class NeighbourLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString why = orvex::test::pipedPeerSkipReason({"unshare", "nsenter"});
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(sysfs.isValid());
        addNetInterface(sysfs.path(), "usbphone0", "usb", "ipheth");
        addNetInterface(sysfs.path(), "eth7", "pci", "e1000e");

        QString error;
        ns = orvex::test::PrivateNetworkNamespace::enter(&error);
        ASSERT_TRUE(ns) << error.toStdString();
        ASSERT_TRUE(far.start(QStringLiteral("unshare"), {"-n", "sleep", "600"}, false)) << far.error().toStdString();
        const ino_t own = namespaceInode("/proc/thread-self/ns/net");
        for (int i = 0; i < 250; ++i) {
            const ino_t theirs = namespaceInode(QStringLiteral("/proc/%1/ns/net").arg(far.pid()));
            if (theirs != 0 && theirs != own)
                break;
            usleep(20000);
        }
        const pid_t pid = far.pid();
        const QStringList hostSide{
            "link set lo up",
            QStringLiteral("link add usbphone0 type veth peer name phone0 netns %1").arg(pid),
            QStringLiteral("link add eth7 type veth peer name lanmac0 netns %1").arg(pid),
            "link set usbphone0 addrgenmode none",
            "link set eth7 addrgenmode none",
            "-6 addr add fe80::1/64 dev usbphone0 nodad",
            "-6 addr add fe80::70/64 dev eth7 nodad",
            "link set usbphone0 up",
            "link set eth7 up",
        };
        for (const QString& command : hostSide)
            ASSERT_TRUE(orvex::test::runIp(command, &error)) << error.toStdString();
        const QStringList farSide{
            "link set lo up",
            "link set phone0 address 02:5e:00:00:00:02",
            "link set lanmac0 address a6:00:00:00:00:07",
            "link set phone0 addrgenmode none",
            "link set lanmac0 addrgenmode none",
            "-6 addr add fe80::2/64 dev phone0 nodad",
            "-6 addr add fe80::7/64 dev lanmac0 nodad",
            "link set phone0 up",
            "link set lanmac0 up",
        };
        for (const QString& command : farSide)
            ASSERT_TRUE(runIpIn(pid, command, &error)) << error.toStdString();
        listener = listenInFarNamespace(LinkLocalNeighbors::kProbePort);
        ASSERT_GE(listener, 0) << "no listener in the far namespace";

        // Traffic on both links fills the host's neighbour table, as a LAN full of chatty hosts does.
        for (int i = 0; i < 300; ++i) {
            if (linkLocalNeighbors("usbphone0") == std::optional<QString>("fe80::2")
                && linkLocalNeighbors("eth7") == std::optional<QString>("fe80::7"))
                break;
            usleep(10000);
        }
        ASSERT_EQ(linkLocalNeighbors("eth7"), std::optional<QString>("fe80::7"));
        ASSERT_EQ(linkLocalNeighbors("usbphone0"), std::optional<QString>("fe80::2"));
    }

    void TearDown() override
    {
        if (listener >= 0)
            ::close(listener);
    }

    // A listening socket made in the far namespace by a thread that joins it; it stays there once made.
    int listenInFarNamespace(quint16 port)
    {
        int fd = -1;
        std::thread maker([&] {
            const int target = open(QStringLiteral("/proc/%1/ns/net").arg(far.pid()).toLocal8Bit().constData(),
                                    O_RDONLY | O_CLOEXEC);
            if (target < 0 || setns(target, CLONE_NEWNET) != 0)
                return;
            ::close(target);
            fd = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            const int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in6 any{};
            any.sin6_family = AF_INET6;
            any.sin6_port = htons(port);
            if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(fd, 16) != 0) {
                ::close(fd);
                fd = -1;
            }
        });
        maker.join();
        return fd;
    }

    // The far side's addresses that were connected to since the last call.
    QStringList takeProbed()
    {
        QStringList probed;
        for (;;) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                break;
            sockaddr_in6 local{};
            socklen_t length = sizeof local;
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
            char text[INET6_ADDRSTRLEN] = {};
            inet_ntop(AF_INET6, &local.sin6_addr, text, sizeof text);
            probed.append(QString::fromLatin1(text));
            ::close(fd);
        }
        return probed;
    }

    QTemporaryDir sysfs;
    QTemporaryDir emptySysfs;
    std::unique_ptr<orvex::test::PrivateNetworkNamespace> ns;
    orvex::test::PipedPeer far;
    int listener = -1;
};

} // namespace

TEST_F(NeighbourLinks, theMacOnTheHomeNetworkIsNeverProbedAndTheSearchEndsAtOnce)
{
    // No USB network link at all (the phone has not brought one up): nothing is a candidate, nothing is probed,
    // and the connection goes on to its next road without waiting on the Mac.
    const LinkScope noLink{std::nullopt, {}, emptySysfs.path()};
    EXPECT_EQ(LinkLocalNeighbors::readCandidates(noLink, QString()), QList<Candidate>{});
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(LinkLocalNeighbors::findUSBRSDHost(QString(), {}, noLink), std::nullopt);
    EXPECT_LT(elapsed.elapsed(), LinkLocalNeighbors::kProbeTimeoutMs) << "a probe ran";
    EXPECT_EQ(LinkLocalNeighbors::findReachableNeighbor(QStringLiteral("usbphone0"), noLink), std::nullopt);
    // Discovery ties the phone to its link, which has no neighbour here: still never the Mac.
    const auto mappedToNowhere = [](const QString&) { return std::optional<QString>("usbgone0"); };
    EXPECT_EQ(LinkLocalNeighbors::findUSBRSDHost(QStringLiteral("00008101-000A"), mappedToNowhere, noLink),
              std::nullopt);
    EXPECT_EQ(takeProbed(), QStringList{});
}

TEST_F(NeighbourLinks, thePhoneIsFoundOnItsUSBLinkWithOrWithoutDiscoverysMap)
{
    const LinkScope scope{std::nullopt, {}, sysfs.path()};
    EXPECT_EQ(LinkLocalNeighbors::readCandidates(scope, QString()), (QList<Candidate>{{"usbphone0", "fe80::2"}}));
    EXPECT_EQ(LinkLocalNeighbors::findUSBRSDHost(QString(), {}, scope), std::optional<QString>("fe80::2%usbphone0"));
    EXPECT_EQ(takeProbed(), QStringList{"fe80::2"});

    const auto mapped = [](const QString&) { return std::optional<QString>("usbphone0"); };
    EXPECT_EQ(LinkLocalNeighbors::findUSBRSDHost(QStringLiteral("00008101-000A"), mapped, {std::nullopt, {}, {}}),
              std::optional<QString>("fe80::2%usbphone0"))
        << "the mapped link needs no sysfs";
    EXPECT_EQ(takeProbed(), QStringList{"fe80::2"});

    // The swap of the own-tunnel road: the phone's link is the one excluded, the home network is no substitute.
    EXPECT_EQ(LinkLocalNeighbors::findReachableNeighbor(QStringLiteral("usbphone0"), scope), std::nullopt);
    EXPECT_EQ(LinkLocalNeighbors::findReachableNeighbor(QStringLiteral("usbother0"), scope),
              std::optional<QString>("usbphone0"));
    // A link discovery gave to another phone is not this one's.
    EXPECT_EQ(LinkLocalNeighbors::findReachableNeighbor(QStringLiteral("usbother0"),
                                                        {std::nullopt, {"usbphone0"}, sysfs.path()}),
              std::nullopt);
    EXPECT_EQ(takeProbed(), QStringList{"fe80::2"});
}
