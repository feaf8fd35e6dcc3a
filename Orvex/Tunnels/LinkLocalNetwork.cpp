// Interfaces from getifaddrs, the neighbour table from rtnetlink (RTM_GETNEIGH), the wake-up from an ICMPv6 echo
// socket: no external program and no shell, so an interface name never reaches a command line.
#include "Orvex/Tunnels/LinkLocalNetwork.h"

#include "Orvex/Platform/SystemLog.h"

#include <QStringList>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex {

namespace LinkLocalNetwork {

bool isLinkLocal(const quint8 address[16])
{
    return address[0] == 0xFE && (address[1] & 0xC0) == 0x80;
}

namespace {

QString addressText(const in6_addr& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET6, &address, text, sizeof text))
        return {};
    return QString::fromLatin1(text);
}

struct IfAddrs {
    ifaddrs* list = nullptr;
    IfAddrs()
    {
        if (getifaddrs(&list) != 0)
            list = nullptr;
    }
    ~IfAddrs()
    {
        if (list)
            freeifaddrs(list);
    }
};

std::optional<QString> ownLinkLocalAddress(const QString& interfaceName)
{
    IfAddrs addrs;
    const QByteArray name = interfaceName.toLocal8Bit();
    for (ifaddrs* entry = addrs.list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name || !entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET6 || name != entry->ifa_name)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
        if (isLinkLocal(address->sin6_addr.s6_addr))
            return addressText(address->sin6_addr);
    }
    return std::nullopt;
}

// One echo request to ff02::1 on the interface; every node that answers first resolves our address, and its
// solicitation puts it in our neighbour table.
void wakeLink(int interfaceIndex, const std::optional<QString>& ownAddress)
{
    // The unprivileged ICMP socket where the system allows it, else a raw one (root).
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (fd < 0)
        fd = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (fd < 0) {
        qCWarning(lcDevice, "無法開啟 ICMPv6 socket：%s", strerror(errno));
        return;
    }
    const int hops = 1;
    const int noLoop = 0; // our own request, looped back, would draw our own reply
    setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &interfaceIndex, sizeof interfaceIndex);
    setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
    setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &noLoop, sizeof noLoop);
    sockaddr_in6 target{};
    target.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "ff02::1", &target.sin6_addr);
    target.sin6_scope_id = quint32(interfaceIndex);
    icmp6_hdr request{};
    request.icmp6_type = ICMP6_ECHO_REQUEST;
    request.icmp6_id = htons(quint16(getpid()));
    request.icmp6_seq = htons(1);
    if (sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&target), sizeof target) < 0) {
        qCWarning(lcDevice, "ICMPv6 echo 送出失敗：%s", strerror(errno));
        ::close(fd);
        return;
    }
    // Like a single ping: wait for the first answer, or give up after a short while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEchoWaitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0)
            break;
        char reply[1500];
        sockaddr_in6 from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n >= ssize_t(sizeof(icmp6_hdr)) && uchar(reply[0]) == ICMP6_ECHO_REPLY
            && (!ownAddress || addressText(from.sin6_addr) != *ownAddress))
            break;
    }
    ::close(fd);
}

} // namespace

