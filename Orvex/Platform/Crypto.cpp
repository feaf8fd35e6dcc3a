// The crypto toolkit over libcrypto: one-shot EVP calls, each checked, nothing kept between calls.
#include "Orvex/Platform/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>

namespace orvex {

namespace {

QString lastOpenSSLError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("unknown OpenSSL error");
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return QString::fromLatin1(buffer);
}

[[noreturn]] void fail(const char* what)
{
    throw CryptoError(CryptoError::Kind::libraryFailure, QString::fromLatin1(what) + QStringLiteral(": ") + lastOpenSSLError());
}

QByteArray digest(const EVP_MD* md, const QByteArray& data)
{
    QByteArray out(EVP_MD_get_size(md), Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), reinterpret_cast<unsigned char*>(out.data()), &length, md,
                   nullptr) != 1)
        fail("EVP_Digest");
    out.resize(int(length));
    return out;
}

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

void checkKeyAndNonce(const QByteArray& key, const QByteArray& nonce)
{
    if (key.size() != Crypto::chaChaKeyLength)
        throw CryptoError(CryptoError::Kind::invalidKey,
                          QStringLiteral("ChaCha20-Poly1305 key must be 32 bytes, got %1").arg(key.size()));
    if (nonce.size() != Crypto::chaChaNonceLength)
        throw CryptoError(CryptoError::Kind::invalidArgument,
                          QStringLiteral("ChaCha20-Poly1305 nonce must be 12 bytes, got %1").arg(nonce.size()));
}

const unsigned char* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
unsigned char* bytes(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }

} // namespace

CryptoError::CryptoError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}

QString CryptoError::userMessage() const
{
    switch (m_kind) {
    case Kind::randomSourceFailed:
        return QStringLiteral("系統亂數來源失敗：") + m_detail;
    case Kind::invalidKey:
        return QStringLiteral("金鑰無效：") + m_detail;
    case Kind::invalidArgument:
        return QStringLiteral("加密參數無效：") + m_detail;
    case Kind::authenticationFailure:
        return QStringLiteral("加密資料驗證失敗：") + m_detail;
    case Kind::libraryFailure:
        break;
    }
    return QStringLiteral("加密函式庫錯誤：") + m_detail;
}

namespace Crypto {

QByteArray sha256(const QByteArray& data) { return digest(EVP_sha256(), data); }
QByteArray sha512(const QByteArray& data) { return digest(EVP_sha512(), data); }
QByteArray md5(const QByteArray& data) { return digest(EVP_md5(), data); }

QByteArray hkdfSha512(const QByteArray& inputKey, const QByteArray& salt, const QByteArray& info, int outputLength)
{
    if (outputLength <= 0 || outputLength > 255 * 64)
        throw CryptoError(CryptoError::Kind::invalidArgument, QStringLiteral("HKDF output length %1").arg(outputLength));
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
    if (!kdf)
        fail("EVP_KDF_fetch(HKDF)");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
    if (!ctx)
        fail("EVP_KDF_CTX_new");
    // OpenSSL takes an absent salt as "no salt", which RFC 5869 defines as HashLen zero bytes; passing the empty
    // salt explicitly would be rejected, so it is simply left out.
    QByteArray key = inputKey, saltCopy = salt, infoCopy = info;
    char digestName[] = "SHA512";
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string("digest", digestName, 0);
    params[n++] = OSSL_PARAM_construct_octet_string("key", key.data(), size_t(key.size()));
    if (!saltCopy.isEmpty())
        params[n++] = OSSL_PARAM_construct_octet_string("salt", saltCopy.data(), size_t(saltCopy.size()));
    params[n++] = OSSL_PARAM_construct_octet_string("info", infoCopy.data(), size_t(infoCopy.size()));
    params[n] = OSSL_PARAM_construct_end();
    QByteArray out(outputLength, Qt::Uninitialized);
    if (EVP_KDF_derive(ctx.get(), bytes(out), size_t(outputLength), params) != 1)
        fail("EVP_KDF_derive(HKDF-SHA512)");
    return out;
}

QByteArray randomBytes(int count)
{
    if (count < 0)
        throw CryptoError(CryptoError::Kind::invalidArgument, QStringLiteral("random byte count %1").arg(count));
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_priv_bytes(bytes(out), count) != 1)
        throw CryptoError(CryptoError::Kind::randomSourceFailed, lastOpenSSLError());
    return out;
}

QByteArray chaCha20Poly1305Seal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext,
                                const QByteArray& associatedData)
{
    checkKeyAndNonce(key, nonce);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, chaChaNonceLength, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1)
        fail("ChaCha20-Poly1305 init");
    int length = 0;
    if (!associatedData.isEmpty()
        && EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(associatedData), associatedData.size()) != 1)
        fail("ChaCha20-Poly1305 aad");
    QByteArray out(plaintext.size() + chaChaTagLength, Qt::Uninitialized);
    int total = 0;
    if (!plaintext.isEmpty()) {
        if (EVP_EncryptUpdate(ctx.get(), bytes(out), &length, bytes(plaintext), plaintext.size()) != 1)
            fail("ChaCha20-Poly1305 encrypt");
        total = length;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), bytes(out) + total, &length) != 1)
        fail("ChaCha20-Poly1305 final");
    total += length;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, chaChaTagLength, bytes(out) + total) != 1)
        fail("ChaCha20-Poly1305 tag");
    out.resize(total + chaChaTagLength);
    return out;
}

QByteArray chaCha20Poly1305Open(const QByteArray& key, const QByteArray& nonce, const QByteArray& sealed,
                                const QByteArray& associatedData)
{
    checkKeyAndNonce(key, nonce);
    if (sealed.size() < chaChaTagLength)
        throw CryptoError(CryptoError::Kind::authenticationFailure,
                          QStringLiteral("sealed box shorter than its tag (%1 bytes)").arg(sealed.size()));
    const int cipherLength = sealed.size() - chaChaTagLength;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, chaChaNonceLength, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1)
        fail("ChaCha20-Poly1305 init");
    int length = 0;
    if (!associatedData.isEmpty()
        && EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(associatedData), associatedData.size()) != 1)
        fail("ChaCha20-Poly1305 aad");
    QByteArray out(cipherLength, Qt::Uninitialized);
    int total = 0;
    if (cipherLength > 0) {
        if (EVP_DecryptUpdate(ctx.get(), bytes(out), &length, bytes(sealed), cipherLength) != 1)
            fail("ChaCha20-Poly1305 decrypt");
        total = length;
    }
    QByteArray tag = sealed.right(chaChaTagLength);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, chaChaTagLength, bytes(tag)) != 1)
        fail("ChaCha20-Poly1305 tag");
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(out) + total, &length) != 1) {
        ERR_clear_error();
        OPENSSL_cleanse(out.data(), size_t(out.size()));
        throw CryptoError(CryptoError::Kind::authenticationFailure, QStringLiteral("ChaCha20-Poly1305 tag mismatch"));
    }
    total += length;
    out.resize(total);
    return out;
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    return a.isEmpty() || CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace Crypto
} // namespace orvex
