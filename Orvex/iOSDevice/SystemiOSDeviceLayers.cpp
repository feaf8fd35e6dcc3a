// The real layers, over the landed protocol stack.
#include "Orvex/iOSDevice/SystemiOSDeviceLayers.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Discovery/USBDeviceScan.h"
#include "Orvex/DeviceServices/DVTLocationClient.h"
#include "Orvex/DeviceServices/RemoteXPCConnection.h"
#include "Orvex/DeviceServices/RemoteXPCControlConnection.h"
#include "Orvex/Pairing/LockdownRemotePairing.h"
#include "Orvex/Pairing/PairRecord.h"
#include "Orvex/Pairing/RemotePairingBrowser.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Tunnels/CoreDeviceTunnelService.h"
#include "Orvex/Tunnels/LinkLocalNetwork.h"
#include "Orvex/Tunnels/LockdownCDTunnelEstablisher.h"
#include "Orvex/Tunnels/LockdownServiceConnector.h"
#include "Orvex/Tunnels/TunnelManager.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"
#include "Orvex/Tunnels/TunnelTCPSession.h"
#include "Orvex/USB/LockdownError.h"
#include "Orvex/USB/UsbmuxdLockdownTransport.h"
#include "Orvex/USB/UsbmuxdTCPBridge.h"
#include "Orvex/iOSDevice/LinkLocalNeighbors.h"

#include <atomic>

namespace orvex {

namespace {

// QObjects handed out through shared pointers are deleted on a later turn of their thread's event loop, so one
// that is dropped inside its own callback or coroutine never pulls the floor from under it.
template<class T>
std::shared_ptr<T> makeLater(T* object)
{
    return std::shared_ptr<T>(object, [](T* held) { held->deleteLater(); });
}

class DVTLocationChannel final : public LocationChannel {
public:
    explicit DVTLocationChannel(Clock& clock) : m_client(makeLater(new DVTLocationClient(clock))) {}
    ~DVTLocationChannel() override
    {
        m_client->onDisconnect = nullptr;
    }

    void setOnDisconnect(std::function<void(const QString&)> handler) override
    {
        m_client->onDisconnect = std::move(handler);
    }
    QCoro::Task<> connect(TunnelInfo tunnel, QMap<QString, quint16> services) override
    {
        std::shared_ptr<DVTLocationClient> client = m_client;
        auto connecting = client->connect(tunnel.innerAddress, tunnel.tunnelType, services, tunnel.proxy, std::nullopt);
        co_await std::move(connecting);
    }
    QCoro::Task<> setLocation(double latitude, double longitude) override
    {
        std::shared_ptr<DVTLocationClient> client = m_client;
        auto sending = client->setLocation(latitude, longitude);
        co_await std::move(sending);
    }
    QCoro::Task<> clear() override
    {
        std::shared_ptr<DVTLocationClient> client = m_client;
        auto clearing = client->clear();
        co_await std::move(clearing);
    }
    QCoro::Task<> disconnect() override
    {
        std::shared_ptr<DVTLocationClient> client = m_client;
        auto closing = client->disconnect();
        co_await std::move(closing);
    }

private:
    std::shared_ptr<DVTLocationClient> m_client;
};

class UsbmuxdBridge final : public DeviceBridge {
public:
    UsbmuxdBridge(QString udid, quint16 port, QString socketPath, Clock& clock)
        : m_bridge(makeLater(new UsbmuxdTCPBridge(std::move(udid), port, std::move(socketPath), clock)))
    {
    }
    ~UsbmuxdBridge() override { m_bridge->stop(); }