std::optional<QList<NeighborEntry>> readNeighborTable()
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return std::nullopt;
    struct {
        nlmsghdr header;
        ndmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ndm_family = AF_INET6;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return std::nullopt;
    }
    QList<NeighborEntry> entries;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        const ssize_t length = recv(fd, buffer, sizeof buffer, 0);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        int remaining = int(length);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, remaining);
             message = NLMSG_NEXT(message, remaining)) {
            if (message->nlmsg_type == NLMSG_DONE) {
                ::close(fd);
                return entries;
            }
            if (message->nlmsg_type == NLMSG_ERROR) {
                ::close(fd);
                return std::nullopt;
            }
            if (message->nlmsg_type != RTM_NEWNEIGH)
                continue;
            const auto* neighbour = static_cast<const ndmsg*>(NLMSG_DATA(message));
            if (neighbour->ndm_family != AF_INET6)
                continue;
            int attributesLength = int(message->nlmsg_len) - int(NLMSG_LENGTH(sizeof(ndmsg)));
            NeighborEntry entry{neighbour->ndm_ifindex, QString(), neighbour->ndm_state};
            for (auto* attribute = reinterpret_cast<rtattr*>(
                     reinterpret_cast<char*>(const_cast<ndmsg*>(neighbour)) + NLMSG_ALIGN(sizeof(ndmsg)));
                 RTA_OK(attribute, attributesLength); attribute = RTA_NEXT(attribute, attributesLength)) {
                if (attribute->rta_type == NDA_DST && RTA_PAYLOAD(attribute) == sizeof(in6_addr)) {
                    in6_addr address;
                    std::memcpy(&address, RTA_DATA(attribute), sizeof address);
                    entry.address = addressText(address);
                } else if (attribute->rta_type == NDA_LLADDR && RTA_PAYLOAD(attribute) > 0
                           && RTA_PAYLOAD(attribute) <= 32) {
                    const auto* bytes = static_cast<const unsigned char*>(RTA_DATA(attribute));
                    QStringList parts;
                    for (size_t i = 0; i < RTA_PAYLOAD(attribute); ++i)
                        parts << QStringLiteral("%1").arg(uint(bytes[i]), 2, 16, QLatin1Char('0'));
                    entry.linkLayerAddress = parts.join(QLatin1Char(':'));
                } else if (attribute->rta_type == NDA_CACHEINFO && RTA_PAYLOAD(attribute) >= sizeof(nda_cacheinfo)) {
                    nda_cacheinfo info;
                    std::memcpy(&info, RTA_DATA(attribute), sizeof info);
                    entry.confirmedTicksAgo = qint64(info.ndm_confirmed);
                }
            }
            if (!entry.address.isEmpty())
                entries.append(entry);
        }
    }
}

std::optional<QString> pickNeighbor(const QList<NeighborEntry>& table, int interfaceIndex,
                                    const std::optional<QString>& ownAddress)
{
    for (const NeighborEntry& entry : table) {
        if (entry.interfaceIndex != interfaceIndex)
            continue;
        // Permanent entries are the host's own; incomplete and failed ones never answered.
        if (entry.state & (NUD_PERMANENT | NUD_NOARP | NUD_INCOMPLETE | NUD_FAILED))
            continue;
        if (!entry.address.startsWith(QLatin1String("fe80:")))
            continue;
        if (ownAddress && entry.address == *ownAddress)
            continue;
        return entry.address;
    }
    return std::nullopt;
}

} // namespace LinkLocalNetwork

QList<LinkLocalInterface> linkLocalInterfaces()
{
    QList<LinkLocalInterface> result;
    LinkLocalNetwork::IfAddrs addrs;
    for (ifaddrs* entry = addrs.list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name || !entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET6)
            continue;
        const QString name = QString::fromLocal8Bit(entry->ifa_name);
        const bool taken = std::any_of(result.cbegin(), result.cend(),
                                       [&name](const LinkLocalInterface& known) { return known.name == name; });
        if (taken)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
        if (!LinkLocalNetwork::isLinkLocal(address->sin6_addr.s6_addr))
            continue;
        result.append({name, LinkLocalNetwork::addressText(address->sin6_addr), address->sin6_scope_id});
    }
    return result;
}

std::optional<QString> macAddress(const QString& interfaceName)
{
    LinkLocalNetwork::IfAddrs addrs;
    const QByteArray name = interfaceName.toLocal8Bit();
    for (ifaddrs* entry = addrs.list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name || !entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || name != entry->ifa_name)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen < 6)
            continue;
        QStringList bytes;
        for (int i = 0; i < 6; ++i)
            bytes << QStringLiteral("%1").arg(uint(link->sll_addr[i]), 2, 16, QLatin1Char('0'));
        return bytes.join(QLatin1Char(':'));
    }
    return std::nullopt;
}

std::optional<QString> linkLocalNeighbors(const QString& interfaceName)
{
    const QByteArray name = interfaceName.toLocal8Bit();
    const int index = int(if_nametoindex(name.constData()));
    if (index == 0)
        return std::nullopt;
    const std::optional<QString> own = LinkLocalNetwork::ownLinkLocalAddress(interfaceName);
    if (auto table = LinkLocalNetwork::readNeighborTable()) {
        if (auto found = LinkLocalNetwork::pickNeighbor(*table, index, own))
            return found;
    }
    LinkLocalNetwork::wakeLink(index, own);
    if (auto table = LinkLocalNetwork::readNeighborTable())
        return LinkLocalNetwork::pickNeighbor(*table, index, own);
    return std::nullopt;
}

} // namespace orvex
