// XPC values and insertion-ordered dictionaries.
#include "Orvex/DeviceServices/XPCValue.h"

namespace orvex {

const quint32 XPCValue::typeCodes[12] = {0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000,
                                         0x8000, 0x9000, 0xA000, 0xE000, 0xF000, 0x1A000};

XPCValue::XPCValue(XPCDictionary v) : m_value(std::make_shared<const XPCDictionary>(std::move(v))) {}

XPCValue XPCValue::uint64(quint64 v)
{
    XPCValue value;
    value.m_value = UInt64Tag{v};
    return value;
}

XPCValue XPCValue::data(QByteArray v)
{
    XPCValue value;
    value.m_value = DataTag{std::move(v)};
    return value;
}

int XPCValue::typeIndex() const
{
    return int(m_value.index());
}

quint32 XPCValue::typeCode() const
{
    return typeCodes[typeIndex()];
}

std::optional<XPCDictionary> XPCValue::dictionaryValue() const
{
    if (auto p = dictionaryPointer())
        return *p;
    return std::nullopt;
}

const XPCDictionary* XPCValue::dictionaryPointer() const
{
    if (auto p = std::get_if<std::shared_ptr<const XPCDictionary>>(&m_value))
        return p->get();
    return nullptr;
}

const XPCValue::Array* XPCValue::arrayPointer() const
{
    if (auto p = std::get_if<std::shared_ptr<const Array>>(&m_value))
        return p->get();
    return nullptr;
}

std::optional<QString> XPCValue::stringValue() const
{
    if (auto p = std::get_if<QString>(&m_value))
        return *p;
    return std::nullopt;
}

std::optional<quint64> XPCValue::uint64Value() const
{
    if (auto p = std::get_if<UInt64Tag>(&m_value))
        return p->v;
    return std::nullopt;
}

std::optional<qint64> XPCValue::int64Value() const
{
    if (auto p = std::get_if<qint64>(&m_value))
        return *p;
    return std::nullopt;
}

std::optional<bool> XPCValue::boolValue() const
{
    if (auto p = std::get_if<bool>(&m_value))
        return *p;
    return std::nullopt;
}

std::optional<double> XPCValue::doubleValue() const
{
    if (auto p = std::get_if<double>(&m_value))
        return *p;
    return std::nullopt;
}

std::optional<XPCDate> XPCValue::dateValue() const
{
    if (auto p = std::get_if<XPCDate>(&m_value))
        return *p;
    return std::nullopt;
}

std::optional<QByteArray> XPCValue::dataValue() const
{
    if (auto p = std::get_if<DataTag>(&m_value))
        return p->v;
    return std::nullopt;
}

std::optional<QUuid> XPCValue::uuidValue() const
{
    if (auto p = std::get_if<QUuid>(&m_value))
        return *p;
    return std::nullopt;
}

std::optional<XPCValue::Array> XPCValue::arrayValue() const
{
    if (auto p = arrayPointer())
        return *p;
    return std::nullopt;
}

std::optional<XPCFileTransfer> XPCValue::fileTransferValue() const
{
    if (auto p = std::get_if<XPCFileTransfer>(&m_value))
        return *p;
    return std::nullopt;
}

bool XPCValue::operator==(const XPCValue& other) const
{
    if (m_value.index() != other.m_value.index())
        return false;
    if (auto a = arrayPointer())
        return *a == *other.arrayPointer();
    if (auto d = dictionaryPointer())
        return *d == *other.dictionaryPointer();
    return m_value == other.m_value;
}

XPCDictionary::XPCDictionary(std::initializer_list<Entry> entries)
{
    for (const auto& entry : entries)
        subscriptSet(entry.first, entry.second);
}

std::optional<XPCValue> XPCDictionary::subscriptGet(const QString& key) const
{
    for (const auto& entry : m_entries) {
        if (entry.first == key)
            return entry.second;
    }
    return std::nullopt;
}

void XPCDictionary::subscriptSet(const QString& key, std::optional<XPCValue> value)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].first == key) {
            if (value)
                m_entries[i].second = std::move(*value);
            else
                m_entries.removeAt(i);
            return;
        }
    }
    if (value)
        m_entries.append(Entry(key, std::move(*value)));
}

QStringList XPCDictionary::keys() const
{
    QStringList keys;
    keys.reserve(m_entries.size());
    for (const auto& entry : m_entries)
        keys.append(entry.first);
    return keys;
}

void XPCDictionary::appendEntry(QString key, XPCValue value)
{
    m_entries.append(Entry(std::move(key), std::move(value)));
}

bool XPCDictionary::operator==(const XPCDictionary& other) const
{
    return m_entries == other.m_entries;
}

} // namespace orvex
