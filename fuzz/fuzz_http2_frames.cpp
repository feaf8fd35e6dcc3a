// The HTTP/2 frame parser walking a receive buffer the way the connection does, and past each header into what the
// connection reads from the payload: SETTINGS entries, WINDOW_UPDATE and GOAWAY fields, and the XPC message a DATA
// frame carries. A known frame encodes back to the very bytes it was read from.
#include "Orvex/DeviceServices/RemoteXPCFrame.h"
#include "Orvex/DeviceServices/XPCCodec.h"
#include "Orvex/Platform/OrvexError.h"
#include "fuzz/FuzzQuiet.h"

#include <QtEndian>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvexFuzzQuiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using orvex::RemoteXPCFrame;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype offset = 0;
    while (auto parsed = RemoteXPCFrame::parse(bytes, offset)) {
        if (parsed->consumed < RemoteXPCFrame::headerLength || offset + parsed->consumed > bytes.size())
            std::abort();
        const RemoteXPCFrame::Frame& frame = parsed->frame;
        const QByteArray original = bytes.mid(offset, parsed->consumed);
        offset += parsed->consumed;
        if (!RemoteXPCFrame::frameTypeFromRaw(quint8(original[3])))
            continue; // an unknown type travels on as an empty DATA frame
        QByteArray encoded = RemoteXPCFrame::encode(RemoteXPCFrame::toRaw(frame.type), frame.flags, frame.streamID,
                                                    frame.payload);
        encoded[5] = char(quint8(encoded[5]) | (quint8(original[5]) & 0x80)); // the reserved bit is dropped on reading
        if (encoded != original)
            std::abort();
        const auto* p = reinterpret_cast<const uchar*>(frame.payload.constData());
        switch (frame.type) {
        case RemoteXPCFrame::FrameType::settings:
            for (qsizetype at = 0; at + 6 <= frame.payload.size(); at += 6)
                (void)RemoteXPCFrame::settingsIDFromRaw(qFromBigEndian<quint16>(p + at));
            break;
        case RemoteXPCFrame::FrameType::windowUpdate:
        case RemoteXPCFrame::FrameType::goaway:
            if (frame.payload.size() >= 4)
                (void)(qFromBigEndian<quint32>(p) & 0x7FFFFFFF);
            break;
        case RemoteXPCFrame::FrameType::data:
            try {
                (void)orvex::decodeXPCMessage(frame.payload);
            } catch (const orvex::OrvexError&) {
            }
            break;
        default:
            break;
        }
    }
    return 0;
}
