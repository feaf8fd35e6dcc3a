// Finding a USB-attached iPhone or iPad at an IPv6 link-local address: the host's neighbour table (rtnetlink) gives
// the candidates, a plain TCP connect to the device's pairing port tells which one answers. Every call blocks for
// at most about a second and keeps no state, so callers run them off the GUI thread.
#pragma once

#include "Orvex/Tunnels/LinkLocalNetwork.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace orvex {

namespace LinkLocalNeighbors {

struct Candidate {
    QString interfaceName;
    QString address; // without a zone
    bool operator==(const Candidate&) const = default;
};

// The port probed on each candidate, and how long a probe may take.
inline constexpr quint16 kProbePort = 49152;
inline constexpr int kProbeTimeoutMs = 1000;

// Where a USB-attached device may answer. Every Mac, iPhone or iPad on the user's home network listens on the
// probe port too, so a neighbour is a candidate only on the device's own link: the interface discovery ties to the
// device when it knows one, else any interface whose driver is a USB network link (never a LAN or Wi-Fi one).
struct LinkScope {
    std::optional<QString> deviceInterface;
    // Links discovery ties to other devices: never this device's.
    QSet<QString> otherDevicesInterfaces;
    // Tests point this at a fake tree.
    QString sysfsRoot = QStringLiteral("/sys");
};

// Whether the interface's driver is one of the USB network-link drivers (ipheth, cdc_ncm, ...) on the USB bus,
// from sysfs: class/net/<name>/device/driver and .../device/subsystem.
bool isUSBNetworkLink(const QString& interfaceName, const QString& sysfsRoot = QStringLiteral("/sys"));

// Whether the first octet of a link-layer address text has the locally-administered bit (0x02): a device's end of
// a USB network link has such an address, a vendor's network card does not.
bool isLocallyAdministeredMAC(const QString& linkLayerAddress);

// The usable link-local neighbours of `table` within `scope`, not on loopback or `excluded`, freshest first.
// `nameOfInterface` maps a table's interface index to its name (empty when there is none).
QList<Candidate> candidatesFrom(const QList<LinkLocalNetwork::NeighborEntry>& table, const LinkScope& scope,
                                const QString& excluded,
                                const std::function<QString(int interfaceIndex)>& nameOfInterface,
                                const std::function<bool(const QString& interfaceName)>& isUSBLink);

// The same, from the kernel's neighbour table.
QList<Candidate> readCandidates(const LinkScope& scope, const QString& excluded);

// Tries every candidate at once and waits at most `timeoutMs`; the index of the first candidate in list order that
// accepted a TCP connection on `port`, or nothing.
std::optional<qsizetype> firstAccepting(const QList<Candidate>& candidates, quint16 port,
                                        int timeoutMs = kProbeTimeoutMs);

// The interface (not the address) of another USB link than `excluded` on which a neighbour accepts on the pairing
// port: the device answering on a second link of its own.
std::optional<QString> findReachableNeighbor(const QString& excluded, const LinkScope& scope = {});

// "fe80::…%interface" at which the device answers: a neighbour on its link that accepts on the pairing port, else
// the neighbour on the device's own network interface when discovery knows it.
std::optional<QString> findUSBRSDHost(const QString& udid,
                                      const std::function<std::optional<QString>(const QString&)>& findNetworkInterface,
                                      const LinkScope& scope = {});

} // namespace LinkLocalNeighbors

} // namespace orvex
