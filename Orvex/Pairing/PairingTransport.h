// What carries a pairing session's bytes: a plain TCP connection to the device's pairing port, or a TCP session
// inside a tunnel. Shared by reference between the session and whoever opened the connection.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

class PairingTransport {
public:
    virtual ~PairingTransport() = default;

    // The peer's address for log lines, when known.
    virtual std::optional<QString> remoteAddress() const = 0;

    // Completes when the transport has taken the bytes; throws the transport's error.
    virtual QCoro::Task<> send(QByteArray data) = 0;

    // At least minLength and at most maxLength bytes from the front of what has arrived; bytes beyond that stay
    // for the next call. Throws iOSDeviceError.connectionFailed when they do not arrive within timeoutSeconds or
    // the connection ends first, and the transport's own error when it fails.
    virtual QCoro::Task<QByteArray> receive(qsizetype minLength, qsizetype maxLength, double timeoutSeconds) = 0;

    // Tears the connection down; pending and later operations fail. Idempotent.
    virtual void cancel() = 0;
};

} // namespace orvex
