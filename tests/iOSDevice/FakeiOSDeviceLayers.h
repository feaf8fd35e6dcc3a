// Fakes of every layer a connection goes through, on virtual time: each step can be told to succeed, fail or hang,
// and records how often it ran and what it was closed with.
#pragma once

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"
#include "Orvex/iOSDevice/iOSDeviceLayers.h"
#include "tests/Tunnels/FakePacketTransport.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

namespace orvex::test {

// What a scripted step does.
enum class Step { succeed, fail, hang };

class FakeiOSDeviceLayers;

class FakeLocationChannel final : public LocationChannel {
public:
    explicit FakeLocationChannel(FakeiOSDeviceLayers& layers) : m_layers(layers) {}
    void setOnDisconnect(std::function<void(const QString&)> handler) override { onDisconnect = std::move(handler); }
    QCoro::Task<> connect(TunnelInfo tunnel, QMap<QString, quint16> services) override;
    QCoro::Task<> setLocation(double latitude, double longitude) override;
    QCoro::Task<> clear() override;
    QCoro::Task<> disconnect() override;

    std::function<void(const QString&)> onDisconnect;
    TunnelInfo connectedTunnel;
    QMap<QString, quint16> connectedServices;
    int connects = 0;
    int sets = 0;
    int clears = 0;
    int disconnects = 0;

private:
    FakeiOSDeviceLayers& m_layers;
};

class FakeTunnelManager final : public DeviceTunnelManager {
public:
    explicit FakeTunnelManager(FakeiOSDeviceLayers& layers) : m_layers(layers) {}
    void setLogStore(QPointer<LogStore>) override {}
    QCoro::Task<TunnelInfo> establishTunnel(QString host, quint16 port, QString udid, QString osVersion,
                                            bool isWiFi) override;
    QCoro::Task<> close() override
    {
        ++closes;
        co_return;
    }
    QCoro::Task<> repairWiFiPairing(QString, quint16, QString) override { co_return; }

    int closes = 0;
    QString host;
    quint16 port = 0;

private:
    FakeiOSDeviceLayers& m_layers;
};

class FakeBridge final : public DeviceBridge {
public:
    explicit FakeBridge(bool fails) : m_fails(fails) {}
    QCoro::Task<> start() override
    {
        if (m_fails)
            throw iOSDeviceError::connectionFailed(QStringLiteral("usbmuxd 拒絕連線"));
        co_return;
    }
    void stop() override { ++stops; }
    quint16 localPort() const override { return 40001; }
    int stops = 0;

private:
    bool m_fails;
};

class FakeClosable final : public Closable {
public:
    QCoro::Task<> close() override
    {
        ++closes;
        co_return;
    }
    int closes = 0;
};

class FakeiOSDeviceLayers final : public iOSDeviceLayers {
public:
    static inline const QString udid = QStringLiteral("00008110-001A2B3C4D5E6F70");

    ~FakeiOSDeviceLayers() override { releaseHangs(); }

    Clock& clock() override { return virtualClock; }

    // Ends every step that still hangs (with an error), so no coroutine stays suspended past the test.
    void releaseHangs()
    {
        for (AsyncPromise<void>& hang : hangs)
            hang.reject(std::make_exception_ptr(CancelledError(QStringLiteral("test over"))));
        hangs.clear();
    }
    QCoro::Task<> hang()
    {
        AsyncPromise<void> promise;
        hangs.push_back(promise);
        co_await promise.future();
    }

    // A tunnel that carries the user-space TCP, like the CoreDeviceProxy and TCP+PSK-TLS tunnels.
    TunnelInfo proxiedTunnel()
    {
        auto transport = std::make_shared<FakePacketTransport>();
        transports.push_back(transport);
        auto proxy = std::make_shared<TunnelTCPProxy>(transport, virtualClock);
        proxy->start();
        return TunnelInfo{QStringLiteral("fd00::2"), 58783, TunnelInfo::TunnelType::tcpPSKTLS, proxy};
    }
    static TunnelInfo quicTunnel()
    {
        return TunnelInfo{QStringLiteral("fd35::1"), 60123, TunnelInfo::TunnelType::quic, nullptr};
    }
    static RemoteServiceDiscovery::DiscoveryResult rsdAnswer(QString answeringUDID = udid)
    {
        RemoteServiceDiscovery::DiscoveryResult result;
        result.udid = std::move(answeringUDID);
        result.deviceName = QStringLiteral("小明的 iPhone");
        result.productType = QStringLiteral("iPhone14,5");
        result.osVersion = QStringLiteral("17.5");
        result.services = {{QStringLiteral("com.apple.instruments.dtservicehub"), 50001, {}},
                           {QStringLiteral("com.apple.internal.dt.coredevice.untrusted.tunnelservice"), 50002, {}}};
        return result;
    }

