// RemoteXPC message wrapper builders.
#include "Orvex/DeviceServices/RemoteXPCMessage.h"

#include "Orvex/DeviceServices/XPCCodec.h"

#include <QtEndian>

namespace orvex {

QByteArray writeRemoteXPCWrapper(quint32 flags, quint64 messageId, const std::optional<QByteArray>& body)
{
    const qsizetype bodyLength = body ? body->size() : 0;
    QByteArray out(remotexpc::wrapperLength, Qt::Uninitialized);
    char* p = out.data();
    qToLittleEndian(xpc::wrapperMagic, p);
    qToLittleEndian(flags, p + 4);
    qToLittleEndian(quint64(bodyLength), p + 8);
    qToLittleEndian(messageId, p + 16);
    if (body)
        out.append(*body);
    return out;
}

const QByteArray& emptyXPCDictionaryPayload()
{
    static const QByteArray bytes = [] {
        QByteArray b(20, Qt::Uninitialized);
        const quint32 words[5] = {xpc::bodyMagic, xpc::bodyVersion, 0xF000, 4, 0};
        for (int i = 0; i < 5; ++i)
            qToLittleEndian(words[i], b.data() + 4 * i);
        return b;
    }();
    return bytes;
}

} // namespace orvex
