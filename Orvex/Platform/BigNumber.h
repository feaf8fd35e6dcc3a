// Arbitrary-precision unsigned integers over libcrypto's BIGNUM, as value objects, for SRP's group arithmetic.
#pragma once

#include <QByteArray>
#include <QString>

#include <compare>

struct bignum_st;

namespace orvex {

class BigNumber {
public:
    BigNumber();
    explicit BigNumber(quint64 value);
    BigNumber(const BigNumber& other);
    BigNumber(BigNumber&& other) noexcept;
    BigNumber& operator=(const BigNumber& other);
    BigNumber& operator=(BigNumber&& other) noexcept;
    // Secret values are wiped when they go.
    ~BigNumber();

    // Big-endian bytes; leading zero bytes are allowed and ignored.
    static BigNumber fromBytes(const QByteArray& bigEndian);
    // Hexadecimal digits, whitespace ignored; throws CryptoError(invalidArgument) on any other character.
    static BigNumber fromHex(const QString& hex);

    // Minimal big-endian form: no leading zero bytes; zero gives an empty array.
    QByteArray toBytes() const;
    // Left-padded with zero bytes to `length`; a longer value comes back unchanged in its minimal form.
    QByteArray toBytesPadded(int length) const;
    QString toHex() const;

    bool isZero() const;
    int byteLength() const;

    BigNumber operator+(const BigNumber& other) const;
    // Throws CryptoError(invalidArgument) when the result would be negative: these are unsigned integers.
    BigNumber operator-(const BigNumber& other) const;
    BigNumber operator*(const BigNumber& other) const;
    // Throws CryptoError(invalidArgument) when dividing by zero.
    BigNumber operator/(const BigNumber& divisor) const;
    BigNumber operator%(const BigNumber& modulus) const;
    BigNumber operator^(const BigNumber& other) const; // bitwise XOR

    // base^exponent mod modulus. The constant-time path keeps a secret exponent out of timing and cache traces.
    static BigNumber modPow(const BigNumber& base, const BigNumber& exponent, const BigNumber& modulus);
    static BigNumber modPowSecret(const BigNumber& base, const BigNumber& secretExponent, const BigNumber& modulus);

    std::strong_ordering operator<=>(const BigNumber& other) const;
    bool operator==(const BigNumber& other) const;

private:
    struct Adopt {};
    BigNumber(Adopt, bignum_st* adopted) : m_bn(adopted) {}
    bignum_st* m_bn;
};

} // namespace orvex
