// The map's display styles, as chosen in the settings and stored by their raw value.
#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace orvex {

enum class MapTypeOption { standard, satellite, hybrid };

inline constexpr std::array<MapTypeOption, 3> allMapTypeOptions{MapTypeOption::standard, MapTypeOption::satellite,
                                                                MapTypeOption::hybrid};

QString toRaw(MapTypeOption option);   // "標準", "衛星", "混合"; also the id and the text shown
std::optional<MapTypeOption> mapTypeOptionFromRaw(QStringView raw);

} // namespace orvex
