// Sealing and opening of the encrypted control payloads: nonce layout, counters and failure paths.
#include "Orvex/Pairing/PairingSession.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/Crypto.h"

#include <gtest/gtest.h>

using namespace orvex;

namespace {

PairingSession::EncryptionState makeState()
{
    PairingSession::EncryptionState state;
    state.clientKey = QByteArray(32, '\x11');
    state.serverKey = QByteArray(32, '\x22');
    return state;
}

} // namespace

TEST(PairingSessionPayloadTest, NonceIsLittleEndianCounterThenFourZeroBytes)
{
    EXPECT_EQ(PairingSession::streamNonce(0), QByteArray(12, '\0'));
    EXPECT_EQ(PairingSession::streamNonce(1).toHex(), QByteArray("010000000000000000000000"));
    EXPECT_EQ(PairingSession::streamNonce(0x0102030405060708ull).toHex(), QByteArray("080706050403020100000000"));
}

TEST(PairingSessionPayloadTest, SealUsesAndAdvancesTheClientCounter)
{
    auto state = makeState();
    const QByteArray first = PairingSession::sealStreamPayload("hello", state);
    const QByteArray second = PairingSession::sealStreamPayload("hello", state);
    EXPECT_EQ(state.clientSeq, 2u);
    EXPECT_EQ(state.serverSeq, 0u);
    EXPECT_EQ(first, Crypto::chaCha20Poly1305Seal(state.clientKey, QByteArray(12, '\0'), "hello"));
    EXPECT_EQ(second, Crypto::chaCha20Poly1305Seal(state.clientKey, PairingSession::streamNonce(1), "hello"));
    EXPECT_EQ(PairingSession::sealStreamPayload(QByteArray(), state).size(), 16);

    state.clientSeq = ~quint64(0);
    PairingSession::sealStreamPayload("x", state);
    EXPECT_EQ(state.clientSeq, 0u); // wraps
}

TEST(PairingSessionPayloadTest, OpenChecksLengthThenConsumesACounterPerAttempt)
{
    auto state = makeState();
    auto sealFromDevice = [&](const QByteArray& plain, quint64 n) {
        return Crypto::chaCha20Poly1305Seal(state.serverKey, PairingSession::streamNonce(n), plain);
    };

    // Too short: fails before the counter moves.
    try {
        PairingSession::openStreamPayload(QByteArray(15, 'x'), state);
        ADD_FAILURE() << "short payload opened";
    } catch (const iOSDeviceError& e) {
        EXPECT_TRUE(e.is(iOSDeviceError::Case::tunnelEstablishmentFailed));
        EXPECT_EQ(e.payload(), QStringLiteral("streamEncrypted payload 太短"));
    }
    EXPECT_EQ(state.serverSeq, 0u);

    // A bare tag opens to nothing.
    EXPECT_TRUE(PairingSession::openStreamPayload(sealFromDevice(QByteArray(), 0), state).isEmpty());
    EXPECT_EQ(state.serverSeq, 1u);

    // A forged payload fails and still uses up counter 1; the device's next message comes under 2.
    QByteArray forged = sealFromDevice("{\"x\":1}", 1);
    forged[0] = char(forged[0] ^ 0xff);
    EXPECT_THROW(PairingSession::openStreamPayload(forged, state), CryptoError);
    EXPECT_EQ(state.serverSeq, 2u);
    EXPECT_EQ(PairingSession::openStreamPayload(sealFromDevice("{\"ok\":true}", 2), state), QByteArray("{\"ok\":true}"));
    EXPECT_EQ(state.serverSeq, 3u);

    // A message sealed for an earlier counter no longer opens.
    EXPECT_THROW(PairingSession::openStreamPayload(sealFromDevice("late", 2), state), CryptoError);
}
