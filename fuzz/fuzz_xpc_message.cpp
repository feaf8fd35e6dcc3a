// The XPC message reader on arbitrary bytes: it may only throw its own error.
#include "Orvex/DeviceServices/XPCCodec.h"
#include "Orvex/Pairing/iOSDeviceError.h"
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
        const orvex::XPCDictionary dictionary = orvex::decodeXPCMessage(bytes);
        // Whatever decodes must encode again.
        (void)orvex::encodeXPCDictionaryBody(dictionary);
    } catch (const orvex::iOSDeviceError&) {
    }
    return 0;
}
