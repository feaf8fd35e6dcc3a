// HTTP/2 frames as RemoteXPC uses them (RFC 9113 layout, RFC 7541 literal header fields only).
#include "Orvex/DeviceServices/RemoteXPCFrame.h"

#include "Orvex/Platform/SystemLog.h"

#include <QtEndian>

namespace orvex {

std::optional<RemoteXPCFrame::FrameType> RemoteXPCFrame::frameTypeFromRaw(quint8 raw)
{
    if (raw > 9)
        return std::nullopt;
    return FrameType(raw);
}

std::optional<RemoteXPCFrame::SettingsID> RemoteXPCFrame::settingsIDFromRaw(quint16 raw)
{
    if (raw < 1 || raw > 6)
        return std::nullopt;
    return SettingsID(raw);
}

const QByteArray& RemoteXPCFrame::preface()
{
    static const QByteArray bytes = QByteArrayLiteral("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    return bytes;
}

QByteArray RemoteXPCFrame::encode(quint8 type, quint8 flags, quint32 streamID, const QByteArray& payload)
{
    // Only 24 bits of length exist; no frame of ours comes near that, so a longer payload is a caller bug.
    Q_ASSERT(payload.size() <= 0xFFFFFF);
    const quint32 length = quint32(payload.size()) & 0xFFFFFF;
    QByteArray out;
    out.reserve(headerLength + payload.size());
    out.append(char(length >> 16));
    out.append(char(length >> 8));
    out.append(char(length));
    out.append(char(type));
    out.append(char(flags));
    char sid[4];
    qToBigEndian(streamID & 0x7FFFFFFF, sid);
    out.append(sid, 4);
    out.append(payload);
    return out;
}

QByteArray RemoteXPCFrame::settingsFrame(const QList<QPair<SettingsID, quint32>>& settings, bool ack)
{
    QByteArray payload;
    payload.reserve(settings.size() * 6);
    for (const auto& [id, value] : settings) {
        char b[6];
        qToBigEndian(quint16(id), b);
        qToBigEndian(value, b + 2);
        payload.append(b, 6);
    }
    return encode(quint8(FrameType::settings), ack ? flagAck : 0, 0, payload);
}

QByteArray RemoteXPCFrame::windowUpdateFrame(quint32 streamID, quint32 increment)
{
    char b[4];
    qToBigEndian(increment & 0x7FFFFFFF, b);
    return encode(quint8(FrameType::windowUpdate), 0, streamID, QByteArray(b, 4));
}

QByteArray RemoteXPCFrame::goawayFrame(quint32 lastStreamID, quint32 errorCode)
{
    char b[8];
    qToBigEndian(lastStreamID & 0x7FFFFFFF, b);
    qToBigEndian(errorCode, b + 4);
    return encode(quint8(FrameType::goaway), 0, 0, QByteArray(b, 8));
}

QByteArray RemoteXPCFrame::pingFrame(const QByteArray& data, bool ack)
{
    QByteArray payload = data.left(8);
    payload.append(8 - payload.size(), '\0');
    return encode(quint8(FrameType::ping), ack ? flagAck : 0, 0, payload);
}

void RemoteXPCFrame::hpackInteger(quint64 value, int prefixBits, QByteArray& into)
{
    const quint64 max = (quint64(1) << prefixBits) - 1;
    if (value < max) {
        into.append(char(value));
        return;
    }
    into.append(char(max));
    value -= max;
    while (value >= 128) {
        into.append(char(value % 128 + 128));
        value /= 128;
    }
    into.append(char(value));
}

QByteArray RemoteXPCFrame::headersBlock(const QList<QPair<QString, QString>>& headers)
{
    QByteArray block;
    for (const auto& [name, value] : headers) {
        const QByteArray n = name.toUtf8();
        const QByteArray v = value.toUtf8();
        block.append('\0'); // literal without indexing, new name
        hpackInteger(quint64(n.size()), 7, block);
        block.append(n);
        hpackInteger(quint64(v.size()), 7, block);
        block.append(v);
    }
    return block;
}

std::optional<RemoteXPCFrame::Parsed> RemoteXPCFrame::parse(const QByteArray& buffer, qsizetype offset)
{
    const qsizetype available = buffer.size() - offset;
    if (available < headerLength)
        return std::nullopt;
    const auto* p = reinterpret_cast<const uchar*>(buffer.constData() + offset);
    const qsizetype length = (qsizetype(p[0]) << 16) | (qsizetype(p[1]) << 8) | qsizetype(p[2]);
    if (available < headerLength + length)
        return std::nullopt;
    const quint8 typeByte = p[3];
    Parsed parsed;
    parsed.frame.flags = p[4];
    parsed.frame.streamID = qFromBigEndian<quint32>(p + 5) & 0x7FFFFFFF;
    parsed.consumed = headerLength + length;
    if (auto type = frameTypeFromRaw(typeByte)) {
        parsed.frame.type = *type;
        parsed.frame.payload = QByteArray(buffer.constData() + offset + headerLength, length);
    } else {
        // Unknown frame types must be ignored (RFC 9113 §4.1); they travel on as an empty DATA frame.
        qCCritical(lcDevice, "未知的 HTTP/2 frame type: 0x%s", qPrintable(QString::number(typeByte, 16)));
        parsed.frame.type = FrameType::data;
    }
    return parsed;
}

} // namespace orvex
