// The host's half of pair verify (M1 to M4) and SRP pair setup (M1 to M6), and the encrypted request of a verified
// control channel, over any PairingDataChannel. The network pairing session and the tunnel service client run the
// same steps, keys, salts, infos and nonces; only the envelope around them differs.
#pragma once

#include "Orvex/Pairing/PairRecord.h"
#include "Orvex/Pairing/PairingDataChannel.h"

#include <QByteArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

namespace orvex {

class LogStore;

class PairingExchange {
public:
    static constexpr char verifyKind[] = "verifyManualPairing";
    static constexpr char setupKind[] = "setupManualPairing";

    struct VerifyOutcome {
        enum class Status {
            verified,        // the device knows this host and proved it is the paired device
            rejected,        // the device refused: an error item, or no key material in its answer
            unpaired,        // the exchange completed but there is no stored record to trust the device by
            unauthenticated, // the device's proof did not open or its signature is not the paired device's
        };
        Status status = Status::rejected;
        QByteArray sharedSecret; // 32 bytes when verified
        QString detail;          // why it did not verify, for log lines
    };

    // Runs pair verify with the record and keys stored for `udid`. The device's M2 is opened and its signature
    // over (its ephemeral key, its identifier, our ephemeral key) checked against the stored device key before
    // anything is signed for it. Errors of the channel and of the cryptography are thrown; what the device
    // decides comes back as the outcome. Sends nothing after a refusal: the caller decides about pairVerifyFailed.
    static QCoro::Task<VerifyOutcome> pairVerify(PairingDataChannel& channel, QString udid);

    // SRP pair setup with `password`; new host keys, the device's long-term key from M6, then the encrypted
    // "createRemoteUnlockKey" request that makes the device commit the pairing (its failure is logged and
    // tolerated), and finally the saved record, which is also when the new keys replace the stored ones.
    static QCoro::Task<PairRecord> pairSetup(PairingDataChannel& channel, QString udid, QString password,
                                             QPointer<LogStore> logStore);

    // One encrypted request: the JSON text sealed under `sendKey` with the counter's nonce, the answer opened under
    // `receiveKey` with the same nonce. The counter advances once the answer's envelope was readable, whatever
    // the opening then gives. Returns "response"/"_1" when the answer has it, else the whole answer.
    static QCoro::Task<QJsonObject> sendEncryptedRequest(PairingDataChannel& channel, QJsonObject request,
                                                         QByteArray sendKey, QByteArray receiveKey, quint64& counter);

    // HKDF-SHA512 of a pair-verify or pair-setup secret with an empty salt: the control-channel keys.
    static QByteArray clientEncryptKey(const QByteArray& secret);
    static QByteArray serverEncryptKey(const QByteArray& secret);

    // Four zero bytes and an 8-character label ("PV-Msg02", "PS-Msg05", ...).
    static QByteArray labelNonce(const char* label);

    // The device-information dictionary sent in M5 (OPACK).
    static QByteArray hostDeviceInfo(const QString& hostIdentifier);
};

} // namespace orvex
