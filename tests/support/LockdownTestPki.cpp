#include "LockdownTestPki.h"

#include "Orvex/Platform/X509CertBuilder.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/pem.h>

namespace orvex::test {

namespace {
QByteArray pkcs1PublicKey(const QByteArray& privateKeyPem)
{
    BIO* in = BIO_new_mem_buf(privateKeyPem.constData(), int(privateKeyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    if (!key)
        return {};
    BIO* out = BIO_new(BIO_s_mem());
    // PKCS#1 "RSA PUBLIC KEY", the form a device reports through lockdown.
    OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr);
    if (ctx)
        OSSL_ENCODER_to_bio(ctx, out);
    OSSL_ENCODER_CTX_free(ctx);
    char* data = nullptr;
    long length = BIO_get_mem_data(out, &data);
    QByteArray spki(data, int(length));
    BIO_free(out);
    EVP_PKEY_free(key);
    return spki;
}

// A leaf for `privateKeyPem`, signed by the given root: the host and the devices (ours and a foreign pairing's)
// differ only in these.
QByteArray issuedCertificate(const char* commonName, const QByteArray& privateKeyPem, const QByteArray& rootCert,
                             const QByteArray& rootKey)
{
    return X509CertBuilder()
        .commonName(commonName)
        .subjectPublicKeyPem(X509CertBuilder::publicKeyPemFromPrivateKey(privateKeyPem))
        .issuer(rootCert)
        .signPem(rootKey);
}
} // namespace

const LockdownTestPki& LockdownTestPki::shared()
{
    static const LockdownTestPki pki = [] {
        LockdownTestPki p;
        p.rootKey = X509CertBuilder::generateRsaPrivateKeyPem(2048);
        p.rootCert = X509CertBuilder().commonName("Test Root").certificateAuthority(true).signPem(p.rootKey);
        p.hostKey = X509CertBuilder::generateRsaPrivateKeyPem(2048);
        p.hostCert = issuedCertificate("Test Host", p.hostKey, p.rootCert, p.rootKey);
        p.deviceKey = X509CertBuilder::generateRsaPrivateKeyPem(2048);
        p.devicePublicKeyPkcs1 = pkcs1PublicKey(p.deviceKey);
        p.deviceCert = issuedCertificate("Test Device", p.deviceKey, p.rootCert, p.rootKey);
        p.foreignRootKey = X509CertBuilder::generateRsaPrivateKeyPem(2048);
        p.foreignRootCert =
            X509CertBuilder().commonName("Test Root").certificateAuthority(true).signPem(p.foreignRootKey);
        p.foreignDeviceKey = X509CertBuilder::generateRsaPrivateKeyPem(2048);
        p.foreignDeviceCert =
            issuedCertificate("Test Device", p.foreignDeviceKey, p.foreignRootCert, p.foreignRootKey);
        return p;
    }();
    return pki;
}

QString LockdownTestPki::writeFile(const QString& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    return path;
}

} // namespace orvex::test
