#pragma once

// The script workspace's windows: the Script Editor's open buffers, the class
// defaults window, and the class browser's menu and dialogs. Part of the
// editor object (editor/app/editor.h); a file that only works on these can
// include this alone.

#include "editor/workspace/script_colouring.h"

#include <imgui.h>

#include <array>
#include <cstdint>
#include <vector>

namespace vc {
class UClass;
} // namespace vc

namespace vc::editor {

struct WorkspaceState {
    // Script Editor and class defaults window (editor/panels).
    bool showScriptEditor = false;
    // Open buffers in the order of opening: the tab order.
    std::vector<ScriptBuffer> scriptBuffers;
    // The buffer whose tab was drawn this frame; -1 = none.
    std::int32_t activeScriptBuffer = -1;
    // The tab to bring to the front in the next frame; -1 = none.
    std::int32_t scriptTabToSelect = -1;
    bool showClassDefaults = false;
    UClass* classDefaultsClass = nullptr;

    // Class browser and class menu (editor/app/class_commands.cpp).
    UClass* selectedClass = nullptr;
    // The class the class menu is about; null when none.
    UClass* classMenuClass = nullptr;
    // Opens the class menu in the next toolbar pass.
    bool openClassMenu = false;
    // The toolbar's identifier of the "Class Menu" popup, so the class tree
    // can open it from inside its own child region (editor/panels/class_toolbar.cpp).
    ImGuiID classMenuId = 0;
    // Requests of the next toolbar pass.
    bool openNewClassDialog = false;
    bool openLoadClassDialog = false;
    std::array<char, 512> loadClassPath{};
    std::array<char, 64> newClassPackage{};
    std::array<char, 64> newClassName{};
};

} // namespace vc::editor