    QCoro::Task<> start() override
    {
        std::shared_ptr<UsbmuxdTCPBridge> bridge = m_bridge;
        auto starting = bridge->start();
        co_await std::move(starting);
    }
    void stop() override { m_bridge->stop(); }
    quint16 localPort() const override { return m_bridge->localPort(); }

private:
    std::shared_ptr<UsbmuxdTCPBridge> m_bridge;
};

class ClosableConnection final : public Closable {
public:
    explicit ClosableConnection(std::shared_ptr<RemoteXPCConnection> connection) : m_connection(std::move(connection)) {}
    QCoro::Task<> close() override
    {
        std::shared_ptr<RemoteXPCConnection> connection = std::exchange(m_connection, nullptr);
        if (!connection)
            co_return;
        auto closing = connection->close();
        co_await std::move(closing);
    }

private:
    std::shared_ptr<RemoteXPCConnection> m_connection;
};

// The CoreDeviceProxy tunnel with the usbmuxd transport it was opened through.
class ClosableProxyTunnel final : public Closable {
public:
    ClosableProxyTunnel(std::shared_ptr<CoreDeviceProxyTunnel> tunnel, std::shared_ptr<LockdownTransport> transport)
        : m_tunnel(std::move(tunnel)), m_transport(std::move(transport))
    {
    }
    ~ClosableProxyTunnel() override
    {
        if (m_tunnel)
            m_tunnel->close();
    }
    QCoro::Task<> close() override
    {
        if (std::shared_ptr<CoreDeviceProxyTunnel> tunnel = std::exchange(m_tunnel, nullptr))
            tunnel->close();
        m_transport.reset();
        co_return;
    }

private:
    std::shared_ptr<CoreDeviceProxyTunnel> m_tunnel;
    std::shared_ptr<LockdownTransport> m_transport;
};

class RemotePairingTunnelManager final : public DeviceTunnelManager {
public:
    explicit RemotePairingTunnelManager(Clock& clock) : m_manager(std::make_shared<TunnelManager>(nullptr, clock)) {}

    void setLogStore(QPointer<LogStore> logStore) override { m_manager->logStore = std::move(logStore); }
    QCoro::Task<TunnelInfo> establishTunnel(QString host, quint16 port, QString udid, QString osVersion,
                                            bool isWiFi) override
    {
        std::shared_ptr<TunnelManager> manager = m_manager;
        std::optional<QString> version;
        if (!osVersion.isEmpty())
            version = osVersion;
        auto establishing = manager->establishTunnel(host, port, udid, version, isWiFi);
        co_return co_await std::move(establishing);
    }
    QCoro::Task<> close() override
    {
        std::shared_ptr<TunnelManager> manager = m_manager;
        auto closing = manager->close();
        co_await std::move(closing);
    }
    QCoro::Task<> repairWiFiPairing(QString host, quint16 port, QString udid) override
    {
        std::shared_ptr<TunnelManager> manager = m_manager;
        auto repairing = manager->repairWiFiPairing(host, port, udid);
        co_await std::move(repairing);
    }

private:
    std::shared_ptr<TunnelManager> m_manager;
};

// How long the pairing-service browse on the USB interface may take.
constexpr double kPairingBrowseSeconds = 10.0;

// Where the neighbour search may look for this device: the system's sysfs, and never on a link discovery has
// tied to another device.
LinkLocalNeighbors::LinkScope neighbourScope(const QString& udid)
{
    LinkLocalNeighbors::LinkScope scope;
    scope.sysfsRoot = USBScanEnvironment::system().sysfsRoot;
    const QString key = deviceKey(udid);
    const QHash<QString, QString> map = usbInterfaceMapSnapshot();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it.key() != key)
            scope.otherDevicesInterfaces.insert(it.value());
    }
    return scope;
}

} // namespace

SystemiOSDeviceLayers::SystemiOSDeviceLayers(Clock& clock, QString usbmuxdSocketPath)
    : m_clock(clock),
      m_usbmuxdSocketPath(usbmuxdSocketPath.isEmpty() ? UsbmuxdClient::defaultSocketPath() : std::move(usbmuxdSocketPath))
{
}

QCoro::Task<std::optional<QString>> SystemiOSDeviceLayers::findNetworkInterface(QString udid)
{
    std::function<std::optional<QString>(const QString&)> find = m_hooks.findNetworkInterface;
    auto finding = runInBackground([udid, find]() -> std::optional<QString> {
        if (find)
            return find(udid);
        return orvex::findNetworkInterface(udid);
    });
    co_return co_await std::move(finding);
}

QCoro::Task<std::optional<QString>> SystemiOSDeviceLayers::findReachableNeighbor(QString excluded)
{
    auto probing = runInBackground([excluded] {
        return LinkLocalNeighbors::findReachableNeighbor(excluded, neighbourScope(QString()));
    });
    co_return co_await std::move(probing);
}

QCoro::Task<std::pair<QString, quint16>> SystemiOSDeviceLayers::findPairingService(QString interfaceName,
                                                                                 std::optional<QString> hostname)
{
    if (m_hooks.findPairingService) {
        auto browsing = m_hooks.findPairingService(interfaceName, hostname);
        co_return co_await std::move(browsing);
    }
    auto browser = std::make_shared<RemotePairingBrowser>();
    auto onTimeout = [] {
        return std::make_exception_ptr(iOSDeviceError::mdnsDiscoveryFailed(QStringLiteral("10 秒內沒有設備回應")));
    };
    auto browsing = withTimeout(browser->findDevice(interfaceName, hostname), kPairingBrowseSeconds, onTimeout, m_clock);
    const RemotePairingBrowser::Result found = co_await std::move(browsing);
    co_return std::make_pair(found.host, found.port);
}

