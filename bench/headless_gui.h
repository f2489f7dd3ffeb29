#pragma once

// A GUI context without a platform or a renderer for the editor benchmarks:
// frames are built, never drawn.

#include <imgui.h>

namespace vc::bench {

struct HeadlessGui {
    HeadlessGui() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 1024);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~HeadlessGui() { ImGui::DestroyContext(); }
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;
    ImFont* font() const { return ImGui::GetIO().Fonts->Fonts[0]; }
};

} // namespace vc::bench
