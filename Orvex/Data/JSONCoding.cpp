// Key rules of the stored records' JSON forms.
#include "Orvex/Data/JSONCoding.h"

#include <cmath>

namespace orvex::json {

namespace {

[[noreturn]] void fail(QLatin1String key, const char* problem)
{
    // The reasons are UTF-8 literals (Chinese); Latin-1 would garble every one of them.
    throw JSONDecodingError(QStringLiteral("JSON 解碼失敗：鍵 \"%1\" %2").arg(key, QString::fromUtf8(problem)));
}

QJsonValue present(const QJsonObject& object, QLatin1String key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd() || it->isNull())
        fail(key, "不存在");
    return *it;
}

std::optional<QJsonValue> presentIfAny(const QJsonObject& object, QLatin1String key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd() || it->isNull())
        return std::nullopt;
    return *it;
}

double numberOf(const QJsonValue& value, QLatin1String key)
{
    if (!value.isDouble())
        fail(key, "不是數字");
    const double number = value.toDouble();
    // The parser turns a literal beyond the double range into infinity; such a file is malformed.
    if (!std::isfinite(number))
        fail(key, "超出數字範圍");
    return number;
}

QString stringOf(const QJsonValue& value, QLatin1String key)
{
    if (!value.isString())
        fail(key, "不是字串");
    return value.toString();
}

bool boolOf(const QJsonValue& value, QLatin1String key)
{
    if (!value.isBool())
        fail(key, "不是布林值");
    return value.toBool();
}

QDateTime dateOf(const QJsonValue& value, QLatin1String key)
{
    return dateFromReferenceSeconds(numberOf(value, key));
}

} // namespace

QDateTime dateFromReferenceSeconds(double seconds)
{
    // About 300,000 years either side: far beyond any real timestamp, well inside qint64 milliseconds.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e13)
        throw JSONDecodingError(QStringLiteral("JSON 解碼失敗：日期超出範圍"));
    const qint64 millis = std::llround(seconds * 1000.0) + referenceDateOffsetSeconds * 1000;
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC);
}

double referenceSecondsFromDate(const QDateTime& date)
{
    const qint64 millis = date.toMSecsSinceEpoch() - referenceDateOffsetSeconds * 1000;
    return static_cast<double>(millis) / 1000.0;
}

QString requireString(const QJsonObject& object, QLatin1String key) { return stringOf(present(object, key), key); }
double requireNumber(const QJsonObject& object, QLatin1String key) { return numberOf(present(object, key), key); }
bool requireBool(const QJsonObject& object, QLatin1String key) { return boolOf(present(object, key), key); }
QDateTime requireDate(const QJsonObject& object, QLatin1String key) { return dateOf(present(object, key), key); }

QJsonArray requireArray(const QJsonObject& object, QLatin1String key)
{
    return asArray(present(object, key), key);
}

QJsonObject requireObject(const QJsonObject& object, QLatin1String key)
{
    return asObject(present(object, key), key);
}

std::optional<QString> optionalString(const QJsonObject& object, QLatin1String key)
{
    if (const auto value = presentIfAny(object, key))
        return stringOf(*value, key);
    return std::nullopt;
}

std::optional<double> optionalNumber(const QJsonObject& object, QLatin1String key)
{
    if (const auto value = presentIfAny(object, key))
        return numberOf(*value, key);
    return std::nullopt;
}

std::optional<bool> optionalBool(const QJsonObject& object, QLatin1String key)
{
    if (const auto value = presentIfAny(object, key))
        return boolOf(*value, key);
    return std::nullopt;
}

std::optional<QDateTime> optionalDate(const QJsonObject& object, QLatin1String key)
{
    if (const auto value = presentIfAny(object, key))
        return dateOf(*value, key);
    return std::nullopt;
}

QJsonValue encodeNumber(double value, QLatin1String what)
{
    if (!std::isfinite(value))
        throw JSONEncodingError(QStringLiteral("JSON 編碼失敗：%1 不是有限的數字").arg(what));
    return QJsonValue(value);
}

QJsonValue encodeDate(const QDateTime& date)
{
    // A record built without its dates is a caller's mistake; writing 0 would silently date it 2001.
    if (!date.isValid())
        throw JSONEncodingError(QStringLiteral("JSON 編碼失敗：日期無效"));
    return QJsonValue(referenceSecondsFromDate(date));
}

QJsonObject asObject(const QJsonValue& value, QLatin1String what)
{
    if (!value.isObject())
        fail(what, "不是物件");
    return value.toObject();
}

QJsonArray asArray(const QJsonValue& value, QLatin1String what)
{
    if (!value.isArray())
        fail(what, "不是陣列");
    return value.toArray();
}

} // namespace orvex::json
