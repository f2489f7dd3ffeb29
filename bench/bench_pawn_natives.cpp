#include "bench/bench_engine.h"
#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/object.h"
#include "engine/natives/pawn_natives.h"
#include "engine/natives/pawn_targets.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/world/physics.h"
#include "engine/world/world.h"
#include "tools/kit/test_map.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using vc::UObject;
using vc::Vector;
namespace offsets = vc::offsets;

// The kit's pillar field (pillars 64 wide every 256 units, 256 high) with 32
// pawns 30 apart in the corridor at y 160, which runs clear along +x, and a game.
struct PawnField {
    std::unique_ptr<vc::test::TestMapBuilder> map;
    vc::World world;
    std::vector<UObject*> pawns;
    UObject* goal = nullptr;

    PawnField() {
        startBenchEngine();
        map = std::make_unique<vc::test::TestMapBuilder>("BenchPawns");
        map->setModel(vc::test::inZone(vc::test::pillarField(40, 256, 64, 256), 1));
        map->attachTo(world);
        vc::writeField(world.levelInfo, offsets::LevelInfo::Game,
                       add("EngineTest.TestGame", {0, 160, 41.5f}));
        for (int i = 0; i < 32; ++i) {
            UObject* pawn = add("Engine.Pawn", {float(i) * 30.0f, 170, 41.5f});
            vc::writeField<uint8_t>(pawn, offsets::Actor::Physics, vc::PhysicsMode::Walking);
            vc::writeField(pawn, offsets::Pawn::nextPawn, pawns.empty() ? nullptr : pawns.back());
            pawns.push_back(pawn);
        }
        vc::writeField(world.levelInfo, offsets::LevelInfo::PawnList, pawns.back());
        goal = add("Engine.PathNode", {9000, 160, 41.5f});
    }

    UObject* add(const char* cls, const Vector& at) {
        UObject* actor = map->addActor(world, cls, at, 17, 39);
        world.collisionHash.addOrUpdateActor(actor);
        world.updateZone(actor, at, true);
        return actor;
    }
};

PawnField& pawnField() {
    static PawnField made;
    return made;
}

// One tick of MoveToward polls for 32 bots chasing a far node while drifting
// sideways: the turn and the steering step with its drift correction.
void BM_MoveTowardPolls32Bots(benchmark::State& state) {
    PawnField& f = pawnField();
    vc::setCurrentWorld(&f.world);
    for (UObject* pawn : f.pawns) {
        vc::writeField(pawn, offsets::Pawn::MoveTarget, f.goal);
        vc::writeField(pawn, offsets::Pawn::MoveTimer, 1e9f);
        vc::writeField(pawn, offsets::Actor::Velocity, Vector{200, 150, 0});
        pawn->stateFrame().latentAction = vc::PawnLatentId::MoveToActor;
    }
    for (auto _ : state) {
        for (UObject* pawn : f.pawns)
            vc::latentMoveToActorPoll(pawn, pawn->stateFrame(), 0.016f);
        benchmark::ClobberMemory();
    }
    for (UObject* pawn : f.pawns)
        if (pawn->stateFrame().latentAction != vc::PawnLatentId::MoveToActor)
            state.SkipWithError("a move ended");
}
BENCHMARK(BM_MoveTowardPolls32Bots)->Unit(benchmark::kMicrosecond);

// Wall avoidance beside a pillar's corner: the goal hides behind the pillar,
// the first side is blocked and the other side frees the way.
void BM_AdjustAroundWall(benchmark::State& state) {
    PawnField& f = pawnField();
    vc::setCurrentWorld(&f.world);
    UObject* pawn = f.add("Engine.Pawn", {200, 330, 41.5f});
    vc::writeField<uint8_t>(pawn, offsets::Actor::Physics, vc::PhysicsMode::Walking);
    const Vector destination{400, 300, 41.5f};
    bool adjusted = false;
    for (auto _ : state) {
        vc::writeField(pawn, offsets::Pawn::Destination, destination);
        adjusted = vc::findWallAdjustment(pawn);
        benchmark::DoNotOptimize(adjusted);
    }
    if (!adjusted) state.SkipWithError("no way around the pillar");
    pawn->pendingKill = true;
    f.world.collisionHash.removeActor(pawn);
}
BENCHMARK(BM_AdjustAroundWall)->Unit(benchmark::kMicrosecond);

// PickTarget through the script call by the last pawn of the corridor aiming
// back along it from 10 units aside: the list runs from near to far and each
// farther pawn is better aimed, so all 31 pass the aim and sight tests. All
// stand within 1000 units, where sight draws no random numbers.
void BM_PickTarget32Pawns(benchmark::State& state) {
    PawnField& f = pawnField();
    vc::setCurrentWorld(&f.world);
    UObject* shooter = f.pawns.back();
    UObject* picked = nullptr;
    for (auto _ : state) {
        vc::ScriptCall call =
            vc::ScriptCall::forFunction(shooter, shooter->objectClass->findFunction(vc::Name("PickTarget")));
        call.addFloat(0.0f).addFloat(0.0f).addVector({-1, 0, 0}).addVector({930, 160, 41.5f});
        call.invoke();
        std::memcpy(&picked, call.returnAddress(), sizeof picked);
        benchmark::DoNotOptimize(picked);
    }
    if (picked != f.pawns[0]) state.SkipWithError("the farthest pawn was not picked");
}
BENCHMARK(BM_PickTarget32Pawns)->Unit(benchmark::kMicrosecond);

} // namespace
