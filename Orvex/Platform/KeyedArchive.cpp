// Keyed-archive writer and reader over our property-list layer.
#include "Orvex/Platform/KeyedArchive.h"

#include <QHash>
#include <QSet>

namespace orvex {

// ---- values ----------------------------------------------------------------------------------------------------

ArchiveValue::ArchiveValue(ArchiveDictionary v) : m_value(std::make_shared<const ArchiveDictionary>(std::move(v))) {}
ArchiveValue::ArchiveValue(ArchivedError v) : m_value(std::make_shared<const ArchivedError>(std::move(v))) {}

ArchiveValue ArchiveValue::set(Array v)
{
    ArchiveValue value;
    value.m_value = SetTag{std::make_shared<const Array>(std::move(v))};
    return value;
}

ArchiveValue::Type ArchiveValue::type() const
{
    static constexpr Type types[] = {Type::Null, Type::Bool,  Type::Integer, Type::Real,       Type::String, Type::Data,
                                     Type::Date, Type::Array, Type::Set,     Type::Dictionary, Type::Error};
    return types[m_value.index()];
}

QString ArchiveValue::typeName() const
{
    switch (type()) {
    case Type::Null: return QStringLiteral("NSNull");
    case Type::Bool:
    case Type::Integer:
    case Type::Real: return QStringLiteral("NSNumber");
    case Type::String: return QStringLiteral("NSString");
    case Type::Data: return QStringLiteral("NSData");
    case Type::Date: return QStringLiteral("NSDate");
    case Type::Array: return QStringLiteral("NSArray");
    case Type::Set: return QStringLiteral("NSSet");
    case Type::Dictionary: return QStringLiteral("NSMutableDictionary");
    case Type::Error: return QStringLiteral("NSError");
    }
    return {};
}

std::optional<bool> ArchiveValue::toBool() const
{
    if (auto p = std::get_if<bool>(&m_value))
        return *p;
    return std::nullopt;
}

std::optional<qint64> ArchiveValue::toInteger() const
{
    if (auto p = std::get_if<qint64>(&m_value))
        return *p;
    return std::nullopt;
}

std::optional<double> ArchiveValue::toReal() const
{
    if (auto p = std::get_if<double>(&m_value))
        return *p;
    if (auto p = std::get_if<qint64>(&m_value))
        return double(*p);
    return std::nullopt;
}

std::optional<QString> ArchiveValue::toString() const
{
    if (auto p = std::get_if<QString>(&m_value))
        return *p;
    return std::nullopt;
}

std::optional<QByteArray> ArchiveValue::toData() const
{
    if (auto p = std::get_if<QByteArray>(&m_value))
        return *p;
    return std::nullopt;
}

std::optional<PlistDate> ArchiveValue::toDate() const
{
    if (auto p = std::get_if<PlistDate>(&m_value))
        return *p;
    return std::nullopt;
}

const ArchiveValue::Array* ArchiveValue::array() const
{
    if (auto p = std::get_if<std::shared_ptr<const Array>>(&m_value))
        return p->get();
    if (auto p = std::get_if<SetTag>(&m_value))
        return p->items.get();
    return nullptr;
}

const ArchiveDictionary* ArchiveValue::dictionary() const
{
    if (auto p = std::get_if<std::shared_ptr<const ArchiveDictionary>>(&m_value))
        return p->get();
    return nullptr;
}

const ArchivedError* ArchiveValue::error() const
{
    if (auto p = std::get_if<std::shared_ptr<const ArchivedError>>(&m_value))
        return p->get();
    return nullptr;
}

bool ArchiveValue::operator==(const ArchiveValue& other) const
{
    if (type() != other.type())
        return false;
    switch (type()) {
    case Type::Array:
    case Type::Set: return *array() == *other.array();
    case Type::Dictionary: return *dictionary() == *other.dictionary();
    case Type::Error: return *error() == *other.error();
    default: return m_value == other.m_value;
    }
}

std::optional<ArchiveValue> ArchiveValue::fromPlist(const PlistValue& plist)
{
    switch (plist.type()) {
    case PlistValue::Type::Invalid:
    case PlistValue::Type::Uid: return std::nullopt;
    case PlistValue::Type::Bool: return ArchiveValue(*plist.toBool());
    case PlistValue::Type::Integer: return ArchiveValue(*plist.toInteger());
    case PlistValue::Type::Real: return ArchiveValue(*plist.toReal());
    case PlistValue::Type::String: return ArchiveValue(*plist.toString());
    case PlistValue::Type::Data: return ArchiveValue(*plist.toData());
    case PlistValue::Type::Date: return ArchiveValue(*plist.toDate());
    case PlistValue::Type::Array: {
        Array items;
        for (const auto& item : *plist.array()) {
            auto converted = fromPlist(item);
            if (!converted)
                return std::nullopt;
            items.append(*converted);
        }
        return ArchiveValue(std::move(items));
    }
    case PlistValue::Type::Dictionary: {
        ArchiveDictionary dictionary;
        for (const auto& [key, item] : plist.dictionary()->entries()) {
            auto converted = fromPlist(item);
            if (!converted)
                return std::nullopt;
            dictionary.insert(key, *converted);
        }
        return ArchiveValue(std::move(dictionary));
    }
    }
    return std::nullopt;
}

ArchiveDictionary::ArchiveDictionary(std::initializer_list<Entry> entries)
{
    for (const auto& entry : entries)
        insert(entry.first, entry.second);
}

const ArchiveValue* ArchiveDictionary::find(const QString& key) const
{
    for (const auto& entry : m_entries) {
        if (entry.first == key)
            return &entry.second;
    }
    return nullptr;
}

void ArchiveDictionary::insert(const QString& key, ArchiveValue value)
{
    for (auto& entry : m_entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    m_entries.append(Entry(key, std::move(value)));
}

bool ArchiveDictionary::operator==(const ArchiveDictionary& other) const
{
    return m_entries == other.m_entries;
}

QString ArchivedError::localizedDescription() const
{
    if (userInfo) {
        if (const ArchiveValue* description = userInfo->find(QStringLiteral("NSLocalizedDescription"))) {
            if (auto text = description->toString())
                return *text;
        }
    }
    return QStringLiteral("The operation couldn’t be completed. (%1 error %2.)").arg(domain).arg(code);
}

bool ArchivedError::operator==(const ArchivedError& other) const
{
    if (domain != other.domain || code != other.code)
        return false;
    const ArchiveDictionary empty;
    return (userInfo ? *userInfo : empty) == (other.userInfo ? *other.userInfo : empty);
}

// ---- writer ----------------------------------------------------------------------------------------------------

namespace {

class ArchiveWriter {
public:
    ArchiveWriter() { m_objects.append(PlistValue(QStringLiteral("$null"))); }

    PlistUid add(const ArchiveValue& value)
    {
        switch (value.type()) {
        case ArchiveValue::Type::Null: return object({}, QStringLiteral("NSNull"), {QStringLiteral("NSNull"), QStringLiteral("NSObject")});
        case ArchiveValue::Type::Bool: return plain(PlistValue(*value.toBool()));
        case ArchiveValue::Type::Integer: return plain(PlistValue(*value.toInteger()));
        case ArchiveValue::Type::Real: return plain(PlistValue(*value.toReal()));
        case ArchiveValue::Type::String: return plain(PlistValue(*value.toString()));
        case ArchiveValue::Type::Data: return plain(PlistValue(*value.toData()));
        case ArchiveValue::Type::Date: {
            PlistDictionary fields;
            fields.insert(QStringLiteral("NS.time"), PlistValue(value.toDate()->secondsSince2001));
            return object(fields, QStringLiteral("NSDate"), {QStringLiteral("NSDate"), QStringLiteral("NSObject")});
        }
        case ArchiveValue::Type::Array:
        case ArchiveValue::Type::Set: {
            const PlistUid self = reserve();
            PlistValue::Array refs;
            for (const auto& item : *value.array())
                refs.append(PlistValue(add(item)));
            PlistDictionary fields;
            fields.insert(QStringLiteral("NS.objects"), PlistValue(refs));
            const bool isSet = value.type() == ArchiveValue::Type::Set;
            const QString name = isSet ? QStringLiteral("NSSet") : QStringLiteral("NSArray");
            return fill(self, fields, name, {name, QStringLiteral("NSObject")});
        }
        case ArchiveValue::Type::Dictionary: {
            const PlistUid self = reserve();
            PlistValue::Array keys;
            PlistValue::Array objects;
            for (const auto& [key, item] : value.dictionary()->entries()) {
                keys.append(PlistValue(add(ArchiveValue(key))));
                objects.append(PlistValue(add(item)));
            }
            PlistDictionary fields;
            fields.insert(QStringLiteral("NS.keys"), PlistValue(keys));
            fields.insert(QStringLiteral("NS.objects"), PlistValue(objects));
            return fill(self, fields, QStringLiteral("NSMutableDictionary"),
                        {QStringLiteral("NSMutableDictionary"), QStringLiteral("NSDictionary"), QStringLiteral("NSObject")});
        }
        case ArchiveValue::Type::Error: {
            const ArchivedError* error = value.error();
            const PlistUid self = reserve();
            PlistDictionary fields;
            fields.insert(QStringLiteral("NSCode"), PlistValue(error->code));
            fields.insert(QStringLiteral("NSDomain"), PlistValue(add(ArchiveValue(error->domain))));
            fields.insert(QStringLiteral("NSUserInfo"),
                          error->userInfo ? PlistValue(add(ArchiveValue(*error->userInfo))) : PlistValue(PlistUid{0}));
            return fill(self, fields, QStringLiteral("NSError"), {QStringLiteral("NSError"), QStringLiteral("NSObject")});
        }
        }
        return PlistUid{0};
    }

    QByteArray finish(PlistUid root)
    {
        PlistDictionary top;
        top.insert(QStringLiteral("root"), PlistValue(root));
        PlistDictionary archive;
        archive.insert(QStringLiteral("$version"), PlistValue(qint64(100000)));
        archive.insert(QStringLiteral("$archiver"), PlistValue(QStringLiteral("NSKeyedArchiver")));
        archive.insert(QStringLiteral("$top"), PlistValue(top));
        archive.insert(QStringLiteral("$objects"), PlistValue(m_objects));
        return PlistValue(archive).toBinary();
    }

private:
    PlistUid plain(PlistValue value)
    {
        m_objects.append(std::move(value));
        return PlistUid{quint64(m_objects.size() - 1)};
    }
    PlistUid reserve() { return plain(PlistValue()); }
    PlistUid object(PlistDictionary fields, const QString& name, const QStringList& classes)
    {
        return fill(reserve(), std::move(fields), name, classes);
    }
    PlistUid fill(PlistUid self, PlistDictionary fields, const QString& name, const QStringList& classes)
    {
        fields.insert(QStringLiteral("$class"), PlistValue(classUid(name, classes)));
        m_objects[qsizetype(self.value)] = PlistValue(std::move(fields));
        return self;
    }
    PlistUid classUid(const QString& name, const QStringList& classes)
    {
        if (auto it = m_classes.constFind(name); it != m_classes.constEnd())
            return *it;
        PlistValue::Array chain;
        for (const auto& c : classes)
            chain.append(PlistValue(c));
        PlistDictionary description;
        description.insert(QStringLiteral("$classname"), PlistValue(name));
        description.insert(QStringLiteral("$classes"), PlistValue(chain));
        PlistUid uid = plain(PlistValue(description));
        m_classes.insert(name, uid);
        return uid;
    }

    PlistValue::Array m_objects;
    QHash<QString, PlistUid> m_classes;
};

// ---- reader ----------------------------------------------------------------------------------------------------

[[noreturn]] void undecodable(const QString& why)
{
    throw KeyedArchiveError(KeyedArchiveError::Kind::undecodable, why);
}

class ArchiveReader {
public:
    explicit ArchiveReader(const PlistValue::Array& objects) : m_objects(objects) {}

    ArchiveValue decode(const PlistValue& reference, int depth)
    {
        auto uid = reference.toUid();
        if (!uid)
            undecodable(QStringLiteral("物件參照不是 UID"));
        return decode(*uid, depth);
    }

    ArchiveValue decode(PlistUid uid, int depth)
    {
        if (uid.value == 0)
            return ArchiveValue();
        if (uid.value >= quint64(m_objects.size()))
            undecodable(QStringLiteral("UID %1 超出 $objects 範圍").arg(uid.value));
        if (depth > KeyedArchive::maxDepth)
            undecodable(QStringLiteral("巢狀層數超過上限"));
        // Shared references may legitimately repeat, but each expansion counts: a graph built to multiply itself
        // on every level stops here instead of exhausting memory.
        if (++m_decoded > KeyedArchive::maxDecodedObjects)
            undecodable(QStringLiteral("物件數量超過上限"));
        if (m_inProgress.contains(uid.value))
            undecodable(QStringLiteral("UID 循環參照"));
        m_inProgress.insert(uid.value);
        ArchiveValue value = decodeObject(m_objects[qsizetype(uid.value)], depth);
        m_inProgress.remove(uid.value);
        return value;
    }

private:
    ArchiveValue decodeObject(const PlistValue& object, int depth)
    {
        switch (object.type()) {
        case PlistValue::Type::String:
            if (*object.toString() == QLatin1String("$null"))
                return ArchiveValue();
            return ArchiveValue(*object.toString());
        case PlistValue::Type::Bool: return ArchiveValue(*object.toBool());
        case PlistValue::Type::Integer: return ArchiveValue(*object.toInteger());
        case PlistValue::Type::Real: return ArchiveValue(*object.toReal());
        case PlistValue::Type::Data: return ArchiveValue(*object.toData());
        case PlistValue::Type::Date: return ArchiveValue(*object.toDate());
        case PlistValue::Type::Dictionary: break;
        default: undecodable(QStringLiteral("不支援的物件型別"));
        }
        const PlistDictionary& fields = *object.dictionary();
        const QString name = className(fields);
        if (name == QLatin1String("NSString") || name == QLatin1String("NSMutableString")) {
            auto text = fields.value(QStringLiteral("NS.string")).toString();
            if (!text)
                undecodable(QStringLiteral("NSString 缺少 NS.string"));
            return ArchiveValue(*text);
        }
        if (name == QLatin1String("NSData") || name == QLatin1String("NSMutableData")) {
            auto data = fields.value(QStringLiteral("NS.data")).toData();
            if (!data)
                undecodable(QStringLiteral("NSData 缺少 NS.data"));
            return ArchiveValue(*data);
        }
        if (name == QLatin1String("NSDate")) {
            auto time = fields.value(QStringLiteral("NS.time")).toReal();
            if (!time)
                undecodable(QStringLiteral("NSDate 缺少 NS.time"));
            return ArchiveValue(PlistDate{*time});
        }
        if (name == QLatin1String("NSNull"))
            return ArchiveValue();
        if (name == QLatin1String("NSArray") || name == QLatin1String("NSMutableArray") ||
            name == QLatin1String("NSSet") || name == QLatin1String("NSMutableSet")) {
            ArchiveValue::Array items = references(fields.value(QStringLiteral("NS.objects")), depth);
            if (name.endsWith(QLatin1String("Set")))
                return ArchiveValue::set(std::move(items));
            return ArchiveValue(std::move(items));
        }
        if (name == QLatin1String("NSDictionary") || name == QLatin1String("NSMutableDictionary")) {
            const ArchiveValue::Array keys = references(fields.value(QStringLiteral("NS.keys")), depth);
            ArchiveValue::Array values = references(fields.value(QStringLiteral("NS.objects")), depth);
            if (keys.size() != values.size())
                undecodable(QStringLiteral("NSDictionary 的 keys 與 objects 數量不符"));
            ArchiveDictionary dictionary;
            for (qsizetype i = 0; i < keys.size(); ++i) {
                auto key = keys[i].toString();
                if (!key)
                    undecodable(QStringLiteral("NSDictionary 的 key 不是字串"));
                dictionary.insert(*key, std::move(values[i]));
            }
            return ArchiveValue(std::move(dictionary));
        }
        if (name == QLatin1String("NSError")) {
            ArchivedError error;
            auto domain = decode(fields.value(QStringLiteral("NSDomain")), depth + 1).toString();
            auto code = fields.value(QStringLiteral("NSCode")).toInteger();
            if (!domain || !code)
                undecodable(QStringLiteral("NSError 缺少 NSDomain 或 NSCode"));
            error.domain = *domain;
            error.code = *code;
            if (fields.contains(QStringLiteral("NSUserInfo"))) {
                ArchiveValue info = decode(fields.value(QStringLiteral("NSUserInfo")), depth + 1);
                if (const ArchiveDictionary* d = info.dictionary())
                    error.userInfo = std::make_shared<const ArchiveDictionary>(*d);
                else if (!info.isNull())
                    undecodable(QStringLiteral("NSError 的 NSUserInfo 不是字典"));
            }
            return ArchiveValue(std::move(error));
        }
        undecodable(QStringLiteral("不允許的類別：") + name);
    }

    ArchiveValue::Array references(const PlistValue& list, int depth)
    {
        const PlistValue::Array* refs = list.array();
        if (!refs)
            undecodable(QStringLiteral("集合缺少物件清單"));
        ArchiveValue::Array items;
        items.reserve(refs->size());
        for (const auto& ref : *refs)
            items.append(decode(ref, depth + 1));
        return items;
    }

    QString className(const PlistDictionary& fields)
    {
        auto uid = fields.value(QStringLiteral("$class")).toUid();
        if (!uid || uid->value == 0 || uid->value >= quint64(m_objects.size()))
            undecodable(QStringLiteral("物件缺少 $class"));
        const PlistDictionary* description = m_objects[qsizetype(uid->value)].dictionary();
        std::optional<QString> name = description ? description->value(QStringLiteral("$classname")).toString() : std::nullopt;
        if (!name)
            undecodable(QStringLiteral("$class 缺少 $classname"));
        return *name;
    }

    const PlistValue::Array& m_objects;
    QSet<quint64> m_inProgress;
    int m_decoded = 0;
};

} // namespace

QByteArray KeyedArchive::archive(const ArchiveValue& root)
{
    ArchiveWriter writer;
    PlistUid uid = writer.add(root);
    return writer.finish(uid);
}

ArchiveValue KeyedArchive::unarchive(const QByteArray& bytes)
{
    PlistValue plist;
    try {
        plist = PlistValue::fromAny(bytes);
    } catch (const OrvexError& error) {
        throw KeyedArchiveError(KeyedArchiveError::Kind::notAnArchive, error.userMessage());
    }
    const PlistDictionary* archive = plist.dictionary();
    const PlistValue::Array* objects = archive ? archive->value(QStringLiteral("$objects")).array() : nullptr;
    const PlistDictionary* top = archive ? archive->value(QStringLiteral("$top")).dictionary() : nullptr;
    if (!objects || !top)
        throw KeyedArchiveError(KeyedArchiveError::Kind::notAnArchive, QStringLiteral("不是 keyed archive"));
    if (auto archiver = archive->value(QStringLiteral("$archiver")).toString();
        archiver && *archiver != QLatin1String("NSKeyedArchiver"))
        throw KeyedArchiveError(KeyedArchiveError::Kind::notAnArchive, QStringLiteral("未知的 $archiver：") + *archiver);
    if (!top->contains(QStringLiteral("root")))
        undecodable(QStringLiteral("$top 缺少 root"));
    ArchiveReader reader(*objects);
    return reader.decode(top->value(QStringLiteral("root")), 0);
}

} // namespace orvex
