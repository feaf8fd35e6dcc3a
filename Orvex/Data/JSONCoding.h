// Keyed JSON coding shared by the stored records: the required/optional key rules, the dates of the local
// files (seconds since 2001-01-01 00:00:00 UTC) and the refusal of numbers JSON cannot hold.
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <optional>

namespace orvex {

// A record could not be decoded: a required key is missing, or a key holds a value of the wrong type.
class JSONDecodingError : public OrvexError {
public:
    using OrvexError::OrvexError;
};

// A record holds a number that JSON cannot represent (not a number, or infinite).
class JSONEncodingError : public OrvexError {
public:
    using OrvexError::OrvexError;
};

namespace json {

// Seconds between 1970-01-01 and 2001-01-01, the reference date of the files' timestamps.
inline constexpr qint64 referenceDateOffsetSeconds = 978307200;

QDateTime dateFromReferenceSeconds(double seconds);   // throws JSONDecodingError when not representable
double referenceSecondsFromDate(const QDateTime& date);

// Required: a missing key, null or a value of another type throws JSONDecodingError.
QString requireString(const QJsonObject& object, QLatin1String key);
double requireNumber(const QJsonObject& object, QLatin1String key);
bool requireBool(const QJsonObject& object, QLatin1String key);
QJsonArray requireArray(const QJsonObject& object, QLatin1String key);
QJsonObject requireObject(const QJsonObject& object, QLatin1String key);
QDateTime requireDate(const QJsonObject& object, QLatin1String key);

// Optional: a missing key or null gives nullopt; a present value of another type still throws.
std::optional<QString> optionalString(const QJsonObject& object, QLatin1String key);
std::optional<double> optionalNumber(const QJsonObject& object, QLatin1String key);
std::optional<bool> optionalBool(const QJsonObject& object, QLatin1String key);
std::optional<QDateTime> optionalDate(const QJsonObject& object, QLatin1String key);

// The number itself, or JSONEncodingError when JSON cannot hold it.
QJsonValue encodeNumber(double value, QLatin1String what);
QJsonValue encodeDate(const QDateTime& date);

QJsonObject asObject(const QJsonValue& value, QLatin1String what);   // throws unless an object
QJsonArray asArray(const QJsonValue& value, QLatin1String what);     // throws unless an array

} // namespace json
} // namespace orvex
