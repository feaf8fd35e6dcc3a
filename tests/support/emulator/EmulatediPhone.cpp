// The emulated iPhone's parts wired into one device.
#include "tests/support/emulator/EmulatediPhone.h"

#include "Orvex/DeviceServices/RemoteXPCMessage.h"
#include "Orvex/DeviceServices/XPCCodec.h"
#include "Orvex/USB/LockdownTransport.h"
#include "tests/support/LockdownTestPki.h"

#include <QJsonObject>
#include <QMutexLocker>
#include <QUuid>

#include <limits>

namespace orvex::test {

namespace {

constexpr quint16 kLockdownPort = 62078;
// Where lockdown's StartService sends the host for CoreDeviceProxy; any port the device chooses works.
constexpr quint16 kCoreDeviceProxyPort = 50123;
const QString kCoreDeviceProxyService = QStringLiteral("com.apple.internal.devicecompute.CoreDeviceProxy");
constexpr quint16 kLockdownPairingPort = 50124;
const QString kLockdownPairingService = QStringLiteral("com.apple.dt.remotepairingdeviced.lockdown");

// A service entry as a device lists it: the port as a decimal string, with empty feature and property tables.
XPCValue serviceEntry(quint16 port)
{
    return XPCValue(XPCDictionary{{QStringLiteral("Port"), XPCValue(QString::number(port))},
                                  {QStringLiteral("Entitlement"), XPCValue("com.apple.mobile.lockdown.remote.trusted")},
                                  {QStringLiteral("Properties"), XPCValue(XPCDictionary{})}});
}

} // namespace

EmulatediPhone::EmulatediPhone(Options options) : m_options(std::move(options)) {}

std::unique_ptr<EmulatediPhone> EmulatediPhone::start(const Options& options, QString* whyNot)
{
    const std::optional<QByteArray> capabilities = DTXFakeDevice::pythonCapabilitiesArchive();
    if (!capabilities) {
        *whyNot = QStringLiteral("python3 with plistlib is needed to write the instruments' capability archive");
        return nullptr;
    }
    std::unique_ptr<EmulatediPhone> phone(new EmulatediPhone(options));
    if (options.privateAppData)
        phone->m_appData = std::make_unique<TemporaryAppData>();

    KernelTunPeer::Options tun;
    tun.kernelAddress = options.serverAddress;
    tun.mtu = options.mtu;
    phone->m_kernel = KernelTunPeer::create(tun, whyNot);
    if (!phone->m_kernel)
        return nullptr;

    const auto& pki = LockdownTestPki::shared();
    FakeLockdownDevice::Config lockdown;
    lockdown.udid = options.udid;
    lockdown.tlsCertificate = pki.deviceCert;
    lockdown.tlsKey = pki.deviceKey;
    lockdown.trustedHostRoot = pki.rootCert;
    lockdown.values.insert(QStringLiteral("DeviceName"), options.deviceName);
    lockdown.values.insert(QStringLiteral("ProductType"), options.productType);
    lockdown.values.insert(QStringLiteral("ProductVersion"), options.osVersion);
    lockdown.values.insert(QStringLiteral("UniqueDeviceID"), options.udid);
    lockdown.values.insert(QStringLiteral("DevicePublicKey"), pki.devicePublicKeyPkcs1);
    lockdown.values.insert(QStringLiteral("WiFiAddress"), QStringLiteral("aa:bb:cc:dd:ee:ff"));
    lockdown.services.insert(kCoreDeviceProxyService, {kCoreDeviceProxyPort, true});
    lockdown.services.insert(kLockdownPairingService, {kLockdownPairingPort, true});
    phone->m_lockdown = std::make_unique<FakeLockdownDevice>(lockdown);

    phone->m_pairing = std::make_unique<PairingDeviceSide>(options.udid);
    LockdownPairingService::Config pairingService;
    pairingService.tlsCertificate = pki.deviceCert;
    pairingService.tlsKey = pki.deviceKey;
    pairingService.trustedHostRoot = pki.rootCert;
    pairingService.pairedIdentityFrom = phone->m_lockdown.get();
    pairingService.peerDeviceInfo = QJsonObject{{QStringLiteral("name"), options.deviceName},
                                                {QStringLiteral("model"), options.productType},
                                                {QStringLiteral("osVersion"), options.osVersion}};
    phone->m_lockdownPairing =
        std::make_unique<LockdownPairingService>(pairingService, *phone->m_pairing, phone->m_pairingMutex);

    FakeCoreDeviceProxy::Config proxy;
    proxy.useTLS = true;
    proxy.tlsCertificate = pki.deviceCert;
    proxy.tlsKey = pki.deviceKey;
    proxy.trustedHostRoot = pki.rootCert;
    proxy.pairedIdentityFrom = phone->m_lockdown.get();
    proxy.serverAddress = options.serverAddress;
    proxy.rsdPort = options.rsdPort;
    proxy.mtu = options.mtu;
    proxy.relay = FakeCoreDeviceProxy::Relay::tun;
    proxy.tunFd = phone->m_kernel->tunFd();
    phone->m_proxy = std::make_unique<FakeCoreDeviceProxy>(proxy);

    if (options.hostPaired)
        hostPairRecord().save(options.udid);

    // Services inside the tunnel: their sockets are made on this thread, now inside the private namespace.
    const QHostAddress address(options.serverAddress);
    phone->m_instruments = std::make_unique<DTXFakeDevice>(*capabilities, address);
    phone->m_rsd = std::make_unique<Http2TestPeer>(address, options.rsdPort);
    if (!phone->m_rsd->isListening() || phone->instrumentsPort() == 0) {
        *whyNot = QStringLiteral("the emulated iPhone's services cannot listen on [%1]").arg(options.serverAddress);
        return nullptr;
    }
    phone->m_rsd->acceptsNewConnections = true;
    // The tunnel service inside the tunnel: remote pairing at the trust prompt, with the device's one identity.
    phone->m_pairing->consent = PairingDeviceSide::Consent::granted;
    phone->m_tunnelService = std::make_unique<CoreDeviceTunnelServicePeer>(*phone->m_pairing, address);
    phone->m_tunnelService->serveEveryConnection();
    phone->m_tunnelService->peerDeviceInfo = XPCDictionary{{QStringLiteral("name"), XPCValue(options.deviceName)},
                                                           {QStringLiteral("model"), XPCValue(options.productType)},
                                                           {QStringLiteral("osVersion"), XPCValue(options.osVersion)}};
    EmulatediPhone* self = phone.get();
    // The device speaks after the host opened its reply stream (3): the peer info goes out on the root stream.
    phone->m_rsd->onHeaders = [self](Http2TestPeer&, qint32 stream) {
        if (stream == 3)
            self->answerPeerInfo(1);
    };

    if (options.usbmuxd) {
        phone->m_usbmuxd = options.usbmuxd;
    } else {
        phone->m_ownUsbmuxd = std::make_unique<FakeUsbmuxd>();
        phone->m_usbmuxd = phone->m_ownUsbmuxd.get();
    }
    if (!phone->m_usbmuxd->isListening()) {
        *whyNot = QStringLiteral("the emulated usbmuxd cannot listen on its socket");
        return nullptr;
    }
    FakeLockdownDevice* lockdownDevice = phone->m_lockdown.get();
    FakeCoreDeviceProxy* proxyService = phone->m_proxy.get();
    const quint32 deviceID = options.deviceID;
    phone->m_usbmuxd->addHandledPort(deviceID, kLockdownPort, [lockdownDevice](int fd) { lockdownDevice->serve(fd); });
    phone->m_usbmuxd->addHandledPort(deviceID, kCoreDeviceProxyPort,
                                     [proxyService](int fd) { proxyService->serve(fd); });
    LockdownPairingService* pairingDoor = phone->m_lockdownPairing.get();
    phone->m_usbmuxd->addHandledPort(deviceID, kLockdownPairingPort, [pairingDoor](int fd) { pairingDoor->serve(fd); });
    if (options.attached)
        phone->plugIn();
    return phone;
}

EmulatediPhone::~EmulatediPhone()
{
    // usbmuxd and the network ports first: no new connection reaches a part that is going away.
    m_networkPairingPort.reset();
    m_networkTunnelPort.reset();
    m_networkPairing.reset();
    m_networkTunnel.reset();
    if (m_ownUsbmuxd)
        m_ownUsbmuxd.reset();
    else if (m_usbmuxd)
        m_usbmuxd->forget(m_options.deviceID);
    m_lockdownPairing.reset();
    m_proxy.reset();
    m_lockdown.reset();
    m_rsd.reset();
    m_tunnelService.reset();
    m_instruments.reset();
    m_kernel.reset();
    m_appData.reset();
}

bool EmulatediPhone::joinNetwork(AvahiNetnsPair& link, QString* whyNot)
{
    // The tunnel: TLS with the key of the pair verify that asked for it, then the same packets into the same kernel.
    FakeCoreDeviceProxy::Config tunnel;
    tunnel.pskKey = [this] {
        QMutexLocker lock(&m_networkKeyMutex);
        return m_networkKey;
    };
    tunnel.serverAddress = m_options.serverAddress;
    tunnel.rsdPort = m_options.rsdPort;
    tunnel.mtu = m_options.mtu;
    tunnel.relay = FakeCoreDeviceProxy::Relay::tun;
    tunnel.tunFd = m_kernel->tunFd();
    m_networkTunnel = std::make_unique<FakeCoreDeviceProxy>(tunnel);
    FakeCoreDeviceProxy* tunnelService = m_networkTunnel.get();
    m_networkTunnelPort = std::make_unique<NetworkListener>(link.namespacePathA(),
                                                            [tunnelService](int fd) { tunnelService->serve(fd); });
    if (!m_networkTunnelPort->start(whyNot))
        return false;

    // The pairing port: plain frames, pair setup at the trust prompt, the device's one identity.
    LockdownPairingService::Config pairing;
    pairing.useTLS = false;
    pairing.trustedConnection = false;
    pairing.peerDeviceInfo = QJsonObject{{QStringLiteral("name"), m_options.deviceName},
                                         {QStringLiteral("model"), m_options.productType},
                                         {QStringLiteral("osVersion"), m_options.osVersion}};
    m_networkPairing = std::make_unique<LockdownPairingService>(pairing, *m_pairing, m_pairingMutex);
    {
        QMutexLocker lock(&m_pairingMutex);
        m_pairing->listenerPort = m_networkTunnelPort->port();
        m_pairing->onListenerCreated = [this](const QByteArray& key) {
            QMutexLocker keyLock(&m_networkKeyMutex);
            m_networkKey = key;
        };
    }
    LockdownPairingService* pairingService = m_networkPairing.get();
    m_networkPairingPort = std::make_unique<NetworkListener>(link.namespacePathA(),
                                                             [pairingService](int fd) { pairingService->serve(fd); });
    if (!m_networkPairingPort->start(whyNot))
        return false;

    // Announced on the daemon's own host name, as a phone announces itself on its network.
    if (!link.publishOnA({QStringLiteral("-s"), m_options.udid, QStringLiteral("_remotepairing._tcp"),
                          QString::number(m_networkPairingPort->port()),
                          QStringLiteral("identifier=") + m_options.udid})) {
        *whyNot = link.error();
        return false;
    }
    return true;
}

void EmulatediPhone::forgetPairedHosts()
{
    QMutexLocker lock(&m_pairingMutex);
    m_pairing->trustedHosts.clear();
}

void EmulatediPhone::answerPeerInfo(qint32 stream)
{
    if (m_rsdSilent)
        return;
    XPCDictionary services;
    services.subscriptSet(QStringLiteral("com.apple.instruments.dtservicehub"), serviceEntry(instrumentsPort()));
    // Listed as a device lists them; nothing answers there, as the app never uses them.
    services.subscriptSet(QStringLiteral("com.apple.mobile.lockdown.remote.trusted"), serviceEntry(62079));
    services.subscriptSet(QStringLiteral("com.apple.internal.dt.coredevice.untrusted.tunnelservice"),
                          serviceEntry(m_tunnelService->port()));
    const XPCDictionary properties{
        {QStringLiteral("UniqueDeviceID"), XPCValue(m_options.udid)},
        {QStringLiteral("ProductType"), XPCValue(m_options.productType)},
        {QStringLiteral("OSVersion"), XPCValue(m_options.osVersion)},
        {QStringLiteral("DeviceName"), XPCValue(m_options.deviceName)},
    };
    const XPCDictionary peerInfo{
        {QStringLiteral("MessageType"), XPCValue("Handshake")},
        {QStringLiteral("MessagingProtocolVersion"), XPCValue(qint64(3))},
        {QStringLiteral("Properties"), XPCValue(properties)},
        {QStringLiteral("Services"), XPCValue(services)},
        {QStringLiteral("UUID"), XPCValue(QUuid::createUuid().toString(QUuid::WithoutBraces))},
    };
    m_rsd->respond(stream, writeRemoteXPCWrapper(remotexpc::flagsData, 1, encodeXPCDictionaryBody(peerInfo)), false);
}

void EmulatediPhone::setTrustPrompt(Trust trust, int pendingBeforeAnswer)
{
    FakeLockdownDevice::Config config = m_lockdown->config();
    switch (trust) {
    case Trust::accept:
        config.pairPendingReplies = pendingBeforeAnswer;
        config.pairOutcome.clear();
        break;
    case Trust::decline:
        config.pairPendingReplies = pendingBeforeAnswer;
        config.pairOutcome = QStringLiteral("UserDeniedPairing");
        break;
    case Trust::wait:
        config.pairPendingReplies = std::numeric_limits<int>::max();
        config.pairOutcome.clear();
        break;
    }
    m_lockdown->setConfig(config);
}

void EmulatediPhone::forgetHost(int refusals)
{
    FakeLockdownDevice::Config config = m_lockdown->config();
    if (refusals <= 1) {
        config.startSessionError.clear();
        config.knownHostIDs = {QStringLiteral("ANOTHER-COMPUTER")};
    } else {
        config.startSessionError = QStringLiteral("InvalidHostID");
    }
    m_lockdown->setConfig(config);
}

void EmulatediPhone::setLocationReply(LocationReply reply, const QString& errorDescription)
{
    m_instruments->locationReply = reply;
    if (!errorDescription.isEmpty())
        m_instruments->errorDescription = errorDescription;
}

void EmulatediPhone::setLockdownSilent(bool silent)
{
    FakeLockdownDevice::Config config = m_lockdown->config();
    config.silent = silent;
    m_lockdown->setConfig(config);
}

void EmulatediPhone::setLockdownPairingRefused(bool refused)
{
    FakeLockdownDevice::Config config = m_lockdown->config();
    if (refused)
        config.services.remove(kLockdownPairingService);
    else
        config.services.insert(kLockdownPairingService, {kLockdownPairingPort, true});
    m_lockdown->setConfig(config);
}

void EmulatediPhone::setPairingTrustPrompt(Trust trust)
{
    QMutexLocker lock(&m_pairingMutex);
    switch (trust) {
    case Trust::accept:
        m_pairing->consent = PairingDeviceSide::Consent::granted;
        m_tunnelService->consentDelayMs = 50;
        break;
    case Trust::decline:
        m_pairing->consent = PairingDeviceSide::Consent::refused;
        break;
    case Trust::wait:
        m_pairing->consent = PairingDeviceSide::Consent::granted;
        m_tunnelService->consentDelayMs = -1;
        break;
    }
}

void EmulatediPhone::dropTunnel()
{
    m_proxy->hangUpAll();
}

void EmulatediPhone::unplug()
{
    m_usbmuxd->detach(m_options.deviceID);
    dropTunnel();
}

void EmulatediPhone::plugIn()
{
    FakeUsbmuxd::Device device;
    device.deviceID = m_options.deviceID;
    device.udid = m_options.udid;
    m_usbmuxd->attach(device);
}

QList<EmulatediPhone::Position> EmulatediPhone::positions() const
{
    QList<Position> out;
    for (const auto& message : m_instruments->withSelector(QStringLiteral("simulateLocationWithLatitude:longitude:"))) {
        if (message.arguments.size() != 2)
            continue;
        const auto latitude = message.arguments[0].toReal();
        const auto longitude = message.arguments[1].toReal();
        if (latitude && longitude)
            out.append({*latitude, *longitude});
    }
    return out;
}

int EmulatediPhone::clears() const
{
    return int(m_instruments->withSelector(QStringLiteral("stopLocationSimulation")).size());
}

int EmulatediPhone::pairRequests() const
{
    return int(m_lockdown->requestNames().count(QStringLiteral("Pair")));
}

} // namespace orvex::test
