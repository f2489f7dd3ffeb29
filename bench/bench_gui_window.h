#pragma once

// What the editor's panel benchmarks share: an editor in a hidden editor
// window with the editor's own GUI set-up, and the timing of one panel call
// inside a whole GUI frame. Run under xvfb-run: the editor object holds a
// texture cache, which needs an OpenGL context.

#include "editor/app/editor.h"
#include "editor/app/gui_setup.h"

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdlib>

namespace vc::bench {

// The editor on a new map of that name in a 1600 x 1000 hidden window; null
// without a window or when the map cannot be made. The caller keeps it for
// the process's life: its texture cache would need the context at exit.
inline editor::Editor* windowedEditor(const char* mapName) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return nullptr;
    editor::EditorOptions size;
    size.width = 1600;
    size.height = 1000;
    SDL_Window* window = editor::createEditorWindow(size, true);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) return nullptr;
    editor::startGui(window, context);
    // The editor starts the engine itself; started here, the engine's own
    // font code would be linked in ahead of the GUI's and break its font atlas.
    setenv("KELVOX_GAME_DATA", KELVOX_BENCH_GAME_DATA, 1);
    auto* made = new editor::Editor(window, {}, "kelvox");
    made->init();
    return made->newMap(mapName) ? made : nullptr;
}

// The editor of `windowedEditor(mapName)` with `prepare(editor)` run on it,
// made on the first call and kept; null, with the benchmark skipped, when
// there is no window or `prepare` gives false. Each caller passes its own
// lambda, so each has its own editor.
template <typename Prepare>
editor::Editor* preparedEditor(benchmark::State& state, const char* mapName, Prepare prepare) {
    static editor::Editor* made = [&]() -> editor::Editor* {
        editor::Editor* editor = windowedEditor(mapName);
        return editor && prepare(*editor) ? editor : nullptr;
    }();
    if (!made) state.SkipWithError("no OpenGL window, or the set-up failed");
    return made;
}

// Times only `draw`, inside a whole GUI frame and a window of that title, place and size.
template <typename Draw>
void timeInWindow(benchmark::State& state, const char* title, ImVec2 pos, ImVec2 size, Draw draw) {
    for (auto _ : state) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(pos);
        ImGui::SetNextWindowSize(size);
        ImGui::Begin(title);
        const auto start = std::chrono::steady_clock::now();
        draw();
        const auto stop = std::chrono::steady_clock::now();
        ImGui::End();
        ImGui::EndFrame();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}

} // namespace vc::bench
