// The host's side of a pairing with the fake devices, shared by every suite that opens lockdown sessions.
// Header-only: it needs the USB subsystem, which only the suites that include it link.
#pragma once

#include "Orvex/USB/LockdownPairRecord.h"

#include "tests/support/LockdownTestPki.h"

#include <QTemporaryDir>

namespace orvex::test {

// The pair record the fake devices accept: it is signed by the same test root they trust.
inline LockdownPairRecord hostPairRecord()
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
