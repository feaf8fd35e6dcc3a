// The RemoteXPC connection to a device's CoreDeviceTunnelService, as the pairing code needs it. The connection
// itself lives with the device services above; it implements this so pairing never reaches up for it.
//
// Messages are trees of QVariant that stand for XPC values: bool, qint64 (int64), quint64 (uint64), QString,
// QByteArray (data), QVariantMap (dictionary, entries in key order), QVariantList (array), an invalid QVariant
// (null). Other XPC kinds the device sends arrive as double, QDateTime or QUuid.
#pragma once

#include <QVariantMap>

#include <qcoro/qcorotask.h>

namespace orvex {

class CoreDeviceControlConnection {
public:
    virtual ~CoreDeviceControlConnection() = default;

    // TCP, then the HTTP/2 and RemoteXPC handshake. Throws the connection's errors.
    virtual QCoro::Task<> connect() = 0;
    // The next non-empty message the device sends (one already buffered first). Throws
    // iOSDeviceError.http2ConnectionFailed when nothing comes in time or the connection is not up.
    virtual QCoro::Task<QVariantMap> waitForNonEmptyResponse(double timeoutSeconds) = 0;
    // One message on the root channel and the device's answer there. A stream the device resets arrives as
    // iOSDeviceError.http2ConnectionFailed.
    virtual QCoro::Task<QVariantMap> sendOnRootChannel(QVariantMap message, double timeoutSeconds) = 0;
    // One message on the root channel, returning once it is written; no answer is awaited.
    virtual QCoro::Task<> postOnRootChannel(QVariantMap message) = 0;
    // Never fails; a second close does nothing.
    virtual QCoro::Task<> close() = 0;
};

} // namespace orvex
