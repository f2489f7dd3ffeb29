// The perspective pane: the level rendered into the pane's target, the
// overlays over it, and the mouse and keys turned into camera movement,
// picking and the right-click handler.

#include "editor/app/editor.h"
#include "editor/app/viewport_gui.h"
#include "editor/brush/mode_controls.h"
#include "engine/render/scene_renderer.h"

#include <algorithm>
#include <cstdio>

namespace vc::editor {

// Draws a perspective pane and handles its input, with perspectiveWindow as the driver. It opens
// the window, stores the image rectangle, renders the level into viewTarget, shows that texture
// and lays lines, gizmos and caption over it. Only then are clicks read, because the gizmo and the
// toolbar must first say whether they took the mouse. The current pane, window title, rectangle
// key, camera and target are working state of the editor that has to be set for this pane before
// the call.
std::string Editor::perspectiveCaption() const {
    // snprintf stops at 159 characters and a terminator, so an overlong caption is cut rather than
    // overrunning the buffer.
    char caption[160];
    std::snprintf(caption, sizeof caption, "%s  %.0f %.0f %.0f  speed %.0f%s",
                  SceneRenderer::renderModeName(currentRenderMode), double(cameraLocation.X),
                  double(cameraLocation.Y), double(cameraLocation.Z), double(cameraSpeed),
                  surfaceMode ? "  surface mode" : "");
    return caption;
}

void Editor::drawPerspectiveOverlays(LineSink& sink, ImVec2 pos, ImVec2 size) {
    const CameraView view = cameraView(pos, size);
    // The selected actor is left out of this pass because the block below draws it separately.
    if (currentRenderMode == 1) {
        for (UObject* actor : actors)
            if (actor != selectedActor && isBrushActor(actor))
                drawSegments(sink, view, cachedBrushPolygons(actor), brushColor(actor), kPerspectiveThickness);
    }
    drawPathLinksPerspective(sink, pos, size);
    if (selectedActor) {
        if (isBrushActor(selectedActor)) {
            for (const Segment& segment : brushWorldPolygons(selectedActor))
                projectSegment(sink, segment.a, segment.b, pos, size);
        } else {
            drawActorCylinder(sink, selectedActor, pos, size);
        }
    }
    drawSelectedSurfaces(sink, pos, size);
    drawSelectionOutlines(sink, pos, size);
    // Outside object mode the active brush is outlined even when it is not selected; if it is the
    // selected actor, it was already drawn above.
    if (editMode != EditMode::Object) {
        UObject* brush = activeBrush();
        if (brush && brush != selectedActor) {
            const LineColour colour = brushColor(brush);
            for (const Segment& segment : brushWorldPolygons(brush))
                projectSegmentToScreen(sink, segment.a, segment.b, pos, size, colour);
        }
    }
}

void Editor::perspectiveWindow(ImVec2 corner, ImVec2 size) {
    beginPaneWindow(paneWindowTitle, corner, size);
    viewMenu(std::int32_t(currentPane));
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // surfaceVerb later casts its ray through this stored rectangle, so it has to match the image
    // on screen.
    perspectiveViewRect = {pos, avail};
    paneRects[paneRectKey] = {pos, avail};

    // Fractions are dropped and the size is at least 1, so a pane squeezed to nothing still asks
    // for a 1 by 1 target.
    const int32_t width = std::max(int32_t(avail.x), 1), height = std::max(int32_t(avail.y), 1);
    renderPerspectiveScene(width, height);
    // The GL image is stored bottom row first.
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(viewTarget.colorTexture)),
                 ImVec2(float(width), float(height)), ImVec2(0, 1), ImVec2(1, 0));
    const bool hovered = ImGui::IsItemHovered();

    DrawListSink sink(ImGui::GetWindowDrawList());
    drawPerspectiveOverlays(sink, pos, avail);
    bool gizmoUsesMouse = false;
    if (editMode != EditMode::Object) {
        // Hover first, so the overlay shows it; then the gizmo, which may take the click.
        std::vector<Vector> hover;
        if (hovered && !brushDrag.componentDragging) hover = hoveredComponent(ImGui::GetIO().MousePos);
        drawComponentsPerspective(ImGui::GetWindowDrawList(), perspectiveProjection(), hover, true);
        gizmoUsesMouse = componentGizmo(pos, avail);
    } else {
        gizmoUsesMouse = actorGizmo(pos, avail);
    }
    sink.text(ImVec2(pos.x + 6, pos.y + 4), LineColour{255, 255, 255, 220}, perspectiveCaption());

    const bool toolbarUsesMouse = drawModeToolbar(pos);
    if (hovered && !toolbarUsesMouse) {
        const ImGuiIO& io = ImGui::GetIO();
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left, false) && !gizmoUsesMouse) {
            if (editMode != EditMode::Object) {
                pickPerspectiveComponent(io.MousePos, pos, avail, io.KeyCtrl);
            } else if (surfaceMode || io.KeyShift) {
                // Without Ctrl the old selection goes before the pick, so a click that hits no
                // surface leaves it empty. With Ctrl surfaces only accumulate.
                if (!io.KeyCtrl) selectedSurfaces.clear();
                const int32_t surface = pickSurface(viewRay(io.MousePos, pos, avail));
                if (surface >= 0) selectedSurfaces.insert(surface);
                statusText = "selected " + std::to_string(selectedSurfaces.size()) + " surfaces";
            } else {
                clickSelect(pickActor(io.MousePos, pos, avail), io.KeyCtrl);
            }
        }
        applyCameraControls(cameraInputFromGui());
        // The right button also drags, so its release counts as a click only if the mouse never
        // strayed 4 pixels or more: 3 pixels gives 9, below 16, while 5 gives 25.
        if (ImGui::IsMouseReleased(ImGuiMouseButton_Right) && io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Right] < 16)
            perspectiveContextClick(io.MousePos, pos, avail);
    }
    // Kept outside the hover test, since a mouse over an open popup no longer hovers the image.
    drawSurfacePopup();
    drawSelectionPopup();
    endPaneWindow();
}

} // namespace vc::editor
