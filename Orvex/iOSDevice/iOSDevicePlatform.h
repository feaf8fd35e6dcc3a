// The platform of real iPhones and iPads on USB or Wi-Fi: connects layer by layer (endpoint, secure channel,
// services, location channel) with the USB fall-backs, keeps one session per device, sets the location with
// retries and a single-flight rebuild of the channel, and tears down or reports lost connections.
#pragma once

#include "Orvex/Devices/Platform.h"
#include "Orvex/Devices/WiFiHostMap.h"
#include "Orvex/Discovery/WiFiEndpointTable.h"
#include "Orvex/Discovery/iOSDeviceScanner.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/iOSDevice/iOSDeviceLayers.h"

#include <QHash>
#include <QList>
#include <QPointer>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvex {

class LogStore;
enum class LogLevel;

// One map behind its own lock, held for one lookup or change only.
template<class V>
class LockedTable {
public:
    std::optional<V> value(const QString& key) const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_map.constFind(key);
        if (it == m_map.constEnd())
            return std::nullopt;
        return *it;
    }
    void insert(const QString& key, V value)
    {
        std::lock_guard lock(m_mutex);
        m_map.insert(key, std::move(value));
    }
    // The value replaced, if any.
    std::optional<V> exchange(const QString& key, V value)
    {
        std::lock_guard lock(m_mutex);
        std::optional<V> old;
        auto it = m_map.find(key);
        if (it != m_map.end())
            old = std::move(*it);
        m_map.insert(key, std::move(value));
        return old;
    }
    // Removes the entry only while it is still `value`: an owner takes back what it put there, never what a later
    // owner put under the same key.
    bool takeIf(const QString& key, const V& value)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_map.find(key);
        if (it == m_map.end() || !(*it == value))
            return false;
        m_map.erase(it);
        return true;
    }
    std::optional<V> take(const QString& key)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_map.find(key);
        if (it == m_map.end())
            return std::nullopt;
        V value = std::move(*it);
        m_map.erase(it);
        return value;
    }
    bool contains(const QString& key) const
    {
        std::lock_guard lock(m_mutex);
        return m_map.contains(key);
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_map.clear();
    }
    qsizetype size() const
    {
        std::lock_guard lock(m_mutex);
        return m_map.size();
    }

private:
    mutable std::mutex m_mutex;
    QHash<QString, V> m_map;
};

class iOSDevicePlatform : public Platform, public std::enable_shared_from_this<iOSDevicePlatform> {
public:
    // What one connection of a device opened beyond its session. Releasing it closes exactly these: a connection
    // cancelled while a newer one of the same device is under way (disconnect, then connect again) never closes
    // what the newer one holds under the same UDID.
    struct ConnectionHoldings {
        std::shared_ptr<DeviceTunnelManager> tunnelManager;
        std::shared_ptr<DeviceBridge> bridge;
        std::shared_ptr<Closable> coreDeviceProxyTunnel;
    };

    struct DeviceSession {
        DeviceTransport transport = DeviceTransport::usb;
        QString remoteHost;
        quint16 remotePort = 0;
        TunnelInfo tunnelInfo;
        QMap<QString, quint16> rsdServices;
        std::optional<QString> resolvedDeviceName;
        std::optional<QString> resolvedOSVersion;
        std::shared_ptr<LocationChannel> locationClient;
        // What the connection behind the session opened; released with it.
        std::shared_ptr<ConnectionHoldings> holdings;
    };

    // Where the last scan saw a device's remote-pairing service on Wi-Fi.
    using WiFiEndpoint = WiFiDeviceBrowser::Result;

    static constexpr quint16 kPairingPort = 49152;
    static constexpr quint16 kUSBRSDPort = 58783;
    static constexpr int kUSBRSDAttempts = 5;
    static constexpr int kSetLocationAttempts = 3;
    static constexpr double kTrustRetryWait = 30.0;
    static constexpr double kClearTimeout = 1.0;
    static constexpr double kCloseClientTimeout = 0.5;
    static constexpr double kRebuildConnectTimeout = 3.0;
    static constexpr double kPeerInfoTimeout = 10.0;
    static inline const QString kTunnelServiceName =
        QStringLiteral("com.apple.internal.dt.coredevice.untrusted.tunnelservice");

    // The real layers over the system clock.
    iOSDevicePlatform();
    explicit iOSDevicePlatform(std::shared_ptr<iOSDeviceLayers> layers);
    ~iOSDevicePlatform() override;

    DevicePlatform platformType() const override { return DevicePlatform::iOSDevice; }

    QCoro::Task<> connect(Device device) override;
    QCoro::Task<> disconnect(Device device) override;
    QCoro::Task<bool> isConnected(Device device) override;
    QCoro::Task<> setLocation(Device device, double latitude, double longitude) override;
    std::optional<QString> resolvedDeviceName(const Device& device) const override;
    std::optional<QString> resolvedOSVersion(const Device& device) const override;

