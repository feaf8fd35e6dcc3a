// Hashes, key derivation, AEAD sealing and random bytes over OpenSSL's libcrypto: what the pairing and tunnel
// code needs of a crypto toolkit, with every library failure turned into a CryptoError.
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QByteArray>

namespace orvex {

// A failure of a crypto primitive: the random source, a key of the wrong size, a seal that did not open.
class CryptoError : public OrvexError {
public:
    enum class Kind { randomSourceFailed, invalidKey, invalidArgument, authenticationFailure, libraryFailure };

    CryptoError(Kind kind, QString detail);

    Kind kind() const { return m_kind; }
    const QString& detail() const { return m_detail; }
    QString userMessage() const override;

private:
    Kind m_kind;
    QString m_detail;
};

namespace Crypto {

QByteArray sha256(const QByteArray& data);
QByteArray sha512(const QByteArray& data);
QByteArray md5(const QByteArray& data);

// HKDF (RFC 5869) with SHA-512. An empty salt means a salt of zero bytes, as the RFC allows.
QByteArray hkdfSha512(const QByteArray& inputKey, const QByteArray& salt, const QByteArray& info, int outputLength);

// Bytes from the operating system's secure random source; a failing source is an error, never silently weak keys.
QByteArray randomBytes(int count);

// ChaCha20-Poly1305 (RFC 8439) with a 32-byte key and a 12-byte nonce. Seal returns ciphertext followed by the
// 16-byte tag; open takes the same layout and throws CryptoError(authenticationFailure) when the tag is wrong.
inline constexpr int chaChaKeyLength = 32;
inline constexpr int chaChaNonceLength = 12;
inline constexpr int chaChaTagLength = 16;
QByteArray chaCha20Poly1305Seal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext,
                                const QByteArray& associatedData = {});
QByteArray chaCha20Poly1305Open(const QByteArray& key, const QByteArray& nonce, const QByteArray& sealed,
                                const QByteArray& associatedData = {});

// Compares without an early exit, so a proof check does not leak how many leading bytes matched.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace Crypto
} // namespace orvex
