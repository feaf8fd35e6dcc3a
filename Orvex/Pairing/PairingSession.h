// A pairing conversation with a device's remote-pairing service over one transport: the handshake, pair setup,
// pair verify and the encrypted request for a tunnel listener, each message one "RPPairing" frame whose JSON
// carries the device's control-channel envelope. Also the records it hands to the tunnel code and the sealing of
// its encrypted control payloads.
#pragma once

#include "Orvex/Pairing/PairRecord.h"
#include "Orvex/Pairing/PairingDataChannel.h"
#include "Orvex/Pairing/PairingTransport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

class LogStore;

// Operations run one at a time: each is awaited before the next starts (the caller's connect flow does so).
class PairingSession final : private PairingDataChannel {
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

    // Bounds each answer of the device, and the wait for the user at the device's trust prompt.
    static constexpr double defaultReplyTimeout = 10.0;
    static constexpr double defaultConsentTimeout = 60.0;
    // The service-discovery port devices use when a listener answer does not name one.
    static constexpr quint16 defaultRSDPort = 58783;

    PairingSession(std::shared_ptr<PairingTransport> transport, QString udid, QPointer<LogStore> logStore = {});

    void setTimeouts(double replySeconds, double consentSeconds);
    // The SRP password of pair setup (the devices' fixed one unless a setting overrides it).
    void setPassword(QString password) { m_password = std::move(password); }

    const QString& udid() const { return m_udid; }
    const std::optional<HandshakeInfo>& handshakeInfo() const { return m_handshakeInfo; }
    const std::optional<EncryptionState>& encryption() const { return m_encryption; }

    // Throws iOSDeviceError.srpHandshakeFailed when the answer cannot be read, and the transport's errors.
    QCoro::Task<HandshakeInfo> handshake();
    // SRP pair setup; the new record is saved (and its keys stored) only once every step succeeded. Throws
    // iOSDeviceError.pairingRejected when the device or its user refuses.
    QCoro::Task<PairRecord> pairSetup(bool skipHandshake);
    // Throws iOSDeviceError.pairingNeedsReconnect when the device does not accept the stored pairing, and
    // iOSDeviceError.srpHandshakeFailed when the device cannot prove it is the one paired.
    QCoro::Task<PairVerifyResult> pairVerify(bool skipHandshake);
    // `transportProtocolType` is "quic" or "tcp". Throws iOSDeviceError.tunnelEstablishmentFailed.
    QCoro::Task<CreateListenerResponse> createListener(QByteArray key, QString transportProtocolType);

    // The nonce of message number `counter`: 8 bytes little-endian, then 4 zero bytes.
    static QByteArray streamNonce(quint64 counter);

    // Ciphertext followed by the 16-byte tag. The counter advances before sealing, so a failed seal still uses
    // up its number and a nonce is never reused. Throws CryptoError.
    static QByteArray sealStreamPayload(const QByteArray& plaintext, EncryptionState& state);

    // Throws iOSDeviceError.tunnelEstablishmentFailed for a payload shorter than a tag (counter untouched), and
    // CryptoError when the tag does not verify (that counter value is then used up: the device's next message
    // comes under the next one).
    static QByteArray openStreamPayload(const QByteArray& payload, EncryptionState& state);

private:
    QCoro::Task<QByteArray> exchangePairingData(QByteArray data, QString kind, bool startNewSession) override;
    QCoro::Task<QByteArray> exchangeEncrypted(QByteArray sealedPayload) override;
    QCoro::Task<> sendPairVerifyFailed() override;

    QCoro::Task<> sendEnvelope(QJsonObject message, quint64 sequenceNumber);
    QCoro::Task<QJsonObject> receiveFrame(double timeoutSeconds);
    quint64 takeSequenceNumber() { return m_sequenceNumber++; }

    std::shared_ptr<PairingTransport> m_transport;
    QString m_udid;
    QPointer<LogStore> m_logStore;
    QString m_password;
    double m_replyTimeout = defaultReplyTimeout;
    double m_consentTimeout = defaultConsentTimeout;
    // Per conversation: events count from 1, the handshake request is always 0.
    quint64 m_sequenceNumber = 1;
    std::optional<HandshakeInfo> m_handshakeInfo;
    std::optional<EncryptionState> m_encryption;
};

} // namespace orvex
