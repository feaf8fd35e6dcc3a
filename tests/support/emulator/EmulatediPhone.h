// An iPhone on the USB road, emulated from the device's side so the app's own client code runs against real wire
// formats: usbmuxd on a Unix socket in a temporary folder, lockdown with TLS and the trust prompt, lockdown's
// remote-pairing service (the Wi-Fi pair record made over USB, with the device's own Ed25519 identity), CoreDeviceProxy
// whose packets go into a TUN device in a private network namespace, and behind that address the kernel's TCP
// carrying Remote Service Discovery (RemoteXPC over HTTP/2) and the instruments service speaking DTX, which records
// every position it is sent. Switches make it fail the way real devices do.
//
// On the network (joinNetwork): the device's side of a veth link with its own avahi daemon announces the
// remote-pairing service; the network pairing port there answers the handshake, pair setup (at the trust prompt)
// and pair verify with the same Ed25519 identity the USB doors use, and opens a TCP+PSK-TLS tunnel whose packets
// reach the same kernel TCP, RSD and location instrument as the USB tunnel.
//
// The calling thread enters the private network namespace in start() and leaves it when the emulator is
// destroyed, so the client's sockets made in between reach the device's services. The device-side Qt services live
// on the calling thread's event loop; lockdown, CoreDeviceProxy and usbmuxd each serve on threads of their own.
#pragma once

#include "tests/support/AvahiNetnsPair.h"
#include "tests/support/CoreDeviceTunnelServicePeer.h"
#include "tests/support/DTXFakeDevice.h"
#include "tests/support/FakeCoreDeviceProxy.h"
#include "tests/support/FakeLockdownDevice.h"
#include "tests/support/FakeUsbmuxd.h"
#include "tests/support/Http2TestPeer.h"
#include "tests/support/KernelTunPeer.h"
#include "tests/support/LockdownHostFixtures.h"
#include "tests/support/PairingDeviceSide.h"
#include "tests/support/emulator/LockdownPairingService.h"
#include "tests/support/emulator/NetworkListener.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <memory>
#include <optional>

namespace orvex::test {

class EmulatediPhone {
public:
    struct Options {
        QString udid = QStringLiteral("00008101-000A11112222001E");
        quint32 deviceID = 7;
        QString deviceName = QStringLiteral("測試 iPhone");
        QString productType = QStringLiteral("iPhone16,1");
        QString osVersion = QStringLiteral("18.5");
        // The tunnel: the device's address (where its services listen) and the RSD port it announces.
        QString serverAddress = QStringLiteral("fd00::2");
        quint16 rsdPort = 58783;
        int mtu = 1500;
        // Points the Application Support folder at a temporary folder for the emulator's life.
        bool privateAppData = true;
        // Stores a host pair record the device accepts (no trust prompt needed); false: the first connection pairs.
        bool hostPaired = true;
        // Attached on usbmuxd at start.
        bool attached = true;
        // The usbmuxd the phone is plugged into, shared with other phones (each with its own deviceID and udid) and
        // outliving them; null: a daemon of the phone's own.
        FakeUsbmuxd* usbmuxd = nullptr;
    };

    // What the device's user does with "Trust This Computer?".
    enum class Trust { accept, decline, wait };
    using LocationReply = DTXFakeDevice::LocationReply;

    struct Position {
        double latitude = 0;
        double longitude = 0;
        bool operator==(const Position&) const = default;
    };

    // Null, with the reason in `whyNot`, when the machine cannot host it (no root, no TUN, no python3 for the
    // capability archive); a test then skips with that reason.
    static std::unique_ptr<EmulatediPhone> start(QString* whyNot) { return start(Options(), whyNot); }
    static std::unique_ptr<EmulatediPhone> start(const Options& options, QString* whyNot);
    ~EmulatediPhone();
    EmulatediPhone(const EmulatediPhone&) = delete;
    EmulatediPhone& operator=(const EmulatediPhone&) = delete;

    const Options& options() const { return m_options; }
    QString udid() const { return m_options.udid; }
    // Where the app's usbmuxd client connects (UsbmuxdLockdownTransport / UsbmuxdClient socket path).
    QString usbmuxdSocketPath() const { return m_usbmuxd->socketPath(); }
    // Port of the instruments service inside the tunnel, as the services table lists it.
    quint16 instrumentsPort() const { return m_instruments->port(); }

    // ---- switches ----
    // The trust prompt of a Pair: accepted, declined ("UserDeniedPairing"), or left unanswered
    // ("PairingDialogResponsePending" every time). `pendingBeforeAnswer` pending replies come first.
    void setTrustPrompt(Trust trust, int pendingBeforeAnswer = 0);
    // The device no longer knows the host's pair record. Once: the first session is refused with "InvalidHostID"
    // and a new pairing is accepted. Twice (or more): every session is refused with it.
    void forgetHost(int refusals = 1);
    // How the location instrument answers "simulateLocationWithLatitude:longitude:": empty (accepted), an NSError
    // with `errorDescription`, or not at all.
    void setLocationReply(LocationReply reply, const QString& errorDescription = QString());
    // The RSD service reads its client's handshake and never sends the peer info.
    void setRsdSilent(bool silent) { m_rsdSilent = silent; }
    // Lockdown reads requests and never answers.
    void setLockdownSilent(bool silent);
    // Lockdown refuses to start "com.apple.dt.remotepairingdeviced.lockdown" ("InvalidService"), as devices
    // without it do; the host must make its Wi-Fi record another way.
    void setLockdownPairingRefused(bool refused);
    // What the user does with the trust prompt of a remote pairing (the tunnel service inside the USB tunnel):
    // accept, decline, or never answer.
    void setPairingTrustPrompt(Trust trust);

