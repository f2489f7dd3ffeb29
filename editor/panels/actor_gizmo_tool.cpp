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
namespace {

bool same(const Vector& a, const Vector& b) {
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}

bool same(const Rotator& a, const Rotator& b) {
    return a.Pitch == b.Pitch && a.Yaw == b.Yaw && a.Roll == b.Roll;
}

} // namespace

Vector Editor::gizmoScale(const UObject* actor) const {
    if (isBrushActor(actor)) return brushMainScale(actor);
    const float scale = readField<float>(actor, offsets::Actor::DrawScale);
    return {scale, scale, scale};
}

bool Editor::actorGizmo(ImVec2 corner, ImVec2 size) {
    if (gizmoKind == GizmoKind::Off || !primaryActor || !(size.x >= 2) || !(size.y >= 2)) {
        // A drag whose actor went away (deleted, undone) must not stay open.
        if (gizmoDragging) endGizmoDrag();
        return false;
    }
    UObject* actor = primaryActor;
    const Vector location = readField<Vector>(actor, offsets::Actor::Location);
    const Rotator rotation = readField<Rotator>(actor, offsets::Actor::Rotation);
    const Vector scale = gizmoScale(actor);
    GizmoMatrix matrix = actorModelMatrix(location, rotation, gizmoKind, scale);

    const auto [changed, inUse, over] = gizmoFrame(corner, size, actorGizmoSetup(gizmoKind), matrix);

    if (inUse && !gizmoDragging) {
        gizmoDragging = true;
        gizmoStartLocation = location;
        gizmoStartRotation = rotation;
        gizmoStartScale = scale;
        // Another tool's open step is left alone; the drag then records nothing of its own.
        gizmoDragStep = 0;
        if (!history.isOpen()) {
            const char* verb = gizmoKind == GizmoKind::Rotate  ? "Rotate "
                               : gizmoKind == GizmoKind::Scale ? "Scale "
                                                               : "Move ";
            history.begin(level, selectedActors(), verb + actor->name.toString());
            gizmoDragStep = history.beginCount();
        }
    }
    if (changed && gizmoDragging) {
        const GizmoChange change = gizmoChange(gizmoKind, matrix, location, rotation, scale, snapToGrid);
        moveSelectionBy(change.move);
        if (change.scaled) {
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
    if (gizmoDragging && inUse) {
        drawMouseHint(actorGizmoHint(gizmoKind, gizmoStartLocation,
                                     readField<Vector>(actor, offsets::Actor::Location), gizmoStartRotation,
                                     readField<Rotator>(actor, offsets::Actor::Rotation), gizmoScale(actor)));
        return true;
    }
    if (gizmoDragging) endGizmoDrag();
    return over;
}

void Editor::endGizmoDrag() {
    gizmoDragging = false;
    const std::uint64_t step = gizmoDragStep;
    gizmoDragStep = 0;
    // Only the step this drag opened is ended here, and only while it is still open.
    if (step == 0 || !history.isOpen() || history.beginCount() != step) return;
    UObject* actor = primaryActor;
    if (!actor || (same(readField<Vector>(actor, offsets::Actor::Location), gizmoStartLocation) &&
                   same(readField<Rotator>(actor, offsets::Actor::Rotation), gizmoStartRotation) &&
                   same(gizmoScale(actor), gizmoStartScale))) {
        history.cancel();
        return;
    }
    for (UObject* selected : selectedActors())
        refreshMover(selected);
    history.commit();
}

} // namespace vc::editor
