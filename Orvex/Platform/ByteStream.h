// One byte-stream interface under the device-service conversations: implemented by a plain socket and by the
// user-space TCP session inside a tunnel, so RemoteXPC and DTX run unchanged over either.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Completes when the bytes are accepted by the transport; throws (the implementation's error type) when the
    // stream is closed or fails.
    virtual QCoro::Task<> write(QByteArray data) = 0;

    // Up to maxLength bytes (at least one); an empty result means the peer closed the stream. Throws TimeoutError
    // (or the implementation's error) when nothing arrives within timeoutSeconds.
    virtual QCoro::Task<QByteArray> read(qsizetype maxLength, std::optional<double> timeoutSeconds) = 0;

    // Closes both directions; idempotent. Pending reads end with an empty result.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // For log lines: "[fd00::1]:49152" or similar.
    virtual QString peerDescription() const = 0;
};

} // namespace orvex
