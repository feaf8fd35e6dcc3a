// The control channel of a device's CoreDeviceTunnelService: every message one XPC dictionary in the device's
// "RemotePairing.ControlChannelMessageEnvelope", plain (handshake, pairing data, pairVerifyFailed) or
// "streamEncrypted". Carries pair setup and pair verify for PairingExchange.
#pragma once

#include "Orvex/Pairing/CoreDeviceControlConnection.h"
#include "Orvex/Pairing/PairingDataChannel.h"

#include <QPointer>

namespace orvex {

class LogStore;

class CoreDeviceControlChannel final : public PairingDataChannel {
public:
    static constexpr double requestTimeout = 10.0;
    static constexpr double defaultConsentTimeout = 60.0;

    // `sequenceNumber` is the counter of one exchange with the device (it starts at 1), shared by the channels of
    // that exchange only: plain events take a number and advance it, encrypted requests carry it unchanged.
    CoreDeviceControlChannel(CoreDeviceControlConnection& connection, quint64& sequenceNumber,
                             QPointer<LogStore> logStore = {});

    void setConsentTimeout(double seconds) { m_consentTimeout = seconds; }
    CoreDeviceControlConnection& connection() { return m_connection; }

    // The plain handshake request; its own sequence number is always 0.
    static QVariantMap makeHandshakeRequest();
    // Wraps a message ({"plain": ...} or {"streamEncrypted": ...}) into the envelope.
    static QVariantMap envelope(const QVariantMap& message, quint64 sequenceNumber);

    QCoro::Task<QByteArray> exchangePairingData(QByteArray data, QString kind, bool startNewSession) override;
    QCoro::Task<QByteArray> exchangeEncrypted(QByteArray sealedPayload) override;
    QCoro::Task<> sendPairVerifyFailed() override;

private:
    CoreDeviceControlConnection& m_connection;
    quint64& m_sequenceNumber;
    QPointer<LogStore> m_logStore;
    double m_consentTimeout = defaultConsentTimeout;
};

} // namespace orvex
