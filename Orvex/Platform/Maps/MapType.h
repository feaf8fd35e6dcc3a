// The three display styles of the map.
#pragma once

namespace orvex {

// standard: street tiles; satellite: imagery; hybrid: imagery with a label layer over it.
enum class MapType { standard, satellite, hybrid };

} // namespace orvex
