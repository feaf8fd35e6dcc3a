// SRP-6a client arithmetic. Integers enter the hashes in their minimal big-endian form except where the protocol
// pads (k's g and u's A and B), which is what the device's server side does as well.
#include "Orvex/Pairing/SRPClient.h"

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/Crypto.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/UserDefaults.h"

namespace orvex {

namespace {

constexpr int kPrivateValueLength = 32;

const char kN3072Hex[] = "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
                         "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
                         "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
                         "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF05"
                         "98DA48361C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB"
                         "9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
                         "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF695581718"
                         "3995497CEA956AE515D2261898FA051015728E5A8AAAC42DAD33170D04507A33"
                         "A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
                         "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864"
                         "D87602733EC86A64521F2B18177B200CBBE117577A615D6C770988C0BAD946E2"
                         "08E24FA074E5AB3143DB5BFCE0FD108E4B82D120A93AD2CAFFFFFFFFFFFFFFFF";

QByteArray H(const QByteArray& data) { return Crypto::sha512(data); }

} // namespace

const BigNumber& SRPClient::N()
{
    static const BigNumber n = BigNumber::fromHex(QString::fromLatin1(kN3072Hex));
    return n;
}

const BigNumber& SRPClient::g()
{
    static const BigNumber generator(5);
    return generator;
}

QString SRPClient::configuredPassword(const UserDefaults& defaults)
{
    const std::optional<QString> stored = defaults.stringValue(QString::fromLatin1(passwordDefaultsKey));
    return stored && !stored->isEmpty() ? *stored : QString::fromLatin1(defaultPassword);
}

SRPClient::SRPClient(QString username, QString password, RandomSource random)
    : m_username(std::move(username))
    , m_password(std::move(password))
{
    if (!random)
        random = [](int n) { return Crypto::randomBytes(n); };
    do {
        const QByteArray buffer = random(kPrivateValueLength);
        if (buffer.size() != kPrivateValueLength)
            throw CryptoError(CryptoError::Kind::randomSourceFailed,
                              QStringLiteral("random source gave %1 of %2 bytes").arg(buffer.size()).arg(kPrivateValueLength));
        m_a = BigNumber::fromBytes(buffer);
        m_A = BigNumber::modPowSecret(g(), m_a, N());
    } while ((m_A % N()).isZero());
    qCDebug(lcDevice, "SRP 客戶端已初始化，A 長度=%ld bytes", long(m_A.byteLength()));
}

QByteArray SRPClient::processChallenge(const QByteArray& salt, const BigNumber& B)
{
    const BigNumber& n = N();
    const int padLength = n.byteLength();
    if ((B % n).isZero())
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("伺服端公鑰 B 無效（B mod N == 0）"));

    const BigNumber k = BigNumber::fromBytes(H(n.toBytes() + g().toBytesPadded(padLength)));
    const BigNumber u = BigNumber::fromBytes(H(m_A.toBytesPadded(padLength) + B.toBytesPadded(padLength)));
    if (u.isZero())
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("SRP 參數 u 為零"));

    const QByteArray identity = m_username.toUtf8() + ':' + m_password.toUtf8();
    const BigNumber x = BigNumber::fromBytes(H(salt + H(identity)));
    const BigNumber v = (k * BigNumber::modPowSecret(g(), x, n)) % n;
    const BigNumber d = B >= v ? (B - v) % n : (B + n - v) % n;
    const BigNumber S = BigNumber::modPowSecret(d, m_a + u * x, n);

    const QByteArray sBytes = S.toBytes();
    const QByteArray K = H(sBytes);
    const BigNumber hNxorHg = BigNumber::fromBytes(H(n.toBytes())) ^ BigNumber::fromBytes(H(g().toBytes()));
    const QByteArray hI = BigNumber::fromBytes(H(m_username.toUtf8())).toBytes();
    const QByteArray M1 = H(hNxorHg.toBytes() + hI + salt + m_A.toBytes() + B.toBytes() + K);

    m_sharedSecret = sBytes;
    m_proofM1 = M1;
    m_sessionKey = K;
    qCDebug(lcDevice, "SRP challenge 處理完成，M1 長度=%ld bytes", long(M1.size()));
    return M1;
}

bool SRPClient::verifyServerProof(const QByteArray& M2) const
{
    if (!m_proofM1 || !m_sessionKey)
        return false;
    const QByteArray expected = H(m_A.toBytes() + *m_proofM1 + *m_sessionKey);
    return Crypto::constantTimeEquals(M2, expected);
}

} // namespace orvex
