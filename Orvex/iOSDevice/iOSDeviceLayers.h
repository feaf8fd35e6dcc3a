// The layers a connection to a real iPhone or iPad goes through (endpoint lookup, tunnel set-up, the USB fall-backs,
// service discovery, the location channel), each behind a small interface: the platform decides the road and keeps
// the books, the layers do the talking. The app uses SystemiOSDeviceLayers; tests hand in fakes on virtual time.
#pragma once

#include "Orvex/DeviceServices/RemoteServiceDiscovery.h"
#include "Orvex/DeviceServices/XPCValue.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Tunnels/TunnelInfo.h"

#include <QMap>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

namespace orvex {

class LogStore;

// The location-simulation channel of one connected device.
class LocationChannel {
public:
    virtual ~LocationChannel() = default;

    // Told at most once, with a reason, when the channel's keep-alive gives up. Set before connect.
    virtual void setOnDisconnect(std::function<void(const QString& reason)> handler) = 0;
    // Opens the channel over the tunnel: through a connection of its proxy when it has one, else straight to
    // the tunnel's inner address.
    virtual QCoro::Task<> connect(TunnelInfo tunnel, QMap<QString, quint16> services) = 0;
    virtual QCoro::Task<> setLocation(double latitude, double longitude) = 0;
    // Sends "stopLocationSimulation" without waiting for an answer.
    virtual QCoro::Task<> clear() = 0;
    // Stops the keep-alive and closes the channel; later sends fail. Never fails.
    virtual QCoro::Task<> disconnect() = 0;
};

// The per-device tunnel set-up: pairing with the device's remote-pairing service and the encrypted tunnel.
class DeviceTunnelManager {
public:
    virtual ~DeviceTunnelManager() = default;

    virtual void setLogStore(QPointer<LogStore> logStore) = 0;
    virtual QCoro::Task<TunnelInfo> establishTunnel(QString host, quint16 port, QString udid, QString osVersion,
                                                    bool isWiFi) = 0;
    // Closes whatever tunnel it holds; never fails.
    virtual QCoro::Task<> close() = 0;
    virtual QCoro::Task<> repairWiFiPairing(QString host, quint16 port, QString udid) = 0;
};

// A local TCP port relayed to a device port over usbmuxd.
class DeviceBridge {
public:
    virtual ~DeviceBridge() = default;
    virtual QCoro::Task<> start() = 0;
    // Idempotent, never fails, safe after a failed start.
    virtual void stop() = 0;
    virtual quint16 localPort() const = 0;
};

// Something the connection opened and must be able to close: an RSD connection, a CoreDeviceProxy tunnel.
class Closable {
public:
    virtual ~Closable() = default;
    // Never fails; a second call does nothing.
    virtual QCoro::Task<> close() = 0;
};

class iOSDeviceLayers {
public:
    struct USBDiscovery {
        RemoteServiceDiscovery::DiscoveryResult result;
        // The still-open RSD connection the pairing step goes on with.
        std::shared_ptr<Closable> connection;
    };
    struct TunnelServiceOutcome {
        std::optional<TunnelInfo> tunnel;
        // What the device told about itself in the service's handshake, when usable.
        std::optional<QString> deviceName;
        std::optional<QString> osVersion;
    };
    struct CoreDeviceProxyRoad {
        TunnelInfo info;
        std::shared_ptr<Closable> tunnel;
        std::optional<QString> deviceName;
    };

    virtual ~iOSDeviceLayers() = default;

    virtual Clock& clock() = 0;
    // Where the layers that write to the log panel write.
    virtual void setLogStore(QPointer<LogStore> logStore) { (void)logStore; }

    // ---- the endpoint of the device's pairing service ----
    // The device's USB network interface as discovery knows it.
    virtual QCoro::Task<std::optional<QString>> findNetworkInterface(QString udid) = 0;
    // The interface (not the address) on which some neighbour answers on port 49152, other than `excluded`.
    virtual QCoro::Task<std::optional<QString>> findReachableNeighbor(QString excluded) = 0;
    // Browses "_remotepairing._tcp" on the interface; throws when nothing matches in time.
    virtual QCoro::Task<std::pair<QString, quint16>> findPairingService(QString interfaceName,
                                                                      std::optional<QString> hostname) = 0;
    virtual QCoro::Task<std::optional<QString>> linkLocalNeighbor(QString interfaceName) = 0;
    virtual std::shared_ptr<DeviceBridge> makeBridge(QString udid, quint16 devicePort) = 0;
    virtual std::shared_ptr<DeviceTunnelManager> makeTunnelManager() = 0;

    // ---- the USB fall-backs ----
    virtual QCoro::Task<std::optional<QString>> findUSBRSDHost(QString udid) = 0;
    virtual QCoro::Task<std::optional<QString>> discoverRemotedService() = 0;
    virtual QCoro::Task<bool> pauseRemoted() = 0;
    virtual QCoro::Task<> resumeRemoted() = 0;
    // Throws when the device does not answer; then nothing stays open.
    virtual QCoro::Task<USBDiscovery> discoverOverUSB(QString host, quint16 port) = 0;
    virtual QCoro::Task<TunnelServiceOutcome> connectCoreDeviceTunnelService(QString host, quint16 port, QString udid,
                                                                             QString tag) = 0;
    // Lockdown over usbmuxd, then the CoreDeviceProxy tunnel; what it opened is closed when it throws.
    virtual QCoro::Task<CoreDeviceProxyRoad> establishCoreDeviceProxy(QString udid, QString transportName,
                                                                      QPointer<LogStore> logStore) = 0;
    // The Wi-Fi pair record made over the device's lockdown on USB (its remote-pairing service, which asks nobody
    // at the device). False when the device does not offer that service; throws on other failures.
    virtual QCoro::Task<bool> makePairRecordOverLockdown(QString udid, QString transportName)
    {
        (void)udid;
        (void)transportName;
        co_return false;
    }
    // The Wi-Fi pair record made with the device's tunnel service reached inside `tunnel` (the USB session's own,
    // over its user-space TCP), with the device's trust prompt when it asks. False when that tunnel carries no
    // user-space TCP; throws on other failures.
    virtual QCoro::Task<bool> makePairRecordThroughTunnel(TunnelInfo tunnel, quint16 servicePort, QString udid,
                                                          QString tag)
    {
        (void)tunnel;
        (void)servicePort;
        (void)udid;
        (void)tag;
        co_return false;
    }

    // ---- service discovery and the location channel ----
    // The peer info read over a TCP connection of the tunnel's proxy (closed again before it returns).
    virtual QCoro::Task<XPCDictionary> readTrustedPeerInfo(TunnelInfo tunnel, double timeoutSeconds) = 0;
    virtual QCoro::Task<RemoteServiceDiscovery::DiscoveryResult> discoverThroughTunnel(QString host,
                                                                                       quint16 port) = 0;
    virtual std::shared_ptr<LocationChannel> makeLocationChannel() = 0;

    // Asked off the window's thread: the keys are in the secret store, whose keyring may be waiting for a password.
    virtual QCoro::Task<bool> pairRecordExists(QString udid) = 0;
};

} // namespace orvex
