// A fake iPhone for the CoreDeviceProxy road: a lockdown service and a CoreDeviceProxy service behind one
// LockdownTransport, with the test PKI and a host pair record in a temporary Application Support folder.
#pragma once

#include "Orvex/USB/LockdownPairRecord.h"
#include "Orvex/USB/LockdownTransport.h"

#include "tests/support/FakeCoreDeviceProxy.h"
#include "tests/support/FakeLockdownDevice.h"
#include "tests/support/LockdownHostFixtures.h"
#include "tests/support/LockdownTestPki.h"

#include <QList>

#include <fcntl.h>
#include <stdexcept>

namespace orvex::test {

inline constexpr quint16 kProxyServicePort = 50123;
inline const QString kTestUDID = QStringLiteral("00008101-000A11112222001E");

inline FakeLockdownDevice::Config lockdownConfig(bool serviceSSL = true)
{
    const auto& pki = LockdownTestPki::shared();
    FakeLockdownDevice::Config config;
    config.udid = kTestUDID;
    config.tlsCertificate = pki.deviceCert;
    config.tlsKey = pki.deviceKey;
    config.trustedHostRoot = pki.rootCert;
    config.values.insert(QStringLiteral("DeviceName"), QStringLiteral("測試 iPhone"));
    config.values.insert(QStringLiteral("DevicePublicKey"), pki.devicePublicKeyPkcs1);
    config.values.insert(QStringLiteral("WiFiAddress"), QStringLiteral("aa:bb:cc:dd:ee:ff"));
    config.services.insert(QStringLiteral("com.apple.internal.devicecompute.CoreDeviceProxy"),
                           {kProxyServicePort, serviceSSL});
    return config;
}

inline FakeCoreDeviceProxy::Config proxyConfig(bool useTLS = true)
{
    const auto& pki = LockdownTestPki::shared();
    FakeCoreDeviceProxy::Config config;
    config.useTLS = useTLS;
    config.tlsCertificate = pki.deviceCert;
    config.tlsKey = pki.deviceKey;
    config.trustedHostRoot = pki.rootCert;
    return config;
}

// Port 62078 reaches the lockdown fake, the service port the CoreDeviceProxy fake; anything else is refused.
class FakeIPhoneTransport : public LockdownTransport {
public:
    FakeIPhoneTransport(FakeLockdownDevice& lockdown, FakeCoreDeviceProxy& proxy) : m_lockdown(lockdown), m_proxy(proxy)
    {
    }
    QCoro::Task<int> connect(quint16 port, double) override
    {
        ports.append(port);
        int fd = -1;
        if (port == 62078)
            fd = m_lockdown.connectClient();
        else if (port == kProxyServicePort)
            fd = m_proxy.connectClient();
        else
            throw std::runtime_error("connection refused");
        descriptors.append(fd);
        co_return fd;
    }
    QString name() const override { return QStringLiteral("usbmuxd"); }
    QCoro::Task<std::optional<QString>> systemBUID(double) override
    {
        co_return QStringLiteral("FEEDFACE-0000-1111-2222-333344445555");
    }

    QList<quint16> ports;
    QList<int> descriptors; // the host's ends, as handed out

private:
    FakeLockdownDevice& m_lockdown;
    FakeCoreDeviceProxy& m_proxy;
};

// Descriptors open in this process, to prove that nothing is left behind.
inline int openDescriptorCount()
{
    int count = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            ++count;
    }
    return count;
}

} // namespace orvex::test