    // ---- the layers ----
    QCoro::Task<std::optional<QString>> findNetworkInterface(QString) override { co_return networkInterface; }
    QCoro::Task<std::optional<QString>> findReachableNeighbor(QString) override { co_return reachableNeighbor; }
    QCoro::Task<std::pair<QString, quint16>> findPairingService(QString interfaceName,
                                                              std::optional<QString>) override
    {
        browsedInterfaces.append(interfaceName);
        if (!browseAnswer)
            throw iOSDeviceError::mdnsDiscoveryFailed(QStringLiteral("逾時"));
        co_return *browseAnswer;
    }
    QCoro::Task<std::optional<QString>> linkLocalNeighbor(QString interfaceName) override
    {
        neighbourLookups.append(interfaceName);
        co_return ndpNeighbor;
    }
    std::shared_ptr<DeviceBridge> makeBridge(QString, quint16) override
    {
        bridges.push_back(std::make_shared<FakeBridge>(bridgeFails));
        return bridges.back();
    }
    std::shared_ptr<DeviceTunnelManager> makeTunnelManager() override
    {
        managers.push_back(std::make_shared<FakeTunnelManager>(*this));
        return managers.back();
    }
    QCoro::Task<std::optional<QString>> findUSBRSDHost(QString) override { co_return rsdHost; }
    QCoro::Task<std::optional<QString>> discoverRemotedService() override
    {
        ++remotedBrowses;
        co_return remotedHost;
    }
    QCoro::Task<bool> pauseRemoted() override
    {
        ++pauses;
        co_return pauseSucceeds;
    }
    QCoro::Task<> resumeRemoted() override
    {
        ++resumes;
        co_return;
    }
    QCoro::Task<USBDiscovery> discoverOverUSB(QString, quint16 port) override
    {
        ++usbDiscoveries;
        usbDiscoveryTimes.append(virtualClock.now());
        EXPECT_EQ(port, 58783);
        if (usbDiscoveryFailures > 0) {
            --usbDiscoveryFailures;
            throw iOSDeviceError::http2ConnectionFailed(QStringLiteral("等待 peer info 逾時（10 秒）"));
        }
        USBDiscovery discovery;
        discovery.result = usbAnswer;
        auto connection = std::make_shared<FakeClosable>();
        rsdConnections.push_back(connection);
        discovery.connection = connection;
        co_return discovery;
    }
    QCoro::Task<TunnelServiceOutcome> connectCoreDeviceTunnelService(QString, quint16 port, QString, QString) override
    {
        ++tunnelServiceCalls;
        tunnelServicePorts.append(port);
        const Step step = tunnelServiceSteps.empty() ? Step::succeed : tunnelServiceSteps.front();
        if (!tunnelServiceSteps.empty())
            tunnelServiceSteps.pop_front();
        if (step == Step::fail)
            throw iOSDeviceError::http2ConnectionFailed(QStringLiteral("Stream 1 被重置 (STREAM_CLOSED)"));
        pairRecord = true; // a finished pairing leaves its record
        TunnelServiceOutcome outcome;
        outcome.tunnel = proxiedTunnel();
        outcome.osVersion = QStringLiteral("17.5");
        co_return outcome;
    }
    QCoro::Task<CoreDeviceProxyRoad> establishCoreDeviceProxy(QString, QString transportName,
                                                              QPointer<LogStore>) override
    {
        ++coreDeviceProxyCalls;
        EXPECT_EQ(transportName, QStringLiteral("usbmuxd"));
        if (coreDeviceProxyStep == Step::hang) {
            auto waiting = hang();
            co_await std::move(waiting);
        }
        if (coreDeviceProxyStep == Step::fail)
            throw iOSDeviceError::connectionFailed(QStringLiteral("lockdown 無回應"));
        CoreDeviceProxyRoad road;
        road.info = proxiedTunnel();
        auto tunnel = std::make_shared<FakeClosable>();
        proxyTunnels.push_back(tunnel);
        road.tunnel = tunnel;
        road.deviceName = QStringLiteral("小明的 iPhone");
        co_return road;
    }
    QCoro::Task<bool> makePairRecordOverLockdown(QString, QString transportName) override
    {
        ++lockdownPairings;
        EXPECT_EQ(transportName, QStringLiteral("usbmuxd"));
        if (lockdownPairingFailures > 0) {
            --lockdownPairingFailures;
            throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("M4 狀態碼異常"));
        }
        if (lockdownPairingOffered)
            pairRecord = true;
        co_return lockdownPairingOffered;
    }
    QCoro::Task<bool> makePairRecordThroughTunnel(TunnelInfo tunnel, quint16 servicePort, QString, QString) override
    {
        ++tunnelPairings;
        EXPECT_TRUE(tunnel.proxy);
        EXPECT_EQ(servicePort, 50002);
        if (duringTunnelPairing)
            duringTunnelPairing();
        if (tunnelPairingFailures > 0) {
            --tunnelPairingFailures;
            throw iOSDeviceError::tunnelClosed();
        }
        pairRecord = true;
        co_return true;
    }
    QCoro::Task<XPCDictionary> readTrustedPeerInfo(TunnelInfo, double timeoutSeconds) override
    {
        ++trustedReads;
        EXPECT_EQ(timeoutSeconds, 10.0);
        const bool hangs = !trustedReadHangs.empty() && trustedReadHangs.front();
        if (!trustedReadHangs.empty())
            trustedReadHangs.pop_front();
        if (hangs) {
            auto waiting = hang();
            co_await std::move(waiting);
        }
        if (trustedReadFails)
            throw iOSDeviceError::http2ConnectionFailed(QStringLiteral("等待 peer info 逾時（10 秒）"));
        co_return peerInfo;
    }
    QCoro::Task<RemoteServiceDiscovery::DiscoveryResult> discoverThroughTunnel(QString, quint16) override
    {
        ++tunnelDiscoveries;
        co_return tunnelAnswer;
    }
    std::shared_ptr<LocationChannel> makeLocationChannel() override
    {
        channels.push_back(std::make_shared<FakeLocationChannel>(*this));
        return channels.back();
    }
    QCoro::Task<bool> pairRecordExists(QString) override { co_return pairRecord; }

