#include "editor/app/gui_setup.h"

#include "editor/app/icon_font.h"

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

namespace vc::editor {

SDL_Window* createEditorWindow(const EditorOptions& options, bool hidden) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    return SDL_CreateWindow(kEditorWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width,
                            options.height,
                            SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | (hidden ? SDL_WINDOW_HIDDEN : 0));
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
