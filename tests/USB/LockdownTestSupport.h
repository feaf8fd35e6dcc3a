// Shared set-up of the lockdown suites: a fake device with the test PKI, a matching host pair record, and a
// LockdownTransport that opens socketpairs to the fake.
#pragma once

#include "Orvex/USB/LockdownPairRecord.h"
#include "Orvex/USB/LockdownTransport.h"

#include "tests/support/FakeLockdownDevice.h"
#include "tests/support/LockdownTestPki.h"

#include <QTemporaryDir>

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

inline LockdownPairRecord hostRecord()
{
    const auto& pki = LockdownTestPki::shared();
    LockdownPairRecord record;
    record.hostID = QStringLiteral("11111111-2222-3333-4444-555555555555");
    record.systemBUID = QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    record.rootCertificate = pki.rootCert;
    record.rootPrivateKey = pki.rootKey;
    record.hostCertificate = pki.hostCert;
    record.hostPrivateKey = pki.hostKey;
    record.deviceCertificate = pki.deviceCert;
    return record;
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

// Points the Application Support folder at a temporary folder for one test.
class TemporaryAppData {
public:
    TemporaryAppData()
    {
        m_oldData = qgetenv("XDG_DATA_HOME");
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_DATA_HOME", m_dir.filePath("data").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toLocal8Bit());
    }
    ~TemporaryAppData()
    {
        qputenv("XDG_DATA_HOME", m_oldData);
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldData, m_oldConfig;
};

} // namespace orvex::test