    // What the hub asks beyond Platform.
    QCoro::Task<QList<Device>> discoverDevices();
    QCoro::Task<> learnWiFiHostname(QString udid, QString name, QString osVersion);
    QCoro::Task<> repairWiFiPairing(Device device);

    const iOSDeviceScanner& scanner() const { return *m_scanner; }
    void setWifiHostMap(std::shared_ptr<WiFiHostMap> map) { m_wifiHostMap = std::move(map); }
    const std::shared_ptr<WiFiHostMap>& wifiHostMap() const { return m_wifiHostMap; }
    void setLogStore(LogStore* logStore)
    {
        m_logStore = logStore;
        m_layers->setLogStore(m_logStore);
    }
    LogStore* logStore() const { return m_logStore.data(); }

    // Ends a connection attempt of the device that is under way (its waits end at once); nothing otherwise.
    void cancelConnect(const QString& udid);
    // Whether an attempt to connect the device is under way.
    bool isConnecting(const QString& udid) const;

    // ---- the locked tables ----
    std::optional<DeviceSession> session(const QString& udid) const { return m_sessions.value(udid); }
    void storeSession(const QString& udid, DeviceSession session) { m_sessions.insert(udid, std::move(session)); }
    void removeTunnelManager(const QString& udid) { m_tunnelManagers.take(udid); }
    bool hasTunnelManager(const QString& udid) const { return m_tunnelManagers.contains(udid); }
    bool hasBridge(const QString& udid) const { return m_usbmuxBridges.contains(udid); }
    bool hasCoreDeviceProxyTunnel(const QString& udid) const { return m_cdProxyTunnels.contains(udid); }
    bool isRebuilding(const QString& udid) const { return m_rebuildTasks.contains(udid); }
    std::optional<WiFiEndpoint> wifiEndpoint(const QString& udid) const { return m_wifiEndpoints->endpoint(udid); }
    void storeWiFiEndpoint(const QString& udid, const WiFiEndpoint& endpoint) { m_wifiEndpoints->store(udid, endpoint); }
    std::optional<QString> pendingHandshakeName(const QString& udid) const { return m_pendingHandshakeNames.value(udid); }
    std::optional<QString> pendingHandshakeOSVersion(const QString& udid) const
    {
        return m_pendingHandshakeOSVersions.value(udid);
    }

    // ---- small shared helpers ----
    // Nothing for an empty text or exactly "unknown".
    static std::optional<QString> nilIfUnknown(const QString& text);
    // "26.4" against (26, 4); parts that are not integers are dropped.
    static bool isOSVersionAtLeast(const QString& version, int major, int minor);
    // UDIDs from different sources compare without "-" and case.
    static bool sameUDID(const QString& a, const QString& b);
    // The port of a service entry of a peer info ("Port"/"port", text or unsigned integer), if any.
    static std::optional<quint16> servicePort(const XPCDictionary& entry);

    // ---- the steps, public for the flows and tests that run them on their own ----
    // What a step opens goes into `holdings` (a fresh record when none is given) as well as the device's tables.
    QCoro::Task<std::optional<TunnelInfo>> establishOwnTunnel(Device device, QString shortId, double startTime,
                                                              std::shared_ptr<ConnectionHoldings> holdings = {});
    // A tunnel that comes up for an attempt cancelled meanwhile is closed at once and never entered in the table:
    // the entry belongs to the attempt that replaced it.
    QCoro::Task<std::optional<TunnelInfo>> connectViaCoreDeviceProxy(QString udid, QString transportName,
                                                                     QString shortId,
                                                                     std::shared_ptr<ConnectionHoldings> holdings = {},
                                                                     CancellationToken token = {});
    QCoro::Task<> handleUnexpectedDisconnect(QString udid, QString reason);
    QCoro::Task<> backgroundWiFiPairing(Device device);
    // The Wi-Fi pair record made over the USB session itself (no USB network link): true when that road was
    // taken, whatever its outcome (the log says it, also when the USB connection ended before the record was
    // made); false when the session has no tunnel to pair through. `wifiOutOfReach`: the device's iOS cannot be
    // reached over Wi-Fi here, and the record is kept for a later one.
    QCoro::Task<bool> pairOverUSBSession(QString udid, QByteArray tag, bool wifiOutOfReach = false);

private:
    struct ConnectAttempt;
    struct Rebuild;
    struct RSDAttempt {
        std::optional<iOSDeviceLayers::USBDiscovery> discovery;
        QString failure;
    };

