#include "Orvex/Platform/RsaPublicKey.h"

#include "Orvex/Platform/Crypto.h"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace orvex {

namespace {

QByteArray derLength(qsizetype length)
{
    if (length < 128)
        return QByteArray(1, static_cast<char>(length));
    QByteArray bytes;
    for (qsizetype rest = length; rest > 0; rest >>= 8)
        bytes.prepend(static_cast<char>(rest & 0xff));
    bytes.prepend(static_cast<char>(0x80 | bytes.size()));
    return bytes;
}

// An unsigned big-endian number as a DER INTEGER: a 0x00 in front keeps a high first bit from reading as negative.
QByteArray derInteger(const QByteArray& value)
{
    QByteArray content = value;
    if (!content.isEmpty() && (static_cast<unsigned char>(content[0]) & 0x80))
        content.prepend('\0');
    return QByteArray(1, '\x02') + derLength(content.size()) + content;
}

EVP_PKEY* pkey(void* key)
{
    return static_cast<EVP_PKEY*>(key);
}

} // namespace

QByteArray RsaPublicKey::pkcs1DER(const QByteArray& modulus, const QByteArray& exponent)
{
    const QByteArray body = derInteger(modulus) + derInteger(exponent);
    return QByteArray(1, '\x30') + derLength(body.size()) + body;
}

std::shared_ptr<const RsaPublicKey> RsaPublicKey::fromPKCS1DER(const QByteArray& der)
{
    EVP_PKEY* key = nullptr;
    OSSL_DECODER_CTX* context = OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA",
                                                              EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
    if (!context)
        throw CryptoError(CryptoError::Kind::libraryFailure, QStringLiteral("RSA 公鑰解碼器"));
    const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
    size_t length = static_cast<size_t>(der.size());
    const int ok = OSSL_DECODER_from_data(context, &data, &length);
    OSSL_DECODER_CTX_free(context);
    if (!ok || !key || length != 0) {
        ERR_clear_error();
        EVP_PKEY_free(key);
        throw CryptoError(CryptoError::Kind::invalidKey, QStringLiteral("RSA 公鑰資料無效"));
    }
    return std::shared_ptr<const RsaPublicKey>(new RsaPublicKey(key));
}

RsaPublicKey::~RsaPublicKey()
{
    EVP_PKEY_free(pkey(m_key));
}

int RsaPublicKey::bits() const
{
    return EVP_PKEY_get_bits(pkey(m_key));
}

bool RsaPublicKey::verifyPKCS1v15SHA256(const QByteArray& message, const QByteArray& signature) const
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context)
        return false;
    bool valid = false;
    EVP_PKEY_CTX* keyContext = nullptr;
    if (EVP_DigestVerifyInit(context, &keyContext, EVP_sha256(), nullptr, pkey(m_key)) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) == 1) {
        valid = EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.constData()),
                                 static_cast<size_t>(signature.size()),
                                 reinterpret_cast<const unsigned char*>(message.constData()),
                                 static_cast<size_t>(message.size())) == 1;
    }
    EVP_MD_CTX_free(context);
    // A failed check leaves reasons on the thread's error queue; they must not surface in a later, unrelated call.
    ERR_clear_error();
    return valid;
}

} // namespace orvex
