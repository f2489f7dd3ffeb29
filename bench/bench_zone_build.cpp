// The zone build of a convex room of many walls: its tree is one chain as deep as the room has sides.

#include "editor/geometry/model_build.h"
#include "editor/geometry/zone_build.h"
#include "tests/geometry/prism.h"

#include <benchmark/benchmark.h>

namespace {

using namespace vc;

void BM_ZoneBuildOfAPrismRoom(benchmark::State& state) {
    const std::vector<Poly> walls = vc::test::prismWalls(int(state.range(0)));
    size_t leaves = 0;
    for (auto _ : state) {
        state.PauseTiming();
        UModel model;
        rebuildingGeometry = true; // points appended without the list search
        vc::test::prismChain(model, walls);
        rebuildingGeometry = false;
        state.ResumeTiming();
        buildZones(nullptr, model);
        leaves = model.leaves.size();
    }
    state.counters["leaves"] = double(leaves);
}
BENCHMARK(BM_ZoneBuildOfAPrismRoom)
    ->ArgName("sides")
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond);
// The deepest room once: its time and whether its space is still one leaf.
BENCHMARK(BM_ZoneBuildOfAPrismRoom)->ArgName("sides")->Arg(65536)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
