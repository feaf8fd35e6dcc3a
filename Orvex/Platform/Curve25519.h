// Ed25519 signing keys and X25519 key-agreement keys as raw 32-byte values, the form the pairing protocol sends
// and the secret store keeps.
#pragma once

#include <QByteArray>

namespace orvex {

// A private Ed25519 key (RFC 8032). The raw form is the 32-byte seed.
class Ed25519PrivateKey {
public:
    static constexpr int keyLength = 32;
    static constexpr int signatureLength = 64;

    // A new key from the secure random source; throws CryptoError when the source fails.
    static Ed25519PrivateKey generate();
    // Throws CryptoError(invalidKey) when `raw` is not 32 bytes.
    static Ed25519PrivateKey fromRawRepresentation(const QByteArray& raw);

    QByteArray rawRepresentation() const { return m_seed; }
    QByteArray publicKey() const { return m_public; }
    QByteArray signature(const QByteArray& message) const;

    // True when `signature` is a valid signature of `message` under the 32-byte `publicKey`; never throws.
    static bool isValidSignature(const QByteArray& signature, const QByteArray& message, const QByteArray& publicKey);

    bool operator==(const Ed25519PrivateKey& other) const = default;

private:
    Ed25519PrivateKey(QByteArray seed, QByteArray publicKey) : m_seed(std::move(seed)), m_public(std::move(publicKey)) {}
    QByteArray m_seed;
    QByteArray m_public;
};

// A private X25519 key (RFC 7748). The raw form is the 32-byte scalar as given (clamping happens inside).
class X25519PrivateKey {
public:
    static constexpr int keyLength = 32;

    static X25519PrivateKey generate();
    static X25519PrivateKey fromRawRepresentation(const QByteArray& raw);

    QByteArray rawRepresentation() const { return m_scalar; }
    QByteArray publicKey() const { return m_public; }
    // The 32-byte shared secret with the peer's public key. Throws CryptoError(invalidKey) for a peer key of the
    // wrong size or one that yields the all-zero secret (a low-order point a peer must never send).
    QByteArray sharedSecret(const QByteArray& peerPublicKey) const;

    bool operator==(const X25519PrivateKey& other) const = default;

private:
    X25519PrivateKey(QByteArray scalar, QByteArray publicKey) : m_scalar(std::move(scalar)), m_public(std::move(publicKey)) {}
    QByteArray m_scalar;
    QByteArray m_public;
};

} // namespace orvex
