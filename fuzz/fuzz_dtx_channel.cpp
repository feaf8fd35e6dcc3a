// The DTX channel's receive path (framing, reassembly, replies, control messages and the capability exchange)
// fed by a hostile device over an in-memory stream, with requests waiting.
#include "Orvex/DeviceServices/DTXChannel.h"
#include "Orvex/DeviceServices/DTXPayload.h"
#include "fuzz/FuzzEventLoop.h"
#include "tests/support/MemoryByteStream.h"


extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    orvexFuzzStartEventLoop(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvex::VirtualClock clock;
    auto stream = std::make_shared<orvex::test::MemoryByteStream>(clock);
    auto channel = std::make_unique<orvex::DTXChannel>(clock);
    auto connecting = channel->connectThroughTunnel(stream);
    orvexFuzzSettle();
    auto first = channel->sendRequest(2, true, orvex::DTXPayload::build(QStringLiteral("a"), {}), 30);
    auto second = channel->sendRequest(4, false, {}, 30);
    orvexFuzzSettle();
    stream->feed(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    orvexFuzzSettle();
    clock.advance(31);
    orvexFuzzSettle();
    channel.reset();
    orvexFuzzSettle();
    return 0;
}
