// What every road into an iOS device hands back once its tunnel stands: where the device's services are addressed,
// its Remote Service Discovery port, the kind of tunnel, and the user-space TCP proxy of a packet-carrying tunnel.
#pragma once

#include <QString>

#include <memory>

namespace orvex {

class TunnelTCPProxy;

struct TunnelInfo {
    enum class TunnelType { quic, tcpPSKTLS, system };

    QString innerAddress;
    quint16 rsdPort = 0;
    TunnelType tunnelType = TunnelType::quic;
    // Shared with the tunnel's owner: a copy does not keep the tunnel open, only the owner's close stops it.
    std::shared_ptr<TunnelTCPProxy> proxy;

    // Connections to the device's services must go through proxy->connect.
    bool usesProxy() const { return tunnelType == TunnelType::tcpPSKTLS && proxy != nullptr; }

    bool operator==(const TunnelInfo&) const = default;

    // The name log lines give the type.
    static QString logName(TunnelType type)
    {
        switch (type) {
        case TunnelType::quic:
            return QStringLiteral("QUIC");
        case TunnelType::tcpPSKTLS:
            return QStringLiteral("TCP+PSK-TLS");
        case TunnelType::system:
            return QStringLiteral("System");
        }
        return {};
    }
};

} // namespace orvex
