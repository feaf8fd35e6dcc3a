// How GoogleTest shows Qt's strings when a comparison fails: as quoted text, not as the bytes of their storage
// ("2-byte object <30-00>"). Every test and benchmark source includes this header first (tests/CMakeLists.txt), so
// the printers apply wherever a QString, a QStringList or an optional QString is compared.
#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

namespace orvex::test {

// Quotes `bytes` the way C would write them; bytes from 0x80 on stay as they are when they are text (UTF-8).
inline void printQuoted(const QByteArray& bytes, bool text, std::ostream& out)
{
    static const char hex[] = "0123456789abcdef";
    out << '"';
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out << "\\\""; break;
        case '\\': out << "\\\\"; break;
        case '\n': out << "\\n"; break;
        case '\r': out << "\\r"; break;
        case '\t': out << "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7f || (byte >= 0x80 && !text))
                out << "\\x" << hex[byte >> 4] << hex[byte & 0xf];
            else
                out << c;
        }
    }
    out << '"';
}

} // namespace orvex::test

// Found by argument-dependent lookup, so they live where QString and QByteArray do.
inline void PrintTo(const QString& text, std::ostream* out)
{
    if (text.isNull()) {
        *out << "QString()";
        return;
    }
    orvex::test::printQuoted(text.toUtf8(), true, *out);
}

inline void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    orvex::test::printQuoted(bytes, false, *out);
}
