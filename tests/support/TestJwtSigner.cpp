#include "TestJwtSigner.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace orvex::testsupport {

struct TestJwtSigner::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

QByteArray bigNumber(EVP_PKEY* pkey, const char* name)
{
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &number) != 1)
        throw std::runtime_error("RSA parameter");
    QByteArray bytes(BN_num_bytes(number), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(number);
    return bytes;
}

} // namespace

TestJwtSigner::TestJwtSigner(QString kid, int bits) : m_kid(std::move(kid))
{
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<Key>> keys;
    QMutexLocker lock(&mutex);
    if (auto it = keys.find(m_kid); it != keys.end()) {
        m_key = *it;
        return;
    }
    m_key = std::make_shared<Key>();
    m_key->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(bits));
    if (!m_key->pkey)
        throw std::runtime_error("RSA key generation failed");
    keys.insert(m_kid, m_key);
}

TestJwtSigner::~TestJwtSigner() = default;

QString TestJwtSigner::base64URL(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QJsonObject TestJwtSigner::jwk() const
{
    return QJsonObject{{"kty", "RSA"},
                       {"alg", "RS256"},
                       {"use", "sig"},
                       {"kid", m_kid},
                       {"n", base64URL(bigNumber(m_key->pkey, OSSL_PKEY_PARAM_RSA_N))},
                       {"e", base64URL(bigNumber(m_key->pkey, OSSL_PKEY_PARAM_RSA_E))}};
}

QByteArray TestJwtSigner::jwks() const
{
    return QJsonDocument(QJsonObject{{"keys", QJsonArray{jwk()}}}).toJson(QJsonDocument::Compact);
}

QString TestJwtSigner::sign(const QJsonObject& header, const QJsonObject& claims) const
{
    const QByteArray input = (base64URL(QJsonDocument(header).toJson(QJsonDocument::Compact)) + QLatin1Char('.') +
                              base64URL(QJsonDocument(claims).toJson(QJsonDocument::Compact)))
                                 .toLatin1();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    QByteArray signature;
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, m_key->pkey) == 1 &&
        EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(input.constData()),
                       size_t(input.size())) == 1) {
        signature.resize(qsizetype(length));
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(input.constData()), size_t(input.size()));
        signature.resize(qsizetype(length));
    }
    EVP_MD_CTX_free(context);
    if (signature.isEmpty())
        throw std::runtime_error("RS256 signing failed");
    return QString::fromLatin1(input) + QLatin1Char('.') + base64URL(signature);
}

QString TestJwtSigner::token(const QJsonObject& claims) const
{
    return sign(QJsonObject{{"alg", "RS256"}, {"kid", m_kid}, {"typ", "JWT"}}, claims);
}

} // namespace orvex::testsupport
