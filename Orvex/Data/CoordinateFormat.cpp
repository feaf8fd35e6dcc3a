// Raw values of the coordinate notations.
#include "Orvex/Data/CoordinateFormat.h"

namespace orvex {

QString toRaw(CoordinateFormat format)
{
    switch (format) {
    case CoordinateFormat::decimal:
        return QStringLiteral("十進制");
    case CoordinateFormat::dms:
        return QStringLiteral("度分秒");
    case CoordinateFormat::googleMapsURL:
        return QStringLiteral("Google Maps URL");
    }
    return QStringLiteral("十進制");
}

std::optional<CoordinateFormat> coordinateFormatFromRaw(QStringView raw)
{
    for (CoordinateFormat format : allCoordinateFormats) {
        if (raw == toRaw(format))
            return format;
    }
    return std::nullopt;
}

} // namespace orvex
