// The surface flag verb on a large level model, its undo step included.
// Target: "surfflags 0x1 0" on 5,000 selected surfaces of a 50,000-node model
// under 50 ms. No outside program does the same; copying the model's native
// arrays once (what each side of the undo step must keep) is the floor.
// And "polyselect adjacent all" along a chain of 10,000 surfaces whose nodes
// lie in reverse chain order, under 50 ms; growing by passes over all nodes
// would take one pass per surface of the chain, so one pass is shown beside it.
// Run under xvfb-run: the editor object holds a texture cache, which needs an
// OpenGL context.

#include "bench/bench_editor.h"
#include "editor/app/editor.h"
#include "engine/core/class_lookup.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tools/kit/test_map.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using vc::bench::benchEditor;

constexpr int kNodes = 50000, kSurfaces = 10000, kBrushes = 10, kPolysPerBrush = kSurfaces / kBrushes;

// A model of 50,000 four-sided nodes over 10,000 surfaces, each surface made
// from a polygon of one of ten brushes.
vc::test::TestMapBuilder& largeLevel() {
    static vc::test::TestMapBuilder* map = [] {
        auto* made = new vc::test::TestMapBuilder("BenchSurfaces");
        vc::UModel& model = *made->model();
        vc::UObject* package = made->level()->outer;
        std::vector<vc::UObject*> brushes;
        for (int b = 0; b < kBrushes; ++b) {
            vc::UObject* brush = made->addActor("Engine.Brush");
            auto* brushModel = dynamic_cast<vc::UModel*>(
                vc::objects::constructObject(vc::objects::findClass("Engine.Model"), package, vc::Name(), 0));
            brushModel->polys = dynamic_cast<vc::UPolys*>(
                vc::objects::constructObject(vc::objects::findClass("Engine.Polys"), package, vc::Name(), 0));
            for (int p = 0; p < kPolysPerBrush; ++p) {
                vc::Poly poly;
                poly.vertices = {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}};
                poly.normal = {0, 0, 1};
                poly.textureU = {1, 0, 0};
                poly.textureV = {0, 1, 0};
                brushModel->polys->polys.push_back(poly);
            }
            vc::writeField(brush, vc::offsets::Actor::Brush, static_cast<vc::UObject*>(brushModel));
            brushes.push_back(brush);
        }
        model.vectors = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
        for (int s = 0; s < kSurfaces; ++s) {
            model.points.push_back({float(s % 100) * 64, float(s / 100) * 64, 0});
            vc::BspSurf surface;
            surface.base = s;
            surface.normal = 0;
            surface.textureU = 1;
            surface.textureV = 2;
            surface.actor = brushes[size_t(s % kBrushes)];
            surface.brushPoly = s / kBrushes;
            model.surfaces.push_back(surface);
        }
        for (int n = 0; n < kNodes; ++n) {
            vc::BspNode node;
            node.plane = {0, 0, 1, float(n)};
            node.surface = n % kSurfaces;
            node.firstVertex = int32_t(model.vertexPool.size());
            node.vertexCount = 4;
            for (int v = 0; v < 4; ++v)
                model.vertexPool.push_back({(n + v) % kSurfaces, 0});
            model.nodes.push_back(node);
        }
        return made;
    }();
    return *map;
}

void BM_SurfFlags5000Of50000Nodes(benchmark::State& state) {
    vc::editor::Editor* editor = benchEditor(state);
    if (!editor) return;
    vc::test::TestMapBuilder& map = largeLevel();
    vc::UModel& model = *map.model();
    editor->level = map.level();
    editor->selectedSurfaces.clear();
    for (int s = 0; s < kSurfaces; s += 2)
        editor->selectedSurfaces.insert(s);
    for (auto _ : state) {
        if (!editor->command("surfflags 0x1 0")) {
            state.SkipWithError(editor->statusText.c_str());
            break;
        }
        state.PauseTiming();
        // Every round sets the bit afresh and keeps one step.
        for (vc::BspSurf& surface : model.surfaces)
            surface.polyFlags = 0;
        editor->history.clear();
        state.ResumeTiming();
    }
    state.counters["nodes"] = double(model.nodes.size());
    state.counters["selected"] = double(editor->selectedSurfaces.size());
    editor->selectedSurfaces.clear();
    editor->level = nullptr;
}
BENCHMARK(BM_SurfFlags5000Of50000Nodes)->Unit(benchmark::kMillisecond);

