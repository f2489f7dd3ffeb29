/*
 * Times collision queries at three levels: box sweeps and line checks straight against a BSP
 * model, syncing and querying the actor hash alone, and whole-world checks that have both a level
 * and actors. Inputs come from generators with fixed seeds and are built before the timed loops,
 * so runs repeat the same work. The actor fixture sets the global field offsets itself, so it has
 * to be constructed before anything reads or writes actor fields.
 */
#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/bsp_collision.h"
#include "engine/world/collision_hash.h"
#include "engine/world/world.h"
#include "tools/kit/box_room.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using vc::Vector;

// 40 × 40 pillars 64 wide on a 256 grid in a walled room: about 11,200 nodes.
const vc::UModel& pillarLevel() {
    // Built on the first call and then shared, so the model's construction stays out of the timed
    // loops.
    static std::unique_ptr<vc::UModel> model = [] {
        auto made = std::make_unique<vc::UModel>();
        vc::test::pillarField(40, 256, 64, 256).buildInto(*made);
        return made;
    }();
    return *model;
}

struct Segment {
    Vector start;
    Vector end;
};

// Segments of the given length from random points of the room, level at mid height.
std::vector<Segment> segments(float length, size_t count) {
    std::mt19937 random(99);
    std::uniform_real_distribution<float> place(0.0f, 40.0f * 256.0f);
    std::uniform_real_distribution<float> turn(0.0f, 6.2831853f);
    std::vector<Segment> out;
    for (size_t i = 0; i < count; ++i) {
        Vector start{place(random), place(random), 128.0f};
        float a = turn(random);
        // The turn is taken about Z only, so both ends keep Z 128. A length of 0 gives end equal
        // to start, which BM_PointCheck uses to get plain points.
        out.push_back({start, {start.X + length * std::cos(a), start.Y + length * std::sin(a), 128.0f}});
    }
    return out;
}

void BM_SweepBox100(benchmark::State& state) {
    const vc::UModel& model = pillarLevel();
    std::vector<Segment> paths = segments(100.0f, 1024);
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index from 1023 back to 0. It works because the path count is 1024, a
        // power of two; another count needs another mask.
        const Segment& s = paths[i++ & 1023];
        // Reset on each pass so that no sweep starts from the time, normal or node an earlier one
        // left.
        float time = 1.0f;
        Vector normal;
        int32_t node = -1;
        benchmark::DoNotOptimize(
            vc::lineCheckModel(&model, nullptr, s.start, s.end, {32, 32, 32}, time, normal, node, 0));
    }
}
BENCHMARK(BM_SweepBox100);

void BM_LineClear2000(benchmark::State& state) {
    const vc::UModel& model = pillarLevel();
    std::vector<Segment> paths = segments(2000.0f, 1024);
    size_t i = 0;
    for (auto _ : state) {
        const Segment& s = paths[i++ & 1023];
        benchmark::DoNotOptimize(vc::lineClearNode(model, 0, model.outside != 0, s.start, s.end));
    }
}
BENCHMARK(BM_LineClear2000);

// Bare actors: a class of 32 bytes with the few properties the hash reads.
struct Actors {
    vc::UClass actorClass;
    std::vector<std::unique_ptr<vc::UObject>> list;
    std::vector<vc::UObject*> pointers;

