// The one interface through which the user-space TCP exchanges whole IPv6 packets with a device, whatever tunnel
// carries them (a TLS stream, the CoreDeviceProxy service, or a TUN device in tests).
#pragma once

#include "Orvex/Platform/Async.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

namespace orvex {

// Implementations are shared by reference (std::shared_ptr). Everything a consumer touches (incomingPackets,
// sendPacket, close) is used on the thread that created the transport; a transport with its own I/O thread hands
// packets over to that thread.
class PacketTransport {
public:
    virtual ~PacketTransport() = default;

    // The host's address inside the tunnel: the source of every packet the host builds.
    virtual QString clientAddress() const = 0;
    // The device's address inside the tunnel: the destination of every packet the host builds.
    virtual QString serverAddress() const = 0;
    // The device's Remote Service Discovery port inside the tunnel.
    virtual quint16 serverRSDPort() const = 0;
    // The MTU the device announced for the tunnel.
    virtual qint64 mtu() const = 0;

    // One whole IPv6 packet per element, in arrival order; unbounded and single-consumer, the same channel on every
    // call. It ends when the transport closes or its reading fails.
    virtual AsyncChannel<QByteArray>& incomingPackets() = 0;

    // Begins reading from the device; packets that arrive before the consumer begins are kept.
    virtual void start() = 0;
    // Stops reading, ends incomingPackets and closes the underlying channel; harmless when repeated.
    virtual void close() = 0;
    // Writes one whole IPv6 packet as one unit. Packets go out in the order of the calls, also when the caller does
    // not await each one. Fails when the transport is not running, or with the channel's own error.
    virtual QCoro::Task<> sendPacket(QByteArray packet) = 0;
};

} // namespace orvex
