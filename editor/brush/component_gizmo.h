#pragma once

// The window-free pieces of the component gizmo: how the gizmo kind and the
// edit mode choose the gizmo's operation, and the hint shown while dragging.

#include "editor/app/gizmo.h"
#include "editor/brush/brush_components.h"

#include <string>

namespace vc::editor {

struct ComponentGizmoSetup {
    GizmoOperation operation = GizmoOperation::Translate;
    GizmoSpace space = GizmoSpace::World;
    // Degrees; 0 for none.
    float snap = 0;
};

// Extrude along the face frame's Z in face mode, otherwise a world-space
// move, rotation (snapped by the rotation grid's yaw step when rotation
// snapping is on) or scale.
ComponentGizmoSetup componentGizmoSetup(GizmoKind kind, bool extrude);

// The icon, two blanks and the live values: the distance when extruding, the
// angle of the matrix's rotation, its three column lengths, or the move and
// its length.
std::string componentGizmoHint(GizmoKind kind, bool extrude, const GizmoMatrix& matrix, const Vector& move,
                               float distance);

} // namespace vc::editor
