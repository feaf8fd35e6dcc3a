// What pair setup and pair verify need of the conversation that carries them: one pairing-data event and the
// device's answer, one encrypted request and its sealed answer, and the event that resets the device's pairing
// state. The network pairing session (RPPairing frames) and the tunnel service's control channel (RemoteXPC)
// each wrap these in their own envelope.
#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

namespace orvex {

class PairingDataChannel {
public:
    virtual ~PairingDataChannel() = default;

    // Sends TLV8 bytes as one pairing-data event of `kind` ("setupManualPairing" or "verifyManualPairing") and
    // returns the device's TLV8 answer, waiting through the device's trust prompt when it asks for the user's
    // consent. Throws iOSDeviceError.pairingRejected when the device refuses, other iOSDeviceError cases for an
    // unreadable answer, and the connection's own errors.
    virtual QCoro::Task<QByteArray> exchangePairingData(QByteArray data, QString kind, bool startNewSession) = 0;

    // Sends an already sealed payload as one encrypted message and returns the sealed payload of the answer.
    // Throws iOSDeviceError.srpHandshakeFailed ("加密回應格式異常") when the answer carries none.
    virtual QCoro::Task<QByteArray> exchangeEncrypted(QByteArray sealedPayload) = 0;

    // Tells the device that verification failed so it drops its half-done pair-verify state; no answer is awaited.
    virtual QCoro::Task<> sendPairVerifyFailed() = 0;
};

} // namespace orvex