QCoro::Task<std::optional<QString>> SystemiOSDeviceLayers::linkLocalNeighbor(QString interfaceName)
{
    auto looking = runInBackground([interfaceName] { return linkLocalNeighbors(interfaceName); });
    co_return co_await std::move(looking);
}

std::shared_ptr<DeviceBridge> SystemiOSDeviceLayers::makeBridge(QString udid, quint16 devicePort)
{
    return std::make_shared<UsbmuxdBridge>(std::move(udid), devicePort, m_usbmuxdSocketPath, m_clock);
}

std::shared_ptr<DeviceTunnelManager> SystemiOSDeviceLayers::makeTunnelManager()
{
    if (m_hooks.makeTunnelManager)
        return m_hooks.makeTunnelManager();
    return std::make_shared<RemotePairingTunnelManager>(m_clock);
}

QCoro::Task<std::optional<QString>> SystemiOSDeviceLayers::findUSBRSDHost(QString udid)
{
    std::function<std::optional<QString>(const QString&)> mapping = m_hooks.findNetworkInterface;
    if (!mapping)
        mapping = [](const QString& id) { return orvex::findNetworkInterface(id); };
    auto finding = runInBackground([udid, mapping] {
        return LinkLocalNeighbors::findUSBRSDHost(udid, mapping, neighbourScope(udid));
    });
    co_return co_await std::move(finding);
}

QCoro::Task<std::optional<QString>> SystemiOSDeviceLayers::discoverRemotedService()
{
    if (!m_hooks.discoverRemotedService)
        co_return std::nullopt;
    auto browsing = m_hooks.discoverRemotedService();
    co_return co_await std::move(browsing);
}

QCoro::Task<bool> SystemiOSDeviceLayers::pauseRemoted()
{
    // The host's remoted daemon exists only on the original platform; here the RSD port is free to use, so the
    // pause is a no-op that still lets the fall-back keep its order.
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        qCInfo(lcDevice, "此系統沒有 remoted 服務，略過暫停與恢復");
    co_return true;
}

QCoro::Task<> SystemiOSDeviceLayers::resumeRemoted()
{
    co_return;
}

QCoro::Task<iOSDeviceLayers::USBDiscovery> SystemiOSDeviceLayers::discoverOverUSB(QString host, quint16 port)
{
    auto discovering = RemoteServiceDiscovery::discoverOverUSB(host, port, m_clock);
    auto [result, connection] = co_await std::move(discovering);
    USBDiscovery discovery;
    discovery.result = std::move(result);
    discovery.connection = std::make_shared<ClosableConnection>(std::move(connection));
    co_return discovery;
}

QCoro::Task<iOSDeviceLayers::TunnelServiceOutcome> SystemiOSDeviceLayers::connectCoreDeviceTunnelService(
    QString host, quint16 port, QString udid, QString tag)
{
    // One service per exchange, so each exchange counts its own sequence numbers.
    auto service = std::make_shared<CoreDeviceTunnelService>(&RemoteXPCControlConnection::make, m_logStore, m_clock);
    auto connecting = service->connectCoreDeviceTunnelService(host, port, udid, tag);
    TunnelServiceOutcome outcome;
    outcome.tunnel = co_await std::move(connecting);
    outcome.deviceName = service->pendingHandshakeName(udid);
    outcome.osVersion = service->pendingHandshakeOSVersion(udid);
    co_return outcome;
}

QCoro::Task<iOSDeviceLayers::CoreDeviceProxyRoad> SystemiOSDeviceLayers::establishCoreDeviceProxy(
    QString udid, QString transportName, QPointer<LogStore> logStore)
{
    std::shared_ptr<LockdownTransport> transport = lockdownTransport(udid, transportName);
    LockdownCDTunnelEstablisher::Options options;
    options.clock = &m_clock;
    auto establishing = LockdownCDTunnelEstablisher::establish(udid, *transport, logStore, options);
    LockdownCDTunnelEstablisher::EstablishResult result = co_await std::move(establishing);
    CoreDeviceProxyRoad road;
    road.info = result.info;
    road.tunnel = std::make_shared<ClosableProxyTunnel>(result.tunnelObject, transport);
    road.deviceName = result.deviceName;
    co_return road;
}

