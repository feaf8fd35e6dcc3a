// The XPC object model shared by every RemoteXPC user (service discovery, the tunnel service, pairing):
// typed values nested in insertion-ordered dictionaries and arrays, copied as plain values.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <variant>

namespace orvex {

class XPCValue;
class XPCDictionary;

struct XPCDate {
    double secondsSince1970 = 0;
    bool operator==(const XPCDate&) const = default;
};

struct XPCFileTransfer {
    quint64 size = 0;
    bool operator==(const XPCFileTransfer&) const = default;
};

struct XPCNull {
    bool operator==(const XPCNull&) const = default;
};

class XPCValue {
public:
    // The order of the cases is the order of the wire type-code table (type index).
    enum class Kind { null, boolean, int64, uint64, double_, date, data, string, uuid, array, dictionary, fileTransfer };
    using Array = QList<XPCValue>;

    XPCValue() = default; // null
    XPCValue(bool v) : m_value(v) {}
    XPCValue(int v) : m_value(qint64(v)) {}
    XPCValue(qint64 v) : m_value(v) {}
    XPCValue(double v) : m_value(v) {}
    XPCValue(const char* v) : m_value(QString::fromUtf8(v)) {}
    XPCValue(QString v) : m_value(std::move(v)) {}
    XPCValue(XPCDictionary v);
    XPCValue(Array v) : m_value(std::make_shared<const Array>(std::move(v))) {}
    XPCValue(XPCDate v) : m_value(v) {}
    XPCValue(XPCFileTransfer v) : m_value(v) {}
    XPCValue(QUuid v) : m_value(v) {}

    static XPCValue null() { return XPCValue(); }
    static XPCValue uint64(quint64 v);
    static XPCValue data(QByteArray v);
    static XPCValue array(Array v) { return XPCValue(std::move(v)); }

    Kind kind() const { return static_cast<Kind>(typeIndex()); }
    // 0 (null) to 11 (fileTransfer): the position of the case's code in the code table.
    int typeIndex() const;
    quint32 typeCode() const;

    std::optional<XPCDictionary> dictionaryValue() const;
    std::optional<QString> stringValue() const;
    std::optional<quint64> uint64Value() const; // only the uint64 case
    std::optional<qint64> int64Value() const;
    std::optional<bool> boolValue() const;
    std::optional<double> doubleValue() const;
    std::optional<XPCDate> dateValue() const;
    std::optional<QByteArray> dataValue() const;
    std::optional<QUuid> uuidValue() const;
    std::optional<Array> arrayValue() const;
    std::optional<XPCFileTransfer> fileTransferValue() const;
    bool isNull() const { return kind() == Kind::null; }

    // Borrowing access for readers that walk big trees without copying.
    const XPCDictionary* dictionaryPointer() const;
    const Array* arrayPointer() const;

    bool operator==(const XPCValue& other) const;

    static const quint32 typeCodes[12];

private:
    struct UInt64Tag {
        quint64 v;
        bool operator==(const UInt64Tag&) const = default;
    };
    struct DataTag {
        QByteArray v;
        bool operator==(const DataTag&) const = default;
    };
    // Alternative order follows Kind so index() is the type index.
    std::variant<XPCNull, bool, qint64, UInt64Tag, double, XPCDate, DataTag, QString, QUuid,
                 std::shared_ptr<const Array>, std::shared_ptr<const XPCDictionary>, XPCFileTransfer>
        m_value;
};

// Entries keep the order in which they were set: it is the order they go on the wire.
class XPCDictionary {
public:
    using Entry = QPair<QString, XPCValue>;

    XPCDictionary() = default;
    XPCDictionary(std::initializer_list<Entry> entries);

    // The value of the first entry with this key (linear search), or nothing.
    std::optional<XPCValue> subscriptGet(const QString& key) const;
    // An existing key keeps its position (nothing removes it); a new key is appended (nothing changes nothing).
    void subscriptSet(const QString& key, std::optional<XPCValue> value);
    QStringList keys() const;

    const QList<Entry>& entries() const { return m_entries; }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }

    bool operator==(const XPCDictionary& other) const;

    // Appends without looking for the key: for writers that build a dictionary with known distinct keys,
    // and for tests that need a repeated key on the wire.
    void appendEntry(QString key, XPCValue value);

private:
    QList<Entry> m_entries;
};

} // namespace orvex
