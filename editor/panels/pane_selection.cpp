// The actor-selection steps the panes call: a press in an orthographic pane
// (select, start an actor drag or a box), the box itself, the right clicks of
// both kinds of pane and the outlines of the other selected actors.

#include "editor/panels/pane_selection.h"

#include "editor/app/editor.h"
#include "editor/app/viewport_overlays.h"
#include "editor/panels/actor_gizmo.h"
#include "editor/panels/actor_selection.h"
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace vc::editor {
namespace {

using vector_ops::dot;
using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;

// The low alpha lets the actors under the box show through.
constexpr LineColour kBoxFill{255, 255, 0, 40};
constexpr LineColour kBoxOutline{255, 255, 0, 200};

ImU32 packed(LineColour c) {
    return IM_COL32(c.r, c.g, c.b, c.a);
}

// A right click that was no drag of the camera: released in this frame after
// moving less than 4 pixels.
bool stillRightClick() {
    return ImGui::IsMouseReleased(ImGuiMouseButton_Right) &&
           ImGui::GetIO().MouseDragMaxDistanceSqr[ImGuiMouseButton_Right] < 16;
}

} // namespace

// Scans the whole list once, with `best` shrinking to the depth of each hit, so a later actor must
// be strictly nearer to replace an earlier one. At equal depth the earlier actor stays.
UObject* nearestContextActor(const std::vector<UObject*>& actors, const CameraView& view, float focal, ImVec2 mouse,
                             float maxDepth) {
    UObject* candidate = nullptr;
    float best = maxDepth;
    for (UObject* actor : actors) {
        if (!actor || isBrushActor(actor) || isHiddenActor(actor)) continue;
        Vector at;
        if (!view.toView(readField<Vector>(actor, offsets::Actor::Location), at) || !(at.Z < best)) continue;
        // The collision radius in pixels at that depth: focal 400, radius 20 and depth 100 give
        // 80.
        const float radius = focal * readField<float>(actor, offsets::Actor::CollisionRadius) / at.Z;
        const ImVec2 p = view.toScreen(at);
        const float dx = p.x - mouse.x, dy = p.y - mouse.y;
        if (dx * dx + dy * dy < contextHitRadiusSquared(radius)) {
            candidate = actor;
            best = at.Z;
        }
    }
    return candidate;
}

// Decides what a left press in an orthographic pane starts. Ctrl on an actor toggles it and starts
// no drag; a plain press on an actor drags the selection; a press on empty space starts a box that
// boxSelectOrtho carries on in later frames.
void Editor::beginOrthoDrag(OrthoView& view, UObject* actor) {
    const ImGuiIO& io = ImGui::GetIO();
    if (actor && io.KeyCtrl) {
        toggleSelected(actor);
        return;
    }
    if (actor) {
        if (isSelected(actor)) {
            // Pressing an actor that is already selected keeps the whole selection, so that the
            // group can be dragged together. It just becomes the primary one, and the change is
            // flagged by hand since no selection method is called.
            primaryActor = actor;
            selectionChanged = true;
        } else {
            selectActor(actor);
        }
        dragLocation = readField<Vector>(actor, offsets::Actor::Location);
        // Counted after the selection has settled, because the count picks the wording: "Move "
        // and the actor's name for one, "Move 3 actors" for three.
        const size_t moved = selectedActors().size();
        beginActorDrag(false, moved <= 1 ? "Move " + actor->name.toString()
                                         : "Move " + std::to_string(moved) + " actors");
        return;
    }
    // Ctrl keeps the old selection so that the box can add to it.
    if (!io.KeyCtrl) setSelection({});
    boxSelecting = true;
    // Ties the box to the pane it began in, by address, so the view must stay in place until the
    // button is released.
    boxSelectView = &view;
    boxSelectStart = io.MousePos;
}

// Draws the box while the left button is held and selects when it is released. Other panes return
// at once, as the box belongs to the view stored by beginOrthoDrag.
void Editor::boxSelectOrtho(OrthoView& view, ImVec2 corner, ImVec2 size) {
    if (!boxSelecting || boxSelectView != &view) return;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The corners are sorted because the drag may go in any direction from its start.
    const ImVec2 low(std::min(boxSelectStart.x, mouse.x), std::min(boxSelectStart.y, mouse.y));
    const ImVec2 high(std::max(boxSelectStart.x, mouse.x), std::max(boxSelectStart.y, mouse.y));
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(low, high, packed(kBoxFill));
    list->AddRect(low, high, packed(kBoxOutline), 0.0f, 0, 1.0f);
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) return;

    boxSelecting = false;
    boxSelectView = nullptr;
    // Under 4 pixels both ways counts as a click and selects nothing. A strip 2 pixels wide and 50
    // high still counts as a box.
    if (high.x - low.x < 4 && high.y - low.y < 4) return;
    // Ctrl is read at release here, separately from the reading made at the press.
    selectInBox(view, low, high, corner, size, ImGui::GetIO().KeyCtrl);
}

