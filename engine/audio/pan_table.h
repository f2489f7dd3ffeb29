#pragma once

#include <array>
#include <cstdint>

namespace vc::audio {

// Constant-power pan gains: entry i is floor(sqrt(32767 * i)), the last
// entry 32766, so both sides of a centred sound sum to the same power.
extern const std::array<int16_t, 32768> panTable;

} // namespace vc::audio
