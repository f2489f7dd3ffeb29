// CSG of random box brushes into a level, then the level's tree, zones and
// optimisation rebuilt from the result, with the time of each phase.

#include "editor/geometry/bsp_build.h"
#include "editor/geometry/cleanup_scope.h"
#include "editor/geometry/csg_filter.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"
#include "editor/geometry/zone_build.h"
#include "tests/geometry/csg_driver.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace vc;
using namespace vc::geometry;

using Clock = std::chrono::steady_clock;

// Seconds spent in each phase, summed over the runs.
struct PhaseTimes {
    double brush = 0, world = 0, cleanup = 0, polys = 0, bsp = 0, zones = 0, optimize = 0, bounds = 0;
};

// Adds the time since the mark to the phase and moves the mark on.
void lap(double& phase, Clock::time_point& mark) {
    const Clock::time_point now = Clock::now();
    phase += std::chrono::duration<double>(now - mark).count();
    mark = now;
}

// One brush applied to the level: its polygons through the level, the level's through it, clean-up.
void applyTimed(UModel& level, const vc::test::BoxBrush& brush, PhaseTimes& times) {
    Clock::time_point mark = Clock::now();
    vc::test::filterBrushFaces(level, brush);
    lap(times.brush, mark);
    if (level.nodes.empty()) return;
    vc::test::filterLevelThroughBrush(level, brush);
    lap(times.world, mark);
    cleanupFromRoot(level);
    lap(times.cleanup, mark);
}

void BM_CsgAndRebuild(benchmark::State& state) {
    const std::vector<vc::test::BoxBrush> brushes = vc::test::randomBoxBrushes(int(state.range(0)), 1234);
    PhaseTimes times;
    size_t nodes = 0, leaves = 0;
    for (auto _ : state) {
        UModel level;
        UPolys polys;
        level.polys = &polys;
        level.outside = 0;
        geometryProblemCount = 0;
        {
            // Points are only appended, and the tree only grows by the CSG, while brushes are applied.
            PointSearchScope points(level);
            CleanupScope cleanups(level);
            for (const vc::test::BoxBrush& brush : brushes)
                applyTimed(level, brush, times);
        }
        Clock::time_point mark = Clock::now();
        rebuildingGeometry = true;
        bspToPolys(level, true, 0);
        mergeCoplanars(level, false, false);
        lap(times.polys, mark);
        buildBsp(level, 1, 12, 0);
        compact(level, true);
        lap(times.bsp, mark);
        buildZones(nullptr, level);
        lap(times.zones, mark);
        optimizeGeometry(level);
        lap(times.optimize, mark);
        buildBounds(level);
        lap(times.bounds, mark);
        rebuildingGeometry = false;
        nodes = level.nodes.size();
        leaves = level.leaves.size();
    }
    const double scale = 1000 / double(state.iterations());
    state.counters["brush_ms"] = scale * times.brush;
    state.counters["world_ms"] = scale * times.world;
    state.counters["cleanup_ms"] = scale * times.cleanup;
    state.counters["polys_ms"] = scale * times.polys;
    state.counters["bsp_ms"] = scale * times.bsp;
    state.counters["zones_ms"] = scale * times.zones;
    state.counters["optimize_ms"] = scale * times.optimize;
    state.counters["bounds_ms"] = scale * times.bounds;
    state.counters["nodes"] = double(nodes);
    state.counters["leaves"] = double(leaves);
}
BENCHMARK(BM_CsgAndRebuild)->Arg(125)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
