// Device-service codecs: a location-set DTX message, a 40 KB XPC dictionary, and 10,000 small frames in one chunk
// (target: under 10 ms for the 10,000).
#include "Orvex/DeviceServices/DTXMessage.h"
#include "Orvex/DeviceServices/DTXPayload.h"
#include "Orvex/DeviceServices/RemoteXPCFrame.h"
#include "Orvex/DeviceServices/RemoteXPCMessage.h"
#include "Orvex/DeviceServices/XPCCodec.h"

#include <benchmark/benchmark.h>

using namespace orvex;

namespace {

DTXMessage locationMessage()
{
    DTXMessage m;
    m.identifier = 42;
    m.channelCode = 2;
    m.expectsReply = 1;
    m.payload = DTXPayload::build("simulateLocationWithLatitude:longitude:", {25.033964, 121.564468});
    m.payloadLength = quint32(m.payload.size());
    return m;
}

XPCDictionary servicesDictionary()
{
    XPCDictionary services;
    for (int i = 0; services.size() < 400; ++i) {
        services.subscriptSet(QStringLiteral("com.apple.service.number%1").arg(i),
                              XPCValue(XPCDictionary{{"Port", XPCValue(QString::number(49152 + i))},
                                                     {"Properties", XPCValue(XPCDictionary{{"UsesRemoteXPC", XPCValue(true)}})}}));
    }
    return XPCDictionary{{"Properties", XPCValue(XPCDictionary{{"UniqueDeviceID", XPCValue("00008110-000A1B2C3D4E5F60")}})},
                         {"Services", XPCValue(services)}};
}

} // namespace

static void BM_DTXLocationEncode(benchmark::State& state)
{
    for (auto _ : state) {
        DTXMessage m = locationMessage();
        benchmark::DoNotOptimize(m.serialize());
    }
}
BENCHMARK(BM_DTXLocationEncode);

static void BM_DTXLocationDecode(benchmark::State& state)
{
    const QByteArray wire = locationMessage().serialize();
    for (auto _ : state) {
        DTXMessageReader reader;
        reader.append(wire, [](DTXMessage m) { benchmark::DoNotOptimize(DTXPayload::parse(m.payload)); });
    }
}
BENCHMARK(BM_DTXLocationDecode);

static void BM_XPCDictionaryEncode40K(benchmark::State& state)
{
    const XPCDictionary dict = servicesDictionary();
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeXPCDictionaryBody(dict));
    state.counters["bytes"] = double(encodeXPCDictionaryBody(dict).size());
}
BENCHMARK(BM_XPCDictionaryEncode40K);

static void BM_XPCDictionaryDecode40K(benchmark::State& state)
{
    const QByteArray message = writeRemoteXPCWrapper(remotexpc::flagsData, 1, encodeXPCDictionaryBody(servicesDictionary()));
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeXPCMessage(message));
}
BENCHMARK(BM_XPCDictionaryDecode40K);

static void BM_HTTP2TenThousandFramesOneChunk(benchmark::State& state)
{
    QByteArray chunk;
    for (int i = 0; i < 10000; ++i)
        chunk += RemoteXPCFrame::windowUpdateFrame(1, quint32(i + 1));
    for (auto _ : state) {
        qsizetype offset = 0;
        int frames = 0;
        while (auto parsed = RemoteXPCFrame::parse(chunk, offset)) {
            offset += parsed->consumed;
            ++frames;
        }
        benchmark::DoNotOptimize(frames);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_HTTP2TenThousandFramesOneChunk)->Unit(benchmark::kMillisecond);

static void BM_DTXTenThousandMessagesOneChunk(benchmark::State& state)
{
    QByteArray chunk;
    for (quint32 i = 0; i < 10000; ++i) {
        DTXMessage m;
        m.identifier = i;
        m.conversationIndex = 1;
        chunk += m.serialize();
    }
    for (auto _ : state) {
        DTXMessageReader reader;
        int messages = 0;
        reader.append(chunk, [&](DTXMessage) { ++messages; });
        benchmark::DoNotOptimize(messages);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_DTXTenThousandMessagesOneChunk)->Unit(benchmark::kMillisecond);

// The connection's whole receive path: 10,000 small frames in one chunk must cost linear time (the receive buffer
// is consumed by offset, not shifted per frame).
#include "Orvex/DeviceServices/RemoteXPCConnection.h"
#include "tests/support/MemoryByteStream.h"

#include <QCoreApplication>

static void BM_RemoteXPCConnectionTenThousandFramesOneChunk(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    Q_UNUSED(app);
    QByteArray chunk;
    for (int i = 0; i < 10000; ++i)
        chunk += RemoteXPCFrame::windowUpdateFrame(0, 1);
    VirtualClock clock;
    for (auto _ : state) {
        state.PauseTiming();
        auto stream = std::make_shared<test::MemoryByteStream>(clock);
        stream->feed(RemoteXPCFrame::settingsFrame({}, false));
        RemoteXPCConnection connection("fd00::1", 58783, clock);
        auto opening = connection.connectThroughTunnel(stream);
        while (!opening.isReady())
            QCoreApplication::processEvents();
        const qint64 before = connection.connectionWindowSize();
        state.ResumeTiming();
        stream->feed(chunk);
        while (connection.connectionWindowSize() < before + 10000)
            QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_RemoteXPCConnectionTenThousandFramesOneChunk)->Unit(benchmark::kMillisecond);
