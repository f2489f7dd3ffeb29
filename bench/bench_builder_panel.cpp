// One frame of the Brush tab's builder panel with an Editor package of 50
// script builders and 200 mover classes loaded: a script builder's rows, and
// a native builder's widgets. Target: at most 1 ms per frame. Only the panel
// call is timed. No outside program draws the same; an empty window is the
// floor. Also the peak memory growth of refusing a 4000 x 4000 height map
// (target: under 40 MB). Run under xvfb-run.

#include "bench/bench_gui_window.h"
#include "editor/app/editor.h"
#include "editor/brush/builder_panel.h"
#include "editor/geometry/script_builders.h"
#include "tests/geometry/height_map_images.h"
#include "tests/support/mod_package.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Sources of `count` classes named prefix + number expanding `parent`, with `body`.
std::vector<std::pair<std::string, std::string>> classes(const char* prefix, const char* parent, int count,
                                                         const char* body) {
    std::vector<std::pair<std::string, std::string>> sources;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%03d", prefix, i);
        sources.emplace_back(name, std::string("class ") + name + " expands " + parent + ";\n" + body);
    }
    return sources;
}

// The editor on a new map with the two packages in place, in a hidden editor
// window with the editor's own GUI set-up.
vc::editor::Editor* panelEditor(benchmark::State& state) {
    return vc::bench::preparedEditor(state, "BenchBuilders", [](vc::editor::Editor& made) {
        vc::objects::registry().packagePaths.erase("editor");
        auto builders = classes("Builder", "BrushBuilder", 50, "var() float Height, Width, Breadth;\nvar() name Group;\n");
        builders.emplace_back("BrushBuilder", "class BrushBuilder expands Object abstract;\n");
        const vc::test::ModBuild editorPackage = vc::test::buildModPackage("Editor", builders);
        const vc::test::ModBuild movers = vc::test::buildModPackage("BenchMovers", classes("Door", "Mover", 200, ""));
        if (!editorPackage.compiled || !movers.compiled) return false;
        if (!vc::test::loadModPackage("Editor", editorPackage.bytes).empty()) return false;
        if (!vc::test::loadModPackage("BenchMovers", movers.bytes).empty()) return false;
        made.buildClassList();
        return vc::listBrushBuilderClasses().size() == 50 && vc::editor::moverClasses(made).size() == 201;
    });
}

template <typename Draw> void timePanel(benchmark::State& state, Draw draw) {
    vc::bench::timeInWindow(state, "Browser", ImVec2(0, 0), ImVec2(320, 1000), draw);
}

void BM_BuilderPanelScriptBuilder(benchmark::State& state) {
    vc::editor::Editor* editor = panelEditor(state);
    if (!editor) return;
    editor->builderIndex = 25;
    timePanel(state, [&] { editor->drawBuilderPanel(); });
}
BENCHMARK(BM_BuilderPanelScriptBuilder)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BuilderPanelNativeBuilder(benchmark::State& state) {
    vc::editor::Editor* editor = panelEditor(state);
    if (!editor) return;
    // SpiralStair: the native builder with the most parameters.
    editor->builderIndex = 52;
    timePanel(state, [&] { editor->drawBuilderPanel(); });
}
BENCHMARK(BM_BuilderPanelNativeBuilder)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor: an empty window.
void BM_EmptyWindow(benchmark::State& state) {
    if (!panelEditor(state)) return;
    timePanel(state, [] { ImGui::TextUnformatted("empty"); });
}
// A fixed count: the timed part is so short that the benchmark would ask for
// millions of whole frames around it.
BENCHMARK(BM_EmptyWindow)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMillisecond);

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when missing.
long statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// One refusal: the image is read, its size refused before a grid is made.
void BM_HeightMapTooLarge(benchmark::State& state) {
    vc::editor::Editor* editor = panelEditor(state);
    if (!editor) return;
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "kelvox-bench-4000.bmp";
    {
        const std::vector<uint8_t> bmp =
            vc::test::greyBmp(4000, -4000, std::vector<uint8_t>(size_t(4000) * 4000, 7)).build();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()));
    }
    // The peak is reset (writing 5 to clear_refs) so that the writing above does not hide it.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKilobytes("VmRSS");
    bool refused = false;
    for (auto _ : state)
        refused = !editor->command("heightmap " + file.string()) &&
                  editor->statusText == "The grid must have between 1 and 128 cells on each side";
    state.counters["peakGrowthMB"] = double(statusKilobytes("VmHWM") - before) / 1024.0;
    if (!refused) state.SkipWithError("not refused");
    std::filesystem::remove(file);
}
BENCHMARK(BM_HeightMapTooLarge)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
