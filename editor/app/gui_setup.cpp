#include "editor/app/gui_setup.h"

#include "editor/app/icon_font.h"

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>

namespace vc::editor {

SDL_Window* createEditorWindow(const EditorOptions& options, bool hidden) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | (hidden ? SDL_WINDOW_HIDDEN : 0);
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    int width = options.width, height = options.height;
    // The default size must not hang off a smaller screen, where the menu bar
    // and the side panels would be out of reach: it then takes the screen's
    // usable area (maximised, so a window manager's frame fits in it too).
    SDL_Rect usable{};
    if (!options.sizeGiven && SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0 &&
        (width > usable.w || height > usable.h)) {
        width = std::min(width, usable.w);
        height = std::min(height, usable.h);
        x = usable.x + (usable.w - width) / 2;
        y = usable.y + (usable.h - height) / 2;
        flags |= SDL_WINDOW_MAXIMIZED;
    }
    return SDL_CreateWindow(kEditorWindowTitle, x, y, width, height, flags);
}

int swapIntervalFor(const EditorOptions& options) {
    return options.frames <= 0 ? 1 : 0;
}

bool applySwapInterval(const EditorOptions& options) {
    return SDL_GL_SetSwapInterval(swapIntervalFor(options)) == 0;
}

void startGui(SDL_Window* window, void* glContext) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ImGui::StyleColorsDark();
    io.Fonts->AddFontDefault();
    ImFontConfig config;
    config.MergeMode = true;
    config.GlyphOffset = ImVec2(0, 1);
    config.GlyphMinAdvanceX = 13.0f;
    // The font lives in the program's data; the atlas must not free it.
    config.FontDataOwnedByAtlas = false;
    // Without ranges this version merges only Latin-1.
    static const ImWchar ranges[] = {0xEA27, 0xFAFA, 0};
    const std::span<const unsigned char> font = iconFontData();
    io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(font.data()), int(font.size()), 13.0f, &config,
                                   ranges);
    ImGui_ImplSDL2_InitForOpenGL(window, glContext);
    ImGui_ImplOpenGL3_Init("#version 330 core");
}

void stopGui() {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
}

} // namespace vc::editor
