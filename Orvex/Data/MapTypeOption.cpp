// Raw values of the map display styles.
#include "Orvex/Data/MapTypeOption.h"

namespace orvex {

QString toRaw(MapTypeOption option)
{
    switch (option) {
    case MapTypeOption::standard:
        return QStringLiteral("標準");
    case MapTypeOption::satellite:
        return QStringLiteral("衛星");
    case MapTypeOption::hybrid:
        return QStringLiteral("混合");
    }
    return QStringLiteral("標準");
}

std::optional<MapTypeOption> mapTypeOptionFromRaw(QStringView raw)
{
    for (MapTypeOption option : allMapTypeOptions) {
        if (raw == toRaw(option))
            return option;
    }
    return std::nullopt;
}

} // namespace orvex
