// Byte transfer and message framing of the lockdown protocol: each message is a 4-byte big-endian length and an
// XML property list. The blocking helpers serve code that owns an I/O thread (the CoreDeviceProxy tunnel); the
// awaited ones serve LockdownClient. Every failure is a LockdownError.
#pragma once

#include "Orvex/Platform/ByteStream.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/PropertyList.h"
#include "Orvex/USB/LockdownError.h"

#include <QByteArray>

#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

class TlsSession;

// A lockdown message larger than this is refused before any allocation: real ones are a few kilobytes.
constexpr quint32 kLockdownMaxMessageSize = 16 * 1024 * 1024;

// ---- blocking (an I/O thread; never the GUI thread) ----

// `send` until every byte has gone, repeating on EINTR; a shortfall is lockdownProtocolError
// "writeAll 短寫 <sent or -errno>/<length>". Without a time-out it waits as long as the socket does.
void writeAll(const QByteArray& bytes, int fd, std::optional<double> timeoutSeconds = std::nullopt);
// `recv` until exactly `count` bytes have arrived; the end of the stream or an error is LockdownError::eof,
// silence past the time-out LockdownError::timeout.
QByteArray readExact(qsizetype count, int fd, std::optional<double> timeoutSeconds = std::nullopt);
// Through a TLS session in its blocking mode: failures are tlsIOFailed (the GnuTLS status) or timeout.
void sslWriteAll(const QByteArray& bytes, TlsSession& session, std::optional<double> timeoutSeconds = std::nullopt);
// A session that ends before `count` bytes is LockdownError::eof.
QByteArray sslReadExact(qsizetype count, TlsSession& session, std::optional<double> timeoutSeconds = std::nullopt);

// ---- framing ----

QByteArray encodeLockdownMessage(const PlistDictionary& message);

// ---- awaited, over the plain socket stream or the TLS session ----

QCoro::Task<> sendLockdownMessage(ByteStream& stream, const PlistDictionary& message);
// The next message; `what` names the request in time-out and protocol texts.
QCoro::Task<PlistDictionary> receiveLockdownMessage(ByteStream& stream, double timeoutSeconds, Clock& clock,
                                                    const QString& what);

// Turns what a stream or TLS session throws into the LockdownError a caller of the lockdown layer expects.
LockdownError toLockdownError(const std::exception_ptr& error, const QString& what);

} // namespace orvex
