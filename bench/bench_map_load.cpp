#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "tools/kit/sample_map.h"
#include "tools/kit/test_map.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>

namespace {

constexpr int kActors = 2000;

// A map of 2,000 actors (path nodes and decorations, whose begin-play events
// have no handlers) between the pillars of a level of about 10,000 nodes.
const std::filesystem::path& benchMap() {
    static std::filesystem::path path = [] {
        vc::startEngine(KELVOX_BENCH_GAME_DATA);
        vc::test::TestMapBuilder map("BenchLoad");
        map.setModel(vc::test::pillarField(38, 256, 64, 256));
        vc::UObject* game = map.addActor("Engine.GameInfo");
        vc::writeField(map.levelInfo(), vc::offsets::LevelInfo::Game, game);
        for (int i = 0; i < kActors; ++i) {
            vc::UObject* actor = map.addActor(i % 2 ? "Engine.PathNode" : "Engine.Decoration");
            const float x = float(i % 38) * 256.0f + 128.0f;
            const float y = float(i / 38 % 38) * 256.0f + 128.0f;
            vc::writeField(actor, vc::offsets::Actor::Location,
                           vc::Vector{x, y, 64.0f + float(i / 1444) * 64});
            vc::writeBoolField(actor, vc::offsets::Actor::bCollideWorld, true);
        }
        const auto dir = std::filesystem::temp_directory_path() / "kelvox_bench_map_load";
        return map.write(dir);
    }();
    return path;
}

void BM_LoadMap2000Actors(benchmark::State& state) {
    benchMap();
    size_t nodes = 0;
    for (auto _ : state) {
        {
            vc::World world;
            world.netMode = vc::NetMode::DedicatedServer;
            if (!world.loadMap("BenchLoad")) throw std::runtime_error("map did not load");
            nodes = world.level->model->nodes.size();
            state.PauseTiming();
        }
        // Every round loads fresh objects from the file.
        vc::objects::detachLinker(vc::Name("BenchLoad"));
        vc::objects::erasePackageObjects(vc::Name("BenchLoad"));
        state.ResumeTiming();
    }
    state.counters["nodes"] = double(nodes);
}
BENCHMARK(BM_LoadMap2000Actors)->Unit(benchmark::kMillisecond);

// The sample map of the game data, loaded standalone with its game and the
// player's login.
void BM_LoadSampleMap(benchmark::State& state) {
    vc::startEngine(KELVOX_BENCH_GAME_DATA);
    const vc::Name package(vc::kit::kSampleMapName);
    for (auto _ : state) {
        {
            vc::World world;
            if (!world.loadMap(vc::kit::kSampleMapName)) throw std::runtime_error("sample map did not load");
            state.PauseTiming();
        }
        vc::objects::detachLinker(package);
        vc::objects::erasePackageObjects(package);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadSampleMap)->Unit(benchmark::kMillisecond);

} // namespace
