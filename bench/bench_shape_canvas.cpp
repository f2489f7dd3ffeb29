// One frame of the 2D shape editor's window with a large document: 50 shapes
// of 200 points, 10 of them selected, the mouse over the canvas. Target: at
// most 2 ms per frame. No outside program does the same. The GUI context has
// no window or renderer; the editor object needs an OpenGL context (its
// texture cache), so run it under xvfb-run.

#include "editor/app/editor.h"
#include "tests/render/gl/gl_context.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cmath>
#include <numbers>
#include <string>

namespace {

vc::editor::Editor* canvasEditor(benchmark::State& state) {
    static vc::editor::Editor* editor = [] {
        std::string error;
        if (!vc::test::makeHiddenGLContext(64, 64, false, error)) return static_cast<vc::editor::Editor*>(nullptr);
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 1024);
        io.IniFilename = nullptr;
        // What the OpenGL back end declares: draw lists past 64K vertices.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        auto* made = new vc::editor::Editor(nullptr, {}, "kelvox");
        made->shapeEditorOpen = true;
        made->shapeSet.shapes.clear();
        // Rings of 200 points on a 10 × 5 lattice across the canvas.
        for (int s = 0; s < 50; ++s) {
            vc::Shape2D shape;
            const double cx = (s % 10 - 4.5) * 64, cy = (s / 10 - 2) * 96;
            for (int p = 0; p < 200; ++p) {
                const double angle = 2 * std::numbers::pi * p / 200;
                shape.points.push_back({cx + 28 * std::cos(angle), cy + 40 * std::sin(angle)});
            }
            made->shapeSet.shapes.push_back(std::move(shape));
        }
        for (uint64_t i = 0; i < 10; ++i)
            made->shapeSelection.push_back({i * 5, i * 20});
        return made;
    }();
    if (!editor) state.SkipWithError("no OpenGL context");
    return editor;
}

void BM_ShapeCanvasFrame(benchmark::State& state) {
    vc::editor::Editor* editor = canvasEditor(state);
    if (!editor) return;
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    // The window's first-use place puts the canvas's centre near here.
    io.MousePos = ImVec2(660, 480);
    for (auto _ : state) {
        ImGui::NewFrame();
        editor->drawShapeEditorWindow();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    state.counters["vertices"] = double(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_ShapeCanvasFrame)->Unit(benchmark::kMillisecond);

} // namespace
