// TLV8 encoding and decoding; stateless.
#include "Orvex/Pairing/TLV8Codec.h"

#include <algorithm>

namespace orvex {

QByteArray TLV8Codec::encode(const QList<TLV8Item>& items)
{
    QByteArray out;
    for (const TLV8Item& item : items) {
        const qsizetype n = item.value.size();
        qsizetype offset = 0;
        // do/while so that an empty value still yields its one zero-length record.
        do {
            const qsizetype chunk = std::min<qsizetype>(n - offset, 255);
            out.append(char(item.type));
            out.append(char(chunk));
            out.append(item.value.constData() + offset, chunk);
            offset += chunk;
        } while (offset < n);
    }
    return out;
}

TLV8Map TLV8Codec::decode(const QByteArray& data)
{
    TLV8Map map;
    std::optional<quint8> previous;
    qsizetype position = 0;
    const qsizetype total = data.size();
    while (position + 1 < total) {
        const quint8 type = quint8(data[position]);
        const qsizetype length = quint8(data[position + 1]);
        if (position + 2 + length > total)
            break;
        const QByteArray value = data.mid(position + 2, length);
        auto it = map.find(type);
        if (previous == type && it != map.end())
            it->second.append(value);
        else
            map[type] = value;
        previous = type;
        position += 2 + length;
    }
    return map;
}

std::optional<quint8> TLV8Codec::byteValue(const TLV8Map& map, quint8 type)
{
    const auto it = map.find(type);
    if (it == map.end() || it->second.size() != 1)
        return std::nullopt;
    return quint8(it->second[0]);
}

std::optional<QByteArray> TLV8Codec::value(const TLV8Map& map, TLV8Type type)
{
    const auto it = map.find(quint8(type));
    if (it == map.end())
        return std::nullopt;
    return it->second;
}

} // namespace orvex
