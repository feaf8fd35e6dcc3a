// Scans the local network for devices that offer manual (Wi-Fi) pairing ("_remotepairing-manual-pairing._tcp" in
// "local.") for a fixed time and returns every one it could resolve: the address to dial, the port, the interface
// it was seen on and its identifiers. A scan always lasts its time unless the browse fails, and never fails.
#pragma once

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"

#include <QList>
#include <QSet>
#include <QString>

namespace orvex {

class ManualPairingBrowser {
public:
    struct Result {
        QString host; // an IPv6 address always carries "%" and an interface name
        quint16 port = 0;
        QString interfaceName;
        QString identifier; // the TXT "identifier", else the instance name
        QString hostname;   // the service instance name
        bool operator==(const Result&) const = default;
    };

    static constexpr char serviceType[] = "_remotepairing-manual-pairing._tcp";
    static constexpr char domain[] = "local";
    // A browser not ready by then is replaced once.
    static constexpr double selfHealDelay = 2.0;
    // How long one service may take to resolve before it is left out.
    static constexpr double resolveTimeout = 3.0;

    explicit ManualPairingBrowser(Clock& clock = Clock::system()) : m_clock(clock) {}

    // Services seen only on `excludedInterfaces` are ignored. The results come in no particular order, one per
    // instance name (the latest resolution wins).
    QCoro::Task<QList<Result>> discover(QSet<QString> excludedInterfaces, double timeoutSeconds);

private:
    Clock& m_clock;
    Serializer m_serial;
};

} // namespace orvex
