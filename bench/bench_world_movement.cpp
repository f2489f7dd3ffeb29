// Moving, spawning and destroying actors in a generated level with the sample
// game data's classes (built by the game_data target next to this program).

#include "bench/bench_engine.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/actor_relations.h"
#include "engine/world/world.h"
#include "tests/fixtures/test_map.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using vc::Vector;

// 20 × 20 pillars 64 wide on a 256 grid, with colliding pawns (300 by
// default) placed where they fit.
struct MoveLevel {
    std::unique_ptr<vc::test::TestMapBuilder> map;
    std::unique_ptr<vc::World> world;
    std::vector<Vector> freeSpots;

    explicit MoveLevel(size_t pawns = 300) {
        startBenchEngine();
        map = std::make_unique<vc::test::TestMapBuilder>("BenchMoves");
        map->setModel(vc::test::pillarField(20, 256, 64, 256));
        world = std::make_unique<vc::World>();
        map->attachTo(*world);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> place(0.0f, 20.0f * 256.0f);
        vc::TraceHit probe;
        while (freeSpots.size() < pawns + 1024) {
            const Vector at{place(random), place(random), 40.0f};
            if (world->pointCheck(probe, at, {17, 17, 39}, nullptr, true)) continue;
            if (freeSpots.size() < pawns) world->actors.push_back(pawnAt(at));
            freeSpots.push_back(at);
        }
        freeSpots.erase(freeSpots.begin(), freeSpots.begin() + std::ptrdiff_t(pawns));
        // As after a map load: only objects made from here on are new to the purge.
        world->scannedObjectCount = vc::objects::allObjects().size();
    }

    vc::UObject* pawnAt(const Vector& at) {
        vc::UObject* pawn = map->addActor("Engine.Pawn");
        vc::writeField(pawn, vc::offsets::Actor::Location, at);
        vc::writeField(pawn, vc::offsets::Actor::CollisionRadius, 17.0f);
        vc::writeField(pawn, vc::offsets::Actor::CollisionHeight, 39.0f);
        world->collisionHash.addOrUpdateActor(pawn);
        world->updateZone(pawn, at, true);
        return pawn;
    }
};

// A pawn-sized actor slides 10 units from a free spot in a random direction.
void BM_MoveSmooth10(benchmark::State& state) {
    MoveLevel level;
    vc::UObject* mover = level.pawnAt(level.freeSpots[0]);
    level.world->actors.push_back(mover);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> turn(0.0f, 6.2831853f);
    std::vector<Vector> deltas;
    for (int i = 0; i < 1024; ++i) {
        const float a = turn(random);
        deltas.push_back({10.0f * std::cos(a), 10.0f * std::sin(a), 0.0f});
    }
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = i++ & 1023;
        vc::writeField(mover, vc::offsets::Actor::Location, level.freeSpots[k]);
        level.world->collisionHash.addOrUpdateActor(mover);
        benchmark::DoNotOptimize(level.world->moveSmooth(mover, deltas[k]));
    }
}
BENCHMARK(BM_MoveSmooth10)->Unit(benchmark::kMicrosecond);

// 1,000 cycles of spawning a plain actor and destroying it among the pawns
// (first range), with a purge after each cycle (second range 1) or once
// after all of them (0). The purge reads every reference of every actor.
void BM_SpawnDestroy1000(benchmark::State& state) {
    MoveLevel level(size_t(state.range(0)));
    vc::World& world = *level.world;
    vc::UClass* plain = vc::objects::findClass("Engine.Effects");
    const bool purgeEachCycle = state.range(1) != 0;
    const size_t entriesBefore = world.collisionHash.entries().size();
    for (auto _ : state) {
        for (int cycle = 0; cycle < 1000; ++cycle) {
            vc::UObject* actor = world.spawnActor(plain, nullptr, vc::Name(), level.freeSpots[size_t(cycle)]);
            // Colliding, so that its hash entry comes and goes too.
            vc::setCollisionFlags(actor, true, false, false);
            world.destroyActor(actor);
            if (purgeEachCycle) world.purgeDeletedReferences();
        }
        if (!purgeEachCycle) world.purgeDeletedReferences();
    }
    state.counters["hash entries added"] = double(world.collisionHash.entries().size() - entriesBefore);
}
BENCHMARK(BM_SpawnDestroy1000)
    ->Args({300, 1})
    ->Args({300, 0})
    ->Args({0, 1})
    ->ArgNames({"pawns", "purge"})
    ->Unit(benchmark::kMillisecond);

// One purge among the pawns with nothing destroyed: the reference scan alone.
void BM_PurgeAmongPawns(benchmark::State& state) {
    MoveLevel level(size_t(state.range(0)));
    for (auto _ : state)
        level.world->purgeDeletedReferences();
}
BENCHMARK(BM_PurgeAmongPawns)->Arg(300)->ArgName("pawns")->Unit(benchmark::kMicrosecond);

} // namespace
