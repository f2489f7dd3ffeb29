/*
 * Fills the table once during static initialisation, nudging the floating-point square root by
 * whole steps until the integer comparison holds, so rounding cannot shift an entry.
 */
#include "engine/audio/pan_table.h"

#include <cmath>

namespace vc::audio {

const std::array<int16_t, 32768> panTable = [] {
    std::array<int16_t, 32768> table{};
    for (int64_t i = 0; i < 32767; ++i) {
        const int64_t value = 32767 * i;
        auto root = int64_t(std::sqrt(double(value)));
        while (root * root > value)
            --root;
        while ((root + 1) * (root + 1) <= value)
            ++root;
        table[size_t(i)] = int16_t(root);
    }
    table[32767] = 32766;
    return table;
}();

} // namespace vc::audio
