// Sealing and opening of the pairing session's encrypted control payloads.
#include "Orvex/Pairing/PairingSession.h"

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/Crypto.h"

namespace orvex {

QByteArray PairingSession::streamNonce(quint64 counter)
{
    QByteArray nonce(Crypto::chaChaNonceLength, '\0');
    for (int i = 0; i < 8; ++i)
        nonce[i] = char((counter >> (8 * i)) & 0xff);
    return nonce;
}

QByteArray PairingSession::sealStreamPayload(const QByteArray& plaintext, EncryptionState& state)
{
    const quint64 n = state.clientSeq;
    state.clientSeq = n + 1; // unsigned: wraps at 2^64
    return Crypto::chaCha20Poly1305Seal(state.clientKey, streamNonce(n), plaintext);
}

QByteArray PairingSession::openStreamPayload(const QByteArray& payload, EncryptionState& state)
{
    if (payload.size() < Crypto::chaChaTagLength)
        throw iOSDeviceError::tunnelEstablishmentFailed(QStringLiteral("streamEncrypted payload 太短"));
    const quint64 n = state.serverSeq;
    state.serverSeq = n + 1;
    return Crypto::chaCha20Poly1305Open(state.serverKey, streamNonce(n), payload);
}

} // namespace orvex
