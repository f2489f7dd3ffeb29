#pragma once

// A strict reading of T3D map text before the import (the map build's): every
// line the import would pass over without a word (text outside an actor block, an
// unknown class or property, a value that does not parse, a reference that
// names nothing, a polygon line it does not know, a texture that is not
// loaded) is a fault with its line number, so that a typing error in a map
// source fails the build instead of leaving something out of the map.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vc {

struct MapSourceFault {
    // 1-based.
    int32_t line = 0;
    std::string reason;
};

// The faults of the text, in line order; empty when the import takes every
// line. Needs a started engine with the packages the text refers to loaded.
std::vector<MapSourceFault> checkMapSource(std::string_view text);

} // namespace vc
