// Script ForEach loops over the actor iterators, called from script as a game
// would: the whole call of a function whose body is one loop with an empty body.

#include "bench/allocation_counter.h"
#include "bench/bench_world.h"
#include "engine/vm/script_call.h"
#include "engine/world/actor_relations.h"

#include <benchmark/benchmark.h>

namespace {

using vc::UObject;
using vc::Vector;

// A room 4,000 units wide with a caller at its centre.
struct Scene : bench::WorldScene {
    UObject* caller = nullptr;

    Scene() : WorldScene("BenchWalk", vc::test::roomWithBlocks({-2000, -2000, -500}, {2000, 2000, 500}, 32, {})) {
        caller = add("EngineTest.WalkTestActor", {0, 0, 0});
    }

    void run(const char* function) { vc::ScriptCall::forEvent(caller, vc::Name(function)).invoke(); }
};

// 2,000 actors of which 300 are pawns; the loop visits the pawns.
void BM_AllActorsPawnsOf2000(benchmark::State& state) {
    Scene scene;
    while (scene.world->actors.size() < 2000) {
        const size_t i = scene.world->actors.size();
        scene.add(i % 6 == 0 && i <= 1800 ? "EngineTest.TestBot" : "Engine.Actor",
                  {float(i % 40) * 90 - 1800, float(i / 40) * 70 - 1750, 0});
    }
    size_t pawns = 0;
    for (UObject* actor : scene.world->actors)
        pawns += actor->isA(vc::objects::findClass("Engine.Pawn"));
    const uint64_t before = bench::allocations();
    for (auto _ : state)
        scene.run("CountPawns");
    state.counters["pawns"] = double(pawns);
    state.counters["allocs_per_loop"] =
        benchmark::Counter(double(bench::allocations() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AllActorsPawnsOf2000)->Unit(benchmark::kMicrosecond);

// An empty function: what the call costs without a loop.
void BM_EmptyCallBaseline(benchmark::State& state) {
    Scene scene;
    const uint64_t before = bench::allocations();
    for (auto _ : state)
        scene.run("CollideUnchanged");
    state.counters["allocs_per_call"] =
        benchmark::Counter(double(bench::allocations() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EmptyCallBaseline)->Unit(benchmark::kMicrosecond);

// 300 colliding actors within 1,000 units; the loop breaks at its first actor.
void BM_VisibleCollidingFirstOf300(benchmark::State& state) {
    Scene scene;
    for (int i = 0; i < 300; ++i) {
        UObject* actor = scene.add("Engine.Actor", {float(i % 20) * 60 - 570, float(i / 20) * 60 - 450, 0});
        vc::writeField(actor, vc::offsets::Actor::CollisionRadius, 20.0f);
        vc::writeField(actor, vc::offsets::Actor::CollisionHeight, 40.0f);
        vc::setCollisionFlags(actor, true, false, false);
    }
    for (auto _ : state)
        scene.run("FirstColliding");
}
BENCHMARK(BM_VisibleCollidingFirstOf300)->Unit(benchmark::kMicrosecond);

} // namespace
