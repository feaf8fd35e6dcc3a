// Compact JSON written straight into one buffer, byte for byte what Qt's document writer makes of the same values
// (numbers, escapes), without building a document first: the route file of a long recorded drive holds millions
// of numbers, and the document model spends most of a save building and freeing its tree.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLatin1String>
#include <QString>

#include <cstring>
#include <functional>
#include <string_view>

namespace orvex::json {

class StreamWriter {
public:
    // Receives each full block; may throw, which ends the writing.
    using Sink = std::function<void(const char* data, qsizetype size)>;

    // Everything in one buffer, for take().
    explicit StreamWriter(qsizetype expectedBytes = 0);
    // Blocks of about `blockBytes` handed to `sink` as they fill, the last one by finish(): a file of any size is
    // written through one small buffer that stays in the cache, and no large buffer is first made and then copied.
    StreamWriter(qsizetype blockBytes, Sink sink);

    // Structure and key names are the caller's: they are written as given.
    void raw(char c)
    {
        room(1);
        *m_cursor++ = c;
    }
    void raw(std::string_view text)
    {
        room(qsizetype(text.size()));
        std::memcpy(m_cursor, text.data(), text.size());
        m_cursor += text.size();
    }
    // `"name":`
    void key(std::string_view name);

    void string(const QString& text);
    // Throws JSONEncodingError for NaN or an infinity, naming `what`.
    void number(double value, QLatin1String what);
    // Seconds since 2001-01-01 UTC; throws JSONEncodingError for an invalid date.
    void date(const QDateTime& date);
    void boolean(bool value) { raw(value ? std::string_view("true") : std::string_view("false")); }

    QByteArray take();
    // Hands the last block to the sink.
    void finish();

private:
    void room(qsizetype bytes)
    {
        if (m_limit - m_cursor < bytes)
            makeRoom(bytes);
    }
    void makeRoom(qsizetype bytes);
    void numberText(double value);

    QByteArray m_buffer;
    char* m_cursor = nullptr;
    char* m_limit = nullptr;
    Sink m_sink;
};

// The text Qt's JSON writer gives a finite double: whole numbers up to 2^53 as integers, others in the shortest form
// that reads back to the same double. Writes at most `maxNumberBytes` at `out`; returns the end.
constexpr qsizetype maxNumberBytes = 40;
char* writeNumber(char* out, double value);
void appendNumber(QByteArray& out, double value);

} // namespace orvex::json