    Actors(size_t count, size_t colliding) {
        actorClass.size = 32;
        // Lays the fields out by hand in the 32-byte block: the three floats of Location fill
        // bytes 0 to 11, then five four-byte fields start at 12, 16, 20, 24 and 28. The offsets
        // are globals, so these values stay in force after the fixture is gone. A further field
        // needs a larger size too.
        vc::offsets::Actor::Location = 0;
        vc::offsets::Actor::CollisionRadius = 12;
        vc::offsets::Actor::CollisionHeight = 16;
        vc::offsets::Actor::bCollideActors = 20;
        vc::offsets::Actor::bDeleteMe = 24;
        vc::offsets::Actor::bIsPawn = 28;
        std::mt19937 random(5);
        std::uniform_real_distribution<float> place(0.0f, 8192.0f);
        for (size_t i = 0; i < count; ++i) {
            auto actor = std::make_unique<vc::UObject>();
            actor->objectClass = &actorClass;
            actor->values = vc::allocateValueBlock(actorClass.size);
            vc::writeField(actor.get(), vc::offsets::Actor::Location,
                           Vector{place(random), place(random), 0});
            vc::writeField(actor.get(), vc::offsets::Actor::CollisionRadius, 24.0f);
            vc::writeField(actor.get(), vc::offsets::Actor::CollisionHeight, 40.0f);
            // Spreads the colliding actors evenly through the list. With 300 of 2,000, i = 0, 7
            // and 14 give 0, 100 and 200, all below 300, and the pattern repeats every 20 actors:
            // 3 in 20, or 300 in all.
            vc::writeBoolField(actor.get(), vc::offsets::Actor::bCollideActors,
                               (i * colliding) % count < colliding);
            vc::writeBoolField(actor.get(), vc::offsets::Actor::bIsPawn, true);
            pointers.push_back(actor.get());
            list.push_back(std::move(actor));
        }
    }
};

void BM_SyncAll2000(benchmark::State& state) {
    Actors actors(2000, 300);
    vc::CollisionHash hash;
    // The first sync fills the hash untimed, so the loop measures syncing actors that are already
    // known and have not moved.
    hash.syncAll(actors.pointers);
    for (auto _ : state)
        hash.syncAll(actors.pointers);
    state.counters["entries"] = double(hash.entries().size());
}
BENCHMARK(BM_SyncAll2000);

void BM_QuerySmall(benchmark::State& state) {
    Actors actors(2000, 300);
    vc::CollisionHash hash;
    hash.syncAll(actors.pointers);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> place(0.0f, 8192.0f);
    std::vector<Vector> centres;
    for (int i = 0; i < 1024; ++i)
        centres.push_back({place(random), place(random), 0});
    size_t i = 0;
    // A box 2 × 60 wide: one cell, or two or four across cell edges.
    for (auto _ : state) {
        const Vector& c = centres[i++ & 1023];
        benchmark::DoNotOptimize(hash.query({c.X - 60, c.Y - 60, -40}, {c.X + 60, c.Y + 60, 40}).size());
    }
}
BENCHMARK(BM_QuerySmall);

// The pillar level with 300 colliding pawns among 2,000 actors, in a world.
struct TraceWorld {
    // Declared first, so its constructor has set the offsets before the body syncs the hash, and
    // the actors outlive the world that points at them.
    Actors actors{2000, 300};
    vc::ULevel level;
    vc::UModel model;
    vc::World world;

    TraceWorld() {
        vc::test::pillarField(40, 256, 64, 256).buildInto(model);
        level.model = &model;
        world.level = &level;
        world.actors = actors.pointers;
        world.collisionHash.syncAll(world.actors);
    }
};

// A pawn-sized box moved 100 units through the level and the actors.
void BM_SingleLineCheck100(benchmark::State& state) {
    TraceWorld traces;
    std::vector<Segment> paths = segments(100.0f, 1024);
    // Lowered from 128, where a box reaching 39 down would stop at Z 89, above the actors at Z 0
    // with height 40.
    for (Segment& s : paths)
        s.start.Z = s.end.Z = 40.0f;
    size_t i = 0;
    vc::TraceHit hit;
    size_t hits = 0;
    for (auto _ : state) {
        const Segment& s = paths[i++ & 1023];
        // Summing the results gives the hit share and also keeps the calls from being optimised
        // away.
        hits += traces.world.singleLineCheck(hit, s.start, s.end, {17, 17, 39}, nullptr, 0x97);
    }
    state.counters["hit share"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_SingleLineCheck100);

void BM_PointCheck(benchmark::State& state) {
    TraceWorld traces;
    std::vector<Segment> paths = segments(0.0f, 1024);
    size_t i = 0;
    vc::TraceHit hit;
    for (auto _ : state) {
        Vector at = paths[i++ & 1023].start;
        at.Z = 40.0f;
        benchmark::DoNotOptimize(traces.world.pointCheck(hit, at, {17, 17, 39}, nullptr, true));
    }
}
BENCHMARK(BM_PointCheck);

} // namespace
