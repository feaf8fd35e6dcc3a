// Finds one device's "_remotepairing._tcp" service on the local link and gives what its pairing connection needs:
// the address scoped with an interface name ("fe80::…%en5"), the port and the TXT entries (the device's
// "identifier" among them). Make one per search; how long to wait for it is the caller's choice.
#pragma once

#include "Orvex/Pairing/DNSSDCLIBrowser.h"
#include "Orvex/Platform/Async.h"

#include <optional>

namespace orvex {

class RemotePairingBrowser {
public:
    using Result = DNSSDCLIBrowser::FoundService;
    static constexpr char serviceType[] = "_remotepairing._tcp";

    // Without a host name the first device to answer is taken. Throws iOSDeviceError.mdnsDiscoveryFailed when
    // nothing (or not the wanted device) answers, and when the mDNS daemon is not there.
    QCoro::Task<Result> findDevice(QString interfaceName, std::optional<QString> wantedHostName = std::nullopt);

private:
    Serializer m_serial;
};

} // namespace orvex
