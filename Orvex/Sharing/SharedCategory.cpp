#include "Orvex/Sharing/SharedCategory.h"

#include "Orvex/Account/AccountJson.h"
#include "Orvex/Platform/AppLanguage.h"

#include <QJsonArray>
#include <QLocale>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

using namespace AccountJson;

QList<SharedCategory> categoryList(const QJsonValue& value, const char* key, int depth);

SharedCategory readCategory(const QJsonObject& object, int depth)
{
    if (depth > SharedCategory::kMaxDepth)
        throw JsonDecodeError(u"分類巢狀超過 %1 層"_s.arg(SharedCategory::kMaxDepth));
    SharedCategory category;
    category.id = requiredString(object, "id");
    category.parentId = optionalString(object, "parentId");
    category.slug = requiredString(object, "slug");
    const QJsonValue names = object.value("name"_L1);
    if (names.isUndefined() || names.isNull())
        throw JsonDecodeError(u"缺少欄位「name」（應為 object）"_s);
    if (!names.isObject())
        throw JsonDecodeError(u"欄位「name」型別不符（應為 object）"_s);
    const QJsonObject nameObject = names.toObject();
    for (auto it = nameObject.begin(); it != nameObject.end(); ++it) {
        if (!it.value().isString())
            throw JsonDecodeError(u"欄位「name」的值型別不符（應為 string）"_s);
        category.name.insert(it.key(), it.value().toString());
    }
    category.iconSymbolName = optionalString(object, "iconSymbolName");
    category.sortOrder = requiredInteger(object, "sortOrder");
    category.isActive = requiredBool(object, "isActive");
    const QJsonValue children = object.value("children"_L1);
    if (!children.isUndefined() && !children.isNull())
        category.children = categoryList(children, "children", depth + 1);
    return category;
}

QList<SharedCategory> categoryList(const QJsonValue& value, const char* key, int depth)
{
    if (value.isUndefined() || value.isNull())
        throw JsonDecodeError(u"缺少欄位「%1」（應為 array）"_s.arg(QLatin1String(key)));
    if (!value.isArray())
        throw JsonDecodeError(u"欄位「%1」型別不符（應為 array）"_s.arg(QLatin1String(key)));
    QList<SharedCategory> list;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isObject())
            throw JsonDecodeError(u"欄位「%1」的元素型別不符（應為 object）"_s.arg(QLatin1String(key)));
        list.append(readCategory(item.toObject(), depth));
    }
    return list;
}

} // namespace

QStringList preferredCategoryLanguages(const QString& language)
{
    QStringList keys{language};
    auto startsWithAny = [&](std::initializer_list<const char*> prefixes) {
        for (const char* prefix : prefixes)
            if (language.startsWith(QLatin1String(prefix)))
                return true;
        return false;
    };
    if (startsWithAny({"zh-Hant", "zh-TW", "zh-HK"})) {
        keys << u"zh-Hant"_s << u"zh-TW"_s << u"zh-HK"_s << u"zh"_s;
    } else if (startsWithAny({"zh-Hans", "zh-CN", "zh-SG"})) {
        keys << u"zh-Hans"_s << u"zh-CN"_s << u"zh-SG"_s << u"zh"_s;
    } else if (language.startsWith("zh"_L1)) {
        keys << u"zh-Hant"_s << u"zh-Hans"_s << u"zh-TW"_s << u"zh-CN"_s << u"zh"_s;
    } else {
        for (const QString& piece : language.split(u'-')) {
            if (!piece.isEmpty()) {
                keys << piece;
                break;
            }
        }
    }
    keys << u"en"_s;
    QStringList unique;
    for (const QString& key : keys)
        if (!unique.contains(key))
            unique << key;
    return unique;
}

namespace {
bool sameLists(const QList<SharedCategory>& a, const QList<SharedCategory>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}
} // namespace

bool SharedCategory::operator==(const SharedCategory& other) const
{
    if (id != other.id || parentId != other.parentId || slug != other.slug || name != other.name ||
        iconSymbolName != other.iconSymbolName || sortOrder != other.sortOrder || isActive != other.isActive ||
        children.has_value() != other.children.has_value())
        return false;
    return !children || sameLists(*children, *other.children);
}

bool SharedCategoriesResponse::operator==(const SharedCategoriesResponse& other) const
{
    return version == other.version && sameLists(categories, other.categories);
}

QString SharedCategory::localizedName() const
{
    // The window's language, not the desktop's: under another locale a Chinese sheet would list "Walk" or "Sights".
    return localizedName(AppLanguage::tag);
}

QString SharedCategory::localizedName(const QString& language) const
{
    for (const QString& key : preferredCategoryLanguages(language)) {
        const auto found = name.constFind(key);
        if (found != name.constEnd() && !found->isEmpty())
            return *found;
    }
    for (const QString& text : name)
        if (!text.isEmpty())
            return text;
    return slug;
}

SharedCategory sharedCategoryFromJson(const QJsonObject& object)
{
    return readCategory(object, 0);
}

SharedCategoriesResponse sharedCategoriesResponseFromJson(const QJsonObject& object)
{
    SharedCategoriesResponse response;
    response.categories = categoryList(object.value("categories"_L1), "categories", 0);
    response.version = optionalString(object, "version");
    return response;
}

QJsonObject toJson(const SharedCategory& category)
{
    QJsonObject names;
    for (auto it = category.name.begin(); it != category.name.end(); ++it)
        names.insert(it.key(), it.value());
    QJsonObject object{{"id"_L1, category.id},
                       {"slug"_L1, category.slug},
                       {"name"_L1, names},
                       {"sortOrder"_L1, double(category.sortOrder)},
                       {"isActive"_L1, category.isActive}};
    if (category.parentId)
        object.insert("parentId"_L1, *category.parentId);
    if (category.iconSymbolName)
        object.insert("iconSymbolName"_L1, *category.iconSymbolName);
    if (category.children) {
        QJsonArray children;
        for (const SharedCategory& child : *category.children)
            children.append(toJson(child));
        object.insert("children"_L1, children);
    }
    return object;
}

QJsonObject toJson(const SharedCategoriesResponse& response)
{
    QJsonArray categories;
    for (const SharedCategory& category : response.categories)
        categories.append(toJson(category));
    QJsonObject object{{"categories"_L1, categories}};
    if (response.version)
        object.insert("version"_L1, *response.version);
    return object;
}

} // namespace orvex
