// The records a pairing session hands to the tunnel code (what the device said in the handshake, the keys won
// by pair verify, the device's tunnel listener) and the sealing of its encrypted control payloads.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace orvex {

class PairingSession {
public:
    struct HandshakeInfo {
        std::optional<QString> deviceName;
        std::optional<QString> osVersion;
        std::optional<QString> model;
        std::optional<QString> identifier;
        QVariantMap peerDeviceInfo;
        bool allowsPairSetup = false;
        qint64 wireProtocolVersion = 0;
        bool operator==(const HandshakeInfo&) const = default;
    };

    struct PairVerifyResult {
        QByteArray encryptionKey;
        QByteArray clientEncryptKey; // 32 bytes: Mac -> device control messages
        QByteArray serverEncryptKey; // 32 bytes: device -> Mac control messages
        QByteArray pskIdentity;
        QByteArray pskKey;
        bool operator==(const PairVerifyResult&) const = default;
    };

    struct CreateListenerResponse {
        QString serverAddress;
        quint16 serverPort = 0;
        quint16 serverRSDPort = 0;
        std::optional<QString> innerAddress;
        bool operator==(const CreateListenerResponse&) const = default;
    };

    // The control-channel keys of a verified session and one message counter per direction.
    struct EncryptionState {
        QByteArray clientKey; // seals what the Mac sends
        QByteArray serverKey; // opens what the device sends
        quint64 clientSeq = 0;
        quint64 serverSeq = 0;
    };

    // The nonce of message number `counter`: 8 bytes little-endian, then 4 zero bytes.
    static QByteArray streamNonce(quint64 counter);

    // Ciphertext followed by the 16-byte tag. The counter advances before sealing, so a failed seal still uses
    // up its number and a nonce is never reused. Throws CryptoError.
    static QByteArray sealStreamPayload(const QByteArray& plaintext, EncryptionState& state);

    // Throws iOSDeviceError.tunnelEstablishmentFailed for a payload shorter than a tag (counter untouched), and
    // CryptoError when the tag does not verify (that counter value is then used up: the device's next message
    // comes under the next one).
    static QByteArray openStreamPayload(const QByteArray& payload, EncryptionState& state);
};

} // namespace orvex
