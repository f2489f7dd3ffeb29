#pragma once

#include "engine/core/math_types.h"

#include <cstddef>
#include <cstdint>

// Reads a fuzz input as small signed values; past the end every byte is 0, so
// any length builds a whole scene. `step` scales a byte into world units.
struct ByteInput {
    const uint8_t* data;
    size_t size;
    float step;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int8_t small() { return int8_t(byte()); }
    float value() { return float(small()) * step; }
    vc::Vector vector() { return {value(), value(), value()}; }
};
