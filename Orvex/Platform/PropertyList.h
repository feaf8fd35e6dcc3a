// Property lists (XML and binary) behind our own value type, read and written through libplist.
// Everything parsed here may come from a device: sizes and nesting are bounded and failures are PlistError.
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <variant>

namespace orvex {

class PlistError : public OrvexError {
public:
    using OrvexError::OrvexError;
};

class PlistValue;

// A dictionary that keeps its keys in insertion order (devices and readers do not care; tests and diffs do).
class PlistDictionary {
public:
    PlistDictionary() = default;
    PlistDictionary(std::initializer_list<QPair<QString, PlistValue>> entries);

    bool contains(const QString& key) const;
    const PlistValue* find(const QString& key) const;
    // The value for `key`, or an invalid value when absent.
    PlistValue value(const QString& key) const;
    void insert(const QString& key, PlistValue value); // replaces an existing key in place
    void remove(const QString& key);
    QStringList keys() const;
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QList<QPair<QString, PlistValue>>& entries() const { return m_entries; }
    bool operator==(const PlistDictionary& other) const;

private:
    QList<QPair<QString, PlistValue>> m_entries;
};

// A keyed-archive object reference.
struct PlistUid {
    quint64 value = 0;
    bool operator==(const PlistUid&) const = default;
};

// A date as seconds since 2001-01-01 00:00:00 UTC.
struct PlistDate {
    double secondsSince2001 = 0;
    bool operator==(const PlistDate&) const = default;
};

class PlistValue {
public:
    enum class Type { Invalid, Bool, Integer, Real, String, Data, Date, Uid, Array, Dictionary };
    using Array = QList<PlistValue>;

    PlistValue() = default;
    PlistValue(bool v) : m_value(v) {}
    PlistValue(int v) : m_value(qint64(v)) {}
    PlistValue(qint64 v) : m_value(v) {}
    PlistValue(quint64 v) : m_value(qint64(v)), m_unsigned(true) {}
    PlistValue(double v) : m_value(v) {}
    PlistValue(const char* v) : m_value(QString::fromUtf8(v)) {}
    PlistValue(QString v) : m_value(std::move(v)) {}
    PlistValue(QByteArray v) : m_value(std::move(v)) {}
    PlistValue(PlistDate v) : m_value(v) {}
    PlistValue(PlistUid v) : m_value(v) {}
    PlistValue(Array v) : m_value(std::make_shared<Array>(std::move(v))) {}
    PlistValue(PlistDictionary v) : m_value(std::make_shared<PlistDictionary>(std::move(v))) {}

    Type type() const;
    bool isValid() const { return type() != Type::Invalid; }

    // Typed access: nullopt (or an empty value) when the value has another type.
    std::optional<bool> toBool() const;
    std::optional<qint64> toInteger() const;
    std::optional<quint64> toUnsigned() const; // integers >= 0 only
    std::optional<double> toReal() const;      // reals, and integers converted
    std::optional<QString> toString() const;
    std::optional<QByteArray> toData() const;
    std::optional<PlistDate> toDate() const;
    std::optional<PlistUid> toUid() const;
    const Array* array() const;
    const PlistDictionary* dictionary() const;

    // Dictionary shorthand: the value for `key`, or invalid.
    PlistValue operator[](const QString& key) const;

    bool operator==(const PlistValue& other) const;

    // Parsing: XML, binary ("bplist00"), or either. Limits guard against hostile input.
    static PlistValue fromXml(const QByteArray& bytes);
    static PlistValue fromBinary(const QByteArray& bytes);
    static PlistValue fromAny(const QByteArray& bytes);
    QByteArray toXml() const;
    QByteArray toBinary() const;

    static constexpr qsizetype maxInputSize = 64 * 1024 * 1024;
    static constexpr int maxDepth = 64;

private:
    std::variant<std::monostate, bool, qint64, double, QString, QByteArray, PlistDate, PlistUid,
                 std::shared_ptr<Array>, std::shared_ptr<PlistDictionary>>
        m_value;
    bool m_unsigned = false;
};

} // namespace orvex
