// Shared set-up of the lockdown suites: a fake device with the test PKI, a matching host pair record, and a
// LockdownTransport that opens socketpairs to the fake.
#pragma once

#include "Orvex/USB/LockdownPairRecord.h"
#include "Orvex/USB/LockdownTransport.h"

#include "tests/support/FakeLockdownDevice.h"
#include "tests/support/LockdownHostFixtures.h"
#include "tests/support/LockdownTestPki.h"

namespace orvex::test {

inline FakeLockdownDevice::Config deviceConfig()
{
    const auto& pki = LockdownTestPki::shared();
    FakeLockdownDevice::Config config;
    config.tlsCertificate = pki.deviceCert;
    config.tlsKey = pki.deviceKey;
    config.trustedHostRoot = pki.rootCert;
    config.values.insert(QStringLiteral("DeviceName"), QStringLiteral("Test iPhone"));
    config.values.insert(QStringLiteral("DevicePublicKey"), pki.devicePublicKeyPkcs1);
    config.values.insert(QStringLiteral("WiFiAddress"), QStringLiteral("aa:bb:cc:dd:ee:ff"));
    config.services.insert(QStringLiteral("com.apple.internal.devicecompute.CoreDeviceProxy"), {50123, true});
    return config;
}

// Connects straight to a fake device.
class FakeDeviceTransport : public LockdownTransport {
public:
    explicit FakeDeviceTransport(FakeLockdownDevice& device) : m_device(device) {}
    QCoro::Task<int> connect(quint16 port, double) override
    {
        ports.append(port);
        co_return m_device.connectClient();
    }
    QString name() const override { return QStringLiteral("fake"); }
    QCoro::Task<std::optional<QString>> systemBUID(double) override { co_return buid; }

    QList<quint16> ports;
    std::optional<QString> buid = QStringLiteral("FEEDFACE-0000-1111-2222-333344445555");

private:
    FakeLockdownDevice& m_device;
};

} // namespace orvex::test
