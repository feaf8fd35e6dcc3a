// One DTX message of the instruments services: the fixed 32-byte little-endian header and its payload, plus the
// stream reader that cuts a receive buffer into messages and joins fragmented ones.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>

#include <functional>
#include <optional>

namespace orvex {

struct DTXMessage {
    quint16 fragmentIndex = 0;
    quint16 fragmentCount = 1;
    quint32 payloadLength = 0;
    quint32 identifier = 0;
    quint32 conversationIndex = 0;
    quint32 channelCode = 0;
    quint32 expectsReply = 0;
    QByteArray payload;

    static constexpr quint32 magic = 0x1F3D5B79;
    static constexpr quint32 headerSize = 32;

    bool operator==(const DTXMessage&) const = default;

    // The header (length 32, fields as stored; payloadLength is not recomputed) followed by the payload.
    QByteArray serialize() const;
    // Nothing for fewer than 32 bytes, a wrong magic or a header length below 32; the payload is everything after
    // the header length.
    static std::optional<DTXMessage> parse(const QByteArray& bytes);
};

// Cuts messages off a growing byte stream. Bytes are consumed by offset and the buffer is compacted once per
// append, so a chunk of many small messages costs linear time. Fragmented messages are joined per identifier.
class DTXMessageReader {
public:
    // Caps what one device may make us hold: a message or a joined fragment set above it is refused.
    static constexpr quint64 defaultMaxMessageSize = 64ull * 1024 * 1024;
    // Caps how many messages may be mid-reassembly at once (a device only ever interleaves a few).
    static constexpr int maxOpenFragmentSets = 64;

    enum class Event { invalidHeader, oversizedMessage, droppedFragment };

    explicit DTXMessageReader(quint64 maxMessageSize = defaultMaxMessageSize) : m_maxMessageSize(maxMessageSize) {}

    // Appends bytes and calls `onMessage` for every complete message, in order. `onEvent` reports refused input
    // (after which the buffered bytes are discarded, as the stream cannot be resynchronised).
    void append(const QByteArray& bytes, const std::function<void(DTXMessage)>& onMessage,
                const std::function<void(Event)>& onEvent = {});
    void clear();
    qsizetype bufferedBytes() const { return m_buffer.size() - m_offset; }
    int openFragmentSets() const { return int(m_fragments.size()); }

private:
    struct FragmentBuffer {
        quint16 expectedCount = 0;
        QMap<quint16, QByteArray> fragments;
        quint64 joinedSize = 0;
        std::optional<DTXMessage> header;
    };

    void handleFragment(DTXMessage message, const std::function<void(DTXMessage)>& onMessage,
                        const std::function<void(Event)>& onEvent);

    quint64 m_maxMessageSize;
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    QHash<quint32, FragmentBuffer> m_fragments;
};

} // namespace orvex
