#pragma once

// The arithmetic of the 2D shape editor's canvas and the floor lofter's
// profile canvas, apart from the GUI: mapping between shape units and screen
// pixels, the grid step, the wheel zoom, the picks and the drags.

#include "editor/geometry/shape_set.h"

#include <imgui.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vc::editor {

// One vertex of the shape document: shape index, then point index.
struct ShapeVertexRef {
    uint64_t shape = 0;
    uint64_t vertex = 0;
    auto operator<=>(const ShapeVertexRef&) const = default;
};

// Whether the reference names a point of the document.
bool shapeVertexExists(const ShapeSet& set, const ShapeVertexRef& ref);

// The canvas's view: its centre C (screen pixels, pan included) and its
// pixels per shape unit; y runs up in shape units and down on the screen.
struct ShapeCanvasMapping {
    ImVec2 centre;
    float zoom = 1;

    ImVec2 toScreen(const ShapePoint& point) const;
    ShapePoint toShape(ImVec2 screen) const;
};

// The pixel step of the grid lines: the grid times the zoom, doubled until it
// is at least 6 pixels.
float shapeGridStepPixels(int32_t grid, float zoom);

// The screen positions centre + k·step, for every whole k, that lie within
// low to high: one axis of the grid lines.
std::vector<float> gridLinePositions(float low, float high, float centre, float step);

// The zoom after a wheel movement: times 1.25 forward, 0.8 back, kept within
// 0.05 to 16; unchanged when the wheel did not move.
float wheelZoom(float zoom, float wheel);

// The last point, over the shapes and their points in order, lying less than
// 7 pixels from the mouse.
std::optional<ShapeVertexRef> hitShapeVertex(const ShapeSet& set, const ShapeCanvasMapping& mapping, ImVec2 mouse);

// Whether the mouse lies less than 8 pixels from the document's origin.
bool hitShapeOrigin(const ShapeSet& set, const ShapeCanvasMapping& mapping, ImVec2 mouse);

// A drag of the selection: each selected point j (below the lengths of both
// lists) goes to its start plus the offset, snapped with the grid; the origin
// likewise when it is selected. References that name no point are skipped.
void dragShapeSelection(ShapeSet& set, std::span<const ShapeVertexRef> selection,
                        std::span<const ShapePoint> starts, bool originSelected, const ShapePoint& originStart,
                        const ShapePoint& offset, int32_t grid);

// The selection as the split and delete buttons issue it: sorted by shape,
// then vertex, descending, each pair once, so removing one vertex never
// shifts another still to come and no vertex is removed twice.
std::vector<ShapeVertexRef> descendingUniqueVertices(std::span<const ShapeVertexRef> selection);

// The floor lofter's profile of one vertex row, seen from the side.
struct FloorProfileMapping {
    // width and the centre of the canvas, cell size and column count.
    FloorProfileMapping(float width, ImVec2 centre, double cellSize, int32_t columns);

    float vertexX(int32_t column) const;
    float heightY(double height) const;
    // The height under the screen row, to the nearest multiple of 8 (halves away from zero).
    double heightAt(float y) const;

    ImVec2 centre;
    double cellSize;
    double totalWidth;
    // Pixels per unit.
    double scale;
};

// The last column, 0 to columns, whose profile vertex lies less than 8 pixels
// from the mouse; -1 when none.
int32_t hitFloorProfileVertex(const FloorProfileMapping& mapping, std::span<const double> rowHeights, ImVec2 mouse);

} // namespace vc::editor
