// The one record of a drag of the selected actors, shared by the
// orthographic panes and the actor gizmo: its begin, the check that it still
// moves what it began with, and its end, which never commits or cancels a
// step another command opened.

#include "editor/panels/actor_drag.h"

#include "editor/app/editor.h"
#include "editor/geometry/brush_transform.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <imgui.h>

namespace vc::editor {
namespace {

bool same(const Vector& a, const Vector& b) {
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}

bool same(const Rotator& a, const Rotator& b) {
    return a.Pitch == b.Pitch && a.Yaw == b.Yaw && a.Roll == b.Roll;
}

} // namespace

void Editor::beginActorDrag(bool byGizmo, const std::string& label) {
    if (draggingActors || gizmoDragging) endActorDrag(false);
    ActorDrag drag;
    drag.primary = primaryActor;
    for (UObject* actor : selectedActors())
        drag.places.push_back({actor, readField<Vector>(actor, offsets::Actor::Location),
                               readField<Rotator>(actor, offsets::Actor::Rotation), gizmoScale(actor)});
    drag.mode = editMode;
    drag.gizmo = gizmoKind;
    // Another tool's open step is never dropped for a drag: the drag then records nothing of its own.
    if (!history.isOpen()) {
        history.begin(level, selectedActors(), label);
        drag.step = history.beginCount();
    }
    actorDrag = std::move(drag);
    draggingActors = !byGizmo;
    gizmoDragging = byGizmo;
    if (primaryActor && byGizmo)
        gizmoStartScale = gizmoScale(primaryActor);
    else if (primaryActor)
        dragStartLocation = readField<Vector>(primaryActor, offsets::Actor::Location);
}

bool Editor::actorDragIntact() const {
    const ActorDrag& drag = actorDrag;
    if (!(draggingActors || gizmoDragging) || primaryActor != drag.primary || editMode != drag.mode) return false;
    if (gizmoDragging && gizmoKind != drag.gizmo) return false;
    if (drag.step != 0 && (!history.isOpen() || history.beginCount() != drag.step)) return false;
    if (selection.size() != drag.places.size()) return false;
    for (const ActorPlace& place : drag.places)
        if (!selection.count(place.actor)) return false;
    return true;
}

void Editor::endActorDrag(bool keep) {
    if (!draggingActors && !gizmoDragging) return;
    ActorDrag drag = std::move(actorDrag);
    actorDrag = ActorDrag{};
    draggingActors = false;
    gizmoDragging = false;
    // Only the drag's own step, and only while it is still the open one.
    if (drag.step == 0 || !history.isOpen() || history.beginCount() != drag.step) return;
    bool moved = false;
    for (const ActorPlace& place : drag.places)
        moved = moved || !same(readField<Vector>(place.actor, offsets::Actor::Location), place.location) ||
                !same(readField<Rotator>(place.actor, offsets::Actor::Rotation), place.rotation) ||
                !same(gizmoScale(place.actor), place.scale);
    if (keep && moved) {
        for (const ActorPlace& place : drag.places)
            refreshMover(place.actor);
        history.commit();
        return;
    }
    for (const ActorPlace& place : drag.places) {
        writeField(place.actor, offsets::Actor::Location, place.location);
        writeField(place.actor, offsets::Actor::Rotation, place.rotation);
        if (isBrushActor(place.actor))
            setBrushMainScale(place.actor, place.scale);
        else
            writeField(place.actor, offsets::Actor::DrawScale, place.scale.X);
        brushPolygonCache.drop(place.actor);
    }
    history.cancel();
}

void Editor::checkActorDrag() {
    if (!draggingActors && !gizmoDragging) return;
    if (!actorDragIntact())
        endActorDrag(false);
    else if (draggingActors && !ImGui::IsMouseDown(ImGuiMouseButton_Left))
        endActorDrag(true);
}

} // namespace vc::editor
