#include "Orvex/Account/AccountJson.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

namespace orvex::AccountJson {

namespace {

[[noreturn]] void fail(const char* key, const char* expected, bool missing)
{
    if (missing)
        throw JsonDecodeError(u"缺少欄位「%1」（應為 %2）"_s.arg(QLatin1String(key), QLatin1String(expected)));
    throw JsonDecodeError(u"欄位「%1」型別不符（應為 %2）"_s.arg(QLatin1String(key), QLatin1String(expected)));
}

QJsonValue member(const QJsonObject& object, const char* key, const char* expected, bool required)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (required && (value.isUndefined() || value.isNull()))
        fail(key, expected, value.isUndefined());
    return value;
}

bool isAbsent(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

// JSON numbers arrive as doubles; a whole number within the exactly representable range counts as an integer.
std::optional<qint64> asInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9007199254740992.0)
        return std::nullopt;
    return static_cast<qint64>(number);
}

std::optional<QUrl> asURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

} // namespace

QJsonObject object(const QByteArray& data, const char* record)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodeError(u"%1 不是有效的 JSON（位置 %2：%3）"_s.arg(QLatin1String(record)).arg(error.offset).arg(
            error.errorString()));
    if (!document.isObject())
        throw JsonDecodeError(u"%1 應為 JSON 物件"_s.arg(QLatin1String(record)));
    return document.object();
}

QJsonArray requiredArray(const QJsonObject& object, const char* key)
{
    const QJsonValue value = member(object, key, "array", true);
    if (!value.isArray())
        fail(key, "array", false);
    return value.toArray();
}

std::optional<QJsonArray> optionalArray(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (isAbsent(value))
        return std::nullopt;
    if (!value.isArray())
        fail(key, "array", false);
    return value.toArray();
}

QJsonObject requiredObject(const QJsonObject& object, const char* key)
{
    const QJsonValue value = member(object, key, "object", true);
    if (!value.isObject())
        fail(key, "object", false);
    return value.toObject();
}

QStringList strings(const QJsonArray& array, const char* key)
{
    QStringList result;
    result.reserve(array.size());
    for (const QJsonValue& item : array) {
        if (!item.isString())
            throw JsonDecodeError(u"欄位「%1」的元素型別不符（應為 string）"_s.arg(QLatin1String(key)));
        result.append(item.toString());
    }
    return result;
}

QStringList requiredStrings(const QJsonObject& object, const char* key)
{
    return strings(requiredArray(object, key), key);
}

QString requiredString(const QJsonObject& object, const char* key)
{
    const QJsonValue value = member(object, key, "string", true);
    if (!value.isString())
        fail(key, "string", false);
    return value.toString();
}

std::optional<QString> optionalString(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (isAbsent(value))
        return std::nullopt;
    if (!value.isString())
        fail(key, "string", false);
    return value.toString();
}

qint64 requiredInteger(const QJsonObject& object, const char* key)
{
    const auto integer = asInteger(member(object, key, "integer", true));
    if (!integer)
        fail(key, "integer", false);
    return *integer;
}

std::optional<qint64> optionalInteger(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (isAbsent(value))
        return std::nullopt;
    const auto integer = asInteger(value);
    if (!integer)
        fail(key, "integer", false);
    return integer;
}

double requiredNumber(const QJsonObject& object, const char* key)
{
    const QJsonValue value = member(object, key, "number", true);
    if (!value.isDouble())
        fail(key, "number", false);
    return value.toDouble();
}

std::optional<double> optionalNumber(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (isAbsent(value))
        return std::nullopt;
    if (!value.isDouble())
        fail(key, "number", false);
    return value.toDouble();
}

bool requiredBool(const QJsonObject& object, const char* key)
{
    const QJsonValue value = member(object, key, "boolean", true);
    if (!value.isBool())
        fail(key, "boolean", false);
    return value.toBool();
}

std::optional<bool> optionalBool(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (isAbsent(value))
        return std::nullopt;
    if (!value.isBool())
        fail(key, "boolean", false);
    return value.toBool();
}

QUrl requiredURL(const QJsonObject& object, const char* key)
{
    const auto url = asURL(requiredString(object, key));
    if (!url)
        fail(key, "URL string", false);
    return *url;
}

std::optional<QUrl> optionalURL(const QJsonObject& object, const char* key)
{
    const auto text = optionalString(object, key);
    if (!text)
        return std::nullopt;
    const auto url = asURL(*text);
    if (!url)
        fail(key, "URL string", false);
    return url;
}

std::optional<QDateTime> parseInternetDate(const QString& text)
{
    // RFC 3339: "T" between date and time, "Z" or an offset with a colon; the fraction is optional.
    static const QRegularExpression form(
        uR"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"_s);
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}

} // namespace orvex::AccountJson
