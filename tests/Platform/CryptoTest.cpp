// The crypto toolkit against published vectors: RFC 7748 (X25519), RFC 8032 (Ed25519), RFC 8439
// (ChaCha20-Poly1305) and HKDF-SHA512 outputs taken from `openssl kdf`.
#include "Orvex/Platform/BigNumber.h"
#include "Orvex/Platform/Crypto.h"
#include "Orvex/Platform/Curve25519.h"

#include <gtest/gtest.h>

using namespace orvex;

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(':', "").replace(' ', ""));
}

std::string hexOf(const QByteArray& bytes)
{
    return bytes.toHex().toStdString();
}

} // namespace

TEST(CryptoTest, DigestsMatchKnownValues)
{
    const QByteArray abc("abc");
    EXPECT_EQ(hexOf(Crypto::sha256(abc)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexOf(Crypto::sha512(abc)),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(hexOf(Crypto::md5(abc)), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Crypto::sha512(QByteArray()).size(), 64);
}

TEST(CryptoTest, HkdfSha512MatchesOpensslKdf)
{
    const struct {
        QByteArray key, salt, info;
        int length;
        const char* expected;
    } cases[] = {
        // openssl kdf -keylen 42 -kdfopt digest:SHA512 -kdfopt hexkey:0b*22 -kdfopt hexsalt:00..0c
        //   -kdfopt hexinfo:f0..f9 HKDF
        {hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), hex("000102030405060708090a0b0c"),
         hex("f0f1f2f3f4f5f6f7f8f9"), 42,
         "83:23:90:08:6C:DA:71:FB:47:62:5B:B5:CE:B1:68:E4:C8:E2:6A:1A:16:ED:34:D9:FC:7F:E9:2C:14:81:57:93:38:DA:36:2C:B8:D9:F9:25:D7:CB"},
        // No salt and no info: the pairing code derives some keys with an empty salt.
        {hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), QByteArray(), QByteArray(), 42,
         "F5:FA:02:B1:82:98:A7:2A:8C:23:89:8A:87:03:47:2C:6E:B1:79:DC:20:4C:03:42:5C:97:0E:3B:16:4B:F9:0F:FF:22:D0:48:36:D0:E2:34:3B:AC"},
        {QByteArray("sharedsecret"), QByteArray("Pair-Verify-Encrypt-Salt"), QByteArray("Pair-Verify-Encrypt-Info"), 32,
         "43:CC:29:4B:FD:5A:EA:A1:94:01:CA:C8:0B:71:3E:4D:E8:31:BA:EC:54:32:12:56:9A:55:A5:F1:07:71:C1:56"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Crypto::hkdfSha512(c.key, c.salt, c.info, c.length), hex(c.expected));
    EXPECT_THROW(Crypto::hkdfSha512("k", {}, {}, 0), CryptoError);
}

TEST(CryptoTest, RandomBytesAreFreshEachCall)
{
    const QByteArray a = Crypto::randomBytes(32), b = Crypto::randomBytes(32);
    EXPECT_EQ(a.size(), 32);
    EXPECT_NE(a, b);
    EXPECT_TRUE(Crypto::randomBytes(0).isEmpty());
    EXPECT_THROW(Crypto::randomBytes(-1), CryptoError);
}

TEST(CryptoTest, ChaCha20Poly1305MatchesRfc8439AndRejectsTampering)
{
    QByteArray key;
    for (int i = 0x80; i < 0xa0; ++i)
        key.append(char(i));
    const QByteArray nonce = hex("070000004041424344454647");
    const QByteArray aad = hex("50515253c0c1c2c3c4c5c6c7");
    const QByteArray plaintext("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
                               "future, sunscreen would be it.");
    const QByteArray expected = hex(
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e06"
        "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d265"
        "86cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691");

    const QByteArray sealed = Crypto::chaCha20Poly1305Seal(key, nonce, plaintext, aad);
    EXPECT_EQ(sealed, expected);
    EXPECT_EQ(Crypto::chaCha20Poly1305Open(key, nonce, sealed, aad), plaintext);

    QByteArray flipped = sealed;
    flipped[3] = char(flipped[3] ^ 0x01);
    QByteArray badTag = sealed;
    badTag[badTag.size() - 1] = char(badTag[badTag.size() - 1] ^ 0x80);
    for (const QByteArray& tampered : {flipped, badTag}) {
        try {
            Crypto::chaCha20Poly1305Open(key, nonce, tampered, aad);
            ADD_FAILURE() << "tampered box opened";
        } catch (const CryptoError& e) {
            EXPECT_EQ(e.kind(), CryptoError::Kind::authenticationFailure);
        }
    }
    EXPECT_THROW(Crypto::chaCha20Poly1305Open(key, nonce, sealed, QByteArray("other")), CryptoError);
    EXPECT_THROW(Crypto::chaCha20Poly1305Open(key, nonce, sealed.left(15)), CryptoError);
    EXPECT_THROW(Crypto::chaCha20Poly1305Seal(key.left(31), nonce, plaintext), CryptoError);
    EXPECT_THROW(Crypto::chaCha20Poly1305Seal(key, nonce.left(8), plaintext), CryptoError);

    // An empty message seals to the bare tag and opens back to nothing.
    const QByteArray emptySealed = Crypto::chaCha20Poly1305Seal(key, nonce, QByteArray());
    EXPECT_EQ(emptySealed.size(), 16);
    EXPECT_TRUE(Crypto::chaCha20Poly1305Open(key, nonce, emptySealed).isEmpty());
}

TEST(CryptoTest, X25519MatchesRfc7748AndRefusesLowOrderPoints)
{
    const auto alice = X25519PrivateKey::fromRawRepresentation(hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    const auto bob = X25519PrivateKey::fromRawRepresentation(hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    EXPECT_EQ(hexOf(alice.publicKey()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hexOf(bob.publicKey()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(hexOf(alice.sharedSecret(bob.publicKey())), shared);
    EXPECT_EQ(hexOf(bob.sharedSecret(alice.publicKey())), shared);

    // A peer that sends the zero point (order 1) would force the all-zero secret.
    EXPECT_THROW(alice.sharedSecret(QByteArray(32, '\0')), CryptoError);
    EXPECT_THROW(alice.sharedSecret(QByteArray(31, '\x09')), CryptoError);
    EXPECT_THROW(X25519PrivateKey::fromRawRepresentation(QByteArray(16, 'x')), CryptoError);

    const auto fresh = X25519PrivateKey::generate();
    EXPECT_EQ(X25519PrivateKey::fromRawRepresentation(fresh.rawRepresentation()), fresh);
    EXPECT_NE(X25519PrivateKey::generate().rawRepresentation(), fresh.rawRepresentation());
}

TEST(CryptoTest, Ed25519MatchesRfc8032AndVerifies)
{
    const struct {
        const char* secret;
        const char* publicKey;
        const char* message;
        const char* signature;
    } vectors[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    };
    for (const auto& v : vectors) {
        const auto key = Ed25519PrivateKey::fromRawRepresentation(hex(v.secret));
        EXPECT_EQ(hexOf(key.publicKey()), v.publicKey);
        EXPECT_EQ(hexOf(key.signature(hex(v.message))), v.signature);
        EXPECT_TRUE(Ed25519PrivateKey::isValidSignature(hex(v.signature), hex(v.message), hex(v.publicKey)));
        EXPECT_FALSE(Ed25519PrivateKey::isValidSignature(hex(v.signature), QByteArray("x") + hex(v.message), hex(v.publicKey)));
    }
    const auto key = Ed25519PrivateKey::generate();
    const QByteArray signature = key.signature("hello");
    EXPECT_TRUE(Ed25519PrivateKey::isValidSignature(signature, "hello", key.publicKey()));
    EXPECT_FALSE(Ed25519PrivateKey::isValidSignature(signature.left(63), "hello", key.publicKey()));
    EXPECT_FALSE(Ed25519PrivateKey::isValidSignature(signature, "hello", QByteArray(32, '\0')));
    EXPECT_THROW(Ed25519PrivateKey::fromRawRepresentation(QByteArray(33, 'x')), CryptoError);
}

TEST(CryptoTest, ConstantTimeEqualsComparesLengthAndBytes)
{
    EXPECT_TRUE(Crypto::constantTimeEquals("abc", "abc"));
    EXPECT_TRUE(Crypto::constantTimeEquals(QByteArray(), QByteArray()));
    EXPECT_FALSE(Crypto::constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(Crypto::constantTimeEquals("abc", "ab"));
}

TEST(BigNumberTest, BytesRoundTripInMinimalAndPaddedForms)
{
    const BigNumber n = BigNumber::fromBytes(hex("0000012345"));
    EXPECT_EQ(hexOf(n.toBytes()), "012345");
    EXPECT_EQ(hexOf(n.toBytesPadded(6)), "000000012345");
    EXPECT_EQ(hexOf(n.toBytesPadded(2)), "012345"); // longer than the pad: unchanged
    EXPECT_TRUE(BigNumber().toBytes().isEmpty());
    EXPECT_TRUE(BigNumber::fromBytes(QByteArray()).isZero());
    EXPECT_EQ(BigNumber::fromHex(QStringLiteral("01 23\n45")), n);
    EXPECT_THROW(BigNumber::fromHex(QStringLiteral("12g4")), CryptoError);
}

TEST(BigNumberTest, ArithmeticAgreesWithSmallIntegers)
{
    const BigNumber a(1000003), b(97);
    EXPECT_EQ(a + b, BigNumber(1000100));
    EXPECT_EQ(a - b, BigNumber(999906));
    EXPECT_EQ(a * b, BigNumber(97000291));
    EXPECT_EQ(a / b, BigNumber(1000003 / 97));
    EXPECT_EQ(a % b, BigNumber(1000003 % 97));
    EXPECT_EQ(BigNumber(0xF0F0) ^ BigNumber(0x0FF0), BigNumber(0xFF00));
    EXPECT_TRUE(b < a);
    EXPECT_THROW(b - a, CryptoError);
    EXPECT_THROW(a / BigNumber(0), CryptoError);
    EXPECT_THROW(a % BigNumber(0), CryptoError);
    // 3^200 mod 1000003 computed both ways; the secret-exponent path must agree with the plain one.
    const BigNumber m(1000003);
    EXPECT_EQ(BigNumber::modPow(BigNumber(3), BigNumber(200), m), BigNumber::modPowSecret(BigNumber(3), BigNumber(200), m));
    EXPECT_EQ(BigNumber::modPow(BigNumber(4), BigNumber(13), BigNumber(497)), BigNumber(445));
    EXPECT_EQ(BigNumber::modPowSecret(BigNumber(4), BigNumber(13), BigNumber(497)), BigNumber(445));
    // A base larger than the modulus is reduced first.
    EXPECT_EQ(BigNumber::modPowSecret(BigNumber(497 + 4), BigNumber(13), BigNumber(497)), BigNumber(445));
}
