// The Properties window's content drawn in GUI frames: the property grid of
// a new map's LevelInfo with every category open (target <= 2 ms a frame), and
// the multi-selection inspector over 500 selected lights (<= 8 ms), and the
// Actors tab over 10,000 actors (<= 3 ms). Only the
// panel call is timed; the frame around it is not. No outside program draws
// the same; an empty frame is the floor. Run under xvfb-run: the editor object
// holds a texture cache, which needs an OpenGL context.

#include "editor/app/editor.h"
#include "editor/app/gui_setup.h"
#include "engine/core/class.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// The editor on a new map with 500 lights, in a hidden editor window with
// the editor's own GUI set-up; made once and never destroyed.
vc::editor::Editor* panelEditor(benchmark::State& state) {
    static vc::editor::Editor* editor = []() -> vc::editor::Editor* {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return nullptr;
        vc::editor::EditorOptions size;
        size.width = 1600;
        size.height = 1000;
        SDL_Window* window = vc::editor::createEditorWindow(size, true);
        SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
        if (!context) return nullptr;
        vc::editor::startGui(window, context);
        // The editor starts the engine itself; started here, the engine's own
        // font code would be linked in ahead of the GUI's and break its font atlas.
        setenv("KELVOX_GAME_DATA", KELVOX_BENCH_GAME_DATA, 1);
        auto* made = new vc::editor::Editor(window, {}, "kelvox");
        made->init();
        if (!made->newMap("BenchProperties")) return nullptr;
        vc::UClass* light = made->findClass("Engine.Light");
        for (int i = 0; i < 500; ++i) {
            vc::UObject* actor = made->spawnActor(light, vc::Vector{float(i) * 32, 0, 64}, {}, nullptr);
            vc::writeField<uint8_t>(actor, vc::offsets::Actor::LightBrightness, uint8_t(i % 2 ? 64 : 128));
        }
        made->refreshActorList();
        return made;
    }();
    if (!editor) state.SkipWithError("no OpenGL window");
    return editor;
}

// Times only the panel function, inside a whole GUI frame and window.
template <typename Draw> void timePanel(benchmark::State& state, Draw draw) {
    for (auto _ : state) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(1200, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 1000));
        ImGui::Begin("Properties");
        const auto start = std::chrono::steady_clock::now();
        draw();
        const auto stop = std::chrono::steady_clock::now();
        ImGui::End();
        ImGui::EndFrame();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}

void BM_PropertiesPanelLevelInfo(benchmark::State& state) {
    vc::editor::Editor* editor = panelEditor(state);
    if (!editor) return;
    editor->selectActor(editor->levelInfoActor());
    timePanel(state, [&] { editor->drawPropertiesPanel(); });
}
BENCHMARK(BM_PropertiesPanelLevelInfo)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_InspectorOf500Lights(benchmark::State& state) {
    vc::editor::Editor* editor = panelEditor(state);
    if (!editor) return;
    std::vector<vc::UObject*> lights;
    for (vc::UObject* actor : editor->actors)
        if (actor->objectClass && actor->objectClass->name.toString() == "Light") lights.push_back(actor);
    editor->setSelection(lights);
    timePanel(state, [&] { editor->drawPropertiesPanel(); });
}
BENCHMARK(BM_InspectorOf500Lights)->UseManualTime()->Unit(benchmark::kMillisecond);

// The Actors tab over 10,000 actors, most of them lights, with the filter
// "light" and the lights' group open (target <= 3 ms a frame). Runs after the
// benchmarks above: the lights it adds would change theirs.
void BM_ActorsTab10000Actors(benchmark::State& state) {
    vc::editor::Editor* editor = panelEditor(state);
    if (!editor) return;
    vc::UClass* light = editor->findClass("Engine.Light");
    for (size_t i = editor->actors.size(); i < 10000; ++i)
        editor->spawnActor(light, vc::Vector{float(i % 100) * 32, float(i / 100) * 32, 128}, {}, nullptr);
    editor->refreshActorList();
    std::snprintf(editor->actorFilter.data(), editor->actorFilter.size(), "light");
    // A fresh selection opens its group; the GUI keeps it open after.
    editor->selectActor(editor->actors.back());
    timePanel(state, [&] {
        editor->drawActorsTab();
        editor->selectionChanged = false;
    });
    state.counters["actors"] = double(editor->actors.size());
}
BENCHMARK(BM_ActorsTab10000Actors)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor: an empty frame's window.
void BM_EmptyFrame(benchmark::State& state) {
    if (!panelEditor(state)) return;
    timePanel(state, [] { ImGui::TextUnformatted("empty"); });
}
BENCHMARK(BM_EmptyFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
