// Device services reached through lockdown on USB for the pairing code: a lockdown session with the stored lockdown
// pair record, StartService, then a connection to the port it names, with TLS under the same host identity when the
// device asks for it. It never pairs lockdown itself: it is used once a USB session stands, so no trust prompt can
// come from it.
#pragma once

#include "Orvex/Pairing/LockdownRemotePairing.h"
#include "Orvex/Platform/Clock.h"

#include <QString>

namespace orvex {

class LockdownTransport;

class LockdownServiceConnector final : public TrustedServiceConnector {
public:
    static constexpr double kDefaultTimeout = 10.0;

    // `transport` must outlive every openService call.
    LockdownServiceConnector(QString udid, LockdownTransport& transport, Clock& clock = Clock::system(),
                             double timeoutSeconds = kDefaultTimeout);

    // Throws LockdownError: lockdownErrorResponse with the device's answer when it refuses the session or the
    // service (a device without the service says so here), pairRecordStoreFailed without a stored lockdown record,
    // the TLS and transport failures of the service connection.
    QCoro::Task<std::shared_ptr<ByteStream>> openService(QString serviceName) override;

private:
    QString m_udid;
    LockdownTransport& m_transport;
    Clock& m_clock;
    double m_timeout;
};

} // namespace orvex
