#include "Orvex/Data/JSONStreamWriter.h"

#include "Orvex/Data/JSONCoding.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orvex::json {

char* writeNumber(char* out, double value)
{
    double whole = 0;
    if (std::modf(value, &whole) == 0.0) {
        // Qt keeps whole doubles within the exactly representable range as integers (and -0 as 0).
        if (std::fabs(value) <= 9007199254740992.0)
            return std::to_chars(out, out + maxNumberBytes, static_cast<long long>(value)).ptr;
        // Beyond 2^53 Qt pads the shortest digits with zeros where to_chars prints the exact value; rare enough
        // to take Qt's own path.
        const QByteArray text = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
        std::memcpy(out, text.constData(), size_t(std::min(text.size(), maxNumberBytes)));
        return out + std::min(text.size(), maxNumberBytes);
    }
    // Shortest round-trip digits, fixed or scientific by whichever is shorter, as Qt's shortest 'g'.
    return std::to_chars(out, out + maxNumberBytes, value).ptr;
}

void appendNumber(QByteArray& out, double value)
{
    char buffer[maxNumberBytes];
    out.append(buffer, qsizetype(writeNumber(buffer, value) - buffer));
}

StreamWriter::StreamWriter(qsizetype expectedBytes)
{
    m_buffer.resize(std::max<qsizetype>(expectedBytes, 256));
    m_cursor = m_buffer.data();
    m_limit = m_cursor + m_buffer.size();
}

StreamWriter::StreamWriter(qsizetype blockBytes, Sink sink)
    : StreamWriter(blockBytes)
{
    m_sink = std::move(sink);
}

void StreamWriter::makeRoom(qsizetype bytes)
{
    const qsizetype used = m_cursor - m_buffer.data();
    if (m_sink && used > 0) {
        m_sink(m_buffer.constData(), used);
        m_cursor = m_buffer.data();
        if (m_limit - m_cursor >= bytes)
            return;
    }
    const qsizetype start = m_sink ? 0 : used;
    m_buffer.resize(std::max(m_buffer.size() * 2, start + bytes));
    m_cursor = m_buffer.data() + start;
    m_limit = m_buffer.data() + m_buffer.size();
}

QByteArray StreamWriter::take()
{
    m_buffer.resize(m_cursor - m_buffer.data());
    m_cursor = m_limit = nullptr;
    return std::move(m_buffer);
}

void StreamWriter::finish()
{
    const qsizetype used = m_cursor - m_buffer.data();
    m_cursor = m_buffer.data();
    if (used > 0)
        m_sink(m_buffer.constData(), used);
}

void StreamWriter::key(std::string_view name)
{
    room(qsizetype(name.size()) + 3);
    *m_cursor++ = '"';
    std::memcpy(m_cursor, name.data(), name.size());
    m_cursor += name.size();
    *m_cursor++ = '"';
    *m_cursor++ = ':';
}

void StreamWriter::string(const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    // No UTF-16 unit takes more than six bytes, escaped or encoded (a surrogate pair takes four for two).
    room(text.size() * 6 + 2);
    char* out = m_cursor;
    *out++ = '"';
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* const end = p + text.size();
    while (p != end) {
        const char16_t c = *p++;
        // Plain ASCII is the common case.
        if (c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\') {
            *out++ = char(c);
            continue;
        }
        const auto put = [&out](std::string_view bytes) {
            std::memcpy(out, bytes.data(), bytes.size());
            out += bytes.size();
        };
        switch (c) {
        case u'"': put("\\\""); continue;
        case u'\\': put("\\\\"); continue;
        case u'\b': put("\\b"); continue;
        case u'\f': put("\\f"); continue;
        case u'\n': put("\\n"); continue;
        case u'\r': put("\\r"); continue;
        case u'\t': put("\\t"); continue;
        default: break;
        }
        if (c < 0x20) {
            put({"\\u00", 4});
            *out++ = hex[c >> 4];
            *out++ = hex[c & 15];
        } else if (c < 0x800) {
            *out++ = char(0xc0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3f));
        } else if (QChar::isHighSurrogate(c) && p != end && QChar::isLowSurrogate(*p)) {
            const char32_t u = QChar::surrogateToUcs4(c, *p++);
            *out++ = char(0xf0 | (u >> 18));
            *out++ = char(0x80 | ((u >> 12) & 0x3f));
            *out++ = char(0x80 | ((u >> 6) & 0x3f));
            *out++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isSurrogate(c)) {
            // A lone half of a pair has no UTF-8 form; Qt writes it as an escape, and so do we.
            put({"\\u", 2});
            *out++ = hex[c >> 12];
            *out++ = hex[(c >> 8) & 15];
            *out++ = hex[(c >> 4) & 15];
            *out++ = hex[c & 15];
        } else {
            *out++ = char(0xe0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3f));
            *out++ = char(0x80 | (c & 0x3f));
        }
    }
    *out++ = '"';
    m_cursor = out;
}

void StreamWriter::number(double value, QLatin1String what)
{
    if (!std::isfinite(value))
        throw JSONEncodingError(QStringLiteral("JSON 編碼失敗：%1 不是有限的數字").arg(what));
    numberText(value);
}

void StreamWriter::date(const QDateTime& date)
{
    if (!date.isValid())
        throw JSONEncodingError(QStringLiteral("JSON 編碼失敗：日期無效"));
    numberText(referenceSecondsFromDate(date));
}

void StreamWriter::numberText(double value)
{
    room(maxNumberBytes);
    m_cursor = writeNumber(m_cursor, value);
}

} // namespace orvex::json
