// Test certificates in the shape of a lockdown pairing, made once per test process: a root, a host identity and a
// device identity issued by it, and a device identity from a foreign root for refusal cases.
#pragma once

#include <QByteArray>
#include <QString>

namespace orvex::test {

struct LockdownTestPki {
    QByteArray rootKey, rootCert;
    QByteArray hostKey, hostCert;
    QByteArray deviceKey, deviceCert, devicePublicKeyPkcs1;
    QByteArray foreignRootKey, foreignRootCert;
    QByteArray foreignDeviceKey, foreignDeviceCert;

    static const LockdownTestPki& shared();
    // Writes `bytes` to `dir`/`name` and returns the path.
    static QString writeFile(const QString& dir, const QString& name, const QByteArray& bytes);
};

} // namespace orvex::test
