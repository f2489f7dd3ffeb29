#pragma once

#include <span>

namespace vc {

// The complete TrueType file of face 0 (Liberation Sans Regular) or 1
// (Liberation Sans Bold), built into the program; empty for any other index.
std::span<const unsigned char> trueTypeFaceData(int face);

} // namespace vc
