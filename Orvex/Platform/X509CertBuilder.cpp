#include "Orvex/Platform/X509CertBuilder.h"

#include <QRandomGenerator>

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace orvex {

namespace {

template<class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

QString opensslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("OpenSSL 錯誤");
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

BioPtr memoryBio(const QByteArray& bytes)
{
    return BioPtr(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

QByteArray bioContents(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(length));
}

PkeyPtr readPrivateKey(const QByteArray& pem)
{
    auto bio = memoryBio(pem);
    return PkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

PkeyPtr readPublicKey(const QByteArray& pem)
{
    {
        auto bio = memoryBio(pem);
        if (EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr))
            return PkeyPtr(key);
    }
    ERR_clear_error();
    {
        // PKCS#1 "RSA PUBLIC KEY", the form a device reports its key in.
        EVP_PKEY* key = nullptr;
        OSSL_DECODER_CTX* ctx = OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", "type-specific", "RSA",
                                                              EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
        if (ctx) {
            const unsigned char* data = reinterpret_cast<const unsigned char*>(pem.constData());
            size_t length = size_t(pem.size());
            const int ok = OSSL_DECODER_from_data(ctx, &data, &length);
            OSSL_DECODER_CTX_free(ctx);
            if (ok == 1 && key)
                return PkeyPtr(key);
            EVP_PKEY_free(key);
        }
    }
    ERR_clear_error();
    return readPrivateKey(pem);
}

X509Ptr readCertificate(const QByteArray& pem)
{
    auto bio = memoryBio(pem);
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

QByteArray publicKeyPem(EVP_PKEY* key)
{
    BioPtr out(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_PUBKEY(out.get(), key) != 1)
        throw X509Error(opensslError());
    return bioContents(out.get());
}

void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value)
{
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    if (!ext)
        throw X509Error(QStringLiteral("extension %1：%2").arg(QString::fromLatin1(value), opensslError()));
    const int ok = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    if (ok != 1)
        throw X509Error(opensslError());
}

} // namespace

QByteArray X509CertBuilder::generateRsaPrivateKeyPem(int bits)
{
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(bits)));
    if (!key)
        throw X509Error(QStringLiteral("RSA 金鑰：") + opensslError());
    BioPtr out(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_PrivateKey_traditional(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw X509Error(opensslError());
    return bioContents(out.get());
}

QByteArray X509CertBuilder::publicKeyPemFromPrivateKey(const QByteArray& privateKeyPem)
{
    PkeyPtr key = readPrivateKey(privateKeyPem);
    if (!key)
        throw X509Error(QStringLiteral("私鑰無法解析：") + opensslError());
    return publicKeyPem(key.get());
}

QByteArray X509CertBuilder::publicKeyPemFromCertificate(const QByteArray& certificatePem)
{
    X509Ptr cert = readCertificate(certificatePem);
    if (!cert)
        throw X509Error(QStringLiteral("憑證無法解析：") + opensslError());
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (!key)
        throw X509Error(opensslError());
    return publicKeyPem(key);
}

bool X509CertBuilder::isSignedBy(const QByteArray& certificatePem, const QByteArray& issuerCertificatePem)
{
    X509Ptr cert = readCertificate(certificatePem);
    X509Ptr issuer = readCertificate(issuerCertificatePem);
    if (!cert || !issuer) {
        ERR_clear_error();
        return false;
    }
    EVP_PKEY* key = X509_get0_pubkey(issuer.get());
    const bool ok = key && X509_verify(cert.get(), key) == 1;
    ERR_clear_error();
    return ok;
}

X509CertBuilder& X509CertBuilder::subjectPublicKeyPem(QByteArray pem)
{
    m_publicKeyPem = std::move(pem);
    return *this;
}

X509CertBuilder& X509CertBuilder::commonName(QString name)
{
    m_commonName = std::move(name);
    return *this;
}

X509CertBuilder& X509CertBuilder::certificateAuthority(bool isAuthority)
{
    m_isAuthority = isAuthority;
    return *this;
}

X509CertBuilder& X509CertBuilder::validFrom(QDateTime start)
{
    m_validFrom = std::move(start);
    return *this;
}

X509CertBuilder& X509CertBuilder::validityDays(int days)
{
    m_validityDays = days;
    return *this;
}

X509CertBuilder& X509CertBuilder::serialNumber(quint64 serial)
{
    m_serial = serial;
    return *this;
}

X509CertBuilder& X509CertBuilder::issuer(QByteArray issuerCertificatePem)
{
    m_issuerCertificatePem = std::move(issuerCertificatePem);
    return *this;
}

QByteArray X509CertBuilder::signPem(const QByteArray& signingPrivateKeyPem) const
{
    ERR_clear_error();
    PkeyPtr signingKey = readPrivateKey(signingPrivateKeyPem);
    if (!signingKey)
        throw X509Error(QStringLiteral("簽章私鑰無法解析：") + opensslError());
    PkeyPtr subjectKey = m_publicKeyPem.isEmpty() ? PkeyPtr() : readPublicKey(m_publicKeyPem);
    if (!m_publicKeyPem.isEmpty() && !subjectKey)
        throw X509Error(QStringLiteral("公鑰無法解析：") + opensslError());
    X509Ptr issuerCert;
    if (!m_issuerCertificatePem.isEmpty()) {
        issuerCert = readCertificate(m_issuerCertificatePem);
        if (!issuerCert)
            throw X509Error(QStringLiteral("簽發者憑證無法解析：") + opensslError());
    }

    X509Ptr cert(X509_new());
    if (!cert || X509_set_version(cert.get(), 2) != 1)
        throw X509Error(opensslError());

    // A positive random serial: some verifiers refuse zero or negative ones.
    const quint64 serial = m_serial.value_or((QRandomGenerator::system()->generate64() >> 1) | 1);
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial);

    const qint64 start = (m_validFrom ? *m_validFrom : QDateTime::currentDateTimeUtc()).toSecsSinceEpoch();
    if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), time_t(start))
        || !ASN1_TIME_set(X509_getm_notAfter(cert.get()), time_t(start + qint64(m_validityDays) * 86400)))
        throw X509Error(opensslError());

    EVP_PKEY* certifiedKey = subjectKey ? subjectKey.get() : signingKey.get();
    if (X509_set_pubkey(cert.get(), certifiedKey) != 1)
        throw X509Error(opensslError());

    X509_NAME* subject = X509_get_subject_name(cert.get());
    if (!m_commonName.isEmpty()) {
        const QByteArray cn = m_commonName.toUtf8();
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()),
                                   int(cn.size()), -1, 0);
    }
    if (X509_set_issuer_name(cert.get(), issuerCert ? X509_get_subject_name(issuerCert.get()) : subject) != 1)
        throw X509Error(opensslError());

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuerCert ? issuerCert.get() : cert.get(), cert.get(), nullptr, nullptr, 0);
    addExtension(cert.get(), &ctx, NID_basic_constraints, m_isAuthority ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(cert.get(), &ctx, NID_key_usage,
                 m_isAuthority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    if (issuerCert || m_isAuthority)
        addExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");

    if (X509_sign(cert.get(), signingKey.get(), EVP_sha256()) <= 0)
        throw X509Error(QStringLiteral("簽章：") + opensslError());

    BioPtr out(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_X509(out.get(), cert.get()) != 1)
        throw X509Error(opensslError());
    return bioContents(out.get());
}

} // namespace orvex