    // ---- the script ----
    VirtualClock virtualClock;
    std::optional<QString> networkInterface;
    std::optional<QString> reachableNeighbor;
    std::optional<std::pair<QString, quint16>> browseAnswer;
    std::optional<QString> ndpNeighbor;
    bool bridgeFails = false;
    Step tunnelStep = Step::fail;          // the device's own tunnel
    bool tunnelFailsAsPairingNotAllowed = true;
    std::optional<iOSDeviceError> tunnelError; // when set, the device's own tunnel fails with it
    std::optional<QString> rsdHost;
    std::optional<QString> remotedHost;
    bool pauseSucceeds = true;
    int usbDiscoveryFailures = 0;
    RemoteServiceDiscovery::DiscoveryResult usbAnswer = rsdAnswer();
    std::deque<Step> tunnelServiceSteps;
    Step coreDeviceProxyStep = Step::succeed;
    bool trustedReadFails = false;
    // Per trusted read, in order: whether it waits (until releaseHangs, then fails) before it answers.
    std::deque<bool> trustedReadHangs;
    XPCDictionary peerInfo;
    RemoteServiceDiscovery::DiscoveryResult tunnelAnswer = rsdAnswer();
    bool pairRecord = true;
    // Lockdown's remote-pairing service: offered (a pairing there writes the record) or not, after this many
    // failed pairings.
    bool lockdownPairingOffered = false;
    int lockdownPairingFailures = 0;
    // A pairing through the session's tunnel: what happens meanwhile, and how many fail (the tunnel gone).
    std::function<void()> duringTunnelPairing;
    int tunnelPairingFailures = 0;
    // Per channel made, in order: how its connect ends.
    std::deque<Step> channelConnectSteps;
    // Per send, in order: how it ends (an empty script succeeds).
    std::deque<Step> setLocationSteps;
    Step clearStep = Step::succeed;
    // How the disconnect of a channel that was opened after the first one ends (the first always returns).
    Step laterDisconnectStep = Step::succeed;

