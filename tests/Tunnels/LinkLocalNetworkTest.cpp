// The link-local helpers on real interfaces: two veth pairs (en5 and en50, so a name that is a prefix of another
// must not match it) between the test's private network namespace and a second one that plays the device.
#include "Orvex/Tunnels/LinkLocalNetwork.h"

#include "tests/support/KernelTunPeer.h"
#include "tests/support/PipedPeer.h"

#include <gtest/gtest.h>

#include <QNetworkInterface>

#include <linux/neighbour.h>
#include <sys/stat.h>

using namespace orvex;
using namespace orvex::test;

namespace {

ino_t namespaceInode(const QString& path)
{
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? st.st_ino : 0;
}

// Runs `ip` inside the device's namespace.
bool runIpIn(pid_t pid, const QString& arguments, QString* error)
{
    const QByteArray command = QStringLiteral("nsenter -t %1 -n ip %2 >/dev/null 2>&1").arg(pid).arg(arguments).toUtf8();
    if (std::system(command.constData()) != 0) {
        *error = QString::fromUtf8(command);
        return false;
    }
    return true;
}

class LinkLocalNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString why = pipedPeerSkipReason({"unshare", "nsenter"});
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        QString error;
        ns = PrivateNetworkNamespace::enter(&error);
        ASSERT_TRUE(ns) << error.toStdString();
        // The device's side: a second namespace held open by a sleeping child.
        ASSERT_TRUE(device.start(QStringLiteral("unshare"), {"-n", "sleep", "600"}, false)) << device.error().toStdString();
        const ino_t own = namespaceInode("/proc/thread-self/ns/net");
        for (int i = 0; i < 250; ++i) {
            const ino_t theirs = namespaceInode(QStringLiteral("/proc/%1/ns/net").arg(device.pid()));
            if (theirs != 0 && theirs != own)
                break;
            usleep(20000);
        }
        const pid_t pid = device.pid();
        const QStringList hostSide{
            "link set lo up",
            QStringLiteral("link add en5 type veth peer name dev5 netns %1").arg(pid),
            QStringLiteral("link add en50 type veth peer name dev50 netns %1").arg(pid),
            "link set en5 address ac:de:48:00:11:22",
            "link set en5 addrgenmode none",
            "link set en50 addrgenmode none",
            "-6 addr add fd00::1/64 dev en5 nodad",
            "-6 addr add fe80::1/64 dev en5 nodad",
            "-6 addr add fe80::50/64 dev en50 nodad",
            "link set en5 up",
            "link set en50 up",
        };
        for (const QString& command : hostSide)
            ASSERT_TRUE(runIp(command, &error)) << error.toStdString();
        const QStringList deviceSide{
            "link set dev5 addrgenmode none",  "link set dev50 addrgenmode none",
            "-6 addr add fe80::2/64 dev dev5 nodad", "-6 addr add fe80::52/64 dev dev50 nodad",
            "link set dev5 up",                "link set dev50 up",
        };
        for (const QString& command : deviceSide)
            ASSERT_TRUE(runIpIn(pid, command, &error)) << error.toStdString();
        // The kernel finishes bringing a link up (its multicast route included) a moment after the carrier appears,
        // on both ends.
        const QByteArray inDevice = QStringLiteral("nsenter -t %1 -n ").arg(pid).toUtf8();
        const auto multicastReady = [](const QByteArray& prefix, const char* name) {
            const QByteArray command = prefix + "ip -6 route show table local dev " + name;
            FILE* pipe = popen(command.constData(), "r");
            QByteArray output;
            char buffer[512];
            while (pipe && fgets(buffer, sizeof buffer, pipe))
                output += buffer;
            if (pipe)
                pclose(pipe);
            return output.contains("ff00::/8");
        };
        for (int i = 0; i < 300; ++i) {
            if (multicastReady({}, "en5") && multicastReady({}, "en50") && multicastReady(inDevice, "dev5")
                && multicastReady(inDevice, "dev50"))
                break;
            usleep(10000);
        }
    }

    std::unique_ptr<PrivateNetworkNamespace> ns;
    PipedPeer device;
};

} // namespace