// Floor: one copy of the model's native arrays.
void BM_FloorCopyModelArrays(benchmark::State& state) {
    if (!benchEditor(state)) return;
    const vc::UModel& model = *largeLevel().model();
    for (auto _ : state) {
        std::vector<vc::BspNode> nodes(model.nodes);
        std::vector<vc::BspSurf> surfaces(model.surfaces);
        std::vector<vc::BspVert> pool(model.vertexPool);
        std::vector<vc::Vector> points(model.points);
        benchmark::DoNotOptimize(nodes.data());
        benchmark::DoNotOptimize(surfaces.data());
        benchmark::DoNotOptimize(pool.data());
        benchmark::DoNotOptimize(points.data());
    }
}
BENCHMARK(BM_FloorCopyModelArrays)->Unit(benchmark::kMillisecond);

constexpr int kChainSurfaces = 10000, kChainNodesPerSurface = 4;

// Surface s has four nodes of four vertices; its first node holds the points
// it shares with surfaces s - 1 and s + 1, the others points of its own. The
// nodes are stored from the last surface of the chain to the first.
vc::test::TestMapBuilder& chainLevel() {
    static vc::test::TestMapBuilder* map = [] {
        auto* made = new vc::test::TestMapBuilder("BenchSurfaceChain");
        vc::UModel& model = *made->model();
        model.vectors = {{0, 0, 1}};
        for (int p = 0; p <= kChainSurfaces; ++p)
            model.points.push_back({float(p) * 64, 0, 0});
        for (int s = 0; s < kChainSurfaces; ++s) {
            vc::BspSurf surface;
            surface.normal = 0;
            surface.base = s;
            model.surfaces.push_back(surface);
        }
        for (int s = kChainSurfaces - 1; s >= 0; --s)
            for (int n = 0; n < kChainNodesPerSurface; ++n) {
                vc::BspNode node;
                node.surface = s;
                node.firstVertex = int32_t(model.vertexPool.size());
                node.vertexCount = 4;
                for (int v = 0; v < 4; ++v) {
                    const bool link = n == 0 && v < 2;
                    if (!link) model.points.push_back({float(s) * 64, float(n * 4 + v + 1), 0});
                    model.vertexPool.push_back({link ? s + v : int32_t(model.points.size() - 1), 0});
                }
                model.nodes.push_back(node);
            }
        return made;
    }();
    return *map;
}

void BM_PolyselectAdjacentAllChain10000(benchmark::State& state) {
    vc::editor::Editor* editor = benchEditor(state);
    if (!editor) return;
    vc::test::TestMapBuilder& map = chainLevel();
    editor->level = map.level();
    for (auto _ : state) {
        state.PauseTiming();
        editor->selectedSurfaces = {0};
        state.ResumeTiming();
        editor->command("polyselect adjacent all");
    }
    if (editor->selectedSurfaces.size() != size_t(kChainSurfaces)) state.SkipWithError("the chain was not taken whole");
    state.counters["nodes"] = double(map.model()->nodes.size());
    editor->selectedSurfaces.clear();
    editor->level = nullptr;
}
BENCHMARK(BM_PolyselectAdjacentAllChain10000)->Unit(benchmark::kMillisecond);

// One pass of the growth by passes: every node's vertices against the
// collected points. That growth repeats it once per surface of the chain.
void BM_OnePassOverChainNodes(benchmark::State& state) {
    if (!benchEditor(state)) return;
    const vc::UModel& model = *chainLevel().model();
    std::vector<bool> collected(model.points.size(), false);
    collected[0] = true;
    for (auto _ : state) {
        int found = 0;
        for (const vc::BspNode& node : model.nodes)
            for (int v = 0; v < node.vertexCount; ++v)
                found += collected[size_t(model.vertexPool[size_t(node.firstVertex + v)].point)];
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_OnePassOverChainNodes)->Unit(benchmark::kMillisecond);

} // namespace
