// The client half of SRP-6a (RFC 5054's 3072-bit group, g = 5, SHA-512) as pair setup uses it: one instance per
// pair-setup run makes a and A, turns the device's salt and B into the proof M1 and the session key K, and
// checks the device's proof M2.
#pragma once

#include "Orvex/Platform/BigNumber.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace orvex {

class UserDefaults;

class SRPClient {
public:
    // Fills the given number of bytes; throws when the source fails (the default is the system's secure source).
    using RandomSource = std::function<QByteArray(int)>;

    // The pair-setup password the device expects. It is a protocol value, kept as a setting (same default) so it
    // is not buried in code: the key "pairSetupPassword" of the user defaults overrides it.
    static constexpr char defaultPassword[] = "482915";
    static constexpr char passwordDefaultsKey[] = "pairSetupPassword";
    static QString configuredPassword(const UserDefaults& defaults);

    // Draws a (32 random bytes) and computes A = g^a mod N. Throws CryptoError only when the random source fails.
    explicit SRPClient(QString username, QString password = QString::fromLatin1(defaultPassword),
                       RandomSource random = {});

    const BigNumber& a() const { return m_a; }
    const BigNumber& A() const { return m_A; }
    // bytes(A): the minimal big-endian form sent in M3.
    QByteArray publicKeyBytes() const { return m_A.toBytes(); }
    const QString& username() const { return m_username; }
    const std::optional<QByteArray>& sharedSecret() const { return m_sharedSecret; }
    const std::optional<QByteArray>& proof_M1() const { return m_proofM1; }
    const std::optional<QByteArray>& sessionKey() const { return m_sessionKey; }

    // Returns M1 (64 bytes) and fills sharedSecret, proof_M1 and sessionKey. Throws iOSDeviceError.srpHandshakeFailed
    // when B mod N is 0 or u is 0; the fields are then left as they were.
    QByteArray processChallenge(const QByteArray& salt, const BigNumber& B);

    // True exactly when `M2` equals H(bytes(A) ‖ M1 ‖ K); false before a challenge. Compared in constant time.
    bool verifyServerProof(const QByteArray& M2) const;

    // The group: RFC 5054's 3072-bit prime and the generator 5, made once (thread-safe).
    static const BigNumber& N();
    static const BigNumber& g();

private:
    BigNumber m_a;
    BigNumber m_A;
    QString m_username;
    QString m_password;
    std::optional<QByteArray> m_sharedSecret;
    std::optional<QByteArray> m_proofM1;
    std::optional<QByteArray> m_sessionKey;
};

} // namespace orvex
