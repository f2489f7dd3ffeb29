/*
 * Turns mouse movement in an orthographic pane into vertex moves, and lists the shapes that show
 * clip markers. During a drag, followMouse advances an unsnapped point by each mouse delta,
 * orthoDragStep snaps a copy of it and measures the offset from the start, and vertexDragHint
 * formats that offset. Nothing here keeps state between calls, so the drag point must be carried
 * by the caller.
 */
#include "editor/brush/ortho_vertex_edit.h"

#include "editor/app/grid_snap.h"
#include "editor/app/viewport_camera.h"
#include "editor/geometry/brush_transform.h"
#include "engine/core/vector_ops.h"

#include <cmath>

namespace vc::editor {

using vector_ops::operator-;

namespace {

} // namespace

Vector orthoScreenToWorld(const OrthoView& view, ImVec2 pixel, ImVec2 origin, ImVec2 size, const Vector& base) {
    return screenToOrtho(view, pixel, origin, size, base);
}

int orthoDepthAxis(const OrthoView& view) {
    // The axis numbers 0, 1 and 2 add up to 3, so taking away the two shown leaves the third: a
    // pane showing X and Z gives 3 - 0 - 2 = 1, Y. This needs axisU and axisV to differ.
    return 3 - view.axisU - view.axisV;
}

ScreenProjection orthoPaneProjection(const OrthoView& view, ImVec2 origin, ImVec2 size) {
    // The view is captured by value, so a projection does not follow a later pan or zoom and has
    // to be made again after one.
    return [view, origin, size](const Vector& point) -> std::optional<ImVec2> {
        return orthoToScreen(view, point, origin, size);
    };
}

Vector followMouse(const OrthoView& view, const Vector& point, ImVec2 delta) {
    Vector out = point;
    // Dividing by the zoom turns pixels into world units: at zoom 2, 10 pixels move the point by
    // 5. The result stays unsnapped so that moves smaller than a grid step add up over frames.
    axisOf(out, view.axisU) += delta.x / view.zoom;
    axisOf(out, view.axisV) += delta.y / view.zoom * view.sign;
    return out;
}

OrthoDragStep orthoDragStep(const UObject* brush, const OrthoView& view, const Vector& dragPoint,
                            const Vector& start) {
    OrthoDragStep step;
    step.target = snapToGrid(dragPoint);
    // Snapping never moves the point along the depth the pane cannot show.
    const int depth = orthoDepthAxis(view);
    Vector startCopy = start;
    axisOf(step.target, depth) = axisOf(startCopy, depth);
    step.worldOffset = step.target - start;
    // Both points are converted before subtracting, so a constant shift between the two spaces
    // cancels out of the offset.
    step.brushOffset = worldToBrush(brush, step.target) - worldToBrush(brush, start);
    const Vector& d = step.brushOffset;
    // Compares squared lengths to spare the root: 0.0001 stands for a move of 0.01 units in brush
    // space.
    step.moved = d.X * d.X + d.Y * d.Y + d.Z * d.Z > 0.0001f;
    return step;
}

std::string vertexDragHint(const Vector& worldOffset) {
    const Vector& w = worldOffset;
    const float length = std::sqrt(w.X * w.X + w.Y * w.Y + w.Z * w.Z);
    // U+F22F (move) and U+F291 (length) of the icon font.
    return "\xEF\x88\xAF  " + formatTenths(w.X) + ", " + formatTenths(w.Y) + ", " + formatTenths(w.Z) +
           "   \xEF\x8A\x91 " + formatTenths(length);
}

size_t nextOverlapIndex(std::span<const Component> hits, const Component& selected) {
    for (size_t k = 0; k < hits.size(); ++k) {
        const Component& hit = hits[k];
        // Also keeps selected[i] below within its bounds.
        if (hit.size() != selected.size()) continue;
        bool equal = true;
        for (size_t i = 0; i < hit.size() && equal; ++i)
            equal = hit[i].X == selected[i].X && hit[i].Y == selected[i].Y && hit[i].Z == selected[i].Z;
        // With three hits, a match at 2 gives 3 % 3 = 0, the first again.
        if (equal) return (k + 1) % hits.size();
    }
    return 0;
}

void clipMarkerItems(DrawItems& items, std::span<const ImVec2> pixels, ImVec2 size) {
    for (size_t i = 0; i < pixels.size(); ++i) {
        const ImVec2 p = pixels[i];
        items.push_back({DrawItem::Shape::FilledCircle, {p}, kClipMarkerColour, 4.0f, 0.0f, {}});
        items.push_back({DrawItem::Shape::Text, {ImVec2(p.x + 6, p.y - 14)}, kClipMarkerColour, 1.0f, 0.0f,
                         std::to_string(i + 1)});
    }
    if (pixels.size() < 2) return;
    const ImVec2 p1 = pixels[0], p2 = pixels[1];
    const ImVec2 d(p2.x - p1.x, p2.y - p1.y);
    const float length = std::sqrt(d.x * d.x + d.y * d.y);
    // Keeps the division below away from zero; the negated form also returns when the length is
    // NaN.
    if (!(length > 0.5f)) return;
    // Makes each extension as long as width plus height, which is at least the pane's diagonal. In
    // a 300 by 100 pane with markers 50 pixels apart, k is 8 and the line runs 400 pixels past
    // each marker.
    const float k = (size.x + size.y) / length;
    items.push_back({DrawItem::Shape::Line,
                     {ImVec2(p1.x - d.x * k, p1.y - d.y * k), ImVec2(p2.x + d.x * k, p2.y + d.y * k)},
                     kClipLineColour, 1.0f, 0.0f, {}});
}

} // namespace vc::editor
