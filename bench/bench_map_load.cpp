#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/travel.h"
#include "engine/world/world.h"
#include "tools/kit/test_map.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kActors = 2000;

// The registered objects: a figure that stays put from round to round when
// nothing of a map outlives it.
size_t liveObjects() {
    const std::vector<vc::UObject*>& all = vc::objects::allObjects();
    return size_t(
        std::count_if(all.begin(), all.end(), [](const vc::UObject* object) { return object != nullptr; }));
}

// The player's viewport and its console, which outlive the maps: a benchmark
// that made them erases them when it ends.
std::unordered_set<vc::UObject*> playerObjects(vc::UObject* viewport) {
    std::unordered_set<vc::UObject*> objects;
    if (!viewport) return objects;
    objects.insert(viewport);
    if (auto* console = vc::readField<vc::UObject*>(viewport, vc::offsets::Player::Console))
        objects.insert(console);
    return objects;
}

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

// Leaving the 2,000-actor map: erasing its objects while the kit's game
// data stays loaded (the load itself is not timed).
void BM_EraseMap2000Actors(benchmark::State& state) {
    benchMap();
    size_t erased = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            vc::World world;
            world.netMode = vc::NetMode::DedicatedServer;
            if (!world.loadMap("BenchLoad")) throw std::runtime_error("map did not load");
        }
        vc::objects::detachLinker(vc::Name("BenchLoad"));
        state.ResumeTiming();
        erased = vc::objects::erasePackageObjects(vc::Name("BenchLoad"));
    }
    state.counters["erased"] = double(erased);
}
BENCHMARK(BM_EraseMap2000Actors)->Unit(benchmark::kMillisecond);

// A travel between two copies of the kit's Sample map: the player's
// travellers are collected, the old world goes and its map is erased, and the
// next map loads with them; the player's viewport goes on to the next map, as
// the game's does.
void BM_TravelBetweenSampleMaps(benchmark::State& state) {
    vc::startEngine(KELVOX_BENCH_GAME_DATA);
    const auto sample = std::filesystem::path(KELVOX_BENCH_GAME_DATA) / "Maps" / "Sample.vkm";
    const auto dir = std::filesystem::temp_directory_path() / "kelvox_bench_travel";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(sample, dir / "SampleTwo.vkm",
                               std::filesystem::copy_options::overwrite_existing);
    vc::objects::setPackagePath(vc::Name("SampleTwo"), dir / "SampleTwo.vkm");
    const char* maps[] = {"Sample", "SampleTwo"};
    std::unique_ptr<vc::World> world;
    vc::replaceWorld(world);
    if (!world->loadMap(maps[0])) throw std::runtime_error("sample map did not load");
    int at = 0;
    for (auto _ : state) {
        std::vector<vc::TravelRecord> records = world->collectTravellers();
        vc::replaceWorld(world);
        at = 1 - at;
        world->travelRecords = std::move(records);
        if (!world->loadMap(maps[at])) throw std::runtime_error("sample map did not load");
    }
    state.counters["live_objects"] = double(liveObjects());
    vc::replaceWorld(world, playerObjects(world->viewport));
}
BENCHMARK(BM_TravelBetweenSampleMaps)->Unit(benchmark::kMillisecond);

// Leaving the kit's Sample map (a player's map, or one fuzz input): its
// erasure alone, with the kit's game data loaded and, for the second figure,
// after a million registry slots were emptied by earlier erasures (a long
// session of map changes: erased slots are never reused). The player's
// viewport and console outlive each map, as in the game.
void BM_EraseSampleMap(benchmark::State& state) {
    vc::startEngine(KELVOX_BENCH_GAME_DATA);
    static int64_t emptied = 0;
    while (emptied < state.range(0)) {
        std::unordered_set<vc::UObject*> batch;
        for (int i = 0; i < 100000; ++i) {
            auto* object = new vc::UObject();
            vc::objects::registerObject(object);
            batch.insert(object);
        }
        vc::objects::eraseObjects(batch);
        emptied += int64_t(batch.size());
    }
    const vc::Name package("Sample");
    vc::UObject* viewport = nullptr;
    size_t erased = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            vc::World world;
            world.viewport = viewport;
            if (!world.loadMap("Sample")) throw std::runtime_error("sample map did not load");
            viewport = world.viewport;
        }
        vc::objects::detachLinker(package);
        state.ResumeTiming();
        erased = vc::objects::erasePackageObjects(package);
    }
    state.counters["erased"] = double(erased);
    state.counters["slots"] = double(vc::objects::registry().objects.size());
    state.counters["live_objects"] = double(liveObjects());
    vc::objects::eraseObjects(playerObjects(viewport));
}
BENCHMARK(BM_EraseSampleMap)->Arg(0)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The kit's Sample map, loaded standalone with its game and the player's
// login; each round leaves it as the game does (not timed), the player's
// viewport going on to the next world.
void BM_LoadSampleMap(benchmark::State& state) {
    vc::startEngine(KELVOX_BENCH_GAME_DATA);
    std::unique_ptr<vc::World> world;
    for (auto _ : state) {
        state.PauseTiming();
        vc::replaceWorld(world);
        state.ResumeTiming();
        if (!world->loadMap("Sample")) throw std::runtime_error("sample map did not load");
    }
    state.counters["live_objects"] = double(liveObjects());
    vc::replaceWorld(world, playerObjects(world->viewport));
}
BENCHMARK(BM_LoadSampleMap)->Unit(benchmark::kMillisecond);

} // namespace
