#pragma once

#include "editor/geometry/height_map.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vc {

class UObject;

// The floor lofter's grid of heights: columns × rows cells, one height per
// grid point, one diagonal flag per cell. The brush is centred on its origin.
struct FloorGrid {
    // The floor lofter window's start values, with empty lists.
    FloorGrid() = default;
    // One grid point per pixel: heights are the grey levels times the factor,
    // picture row 0 at grid row 0 (the lowest Y); scale 1. An image under 2
    // pixels on a side leaves the lists empty.
    FloorGrid(const HeightMapImage& image, double cellSize, double heightFactor, double baseDepth);

    // Sizes the lists to the grid, keeping the entries at their index and
    // filling new ones with 0.
    void resize();
    // The height of grid point (column, row), which the caller keeps inside the grid.
    double& height(int32_t column, int32_t row);
    // Resizes, then sets every height from the image's grey level times the
    // factor, 0 where the image does not reach; the grid keeps its size and flags.
    void applyImage(const HeightMapImage& image, double heightFactor);

    int32_t columns = 4;
    int32_t rows = 4;
    double cellSize = 64;
    // Multiplies all three coordinates of every vertex of the brush.
    double scale = 1;
    // The bottom face lies at Z = -baseDepth, before scaling.
    double baseDepth = 64;
    // (columns + 1) · (rows + 1) entries, point (c, r) at r · (columns + 1) + c.
    std::vector<double> heights;
    // columns · rows entries, cell (c, r) at r · columns + c; non-zero splits a
    // sloped cell along the other diagonal.
    std::vector<uint8_t> reversed;
};

// Replaces the builder brush's polygons with the solid under the grid: its
// top, four side strips and one bottom quad, in group "Floor". False with a
// one-line message in error (when given), the brush unchanged, when the grid
// is not 1 to 128 cells a side, its cell size or scale is not positive, its
// lists do not fit it, a height is not above the base, or the brush has no
// model.
bool buildFloorBrush(const FloorGrid& grid, UObject* brush, std::string* error);
// False with the grid-size message in error (when given) unless both counts
// are 1 to 128 cells; lets a caller refuse an image before making its grid.
bool floorGridSizeFits(int64_t columns, int64_t rows, std::string* error);

} // namespace vc
