// The RemoteXPC connection's whole receive path (frames, flow credit, reassembly, decoding, hand-off) fed by a
// hostile device over an in-memory stream after a normal handshake.
#include "Orvex/DeviceServices/RemoteXPCConnection.h"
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
    auto connection = std::make_unique<orvex::RemoteXPCConnection>(QStringLiteral("fd00::1"), 58783, clock);
    stream->feed(orvex::RemoteXPCFrame::settingsFrame({}, false));
    auto opening = connection->connectThroughTunnel(stream);
    orvexFuzzSettle();
    // A pending request and a peer-info wait give the hand-off paths someone to resolve.
    auto waiting = connection->waitForNonEmptyResponse(30);
    auto root = connection->sendOnRootChannel({}, 30);
    orvexFuzzSettle();
    stream->feed(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    orvexFuzzSettle();
    clock.advance(31);
    orvexFuzzSettle();
    connection.reset();
    orvexFuzzSettle();
    return 0;
}
