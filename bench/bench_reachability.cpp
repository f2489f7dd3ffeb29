#include "bench/bench_engine.h"
#include "engine/core/object.h"
#include "engine/natives/reachability.h"
#include "engine/natives/route_search.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/physics.h"
#include "engine/world/world.h"
#include "tools/kit/reach_map.h"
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

// The route graph: 500 nodes on a 25 x 20 grid 150 apart in the kit's
// navigation room, each joined both ways to its right and lower neighbours
// and 90 one-way diagonals (2,000 links); the pawn stands on its MoveTarget
// node at one corner.
struct RouteWorld {
    static constexpr int kColumns = 25;
    static constexpr int kRows = 20;
    vc::World world;
    std::unique_ptr<vc::test::ReachMap> level;
    std::vector<UObject*> nodes;
    UObject* pawn = nullptr;

    RouteWorld() {
        startBenchEngine();
        level = std::make_unique<vc::test::ReachMap>(world);
        for (int row = 0; row < kRows; ++row)
            for (int column = 0; column < kColumns; ++column)
                nodes.push_back(level->node({-1800.0f + 150.0f * float(column), -1500.0f + 150.0f * float(row), 50}));
        int diagonals = 0;
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                UObject* here = at(column, row);
                if (column + 1 < kColumns) {
                    level->link(here, at(column + 1, row));
                    level->link(at(column + 1, row), here);
                }
                if (row + 1 < kRows) {
                    level->link(here, at(column, row + 1));
                    level->link(at(column, row + 1), here);
                }
                if (row + 1 < kRows && column + 1 < kColumns && diagonals < 90) {
                    level->link(here, at(column + 1, row + 1));
                    ++diagonals;
                }
            }
        }
        pawn = level->add("Engine.Pawn", {-1800, -1500, 41}, 17, 39);
        vc::writeField<uint8_t>(pawn, offsets::Actor::Physics, vc::PhysicsMode::Walking);
        vc::writeBoolField(pawn, offsets::Pawn::bCanWalk, true);
        vc::writeField<UObject*>(pawn, offsets::Pawn::MoveTarget, nodes.front());
    }
    UObject* at(int column, int row) { return nodes[size_t(row * kColumns + column)]; }
};

RouteWorld& routeWorld() {
    static RouteWorld made;
    return made;
}

// The backward search from the far corner to an end point beside the pawn's
// node (the reset between searches is not timed).
void BM_SearchRouteAcrossGrid(benchmark::State& state) {
    RouteWorld& w = routeWorld();
    vc::setCurrentWorld(&w.world);
    UObject* origin = w.nodes.back();
    UObject* found = nullptr;
    const uint32_t flags = vc::pawnReachFlags(w.pawn);
    for (auto _ : state) {
        state.PauseTiming();
        vc::clearRouteData(w.pawn);
        vc::writeBoolField(w.at(1, 0), offsets::NavigationPoint::bEndPoint, true);
        vc::writeField<int32_t>(origin, offsets::NavigationPoint::visitedWeight, 0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(vc::searchRoute(w.pawn, origin, found, false, flags));
    }
    if (found != w.at(1, 0)) state.SkipWithError("the end point was not found");
}
BENCHMARK(BM_SearchRouteAcrossGrid)->Unit(benchmark::kMicrosecond);

// The item search spreading over the whole graph (no item to stop it), with
// its reset.
void BM_BestInventoryPathOverGrid(benchmark::State& state) {
    RouteWorld& w = routeWorld();
    vc::setCurrentWorld(&w.world);
    UObject* out = nullptr;
    for (auto _ : state) benchmark::DoNotOptimize(vc::findBestInventoryPath(w.pawn, out, false, 0.0f));
    if (vc::readField<int32_t>(w.nodes.back(), offsets::NavigationPoint::visitedWeight) >= 10'000'000)
        state.SkipWithError("the search did not reach the far corner");
}
BENCHMARK(BM_BestInventoryPathOverGrid)->Unit(benchmark::kMicrosecond);

} // namespace
