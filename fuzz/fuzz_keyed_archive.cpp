// The keyed-archive reader on arbitrary property lists: only KeyedArchiveError may come out.
#include "Orvex/Platform/KeyedArchive.h"
#include "fuzz/FuzzQuiet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvexFuzzQuiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        (void)orvex::KeyedArchive::unarchive(bytes);
    } catch (const orvex::KeyedArchiveError&) {
    }
    return 0;
}