    // ---- the record ----
    QStringList browsedInterfaces;
    QStringList neighbourLookups;
    int remotedBrowses = 0;
    int pauses = 0;
    int resumes = 0;
    int usbDiscoveries = 0;
    QList<double> usbDiscoveryTimes;
    int tunnelServiceCalls = 0;
    QList<quint16> tunnelServicePorts;
    int coreDeviceProxyCalls = 0;
    int lockdownPairings = 0;
    int tunnelPairings = 0;
    int trustedReads = 0;
    int tunnelDiscoveries = 0;
    std::vector<std::shared_ptr<FakeBridge>> bridges;
    std::vector<std::shared_ptr<FakeTunnelManager>> managers;
    std::vector<std::shared_ptr<FakeClosable>> rsdConnections;
    std::vector<std::shared_ptr<FakeClosable>> proxyTunnels;
    std::vector<std::shared_ptr<FakePacketTransport>> transports;
    std::vector<std::shared_ptr<FakeLocationChannel>> channels;
    std::vector<AsyncPromise<void>> hangs;
};

inline QCoro::Task<> FakeLocationChannel::connect(TunnelInfo tunnel, QMap<QString, quint16> services)
{
    ++connects;
    connectedTunnel = tunnel;
    connectedServices = services;
    const Step step = m_layers.channelConnectSteps.empty() ? Step::succeed : m_layers.channelConnectSteps.front();
    if (!m_layers.channelConnectSteps.empty())
        m_layers.channelConnectSteps.pop_front();
    if (step == Step::hang) {
        auto waiting = m_layers.hang();
        co_await std::move(waiting);
    }
    if (step == Step::fail)
        throw iOSDeviceError::dtxChannelFailed(QStringLiteral("找不到 Instruments 服務端口"));
}

inline QCoro::Task<> FakeLocationChannel::disconnect()
{
    ++disconnects;
    const bool first = !m_layers.channels.empty() && m_layers.channels.front().get() == this;
    if (!first && m_layers.laterDisconnectStep == Step::hang) {
        auto waiting = m_layers.hang();
        co_await std::move(waiting);
    }
}

inline QCoro::Task<> FakeLocationChannel::setLocation(double, double)
{
    ++sets;
    const Step step = m_layers.setLocationSteps.empty() ? Step::succeed : m_layers.setLocationSteps.front();
    if (!m_layers.setLocationSteps.empty())
        m_layers.setLocationSteps.pop_front();
    if (step == Step::hang) {
        auto waiting = m_layers.hang();
        co_await std::move(waiting);
    }
    if (step == Step::fail)
        throw iOSDeviceError::locationSimulationFailed(QStringLiteral("第 %1 次送出沒有回應").arg(sets));
}

inline QCoro::Task<> FakeLocationChannel::clear()
{
    // A closed channel carries nothing, as the instrument client's own does.
    if (disconnects > 0)
        throw iOSDeviceError::locationSimulationFailed(QStringLiteral("尚未連線到 LocationSimulation 服務"));
    ++clears;
    if (m_layers.clearStep == Step::hang) {
        auto waiting = m_layers.hang();
        co_await std::move(waiting);
    }
    if (m_layers.clearStep == Step::fail)
        throw iOSDeviceError::locationSimulationFailed(QStringLiteral("尚未連線到 LocationSimulation 服務"));
}

inline QCoro::Task<TunnelInfo> FakeTunnelManager::establishTunnel(QString host, quint16 port, QString udid,
                                                                  QString, bool isWiFi)
{
    this->host = host;
    this->port = port;
    if (m_layers.tunnelError)
        throw *m_layers.tunnelError;
    if (m_layers.tunnelStep == Step::succeed)
        co_return FakeiOSDeviceLayers::quicTunnel();
    if (!m_layers.tunnelFailsAsPairingNotAllowed)
        throw iOSDeviceError::quicConnectionFailed(QStringLiteral("handshake timeout"));
    if (isWiFi)
        throw iOSDeviceError::pairRecordInvalidNeedsReUSB(udid);
    throw iOSDeviceError(iOSDeviceError::Case::pairingNotAllowed);
}

} // namespace orvex::test
