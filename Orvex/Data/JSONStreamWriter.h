// Compact JSON written straight into one buffer, byte for byte what Qt's document writer makes of the same values
// (numbers, escapes), without building a document first: the route file of a long recorded drive holds millions
// of numbers, and the document model spends most of a save building and freeing its tree.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLatin1String>
#include <QString>

#include <string_view>

namespace orvex::json {

class StreamWriter {
public:
    explicit StreamWriter(qsizetype expectedBytes = 0) { m_out.reserve(expectedBytes); }

    // Structure and key names are the caller's: they are written as given.
    void raw(char c) { m_out.append(c); }
    void raw(std::string_view text) { m_out.append(text.data(), qsizetype(text.size())); }
    // `"name":`
    void key(std::string_view name);

    void string(const QString& text);
    // Throws JSONEncodingError for NaN or an infinity, naming `what`.
    void number(double value, QLatin1String what);
    // Seconds since 2001-01-01 UTC; throws JSONEncodingError for an invalid date.
    void date(const QDateTime& date);
    void boolean(bool value) { raw(value ? std::string_view("true") : std::string_view("false")); }

    QByteArray take() { return std::move(m_out); }

private:
    QByteArray m_out;
};

// The text Qt's JSON writer gives a finite double: whole numbers up to 2^53 as integers, others in the shortest form
// that reads back to the same double.
void appendNumber(QByteArray& out, double value);

} // namespace orvex::json
