#include "Orvex/Platform/CLocale.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace orvex {

namespace {
locale_t cLocale()
{
    static locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

// Switches this thread to the C locale for the duration of one formatting call.
class ScopedCLocale {
public:
    ScopedCLocale() : m_previous(uselocale(cLocale())) {}
    ~ScopedCLocale() { uselocale(m_previous); }

private:
    locale_t m_previous;
};
} // namespace

QString cFormat(const char* format, ...)
{
    ScopedCLocale scoped;
    char small[256];
    va_list args;
    va_start(args, format);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0)
        return QString();
    if (size_t(needed) < sizeof small)
        return QString::fromUtf8(small, needed);
    QByteArray large(needed + 1, Qt::Uninitialized);
    va_start(args, format);
    std::vsnprintf(large.data(), size_t(large.size()), format, args);
    va_end(args);
    large.chop(1);
    return QString::fromUtf8(large);
}

QString formatFixed(double value, int decimals)
{
    return cFormat("%.*f", decimals, value);
}

std::optional<double> parseCDouble(QStringView text)
{
    const QByteArray bytes = text.trimmed().toUtf8();
    if (bytes.isEmpty())
        return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale());
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

} // namespace orvex
