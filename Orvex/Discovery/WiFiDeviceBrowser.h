// Finds iPhones and iPads that offer remote pairing on the local network ("_remotepairing._tcp"), resolves each to
// an address and port, and names the address by reverse DNS: the only identity a Wi-Fi device shows before a
// connection is made.
#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

namespace orvex {

class WiFiDeviceBrowser {
public:
    struct Result {
        QString serviceIdentifier; // the Bonjour service instance name
        QString hostname;          // reverse DNS of `host`, or `host` itself when the lookup gives nothing
        QString host;              // "192.168.1.20", "fe80::1%wlan0", or the host name the resolver gave
        quint16 port = 0;
        QString interfaceName; // the first interface of the result that is not excluded
        bool operator==(const Result&) const = default;
    };
};

} // namespace orvex
