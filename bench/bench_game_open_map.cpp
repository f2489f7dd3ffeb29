#include "engine/core/class_lookup.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "game/game.h"
#include "tools/kit/box_room.h"
#include "tools/kit/test_map.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>

namespace {

// Two builder maps (a box room with the kit's deathmatch game), written once.
void writeBuilderMaps() {
    static const bool written = [] {
        vc::startEngine(KELVOX_BENCH_GAME_DATA);
        const auto dir = std::filesystem::temp_directory_path() / "kelvox_bench_open_map";
        for (const char* name : {"BenchBox", "BenchBox2"}) {
            vc::test::TestMapBuilder map(name);
            map.setModel(vc::test::inZone(vc::test::roomWithBlocks({-512, -512, -128}, {512, 512, 256}, 32, {}), 1));
            vc::writeField<vc::UObject*>(map.levelInfo(), vc::offsets::LevelInfo::DefaultGameType,
                                         vc::objects::findClass("Gorvane.DeathMatchPlus"));
            map.write(dir);
        }
        return true;
    }();
    (void)written;
}

// The game program opening a standalone map in place of another: the old
// world goes, its package is erased, and the new world loads the map with
// its game and the player's login.
void BM_OpenStandaloneMap(benchmark::State& state) {
    writeBuilderMaps();
    Game game(nullptr, Options{});
    const char* maps[] = {"BenchBox", "BenchBox2"};
    if (!game.openMap(maps[0], false, 0)) throw std::runtime_error("builder map did not load");
    int at = 0;
    for (auto _ : state) {
        at = 1 - at;
        if (!game.openMap(maps[at], false, 0)) throw std::runtime_error("builder map did not load");
    }
    state.counters["actors"] = double(game.world->actors.size());
}
BENCHMARK(BM_OpenStandaloneMap)->Unit(benchmark::kMillisecond);

} // namespace
