// The panes' draw lists on a large level: an orthographic pane with 50,000
// level edges and 500 box brushes, and the perspective overlays of the same
// level in wireframe mode (every brush outlined). Target: each under 8 ms.
// No outside program does the same; the floor is adding the same number of
// lines to a draw list with no projection or tests. Run under xvfb-run: the
// editor object holds a texture cache, which needs an OpenGL context.

#include "bench/bench_editor.h"
#include "editor/app/viewport_gui.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tools/kit/test_map.h"

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

namespace {

constexpr int kEdges = 50000, kBrushes = 500;
const ImVec2 kPos(0, 0), kSize(1280, 1024);

// A box of side 64 as six polygons.
vc::UModel* boxModel(vc::UObject* package) {
    auto* model = dynamic_cast<vc::UModel*>(
        vc::objects::constructObject(vc::objects::findClass("Engine.Model"), package, vc::Name(), 0));
    model->polys = dynamic_cast<vc::UPolys*>(
        vc::objects::constructObject(vc::objects::findClass("Engine.Polys"), package, vc::Name(), 0));
    const float s = 32;
    const std::vector<std::vector<vc::Vector>> faces = {
        {{-s, -s, -s}, {s, -s, -s}, {s, s, -s}, {-s, s, -s}}, {{-s, -s, s}, {s, -s, s}, {s, s, s}, {-s, s, s}},
        {{-s, -s, -s}, {s, -s, -s}, {s, -s, s}, {-s, -s, s}}, {{-s, s, -s}, {s, s, -s}, {s, s, s}, {-s, s, s}},
        {{-s, -s, -s}, {-s, s, -s}, {-s, s, s}, {-s, -s, s}}, {{s, -s, -s}, {s, s, -s}, {s, s, s}, {s, -s, s}}};
    for (const auto& face : faces) {
        vc::Poly poly;
        poly.vertices = face;
        model->polys->polys.push_back(poly);
    }
    return model;
}

// The editor on the large level, made once.
vc::editor::Editor* panesEditor(benchmark::State& state) {
    static vc::editor::Editor* editor = [&]() -> vc::editor::Editor* {
        vc::editor::Editor* made = vc::bench::benchEditor(state);
        if (!made) return nullptr;
        auto* map = new vc::test::TestMapBuilder("BenchPanes");
        vc::UObject* package = map->level()->outer;
        vc::UModel* box = boxModel(package);
        for (int i = 0; i < kBrushes; ++i) {
            vc::UObject* brush = map->addActor("Engine.Brush");
            vc::writeField(brush, vc::offsets::Actor::Brush, static_cast<vc::UObject*>(box));
            vc::writeField(brush, vc::offsets::Actor::Location,
                           vc::Vector{float(i % 25) * 160 - 2000, float(i / 25) * 160 - 1600, 64});
        }
        made->level = map->level();
        made->refreshActorList();
        for (int i = 0; i < kEdges; ++i) {
            const float x = float(i % 250) * 16 - 2000, y = float(i / 250) * 16 - 1600;
            made->levelEdges.push_back({{x, y, 0}, {x + 16, y + 8, 0}});
        }
        made->cameraLocation = {-2600, 0, 600};
        made->cameraRotation = {-4000, 0, 0};
        return made;
    }();
    if (!editor) state.SkipWithError("no OpenGL context");
    return editor;
}

// A draw list with the GUI's usual smoothing, outside any GUI frame: the
// library's font atlas is not built here, so the one caption text is left out.
class BenchSink : public vc::editor::DrawListSink {
public:
    explicit BenchSink(ImDrawList* list) : DrawListSink(list) {}
    void text(ImVec2, vc::editor::LineColour, const std::string&) override {}
};

template <typename Draw> void inFrame(benchmark::State& state, Draw draw) {
    ImDrawListSharedData shared;
    shared.SetCircleTessellationMaxError(0.30f);
    shared.ClipRectFullscreen = ImVec4(kPos.x, kPos.y, kPos.x + kSize.x, kPos.y + kSize.y);
    ImDrawList list(&shared);
    for (auto _ : state) {
        list._ResetForNewFrame();
        list.Flags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedFill;
        list.PushClipRectFullScreen();
        BenchSink sink(&list);
        draw(sink);
        benchmark::DoNotOptimize(list.VtxBuffer.Data);
    }
    state.counters["vertices"] = double(list.VtxBuffer.Size);
}

void BM_OrthoPaneDrawList(benchmark::State& state) {
    vc::editor::Editor* editor = panesEditor(state);
    if (!editor) return;
    vc::editor::OrthoView view = editor->orthoViews[0];
    view.zoom = 0.3f;
    inFrame(state, [&](vc::editor::LineSink& sink) { editor->drawOrthoContents(sink, view, kPos, kSize); });
}
BENCHMARK(BM_OrthoPaneDrawList)->Unit(benchmark::kMillisecond);

void BM_PerspectiveOverlays(benchmark::State& state) {
    vc::editor::Editor* editor = panesEditor(state);
    if (!editor) return;
    editor->currentRenderMode = 1;
    inFrame(state, [&](vc::editor::LineSink& sink) { editor->drawPerspectiveOverlays(sink, kPos, kSize); });
}
BENCHMARK(BM_PerspectiveOverlays)->Unit(benchmark::kMillisecond);

// The floor: as many plain lines (edges plus the brushes' 24 each) into the draw list.
void BM_PlainLinesFloor(benchmark::State& state) {
    if (!panesEditor(state)) return;
    inFrame(state, [&](vc::editor::LineSink& sink) {
        for (int i = 0; i < kEdges + kBrushes * 24; ++i) {
            const float x = float(i % 1000), y = float(i / 1000);
            sink.line(ImVec2(x, y), ImVec2(x + 5, y + 3), {150, 150, 150, 255}, 1.0f);
        }
    });
}
BENCHMARK(BM_PlainLinesFloor)->Unit(benchmark::kMillisecond);

} // namespace
