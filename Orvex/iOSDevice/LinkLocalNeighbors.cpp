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

#include <vector>

namespace orvex::LinkLocalNeighbors {

QList<Candidate> readCandidates(const QString& excluded)
{
    QList<Candidate> candidates;
    const std::optional<QList<LinkLocalNetwork::NeighborEntry>> table = LinkLocalNetwork::readNeighborTable();
    if (!table)
        return candidates;
    // A device's entry may have gone stale since it last spoke; the probe tells whether it still answers.
    constexpr quint16 usable = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE;
    for (const LinkLocalNetwork::NeighborEntry& entry : *table) {
        if (!(entry.state & usable) || (entry.state & (NUD_PERMANENT | NUD_NOARP)))
            continue;
        if (!entry.address.startsWith(QLatin1String("fe80:"), Qt::CaseInsensitive))
            continue;
        char name[IF_NAMESIZE] = {};
        if (!if_indextoname(unsigned(entry.interfaceIndex), name))
            continue;
        const QString interfaceName = QString::fromLatin1(name);
        if (interfaceName == QLatin1String("lo") || interfaceName == excluded)
            continue;
        const QString address = entry.address.section(QLatin1Char('%'), 0, 0);
        const Candidate candidate{interfaceName, address};
        if (!candidates.contains(candidate))
            candidates.append(candidate);
    }
    return candidates;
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

std::optional<QString> findReachableNeighbor(const QString& excluded)
{
    const QList<Candidate> candidates = readCandidates(excluded);
    if (candidates.isEmpty())
        return std::nullopt;
    if (const std::optional<qsizetype> index = firstAccepting(candidates, kProbePort))
        return candidates[*index].interfaceName;
    return std::nullopt;
}

std::optional<QString> findUSBRSDHost(const QString& udid,
                                      const std::function<std::optional<QString>(const QString&)>& findNetworkInterface)
{
    const QList<Candidate> candidates = readCandidates(QString());
    if (!candidates.isEmpty()) {
        if (const std::optional<qsizetype> index = firstAccepting(candidates, kProbePort)) {
            const QString host = candidates[*index].address + QLatin1Char('%') + candidates[*index].interfaceName;
            qCInfo(lcDevice, "[USB RSD] connect probe 命中 bridge：%s", qUtf8Printable(host));
            return host;
        }
    }
    if (!udid.isEmpty() && findNetworkInterface) {
        if (const std::optional<QString> interfaceName = findNetworkInterface(udid)) {
            if (const std::optional<QString> address = linkLocalNeighbors(*interfaceName)) {
                const QString host = *address + QLatin1Char('%') + *interfaceName;
                qCInfo(lcDevice, "[USB RSD] IOKit mapping 命中：UDID=%s… → %s", qUtf8Printable(udid.left(8)),
                       qUtf8Printable(host));
                return host;
            }
        }
    }
    return std::nullopt;
}

} // namespace orvex::LinkLocalNeighbors
