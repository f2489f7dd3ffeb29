#pragma once

// The pure arithmetic of the actor tools in the panes: rotators from and to
// the gizmo's axes, the matrix handed to the gizmo, what a changed matrix
// does to the selection, and the hit radius of a right click in the
// perspective pane.

#include "editor/app/gizmo.h"
#include "editor/brush/brush_components.h"
#include "editor/brush/component_gizmo.h"
#include "engine/core/math_types.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vc::editor {

// The rotator whose axes these are, each angle rounded to the nearest unit
// (halves away from zero).
Rotator axesToRotator(const Vector& x, const Vector& y, const Vector& z);
// B - A per component, folded to -32768..32767: the shorter way round.
Rotator rotatorDelta(const Rotator& a, const Rotator& b);
// One rotator component as degrees with one decimal and a degree sign;
// 16384 -> "90°", 65535 -> "-0°".
std::string formatRotatorDegrees(std::int32_t component);

// The gizmo's model matrix of an actor; in the scale kind the axes are
// stretched by the absolute scale components.
GizmoMatrix actorModelMatrix(const Vector& location, const Rotator& rotation, GizmoKind kind, const Vector& scale);

// What one changed gizmo matrix does to the selection, relative to the
// primary actor's values before the change.
struct GizmoChange {
    // Added to every selected actor's Location.
    Vector move;
    // Scale kind: brushes scale per axis, other actors by `uniform`.
    bool scaled = false;
    Vector axisFactors{1, 1, 1};
    float uniform = 1;
    // Rotate kind: added to every selected actor's Rotation.
    bool rotated = false;
    Rotator turn;
};
// `snap` snaps the new location in the move kind (the grid's snapping).
GizmoChange gizmoChange(GizmoKind kind, const GizmoMatrix& matrix, const Vector& location, const Rotator& rotation,
                        const Vector& scale, Vector (*snap)(const Vector&));

// The gizmo's operation for the kind: rotation (snapped by the rotation grid
// when rotation snapping is on) and scale in the actor's own axes, moves in
// the world's.
ComponentGizmoSetup actorGizmoSetup(GizmoKind kind);

// The text next to the mouse while dragging: the turn since the press in
// degrees, the scale, or the move since the press and its length.
std::string actorGizmoHint(GizmoKind kind, const Vector& startLocation, const Vector& location,
                           const Rotator& startRotation, const Rotator& rotation, const Vector& scale);

// The squared pixel radius within which a right click in the perspective
// pane hits an actor whose icon radius on screen is `radius`: 16 pixels at
// least, 48 at most.
float contextHitRadiusSquared(float radius);

// One entry of the View menu's "Perspective Gizmo" submenu.
struct GizmoMenuEntry {
    std::string label;
    std::string shortcut;
    GizmoKind kind = GizmoKind::Off;
    bool checked = false;
    bool enabled = true;
};
// Off, Move, Rotate, Scale and Extrude; the current kind checked, Extrude
// enabled in face mode alone.
std::vector<GizmoMenuEntry> gizmoMenuEntries(GizmoKind current, EditMode mode);

} // namespace vc::editor
