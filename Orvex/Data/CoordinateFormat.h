// The user's chosen notation for coordinates, kept among the settings. The raw value is both the text shown
// for the choice and the stored value; the coordinate texts the app shows are always "%.6f, %.6f".
#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace orvex {

enum class CoordinateFormat { decimal, dms, googleMapsURL };

inline constexpr std::array<CoordinateFormat, 3> allCoordinateFormats{
    CoordinateFormat::decimal, CoordinateFormat::dms, CoordinateFormat::googleMapsURL};

QString toRaw(CoordinateFormat format);   // "十進制", "度分秒", "Google Maps URL"; also the id
std::optional<CoordinateFormat> coordinateFormatFromRaw(QStringView raw);

} // namespace orvex
