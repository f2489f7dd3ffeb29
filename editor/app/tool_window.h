#pragma once

#include <imgui.h>

namespace vc::editor {

// Begins a window whose size and place apply the first time it is shown;
// false, with the window ended, while it is collapsed.
inline bool beginToolWindow(const char* title, bool* open, ImVec2 size, ImVec2 position) {
    ImGui::SetNextWindowSize(size, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowPos(position, ImGuiCond_FirstUseEver);
    if (ImGui::Begin(title, open)) return true;
    ImGui::End();
    return false;
}

} // namespace vc::editor
