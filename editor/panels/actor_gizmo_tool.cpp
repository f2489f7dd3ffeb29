// The perspective pane's gizmo on the primary selected actor in object mode:
// one drag moves, turns or scales the whole selection as one undo step.

#include "editor/app/editor.h"
#include "editor/app/grid_snap.h"
#include "editor/app/viewport_overlays.h"
#include "editor/brush/overlay_items.h"
#include "editor/geometry/brush_transform.h"
#include "editor/panels/actor_gizmo.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

namespace vc::editor {

// An actor that is no brush has one DrawScale, repeated on the three axes; endActorDrag can thus
// restore it from X alone.
Vector Editor::gizmoScale(const UObject* actor) const {
    if (isBrushActor(actor)) return brushMainScale(actor);
    const float scale = readField<float>(actor, offsets::Actor::DrawScale);
    return {scale, scale, scale};
}

// Runs one frame of the gizmo. The matrix is rebuilt from the actor's current fields on each call,
// so a change is relative to the previous frame and is applied once, not accumulated from the
// press. Returns true while a drag is in use, otherwise the over flag of gizmoFrame.
bool Editor::actorGizmo(ImVec2 corner, ImVec2 size) {
    // A drag whose actor, selection, mode, kind or step changed under it ends
    // before anything is applied to what is selected now.
    if (gizmoDragging && !actorDragIntact()) endActorDrag(false);
    // The negated comparisons also reject a size that is not a number. A drag that loses its gizmo
    // here is put back, not kept.
    if (gizmoKind == GizmoKind::Off || !primaryActor || !(size.x >= 2) || !(size.y >= 2)) {
        if (gizmoDragging) endActorDrag(false);
        return false;
    }
    UObject* actor = primaryActor;
    const Vector location = readField<Vector>(actor, offsets::Actor::Location);
    const Rotator rotation = readField<Rotator>(actor, offsets::Actor::Rotation);
    const Vector scale = gizmoScale(actor);
    GizmoMatrix matrix = actorModelMatrix(location, rotation, gizmoKind, scale);

    const auto [changed, inUse, over] = gizmoFrame(corner, size, actorGizmoSetup(gizmoKind), matrix);

    // The drag begins before this frame's change is applied, so the recorded places are those from
    // before its first movement. beginActorDrag sets gizmoDragging, which is why the flag is read
    // again afterwards.
    if (inUse && !gizmoDragging) {
        gizmoStartLocation = location;
        gizmoStartRotation = rotation;
        const char* verb = gizmoKind == GizmoKind::Rotate  ? "Rotate "
                           : gizmoKind == GizmoKind::Scale ? "Scale "
                                                           : "Move ";
        beginActorDrag(true, verb + actor->name.toString());
    }
    const bool dragging = gizmoDragging;
    if (changed && dragging) {
        const GizmoChange change = gizmoChange(gizmoKind, matrix, location, rotation, scale, snapToGrid);
        moveSelectionBy(change.move);
        if (change.scaled) {
            // With axis factors 1, 1.5, 1 a brush scaled 1, 2, 1 becomes 1, 3, 1, while another
            // actor's DrawScale of 0.8 takes the uniform 1.5 and becomes 1.2.
            for (UObject* selected : selectedActors()) {
                if (isBrushActor(selected)) {
                    const Vector s = brushMainScale(selected);
                    setBrushMainScale(selected, {s.X * change.axisFactors.X, s.Y * change.axisFactors.Y,
                                                 s.Z * change.axisFactors.Z});
                    brushPolygonCache.drop(selected);
                } else {
                    const float s = readField<float>(selected, offsets::Actor::DrawScale);
                    writeField(selected, offsets::Actor::DrawScale, s * change.uniform);
                }
            }
        }
        if (change.rotated) rotateSelectionBy(change.turn);
    }
    if (dragging && inUse) {
        // The fields are read again because the change above may have altered them since the start
        // of the call.
        drawMouseHint(actorGizmoHint(gizmoKind, gizmoStartLocation,
                                     readField<Vector>(actor, offsets::Actor::Location), gizmoStartRotation,
                                     readField<Rotator>(actor, offsets::Actor::Rotation), gizmoScale(actor)));
        return true;
    }
    // The release frame's change is already applied at this point. If nothing differs from the
    // recorded places, endActorDrag cancels its own step instead of committing it.
    if (dragging) endActorDrag(true);
    return over;
}

} // namespace vc::editor
