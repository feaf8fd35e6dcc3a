#include "Orvex/Map/CountryFlagEmoji.h"

#include <QList>

namespace orvex {

std::optional<QString> countryFlagEmoji(const QString& code)
{
    // 'A' + this offset is U+1F1E6, REGIONAL INDICATOR SYMBOL LETTER A.
    constexpr char32_t regionalIndicatorOffset = 127397;
    const QList<uint> scalars = code.toUpper().toUcs4();
    if (scalars.size() != 2)
        return std::nullopt;
    QString flag;
    for (uint scalar : scalars) {
        const char32_t shifted = char32_t(scalar) + regionalIndicatorOffset;
        if (shifted > 0x10FFFF || (shifted >= 0xD800 && shifted <= 0xDFFF))
            return std::nullopt;
        flag += QString::fromUcs4(&shifted, 1);
    }
    return flag;
}

} // namespace orvex
