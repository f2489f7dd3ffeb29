// Brush editing in an orthographic pane: the right-click popup, the clip
// markers, the component overlay, and the pick and drag of components, whose
// arithmetic lives in ortho_vertex_edit.cpp.

#include "editor/app/editor.h"
#include "editor/app/grid_snap.h"
#include "editor/app/main_menu.h"
#include "editor/brush/ortho_vertex_edit.h"
#include "editor/brush/overlay_items.h"
#include "editor/geometry/brush_edit.h"
#include "editor/geometry/brush_transform.h"
#include "editor/panels/panel_menus.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <imgui.h>

#include <cstdio>

namespace vc::editor {

namespace {

// Builds the command that places a clip marker, taking the depth coordinate from depthFrom. With a
// grid of 16, depth along Z and depthFrom.Z at 40, the point (13, 27, 5) gives "clipmarker 16 32
// 40" and then the axis.
std::string clipMarkerLine(Vector point, const Vector& depthFrom, int depth) {
    // Snapped on the pane's axes only: the depth is the brush's.
    point = snapToGrid(point);
    Vector from = depthFrom;
    axisOf(point, depth) = axisOf(from, depth);
    char line[160];
    std::snprintf(line, sizeof line, "clipmarker %g %g %g %d", double(point.X), double(point.Y), double(point.Z),
                  depth);
    return line;
}

} // namespace

// Uses the point and depth axis stored at the right click, so the entries keep their target while
// the mouse moves over the popup. The pivot entries depend on an active brush; the clip marker
// does not.
std::vector<MenuEntry> Editor::brushContextEntries() {
    const bool e = activeBrush() != nullptr;
    char point[96];
    std::snprintf(point, sizeof point, "%g %g %g", double(brushContextPoint.X), double(brushContextPoint.Y),
                  double(brushContextPoint.Z));
    const int depth = vertexContextDepth;
    std::vector<MenuEntry> entries = selectionContextEntries();
    MenuEntry line;
    line.kind = MenuEntry::Kind::Separator;
    entries.push_back(line);
    entries.push_back(commandEntry(*this, "Pivot Here", "", e, std::string("brush pivot ") + point));
    entries.push_back(commandEntry(*this, "Pivot Snapped", "", e, std::string("brush pivot ") + point + " snapped"));
    entries.push_back(commandEntry(*this, "Reset Pivot", "", e, "brush reset pivot"));
    // Passing the point as its own depth source keeps its depth coordinate unsnapped.
    entries.push_back(commandEntry(*this, "Add Clip Marker Here", "", true,
                                   clipMarkerLine(brushContextPoint, brushContextPoint, depth)));
    return entries;
}

// Runs one frame of brush editing for one pane: popup, overlays, then the click, then a running
// drag. A pick can therefore start a drag that is first updated in the same frame. The result is
// true only if a click placed a marker or started a drag.
bool Editor::brushEditOrtho(OrthoView& view, ImVec2 corner, ImVec2 size, bool hovered) {
    UObject* brush = activeBrush();
    UModel* model = brush ? geometry::brushModel(brush) : nullptr;
    // A model without polygons counts as none, because the drag code dereferences polys.
    if (model && !model->polys) model = nullptr;
    // With no brush the zero vector supplies the depth, so a clip marker lands at depth 0.
    const Vector location = brush ? readField<Vector>(brush, offsets::Actor::Location) : Vector{};
    const int depth = orthoDepthAxis(view);
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;
    const ScreenProjection project = orthoPaneProjection(view, corner, size);
    ImDrawList* list = ImGui::GetWindowDrawList();
    bool taken = false;

    // A right click that did not move the camera opens the popup.
    if (hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right) && io.MouseDragMaxDistanceSqr[1] < 16.0f) {
        // Stored because the popup lives on over later frames, when the mouse is elsewhere.
        brushContextPoint = orthoScreenToWorld(view, mouse, corner, size, location);
        vertexContextDepth = depth;
        ImGui::OpenPopup("brushEditContext");
    }
    if (ImGui::BeginPopup("brushEditContext")) {
        drawMenuEntries("brushEditContext", brushContextEntries());
        ImGui::EndPopup();
    }

    if (editMode != EditMode::Object && model) {
        std::vector<Vector> highlight;
        // No hover highlight during a drag, when the mouse is moving components rather than
        // choosing one.
        if (hovered && !brushDrag.vertexDragging) {
            const std::vector<Component> found = componentsAt(project, mouse, false);
            if (!found.empty())
                for (const Vector& p : found.front()) highlight.push_back(brushToWorld(brush, p));
        }
        drawComponentsPerspective(list, project, highlight, false);
    }
    drawBrushDimensionsOrtho(list, view, corner, size);

