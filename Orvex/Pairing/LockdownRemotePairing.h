// The Wi-Fi pair record made over a USB connection that lockdown already trusts. The device's
// "com.apple.dt.remotepairingdeviced.lockdown" service speaks the same remote-pairing conversation as its network
// pairing service ("RPPairing" frames: handshake, pair setup, pair verify) but makes no tunnel, and its pair setup
// asks nobody at the device: the lockdown pairing already vouched for this computer. The record it leaves is the one
// the Wi-Fi tunnels verify with. This is the road on Linux, where usbmuxd brings up no USB network link to reach
// the device's pairing port.
#pragma once

#include "Orvex/Pairing/PairRecord.h"
#include "Orvex/Platform/ByteStream.h"
#include "Orvex/Platform/Clock.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

class LogStore;

// Opens connections to a device service over a road that is already trusted (on USB: a lockdown session and its
// StartService). The road implements it; the pairing code only talks over what it hands out.
class TrustedServiceConnector {
public:
    virtual ~TrustedServiceConnector() = default;
    // A new connection to `serviceName`. Throws the road's own error, also when the device does not offer the
    // service.
    virtual QCoro::Task<std::shared_ptr<ByteStream>> openService(QString serviceName) = 0;
};

class LockdownRemotePairing {
public:
    static constexpr const char* serviceName = "com.apple.dt.remotepairingdeviced.lockdown";

    LockdownRemotePairing(TrustedServiceConnector& connector, QString udid, QPointer<LogStore> logStore = {},
                          Clock& clock = Clock::system());

    // The pairing session's reply and consent time-outs (its own defaults unless set).
    void setTimeouts(double replySeconds, double consentSeconds);

    // Pair setup on one connection, then pair verify of the new record on a second one, as the device commits a
    // new pairing only when the connection that made it ends. Returns the saved record. Throws iOSDeviceError
    // (pairingRejected, srpHandshakeFailed; pairingNeedsReconnect when the device does not accept the record it
    // just made, which is then deleted), the connector's errors and the connection's.
    QCoro::Task<PairRecord> makeRecord();

private:
    QCoro::Task<std::shared_ptr<ByteStream>> open();

    TrustedServiceConnector& m_connector;
    QString m_udid;
    QPointer<LogStore> m_logStore;
    Clock& m_clock;
    std::optional<std::pair<double, double>> m_timeouts;
};

} // namespace orvex
