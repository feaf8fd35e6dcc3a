// The small HTTP/2 framing layer RemoteXPC runs on: the client preface, builders for the frames the connection
// sends, literal-only header blocks, and a parser that reads one frame from a position in a receive buffer.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace orvex {

class RemoteXPCFrame {
public:
    RemoteXPCFrame() = delete;

    enum class FrameType : quint8 {
        data = 0,
        headers = 1,
        priority = 2,
        rstStream = 3,
        settings = 4,
        pushPromise = 5,
        ping = 6,
        goaway = 7,
        windowUpdate = 8,
        continuation = 9,
    };
    static std::optional<FrameType> frameTypeFromRaw(quint8 raw);
    static quint8 toRaw(FrameType type) { return quint8(type); }

    enum class SettingsID : quint16 {
        headerTableSize = 1,
        enablePush = 2,
        maxConcurrentStreams = 3,
        initialWindowSize = 4,
        maxFrameSize = 5,
        maxHeaderListSize = 6,
    };
    static std::optional<SettingsID> settingsIDFromRaw(quint16 raw);

    struct Frame {
        FrameType type = FrameType::data;
        quint8 flags = 0;
        quint32 streamID = 0;
        QByteArray payload;
        bool operator==(const Frame&) const = default;
    };

    struct Parsed {
        Frame frame;
        qsizetype consumed = 0;
    };

    static constexpr quint8 flagEndStream = 0x1;
    static constexpr quint8 flagAck = 0x1;
    static constexpr quint8 flagEndHeaders = 0x4;
    static constexpr qsizetype headerLength = 9;

    static const QByteArray& preface();
    static QByteArray encode(quint8 type, quint8 flags, quint32 streamID, const QByteArray& payload);
    static QByteArray settingsFrame(const QList<QPair<SettingsID, quint32>>& settings, bool ack);
    static QByteArray windowUpdateFrame(quint32 streamID, quint32 increment);
    static QByteArray goawayFrame(quint32 lastStreamID, quint32 errorCode);
    static QByteArray pingFrame(const QByteArray& data, bool ack);
    static void hpackInteger(quint64 value, int prefixBits, QByteArray& into);
    static QByteArray headersBlock(const QList<QPair<QString, QString>>& headers);

    // The frame that starts at `offset` of `buffer`, or nothing while it is incomplete. The caller advances its
    // read position by `consumed`; the payload is a copy, so the buffer may be compacted right after.
    static std::optional<Parsed> parse(const QByteArray& buffer, qsizetype offset = 0);
};

} // namespace orvex
