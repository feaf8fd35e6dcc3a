// The HTTP/2 frame parser walking a receive buffer the way the connection does.
#include "Orvex/DeviceServices/RemoteXPCFrame.h"
#include "fuzz/FuzzQuiet.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvexFuzzQuiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype offset = 0;
    while (auto parsed = orvex::RemoteXPCFrame::parse(bytes, offset)) {
        if (parsed->consumed < orvex::RemoteXPCFrame::headerLength || offset + parsed->consumed > bytes.size())
            std::abort();
        offset += parsed->consumed;
    }
    return 0;
}
