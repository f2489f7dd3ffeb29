/*
 * Measures the projectile physics step on a generated level. ProjectileLevel builds the map and
 * the actors once and keeps each start position and velocity, and the benchmark calls reset() with
 * the clock paused before each timed pass, so every pass does the same flights.
 */
#include "bench/bench_engine.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/actor_relations.h"
#include "engine/world/physics.h"
#include "engine/world/world.h"
#include "tests/fixtures/box_room.h"
#include "tests/fixtures/test_map.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

namespace {

using vc::Vector;

// A generated level, 20 × 20 pillars on a 256 grid, with projectiles flying
// level between them at 1000 units per second in random directions.
struct ProjectileLevel {
    // Declared before map, so it is destroyed after the builder that was attached to it.
    vc::World world;
    std::unique_ptr<vc::test::TestMapBuilder> map;
    // shots, starts and velocities are parallel: index i is the same projectile in all three, and
    // reset() relies on it.
    std::vector<vc::UObject*> shots;
    std::vector<Vector> starts;
    std::vector<Vector> velocities;

    explicit ProjectileLevel(size_t count) {
        map = std::make_unique<vc::test::TestMapBuilder>("ProjectileField");
        map->setModel(vc::test::inZone(vc::test::pillarField(20, 256, 64, 256), 1));
        map->attachTo(world);
        // The fixed seed gives the same positions and directions on each run, which keeps results
        // comparable.
        std::mt19937 random(17);
        std::uniform_int_distribution<int> cell(0, 19);
        std::uniform_real_distribution<float> turn(0.0f, 6.2831853f);
        for (size_t i = 0; i < count; ++i) {
            vc::UObject* shot = map->addActor("EngineTest.TestProjectile");
            // Cell 0 gives 160 and cell 19 gives 5024. Two shots may draw the same cell.
            const Vector at{float(cell(random)) * 256 + 160, float(cell(random)) * 256 + 160, 128};
            const float a = turn(random);
            starts.push_back(at);
            velocities.push_back({1000 * std::cos(a), 1000 * std::sin(a), 0});
            // Size and collision flags are written before the reset() below enters the shot in the
            // collision hash.
            vc::writeField(shot, vc::offsets::Actor::CollisionRadius, 4.0f);
            vc::writeField(shot, vc::offsets::Actor::CollisionHeight, 4.0f);
            vc::writeField(shot, vc::offsets::Actor::Physics, vc::PhysicsMode::Projectile);
            vc::writeBoolField(shot, vc::offsets::Actor::bCollideWorld, true);
            vc::writeBoolField(shot, vc::offsets::Actor::bCollideActors, true);
            world.actors.push_back(shot);
            shots.push_back(shot);
        }
        reset();
    }

    // Location is written before the hash update, which is handed only the actor, while updateZone
    // gets the position itself.
    void reset() {
        for (size_t i = 0; i < shots.size(); ++i) {
            vc::writeField(shots[i], vc::offsets::Actor::Location, starts[i]);
            vc::writeField(shots[i], vc::offsets::Actor::Velocity, velocities[i]);
            world.collisionHash.addOrUpdateActor(shots[i]);
            world.updateZone(shots[i], starts[i], true);
        }
    }
};

// 200 projectiles stepped by 1/60 s, each from where it started.
void BM_Step200Projectiles(benchmark::State& state) {
    startBenchEngine();
    ProjectileLevel level(200);
    for (auto _ : state) {
        state.PauseTiming();
        level.reset();
        state.ResumeTiming();
        // At 1000 units per second one step covers about 16.7 units.
        for (vc::UObject* shot : level.shots)
            vc::projectileStep(shot, 1.0f / 60.0f);
    }
    // kIsRate with kInvert turns projectiles per second into seconds per projectile: a pass of 200
    // µs shows as 1 µs.
    state.counters["per_projectile"] = benchmark::Counter(
        double(state.iterations()) * 200, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
}
BENCHMARK(BM_Step200Projectiles)->Unit(benchmark::kMicrosecond);

} // namespace
