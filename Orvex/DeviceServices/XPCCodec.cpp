// XPC encoding and decoding. Every read is checked against the end before it touches a byte, and counts that the
// remaining bytes cannot hold fail early instead of reserving memory for them.
#include "Orvex/DeviceServices/XPCCodec.h"

#include "Orvex/Pairing/iOSDeviceError.h"

#include <QHash>
#include <QStringDecoder>
#include <QtEndian>

#include <cmath>
#include <limits>

namespace orvex {

namespace {

constexpr quint64 maxU32 = std::numeric_limits<quint32>::max();

void appendU32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void appendU64(QByteArray& out, quint64 v)
{
    char b[8];
    qToLittleEndian(v, b);
    out.append(b, 8);
}

[[noreturn]] void serializationFailure(const QString& text)
{
    throw iOSDeviceError::xpcSerializationFailed(text);
}

[[noreturn]] void deserializationFailure(const QString& text)
{
    throw iOSDeviceError::xpcDeserializationFailed(text);
}

quint32 checkedCount(qsizetype n, const char* what)
{
    if (quint64(n) > maxU32)
        serializationFailure(QStringLiteral("%1 超過 32 位元長度上限").arg(QLatin1String(what)));
    return quint32(n);
}

QByteArray utf8Of(const QString& text, bool isKey)
{
    // QString always converts; lone surrogates become U+FFFD, which is what the device would see anyway.
    QByteArray bytes = text.toUtf8();
    if (text.size() && bytes.isEmpty())
        serializationFailure(isKey ? QStringLiteral("無法編碼 key: ") + text : QStringLiteral("無法編碼字串: ") + text);
    return bytes;
}

void appendKeyPadded(QByteArray& out, const QByteArray& key)
{
    out.append(key);
    out.append('\0');
    out.append(3 - int(key.size() % 4), '\0');
}

qint64 dateNanoseconds(const XPCDate& date)
{
    double ns = std::trunc(date.secondsSince1970 * 1'000'000'000.0);
    // 2^63 is exactly representable; anything at or beyond it (or NaN) has no 64-bit count.
    if (!std::isfinite(ns) || ns >= 9223372036854775808.0 || ns < -9223372036854775808.0)
        serializationFailure(QStringLiteral("日期超出可編碼範圍"));
    return qint64(ns);
}

void appendStandardValue(QByteArray& out, const XPCValue& value, int depth)
{
    if (depth > xpc::maxNestingDepth)
        serializationFailure(QStringLiteral("巢狀層數超過 %1").arg(xpc::maxNestingDepth));
    appendU32(out, value.typeCode());
    switch (value.kind()) {
    case XPCValue::Kind::null:
        break;
    case XPCValue::Kind::boolean:
        appendU32(out, *value.boolValue() ? 1 : 0);
        break;
    case XPCValue::Kind::int64:
        appendU64(out, quint64(*value.int64Value()));
        break;
    case XPCValue::Kind::uint64:
        appendU64(out, *value.uint64Value());
        break;
    case XPCValue::Kind::double_: {
        double d = *value.doubleValue();
        quint64 bits;
        std::memcpy(&bits, &d, 8);
        appendU64(out, bits);
        break;
    }
    case XPCValue::Kind::date:
        appendU64(out, quint64(dateNanoseconds(*value.dateValue())));
        break;
    case XPCValue::Kind::data: {
        QByteArray bytes = *value.dataValue();
        quint32 n = checkedCount(bytes.size(), "data");
        appendU32(out, n);
        out.append(bytes);
        out.append(int((4 - n % 4) % 4), '\0');
        break;
    }
    case XPCValue::Kind::string: {
        QByteArray bytes = utf8Of(*value.stringValue(), false);
        quint32 l = checkedCount(bytes.size() + 1, "string");
        appendU32(out, l);
        out.append(bytes);
        out.append('\0');
        out.append(int((4 - l % 4) % 4), '\0');
        break;
    }
    case XPCValue::Kind::uuid:
        out.append(value.uuidValue()->toRfc4122());
        break;
    case XPCValue::Kind::array: {
        const auto* array = value.arrayPointer();
        QByteArray payload;
        appendU32(payload, checkedCount(array->size(), "array"));
        for (const auto& element : *array)
            appendStandardValue(payload, element, depth + 1);
        appendU32(out, checkedCount(payload.size(), "array"));
        out.append(payload);
        break;
    }
    case XPCValue::Kind::dictionary: {
        const auto* dictionary = value.dictionaryPointer();
        QByteArray payload;
        appendU32(payload, checkedCount(dictionary->size(), "dictionary"));
        for (const auto& entry : dictionary->entries()) {
            appendKeyPadded(payload, utf8Of(entry.first, true));
            appendStandardValue(payload, entry.second, depth + 1);
        }
        appendU32(out, checkedCount(payload.size(), "dictionary"));
        out.append(payload);
        break;
    }
    case XPCValue::Kind::fileTransfer:
        appendU64(out, value.fileTransferValue()->size);
        break;
    }
}

void appendPrefixedValue(QByteArray& out, const XPCValue& value, int depth)
{
    if (depth > xpc::maxNestingDepth)
        serializationFailure(QStringLiteral("巢狀層數超過 %1").arg(xpc::maxNestingDepth));
    switch (value.kind()) {
    case XPCValue::Kind::null:
        appendU32(out, value.typeCode());
        appendU32(out, 0);
        return;
    case XPCValue::Kind::boolean:
        appendU32(out, value.typeCode());
        appendU32(out, 4);
        appendU32(out, *value.boolValue() ? 1 : 0);
        return;
    case XPCValue::Kind::int64:
    case XPCValue::Kind::uint64:
    case XPCValue::Kind::double_:
    case XPCValue::Kind::date:
    case XPCValue::Kind::fileTransfer: {
        QByteArray standard;
        appendStandardValue(standard, value, depth);
        out.append(standard.left(4));
        appendU32(out, 8);
        out.append(standard.mid(4));
        return;
    }
    case XPCValue::Kind::uuid:
        appendU32(out, value.typeCode());
        appendU32(out, 16);
        out.append(value.uuidValue()->toRfc4122());
        return;
    case XPCValue::Kind::data:
    case XPCValue::Kind::string:
        appendStandardValue(out, value, depth);
        return;
    case XPCValue::Kind::array: {
        const auto* array = value.arrayPointer();
        appendU32(out, value.typeCode());
        appendU32(out, checkedCount(array->size(), "array"));
        for (const auto& element : *array)
            appendPrefixedValue(out, element, depth + 1);
        return;
    }
    case XPCValue::Kind::dictionary: {
        const auto* dictionary = value.dictionaryPointer();
        appendU32(out, value.typeCode());
        appendU32(out, checkedCount(dictionary->size(), "dictionary"));
        for (const auto& entry : dictionary->entries()) {
            QByteArray key = utf8Of(entry.first, true);
            appendU32(out, checkedCount(key.size(), "key"));
            appendKeyPadded(out, key);
            appendPrefixedValue(out, entry.second, depth + 1);
        }
        return;
    }
    }
}

QString hex(quint64 v)
{
    return QString::number(v, 16);
}

// The read cursor: offset only moves forward, and every read names its failure exactly.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : m_data(bytes.constData()), m_size(quint64(bytes.size())) {}

    quint64 remaining() const { return m_size - m_offset; }
    quint64 offset() const { return m_offset; }

    quint32 readUInt32()
    {
        if (m_offset + 4 > m_size)
            deserializationFailure(QStringLiteral("讀取 UInt32 超出範圍：offset=%1, size=4, total=%2").arg(m_offset).arg(m_size));
        quint32 v = qFromLittleEndian<quint32>(m_data + m_offset);
        m_offset += 4;
        return v;
    }
    quint64 readUInt64(const char* label)
    {
        if (m_offset + 8 > m_size)
            deserializationFailure(QStringLiteral("讀取 %1 超出範圍：offset=%2, size=8, total=%3")
                                       .arg(QLatin1String(label)).arg(m_offset).arg(m_size));
        quint64 v = qFromLittleEndian<quint64>(m_data + m_offset);
        m_offset += 8;
        return v;
    }
    quint32 peekUInt32() const
    {
        if (m_offset + 4 > m_size)
            deserializationFailure(QStringLiteral("peek UInt32 超出範圍：offset=%1, size=4, total=%2").arg(m_offset).arg(m_size));
        return qFromLittleEndian<quint32>(m_data + m_offset);
    }
    QByteArrayView readBytes(quint64 n)
    {
        if (n > remaining())
            deserializationFailure(QStringLiteral("讀取 %1 bytes 超出範圍：offset=%2, total=%3").arg(n).arg(m_offset).arg(m_size));
        QByteArrayView view(m_data + m_offset, qsizetype(n));
        m_offset += n;
        return view;
    }
    void skipBytes(quint64 n)
    {
        if (n > remaining())
            deserializationFailure(QStringLiteral("跳過 %1 bytes 超出範圍：offset=%2, total=%3").arg(n).arg(m_offset).arg(m_size));
        m_offset += n;
    }

    QString readKey()
    {
        const quint64 start = m_offset;
        quint64 end = start;
        bool sawNul = false;
        while (end < m_size) {
            if (m_data[end] == '\0') {
                sawNul = true;
                break;
            }
            ++end;
        }
        QString key = decodeUtf8(QByteArrayView(m_data + start, qsizetype(end - start)), "無法解碼 key 字串");
        m_offset = sawNul ? end + 1 : end;
        quint64 consumed = m_offset - start;
        quint64 pad = (4 - consumed % 4) % 4;
        if (pad)
            skipBytes(pad);
        return key;
    }

    XPCValue readValue(int depth)
    {
        if (depth > xpc::maxNestingDepth)
            deserializationFailure(QStringLiteral("巢狀層數超過 %1").arg(xpc::maxNestingDepth));
        const quint32 code = readUInt32();
        switch (code) {
        case 0x1000:
            return XPCValue::null();
        case 0x2000:
            return XPCValue(readUInt32() != 0);
        case 0x3000:
            return XPCValue(qint64(readUInt64("Int64")));
        case 0x4000:
            return XPCValue::uint64(readUInt64("UInt64"));
        case 0x5000: {
            QByteArrayView b = readBytes(8);
            quint64 bits = qFromLittleEndian<quint64>(b.data());
            double d;
            std::memcpy(&d, &bits, 8);
            return XPCValue(d);
        }
        case 0x6000:
            return XPCValue(XPCDate{double(qint64(readUInt64("Int64"))) / 1'000'000'000.0});
        case 0x8000: {
            quint32 n = readUInt32();
            QByteArray bytes = readBytes(n).toByteArray();
            if (quint32 pad = (4 - n % 4) % 4)
                skipBytes(pad);
            return XPCValue::data(std::move(bytes));
        }
        case 0x9000: {
            quint32 l = readUInt32();
            QByteArrayView b = readBytes(l);
            if (qsizetype nul = b.indexOf('\0'); nul >= 0)
                b = b.first(nul);
            QString s = decodeUtf8(b, "無法解碼字串值");
            if (quint32 pad = (4 - l % 4) % 4)
                skipBytes(pad);
            return XPCValue(std::move(s));
        }
        case 0xA000:
            return XPCValue(QUuid::fromRfc4122(readBytes(16)));
        case 0xE000: {
            readUInt32();
            quint32 count = readUInt32();
            XPCValue::Array array;
            // Every element takes at least its 4-byte code: never reserve more than the input could hold.
            array.reserve(qsizetype(std::min<quint64>(count, remaining() / 4)));
            for (quint32 i = 0; i < count; ++i)
                array.append(readValue(depth + 1));
            return XPCValue(std::move(array));
        }
        case 0xF000: {
            readUInt32();
            return XPCValue(readEntries(readUInt32(), depth + 1));
        }
        case 0x1A000:
            return XPCValue(XPCFileTransfer{readUInt64("UInt64")});
        default:
            deserializationFailure(QStringLiteral("未知的型別碼：0x") + hex(code));
        }
    }

    // A repeated key keeps its first position and takes the last value; an index keeps that linear in the count.
    XPCDictionary readEntries(quint32 count, int depth)
    {
        QList<XPCDictionary::Entry> entries;
        entries.reserve(qsizetype(std::min<quint64>(count, remaining() / 8)));
        QHash<QString, qsizetype> index;
        for (quint32 i = 0; i < count; ++i) {
            QString key = readKey();
            XPCValue value = readValue(depth);
            auto it = index.constFind(key);
            if (it != index.constEnd()) {
                entries[*it].second = std::move(value);
            } else {
                index.insert(key, entries.size());
                entries.append(XPCDictionary::Entry(std::move(key), std::move(value)));
            }
        }
        XPCDictionary dictionary;
        for (auto& entry : entries)
            dictionary.appendEntry(std::move(entry.first), std::move(entry.second));
        return dictionary;
    }

private:
    static QString decodeUtf8(QByteArrayView bytes, const char* failure)
    {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(bytes);
        if (decoder.hasError())
            deserializationFailure(QString::fromUtf8(failure));
        return text;
    }

    const char* m_data;
    quint64 m_size;
    quint64 m_offset = 0;
};

} // namespace

QByteArray encodeXPCValue(const XPCValue& value)
{
    QByteArray out;
    appendStandardValue(out, value, 0);
    return out;
}

QByteArray encodeXPCMessageValue(const XPCValue& value)
{
    QByteArray out;
    appendPrefixedValue(out, value, 0);
    return out;
}

QByteArray encodeXPCDictionaryBody(const XPCDictionary& dictionary)
{
    QByteArray entries;
    appendU32(entries, checkedCount(dictionary.size(), "dictionary"));
    for (const auto& entry : dictionary.entries()) {
        appendKeyPadded(entries, utf8Of(entry.first, true));
        appendStandardValue(entries, entry.second, 1);
    }
    QByteArray out;
    out.reserve(16 + entries.size());
    appendU32(out, xpc::bodyMagic);
    appendU32(out, xpc::bodyVersion);
    appendU32(out, 0xF000);
    appendU32(out, checkedCount(entries.size(), "dictionary"));
    out.append(entries);
    return out;
}

QByteArray encodeXPCMessage(const XPCDictionary& dictionary)
{
    QByteArray body;
    appendU32(body, xpc::bodyMagic);
    appendU32(body, xpc::bodyVersion);
    appendU32(body, checkedCount(dictionary.size(), "dictionary"));
    for (const auto& entry : dictionary.entries()) {
        QByteArray key = utf8Of(entry.first, true);
        appendU32(body, checkedCount(key.size(), "key"));
        appendKeyPadded(body, key);
        appendPrefixedValue(body, entry.second, 1);
    }
    QByteArray out;
    out.reserve(16 + body.size());
    appendU32(out, xpc::wrapperMagic);
    appendU32(out, 1);
    appendU64(out, quint64(body.size()));
    out.append(body);
    return out;
}

XPCDictionary decodeXPCMessage(const QByteArray& message)
{
    Reader reader(message);
    const quint32 magic = reader.readUInt32();
    if (magic != xpc::wrapperMagic)
        deserializationFailure(QStringLiteral("Wrapper magic 不匹配：預期 0x29b00b92，實際 0x") + hex(magic));
    reader.readUInt32();
    const quint64 bodyLength = reader.readUInt64("UInt64");
    if (reader.remaining() >= 4 && reader.peekUInt32() != xpc::bodyMagic) {
        if (reader.remaining() >= 8)
            reader.readUInt64("UInt64");
    }
    if (reader.remaining() == 0 || bodyLength == 0)
        return {};
    if (reader.remaining() < 12)
        deserializationFailure(QStringLiteral("資料不足：剩餘 %1 bytes").arg(reader.remaining()));
    const quint32 body = reader.readUInt32();
    if (body != xpc::bodyMagic)
        deserializationFailure(QStringLiteral("Body magic 不匹配：預期 0x42133742，實際 0x") + hex(body));
    reader.readUInt32(); // version: devices have sent others, and the layout did not change
    if (reader.peekUInt32() >= 10001) {
        reader.readUInt32();
        reader.readUInt32();
    }
    return reader.readEntries(reader.readUInt32(), 1);
}

} // namespace orvex
