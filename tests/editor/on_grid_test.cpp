// The grid test of the expectations, in single precision.

#include "editor/app/editor.h"

#include <gtest/gtest.h>

#include <limits>

namespace vc::test {
namespace {

TEST(OnGrid, WithinAHundredthOfAMultiple) {
    const struct {
        float grid;
        Vector point;
        bool on;
    } rows[] = {
        {16, {16.005f, 0, 0}, true},
        {16, {0, -15.995f, 0}, true},
        {16, {0, 0, 16.02f}, false},
        {16, {8, 0, 0}, false},
        {16, {-8.0f, 0, 0}, false}, // half a step rounds away from zero, to -16
        {16, {4096, -4096, 1e6f}, true},
        {0.5f, {0.25f, 0, 0}, false},
        {0.5f, {1.5f, -2.0f, 0.004f}, true},
        {0, {0, 0, 0}, false},
        {16, {std::numeric_limits<float>::quiet_NaN(), 0, 0}, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(editor::isOnGrid(row.grid, row.point), row.on)
            << row.grid << ": " << row.point.X << ", " << row.point.Y << ", " << row.point.Z;
}

} // namespace
} // namespace vc::test
