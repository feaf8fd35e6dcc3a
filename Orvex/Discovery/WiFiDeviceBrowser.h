// Finds iPhones and iPads that offer remote pairing on the local network ("_remotepairing._tcp") through the
// system's mDNS daemon, resolves each to an address and port, and names the address: the only identity a Wi-Fi
// device shows before a connection is made. One browser serves one call of discover().
#pragma once

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"

#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {

class WiFiDeviceBrowser {
public:
    struct Result {
        QString serviceIdentifier; // the Bonjour service instance name
        QString hostname;          // the device's host name ("Johns-iPhone.local"), else `host`
        QString host;              // "192.168.1.20", "fe80::1%wlan0"
        quint16 port = 0;
        QString interfaceName; // the first interface of the result that is not excluded
        bool operator==(const Result&) const = default;
    };

    static constexpr char serviceType[] = "_remotepairing._tcp";
    // How long one resolution may take, and when a browser that is still not ready is built anew (once).
    static constexpr double kResolveTimeout = 3.0;
    static constexpr double kSelfHealDelay = 2.0;

    explicit WiFiDeviceBrowser(Clock& clock = Clock::system()) : m_clock(clock) {}

    // Browses every interface but the excluded ones for `timeoutSeconds` and returns one result per host name
    // (the last resolution wins). Never fails: no daemon, or a browser that fails, ends the scan at once with what
    // was found so far.
    QCoro::Task<QList<Result>> discover(QSet<QString> excludedInterfaces, double timeoutSeconds);

private:
    Clock& m_clock;
    Serializer m_serial;
};

// The host name of an IPv6 address text ("fe80::1%wlan0": the zone becomes the scope), or none when it is not an
// IPv6 address or nothing answers. Blocking.
std::optional<QString> reverseDNSLookup(const QString& address);

} // namespace orvex
