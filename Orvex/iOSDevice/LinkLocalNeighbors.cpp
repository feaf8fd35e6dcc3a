// Neighbour candidates from rtnetlink and parallel connect probes.
#include "Orvex/iOSDevice/LinkLocalNeighbors.h"

#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Tunnels/LinkLocalNetwork.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/neighbour.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <limits>

#include <vector>

namespace orvex::LinkLocalNeighbors {

namespace {

// The kernel drivers of USB network links: an iPhone's or iPad's tethering (ipheth), its NCM link for developer
// services (cdc_ncm) and the other CDC and RNDIS classes a USB gadget may present.
const QSet<QString>& usbNetworkDrivers()
{
    static const QSet<QString> drivers{QStringLiteral("ipheth"),     QStringLiteral("cdc_ncm"),
                                       QStringLiteral("cdc_ether"),  QStringLiteral("rndis_host"),
                                       QStringLiteral("cdc_eem"),    QStringLiteral("cdc_subset"),
                                       QStringLiteral("cdc_mbim")};
    return drivers;
}

QString linkTargetName(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return {};
    return QFileInfo(info.symLinkTarget()).fileName();
}

} // namespace

bool isUSBNetworkLink(const QString& interfaceName, const QString& sysfsRoot)
{
    // A kernel interface name is one path element; anything else never names one.
    if (interfaceName.isEmpty() || interfaceName.contains(QLatin1Char('/')) || interfaceName == QLatin1String(".")
        || interfaceName == QLatin1String(".."))
        return false;
    const QString device = sysfsRoot + QStringLiteral("/class/net/") + interfaceName + QStringLiteral("/device");
    return usbNetworkDrivers().contains(linkTargetName(device + QStringLiteral("/driver")))
           && linkTargetName(device + QStringLiteral("/subsystem")) == QLatin1String("usb");
}

bool isLocallyAdministeredMAC(const QString& linkLayerAddress)
{
    const QStringList groups = linkLayerAddress.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (groups.isEmpty() || groups.first().size() > 2)
        return false;
    bool ok = false;
    const uint first = groups.first().toUInt(&ok, 16);
    return ok && (first & 0x02) != 0;
}

QList<Candidate> candidatesFrom(const QList<LinkLocalNetwork::NeighborEntry>& table, const LinkScope& scope,
                                const QString& excluded, const std::function<QString(int)>& nameOfInterface,
                                const std::function<bool(const QString&)>& isUSBLink)
{
    struct Ranked {
        Candidate candidate;
        qint64 age;
    };
    QList<Ranked> ranked;
    QHash<QString, bool> usbLinks; // one sysfs look per interface
    // A device's entry may have gone stale since it last spoke; the probe tells whether it still answers.
    constexpr quint16 usable = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE;
    for (const LinkLocalNetwork::NeighborEntry& entry : table) {
        if (!(entry.state & usable) || (entry.state & (NUD_PERMANENT | NUD_NOARP)))
            continue;
        if (!entry.address.startsWith(QLatin1String("fe80:"), Qt::CaseInsensitive))
            continue;
        if (!isLocallyAdministeredMAC(entry.linkLayerAddress))
            continue;
        const QString interfaceName = nameOfInterface(entry.interfaceIndex);
        if (interfaceName.isEmpty() || interfaceName == QLatin1String("lo") || interfaceName == excluded)
            continue;
        if (scope.deviceInterface) {
            if (interfaceName != *scope.deviceInterface)
                continue;
        } else {
            if (scope.otherDevicesInterfaces.contains(interfaceName))
                continue;
            auto known = usbLinks.constFind(interfaceName);
            if (known == usbLinks.constEnd())
                known = usbLinks.insert(interfaceName, isUSBLink(interfaceName));
            if (!*known)
                continue;
        }
        const Candidate candidate{interfaceName, entry.address.section(QLatin1Char('%'), 0, 0)};
        const bool seen = std::any_of(ranked.cbegin(), ranked.cend(),
                                      [&](const Ranked& other) { return other.candidate == candidate; });
        if (!seen)
            ranked.append({candidate, entry.confirmedTicksAgo < 0 ? std::numeric_limits<qint64>::max()
                                                                 : entry.confirmedTicksAgo});
    }
    // The neighbour that spoke last is the likeliest to be the device that was just plugged in.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.age < b.age; });
    QList<Candidate> candidates;
    for (const Ranked& entry : ranked)
        candidates.append(entry.candidate);
    return candidates;
}

QList<Candidate> readCandidates(const LinkScope& scope, const QString& excluded)
{
    const std::optional<QList<LinkLocalNetwork::NeighborEntry>> table = LinkLocalNetwork::readNeighborTable();
    if (!table)
        return {};
    const auto nameOf = [](int index) {
        char name[IF_NAMESIZE] = {};
        if (index <= 0 || !if_indextoname(unsigned(index), name))
            return QString();
        return QString::fromLatin1(name);
    };
    const QString sysfsRoot = scope.sysfsRoot;
    return candidatesFrom(*table, scope, excluded, nameOf,
                          [&sysfsRoot](const QString& name) { return isUSBNetworkLink(name, sysfsRoot); });
}

std::optional<qsizetype> firstAccepting(const QList<Candidate>& candidates, quint16 port, int timeoutMs)
{
    struct Probe {
        int fd = -1;
        bool done = false;
        bool accepted = false;
    };
    std::vector<Probe> probes(size_t(candidates.size()));
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        Probe& probe = probes[size_t(i)];
        probe.done = true;
        sockaddr_in6 target{};
        target.sin6_family = AF_INET6;
        target.sin6_port = htons(port);
        target.sin6_scope_id = if_nametoindex(candidates[i].interfaceName.toLatin1().constData());
        if (target.sin6_scope_id == 0
            || inet_pton(AF_INET6, candidates[i].address.toLatin1().constData(), &target.sin6_addr) != 1)
            continue;
        const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
            probe.accepted = true;
            ::close(fd);
            continue;
        }
        if (errno != EINPROGRESS) {
            ::close(fd);
            continue;
        }
        probe.fd = fd;
        probe.done = false;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        std::vector<pollfd> waiting;
        std::vector<size_t> owners;
        for (size_t i = 0; i < probes.size(); ++i) {
            if (!probes[i].done) {
                waiting.push_back(pollfd{probes[i].fd, POLLOUT, 0});
                owners.push_back(i);
            }
        }
        const qint64 left = timeoutMs - elapsed.elapsed();
        if (waiting.empty() || left <= 0)
            break;
        const int ready = poll(waiting.data(), nfds_t(waiting.size()), int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        for (size_t k = 0; k < waiting.size(); ++k) {
            if (!waiting[k].revents)
                continue;
            Probe& probe = probes[owners[k]];
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(probe.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            probe.accepted = error == 0;
            probe.done = true;
            ::close(probe.fd);
            probe.fd = -1;
        }
        // The earliest candidate decides as soon as everything before it is settled.
        bool settled = true;
        for (const Probe& probe : probes) {
            if (!probe.done) {
                settled = false;
                break;
            }
            if (probe.accepted)
                break;
        }
        if (settled)
            break;
    }
    std::optional<qsizetype> winner;
    for (size_t i = 0; i < probes.size(); ++i) {
        if (probes[i].fd >= 0)
            ::close(probes[i].fd);
        if (!winner && probes[i].done && probes[i].accepted)
            winner = qsizetype(i);
    }
    return winner;
}

std::optional<QString> findReachableNeighbor(const QString& excluded, const LinkScope& scopeIn)
{
    // Another link than the device's own: only a USB link that no other device is tied to.
    LinkScope scope = scopeIn;
    scope.deviceInterface.reset();
    const QList<Candidate> candidates = readCandidates(scope, excluded);
    if (candidates.isEmpty())
        return std::nullopt;
    if (const std::optional<qsizetype> index = firstAccepting(candidates, kProbePort))
        return candidates[*index].interfaceName;
    return std::nullopt;
}

std::optional<QString> findUSBRSDHost(const QString& udid,
                                      const std::function<std::optional<QString>(const QString&)>& findNetworkInterface,
                                      const LinkScope& scopeIn)
{
    LinkScope scope = scopeIn;
    if (!scope.deviceInterface && !udid.isEmpty() && findNetworkInterface)
        scope.deviceInterface = findNetworkInterface(udid);
    const QList<Candidate> candidates = readCandidates(scope, QString());
    if (!candidates.isEmpty()) {
        if (const std::optional<qsizetype> index = firstAccepting(candidates, kProbePort)) {
            const QString host = candidates[*index].address + QLatin1Char('%') + candidates[*index].interfaceName;
            qCInfo(lcDevice, "[USB RSD] connect probe 命中 bridge：%s", qUtf8Printable(host));
            return host;
        }
    }
    if (!udid.isEmpty() && scope.deviceInterface) {
        const QString& interfaceName = *scope.deviceInterface;
        if (const std::optional<QString> address = linkLocalNeighbors(interfaceName)) {
            const QString host = *address + QLatin1Char('%') + interfaceName;
            qCInfo(lcDevice, "[USB RSD] sysfs 介面對應命中：UDID=%s… → %s", qUtf8Printable(udid.left(8)),
                   qUtf8Printable(host));
            return host;
        }
    }
    return std::nullopt;
}

} // namespace orvex::LinkLocalNeighbors
