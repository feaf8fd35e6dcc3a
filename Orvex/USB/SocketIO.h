// Awaited exact reads and writes on a raw socket descriptor, for conversations that must not read one byte past
// their reply (a usbmuxd Connect turns the same socket into the device's byte pipe right after it).
#pragma once

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"

#include <QByteArray>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex::SocketIO {

// Waits until `fd` is readable (`forWrite` false) or writable; TimeoutError after `timeoutSeconds`.
// A cancelled `token` ends the wait with CancelledError and detaches from the descriptor at once, so the caller
// may close it right after cancelling.
QCoro::Task<> waitReady(int fd, bool forWrite, std::optional<double> timeoutSeconds, Clock& clock,
                        CancellationToken token = {});

// Exactly n bytes from a non-blocking descriptor, reading no further. FdStreamError (errno 0) at the end of the
// stream, FdStreamError(errno) on an error, TimeoutError when they do not come in time.
QCoro::Task<QByteArray> readExactly(int fd, qsizetype n, std::optional<double> timeoutSeconds, Clock& clock,
                                    CancellationToken token = {});

// Every byte to a non-blocking descriptor; FdStreamError on failure, TimeoutError when it stalls.
QCoro::Task<> writeAll(int fd, QByteArray data, std::optional<double> timeoutSeconds, Clock& clock,
                       CancellationToken token = {});

// A non-blocking, close-on-exec Unix stream socket connected to `path`; -1 with `*errorNumber` set on failure.
int connectUnix(const QString& path, int* errorNumber);

void setNonBlocking(int fd, bool nonBlocking);

} // namespace orvex::SocketIO
