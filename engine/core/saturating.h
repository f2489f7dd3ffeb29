#pragma once

#include <cstdint>
#include <limits>

namespace vc {

// Script values (rates, times) can make any product: a float or double turned
// into an int truncates toward zero, saturates at the int range and gives 0
// for NaN, so the conversion is never undefined.
inline int32_t saturatingInt(double value) {
    if (value != value) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

// A 64-bit result brought back into the int range.
inline int32_t saturatingNarrow(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

// An angle sum computed in 64 bits, as an unsigned 16-bit angle (0 to 65535).
inline int32_t wrapAngle(int64_t angle) {
    return int32_t(angle & 0xFFFF);
}

// A double in single precision; past the float range the infinity of its
// sign (a plain conversion is undefined there), NaN stays NaN.
inline float saturatingFloat(double value) {
    constexpr double top = std::numeric_limits<float>::max();
    if (value > top) return std::numeric_limits<float>::infinity();
    if (value < -top) return -std::numeric_limits<float>::infinity();
    return float(value);
}

} // namespace vc
