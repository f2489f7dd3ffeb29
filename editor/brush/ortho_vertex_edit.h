#pragma once

// The window-free half of editing brush components in an orthographic pane:
// pixels to world points and back, the projection the component pick and
// overlay use, and the arithmetic of one frame of a vertex drag.

#include "editor/app/ortho_view.h"
#include "editor/brush/component_pick.h"
#include "editor/brush/overlay_items.h"

#include <imgui.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace vc {
class UObject;
}

namespace vc::editor {

// The world point under the pixel: `base` with its coordinates on the pane's
// two axes replaced; the depth coordinate stays that of `base`.
Vector orthoScreenToWorld(const OrthoView& view, ImVec2 pixel, ImVec2 origin, ImVec2 size, const Vector& base);

// The axis the pane looks along (0 X, 1 Y, 2 Z).
int orthoDepthAxis(const OrthoView& view);

// World points to this pane's pixels; never empty.
ScreenProjection orthoPaneProjection(const OrthoView& view, ImVec2 origin, ImVec2 size);

// The unsnapped drag point after the mouse moved by `delta` pixels.
Vector followMouse(const OrthoView& view, const Vector& point, ImVec2 delta);

// Where a frame of a drag puts the dragged point, and by how much it moves
// the selected vertices.
struct OrthoDragStep {
    // The snapped target, at the start's depth.
    Vector target;
    // target - start, in world space (the hint shows it).
    Vector worldOffset;
    // The same move in the brush's own space (the vertices move by it).
    Vector brushOffset;
    // Whether the move is long enough to count (|brushOffset|^2 > 0.0001).
    bool moved = false;
};
OrthoDragStep orthoDragStep(const UObject* brush, const OrthoView& view, const Vector& dragPoint, const Vector& start);

// The hint shown next to the mouse during a drag: the move glyph, the world
// offset and its length, each rounded to one decimal.
std::string vertexDragHint(const Vector& worldOffset);

// The position after the one holding `selected` (same points in the same
// order), wrapping; 0 when none holds it or there are no hits.
size_t nextOverlapIndex(std::span<const Component> hits, const Component& selected);

inline constexpr LineColour kClipMarkerColour{0x50, 0xFF, 0x50, 0xFF};
inline constexpr LineColour kClipLineColour{0x50, 0xFF, 0x50, 0xA0};

// The clip markers at their pane pixels: a dot of radius 4 and its number
// (from 1) at p + (6, -14) each; with two or more, the line through the
// first two, carried past both far enough to cross a pane of `size` whichever
// way it runs, unless they lie within half a pixel of each other.
void clipMarkerItems(DrawItems& items, std::span<const ImVec2> pixels, ImVec2 size);

} // namespace vc::editor