    std::vector<ImVec2> markerPixels;
    for (const Vector& marker : clipMarkers)
        markerPixels.push_back(orthoToScreen(view, marker, corner, size));
    DrawItems markerItems;
    clipMarkerItems(markerItems, markerPixels, size);
    issueDrawItems(list, markerItems);

    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left, false)) {
        // Clip mode comes first: while it is on, a left click places a marker and never picks a
        // component.
        if (clipMode) {
            command(clipMarkerLine(orthoScreenToWorld(view, mouse, corner, size, location), location, depth));
            taken = true;
        } else if (editMode != EditMode::Object && model && !history.isOpen()) {
            taken = pickOrthoComponent(view, brush, project, mouse, io.KeyCtrl);
        }
    }

    // Compares addresses so that only the pane where the drag began advances it; otherwise each
    // pane would add the same mouse movement again. The view must stay at its address during the
    // drag.
    if (brushDrag.vertexDragging && vertexDragView == &view) {
        // A drag whose brush, model or step went away ends here, before it
        // writes into whatever brush is active now.
        if (!brushDragIntact())
            endBrushDrag(false);
        else
            updateOrthoDrag(view, brush, *model);
    }
    return taken;
}

// Handles the press: chooses a component, updates the selection and opens a drag. A sole selected
// component under the mouse is preferred to a nearer one, so pressing on it can drag it. Returns
// false on a miss or when the drag cannot begin.
bool Editor::pickOrthoComponent(const OrthoView& view, UObject* brush, const ScreenProjection& project,
                                ImVec2 mouse, bool ctrl) {
    vertexPickHits = componentsAt(project, mouse, false);
    if (vertexPickHits.empty()) {
        // A miss with Ctrl held keeps the selection, so a slip while adding components loses
        // nothing.
        if (!ctrl) componentSelection.clear();
        return false;
    }
    const Component* target = &vertexPickHits.front();
    bool matched = false;
    if (componentSelection.size() == 1)
        for (const Component& hit : vertexPickHits)
            if (sameVertexSet(hit, componentSelection.front())) {
                target = &hit;
                matched = true;
                break;
            }
    // Only armed here. Whether this press is a click or a drag is known at release, where
    // updateOrthoDrag does the cycling.
    vertexPickCycle = matched && !ctrl && vertexPickHits.size() >= 2;
    const Component picked = *target;
    toggleComponentSelection(picked, ctrl);
    if (!beginBrushDrag(false, "Vertex edit")) return false;
    vertexDragView = &view;
    // The component's first vertex anchors the drag; the offset is measured from here to
    // vertexDragPoint.
    vertexDragStart = brushToWorld(brush, picked.front());
    vertexDragPoint = vertexDragStart;
    return true;
}

// Redoes the whole move from the snapshot every frame instead of adding to the last one. If the
// offset reads 16 and then 32, the vertices end 32 from the start, not 48.
void Editor::updateOrthoDrag(const OrthoView& view, UObject* brush, UModel& model) {
    const ImGuiIO& io = ImGui::GetIO();
    vertexDragPoint = followMouse(view, vertexDragPoint, io.MouseDelta);
    const OrthoDragStep step = orthoDragStep(brush, view, vertexDragPoint, vertexDragStart);
    // These are still the positions from before the drag, since the selection is shifted only at
    // release. They match vertices only once the snapshot is back, so the restore must come before
    // the move.
    const std::vector<Vector> points = selectedComponentPoints();
    model.polys->polys = brushDrag.vertexDragPolys;
    geometry::moveMatchingVertices(model, points, step.brushOffset);
    // The cached polygons no longer match the model after the edit.
    brushPolygonCache.drop(brush);
    if (step.moved) drawMouseHint(vertexDragHint(step.worldOffset));
    // Everything below happens once, at release.
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) return;

    if (step.moved) {
        geometry::fixupPolys(model);
        // The selection stores positions, so it must move with the vertices or the next drag would
        // match nothing: X 64 moved by 16 becomes 80.
        for (Component& component : componentSelection)
            for (Vector& p : component) p = {p.X + step.brushOffset.X, p.Y + step.brushOffset.Y,
                                             p.Z + step.brushOffset.Z};
        endBrushDrag(true);
        statusText = "moved " + std::to_string(points.size()) + " brush vertices";
    } else {
        // Puts the snapshot back and leaves no step.
        endBrushDrag(false);
        // A press released without movement was a click, so it moves on to the next overlapping
        // component. The status counts from 1: index 1 of three hits reads "cycled to 2 of 3".
        if (vertexPickCycle && !vertexPickHits.empty()) {
            const size_t next = componentSelection.empty()
                                    ? 0
                                    : nextOverlapIndex(vertexPickHits, componentSelection.front());
            componentSelection = {vertexPickHits[next]};
            statusText = "cycled to " + std::to_string(next + 1) + " of " + std::to_string(vertexPickHits.size()) +
                         " overlapping";
        }
    }
    // Cleared on both paths, so no pane goes on with a finished drag.
    vertexPickCycle = false;
    vertexDragView = nullptr;
}

} // namespace vc::editor
