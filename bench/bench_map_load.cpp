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
#include "tools/kit/box_rooms_map.h"
#include "tools/kit/test_map.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <stdexcept>
#include <unordered_set>
#include <vector>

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

// A travel between two sample maps: the player's travellers are collected,
// the old world goes and its map is erased, and the next map loads with them.
void BM_TravelBetweenSampleMaps(benchmark::State& state) {
    vc::startEngine(KELVOX_BENCH_GAME_DATA);
    const auto sample = std::filesystem::path(KELVOX_BENCH_GAME_DATA) / "Maps" / (std::string(vc::kit::kBoxRoomsMapName) + ".vkm");
    const auto dir = std::filesystem::temp_directory_path() / "kelvox_bench_travel";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(sample, dir / "BoxRoomsTwo.vkm", std::filesystem::copy_options::overwrite_existing);
    vc::objects::setPackagePath(vc::Name("BoxRoomsTwo"), dir / "BoxRoomsTwo.vkm");
    const char* maps[] = {vc::kit::kBoxRoomsMapName, "BoxRoomsTwo"};
    auto world = std::make_unique<vc::World>();
    if (!world->loadMap(maps[0])) throw std::runtime_error("sample map did not load");
    int at = 0;
    for (auto _ : state) {
        std::vector<vc::TravelRecord> records = world->collectTravellers();
        // The player's viewport goes on to the next map, as the game's does.
        vc::UObject* viewport = world->viewport;
        world.reset();
        vc::objects::detachLinker(vc::Name(maps[at]));
        vc::objects::erasePackageObjects(vc::Name(maps[at]));
        at = 1 - at;
        world = std::make_unique<vc::World>();
        world->viewport = viewport;
        world->travelRecords = std::move(records);
        if (!world->loadMap(maps[at])) throw std::runtime_error("sample map did not load");
    }
}
BENCHMARK(BM_TravelBetweenSampleMaps)->Unit(benchmark::kMillisecond);
// Leaving the sample map (a player's map, or one fuzz input): its erasure
// alone, with the kit's game data loaded and, for the second figure, after
// a million registry slots were emptied by earlier erasures (a long session
// of map changes: erased slots are never reused).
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
    const vc::Name package(vc::kit::kBoxRoomsMapName);
    size_t erased = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The login's viewport and console outlive the world; they go with
        // the map, or every round would leave two more objects to walk.
        std::unordered_set<vc::UObject*> leftOver;
        {
            vc::World world;
            if (!world.loadMap(vc::kit::kBoxRoomsMapName)) throw std::runtime_error("sample map did not load");
            if (world.viewport) {
                leftOver.insert(world.viewport);
                if (auto* console = vc::readField<vc::UObject*>(world.viewport, vc::offsets::Player::Console))
                    leftOver.insert(console);
            }
        }
        vc::objects::detachLinker(package);
        state.ResumeTiming();
        erased = vc::objects::erasePackageObjects(package, leftOver);
    }
    state.counters["erased"] = double(erased);
    state.counters["slots"] = double(vc::objects::registry().objects.size());
}
BENCHMARK(BM_EraseSampleMap)->Arg(0)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The sample map of the game data, loaded standalone with its game and the
// player's login.
void BM_LoadSampleMap(benchmark::State& state) {
    vc::startEngine(KELVOX_BENCH_GAME_DATA);
    const vc::Name package(vc::kit::kBoxRoomsMapName);
    for (auto _ : state) {
        {
            vc::World world;
            if (!world.loadMap(vc::kit::kBoxRoomsMapName)) throw std::runtime_error("sample map did not load");
            state.PauseTiming();
        }
        vc::objects::detachLinker(package);
        vc::objects::erasePackageObjects(package);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadSampleMap)->Unit(benchmark::kMillisecond);

} // namespace
