// The device's half of remote pairing, for tests and the device emulator: an SRP pair-setup server (M1 to M6),
// pair verify (M1 to M4) with a trust list of host keys, the encrypted control requests that follow, and knobs
// for the ways a real device answers badly (asks the user, is refused, forgets the host, forges its proof).
// Envelope-free: the RPPairing frame server and the RemoteXPC peer wrap its answers.
#pragma once

#include "Orvex/Platform/BigNumber.h"
#include "Orvex/Platform/Curve25519.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace orvex::test {

class PairingDeviceSide {
public:
    enum class Consent { notAsked, granted, refused };

    struct Answer {
        enum class Kind { data, awaitingUserConsent, rejected };
        Kind kind = Kind::data;
        QByteArray data;
    };

    explicit PairingDeviceSide(QString identifier = QStringLiteral("00008110-000A1B2C3D4E5F60"));

    // --- Knobs ------------------------------------------------------------------------------------------------
    QString password = QStringLiteral("482915");
    bool allowsPairSetup = true;
    Consent consent = Consent::notAsked; // how the user at the device answers the trust prompt of pair setup
    bool forgeVerifySignature = false;   // M2 of pair verify signed by a key that is not the device's
    bool refuseM5 = false;               // answers M5 with an error (after the host made its new keys)
    // Fixed SRP secret b (hex) so an outside SRP implementation can be checked against this one; random if empty.
    QByteArray fixedPrivateB;
    QByteArray fixedSalt;
    // The answer to an encrypted request (after "response"/"_1" wrapping); the default answers
    // createRemoteUnlockKey and createListener (port `listenerPort`).
    std::function<QJsonObject(const QJsonObject& request)> onRequest;
    quint16 listenerPort = 0;
    // Told the key of the tunnel the default createListener answer opens (the control channel's secret).
    std::function<void(const QByteArray& pskKey)> onListenerCreated;

    // --- Identity and trust -----------------------------------------------------------------------------------
    const QString& identifier() const { return m_identifier; }
    QByteArray publicKey() const { return m_identity.publicKey(); }
    QMap<QString, QByteArray> trustedHosts; // host identifier -> host Ed25519 public key
    QByteArray lastHostDeviceInfo;           // the OPACK dictionary of the last M5

    // --- What the host did --------------------------------------------------------------------------------------
    QList<QJsonObject> requests;      // decrypted encrypted requests, in order
    QList<quint64> requestNonces;     // the counter each one was sealed under
    int pairVerifyFailedEvents = 0;
    int setupsCompleted = 0;
    int verifiesCompleted = 0;
    QByteArray controlSecret; // input of the control-channel keys: the verify secret or the setup K

    // One pairing-data event; usually one answer, two when the user is asked first. `askUser` false: the
    // connection is trusted already (the lockdown pairing service), so pair setup prompts nobody.
    QList<Answer> handlePairingData(const QByteArray& tlv, const QString& kind, bool startNewSession,
                                    bool askUser = true);
    // A sealed request in, the sealed answer out; nothing when it does not open (a real device drops the line).
    std::optional<QByteArray> handleEncrypted(const QByteArray& sealed);
    void handlePairVerifyFailed() { ++pairVerifyFailedEvents; }

    // SRP server pieces, public for the cross-check against an outside client.
    struct SrpStart {
        QByteArray salt;
        QByteArray B;
    };
    SrpStart srpStart();
    // The server proof M2 and K, or nothing when the client's proof is wrong.
    std::optional<std::pair<QByteArray, QByteArray>> srpFinish(const QByteArray& A, const QByteArray& clientProof);

private:
    QByteArray setupStep(const std::map<quint8, QByteArray>& items);
    QByteArray verifyStep(const std::map<quint8, QByteArray>& items);
    void startControlChannel(const QByteArray& secret);

    QString m_identifier;
    Ed25519PrivateKey m_identity;
    // SRP
    BigNumber m_b, m_B, m_v;
    QByteArray m_salt;
    QByteArray m_K;
    bool m_consentAsked = false;
    // pair verify
    std::optional<X25519PrivateKey> m_verifyEphemeral;
    QByteArray m_hostEphemeral;
    QByteArray m_verifySecret;
    // control channel
    QByteArray m_clientKey, m_serverKey;
    quint64 m_receiveCounter = 0, m_sendCounter = 0;
};

} // namespace orvex::test
