#include "bench/bench_engine.h"
#include "engine/core/object.h"
#include "engine/natives/reachability.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/physics.h"
#include "engine/world/world.h"
#include "tools/kit/test_map.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using vc::UObject;
using vc::Vector;
namespace offsets = vc::offsets;

// The pillar field (pillars 64 wide every 256 units, 256 high); the pawn
// stands in the corridor at y 160, which runs clear along +x.
struct ReachWorld {
    std::unique_ptr<vc::test::TestMapBuilder> map;
    vc::World world;
    UObject* pawn = nullptr;
    UObject* target = nullptr;

    ReachWorld() {
        startBenchEngine();
        map = std::make_unique<vc::test::TestMapBuilder>("BenchReach");
        map->setModel(vc::test::inZone(vc::test::pillarField(40, 256, 64, 256), 1));
        map->attachTo(world);
        pawn = add("Engine.Pawn", {0, 160, 41.5f}, 17, 39);
        vc::writeField<uint8_t>(pawn, offsets::Actor::Physics, vc::PhysicsMode::Walking);
        target = add("Engine.PathNode", {800, 160, 41.5f}, 46, 50);
    }

    UObject* add(const char* cls, const Vector& at, float radius, float height) {
        UObject* actor = map->addActor(world, cls, at, radius, height);
        world.collisionHash.addOrUpdateActor(actor);
        world.updateZone(actor, at, true);
        return actor;
    }
};

ReachWorld& reachWorld() {
    static ReachWorld made;
    return made;
}

// A walk of 800 units to a navigation point (7 steps of 128).
void BM_ActorReachableWalk800(benchmark::State& state) {
    ReachWorld& w = reachWorld();
    uint32_t flags = 0;
    for (auto _ : state) {
        flags = vc::actorReachable(w.pawn, w.target, false);
        benchmark::DoNotOptimize(flags);
    }
    if (flags != 0x01) state.SkipWithError("the target was not reached");
}
BENCHMARK(BM_ActorReachableWalk800)->Unit(benchmark::kMicrosecond);

// A point 200 units ahead, with the eye-line test and the fit check.
void BM_PointReachable200(benchmark::State& state) {
    ReachWorld& w = reachWorld();
    uint32_t flags = 0;
    for (auto _ : state) {
        flags = vc::pointReachable(w.pawn, false, {200, 160, 41.5f});
        benchmark::DoNotOptimize(flags);
    }
    if (flags != 0x01) state.SkipWithError("the point was not reached");
}
BENCHMARK(BM_PointReachable200)->Unit(benchmark::kMicrosecond);

} // namespace
