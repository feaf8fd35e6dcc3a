// DTX payload building and reading (header, auxiliary primitive dictionary, archived object part).
#include "Orvex/DeviceServices/DTXPayload.h"

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SystemLog.h"

#include <QStringDecoder>
#include <QtEndian>

#include <limits>

namespace orvex {

namespace {

void appendU32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

quint32 fit32(qsizetype n)
{
    if (quint64(n) > std::numeric_limits<quint32>::max())
        throw iOSDeviceError::dtxChannelFailed(QStringLiteral("DTX payload 超過 4 GiB 上限"));
    return quint32(n);
}

enum ItemType : quint8 { text = 1, object = 2, int32 = 3, int64 = 6, real = 9, null = 10 };

struct Item {
    bool isNull = false;
    ArchiveValue value;
};

// One item at `pos`, or nothing when it runs past `end` or has a type this format does not know.
std::optional<Item> readItem(const QByteArray& blob, qsizetype& pos, qsizetype end)
{
    if (end - pos < 4)
        return std::nullopt;
    const char* p = blob.constData();
    const quint8 type = quint8(p[pos]); // only the low byte of the type word counts
    qsizetype at = pos + 4;
    Item item;
    switch (type) {
    case null:
        item.isNull = true;
        break;
    case int32:
        if (end - at < 4)
            return std::nullopt;
        item.value = ArchiveValue(qint64(qFromLittleEndian<qint32>(p + at)));
        at += 4;
        break;
    case int64:
        if (end - at < 8)
            return std::nullopt;
        item.value = ArchiveValue(qFromLittleEndian<qint64>(p + at));
        at += 8;
        break;
    case real: {
        if (end - at < 8)
            return std::nullopt;
        quint64 bits = qFromLittleEndian<quint64>(p + at);
        double d;
        std::memcpy(&d, &bits, 8);
        item.value = ArchiveValue(d);
        at += 8;
        break;
    }
    case text:
    case object: {
        if (end - at < 4)
            return std::nullopt;
        const quint32 length = qFromLittleEndian<quint32>(p + at);
        at += 4;
        if (quint64(end - at) < length)
            return std::nullopt;
        const QByteArray bytes(p + at, qsizetype(length));
        at += qsizetype(length);
        if (type == text) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString s = decoder(bytes);
            item.value = ArchiveValue(decoder.hasError() ? QString() : s);
        } else {
            item.value = DTXPayload::unarchive(bytes);
        }
        break;
    }
    default:
        return std::nullopt;
    }
    pos = at;
    return item;
}

} // namespace

QByteArray DTXPayload::archive(const ArchiveValue& object)
{
    return KeyedArchive::archive(object);
}

ArchiveValue DTXPayload::unarchive(const QByteArray& bytes)
{
    try {
        return KeyedArchive::unarchive(bytes);
    } catch (const KeyedArchiveError& error) {
        if (error.kind() == KeyedArchiveError::Kind::notAnArchive)
            qCDebug(lcDevice, "unarchive: NSKeyedUnarchiver init 失敗：%s", qUtf8Printable(error.userMessage()));
        else
            qCDebug(lcDevice, "unarchive: NSKeyedUnarchiver decodeObject 回傳 nil");
    }
    try {
        if (auto value = ArchiveValue::fromPlist(PlistValue::fromAny(bytes)))
            return *value;
        qCDebug(lcDevice, "unarchive: PropertyListSerialization 失敗：%s", "含有無法表示的 UID");
    } catch (const OrvexError& error) {
        qCDebug(lcDevice, "unarchive: PropertyListSerialization 失敗：%s", qUtf8Printable(error.userMessage()));
    }
    return ArchiveValue(bytes);
}

void DTXPayload::encodeAuxiliaryValue(const DTXArgument& argument, QByteArray& into)
{
    if (const PrimitiveInt32Arg* primitive = argument.primitive()) {
        appendU32(into, int32);
        appendU32(into, quint32(primitive->value));
        return;
    }
    const QByteArray archived = archive(*argument.object());
    appendU32(into, object);
    appendU32(into, fit32(archived.size()));
    into.append(archived);
}

QByteArray DTXPayload::encodeAuxiliary(const QList<DTXArgument>& arguments)
{
    if (arguments.isEmpty())
        return {};
    QByteArray items;
    for (const auto& argument : arguments) {
        appendU32(items, null);
        encodeAuxiliaryValue(argument, items);
    }
    QByteArray blob;
    blob.reserve(16 + items.size());
    appendU32(blob, auxiliaryMagic);
    appendU32(blob, 0);
    char length[8];
    qToLittleEndian(quint64(items.size()), length);
    blob.append(length, 8);
    blob.append(items);
    return blob;
}

QList<ArchiveValue> DTXPayload::decodeAuxiliary(const QByteArray& blob)
{
    QList<ArchiveValue> values;
    if (blob.size() < 16 || quint8(blob[0]) != 0xF0)
        return values;
    const quint64 bodyLength = qFromLittleEndian<quint64>(blob.constData() + 8);
    // Clip to the bytes present; a body length near 2^64 must not wrap around.
    const qsizetype end = bodyLength >= quint64(blob.size() - 16) ? blob.size() : qsizetype(16 + bodyLength);
    if (end <= 16)
        return values;
    qsizetype pos = 16;
    while (pos < end) {
        if (!readItem(blob, pos, end))
            break;
        auto value = readItem(blob, pos, end);
        if (!value)
            break;
        if (!value->isNull)
            values.append(std::move(value->value));
    }
    return values;
}

QByteArray DTXPayload::build(const QString& selector, const QList<DTXArgument>& arguments)
{
    const QByteArray selectorArchive = archive(ArchiveValue(selector));
    const QByteArray auxiliary = encodeAuxiliary(arguments);
    const quint32 auxLength = fit32(auxiliary.size());
    const quint32 total = fit32(auxiliary.size() + selectorArchive.size());
    QByteArray payload;
    payload.reserve(16 + qsizetype(total));
    appendU32(payload, arguments.isEmpty() ? 1 : 2);
    appendU32(payload, auxLength);
    appendU32(payload, total);
    appendU32(payload, 0);
    payload.append(auxiliary);
    payload.append(selectorArchive);
    return payload;
}

DTXPayload::Parsed DTXPayload::parse(const QByteArray& payload)
{
    Parsed parsed;
    if (payload.size() < 16)
        return parsed;
    const quint64 auxLength = qFromLittleEndian<quint32>(payload.constData() + 4);
    const quint64 total = qFromLittleEndian<quint32>(payload.constData() + 8);
    const quint64 objectLength = total >= auxLength ? total - auxLength : 0;
    const quint64 size = quint64(payload.size());
    if (auxLength != 0 && size >= 16 + auxLength)
        parsed.arguments = decodeAuxiliary(payload.mid(16, qsizetype(auxLength)));
    if (objectLength == 0 || size < 16 + auxLength + objectLength)
        return parsed;
    const ArchiveValue object = unarchive(payload.mid(qsizetype(16 + auxLength), qsizetype(objectLength)));
    parsed.selector = object.toString();
    return parsed;
}

} // namespace orvex
