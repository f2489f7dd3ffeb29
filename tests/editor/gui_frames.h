#pragma once

// GUI frames run by the test itself around the editor's Grid window and
// keyboard shortcuts: the back ends start each frame, then the test hands
// mouse, key and text input to the GUI's input state as the platform back end
// would, with a fixed frame time of 1/60 s.

#include "editor/app/keys.h"
#include "tests/editor/editor_kit.h"

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include <cfloat>
#include <functional>
#include <initializer_list>

namespace vc::test {

class GuiFrameFixture : public EditorFixture {
protected:
    using Input = std::function<void(ImGuiIO&)>;

    // One frame drawing the Grid window (when shown), then the shortcuts and
    // the edit-mode keys.
    void guiFrame(const Input& input = {}) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse;
        io.MouseDown[0] = false;
        if (input) input(io);
        mouse = io.MousePos;
        ImGui::NewFrame();
        if (editor->showGrid) editor->drawGridWindow();
        editor->handleShortcuts();
        editor->handleEditModeKeys();
        ImGui::EndFrame();
    }
    void click(ImVec2 at) {
        guiFrame([&](ImGuiIO& io) { io.MousePos = at; });
        guiFrame([&](ImGuiIO& io) { io.MouseDown[0] = true; });
        guiFrame();
    }
    void type(const char* text) {
        guiFrame([&](ImGuiIO& io) { io.AddInputCharactersUTF8(text); });
        guiFrame();
    }
    // Keys of the key table down (or up); the Ctrl and Alt keys also set the modifier.
    static void setKeys(ImGuiIO& io, std::initializer_list<const char*> names, bool down) {
        for (const char* name : names) {
            const editor::KeyEntry* entry = editor::keyEntry(editor::keyCode(name));
            if (!entry) continue;
            if (entry->scancode >= 0) io.KeysDown[entry->scancode] = down;
            if (entry->modifier & editor::ModCtrl) io.KeyCtrl = down;
            if (entry->modifier & editor::ModAlt) io.KeyAlt = down;
        }
    }
    // The keys go down in one frame and up in the next.
    void press(std::initializer_list<const char*> names) {
        guiFrame([&](ImGuiIO& io) { setKeys(io, names, true); });
        guiFrame([&](ImGuiIO& io) { setKeys(io, names, false); });
    }

    // A point inside row `row` of the Grid window's content (0 "Snap to grid",
    // 1 "Grid size", 2 "Snap rotation", 3 "Rotation grid") as last drawn.
    static ImVec2 gridRowPoint(int row) {
        const ImGuiWindow* window = ImGui::FindWindowByName("Grid");
        const ImGuiStyle& style = ImGui::GetStyle();
        const float height = ImGui::GetFrameHeight();
        const ImVec2 start = window->DC.CursorStartPos;
        return {start.x + 6, start.y + float(row) * (height + style.ItemSpacing.y) + height / 2};
    }
    static ImVec2 gridCloseButton() {
        const ImGuiWindow* window = ImGui::FindWindowByName("Grid");
        const ImGuiStyle& style = ImGui::GetStyle();
        const float size = ImGui::GetFontSize();
        return {window->TitleBarRect().Max.x - style.FramePadding.x - size / 2,
                window->TitleBarRect().Min.y + style.FramePadding.y + size / 2};
    }

    ImVec2 mouse{-FLT_MAX, -FLT_MAX};
};

} // namespace vc::test
