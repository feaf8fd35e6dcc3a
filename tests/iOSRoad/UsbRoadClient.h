// The app's client side of the USB road, step by step, against an emulated iPhone: shared by the road's suites
// and benchmarks.
#pragma once

#include "Orvex/Data/LogStore.h"
#include "Orvex/DeviceServices/DVTLocationClient.h"
#include "Orvex/DeviceServices/RemoteServiceDiscovery.h"
#include "Orvex/DeviceServices/RemoteXPCConnection.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Tunnels/LockdownCDTunnelEstablisher.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"
#include "Orvex/Tunnels/TunnelTCPSession.h"
#include "Orvex/USB/LockdownError.h"
#include "Orvex/USB/LockdownPairRecord.h"
#include "Orvex/USB/UsbmuxdLockdownTransport.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/emulator/EmulatediPhone.h"

#include <QLoggingCategory>

namespace orvex::test {

namespace Establisher = orvex::LockdownCDTunnelEstablisher;

// The client's side of the road, layer by layer, on the app's own code; also the benchmarks' driver.
struct UsbRoadClient {
    ~UsbRoadClient() { stop(); }

    // False, with the reason, when the emulated iPhone cannot run here.
    bool start(const EmulatediPhone::Options& options, QString* whyNot)
    {
        phone = EmulatediPhone::start(options, whyNot);
        if (!phone)
            return false;
        transport = std::make_unique<UsbmuxdLockdownTransport>(phone->udid(), QStringLiteral("usbmuxd"),
                                                               phone->usbmuxdSocketPath());
        return true;
    }
    // The client's objects go before the phone: the phone's destruction leaves the private network namespace.
    void stop()
    {
        if (tunnel.info.proxy)
            tunnel.info.proxy->stop();
        client.reset();
        processEvents();
        tunnel = {};
        transport.reset();
        phone.reset();
    }

    Establisher::Options establisherOptions() const
    {
        Establisher::Options options;
        options.timeoutSeconds = 10.0;
        options.settleSeconds = 0.01;
        options.pairing.pollIntervalSeconds = 0.05;
        options.pairing.userTrustTimeoutSeconds = 2.0;
        return options;
    }

    // Lockdown and CoreDeviceProxy: the tunnel, or the establisher's error.
    void establish()
    {
        tunnel = runTask(Establisher::establish(phone->udid(), *transport, &logStore, establisherOptions()), 30000);
    }

    // Remote Service Discovery over a TCP connection of the tunnel's proxy, the way the app reads the peer info.
    RemoteServiceDiscovery::DiscoveryResult discoverServices(double peerInfoTimeout = 10.0)
    {
        auto session = runTask(tunnel.info.proxy->connect(tunnel.info.rsdPort), 15000);
        RemoteXPCConnection rsd(tunnel.info.innerAddress, tunnel.info.rsdPort);
        runTask(rsd.connectThroughTunnel(session));
        const XPCDictionary peerInfo = runTask(rsd.waitForNonEmptyResponse(peerInfoTimeout), 15000);
        runTask(rsd.close());
        return RemoteServiceDiscovery::parsePeerInfo(peerInfo);
    }

    void openLocationChannel(const QMap<QString, quint16>& services)
    {
        client = std::make_unique<DVTLocationClient>(clock);
        client->onDisconnect = [this](const QString& reason) { lostReasons.append(reason); };
        runTask(client->connect(tunnel.info.innerAddress, tunnel.info.tunnelType, services, tunnel.info.proxy,
                                std::nullopt),
                15000);
    }

    void connectAll()
    {
        establish();
        openLocationChannel(discoverServices().servicePorts());
    }

    LogStore logStore;
    VirtualClock clock; // the location client's reply waits and keep-alive
    std::unique_ptr<EmulatediPhone> phone;
    std::unique_ptr<UsbmuxdLockdownTransport> transport;
    Establisher::EstablishResult tunnel;
    std::unique_ptr<DVTLocationClient> client;
    QStringList lostReasons;
};

} // namespace orvex::test
