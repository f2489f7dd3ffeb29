/*
 * Turns a grid of heights into a solid: a top that follows the heights, side strips down to a flat
 * base and one bottom quad. The lists must match the column and row counts before building, so a
 * change of either count needs a resize first. buildFloorBrush checks the grid, gathers the faces
 * in a writer and passes them to the brush in its last call, so a refused grid never reaches the
 * brush. Corners travel as point indices and become coordinates in addFloorGridVertex.
 */
#include "editor/geometry/floor_lofter.h"

#include "editor/geometry/brush_poly_writer.h"

#include <algorithm>
#include <initializer_list>

namespace vc {
namespace {

// The message in floorGridSizeFits spells this number out, so the two change together.
constexpr int32_t MaxCellsPerSide = 128;

bool fail(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

// Entries of a list sized by a side count, which the editor may have set to
// anything; a negative count gives none.
size_t entries(int64_t across, int64_t down) {
    // Each factor is clamped before multiplying; otherwise -2 by -3 would give 6 entries instead
    // of 0.
    return size_t(std::max<int64_t>(across, 0)) * size_t(std::max<int64_t>(down, 0));
}

// A bottom corner shares the column and row of its grid point but takes its Z from the base depth.
struct Corner {
    int32_t point;
    bool bottom;
};

void addGridFace(BrushPolyWriter& writer, const FloorGrid& grid, const char* name,
                 std::initializer_list<Corner> corners) {
    writer.addFace(name, int(corners.size()));
    int n = 1;
    for (const Corner& corner : corners)
        writer.addFloorGridVertex(n++, grid, corner.point, corner.bottom);
}

} // namespace

// Pixels become points, not cells, so 129 pixels across give 128 columns.
FloorGrid::FloorGrid(const HeightMapImage& image, double cellSize, double heightFactor, double baseDepth)
    : columns(image.width - 1), rows(image.height - 1), cellSize(cellSize), scale(1), baseDepth(baseDepth) {
    if (image.width < 2 || image.height < 2) return;
    applyImage(image, heightFactor);
}

// After a change of columns the old heights belong to other points: going from 4 to 5 columns,
// index 5 moves from point (0, 1) to point (5, 0).
void FloorGrid::resize() {
    heights.resize(entries(int64_t(columns) + 1, int64_t(rows) + 1), 0.0);
    reversed.resize(entries(columns, rows), 0);
}

double& FloorGrid::height(int32_t column, int32_t row) {
    return heights[size_t(row) * size_t(int64_t(columns) + 1) + size_t(column)];
}

void FloorGrid::applyImage(const HeightMapImage& image, double heightFactor) {
    resize();
    size_t i = 0;
    for (int32_t r = 0; r <= rows; ++r)
        for (int32_t c = 0; c <= columns; ++c, ++i) {
            const size_t pixel = size_t(r) * size_t(std::max(image.width, 0)) + size_t(c);
            const bool inside = c < image.width && r < image.height && pixel < image.grey.size();
            heights[i] = inside ? image.grey[pixel] * heightFactor : 0.0;
        }
}

// Splits the index back into column and row. With 4 by 4 cells of 64 and scale 1, point 7 is
// column 2, row 1, which gives X = 0 and Y = -64. A bottom corner needs no entry in the heights; a
// point that fails the check sets no vertex.
void BrushPolyWriter::addFloorGridVertex(int n, const FloorGrid& grid, int32_t point, bool bottom) {
    const int64_t across = int64_t(grid.columns) + 1;
    if (point < 0 || across <= 0 || (!bottom && size_t(point) >= grid.heights.size())) return;
    const double column = double(point % across), row = double(point / across);
    const double s = grid.scale;
    const double x = (column * grid.cellSize - grid.columns * grid.cellSize * 0.5) * s;
    const double y = (row * grid.cellSize - grid.rows * grid.cellSize * 0.5) * s;
    const double z = bottom ? -grid.baseDepth * s : grid.heights[size_t(point)] * s;
    setVertex(n, x, y, z);
}

bool floorGridSizeFits(int64_t columns, int64_t rows, std::string* error) {
    if (columns >= 1 && columns <= MaxCellsPerSide && rows >= 1 && rows <= MaxCellsPerSide) return true;
    return fail(error, "The grid must have between 1 and 128 cells on each side");
}

bool buildFloorBrush(const FloorGrid& grid, UObject* brush, std::string* error) {
    const int32_t C = grid.columns, R = grid.rows;
    if (!floorGridSizeFits(C, R, error)) return false;
    // Written as negated comparisons so that NaN is refused too; the height check below does the
    // same.
    if (!(grid.cellSize > 0) || !(grid.scale > 0))
        return fail(error, "Cell size and render scale must be positive");
    // The loops below index both lists unchecked and rely on this test.
    if (grid.heights.size() != entries(C + 1, R + 1) || grid.reversed.size() != entries(C, R))
        return fail(error, "The floor grid is not initialized");
    for (double h : grid.heights)
        if (!(h > -grid.baseDepth)) return fail(error, "Every vertex must be above the base");

    auto at = [&](int32_t c, int32_t r) { return r * (C + 1) + c; };
    auto top = [&](int32_t c, int32_t r) { return Corner{at(c, r), false}; };
    auto low = [&](int32_t c, int32_t r) { return Corner{at(c, r), true}; };

    BrushPolyWriter writer;
    for (int32_t r = 0; r < R; ++r)
        for (int32_t c = 0; c < C; ++c) {
            const double* h = grid.heights.data();
            const double h00 = h[at(c, r)], h10 = h[at(c + 1, r)], h11 = h[at(c + 1, r + 1)],
                         h01 = h[at(c, r + 1)];
            // Only four equal heights make a single quad. Any other cell becomes two triangles,
            // which are flat whatever their heights, even where the four corners happen to share a
            // sloping plane.
            if (h00 == h10 && h10 == h11 && h11 == h01) {
                addGridFace(writer, grid, "FloorTOP",
                            {top(c, r), top(c + 1, r), top(c + 1, r + 1), top(c, r + 1)});
            } else if (!grid.reversed[size_t(r * C + c)]) {
                // The default diagonal runs from (c, r) to (c + 1, r + 1); a reversed cell is cut
                // from (c + 1, r) to (c, r + 1).
                addGridFace(writer, grid, "FloorTOP", {top(c, r), top(c + 1, r), top(c + 1, r + 1)});
                addGridFace(writer, grid, "FloorTOP", {top(c, r), top(c + 1, r + 1), top(c, r + 1)});
            } else {
                addGridFace(writer, grid, "FloorTOP", {top(c + 1, r), top(c + 1, r + 1), top(c, r + 1)});
                addGridFace(writer, grid, "FloorTOP", {top(c + 1, r), top(c, r + 1), top(c, r)});
            }
        }
    // The strips have one quad per cell, so their upper edges meet the top faces corner for
    // corner. Every face lists its corners in the same turning sense seen from outside, hence the
    // opposite orders on opposite sides.
    for (int32_t c = 0; c < C; ++c)
        addGridFace(writer, grid, "FloorXSIDE1", {low(c, 0), low(c + 1, 0), top(c + 1, 0), top(c, 0)});
    for (int32_t c = 0; c < C; ++c)
        addGridFace(writer, grid, "FloorXSIDE2", {top(c, R), top(c + 1, R), low(c + 1, R), low(c, R)});
    for (int32_t r = 0; r < R; ++r) {
        addGridFace(writer, grid, "FloorYSIDE1", {top(0, r), top(0, r + 1), low(0, r + 1), low(0, r)});
        addGridFace(writer, grid, "FloorYSIDE2", {low(C, r), low(C, r + 1), top(C, r + 1), top(C, r)});
    }
    addGridFace(writer, grid, "FloorBOTTOM", {low(0, R), low(C, R), low(C, 0), low(0, 0)});
    return writer.writeToBrush(brush, "Floor", false, error);
}

} // namespace vc
