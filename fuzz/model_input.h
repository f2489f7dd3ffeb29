#pragma once

// Reads the parts of a small model from fuzz bytes; past the end every read
// gives zeros.

#include "engine/core/math_types.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vc::fuzz {

class ModelInput {
public:
    ModelInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    int32_t int32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(byte()) << (8 * i);
        return int32_t(v);
    }
    float real() {
        const uint32_t bits = uint32_t(int32());
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // Mostly small values around a list's size, sometimes any 32-bit value.
    int32_t index() {
        const uint8_t b = byte();
        return b < 240 ? int32_t(b % 80) - 8 : int32();
    }
    Vector vector() { return {real(), real(), real()}; }
    // A small-integer vector, so that most bases are usable.
    Vector smallVector() {
        return {float(int8_t(byte())) / 8.0f, float(int8_t(byte())) / 8.0f, float(int8_t(byte())) / 8.0f};
    }
    Vector anyVector() { return byte() & 1 ? vector() : smallVector(); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

} // namespace vc::fuzz
