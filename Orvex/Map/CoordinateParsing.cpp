#include "Orvex/Map/CoordinateParsing.h"

#include <QRegularExpression>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace orvex {
namespace {

// The user's locale must not change what a typed number means: a German desktop would otherwise read "25,5".
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

std::optional<double> readWholeNumber(const QString& piece)
{
    // Decimal notation only: strtod also reads hexadecimal ("0x10"), "inf" and "nan", none of which anyone
    // types as a coordinate.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    if (!decimal.match(piece).hasMatch())
        return std::nullopt;
    const QByteArray bytes = piece.toUtf8();
    const char* begin = bytes.constData();
    char* end = nullptr;
    const double value = strtod_l(begin, &end, cLocale());
    // A piece that is only partly a number ("25.03N") is not a number at all.
    if (end != begin + bytes.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<LocationCoordinate> parseCoordinate(const QString& text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    trimmed.replace(QLatin1Char(','), QLatin1Char(' '));
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QStringList pieces = trimmed.split(whiteSpace, Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    const std::optional<double> latitude = readWholeNumber(pieces[0]);
    const std::optional<double> longitude = readWholeNumber(pieces[1]);
    if (!latitude || !longitude)
        return std::nullopt;
    // Written so that NaN fails both comparisons.
    if (!(std::fabs(*latitude) <= 90.0) || !(std::fabs(*longitude) <= 180.0))
        return std::nullopt;
    return LocationCoordinate{*latitude, *longitude};
}

} // namespace orvex
