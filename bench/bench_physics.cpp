/*
 * Times a single walking tick of one pawn in a room crowded with others. The world is built on
 * first use and shared by both cases. Each pass puts the walker back with reset and then calls
 * walkingPhysics once, so the passes don't build on each other's movement. The distance covered in
 * the last pass is reported as dx and dz, which tell whether the walker moved or climbed as
 * intended.
 */
#include "bench/bench_engine.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/actor_relations.h"
#include "engine/world/physics.h"
#include "engine/world/world.h"
#include "tests/fixtures/test_map.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

using vc::UObject;
using vc::Vector;
namespace offsets = vc::offsets;

// A room 4096 square with a 20-unit step from x 1000 on, and 300 colliding
// pawns standing about, none on the walker's lane (y 0).
struct WalkWorld {
    std::unique_ptr<vc::test::TestMapBuilder> map;
    vc::World world;
    UObject* walker = nullptr;

    WalkWorld() {
        startBenchEngine();
        map = std::make_unique<vc::test::TestMapBuilder>("BenchWalk");
        map->setModel(vc::test::inZone(
            vc::test::roomWithBlocks({-2048, -2048, 0}, {2048, 2048, 512}, 64,
                                     {vc::test::boxBlock({1000, -2048, 0}, {2048, 2048, 20})}),
            1));
        map->attachTo(world);
        // The fixed seed repeats the same crowd in each run with the same standard library. The
        // range keeps the pawns' centres inside the walls at 2048 and short of the step at x 1000.
        std::mt19937 random(17);
        std::uniform_real_distribution<float> place(-1900.0f, 900.0f);
        for (int i = 0; i < 300; ++i) {
            Vector at{place(random), place(random), 43.8f};
            // Moves a pawn off the lane: y -60 becomes 190, and the whole band lands between 150
            // and 350.
            if (at.Y > -100.0f && at.Y < 100.0f) at.Y += 250.0f;
            add(at);
        }
        walker = add({0, 0, 43.8f});
        vc::writeField(walker, offsets::Pawn::GroundSpeed, 400.0f);
        vc::writeField(walker, offsets::Pawn::AccelRate, 2000.0f);
    }

    UObject* add(const Vector& at) {
        UObject* pawn = map->addActor("Engine.Pawn");
        // The collision hash is given only the actor, so the location has to be written before the
        // pawn is added to it.
        vc::writeField(pawn, offsets::Actor::Location, at);
        vc::writeField<uint8_t>(pawn, offsets::Actor::Physics, vc::PhysicsMode::Walking);
        world.actors.push_back(pawn);
        world.collisionHash.addOrUpdateActor(pawn);
        world.updateZone(pawn, at, true);
        vc::setBase(pawn, world.levelInfo, false);
        return pawn;
    }

    // Puts the walker back at the start, walking along +X at full speed.
    void reset(const Vector& at) {
        vc::writeField(walker, offsets::Actor::Location, at);
        vc::writeField(walker, offsets::Actor::Velocity, Vector{400, 0, 0});
        vc::writeField(walker, offsets::Actor::Acceleration, Vector{2000, 0, 0});
        vc::writeField<uint8_t>(walker, offsets::Actor::Physics, vc::PhysicsMode::Walking);
        // The last tick moved the walker, so the hash has to be told of its return to the start.
        world.collisionHash.addOrUpdateActor(walker);
    }
};

WalkWorld& walkWorld() {
    static WalkWorld made;
    return made;
}

// One tick of 1/60 s from the start: over open floor, or up the step.
void BM_Walk(benchmark::State& state, Vector start) {
    WalkWorld& w = walkWorld();
    for (auto _ : state) {
        // The reset runs inside the timed loop, so its field writes and hash update count towards
        // the result.
        w.reset(start);
        vc::walkingPhysics(w.walker, 1.0f / 60.0f, 0);
    }
    const Vector end = vc::readField<Vector>(w.walker, offsets::Actor::Location);
    state.counters["dx"] = end.X - start.X;
    state.counters["dz"] = end.Z - start.Z;
}
BENCHMARK_CAPTURE(BM_Walk, OpenFloor, Vector{0, 0, 43.8f});
// At 400 units a second a tick covers about 6.7 units. The centre starts 22 short of the step's
// face, so it is the pawn's collision extent, not its centre, that meets the step.
BENCHMARK_CAPTURE(BM_Walk, UpTheStep, Vector{978, 0, 43.8f});

} // namespace
