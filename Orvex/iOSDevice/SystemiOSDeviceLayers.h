// The layers of a real connection: usbmuxd, lockdown and the CoreDeviceProxy tunnel, Remote Service Discovery,
// the tunnel service's pairing, the location instrument, and the host's link-local neighbours.
#pragma once

#include "Orvex/iOSDevice/iOSDeviceLayers.h"

#include <functional>

namespace orvex {

class LockdownTransport;

class SystemiOSDeviceLayers : public iOSDeviceLayers {
public:
    // Replacements for single steps (tests, other transports); each one left empty takes the app's own.
    struct Hooks {
        std::function<std::optional<QString>(const QString& udid)> findNetworkInterface;
        std::function<QCoro::Task<std::pair<QString, quint16>>(QString interfaceName, std::optional<QString> hostname)>
            findPairingService;
        std::function<QCoro::Task<std::optional<QString>>()> discoverRemotedService;
        std::function<std::shared_ptr<DeviceTunnelManager>()> makeTunnelManager;
        // How lockdown reaches a device; usbmuxd when empty.
        std::function<std::shared_ptr<LockdownTransport>(const QString& udid, const QString& name)>
            makeLockdownTransport;
    };

    // `usbmuxdSocketPath` empty: the system's usbmuxd.
    explicit SystemiOSDeviceLayers(Clock& clock = Clock::system(), QString usbmuxdSocketPath = {});

    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    void setLogStore(QPointer<LogStore> logStore) override { m_logStore = std::move(logStore); }

    Clock& clock() override { return m_clock; }
    QCoro::Task<std::optional<QString>> findNetworkInterface(QString udid) override;
    QCoro::Task<std::optional<QString>> findReachableNeighbor(QString excluded) override;
    QCoro::Task<std::pair<QString, quint16>> findPairingService(QString interfaceName,
                                                              std::optional<QString> hostname) override;
    QCoro::Task<std::optional<QString>> linkLocalNeighbor(QString interfaceName) override;
    std::shared_ptr<DeviceBridge> makeBridge(QString udid, quint16 devicePort) override;
    std::shared_ptr<DeviceTunnelManager> makeTunnelManager() override;
    QCoro::Task<std::optional<QString>> findUSBRSDHost(QString udid) override;
    QCoro::Task<std::optional<QString>> discoverRemotedService() override;
    QCoro::Task<bool> pauseRemoted() override;
    QCoro::Task<> resumeRemoted() override;
    QCoro::Task<USBDiscovery> discoverOverUSB(QString host, quint16 port) override;
    QCoro::Task<TunnelServiceOutcome> connectCoreDeviceTunnelService(QString host, quint16 port, QString udid,
                                                                     QString tag) override;
    QCoro::Task<CoreDeviceProxyRoad> establishCoreDeviceProxy(QString udid, QString transportName,
                                                              QPointer<LogStore> logStore) override;
    QCoro::Task<bool> makePairRecordOverLockdown(QString udid, QString transportName) override;
    QCoro::Task<bool> makePairRecordThroughTunnel(TunnelInfo tunnel, quint16 servicePort, QString udid,
                                                  QString tag) override;
    QCoro::Task<XPCDictionary> readTrustedPeerInfo(TunnelInfo tunnel, double timeoutSeconds) override;
    QCoro::Task<RemoteServiceDiscovery::DiscoveryResult> discoverThroughTunnel(QString host, quint16 port) override;
    std::shared_ptr<LocationChannel> makeLocationChannel() override;
    QCoro::Task<bool> pairRecordExists(QString udid) override;

private:
    std::shared_ptr<LockdownTransport> lockdownTransport(const QString& udid, const QString& name);

    Clock& m_clock;
    QString m_usbmuxdSocketPath;
    Hooks m_hooks;
    QPointer<LogStore> m_logStore;
};

} // namespace orvex
