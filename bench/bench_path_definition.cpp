// Defining the paths of 100 PathNodes in a 10 x 10 grid 400 units apart on
// an open floor (12 units above it), from an undefined level each time.
// Reports the links made and the level traces per link. Also the path build
// on two rooms joined by a corridor, reporting its probes, traces and two-way
// reach tests. No peer defines or places paths, so none is measured.

#include "bench/bench_engine.h"
#include "editor/services/path_builder.h"
#include "editor/services/path_definition.h"
#include "editor/services/path_placement.h"
#include "engine/core/registry.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"
#include "tests/services/path_rooms.h"
#include "tools/kit/test_map.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace vc;

test::TestMapBuilder& gridLevel() {
    static std::unique_ptr<test::TestMapBuilder> map = [] {
        startBenchEngine();
        objects::setEditorMode(true);
        auto built = std::make_unique<test::TestMapBuilder>("BenchPaths");
        built->setModel(test::roomWithBlocks({-2048, -2048, 0}, {2048, 2048, 1024}, 32, {}));
        for (int x = 0; x < 10; ++x)
            for (int y = 0; y < 10; ++y) {
                UObject* node = built->addActor("Engine.PathNode");
                writeField(node, offsets::Actor::Location,
                           Vector{-1800.0f + 400.0f * float(x), -1800.0f + 400.0f * float(y), 12.0f});
            }
        return built;
    }();
    return *map;
}

void BM_DefinePathsGrid(benchmark::State& state) {
    test::TestMapBuilder& map = gridLevel();
    size_t links = 0;
    uint64_t traces = 0;
    for (auto _ : state) {
        undefinePaths(map.level());
        state.PauseTiming();
        traces = 0;
        PathBuilder::worldObserver() = [&traces](World& world) {
            world.lineCheckObserver = [&traces](const World::LineCheckCall&) { ++traces; };
        };
        state.ResumeTiming();
        definePaths(map.level());
        state.PauseTiming();
        PathBuilder::worldObserver() = nullptr;
        links = map.level()->reachSpecs.size();
        state.ResumeTiming();
    }
    state.counters["links"] = double(links);
    state.counters["traces_per_link"] = links ? double(traces) / double(links) : 0.0;
}
BENCHMARK(BM_DefinePathsGrid)->Unit(benchmark::kMillisecond)->Iterations(1);

// Two 1024 x 1024 rooms joined by a bent corridor, an item in one.
test::TestMapBuilder& twoRoomLevel() {
    static std::unique_ptr<test::TestMapBuilder> map = [] {
        startBenchEngine();
        objects::setEditorMode(true);
        auto built = std::make_unique<test::TestMapBuilder>("BenchPlacement");
        built->setModel(test::twoRoomsAndACorridor());
        UObject* item = built->addActor("Engine.Inventory");
        writeField(item, offsets::Actor::Location, Vector{-1200.0f, 0.0f, 30.0f});
        return built;
    }();
    return *map;
}

void BM_PlacePathNodesTwoRooms(benchmark::State& state) {
    test::TestMapBuilder& map = twoRoomLevel();
    PathBuilder::Counters counters;
    int32_t placed = 0;
    for (auto _ : state) {
        removePathNodes(map.level());
        placed = placePathNodes(map.level(), &counters);
    }
    state.counters["nodes"] = double(placed);
    state.counters["probes"] = double(counters.probesAdded);
    state.counters["traces"] = double(counters.traces);
    state.counters["reach_tests"] = double(counters.reachTests);
}
BENCHMARK(BM_PlacePathNodesTwoRooms)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
