// The tunnel service's control connection for the pairing code: a RemoteXPCConnection seen through the interface
// pairing defines, with XPC values turned into the QVariant trees that interface speaks.
#pragma once

#include "Orvex/DeviceServices/RemoteXPCConnection.h"
#include "Orvex/Pairing/CoreDeviceControlConnection.h"

#include <functional>
#include <memory>

namespace orvex {

class RemoteXPCControlConnection final : public CoreDeviceControlConnection {
public:
    RemoteXPCControlConnection(QString host, quint16 port, Clock& clock = Clock::system());
    // Reaches the service over the stream `open` gives (a TCP connection inside a tunnel) instead of dialling
    // host:port itself.
    using StreamOpener = std::function<QCoro::Task<std::shared_ptr<ByteStream>>()>;
    RemoteXPCControlConnection(QString host, quint16 port, StreamOpener open, Clock& clock = Clock::system());

    // The factory CoreDeviceTunnelService takes: one new direct connection per call.
    static std::shared_ptr<CoreDeviceControlConnection> make(const QString& host, quint16 port);

    RemoteXPCConnection& connection() { return *m_connection; }

    QCoro::Task<> connect() override;
    QCoro::Task<QVariantMap> waitForNonEmptyResponse(double timeoutSeconds) override;
    QCoro::Task<QVariantMap> sendOnRootChannel(QVariantMap message, double timeoutSeconds) override;
    QCoro::Task<> postOnRootChannel(QVariantMap message) override;
    QCoro::Task<> close() override;

    static XPCValue toXPC(const QVariant& value);
    static XPCDictionary toXPCDictionary(const QVariantMap& map);
    static QVariant fromXPC(const XPCValue& value);
    static QVariantMap fromXPCDictionary(const XPCDictionary& dictionary);

private:
    std::unique_ptr<RemoteXPCConnection> m_connection;
    StreamOpener m_open;
};

} // namespace orvex
