// The orthographic panes (Top, Front, Side): grid, level edges, brushes,
// links and actors drawn on the GUI's draw list; zoom, pan, clicks and the
// drag of the selected actors with grid snapping.

#include "editor/app/editor.h"
#include "editor/app/grid_snap.h"
#include "editor/app/viewport_gui.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vc::editor {
namespace {

// Draws one orthographic view through a LineSink and turns mouse input on its canvas into zoom,
// pan, picks and drags. orthoWindow opens the pane, records its rectangle, lets drawOrthoContents
// paint from the background up, and handles input last. World and screen are tied by the view's
// centre, zoom and sign, so drawing and dragging must use the same mapping. Across frames a drag
// lives in dragLocation, which dragSelectedActors advances and snaps.
constexpr LineColour kPaneBackground{20, 20, 24, 255};
constexpr LineColour kGridMajor{70, 70, 80, 255};
constexpr LineColour kGridMinor{40, 40, 48, 255};
constexpr LineColour kEdgeColour{150, 150, 150, 255};
constexpr LineColour kMarkerColour{255, 90, 90, 255};
constexpr LineColour kCaptionColour{255, 255, 255, 220};
// More lines than any pane can show apart: a centre too far out for its
// steps to tell apart draws no grid.
constexpr double kMaxGridLines = 65536;

// The grid lines of one axis: world coordinate of each, from the first
// multiple of `spacing` at or below `low` through `high`.
template <typename Draw> void gridLines(double low, double high, double spacing, Draw draw) {
    // Lines are counted by index, so rounding does not build up as it would by adding spacing
    // repeatedly. From -100 to 300 with spacing 128, first is -1 and count is 4, giving -128, 0,
    // 128 and 256.
    const double first = std::floor(low / spacing);
    const double count = std::floor(high / spacing) - first + 1;
    // The negated test also turns away a NaN count, which a plain count <= 0 would let through.
    if (!(count > 0) || count > kMaxGridLines) return;
    for (double i = 0; i < count; ++i) {
        const double at = (first + i) * spacing;
        // Every eighth line is major: with spacing 256 these are the multiples of 2048, zero
        // included.
        draw(float(at), std::fmod(std::fabs(at), 8 * spacing) < 0.5 ? kGridMajor : kGridMinor);
    }
}

} // namespace

float gridSpacing(float zoom) {
    float spacing = 128.0f;
    while (zoom * spacing < 12.0f)
        spacing *= 2.0f;
    return spacing;
}

void clampOrthoZoom(OrthoView& view) {
    // Written as a negated comparison so that a NaN zoom also becomes the minimum.
    if (!(view.zoom >= kMinOrthoZoom)) view.zoom = kMinOrthoZoom;
    if (view.zoom > kMaxOrthoZoom) view.zoom = kMaxOrthoZoom;
}

void Editor::drawOrthoContents(LineSink& sink, OrthoView& view, ImVec2 pos, ImVec2 size) {
    clampOrthoZoom(view);
    const float zoom = view.zoom;
    const ImVec2 end(pos.x + size.x, pos.y + size.y);
    sink.fillRect(pos, end, kPaneBackground);

    const double spacing = gridSpacing(zoom);
    // Half the pane's extent in world units: 800 pixels across at zoom 0.08 reach 5000 units
    // either side of the centre.
    const double hw = size.x / 2 / zoom, hh = size.y / 2 / zoom;
    gridLines(view.centreU - hw, view.centreU + hw, spacing, [&](float u, LineColour colour) {
        const float x = pos.x + size.x / 2 + zoom * (u - view.centreU);
        sink.line(ImVec2(x, pos.y), ImVec2(x, end.y), colour, 1.0f);
    });
    gridLines(view.centreV - hh, view.centreV + hh, spacing, [&](float v, LineColour colour) {
        const float y = pos.y + size.y / 2 + (v - view.centreV) * zoom * view.sign;
        sink.line(ImVec2(pos.x, y), ImVec2(end.x, y), colour, 1.0f);
    });

    for (const Segment& edge : levelEdges) {
        Vector a = edge.a, b = edge.b;
        if (!zClipAccepts(view, a, b)) continue;
        const ImVec2 pa = orthoToScreen(view, a, pos, size), pb = orthoToScreen(view, b, pos, size);
        // Skips an edge only when both ends lie beyond the same side. One that passes a corner
        // outside the pane still gets through and is left to the clip rectangle.
        if ((pa.x < pos.x && pb.x < pos.x) || (pa.x > end.x && pb.x > end.x) || (pa.y < pos.y && pb.y < pos.y) ||
            (pa.y > end.y && pb.y > end.y))
            continue;
        sink.line(pa, pb, kEdgeColour, 1.0f);
    }

    for (UObject* actor : actors) {
        if (!isBrushActor(actor) || isHiddenInView(actor, view)) continue;
        const LineColour colour = isSelected(actor) ? kSelectedColour : brushColor(actor);
        for (const Segment& segment : cachedBrushPolygons(actor)) {
            Vector a = segment.a, b = segment.b;
            if (!zClipAccepts(view, a, b)) continue;
            sink.line(orthoToScreen(view, a, pos, size), orthoToScreen(view, b, pos, size), colour, 1.0f);
        }
    }

    drawPathLinksOrtho(sink, view, pos, size);

    // Other actors come after brushes and links so that their markers stay on top.
    for (UObject* actor : actors) {
        if (!actor || isBrushActor(actor) || isHiddenInView(actor, view)) continue;
        const ImVec2 p = orthoToScreen(view, readField<Vector>(actor, offsets::Actor::Location), pos, size);
        // Tests the actor's centre alone, so an icon or collision circle goes with it once the
        // centre leaves the pane. A NaN position fails the test too.
        if (!(p.x >= pos.x && p.x <= end.x && p.y >= pos.y && p.y <= end.y)) continue;
        const bool icon = drawActorIcon(sink, actor, p, zoom);
        if (isSelected(actor)) {
            if (!icon) sink.fillRect(ImVec2(p.x - 4, p.y - 4), ImVec2(p.x + 4, p.y + 4), kSelectedColour);
            // The circle appears only above 3 pixels: at zoom 0.08 a collision radius of 40 gives
            // 3.2 and is drawn, one of 30 gives 2.4 and is not.
            const float radius = readField<float>(actor, offsets::Actor::CollisionRadius) * zoom;
            if (radius > 3) sink.circle(p, radius, kSelectedColour, 1.0f);
        } else if (!icon) {
            sink.fillRect(ImVec2(p.x - 2, p.y - 2), ImVec2(p.x + 2, p.y + 2), kMarkerColour);
        }
    }

    char caption[96];
    std::snprintf(caption, sizeof caption, "%s  %.0f %.0f", view.name.c_str(), double(view.centreU),
                  double(view.centreV));
    sink.text(ImVec2(pos.x + 6, pos.y + 4), kCaptionColour, caption);
}