// Replaces the selection with the actors inside the box, or joins them to it when `add` is set.
// Without `add`, a box around nothing leaves nothing selected.
void Editor::selectInBox(const OrthoView& view, ImVec2 low, ImVec2 high, ImVec2 corner, ImVec2 size, bool add) {
    std::vector<UObject*> candidates;
    for (UObject* actor : actors)
        if (!isHiddenInView(actor, view)) candidates.push_back(actor);
    const Vector a = screenToOrtho(view, low, corner, size), b = screenToOrtho(view, high, corner, size);
    // Picks the world coordinate a pane axis stands for: with axisU 0 and axisV 2 the box is
    // compared in X and Z.
    const auto axis = [](const Vector& v, int index) { return index == 0 ? v.X : index == 1 ? v.Y : v.Z; };
    std::vector<UObject*> boxed = visibleActorsInBox(candidates, view.axisU, view.axisV, axis(a, view.axisU),
                                                     axis(a, view.axisV), axis(b, view.axisU), axis(b, view.axisV));
    if (add) {
        const std::vector<UObject*> kept = selectedActors();
        boxed.insert(boxed.end(), kept.begin(), kept.end());
    }
    setSelection(boxed);
}

void Editor::orthoContextClick(OrthoView& view, ImVec2 corner, ImVec2 size, bool hovered) {
    if (!hovered || !stillRightClick()) return;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    contextActor = pickActorOrtho(view, mouse, corner, size);
    // A right click on a selected actor leaves the group intact, so that the menu can act on all
    // of it.
    if (contextActor && !isSelected(contextActor)) selectActor(contextActor);
    contextPoint = screenToOrtho(view, mouse, corner, size, cameraLocation);
}

// Finds what lies under a right click and opens the fitting menu. The surface is picked first,
// because its distance limits the actor search: an actor beyond the surface can't be chosen. An
// actor in front of it wins over the surface.
void Editor::perspectiveContextClick(ImVec2 mouse, ImVec2 corner, ImVec2 size) {
    const CameraView view = cameraView(corner, size);
    const Vector origin = cameraLocation, direction = view.ray(mouse);
    const int32_t surface = pickSurface(direction);
    const UModel* model = level ? level->model : nullptr;
    // FLT_MAX stands for no surface. It stays when nothing was picked, an index is out of range or
    // the ray runs parallel to the plane, and it then leaves the actor search without a practical
    // limit.
    float distance = FLT_MAX;
    Vector normal;
    if (surface >= 0 && model && size_t(surface) < model->surfaces.size()) {
        const BspSurf& surf = model->surfaces[size_t(surface)];
        if (surf.base >= 0 && size_t(surf.base) < model->points.size() && surf.normal >= 0 &&
            size_t(surf.normal) < model->vectors.size()) {
            normal = model->vectors[size_t(surf.normal)];
            const float facing = dot(normal, direction);
            // A ray along the surface meets it nowhere ahead.
            if (facing != 0) distance = dot(model->points[size_t(surf.base)] - origin, normal) / facing;
        }
    }
    UObject* hit = nearestContextActor(actors, view, focalLength(cameraFov, size.x), mouse, distance);
    contextActor = hit;
    if (hit) {
        if (!isSelected(hit)) selectActor(hit);
        ImGui::OpenPopup("selectionContext");
        return;
    }
    if (distance != FLT_MAX) {
        // 48 units off the surface along its normal, so the point does not lie in the surface
        // itself. A hit on a floor at height 0 whose normal points up gives height 48.
        contextPoint = origin + direction * distance + normal * 48.0f;
        // A surface that is already selected keeps the others selected with it; a different one
        // replaces them all.
        if (!selectedSurfaces.count(surface)) selectedSurfaces = {surface};
        ImGui::OpenPopup("SurfacePopup");
        return;
    }
    // Neither actor nor surface was met, so a point 256 steps of the ray direction ahead of the
    // camera stands in.
    contextPoint = origin + direction * 256.0f;
    ImGui::OpenPopup("selectionContext");
}

// The primary actor is left out here. Brushes are drawn by the edges of their cached polygons,
// other actors by their collision cylinder.
void Editor::drawSelectionOutlines(LineSink& sink, ImVec2 corner, ImVec2 size) {
    for (UObject* actor : selectedActors()) {
        if (actor == primaryActor) continue;
        if (isBrushActor(actor)) {
            for (const Segment& segment : cachedBrushPolygons(actor))
                projectSegment(sink, segment.a, segment.b, corner, size);
        } else {
            drawActorCylinder(sink, actor, corner, size);
        }
    }
}

} // namespace vc::editor
