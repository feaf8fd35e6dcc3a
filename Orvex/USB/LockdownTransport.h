// How a lockdown-protocol connection to a device port is opened; implemented over usbmuxd for USB devices, and by
// fakes in tests.
#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

class LockdownTransport {
public:
    static constexpr double kDefaultConnectTimeout = 5.0;

    virtual ~LockdownTransport() = default;

    // A connected, blocking socket descriptor to `port` of the device; the caller owns it. Throws the transport's
    // own error.
    virtual QCoro::Task<int> connect(quint16 port, double timeoutSeconds = kDefaultConnectTimeout) = 0;
    // For log lines ("usbmuxd" for the usbmuxd transport).
    virtual QString name() const = 0;
    // The host's system BUID as the transport's daemon knows it, when it has one; pairing falls back to the one
    // kept in "lockdown-state.plist".
    virtual QCoro::Task<std::optional<QString>> systemBUID(double timeoutSeconds = kDefaultConnectTimeout)
    {
        (void)timeoutSeconds;
        co_return std::nullopt;
    }
};

} // namespace orvex
