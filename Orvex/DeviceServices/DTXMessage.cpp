// DTX message layout and stream reading.
#include "Orvex/DeviceServices/DTXMessage.h"

#include <QtEndian>

namespace orvex {

QByteArray DTXMessage::serialize() const
{
    QByteArray out(int(headerSize), Qt::Uninitialized);
    char* p = out.data();
    qToLittleEndian(magic, p);
    qToLittleEndian(headerSize, p + 4);
    qToLittleEndian(fragmentIndex, p + 8);
    qToLittleEndian(fragmentCount, p + 10);
    qToLittleEndian(payloadLength, p + 12);
    qToLittleEndian(identifier, p + 16);
    qToLittleEndian(conversationIndex, p + 20);
    qToLittleEndian(channelCode, p + 24);
    qToLittleEndian(expectsReply, p + 28);
    out.reserve(int(headerSize) + payload.size());
    out.append(payload);
    return out;
}

namespace {
struct Header {
    quint32 headerLength;
    DTXMessage fields;
};

std::optional<Header> parseHeader(const char* p, qsizetype available)
{
    if (available < qsizetype(DTXMessage::headerSize))
        return std::nullopt;
    if (qFromLittleEndian<quint32>(p) != DTXMessage::magic)
        return std::nullopt;
    Header h;
    h.headerLength = qFromLittleEndian<quint32>(p + 4);
    if (h.headerLength < DTXMessage::headerSize)
        return std::nullopt;
    h.fields.fragmentIndex = qFromLittleEndian<quint16>(p + 8);
    h.fields.fragmentCount = qFromLittleEndian<quint16>(p + 10);
    h.fields.payloadLength = qFromLittleEndian<quint32>(p + 12);
    h.fields.identifier = qFromLittleEndian<quint32>(p + 16);
    h.fields.conversationIndex = qFromLittleEndian<quint32>(p + 20);
    h.fields.channelCode = qFromLittleEndian<quint32>(p + 24);
    h.fields.expectsReply = qFromLittleEndian<quint32>(p + 28);
    return h;
}
} // namespace

std::optional<DTXMessage> DTXMessage::parse(const QByteArray& bytes)
{
    auto header = parseHeader(bytes.constData(), bytes.size());
    if (!header)
        return std::nullopt;
    DTXMessage message = header->fields;
    if (quint64(bytes.size()) > header->headerLength)
        message.payload = bytes.mid(qsizetype(header->headerLength));
    return message;
}

void DTXMessageReader::clear()
{
    m_buffer.clear();
    m_offset = 0;
    m_fragments.clear();
}

void DTXMessageReader::append(const QByteArray& bytes, const std::function<void(DTXMessage)>& onMessage,
                              const std::function<void(Event)>& onEvent)
{
    if (m_offset > 0 && m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    m_buffer.append(bytes);
    while (m_buffer.size() - m_offset >= qsizetype(DTXMessage::headerSize)) {
        const char* p = m_buffer.constData() + m_offset;
        const qsizetype available = m_buffer.size() - m_offset;
        auto header = parseHeader(p, available);
        if (!header) {
            clear();
            if (onEvent)
                onEvent(Event::invalidHeader);
            return;
        }
        const quint64 total = quint64(header->headerLength) + header->fields.payloadLength;
        if (total > m_maxMessageSize + DTXMessage::headerSize) {
            clear();
            if (onEvent)
                onEvent(Event::oversizedMessage);
            return;
        }
        if (quint64(available) < total)
            break;
        DTXMessage message = header->fields;
        message.payload = QByteArray(p + header->headerLength, qsizetype(header->fields.payloadLength));
        m_offset += qsizetype(total);
        if (message.fragmentCount < 2)
            onMessage(std::move(message));
        else
            handleFragment(std::move(message), onMessage, onEvent);
    }
    // Compact once per append: the remaining partial message moves to the front.
    if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
}

void DTXMessageReader::handleFragment(DTXMessage message, const std::function<void(DTXMessage)>& onMessage,
                                      const std::function<void(Event)>& onEvent)
{
    const quint32 id = message.identifier;
    if (message.fragmentIndex == 0) {
        if (!m_fragments.contains(id) && m_fragments.size() >= maxOpenFragmentSets) {
            if (onEvent)
                onEvent(Event::droppedFragment);
            return;
        }
        FragmentBuffer buffer;
        buffer.expectedCount = message.fragmentCount;
        buffer.header = std::move(message);
        m_fragments.insert(id, std::move(buffer));
        return;
    }
    auto it = m_fragments.find(id);
    if (it == m_fragments.end()) {
        if (onEvent)
            onEvent(Event::droppedFragment);
        return;
    }
    FragmentBuffer& buffer = *it;
    if (auto old = buffer.fragments.constFind(message.fragmentIndex); old != buffer.fragments.constEnd())
        buffer.joinedSize -= quint64(old->size());
    buffer.joinedSize += quint64(message.payload.size());
    if (buffer.joinedSize > m_maxMessageSize) {
        m_fragments.erase(it);
        if (onEvent)
            onEvent(Event::oversizedMessage);
        return;
    }
    buffer.fragments.insert(message.fragmentIndex, std::move(message.payload));
    if (buffer.fragments.size() != qsizetype(buffer.expectedCount) - 1 || !buffer.header)
        return;
    QByteArray joined;
    joined.reserve(qsizetype(buffer.joinedSize));
    for (auto f = buffer.fragments.constBegin(); f != buffer.fragments.constEnd(); ++f) {
        if (f.key() >= 1 && f.key() < buffer.expectedCount)
            joined.append(f.value());
    }
    DTXMessage complete = *buffer.header;
    m_fragments.erase(it);
    complete.fragmentIndex = 0;
    complete.fragmentCount = 1;
    complete.payloadLength = quint32(joined.size());
    complete.payload = std::move(joined);
    onMessage(std::move(complete));
}

} // namespace orvex
