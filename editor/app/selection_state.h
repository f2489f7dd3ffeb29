#pragma once

// What the editor has selected: actors, surfaces and brush components, and
// the box and right-click state the panes select through. Part of the editor
// object (editor/app/editor.h); a file that only reads the selection can
// include this alone.

#include "engine/core/math_types.h"

#include <imgui.h>

#include <cstdint>
#include <set>
#include <unordered_set>
#include <vector>

namespace vc {
class UObject;
} // namespace vc

namespace vc::editor {

struct OrthoView;

struct SelectionState {
    SelectionState() = default;
    // The reference members below name this object's own members.
    SelectionState(const SelectionState&) = delete;
    SelectionState& operator=(const SelectionState&) = delete;

    UObject* selectedActor = nullptr;
    std::unordered_set<UObject*> selection;
    bool selectionChanged = false;
    std::set<std::int32_t> selectedSurfaces;
    // The remembered surface selection: written only by "polyselect memory set",
    // kept across rebuilds and levels.
    std::set<std::int32_t> surfaceMemory;
    // Selected vertices, edges or faces of the active brush, each as its
    // points in brush space.
    std::vector<std::vector<Vector>> componentSelection;
    bool surfaceMode = false;
    // The selection's own names for the two members above.
    UObject*& primaryActor = selectedActor;
    std::unordered_set<UObject*>& selectionSet = selection;
    // The actor the actor menus are about.
    UObject* contextActor = nullptr;

    // Box selection and right clicks (editor/panels).
    bool boxSelecting = false;
    // The pane's view the box began in: only that pane draws and ends it.
    const OrthoView* boxSelectView = nullptr;
    ImVec2 boxSelectStart{0, 0};
    // World point of the last right click, for the menus that add "here".
    Vector contextPoint;

    // The depth clip of the orthographic panes' selection and drawing.
    bool zClipEnabled = false;
    float zClipMin = -256.0f;
    float zClipMax = 256.0f;
};

} // namespace vc::editor
