// Reads a typed "latitude, longitude" pair, so the search bar can jump to a point instead of searching for text.
#pragma once

#include "Orvex/Platform/Maps/MapGeometry.h"

#include <QString>

#include <optional>

namespace orvex {

// Two decimal numbers (sign, digits, point, exponent) separated by commas and/or white space, read with the C
// locale's rules (so "25,03 121,56" is four pieces, not a pair; "0x10 0x20" is no pair at all). None unless the latitude is within ±90 and the longitude within ±180; no rounding.
std::optional<LocationCoordinate> parseCoordinate(const QString& text);

} // namespace orvex
