#pragma once

// Equality of short byte runs without a library call: the replication pass
// and the condition memos compare thousands of values of a few bytes each,
// where a call per comparison cost more than the comparing.

#include <cstdint>
#include <cstring>

namespace vc {

// Whether a run of n bytes equals another.
inline bool sameRun(const uint8_t* a, const uint8_t* b, uint64_t n) {
    uint64_t differ = 0;
    for (; n >= 8; n -= 8, a += 8, b += 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        differ |= x ^ y;
    }
    if (n >= 4) {
        uint32_t x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        differ |= x ^ y;
        n -= 4, a += 4, b += 4;
    }
    for (; n > 0; --n)
        differ |= uint64_t(*a++ ^ *b++);
    return differ == 0;
}

// Whether n bytes are equal; the usual sizes (a byte, a number, a pointer, a
// vector or rotator) as fixed-size comparisons.
inline bool sameBytes(const uint8_t* a, const uint8_t* b, uint64_t n) {
    switch (n) {
    case 1:
        return *a == *b;
    case 2:
        return std::memcmp(a, b, 2) == 0;
    case 4:
        return std::memcmp(a, b, 4) == 0;
    case 8:
        return std::memcmp(a, b, 8) == 0;
    case 12:
        return std::memcmp(a, b, 12) == 0;
    case 16:
        return std::memcmp(a, b, 16) == 0;
    default:
        return sameRun(a, b, n);
    }
}

} // namespace vc
