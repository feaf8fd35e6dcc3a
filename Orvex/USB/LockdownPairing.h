// Pairing with a device over USB through lockdown when no pair record exists: the host makes its own root, host and
// device certificates, sends Pair, waits while the device shows "Trust This Computer?", and keeps the record.
#pragma once

#include "Orvex/Platform/Clock.h"
#include "Orvex/USB/LockdownPairRecord.h"
#include "Orvex/USB/LockdownTransport.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace orvex {

struct LockdownPairingOptions {
    // How long the user has to answer the trust prompt (and to unlock a locked device).
    double userTrustTimeoutSeconds = 120.0;
    // Pause between Pair requests while the prompt is pending.
    double pollIntervalSeconds = 1.0;
    // Each single lockdown exchange.
    double exchangeTimeoutSeconds = 10.0;
    Clock* clock = nullptr; // the system clock when null
};

// The stored record of the UDID, or a new one made by pairing over `transport` (the user must trust the computer on
// the device). Failures are LockdownError (selfPairUserDeclined, selfPairTimedOut, selfPairDeviceLocked,
// selfPairFailed, lockdownErrorResponse, invalidUDID, ...) or the transport's own error.
QCoro::Task<LockdownPairRecord> ensurePairRecord(QString udid, LockdownTransport& transport,
                                                 LockdownPairingOptions options = {});

// Always pairs anew (replacing a stored record on success).
QCoro::Task<LockdownPairRecord> selfPair(QString udid, LockdownTransport& transport,
                                         LockdownPairingOptions options = {});

} // namespace orvex
