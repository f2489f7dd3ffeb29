#pragma once
// A closed terrain brush as a builder describes it (no test framework needed):
// a grid of cells with random heights, two triangles a cell on top, a strip of
// one quad a cell down each side and one bottom quad. 128 × 128 cells give
// 32,768 + 512 + 1 = 33,281 polygons.

#include "editor/geometry/builder_brush.h"

#include <cstdint>
#include <random>
#include <vector>

namespace vc::test {

struct HeightField {
    std::vector<Vector> vertices;
    std::vector<BuilderPoly> faces;
    // The volume it encloses.
    double volume = 0;
};

// Cells of `cellSize` centred on the origin, heights from 0 to `maxHeight`
// above z = 0, the bottom at z = -depth; faces outward.
inline HeightField makeHeightField(int32_t columns, int32_t rows, uint32_t seed, float cellSize = 64,
                                   float maxHeight = 256, float depth = 64) {
    HeightField field;
    std::mt19937 random(seed);
    const float x0 = -0.5f * float(columns) * cellSize, y0 = -0.5f * float(rows) * cellSize;
    auto top = [&](int32_t c, int32_t r) { return r * (columns + 1) + c; };
    for (int32_t r = 0; r <= rows; ++r)
        for (int32_t c = 0; c <= columns; ++c) {
            // Whole units over 2^-4, so every height is exact in a float.
            const float height = float(random() % uint32_t(maxHeight * 16 + 1)) / 16;
            field.vertices.push_back({x0 + float(c) * cellSize, y0 + float(r) * cellSize, height});
        }
    const int32_t bottomStart = int32_t(field.vertices.size());
    auto bottom = [&](int32_t c, int32_t r) { return bottomStart + r * (columns + 1) + c; };
    for (int32_t r = 0; r <= rows; ++r)
        for (int32_t c = 0; c <= columns; ++c)
            field.vertices.push_back({x0 + float(c) * cellSize, y0 + float(r) * cellSize, -depth});
    auto add = [&](std::vector<int32_t> indices) {
        field.faces.push_back({std::move(indices), 1, Name(), 0});
    };

    // Each triangle's prism down to the bottom: its area times its mean height above it.
    const double triangleArea = 0.5 * double(cellSize) * cellSize;
    auto prism = [&](int32_t a, int32_t b, int32_t c) {
        const double mean = (double(field.vertices[size_t(a)].Z) + field.vertices[size_t(b)].Z +
                             field.vertices[size_t(c)].Z) /
                                3 +
                            depth;
        field.volume += triangleArea * mean;
    };
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
            const int32_t p00 = top(c, r), p10 = top(c + 1, r), p11 = top(c + 1, r + 1), p01 = top(c, r + 1);
            add({p00, p10, p11});
            add({p00, p11, p01});
            prism(p00, p10, p11);
            prism(p00, p11, p01);
        }
    for (int32_t c = 0; c < columns; ++c) {
        add({bottom(c, 0), bottom(c + 1, 0), top(c + 1, 0), top(c, 0)});
        add({bottom(c + 1, rows), bottom(c, rows), top(c, rows), top(c + 1, rows)});
    }
    for (int32_t r = 0; r < rows; ++r) {
        add({bottom(columns, r), bottom(columns, r + 1), top(columns, r + 1), top(columns, r)});
        add({bottom(0, r + 1), bottom(0, r), top(0, r), top(0, r + 1)});
    }
    add({bottom(0, 0), bottom(0, rows), bottom(columns, rows), bottom(columns, 0)});
    return field;
}

} // namespace vc::test
