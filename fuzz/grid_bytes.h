#pragma once

#include "engine/core/math_types.h"

#include <bit>
#include <cstddef>
#include <cstdint>

// Reads a fuzz input as brush coordinates: mostly a grid of 8 nudged by up to
// `nudgeMask` steps of `nudge`, so planes coincide or just miss a tolerance;
// now and then any float at all, not-a-number and infinity included. Past the
// end every byte is 0.
struct GridBytes {
    const uint8_t* data;
    size_t size;
    unsigned nudgeMask;
    float nudge;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = w << 8 | byte();
        return w;
    }
    float coordinate() {
        const uint8_t kind = byte();
        if (kind < 0xf0) return float(int8_t(byte())) * 8.0f + float(kind & nudgeMask) * nudge;
        return std::bit_cast<float>(word());
    }
    vc::Vector vector() {
        const float x = coordinate(), y = coordinate();
        return {x, y, coordinate()};
    }
};
