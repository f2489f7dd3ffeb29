/*
 * Times two costs of a running world on the same pillar level: one whole tick over 1000 actors,
 * and a block of sight tests between pawns. Each benchmark builds its own Scene first, places
 * actors through scene.add and sets their properties by field offset, so the timed loop holds only
 * the tick or the visibility calls. The counters are read after the loop and show whether the work
 * being timed really took place.
 */
#include "bench/bench_world.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/animation.h"
#include "engine/world/world.h"
#include "tools/kit/box_room.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using vc::UObject;
using vc::Vector;

using bench::make;

// A level of 40 × 40 pillars, its LevelInfo and default brush.
struct Scene : bench::WorldScene {
    // The tick benchmark overwrites this index once its static actors are in; the visibility
    // benchmark keeps it.
    Scene() : WorldScene("BenchTick", vc::test::pillarField(40, 256, 64, 256)) { world->firstTickIndex = 2; }
};

// 700 static actors and 300 dynamic ones with a looping timer and a looping
// animation, no physics and no script handlers.
void BM_WorldStep1000Actors(benchmark::State& state) {
    Scene scene;
    // The integer division picks the row and the remainder the column, so i = 699 stands in column
    // 19 of row 17, at (4992, 4480).
    for (int i = 0; i < 700; ++i)
        vc::writeBoolField(
            scene.add("Engine.Actor", {float(i % 40) * 256 + 128, float(i / 40) * 256 + 128, 128}),
            vc::offsets::Actor::bStatic, true);
    // Taken between the two loops, the size is the index of the first dynamic actor. After the
    // second loop it would lie past them all.
    scene.world->firstTickIndex = scene.world->actors.size();
    auto* mesh = dynamic_cast<vc::UMesh*>(make("Engine.Mesh", scene.package));
    mesh->sequences = {vc::MeshSequence{vc::Name("Loop"), vc::Name(), 0, 10, 10.0f, {}}};
    for (int i = 0; i < 300; ++i) {
        // These share the first 300 cells with static actors, 28 units nearer the origin on both
        // axes.
        UObject* actor =
            scene.add("Engine.Actor", {float(i % 40) * 256 + 100, float(i / 40) * 256 + 100, 128});
        vc::writeField<uint8_t>(actor, vc::offsets::Actor::Physics, 0);
        // At 0.016 seconds a tick this timer needs about 31 ticks to run out, so the cost of its
        // expiry is spread thinly over the iterations.
        vc::writeField(actor, vc::offsets::Actor::TimerRate, 0.5f);
        vc::writeBoolField(actor, vc::offsets::Actor::bTimerLoop, true);
        vc::writeField<UObject*>(actor, vc::offsets::Actor::Mesh, mesh);
        // Comes after the mesh is written, because the sequence named here belongs to that mesh.
        vc::playAnimation(actor, vc::Name("Loop"), true, 1.0f, 0.0f, 0.0f);
    }
    for (auto _ : state)
        scene.world->tick(0.016f);
    state.counters["actors"] = double(scene.world->actors.size());
    state.counters["animating"] = double(vc::isAnimating(scene.world->actors.back()));
}
BENCHMARK(BM_WorldStep1000Actors)->Unit(benchmark::kMicrosecond);

// Every one of 32 viewers tests each of 8 players under the sight rules, as
// the SeePlayer checks do, across the pillar level.
void BM_VisibilityTest32x8(benchmark::State& state) {
    Scene scene;
    std::vector<UObject*> viewers;
    std::vector<UObject*> players;
    for (int i = 0; i < 32; ++i)
        viewers.push_back(
            scene.add("Engine.Pawn", {float(i % 8) * 1024 + 128 + 96, float(i / 8) * 1024 + 128 + 96, 100}));
    for (int i = 0; i < 8; ++i) {
        UObject* player = scene.add("Engine.PlayerPawn",
                                    {float(i % 4) * 2048 + 512 + 96, float(i / 4) * 2048 + 1024 + 96, 100});
        players.push_back(player);
    }
    for (UObject* viewer : viewers) {
        vc::writeField(viewer, vc::offsets::Pawn::SightRadius, 4000.0f);
        vc::writeField(viewer, vc::offsets::Pawn::PeripheralVision, -1.0f);
    }
    // Adds up over all iterations, at most 32 × 8 = 256 for each. The counter below divides by the
    // iteration count, so it reports the pairs seen in one pass.
    int seen = 0;
    for (auto _ : state) {
        for (UObject* viewer : viewers)
            for (UObject* player : players)
                seen += scene.world->visibilityTest(viewer, player, true, false) ? 1 : 0;
    }
    benchmark::DoNotOptimize(seen);
    state.counters["seen"] = benchmark::Counter(double(seen), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_VisibilityTest32x8)->Unit(benchmark::kMicrosecond);

} // namespace