QCoro::Task<XPCDictionary> SystemiOSDeviceLayers::readTrustedPeerInfo(TunnelInfo tunnel, double timeoutSeconds)
{
    if (!tunnel.proxy)
        throw iOSDeviceError::tunnelEstablishmentFailed(QStringLiteral("tunnel 沒有 TCP proxy"));
    auto opening = tunnel.proxy->connect(tunnel.rsdPort);
    std::shared_ptr<TunnelTCPSession> session = co_await std::move(opening);
    auto connection = makeLater(new RemoteXPCConnection(tunnel.innerAddress, tunnel.rsdPort, m_clock));
    std::exception_ptr failure;
    XPCDictionary peerInfo;
    try {
        auto connecting = connection->connectThroughTunnel(session);
        co_await std::move(connecting);
        auto waiting = connection->waitForNonEmptyResponse(timeoutSeconds);
        peerInfo = co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    // The connection only serves this read; it is closed whatever the outcome.
    auto closing = connection->close();
    co_await std::move(closing);
    if (failure)
        std::rethrow_exception(failure);
    co_return peerInfo;
}

QCoro::Task<RemoteServiceDiscovery::DiscoveryResult> SystemiOSDeviceLayers::discoverThroughTunnel(QString host,
                                                                                                  quint16 port)
{
    auto discovering = RemoteServiceDiscovery::discoverThroughTunnel(host, port, 10.0, m_clock);
    co_return co_await std::move(discovering);
}

std::shared_ptr<LocationChannel> SystemiOSDeviceLayers::makeLocationChannel()
{
    return std::make_shared<DVTLocationChannel>(m_clock);
}

std::shared_ptr<LockdownTransport> SystemiOSDeviceLayers::lockdownTransport(const QString& udid, const QString& name)
{
    if (m_hooks.makeLockdownTransport)
        return m_hooks.makeLockdownTransport(udid, name);
    return makeLater(new UsbmuxdLockdownTransport(udid, name, m_usbmuxdSocketPath, m_clock));
}

QCoro::Task<bool> SystemiOSDeviceLayers::makePairRecordOverLockdown(QString udid, QString transportName)
{
    std::shared_ptr<LockdownTransport> transport = lockdownTransport(udid, transportName);
    LockdownServiceConnector connector(udid, *transport, m_clock);
    LockdownRemotePairing pairing(connector, udid, m_logStore, m_clock);
    bool offered = true;
    try {
        auto making = pairing.makeRecord();
        co_await std::move(making);
    } catch (const LockdownError& error) {
        // Lockdown's answer for a service the device does not have.
        if (error.errorCase() != LockdownError::Case::lockdownErrorResponse
            || !error.text().contains(QStringLiteral("InvalidService")))
            throw;
        offered = false;
    }
    co_return offered;
}

QCoro::Task<bool> SystemiOSDeviceLayers::makePairRecordThroughTunnel(TunnelInfo tunnel, quint16 servicePort,
                                                                     QString udid, QString tag)
{
    if (!tunnel.proxy)
        co_return false;
    std::shared_ptr<TunnelTCPProxy> proxy = tunnel.proxy;
    Clock* clock = &m_clock;
    // Every connection the session makes is a TCP connection of the tunnel's own user-space TCP.
    auto throughTunnel = [proxy, clock](const QString& host, quint16 port) -> std::shared_ptr<CoreDeviceControlConnection> {
        RemoteXPCControlConnection::StreamOpener open = [proxy, port]() -> QCoro::Task<std::shared_ptr<ByteStream>> {
            auto opening = proxy->connect(port);
            std::shared_ptr<TunnelTCPSession> session = co_await std::move(opening);
            co_return session;
        };
        return std::make_shared<RemoteXPCControlConnection>(host, port, std::move(open), *clock);
    };
    auto service = std::make_shared<CoreDeviceTunnelService>(throughTunnel, m_logStore, m_clock);
    service->setTunnelWanted(false);
    auto pairing = service->connectCoreDeviceTunnelService(tunnel.innerAddress, servicePort, udid, tag);
    co_await std::move(pairing);
    co_return true;
}

QCoro::Task<bool> SystemiOSDeviceLayers::pairRecordExists(QString udid)
{
    auto asking = PairRecord::existsAsync(udid);
    co_return co_await std::move(asking);
}

} // namespace orvex
