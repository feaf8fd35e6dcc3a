// The RemoteXPC connection's whole receive path (frames, flow credit, reassembly, decoding, hand-off) fed by a
// hostile device over an in-memory stream after a normal handshake.
#include "Orvex/DeviceServices/RemoteXPCConnection.h"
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
    auto connection = std::make_unique<orvex::RemoteXPCConnection>(QStringLiteral("fd00::1"), 58783, clock);
    stream->feed(orvex::RemoteXPCFrame::settingsFrame({}, false));
    auto opening = connection->connectThroughTunnel(stream);
    settle();
    // A pending request and a peer-info wait give the hand-off paths someone to resolve.
    auto waiting = connection->waitForNonEmptyResponse(30);
    auto root = connection->sendOnRootChannel({}, 30);
    settle();
    stream->feed(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    settle();
    clock.advance(31);
    settle();
    connection.reset();
    settle();
    return 0;
}
