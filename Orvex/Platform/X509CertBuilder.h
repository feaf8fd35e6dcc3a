// X.509 certificates and RSA keys made with OpenSSL: the root, host and device certificates of a lockdown pairing
// (SHA-256 signatures, RSA 2048 keys, PEM in and out).
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace orvex {

class X509Error : public OrvexError {
public:
    explicit X509Error(QString detail) : OrvexError(QStringLiteral("憑證產生失敗：") + detail) {}
};

class X509CertBuilder {
public:
    // A new RSA private key as PEM ("RSA PRIVATE KEY", the form pair records keep). CPU heavy: callers on the
    // GUI thread run it through runInBackground.
    static QByteArray generateRsaPrivateKeyPem(int bits = 2048);
    // The public half of a private key, as SubjectPublicKeyInfo PEM ("PUBLIC KEY").
    static QByteArray publicKeyPemFromPrivateKey(const QByteArray& privateKeyPem);
    // The SubjectPublicKeyInfo PEM of a certificate's key.
    static QByteArray publicKeyPemFromCertificate(const QByteArray& certificatePem);
    // Whether `certificatePem` carries a valid signature by `issuerCertificatePem`'s key.
    static bool isSignedBy(const QByteArray& certificatePem, const QByteArray& issuerCertificatePem);

    // The key the certificate certifies: SubjectPublicKeyInfo ("PUBLIC KEY") or PKCS#1 ("RSA PUBLIC KEY") PEM,
    // which is how a device hands out its key; a private key PEM stands for its public half.
    X509CertBuilder& subjectPublicKeyPem(QByteArray pem);
    X509CertBuilder& commonName(QString name);
    // A certificate authority (basicConstraints CA:TRUE, keyCertSign) or an end entity (CA:FALSE,
    // digitalSignature and keyEncipherment).
    X509CertBuilder& certificateAuthority(bool isAuthority);
    X509CertBuilder& validFrom(QDateTime start);
    X509CertBuilder& validityDays(int days);
    X509CertBuilder& serialNumber(quint64 serial);
    // Signed by this issuer; without one the certificate is self-signed with the signing key.
    X509CertBuilder& issuer(QByteArray issuerCertificatePem);

    // Builds and signs with SHA-256; throws X509Error.
    QByteArray signPem(const QByteArray& signingPrivateKeyPem) const;

private:
    QByteArray m_publicKeyPem;
    QString m_commonName;
    bool m_isAuthority = false;
    std::optional<QDateTime> m_validFrom;
    int m_validityDays = 3650;
    std::optional<quint64> m_serial;
    QByteArray m_issuerCertificatePem;
};

} // namespace orvex
