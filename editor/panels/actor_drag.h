#pragma once

// A drag of the selected actors, by the orthographic panes or by the actor
// gizmo: what it moves, where each actor stood at the press, and the undo
// step it opened. Another command may change the selection, the edit mode or
// the open step under a running drag; the drag then ends itself without
// touching what is not its own.

#include "editor/brush/brush_components.h"
#include "engine/core/math_types.h"

#include <cstdint>
#include <vector>

namespace vc {
class UObject;
}

namespace vc::editor {

// Where an actor stood when a drag began; `scale` as the gizmo works on it.
struct ActorPlace {
    UObject* actor = nullptr;
    Vector location;
    Rotator rotation;
    Vector scale;
};

// Whether a drag runs, and whose, is the editor's `draggingActors` (the
// panes') or `gizmoDragging` (the gizmo's).
struct ActorDrag {
    UObject* primary = nullptr;
    // The selection at the press, each once.
    std::vector<ActorPlace> places;
    EditMode mode = EditMode::Object;
    GizmoKind gizmo = GizmoKind::Move;
    // The history's begin count after opening the drag's step; 0 when
    // another step was open and the drag opened none.
    std::uint64_t step = 0;
};

} // namespace vc::editor
