// The component gizmo of the perspective pane and the camera matrices both
// gizmos hand to the gizmo layer.

#include "editor/app/editor.h"
#include "editor/app/gizmo.h"

namespace vc::editor {

void Editor::gizmoMatrices(ImVec2 size, GizmoMatrix& view, GizmoMatrix& projection) const {
    vc::editor::gizmoMatrices(perspectiveCamera(), size, view, projection);
}

} // namespace vc::editor