// Relies on drawPanes having set currentPane, paneWindowTitle and paneRectKey for this pane just
// before the call.
void Editor::orthoWindow(OrthoView& view, ImVec2 corner, ImVec2 size) {
    beginPaneWindow(paneWindowTitle, corner, size);
    viewMenu(std::int32_t(currentPane));
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImVec2 avail = ImGui::GetContentRegionAvail();
    // ImGui asserts on an invisible button of zero size, so a squeezed pane keeps at least one
    // pixel each way.
    avail.x = std::max(avail.x, 1.0f);
    avail.y = std::max(avail.y, 1.0f);
    paneRects[paneRectKey] = {pos, avail};

    // Claims both mouse buttons for the canvas. The item stays active while a button is held, so a
    // pan or drag carries on after the pointer leaves the pane.
    ImGui::InvisibleButton("canvas", avail, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PushClipRect(pos, ImVec2(pos.x + avail.x, pos.y + avail.y), true);
    DrawListSink sink(list);
    drawOrthoContents(sink, view, pos, avail);
    // Runs inside the clip rectangle and before picking: a click it uses must not also select or
    // drag an actor below.
    const bool brushUsedClick = brushEditOrtho(view, pos, avail, hovered);
    list->PopClipRect();

    const ImGuiIO& io = ImGui::GetIO();
    if (hovered) {
        applyOrthoControls(view, {.wheel = io.MouseWheel, .hovered = true});
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left, false) && !brushUsedClick)
            beginOrthoDrag(view, pickActorOrtho(view, io.MousePos, pos, avail));
    }
    if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Right, 0.0f))
        applyOrthoControls(view, {.panning = true, .mouseDelta = io.MouseDelta});
    // A press alone moves nothing, not even onto the grid: the drag follows
    // the mouse only once it has left the point of the press.
    if (active && draggingActors && actorDragIntact() && ImGui::IsMouseDown(ImGuiMouseButton_Left) &&
        io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] > 0.0f)
        dragSelectedActors(view, io.MouseDelta);
    boxSelectOrtho(view, pos, avail);
    orthoContextClick(view, pos, avail, hovered);
    endPaneWindow();
}

void Editor::dragSelectedActors(const OrthoView& view, ImVec2 mouseDelta) {
    if (!selectedActor) return;
    // Movement builds up in the unsnapped dragLocation. At zoom 0.08 one pixel adds 12.5 units;
    // starting again from the snapped actor each frame would lose movements too small to reach the
    // next grid point.
    axisOf(dragLocation, view.axisU) += mouseDelta.x / view.zoom;
    axisOf(dragLocation, view.axisV) += mouseDelta.y / view.zoom * view.sign;
    const Vector snapped = snapToGrid(dragLocation);
    const Vector at = readField<Vector>(selectedActor, offsets::Actor::Location);
    // The offset is measured from selectedActor alone and handed on once for the whole selection,
    // so that actor sets the snapping for the others.
    moveSelectionBy({snapped.X - at.X, snapped.Y - at.Y, snapped.Z - at.Z});
}

} // namespace vc::editor
