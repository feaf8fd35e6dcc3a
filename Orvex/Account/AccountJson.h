// Strict reading of the service's JSON records: a member that is missing or of the wrong type fails the whole
// record with a JsonDecodeError that names the member and the type it should have had, never the value (these
// records carry tokens).
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QString>
#include <QUrl>

#include <optional>

namespace orvex {

class JsonDecodeError : public OrvexError {
public:
    explicit JsonDecodeError(QString description) : m_description(std::move(description)) {}
    const QString& description() const { return m_description; }
    QString userMessage() const override { return m_description; }

private:
    QString m_description;
};

namespace AccountJson {

// The top-level object of `data`, or JsonDecodeError when it is not JSON or not an object.
QJsonObject object(const QByteArray& data, const char* record);

QString requiredString(const QJsonObject& object, const char* key);
// Absent or null: none; another type: JsonDecodeError.
std::optional<QString> optionalString(const QJsonObject& object, const char* key);
qint64 requiredInteger(const QJsonObject& object, const char* key);
std::optional<qint64> optionalInteger(const QJsonObject& object, const char* key);
double requiredNumber(const QJsonObject& object, const char* key);
std::optional<double> optionalNumber(const QJsonObject& object, const char* key);
bool requiredBool(const QJsonObject& object, const char* key);
std::optional<bool> optionalBool(const QJsonObject& object, const char* key);
QJsonArray requiredArray(const QJsonObject& object, const char* key);
std::optional<QJsonArray> optionalArray(const QJsonObject& object, const char* key);
QJsonObject requiredObject(const QJsonObject& object, const char* key);
// A list whose every element is a string.
QStringList requiredStrings(const QJsonObject& object, const char* key);
QStringList strings(const QJsonArray& array, const char* key);
// A string that must hold an absolute address.
QUrl requiredURL(const QJsonObject& object, const char* key);
std::optional<QUrl> optionalURL(const QJsonObject& object, const char* key);

// ISO 8601 internet date and time, with or without a fraction of a second; none when it does not parse.
std::optional<QDateTime> parseInternetDate(const QString& text);

} // namespace AccountJson

} // namespace orvex
