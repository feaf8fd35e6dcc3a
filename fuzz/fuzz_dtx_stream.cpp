// The DTX stream reader (framing and reassembly) fed in uneven chunks, and the payload reader on every message.
#include "Orvex/DeviceServices/DTXMessage.h"
#include "Orvex/DeviceServices/DTXPayload.h"
#include "fuzz/FuzzQuiet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvexFuzzQuiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype chunk = 1 + data[0] % 97;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    orvex::DTXMessageReader reader(1 << 20);
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
        reader.append(bytes.mid(at, chunk), [](orvex::DTXMessage message) {
            (void)orvex::DTXPayload::parse(message.payload);
        });
    }
    return 0;
}
