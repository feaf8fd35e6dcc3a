// Remote Service Discovery: the device's identity and the ports of its services, read from its peer info over the
// USB link (sent unasked after the RemoteXPC handshake) or asked for through a tunnel with one HTTP/2 request.
#pragma once

#include "Orvex/DeviceServices/RemoteXPCConnection.h"
#include "Orvex/DeviceServices/XPCValue.h"
#include "Orvex/Platform/Clock.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace orvex {

class RemoteServiceDiscovery {
public:
    RemoteServiceDiscovery() = delete;

    struct ServiceEndpoint {
        QString name;
        quint16 port = 0;
        XPCDictionary properties;
        bool operator==(const ServiceEndpoint&) const = default;
    };

    struct DiscoveryResult {
        QString udid;
        std::optional<QString> deviceName;
        QString productType;
        QString osVersion;
        QList<ServiceEndpoint> services;
        bool operator==(const DiscoveryResult&) const = default;
        // Service name to port, as the location client takes it.
        QMap<QString, quint16> servicePorts() const;
    };

    static constexpr double peerInfoTimeout = 10.0;

    // Over the USB link; the connection comes back open for the caller (who closes it).
    static QCoro::Task<std::pair<DiscoveryResult, std::shared_ptr<RemoteXPCConnection>>>
    discoverOverUSB(QString host, quint16 port, Clock& clock = Clock::system());
    // Through a tunnel's RSD port; the request waits at most `timeoutSeconds` for its reply.
    static QCoro::Task<DiscoveryResult> discoverThroughTunnel(QString host, quint16 port, double timeoutSeconds = 10.0,
                                                              Clock& clock = Clock::system());
    static DiscoveryResult parsePeerInfo(const XPCDictionary& peerInfo);
};

} // namespace orvex
