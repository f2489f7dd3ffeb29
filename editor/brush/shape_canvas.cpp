/*
 * Maps shape units to screen pixels and back for two canvases, and builds the grid, zoom, picks
 * and drags on those mappings. Picks convert each point to the screen first, so their reach in
 * pixels is the same at every zoom. Drags start from saved positions plus a total offset and write
 * into the ShapeSet passed in; no state is kept here between calls.
 */
#include "editor/brush/shape_canvas.h"

#include <algorithm>
#include <cmath>

namespace vc::editor {
namespace {

constexpr float kVertexReach = 7;
constexpr float kOriginReach = 8;
constexpr float kProfileReach = 8;
constexpr float kMinZoom = 0.05f;
constexpr float kMaxZoom = 16;
// The profile leaves this many pixels free on each side.
constexpr double kProfileMargin = 20;

// Compares squares to spare the root. The test is strict, so a point exactly at the reach is a
// miss.
bool within(ImVec2 a, ImVec2 b, float reach) {
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy < reach * reach;
}

} // namespace

bool shapeVertexExists(const ShapeSet& set, const ShapeVertexRef& ref) {
    // The shape index has to be checked first, because the second test indexes with it.
    return ref.shape < set.shapes.size() && ref.vertex < set.shapes[ref.shape].points.size();
}

ImVec2 ShapeCanvasMapping::toScreen(const ShapePoint& point) const {
    // Subtracting y flips the axis: with the centre at (200, 150) and zoom 2, the point (10, 20)
    // lands on (220, 110). toShape is the exact reverse and needs a zoom other than zero.
    return {float(centre.x + point.x * zoom), float(centre.y - point.y * zoom)};
}

ShapePoint ShapeCanvasMapping::toShape(ImVec2 screen) const {
    return {double(screen.x - centre.x) / zoom, double(centre.y - screen.y) / zoom};
}

float shapeGridStepPixels(int32_t grid, float zoom) {
    float step = float(grid) * zoom;
    // A step of nothing would never grow: draw the lines 6 pixels apart.
    if (!(step > 0) || !std::isfinite(step)) return 6;
    // Doubling keeps each drawn line on a grid line. A grid of 1 at zoom 0.5 goes 0.5, 1, 2, 4, 8,
    // so one line in 16 is drawn.
    while (step < 6)
        step *= 2;
    return step;
}

std::vector<float> gridLinePositions(float low, float high, float centre, float step) {
    std::vector<float> positions;
    if (!(step > 0) || !(high >= low)) return positions;
    // The first and last whole k inside the range. For 0 to 100 with centre 50 and step 20 they
    // are -2 and 2, giving 10, 30, 50, 70 and 90.
    const double first = std::ceil((double(low) - centre) / step);
    const double last = std::floor((double(high) - centre) / step);
    if (!(last >= first)) return positions;
    // Far from the centre k loses its last digits: the count still stops at
    // what fits between low and high.
    const double count = std::min(last - first + 1, std::floor((double(high) - low) / step) + 1);
    // Each position is computed from its own k, so rounding errors do not build up along the axis.
    for (int64_t i = 0; i < int64_t(count); ++i)
        positions.push_back(float(centre + (first + double(i)) * step));
    return positions;
}

float wheelZoom(float zoom, float wheel) {
    // Only the sign of the wheel counts. 1.25 times 0.8 is 1, so a step forward and one back
    // cancel, except at the limits: from 16, forward stays at 16 and back gives 12.8.
    if (wheel > 0) zoom *= 1.25f;
    if (wheel < 0) zoom *= 0.8f;
    return std::clamp(zoom, kMinZoom, kMaxZoom);
}

std::optional<ShapeVertexRef> hitShapeVertex(const ShapeSet& set, const ShapeCanvasMapping& mapping, ImVec2 mouse) {
    std::optional<ShapeVertexRef> hit;
    // There is no early exit, since each later match has to replace the one before.
    for (size_t s = 0; s < set.shapes.size(); ++s)
        for (size_t v = 0; v < set.shapes[s].points.size(); ++v)
            if (within(mapping.toScreen(set.shapes[s].points[v]), mouse, kVertexReach)) hit = ShapeVertexRef{s, v};
    return hit;
}

bool hitShapeOrigin(const ShapeSet& set, const ShapeCanvasMapping& mapping, ImVec2 mouse) {
    return within(mapping.toScreen({set.originX, set.originY}), mouse, kOriginReach);
}

void dragShapeSelection(ShapeSet& set, std::span<const ShapeVertexRef> selection,
                        std::span<const ShapePoint> starts, bool originSelected, const ShapePoint& originStart,
                        const ShapePoint& offset, int32_t grid) {
    const size_t count = std::min(selection.size(), starts.size());
    for (size_t j = 0; j < count; ++j) {
        if (!shapeVertexExists(set, selection[j])) continue;
        // Computed from the start and not from the current position, so one frame's snapping does
        // not feed into the next. Each point is snapped by itself, so points that began off the
        // grid can shift relative to each other.
        set.shapes[selection[j].shape].points[selection[j].vertex] =
            snapToGrid2D(starts[j].x + offset.x, starts[j].y + offset.y, grid);
    }
    if (originSelected) {
        const ShapePoint origin = snapToGrid2D(originStart.x + offset.x, originStart.y + offset.y, grid);
        set.originX = origin.x;
        set.originY = origin.y;
    }
}

std::vector<ShapeVertexRef> descendingUniqueVertices(std::span<const ShapeVertexRef> selection) {
    std::vector<ShapeVertexRef> sorted(selection.begin(), selection.end());
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    // unique drops only neighbouring duplicates, so it relies on the sort: (0,2), (1,1), (0,2)
    // becomes (1,1), (0,2).
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return sorted;
}

FloorProfileMapping::FloorProfileMapping(float width, ImVec2 centre, double cellSize, int32_t columns)
    : centre(centre), cellSize(cellSize), totalWidth(cellSize * columns) {
    const double free = double(width) - 2 * kProfileMargin;
    // A canvas 840 wide leaves 800 free, so 4 columns of 100 get a scale of 2. A total under one
    // unit is treated as one unit wide, which avoids dividing by zero.
    scale = totalWidth >= 1 ? free / totalWidth : free;
    // A grid too wide for a double (or a canvas too narrow) would give no
    // scale and endless heights: show it at one pixel per unit instead.
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
}

float FloorProfileMapping::vertexX(int32_t column) const {
    // Centres the profile: column 0 lies half the total width left of the centre, the last column
    // as far right.
    return float((column * cellSize - totalWidth / 2) * scale + centre.x);
}

float FloorProfileMapping::heightY(double height) const {
    return float(centre.y - height * scale);
}

double FloorProfileMapping::heightAt(float y) const {
    // With the centre at 300 and scale 2, row 270 is 15 units up; 15 / 8 = 1.875 rounds to 2,
    // giving 16. The constructor leaves the scale positive, so the division holds.
    return std::round((centre.y - double(y)) / scale / 8) * 8;
}

int32_t hitFloorProfileVertex(const FloorProfileMapping& mapping, std::span<const double> rowHeights, ImVec2 mouse) {
    int32_t hit = -1;
    // The index counts vertices, not cells: a row of 4 cells has 5 heights.
    for (size_t c = 0; c < rowHeights.size(); ++c)
        if (within({mapping.vertexX(int32_t(c)), mapping.heightY(rowHeights[c])}, mouse, kProfileReach))
            hit = int32_t(c);
    return hit;
}

} // namespace vc::editor
