// Cost of building and parsing one 1,400-byte segment of the user-space TCP.
#include "Orvex/Tunnels/IPv6TCPPacket.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

namespace IP = orvex::IPv6TCPPacket;

namespace {

QByteArray address(const char* text)
{
    QByteArray bytes(16, '\0');
    inet_pton(AF_INET6, text, bytes.data());
    return bytes;
}

void BM_BuildSegment1400(benchmark::State& state)
{
    const QByteArray src = address("fe80::2");
    const QByteArray dst = address("fd00::2");
    const QByteArray data(1400, 'x');
    IP::Segment s{src, dst, 49152, 58783, 1000, 2000, IP::PSH | IP::ACK};
    for (auto _ : state) {
        QByteArray packet = IP::build(s, data);
        benchmark::DoNotOptimize(packet.constData());
        ++s.seqNum;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 1460);
}
BENCHMARK(BM_BuildSegment1400);

void BM_ParseSegment1400(benchmark::State& state)
{
    const QByteArray src = address("fd00::2");
    const QByteArray dst = address("fe80::2");
    const QByteArray packet = IP::build({src, dst, 58783, 49152, 1000, 2000, IP::PSH | IP::ACK}, QByteArray(1400, 'y'));
    for (auto _ : state) {
        auto parsed = IP::parse(packet);
        benchmark::DoNotOptimize(parsed->payload.constData());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSegment1400);

void BM_BuildAndParseSegment1400(benchmark::State& state)
{
    const QByteArray src = address("fe80::2");
    const QByteArray dst = address("fd00::2");
    const QByteArray data(1400, 'z');
    IP::Segment s{src, dst, 49152, 58783, 1000, 2000, IP::PSH | IP::ACK};
    for (auto _ : state) {
        auto parsed = IP::parse(IP::build(s, data));
        benchmark::DoNotOptimize(parsed->seqNum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildAndParseSegment1400);

} // namespace
