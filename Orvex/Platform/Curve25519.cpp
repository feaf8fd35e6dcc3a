// Curve25519 keys over libcrypto's raw-key EVP interface.
#include "Orvex/Platform/Curve25519.h"

#include "Orvex/Platform/Crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace orvex {

namespace {

struct PKeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyDeleter>;
struct PKeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxDeleter>;
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

const unsigned char* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

[[noreturn]] void fail(CryptoError::Kind kind, const QString& what)
{
    ERR_clear_error();
    throw CryptoError(kind, what);
}

PKey privateKey(int type, const QByteArray& raw, const char* name)
{
    if (raw.size() != 32)
        fail(CryptoError::Kind::invalidKey, QStringLiteral("%1 private key must be 32 bytes, got %2").arg(QLatin1String(name)).arg(raw.size()));
    PKey key(EVP_PKEY_new_raw_private_key(type, nullptr, bytes(raw), 32));
    if (!key)
        fail(CryptoError::Kind::invalidKey, QStringLiteral("%1 private key rejected").arg(QLatin1String(name)));
    return key;
}

QByteArray rawPublic(EVP_PKEY* key)
{
    QByteArray out(32, Qt::Uninitialized);
    size_t length = 32;
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &length) != 1 || length != 32)
        fail(CryptoError::Kind::libraryFailure, QStringLiteral("cannot read raw public key"));
    return out;
}

} // namespace

Ed25519PrivateKey Ed25519PrivateKey::generate()
{
    return fromRawRepresentation(Crypto::randomBytes(keyLength));
}

Ed25519PrivateKey Ed25519PrivateKey::fromRawRepresentation(const QByteArray& raw)
{
    PKey key = privateKey(EVP_PKEY_ED25519, raw, "Ed25519");
    return Ed25519PrivateKey(raw, rawPublic(key.get()));
}

QByteArray Ed25519PrivateKey::signature(const QByteArray& message) const
{
    PKey key = privateKey(EVP_PKEY_ED25519, m_seed, "Ed25519");
    MdCtx ctx(EVP_MD_CTX_new());
    QByteArray out(signatureLength, Qt::Uninitialized);
    size_t length = size_t(signatureLength);
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, bytes(message),
                          size_t(message.size()))
               != 1)
        fail(CryptoError::Kind::libraryFailure, QStringLiteral("Ed25519 signing failed"));
    return out;
}

bool Ed25519PrivateKey::isValidSignature(const QByteArray& signature, const QByteArray& message, const QByteArray& publicKey)
{
    if (signature.size() != signatureLength || publicKey.size() != keyLength)
        return false;
    PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), size_t(keyLength)));
    MdCtx ctx(EVP_MD_CTX_new());
    const bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1
        && EVP_DigestVerify(ctx.get(), bytes(signature), size_t(signatureLength), bytes(message), size_t(message.size())) == 1;
    ERR_clear_error();
    return ok;
}

X25519PrivateKey X25519PrivateKey::generate()
{
    return fromRawRepresentation(Crypto::randomBytes(keyLength));
}

X25519PrivateKey X25519PrivateKey::fromRawRepresentation(const QByteArray& raw)
{
    PKey key = privateKey(EVP_PKEY_X25519, raw, "X25519");
    return X25519PrivateKey(raw, rawPublic(key.get()));
}

QByteArray X25519PrivateKey::sharedSecret(const QByteArray& peerPublicKey) const
{
    if (peerPublicKey.size() != keyLength)
        fail(CryptoError::Kind::invalidKey, QStringLiteral("X25519 public key must be 32 bytes, got %1").arg(peerPublicKey.size()));
    PKey key = privateKey(EVP_PKEY_X25519, m_scalar, "X25519");
    PKey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublicKey), size_t(keyLength)));
    if (!peer)
        fail(CryptoError::Kind::invalidKey, QStringLiteral("X25519 public key rejected"));
    PKeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    QByteArray out(keyLength, Qt::Uninitialized);
    size_t length = size_t(keyLength);
    // libcrypto refuses a derivation that ends in the all-zero secret, which is exactly the low-order-point case.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1
        || EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1 || length != size_t(keyLength))
        fail(CryptoError::Kind::invalidKey, QStringLiteral("X25519 key agreement failed"));
    return out;
}

} // namespace orvex
