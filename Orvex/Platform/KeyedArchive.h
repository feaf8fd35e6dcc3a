// Keyed archives (the $version/$archiver/$top/$objects layout with UID references) for the object graphs that
// device services exchange: strings, numbers, data, dates, null, arrays, sets, dictionaries and errors.
// Reading treats the archive as hostile: only those classes are accepted, references are bounds- and cycle-checked,
// and nesting and the number of decoded objects are capped.
#pragma once

#include "Orvex/Platform/OrvexError.h"
#include "Orvex/Platform/PropertyList.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace orvex {

class ArchiveValue;
class ArchiveDictionary;
struct ArchivedError;

class ArchiveValue {
public:
    enum class Type { Null, Bool, Integer, Real, String, Data, Date, Array, Set, Dictionary, Error };
    using Array = QList<ArchiveValue>;

    ArchiveValue() = default; // null
    ArchiveValue(bool v) : m_value(v) {}
    ArchiveValue(int v) : m_value(qint64(v)) {}
    ArchiveValue(qint64 v) : m_value(v) {}
    ArchiveValue(double v) : m_value(v) {}
    ArchiveValue(const char* v) : m_value(QString::fromUtf8(v)) {}
    ArchiveValue(QString v) : m_value(std::move(v)) {}
    ArchiveValue(QByteArray v) : m_value(std::move(v)) {}
    ArchiveValue(PlistDate v) : m_value(v) {}
    ArchiveValue(Array v) : m_value(std::make_shared<const Array>(std::move(v))) {}
    ArchiveValue(ArchiveDictionary v);
    ArchiveValue(ArchivedError v);
    static ArchiveValue set(Array v);

    Type type() const;
    bool isNull() const { return type() == Type::Null; }
    // The archive class a value is written as ("NSString", "NSMutableDictionary", …): for log lines.
    QString typeName() const;

    std::optional<bool> toBool() const;
    std::optional<qint64> toInteger() const;
    std::optional<double> toReal() const; // integers converted
    std::optional<QString> toString() const;
    std::optional<QByteArray> toData() const;
    std::optional<PlistDate> toDate() const;
    const Array* array() const; // arrays and sets
    const ArchiveDictionary* dictionary() const;
    const ArchivedError* error() const;

    bool operator==(const ArchiveValue& other) const;

    // A plain property-list value (no UIDs) as an archive value; UIDs become invalid input (nullopt).
    static std::optional<ArchiveValue> fromPlist(const PlistValue& plist);

private:
    struct SetTag {
        std::shared_ptr<const Array> items;
        bool operator==(const SetTag& other) const { return items == other.items; }
    };
    std::variant<std::monostate, bool, qint64, double, QString, QByteArray, PlistDate, std::shared_ptr<const Array>,
                 SetTag, std::shared_ptr<const ArchiveDictionary>, std::shared_ptr<const ArchivedError>>
        m_value;
};

// String-keyed dictionary in archive order.
class ArchiveDictionary {
public:
    using Entry = QPair<QString, ArchiveValue>;
    ArchiveDictionary() = default;
    ArchiveDictionary(std::initializer_list<Entry> entries);

    const ArchiveValue* find(const QString& key) const;
    void insert(const QString& key, ArchiveValue value); // replaces in place
    const QList<Entry>& entries() const { return m_entries; }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    bool operator==(const ArchiveDictionary& other) const;

private:
    QList<Entry> m_entries;
};

// An error object as a device reports it.
struct ArchivedError {
    QString domain;
    qint64 code = 0;
    std::shared_ptr<const ArchiveDictionary> userInfo; // may be null
    // "NSLocalizedDescription" of the user info, else the generic sentence the device's frameworks would show.
    QString localizedDescription() const;
    bool operator==(const ArchivedError& other) const;
};

class KeyedArchiveError : public OrvexError {
public:
    enum class Kind {
        notAnArchive, // not a property list, or no keyed-archive layout
        undecodable,  // the layout is there but the root object cannot be decoded
    };
    KeyedArchiveError(Kind kind, QString message) : OrvexError(std::move(message)), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

class KeyedArchive {
public:
    KeyedArchive() = delete;

    static constexpr int maxDepth = 64;
    static constexpr int maxDecodedObjects = 100000;

    // A binary keyed archive whose root object is `root`.
    static QByteArray archive(const ArchiveValue& root);
    // The root object of a keyed archive (binary or XML). Throws KeyedArchiveError.
    static ArchiveValue unarchive(const QByteArray& bytes);
};

} // namespace orvex
