// A level of random box brush actors rebuilt from its brushes, whole, and phase by phase with the time of
// each phase; and one brush added to the rebuilt level.

#include "bench/bench_engine.h"
#include "editor/geometry/brush_actors.h"
#include "editor/geometry/bsp_build.h"
#include "editor/geometry/cleanup_scope.h"
#include "editor/geometry/level_rebuild.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/primitive_brushes.h"
#include "editor/geometry/zone_build.h"
#include "tests/geometry/box_brushes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vc;
using namespace vc::geometry;

using Clock = std::chrono::steady_clock;

// One level per brush count, made once: the LevelInfo, the builder brush, then the box brushes.
struct BenchLevel {
    std::unique_ptr<vc::test::TestMapBuilder> map;
    std::vector<UObject*> brushes;
};

BenchLevel& levelOf(int count) {
    static std::map<int, BenchLevel> levels;
    BenchLevel& made = levels[count];
    if (!made.map) {
        startBenchEngine();
        made.map = std::make_unique<vc::test::TestMapBuilder>("CsgBench" + std::to_string(count));
        made.brushes = vc::test::addBoxBrushActors(*made.map, vc::test::randomBoxBrushes(count, 1234));
    }
    return made;
}

void BM_RebuildGeometry(benchmark::State& state) {
    BenchLevel& level = levelOf(int(state.range(0)));
    BuildStats stats;
    for (auto _ : state)
        stats = rebuildGeometry(level.map->level());
    state.counters["brushes"] = double(stats.brushes);
    state.counters["nodes"] = double(stats.nodes);
    state.counters["leaves"] = double(stats.leaves);
    state.counters["zones"] = double(stats.zones);
    state.counters["problems"] = double(stats.problems);
}
BENCHMARK(BM_RebuildGeometry)->Arg(125)->Arg(1000)->Unit(benchmark::kMillisecond);

// Seconds spent in each phase, summed over the runs.
struct PhaseTimes {
    double csg = 0, polys = 0, bsp = 0, zones = 0, optimize = 0, bounds = 0;
};

// Adds the time since the mark to the phase and moves the mark on.
void lap(double& phase, Clock::time_point& mark) {
    const Clock::time_point now = Clock::now();
    phase += std::chrono::duration<double>(now - mark).count();
    mark = now;
}

// The phases of the rebuild one by one (these brushes are all solid, so none is deferred).
void BM_RebuildGeometryPhases(benchmark::State& state) {
    BenchLevel& level = levelOf(int(state.range(0)));
    UModel& model = *level.map->model();
    PhaseTimes times;
    for (auto _ : state) {
        Clock::time_point mark = Clock::now();
        rebuildingGeometry = true;
        ensurePolys(model);
        clear(model, true, true);
        {
            PointSearchScope points(model);
            CleanupScope cleanups(model);
            for (UObject* brush : level.brushes)
                vc::test::applyBrush(model, brush);
        }
        lap(times.csg, mark);
        bspToPolys(model, true, 0);
        mergeCoplanars(model, false, false);
        lap(times.polys, mark);
        buildBsp(model, 1, 12, 0, false);
        compact(model, true);
        lap(times.bsp, mark);
        buildZones(level.map->level(), model, false);
        lap(times.zones, mark);
        optimizeGeometry(model);
        lap(times.optimize, mark);
        buildBounds(model);
        lap(times.bounds, mark);
        rebuildingGeometry = false;
    }
    const double scale = 1000 / double(state.iterations());
    state.counters["csg_ms"] = scale * times.csg;
    state.counters["polys_ms"] = scale * times.polys;
    state.counters["bsp_ms"] = scale * times.bsp;
    state.counters["zones_ms"] = scale * times.zones;
    state.counters["optimize_ms"] = scale * times.optimize;
    state.counters["bounds_ms"] = scale * times.bounds;
    state.counters["nodes"] = double(model.nodes.size());
}
BENCHMARK(BM_RebuildGeometryPhases)->Arg(125)->Arg(1000)->Unit(benchmark::kMillisecond);

// The level model as the rebuild left it, to put it back between runs.
struct KeptModel {
    UModel model;
    std::vector<Poly> polys;

    void keep(const UModel& m) {
        copyArrays(m, model);
        polys = m.polys->polys;
    }
    void restore(UModel& m) const {
        copyArrays(model, m);
        m.polys->polys = polys;
    }
    static void copyArrays(const UModel& from, UModel& to) {
        to.vectors = from.vectors;
        to.points = from.points;
        to.nodes = from.nodes;
        to.surfaces = from.surfaces;
        to.vertexPool = from.vertexPool;
        to.sharedSideCount = from.sharedSideCount;
        to.zones = from.zones;
        to.bounds = from.bounds;
        to.leafHulls = from.leafHulls;
        to.leaves = from.leaves;
    }
};

// The csgadd command: a subtracted 256 cube added from the builder brush into the rebuilt level, cut at once.
void BM_AddBrush(benchmark::State& state) {
    BenchLevel& level = levelOf(int(state.range(0)));
    ULevel* map = level.map->level();
    UObject* builder = map->actors[1];
    static KeptModel& rebuilt = *new KeptModel; // never destroyed, as the engine objects it copies
    if (!readField<UObject*>(builder, offsets::Actor::Brush)) {
        auto* model =
            dynamic_cast<UModel*>(objects::constructObject(findEngineClass("Model"), map->outer, Name(), 0));
        model->polys =
            dynamic_cast<UPolys*>(objects::constructObject(findEngineClass("Polys"), map->outer, Name(), 0));
        buildCubeBrush(*model->polys, nullptr, 256, 256, 256);
        writeField(builder, offsets::Actor::Brush, static_cast<UObject*>(model));
        rebuildGeometry(map);
        rebuilt.keep(*map->model);
    }
    const size_t actors = map->actors.size();
    size_t nodes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rebuilt.restore(*map->model);
        map->actors.resize(actors);
        state.ResumeTiming();
        benchmark::DoNotOptimize(addBrush(map, builder, CsgOperation::Subtract, 0));
        nodes = map->model->nodes.size();
    }
    state.counters["nodes_before"] = double(rebuilt.model.nodes.size());
    state.counters["nodes_after"] = double(nodes);
}
BENCHMARK(BM_AddBrush)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