    // ---- the network road ----
    // Puts the phone on side A of `link`: its pairing and tunnel ports listen there and side A's daemon announces
    // "_remotepairing._tcp" at the pairing port, so the host browses and dials it from side B. False, with the
    // reason, when it cannot.
    bool joinNetwork(AvahiNetnsPair& link, QString* whyNot);
    quint16 networkPairingPort() const { return m_networkPairingPort ? m_networkPairingPort->port() : 0; }
    // The pairing port refuses connections for `milliseconds` from now (announced before it listens).
    void refuseNetworkPairingFor(int milliseconds) { m_networkPairingPort->refuseFor(milliseconds); }
    // Ends every network tunnel from the device's side.
    void dropNetworkTunnel() { m_networkTunnel->hangUpAll(); }
    // The device forgets every computer it paired with remotely: pair verify fails until a new pair setup.
    void forgetPairedHosts();
    int networkPairingConnections() const { return m_networkPairing ? m_networkPairing->connections() : 0; }
    int networkTunnelConnections() const { return m_networkTunnel ? m_networkTunnel->connections() : 0; }
    int networkTunnelSessions() const { return m_networkTunnel ? m_networkTunnel->tlsSessions() : 0; }

    // ---- events ----
    // Ends the CoreDeviceProxy stream (every tunnel the host holds) from the device's side.
    void dropTunnel();
    // Tells usbmuxd listeners the device left ("Detached") and drops its tunnels; plugIn() brings it back.
    void unplug();
    void plugIn();

    // ---- what the device saw ----
    // Every position the location instrument received, in order (keep-alive resends included).
    QList<Position> positions() const;
    int clears() const;
    // Lockdown request names in order ("QueryType", "StartSession", "Pair", ...).
    QStringList lockdownRequests() const { return m_lockdown->requestNames(); }
    int pairRequests() const;
    int tunnelConnections() const { return m_proxy->connections(); }
    int rsdConnections() const { return m_rsd->connectionCount; }
    int instrumentConnections() const { return m_instruments->connections; }
    int lockdownPairingConnections() const { return m_lockdownPairing->connections(); }
    CoreDeviceTunnelServicePeer& tunnelService() { return *m_tunnelService; }
    // The device's remote-pairing identity and the hosts it trusts (shared by every pairing door). Read it while
    // no conversation runs, or under pairingMutex().
    PairingDeviceSide& pairingDevice() { return *m_pairing; }
    QMutex& pairingMutex() { return m_pairingMutex; }

    // The parts, for what the switches above do not cover.
    FakeUsbmuxd& usbmuxd() { return *m_usbmuxd; }
    FakeLockdownDevice& lockdown() { return *m_lockdown; }
    FakeCoreDeviceProxy& coreDeviceProxy() { return *m_proxy; }
    Http2TestPeer& rsd() { return *m_rsd; }
    DTXFakeDevice& instruments() { return *m_instruments; }
    KernelTunPeer& kernel() { return *m_kernel; }

private:
    explicit EmulatediPhone(Options options);
    void answerPeerInfo(qint32 stream);

    Options m_options;
    std::unique_ptr<TemporaryAppData> m_appData;
    std::unique_ptr<KernelTunPeer> m_kernel;
    std::unique_ptr<FakeLockdownDevice> m_lockdown;
    std::unique_ptr<FakeCoreDeviceProxy> m_proxy;
    std::unique_ptr<FakeUsbmuxd> m_ownUsbmuxd;
    FakeUsbmuxd* m_usbmuxd = nullptr;
    std::unique_ptr<Http2TestPeer> m_rsd;
    std::unique_ptr<DTXFakeDevice> m_instruments;
    std::unique_ptr<PairingDeviceSide> m_pairing;
    QMutex m_pairingMutex;
    std::unique_ptr<LockdownPairingService> m_lockdownPairing;
    std::unique_ptr<CoreDeviceTunnelServicePeer> m_tunnelService;
    bool m_rsdSilent = false;
    // The network road; the listeners go first, so no connection reaches a service that is going away.
    std::unique_ptr<LockdownPairingService> m_networkPairing;
    std::unique_ptr<FakeCoreDeviceProxy> m_networkTunnel;
    std::unique_ptr<NetworkListener> m_networkPairingPort;
    std::unique_ptr<NetworkListener> m_networkTunnelPort;
    QMutex m_networkKeyMutex;
    QByteArray m_networkKey; // the pre-shared key of the tunnel last asked for
};

} // namespace orvex::test
