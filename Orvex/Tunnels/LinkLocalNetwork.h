// The host's IPv6 link-local side of a USB-attached iPhone or iPad: which interfaces have a link-local address, the
// hardware address of one interface, and the link-local address of the neighbour at the other end of it. Each call
// blocks (the neighbour lookup may wake the link with one multicast echo request) and keeps no state, so callers
// run them off the GUI thread.
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace orvex {

struct LinkLocalInterface {
    QString name;    // "en5"
    QString address; // "fe80::1c2b:3aff:fe4d:5e6f", without a zone
    quint32 scopeID = 0;
    bool operator==(const LinkLocalInterface&) const = default;
};

// One link-local triple per interface name, in the system's order of interface addresses: the first link-local
// address of each. Empty when nothing qualifies or the list cannot be read.
QList<LinkLocalInterface> linkLocalInterfaces();

// "ac:de:48:00:11:22" for the interface of exactly this name, when it has a hardware address of at least 6 bytes.
std::optional<QString> macAddress(const QString& interfaceName);

// The link-local address (no zone) of a neighbour on the interface of exactly this name, other than the host's own.
// Reads the kernel's neighbour table; when it holds none, sends one echo request to the all-nodes group on that link,
// waits briefly for answers and reads the table again.
std::optional<QString> linkLocalNeighbors(const QString& interfaceName);

namespace LinkLocalNetwork {

// fe80::/10.
bool isLinkLocal(const quint8 address[16]);

struct NeighborEntry {
    int interfaceIndex = 0;
    QString address;
    quint16 state = 0; // NUD_* bits
    QString linkLayerAddress; // "02:11:22:33:44:55", empty when the entry has none (unresolved)
    // Clock ticks since the neighbour last confirmed it is there; smaller is fresher. -1 when not reported.
    qint64 confirmedTicksAgo = -1;
};
// The kernel's IPv6 neighbour table over rtnetlink; nothing when it cannot be read.
std::optional<QList<NeighborEntry>> readNeighborTable();
// The first link-local entry of the interface that is a neighbour that answered or may answer (not the host's own
// permanent entry, not an unresolved or failed one) and differs from `ownAddress`.
std::optional<QString> pickNeighbor(const QList<NeighborEntry>& table, int interfaceIndex,
                                    const std::optional<QString>& ownAddress);
// How long the wake-up echo request waits for answers.
inline constexpr int kEchoWaitMs = 1000;

} // namespace LinkLocalNetwork

} // namespace orvex
