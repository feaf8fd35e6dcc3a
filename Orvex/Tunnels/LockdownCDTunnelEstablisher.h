// The CoreDeviceProxy road to an iPhone or iPad on USB through lockdown alone: pair record (pairing over USB when
// there is none), lockdown session, the CoreDeviceProxy service, its TLS stream and CDTunnel handshake, then a
// packet transport and a started user-space TCP proxy. Recovers once from a device that no longer trusts the
// stored pairing ("InvalidHostID").
#pragma once

#include "Orvex/Platform/Clock.h"
#include "Orvex/Tunnels/CoreDeviceProxyTunnel.h"
#include "Orvex/Tunnels/TunnelInfo.h"
#include "Orvex/USB/LockdownPairRecord.h"
#include "Orvex/USB/LockdownPairing.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

class LockdownTransport;
class LogStore;

namespace LockdownCDTunnelEstablisher {

inline constexpr quint16 kLockdownPort = 62078;
inline constexpr const char* kServiceName = "com.apple.internal.devicecompute.CoreDeviceProxy";

struct EstablishResult {
    TunnelInfo info;
    std::shared_ptr<CoreDeviceProxyTunnel> tunnelObject;
    std::optional<QString> deviceName;
};

struct ProxyService {
    LockdownPairRecord pairRecord;
    quint16 port = 0;
    bool useSSL = false;
    std::optional<QString> deviceName;
};

struct Options {
    // Each lockdown exchange and each step of the tunnel's set-up.
    double timeoutSeconds = 10.0;
    // Pause after the CDTunnel handshake before the first packet.
    double settleSeconds = 0.2;
    LockdownPairingOptions pairing;
    Clock* clock = nullptr; // the system clock when null
};

// The whole road; on success the I/O thread and the proxy's dispatch already run. Throws the failing step's error
// (LockdownError, the transport's own, or a pairing failure); whatever the call opened is closed on failure.
QCoro::Task<EstablishResult> establish(QString udid, LockdownTransport& transport, QPointer<LogStore> logStore,
                                       Options options = {});

// The lockdown half: pair record, session, device name, StartService. Every lockdown connection it opens is
// closed before it returns.
QCoro::Task<ProxyService> startProxyService(QString udid, LockdownTransport& transport, QPointer<LogStore> logStore,
                                            Options options = {});

} // namespace LockdownCDTunnelEstablisher
} // namespace orvex
