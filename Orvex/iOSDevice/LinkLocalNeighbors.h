// Finding a USB-attached iPhone or iPad at an IPv6 link-local address: the host's neighbour table (rtnetlink) gives
// the candidates, a plain TCP connect to the device's pairing port tells which one answers. Every call blocks for
// at most about a second and keeps no state, so callers run them off the GUI thread.
#pragma once

#include <QList>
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

// Link-local neighbours that answered lately (or may answer), not on loopback, not on `excluded`, not permanent.
QList<Candidate> readCandidates(const QString& excluded);

// Tries every candidate at once and waits at most `timeoutMs`; the index of the first candidate in list order that
// accepted a TCP connection on `port`, or nothing.
std::optional<qsizetype> firstAccepting(const QList<Candidate>& candidates, quint16 port,
                                        int timeoutMs = kProbeTimeoutMs);

// The interface (not the address) on which a neighbour other than on `excluded` accepts on the pairing port.
std::optional<QString> findReachableNeighbor(const QString& excluded);

// "fe80::…%interface" at which the device answers: a neighbour that accepts on the pairing port, else the neighbour
// on the device's own network interface when discovery knows it.
std::optional<QString> findUSBRSDHost(const QString& udid,
                                      const std::function<std::optional<QString>(const QString&)>& findNetworkInterface);

} // namespace LinkLocalNeighbors

} // namespace orvex