    QCoro::Task<> runConnect(Device device, CancellationToken token);
    QCoro::Task<std::optional<TunnelInfo>> usbRSDFallback(Device device, QString shortId, CancellationToken token,
                                                          std::shared_ptr<ConnectionHoldings> holdings);
    QCoro::Task<> sleepWhilePaused(double seconds, CancellationToken token);
    QCoro::Task<RSDAttempt> discoverWantedOverUSB(QString host, QString udid);
    QCoro::Task<std::optional<TunnelInfo>> pairOverUSBRSD(Device device, QString shortId, QString host,
                                                          iOSDeviceLayers::USBDiscovery discovery,
                                                          CancellationToken token,
                                                          std::shared_ptr<ConnectionHoldings> holdings);
    QCoro::Task<std::optional<TunnelInfo>> lastResort(QString udid, QString shortId, CancellationToken token,
                                                      std::shared_ptr<ConnectionHoldings> holdings);
    QCoro::Task<std::optional<TunnelInfo>> establishWith(Device device, QString shortId, double startTime,
                                                         QString host, quint16 port,
                                                         std::shared_ptr<ConnectionHoldings> holdings);
    QCoro::Task<> completeConnection(Device device, QString shortId, double startTime, TunnelInfo tunnel,
                                     CancellationToken token, std::shared_ptr<ConnectionHoldings> holdings);
    QCoro::Task<QMap<QString, quint16>> readTrustedServices(QString udid, QString shortId, TunnelInfo tunnel);
    // What both roads of the background pairing log: a record made (or a flow that ended without one), and a try
    // that failed, followed by the pause before the next one.
    QCoro::Task<> reportPairRecordMade(QString udid, bool wifiOutOfReach);
    QCoro::Task<> pairingAttemptFailed(int attempt, QString failure);
    static QString connectionEndedBeforeRecordText();

    std::shared_ptr<Rebuild> rebuildTask(const QString& udid);
    // The device's session went with a disconnect the user asked for.
    bool endedByUser(const QString& udid) const;
    QCoro::Task<> runRebuild(std::weak_ptr<iOSDevicePlatform> weak, QString udid, std::shared_ptr<Rebuild> rebuild);
    // The new channel when the session was taken meanwhile (a disconnect waits for it to clear the location), else
    // none: it went into the session.
    QCoro::Task<std::shared_ptr<LocationChannel>> rebuildLocationChannel(QString udid);
    // Takes the simulated location off the device at a disconnect: on the session's channel, on the one a rebuild
    // under way brings, or on a channel opened for it. Throws LocationNotClearedError when no clear went out.
    QCoro::Task<> clearAtDisconnect(QString udid, DeviceSession removed);
    void installDisconnectHandler(LocationChannel& client, const QString& udid);

    // A new tunnel manager for one connection of the device, entered in its table (in place of an earlier one,
    // which its own connection closes).
    std::shared_ptr<DeviceTunnelManager> makeTunnelManager(const QString& udid);
    // Closes what one connection of the device opened beyond its session (its tunnel manager, bridge,
    // CoreDeviceProxy tunnel, and the proxy of `tunnel`) and takes those out of the tables, leaving alone whatever
    // a newer connection of the device has put there.
    QCoro::Task<> releaseConnection(QString udid, std::optional<TunnelInfo> tunnel,
                                    std::shared_ptr<ConnectionHoldings> holdings);
    void closeInBackground(std::shared_ptr<Closable> closable);
    // The channel's disconnect, bounded by kCloseClientTimeout; its outcome is ignored.
    QCoro::Task<> closeClient(std::shared_ptr<LocationChannel> client);
    void resumeRemotedInBackground();
    QCoro::Task<> sleep(double seconds, const CancellationToken& token);

    void reportStage(const QString& udid, ConnectionStage stage) const;
    void log(LogLevel level, const QString& text) const;
    double now() const;
    QString formatElapsed(double since) const;

    std::shared_ptr<iOSDeviceLayers> m_layers;
    QPointer<LogStore> m_logStore;
    std::shared_ptr<WiFiHostMap> m_wifiHostMap;
    std::shared_ptr<WiFiEndpointTable> m_wifiEndpoints = std::make_shared<WiFiEndpointTable>();
    std::unique_ptr<iOSDeviceScanner> m_scanner;

    LockedTable<std::shared_ptr<DeviceTunnelManager>> m_tunnelManagers;
    LockedTable<std::shared_ptr<DeviceBridge>> m_usbmuxBridges;
    LockedTable<std::shared_ptr<Closable>> m_cdProxyTunnels;
    LockedTable<DeviceSession> m_sessions;
    LockedTable<std::shared_ptr<Rebuild>> m_rebuildTasks;
    // Devices the user disconnected, until their next connect: a failure that comes after is no loss.
    LockedTable<bool> m_userDisconnects;
    LockedTable<QString> m_pendingHandshakeNames;
    LockedTable<QString> m_pendingHandshakeOSVersions;
    LockedTable<std::shared_ptr<ConnectAttempt>> m_connecting;
};

} // namespace orvex
