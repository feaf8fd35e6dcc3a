#include "Orvex/Platform/PropertyList.h"

#include <cstring>

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>

namespace orvex {

// ---- PlistDictionary ----

PlistDictionary::PlistDictionary(std::initializer_list<QPair<QString, PlistValue>> entries)
{
    for (const auto& entry : entries)
        insert(entry.first, entry.second);
}

bool PlistDictionary::contains(const QString& key) const
{
    return find(key) != nullptr;
}

const PlistValue* PlistDictionary::find(const QString& key) const
{
    for (const auto& entry : m_entries) {
        if (entry.first == key)
            return &entry.second;
    }
    return nullptr;
}

PlistValue PlistDictionary::value(const QString& key) const
{
    const PlistValue* found = find(key);
    return found ? *found : PlistValue();
}

void PlistDictionary::insert(const QString& key, PlistValue value)
{
    for (auto& entry : m_entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    m_entries.append({key, std::move(value)});
}

void PlistDictionary::remove(const QString& key)
{
    m_entries.removeIf([&](const QPair<QString, PlistValue>& entry) { return entry.first == key; });
}

QStringList PlistDictionary::keys() const
{
    QStringList result;
    result.reserve(m_entries.size());
    for (const auto& entry : m_entries)
        result.append(entry.first);
    return result;
}

bool PlistDictionary::operator==(const PlistDictionary& other) const
{
    // Order does not matter to readers of a property list.
    if (m_entries.size() != other.m_entries.size())
        return false;
    for (const auto& entry : m_entries) {
        const PlistValue* theirs = other.find(entry.first);
        if (!theirs || !(*theirs == entry.second))
            return false;
    }
    return true;
}

// ---- PlistValue ----

PlistValue::Type PlistValue::type() const
{
    switch (m_value.index()) {
    case 0: return Type::Invalid;
    case 1: return Type::Bool;
    case 2: return Type::Integer;
    case 3: return Type::Real;
    case 4: return Type::String;
    case 5: return Type::Data;
    case 6: return Type::Date;
    case 7: return Type::Uid;
    case 8: return Type::Array;
    default: return Type::Dictionary;
    }
}

std::optional<bool> PlistValue::toBool() const
{
    if (auto v = std::get_if<bool>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<qint64> PlistValue::toInteger() const
{
    if (auto v = std::get_if<qint64>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<quint64> PlistValue::toUnsigned() const
{
    if (auto v = std::get_if<qint64>(&m_value)) {
        if (m_unsigned || *v >= 0)
            return quint64(*v);
    }
    return std::nullopt;
}

std::optional<double> PlistValue::toReal() const
{
    if (auto v = std::get_if<double>(&m_value))
        return *v;
    if (auto v = std::get_if<qint64>(&m_value))
        return m_unsigned ? double(quint64(*v)) : double(*v);
    return std::nullopt;
}

std::optional<QString> PlistValue::toString() const
{
    if (auto v = std::get_if<QString>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<QByteArray> PlistValue::toData() const
{
    if (auto v = std::get_if<QByteArray>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<PlistDate> PlistValue::toDate() const
{
    if (auto v = std::get_if<PlistDate>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<PlistUid> PlistValue::toUid() const
{
    if (auto v = std::get_if<PlistUid>(&m_value))
        return *v;
    return std::nullopt;
}

const PlistValue::Array* PlistValue::array() const
{
    if (auto v = std::get_if<std::shared_ptr<Array>>(&m_value))
        return v->get();
    return nullptr;
}

const PlistDictionary* PlistValue::dictionary() const
{
    if (auto v = std::get_if<std::shared_ptr<PlistDictionary>>(&m_value))
        return v->get();
    return nullptr;
}

PlistValue PlistValue::operator[](const QString& key) const
{
    const PlistDictionary* dict = dictionary();
    return dict ? dict->value(key) : PlistValue();
}

bool PlistValue::operator==(const PlistValue& other) const
{
    if (type() != other.type())
        return false;
    switch (type()) {
    case Type::Invalid: return true;
    case Type::Array: return *array() == *other.array();
    case Type::Dictionary: return *dictionary() == *other.dictionary();
    default: return m_value == other.m_value;
    }
}

namespace {

struct PlistHandle {
    plist_t node = nullptr;
    ~PlistHandle()
    {
        if (node)
            plist_free(node);
    }
};

PlistValue fromNode(plist_t node, int depth)
{
    if (depth > PlistValue::maxDepth)
        throw PlistError(QStringLiteral("Property list 巢狀層數過深"));
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return PlistValue(v != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return PlistValue(qint64(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return PlistValue(v);
    }
    case PLIST_STRING: {
        // plist_get_string_val asserts (aborting the process) when a hostile binary string's stored length
        // differs from its C length; read the stored bytes instead, never past their terminator.
        uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        return PlistValue(s ? QString::fromUtf8(s, qsizetype(strnlen(s, size_t(length)))) : QString());
    }
    case PLIST_KEY: {
        char* s = nullptr;
        plist_get_key_val(node, &s);
        PlistValue value(QString::fromUtf8(s ? s : ""));
        free(s);
        return value;
    }
    case PLIST_DATA: {
        char* d = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &d, &length);
        PlistValue value(QByteArray(d ? d : "", qsizetype(length)));
        free(d);
        return value;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return PlistValue(PlistDate{double(sec) + double(usec) / 1e6});
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return PlistValue(PlistUid{v});
    }
    case PLIST_ARRAY: {
        PlistValue::Array items;
        const uint32_t count = plist_array_get_size(node);
        items.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            items.append(fromNode(plist_array_get_item(node, i), depth + 1));
        return PlistValue(std::move(items));
    }
    case PLIST_DICT: {
        PlistDictionary dict;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &key, &item);
            if (!item) {
                free(key);
                break;
            }
            dict.insert(QString::fromUtf8(key ? key : ""), fromNode(item, depth + 1));
            free(key);
        }
        free(iter);
        return PlistValue(std::move(dict));
    }
    default:
        throw PlistError(QStringLiteral("Property list 含有無法辨識的型別"));
    }
}

plist_t toNode(const PlistValue& value, int depth)
{
    if (depth > PlistValue::maxDepth)
        throw PlistError(QStringLiteral("Property list 巢狀層數過深"));
    switch (value.type()) {
    case PlistValue::Type::Invalid:
        throw PlistError(QStringLiteral("Property list 含有空值"));
    case PlistValue::Type::Bool:
        return plist_new_bool(*value.toBool() ? 1 : 0);
    case PlistValue::Type::Integer:
        return plist_new_uint(quint64(*value.toInteger()));
    case PlistValue::Type::Real:
        return plist_new_real(*value.toReal());
    case PlistValue::Type::String:
        return plist_new_string(value.toString()->toUtf8().constData());
    case PlistValue::Type::Data: {
        const QByteArray data = *value.toData();
        return plist_new_data(data.constData(), uint64_t(data.size()));
    }
    case PlistValue::Type::Date: {
        const double seconds = value.toDate()->secondsSince2001;
        const double whole = std::floor(seconds);
        return plist_new_date(int32_t(whole), int32_t(std::llround((seconds - whole) * 1e6)));
    }
    case PlistValue::Type::Uid:
        return plist_new_uid(value.toUid()->value);
    case PlistValue::Type::Array: {
        plist_t node = plist_new_array();
        for (const PlistValue& item : *value.array()) {
            try {
                plist_array_append_item(node, toNode(item, depth + 1));
            } catch (...) {
                plist_free(node);
                throw;
            }
        }
        return node;
    }
    case PlistValue::Type::Dictionary: {
        plist_t node = plist_new_dict();
        for (const auto& [key, item] : value.dictionary()->entries()) {
            try {
                plist_dict_set_item(node, key.toUtf8().constData(), toNode(item, depth + 1));
            } catch (...) {
                plist_free(node);
                throw;
            }
        }
        return node;
    }
    }
    return nullptr;
}

// libplist stores a string object's declared length next to its converted bytes and asserts (aborting the
// process) that the two agree when a dictionary key is read. A NUL or a byte above 0x7F in an ASCII string, and a
// zero or unpaired surrogate unit in a UTF-16 string, break that; no valid property list holds them, so such input
// is refused before libplist parses it.
bool hasUnreadableStringObject(const QByteArray& bytes)
{
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    const quint64 size = quint64(bytes.size());
    if (size < 8 + 32)
        return false;
    const uchar* trailer = b + size - 32;
    const unsigned offsetSize = trailer[6];
    auto readBE = [](const uchar* p, unsigned n) {
        quint64 v = 0;
        for (unsigned i = 0; i < n; ++i)
            v = (v << 8) | p[i];
        return v;
    };
    const quint64 count = readBE(trailer + 8, 8);
    const quint64 table = readBE(trailer + 24, 8);
    const quint64 end = size - 32;
    if (offsetSize < 1 || offsetSize > 8 || table > end || count > (end - table) / offsetSize)
        return false; // libplist refuses such a trailer itself
    for (quint64 i = 0; i < count; ++i) {
        const quint64 offset = readBE(b + table + i * offsetSize, offsetSize);
        if (offset >= end)
            continue;
        const unsigned kind = b[offset] & 0xF0;
        if (kind != 0x50 && kind != 0x60)
            continue;
        quint64 length = b[offset] & 0x0F;
        quint64 pos = offset + 1;
        if (length == 0x0F) {
            if (pos >= end || (b[pos] & 0xF0) != 0x10)
                continue;
            const unsigned intSize = 1u << (b[pos] & 0x0F);
            if (intSize > 8 || pos + 1 + intSize > end)
                continue;
            length = readBE(b + pos + 1, intSize);
            pos += 1 + intSize;
        }
        if (kind == 0x50) {
            for (quint64 j = 0; j < length && pos + j < end; ++j) {
                if (b[pos + j] == 0 || b[pos + j] >= 0x80)
                    return true;
            }
        } else {
            bool expectLow = false;
            for (quint64 j = 0; j < length && pos + 2 * j + 1 < end; ++j) {
                const unsigned unit = (unsigned(b[pos + 2 * j]) << 8) | b[pos + 2 * j + 1];
                const bool high = unit >= 0xD800 && unit < 0xDC00;
                const bool low = unit >= 0xDC00 && unit < 0xE000;
                if (unit == 0 || (low != expectLow) || (expectLow && high))
                    return true;
                expectLow = high;
            }
            if (expectLow)
                return true;
        }
    }
    return false;
}

PlistValue parse(const QByteArray& bytes, int mode)
{
    if (bytes.isEmpty())
        throw PlistError(QStringLiteral("Property list 是空的"));
    if (bytes.size() > PlistValue::maxInputSize)
        throw PlistError(QStringLiteral("Property list 過大（%1 bytes）").arg(bytes.size()));
    const bool binary = plist_is_binary(bytes.constData(), uint32_t(bytes.size())) != 0;
    if ((mode == 0 && binary) || (mode == 1 && !binary)) {
        throw PlistError(mode == 0 ? QStringLiteral("不是 XML 格式的 property list")
                                   : QStringLiteral("不是二進位格式的 property list"));
    }
    if (binary && hasUnreadableStringObject(bytes))
        throw PlistError(QStringLiteral("二進位 property list 含有無效的字串物件"));
    PlistHandle handle;
    if (binary)
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &handle.node);
    else
        plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &handle.node);
    if (!handle.node)
        throw PlistError(QStringLiteral("無法解析 property list"));
    return fromNode(handle.node, 0);
}

// libplist hands back a buffer of its own, which only the free function matching the writer may release.
QByteArray serialize(const PlistValue& value, void (*write)(plist_t, char**, uint32_t*), void (*release)(char*))
{
    PlistHandle handle{toNode(value, 0)};
    char* out = nullptr;
    uint32_t length = 0;
    write(handle.node, &out, &length);
    QByteArray result(out, qsizetype(length));
    release(out);
    return result;
}

} // namespace

PlistValue PlistValue::fromXml(const QByteArray& bytes) { return parse(bytes, 0); }
PlistValue PlistValue::fromBinary(const QByteArray& bytes) { return parse(bytes, 1); }
PlistValue PlistValue::fromAny(const QByteArray& bytes) { return parse(bytes, 2); }

QByteArray PlistValue::toXml() const
{
    return serialize(*this, &plist_to_xml, &plist_to_xml_free);
}

QByteArray PlistValue::toBinary() const
{
    return serialize(*this, &plist_to_bin, &plist_to_bin_free);
}

} // namespace orvex
