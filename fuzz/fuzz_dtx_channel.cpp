// The DTX channel's receive path (framing, reassembly, replies, control messages and the capability exchange)
// fed by a hostile device over an in-memory stream, with requests waiting.
#include "Orvex/DeviceServices/DTXChannel.h"
#include "Orvex/DeviceServices/DTXPayload.h"
#include "fuzz/FuzzQuiet.h"
#include "tests/support/MemoryByteStream.h"

#include <QCoreApplication>

namespace {
QCoreApplication* app = nullptr;

void settle()
{
    for (int i = 0; i < 8; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    orvexFuzzQuiet();
    app = new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvex::VirtualClock clock;
    auto stream = std::make_shared<orvex::test::MemoryByteStream>(clock);
    auto channel = std::make_unique<orvex::DTXChannel>(clock);
    auto connecting = channel->connectThroughTunnel(stream);
    settle();
    auto first = channel->sendRequest(2, true, orvex::DTXPayload::build(QStringLiteral("a"), {}), 30);
    auto second = channel->sendRequest(4, false, {}, 30);
    settle();
    stream->feed(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    settle();
    clock.advance(31);
    settle();
    channel.reset();
    settle();
    return 0;
}
