// An RSA public key for checking signatures (RSASSA-PKCS1-v1_5 with SHA-256), made from the PKCS#1
// RSAPublicKey DER structure, over OpenSSL's libcrypto.
#pragma once

#include <QByteArray>

#include <memory>

namespace orvex {

class RsaPublicKey {
public:
    // Throws CryptoError when the data is not an RSA public key.
    static std::shared_ptr<const RsaPublicKey> fromPKCS1DER(const QByteArray& der);
    // The DER of RSAPublicKey { modulus, publicExponent } from the big-endian bytes of both.
    static QByteArray pkcs1DER(const QByteArray& modulus, const QByteArray& exponent);

    ~RsaPublicKey();
    RsaPublicKey(const RsaPublicKey&) = delete;
    RsaPublicKey& operator=(const RsaPublicKey&) = delete;

    int bits() const;
    // True when `signature` is a valid RSASSA-PKCS1-v1_5 SHA-256 signature of `message` (hashed here).
    bool verifyPKCS1v15SHA256(const QByteArray& message, const QByteArray& signature) const;

private:
    explicit RsaPublicKey(void* key) : m_key(key) {}
    void* m_key; // EVP_PKEY
};

} // namespace orvex
