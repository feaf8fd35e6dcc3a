#include "Orvex/Data/JSONStreamWriter.h"

#include "Orvex/Data/JSONCoding.h"

#include <QLocale>

#include <charconv>
#include <cmath>

namespace orvex::json {

void appendNumber(QByteArray& out, double value)
{
    char buffer[40];
    double whole = 0;
    if (std::modf(value, &whole) == 0.0) {
        // Qt keeps whole doubles within the exactly representable range as integers (and -0 as 0).
        if (std::fabs(value) <= 9007199254740992.0) {
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value)).ptr;
            out.append(buffer, qsizetype(end - buffer));
            return;
        }
        // Beyond 2^53 Qt pads the shortest digits with zeros where to_chars prints the exact value; rare enough
        // to take Qt's own path.
        out.append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
        return;
    }
    // Shortest round-trip digits, fixed or scientific by whichever is shorter, as Qt's shortest 'g'.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, qsizetype(end - buffer));
}

void StreamWriter::key(std::string_view name)
{
    m_out.append('"');
    m_out.append(name.data(), qsizetype(name.size()));
    m_out.append("\":", 2);
}

void StreamWriter::string(const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    m_out.append('"');
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* const end = p + text.size();
    while (p != end) {
        // Runs of plain ASCII are the common case: copy them in one go.
        const char16_t* run = p;
        while (run != end && *run >= 0x20 && *run < 0x80 && *run != u'"' && *run != u'\\')
            ++run;
        if (run != p) {
            const qsizetype start = m_out.size();
            m_out.resize(start + (run - p));
            char* dst = m_out.data() + start;
            for (; p != run; ++p)
                *dst++ = char(*p);
            continue;
        }
        const char16_t c = *p++;
        switch (c) {
        case u'"': m_out.append("\\\"", 2); continue;
        case u'\\': m_out.append("\\\\", 2); continue;
        case u'\b': m_out.append("\\b", 2); continue;
        case u'\f': m_out.append("\\f", 2); continue;
        case u'\n': m_out.append("\\n", 2); continue;
        case u'\r': m_out.append("\\r", 2); continue;
        case u'\t': m_out.append("\\t", 2); continue;
        default: break;
        }
        if (c < 0x20) {
            const char escaped[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            m_out.append(escaped, 6);
        } else if (c < 0x800) {
            m_out.append(char(0xc0 | (c >> 6)));
            m_out.append(char(0x80 | (c & 0x3f)));
        } else if (QChar::isHighSurrogate(c) && p != end && QChar::isLowSurrogate(*p)) {
            const char32_t u = QChar::surrogateToUcs4(c, *p++);
            m_out.append(char(0xf0 | (u >> 18)));
            m_out.append(char(0x80 | ((u >> 12) & 0x3f)));
            m_out.append(char(0x80 | ((u >> 6) & 0x3f)));
            m_out.append(char(0x80 | (u & 0x3f)));
        } else if (QChar::isSurrogate(c)) {
            // A lone half of a pair has no UTF-8 form; Qt writes it as an escape, and so do we.
            const char escaped[6] = {'\\', 'u', hex[c >> 12], hex[(c >> 8) & 15], hex[(c >> 4) & 15], hex[c & 15]};
            m_out.append(escaped, 6);
        } else {
            m_out.append(char(0xe0 | (c >> 12)));
            m_out.append(char(0x80 | ((c >> 6) & 0x3f)));
            m_out.append(char(0x80 | (c & 0x3f)));
        }
    }
    m_out.append('"');
}

void StreamWriter::number(double value, QLatin1String what)
{
    if (!std::isfinite(value))
        throw JSONEncodingError(QStringLiteral("JSON 編碼失敗：%1 不是有限的數字").arg(what));
    appendNumber(m_out, value);
}

void StreamWriter::date(const QDateTime& date)
{
    if (!date.isValid())
        throw JSONEncodingError(QStringLiteral("JSON 編碼失敗：日期無效"));
    appendNumber(m_out, referenceSecondsFromDate(date));
}

} // namespace orvex::json
