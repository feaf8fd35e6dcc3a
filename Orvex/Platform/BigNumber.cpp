// BIGNUM wrapped as a value type: every operation makes a fresh number, so SRP code reads like the formulas.
#include "Orvex/Platform/BigNumber.h"

#include "Orvex/Platform/Crypto.h"

#include <openssl/bn.h>
#include <openssl/err.h>

#include <memory>

namespace orvex {

namespace {

[[noreturn]] void fail(const char* what)
{
    ERR_clear_error();
    throw CryptoError(CryptoError::Kind::libraryFailure, QString::fromLatin1(what));
}

BIGNUM* newOrThrow()
{
    BIGNUM* bn = BN_secure_new();
    if (!bn)
        bn = BN_new();
    if (!bn)
        fail("BN_new");
    return bn;
}

struct CtxDeleter {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Ctx = std::unique_ptr<BN_CTX, CtxDeleter>;

Ctx newCtx()
{
    Ctx ctx(BN_CTX_secure_new());
    if (!ctx)
        fail("BN_CTX_new");
    return ctx;
}

} // namespace

BigNumber::BigNumber() : m_bn(newOrThrow()) {}

BigNumber::BigNumber(quint64 value) : m_bn(newOrThrow())
{
    // BN_set_word takes a BN_ULONG, 64-bit on every platform this app builds for.
    if (BN_set_word(m_bn, static_cast<BN_ULONG>(value)) != 1)
        fail("BN_set_word");
}

BigNumber::BigNumber(const BigNumber& other) : m_bn(newOrThrow())
{
    if (!BN_copy(m_bn, other.m_bn))
        fail("BN_copy");
}

BigNumber::BigNumber(BigNumber&& other) noexcept : m_bn(other.m_bn)
{
    other.m_bn = nullptr;
}

BigNumber& BigNumber::operator=(const BigNumber& other)
{
    if (this != &other) {
        if (!m_bn)
            m_bn = newOrThrow();
        if (!BN_copy(m_bn, other.m_bn))
            fail("BN_copy");
    }
    return *this;
}

BigNumber& BigNumber::operator=(BigNumber&& other) noexcept
{
    std::swap(m_bn, other.m_bn);
    return *this;
}

BigNumber::~BigNumber()
{
    BN_clear_free(m_bn);
}

BigNumber BigNumber::fromBytes(const QByteArray& bigEndian)
{
    BigNumber n;
    if (!BN_bin2bn(reinterpret_cast<const unsigned char*>(bigEndian.constData()), bigEndian.size(), n.m_bn))
        fail("BN_bin2bn");
    return n;
}

BigNumber BigNumber::fromHex(const QString& hex)
{
    QByteArray digits;
    for (QChar c : hex) {
        if (c.isSpace())
            continue;
        if (!isxdigit(c.toLatin1()) || c.unicode() > 0x7f)
            throw CryptoError(CryptoError::Kind::invalidArgument, QStringLiteral("not a hexadecimal digit: %1").arg(c));
        digits.append(c.toLatin1());
    }
    if (digits.isEmpty())
        return BigNumber();
    BIGNUM* bn = nullptr;
    if (BN_hex2bn(&bn, digits.constData()) != digits.size())
        fail("BN_hex2bn");
    return BigNumber(Adopt{}, bn);
}

QByteArray BigNumber::toBytes() const
{
    QByteArray out(BN_num_bytes(m_bn), Qt::Uninitialized);
    BN_bn2bin(m_bn, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

QByteArray BigNumber::toBytesPadded(int length) const
{
    const int own = BN_num_bytes(m_bn);
    if (own >= length)
        return toBytes();
    QByteArray out(length, Qt::Uninitialized);
    if (BN_bn2binpad(m_bn, reinterpret_cast<unsigned char*>(out.data()), length) != length)
        fail("BN_bn2binpad");
    return out;
}

QString BigNumber::toHex() const
{
    return QString::fromLatin1(toBytes().toHex());
}

bool BigNumber::isZero() const { return BN_is_zero(m_bn); }
int BigNumber::byteLength() const { return BN_num_bytes(m_bn); }

BigNumber BigNumber::operator+(const BigNumber& other) const
{
    BigNumber r;
    if (BN_add(r.m_bn, m_bn, other.m_bn) != 1)
        fail("BN_add");
    return r;
}

BigNumber BigNumber::operator-(const BigNumber& other) const
{
    if (BN_cmp(m_bn, other.m_bn) < 0)
        throw CryptoError(CryptoError::Kind::invalidArgument, QStringLiteral("unsigned subtraction below zero"));
    BigNumber r;
    if (BN_sub(r.m_bn, m_bn, other.m_bn) != 1)
        fail("BN_sub");
    return r;
}

BigNumber BigNumber::operator*(const BigNumber& other) const
{
    BigNumber r;
    Ctx ctx = newCtx();
    if (BN_mul(r.m_bn, m_bn, other.m_bn, ctx.get()) != 1)
        fail("BN_mul");
    return r;
}

BigNumber BigNumber::operator/(const BigNumber& divisor) const
{
    if (divisor.isZero())
        throw CryptoError(CryptoError::Kind::invalidArgument, QStringLiteral("division by zero"));
    BigNumber q;
    Ctx ctx = newCtx();
    if (BN_div(q.m_bn, nullptr, m_bn, divisor.m_bn, ctx.get()) != 1)
        fail("BN_div");
    return q;
}

BigNumber BigNumber::operator%(const BigNumber& modulus) const
{
    if (modulus.isZero())
        throw CryptoError(CryptoError::Kind::invalidArgument, QStringLiteral("division by zero"));
    BigNumber r;
    Ctx ctx = newCtx();
    if (BN_nnmod(r.m_bn, m_bn, modulus.m_bn, ctx.get()) != 1)
        fail("BN_nnmod");
    return r;
}

BigNumber BigNumber::operator^(const BigNumber& other) const
{
    const int length = std::max(byteLength(), other.byteLength());
    QByteArray a = toBytesPadded(length), b = other.toBytesPadded(length);
    for (int i = 0; i < length; ++i)
        a[i] = char(a[i] ^ b[i]);
    return fromBytes(a);
}

BigNumber BigNumber::modPow(const BigNumber& base, const BigNumber& exponent, const BigNumber& modulus)
{
    if (modulus.isZero())
        throw CryptoError(CryptoError::Kind::invalidArgument, QStringLiteral("modulus is zero"));
    BigNumber r;
    Ctx ctx = newCtx();
    if (BN_mod_exp(r.m_bn, base.m_bn, exponent.m_bn, modulus.m_bn, ctx.get()) != 1)
        fail("BN_mod_exp");
    return r;
}

BigNumber BigNumber::modPowSecret(const BigNumber& base, const BigNumber& secretExponent, const BigNumber& modulus)
{
    if (modulus.isZero())
        throw CryptoError(CryptoError::Kind::invalidArgument, QStringLiteral("modulus is zero"));
    // The Montgomery constant-time path needs an odd modulus, which every SRP group prime is.
    if (!BN_is_odd(modulus.m_bn))
        return modPow(base, secretExponent, modulus);
    BigNumber r;
    BigNumber exponent(secretExponent);
    BN_set_flags(exponent.m_bn, BN_FLG_CONSTTIME);
    BigNumber reducedBase = base % modulus;
    Ctx ctx = newCtx();
    if (BN_mod_exp_mont_consttime(r.m_bn, reducedBase.m_bn, exponent.m_bn, modulus.m_bn, ctx.get(), nullptr) != 1)
        fail("BN_mod_exp_mont_consttime");
    return r;
}

std::strong_ordering BigNumber::operator<=>(const BigNumber& other) const
{
    const int c = BN_cmp(m_bn, other.m_bn);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

bool BigNumber::operator==(const BigNumber& other) const
{
    return BN_cmp(m_bn, other.m_bn) == 0;
}

} // namespace orvex