TEST_F(LinkLocalNetworkTest, ListsEachInterfaceOnceWithItsFirstLinkLocalAddress)
{
    const QList<LinkLocalInterface> interfaces = linkLocalInterfaces();
    QList<LinkLocalInterface> expected{{"en5", "fe80::1", quint32(QNetworkInterface::interfaceIndexFromName("en5"))},
                                       {"en50", "fe80::50", quint32(QNetworkInterface::interfaceIndexFromName("en50"))}};
    QList<LinkLocalInterface> found;
    for (const LinkLocalInterface& entry : interfaces) {
        EXPECT_NE(entry.name, "lo") << "loopback has no link-local address";
        if (entry.name.startsWith("en"))
            found.append(entry);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    EXPECT_EQ(found, expected);
}

TEST_F(LinkLocalNetworkTest, HardwareAddressOfExactlyTheNamedInterface)
{
    EXPECT_EQ(macAddress("en5"), std::optional<QString>("ac:de:48:00:11:22"));
    EXPECT_TRUE(macAddress("en50").has_value());
    EXPECT_NE(macAddress("en50"), macAddress("en5"));
    for (const char* name : {"en", "en500", "nosuch", ""})
        EXPECT_FALSE(macAddress(name).has_value()) << name;
}

TEST_F(LinkLocalNetworkTest, FindsTheNeighbourOfEachLinkAfterWakingIt)
{
    // Nothing has crossed the links yet: the table is empty and the echo request fills it.
    EXPECT_EQ(linkLocalNeighbors("en5"), std::optional<QString>("fe80::2"));
    EXPECT_EQ(linkLocalNeighbors("en50"), std::optional<QString>("fe80::52"));
    // Now straight from the table.
    EXPECT_EQ(linkLocalNeighbors("en5"), std::optional<QString>("fe80::2"));
    EXPECT_FALSE(linkLocalNeighbors("en").has_value());
    EXPECT_FALSE(linkLocalNeighbors("lo").has_value());
}

TEST(LinkLocalNetwork, NeighbourChoiceSkipsOwnUnresolvedAndForeignEntries)
{
    using LinkLocalNetwork::NeighborEntry;
    const QList<NeighborEntry> table{
        {7, "fe80::9", NUD_REACHABLE},    // another interface
        {5, "fe80::1", NUD_PERMANENT},    // the host's own mark
        {5, "fe80::4", NUD_FAILED},       // never answered
        {5, "fe80::6", NUD_INCOMPLETE},   // still unresolved
        {5, "fd00::2", NUD_REACHABLE},    // not link-local
        {5, "fe80::3", NUD_STALE},        // equal to the host's own address
        {5, "fe80::2", NUD_STALE},
    };
    EXPECT_EQ(LinkLocalNetwork::pickNeighbor(table, 5, QString("fe80::3")), std::optional<QString>("fe80::2"));
    EXPECT_EQ(LinkLocalNetwork::pickNeighbor(table, 5, std::nullopt), std::optional<QString>("fe80::3"));
    EXPECT_EQ(LinkLocalNetwork::pickNeighbor(table, 8, std::nullopt), std::nullopt);

    const quint8 linkLocal[16] = {0xfe, 0xbf};
    const quint8 siteLocal[16] = {0xfe, 0xc0};
    const quint8 lowest[16] = {0xfe, 0x80};
    EXPECT_TRUE(LinkLocalNetwork::isLinkLocal(linkLocal));
    EXPECT_TRUE(LinkLocalNetwork::isLinkLocal(lowest));
    EXPECT_FALSE(LinkLocalNetwork::isLinkLocal(siteLocal));
}
