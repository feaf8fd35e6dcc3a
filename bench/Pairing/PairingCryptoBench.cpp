// Cost of the pairing steps that run on a background thread: SRP (one 3072-bit exponentiation to start, two per
// challenge), the Curve25519 key work of pair verify, and sealing a control payload.
#include "Orvex/Pairing/PairingSession.h"
#include "Orvex/Pairing/SRPClient.h"
#include "Orvex/Pairing/TLV8Codec.h"
#include "Orvex/Platform/Crypto.h"
#include "Orvex/Platform/Curve25519.h"

#include <QLoggingCategory>

#include <benchmark/benchmark.h>

using namespace orvex;

namespace {

// The SRP client logs each step at debug level; that output is not what is measured.
[[maybe_unused]] const bool quietLogs = [] {
    QLoggingCategory::setFilterRules(QStringLiteral("com.kestrand.Orvex.Device.debug=false"));
    return true;
}();

// A server value that is a proper element of the group: g^b mod N for a fixed b.
const BigNumber& serverValue()
{
    static const BigNumber B = BigNumber::modPow(SRPClient::g(), BigNumber::fromBytes(QByteArray(32, '\x42')), SRPClient::N());
    return B;
}

void BM_SRPClientCreate(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(SRPClient(QStringLiteral("Pair-Setup")));
}
BENCHMARK(BM_SRPClientCreate)->Unit(benchmark::kMillisecond);

void BM_SRPProcessChallenge(benchmark::State& state)
{
    SRPClient client(QStringLiteral("Pair-Setup"));
    const QByteArray salt(16, '\x07');
    for (auto _ : state)
        benchmark::DoNotOptimize(client.processChallenge(salt, serverValue()));
}
BENCHMARK(BM_SRPProcessChallenge)->Unit(benchmark::kMillisecond);

void BM_PairVerifyKeyWork(benchmark::State& state)
{
    const auto device = X25519PrivateKey::generate();
    const auto signing = Ed25519PrivateKey::generate();
    for (auto _ : state) {
        const auto ephemeral = X25519PrivateKey::generate();
        const QByteArray shared = ephemeral.sharedSecret(device.publicKey());
        const QByteArray key = Crypto::hkdfSha512(shared, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info", 32);
        benchmark::DoNotOptimize(signing.signature(ephemeral.publicKey() + device.publicKey()));
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_PairVerifyKeyWork)->Unit(benchmark::kMicrosecond);

void BM_SealControlPayload(benchmark::State& state)
{
    PairingSession::EncryptionState encryption;
    encryption.clientKey = QByteArray(32, '\x11');
    encryption.serverKey = QByteArray(32, '\x22');
    const QByteArray payload(int(state.range(0)), 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(PairingSession::sealStreamPayload(payload, encryption));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SealControlPayload)->Arg(256)->Arg(4096);

void BM_TLV8RoundTrip(benchmark::State& state)
{
    const QList<TLV8Item> items{{TLV8Type::state, QByteArray(1, '\x03')},
                                {TLV8Type::publicKey, QByteArray(384, 'A')},
                                {TLV8Type::proof, QByteArray(64, 'M')}};
    for (auto _ : state)
        benchmark::DoNotOptimize(TLV8Codec::decode(TLV8Codec::encode(items)));
}
BENCHMARK(BM_TLV8RoundTrip);

} // namespace
