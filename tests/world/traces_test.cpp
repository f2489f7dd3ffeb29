/*
 * Runs line and point checks in a small world of known geometry and compares actor, order, time
 * and normal with values worked out from the coordinates. The fixture builds one room with one
 * block; tests then place colliding cylinders through add(), which also enters them in the
 * collision hash. The engine must be started first, since class lookup and the map builder follow.
 * Level and actor hits come back in one list, told apart by their actor.
 */
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/actor_relations.h"
#include "engine/world/world.h"
#include "tests/fixtures/test_map.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace vc {
namespace {

// A room from -1000 to 1000 on every axis with a textured block from x 500 to
// 600 (y and z from -100 to 100).
class Traces : public ::testing::Test {
protected:
    void SetUp() override {
        startEngine(test::kitGameDataDir().string());
        map = std::make_unique<test::TestMapBuilder>("Traced");
        wallTexture =
            objects::constructObject(objects::findClass("Engine.Texture"), nullptr, Name("Stone"), 0);
        map->setModel(
            test::roomWithBlocks({-1000, -1000, -1000}, {1000, 1000, 1000}, 32,
                                 {test::boxBlock({500, -100, -100}, {600, 100, 100}, wallTexture)}));
        map->attachTo(world);
    }

    UObject* add(const char* cls, Vector at, float radius = 20, float height = 40) {
        UObject* actor = map->addActor(world, cls, at, radius, height);
        // Set before the hash update, so that the actor is entered as a colliding one. A test that
        // changes its collision shape later must update the hash again.
        writeBoolField(actor, offsets::Actor::bCollideActors, true);
        world.collisionHash.addOrUpdateActor(actor);
        return actor;
    }

    World world;
    // A pointer, because fixture members are constructed before SetUp and the builder is made only
    // after the engine has started.
    std::unique_ptr<test::TestMapBuilder> map;
    UObject* wallTexture = nullptr;
};

TEST_F(Traces, NothingHitLeavesTheDefaultHit) {
    add("Engine.Pawn", {0, 300, 0});
    EXPECT_TRUE(world.multiLineCheck({0, 0, 0}, {100, 0, 0}, {}, nullptr, 0x97).empty());
    TraceHit hit;
    // A stale value that the failed check must overwrite: a miss reports time 1 and the end of the
    // line as its location.
    hit.time = 0.5f;
    EXPECT_FALSE(world.singleLineCheck(hit, {0, 0, 0}, {100, 0, 0}, {10, 10, 10}, nullptr, 0x97));
    EXPECT_EQ(hit.time, 1.0f);
    EXPECT_EQ(hit.location.X, 100.0f);
    EXPECT_EQ(hit.actor, nullptr);
    EXPECT_TRUE(world.isLineClear({0, 0, 0}, {400, 0, 0}));
    EXPECT_FALSE(world.isLineClear({0, 0, 0}, {550, 0, 0}));
}

// An actor whose location went NaN must not be hit by every trace in the
// world, nor may a NaN trace hit the actors it scans.
TEST_F(Traces, NaNNeverGivesACylinderHit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    add("Engine.Pawn", {nan, nan, nan});
    add("Engine.Pawn", {300, nan, 0});
    EXPECT_TRUE(world.multiLineCheck({0, 0, 0}, {100, 0, 0}, {}, nullptr, 0x01).empty());
    EXPECT_TRUE(world.multiLineCheck({0, 0, 0}, {0, 0, 100}, {10, 10, 10}, nullptr, 0x01).empty());
    // Runs straight through the second pawn's x and z, which leaves the NaN in y as the reason to
    // miss.
    EXPECT_TRUE(world.multiLineCheck({300, 0, -50}, {300, 0, 50}, {}, nullptr, 0x01).empty());
    // Now the actor is finite and the line is not; this pawn gives the trace something to scan.
    add("Engine.Pawn", {0, 0, 0});
    EXPECT_TRUE(world.multiLineCheck({nan, 0, 0}, {100, 0, 0}, {}, nullptr, 0x01).empty());
}

TEST_F(Traces, LevelHitCarriesTheSurfaceTexture) {
    TraceHit hit;
    ASSERT_TRUE(world.lineCheckLevel(hit, {0, 0, 0}, {1000, 0, 0}, {}, 0));
    EXPECT_EQ(hit.actor, world.levelInfo);
    EXPECT_EQ(hit.texture, wallTexture);
    EXPECT_NEAR(hit.location.X, 500, 1);
    EXPECT_EQ(hit.normal.X, -1.0f);
    EXPECT_GE(hit.node, 0);
}

// The pawn is a cylinder of radius 20 reaching 40 up and down from the origin. Expected times are
// 0.001 below the exact crossing: from z 100 to 0 the cap at 40 comes after 60 of 100 units, 0.6,
// so 0.599; from x -100 to 100 the side at -20 comes after 80 of 200 units, 0.4, so 0.399. Of the
// two starts inside, the one heading for the axis hits, at time 0.
TEST_F(Traces, CylinderCases) {
    UObject* pawn = add("Engine.Pawn", {0, 0, 0});
    struct Case {
        const char* what;
        Vector start, end;
        bool hit;
        float time;
        Vector normal;
    };
    const Case cases[] = {
        {"onto the top cap", {0, 0, 100}, {0, 0, 0}, true, 0.599f, {0, 0, 1}},
        {"up into the bottom", {0, 0, -100}, {0, 0, 0}, true, 0.599f, {0, 0, -1}},
        {"side entry", {-100, 0, 0}, {100, 0, 0}, true, 0.399f, {-1, 0, 0}},
        {"inside moving out", {5, 0, 0}, {100, 0, 0}, false, 0, {}},
        {"inside moving to the axis", {5, 0, 0}, {-100, 0, 0}, true, 0, {1, 0, 0}},
        {"vertical beside it", {30, 0, 100}, {30, 0, -100}, false, 0, {}},
        {"vertical within the radius", {10, 0, 100}, {10, 0, 0}, true, 0.599f, {0, 0, 1}},
        {"passing above", {-100, 0, 50}, {100, 0, 50}, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<TraceHit> hits = world.multiLineCheck(c.start, c.end, {}, nullptr, 0x97);
        ASSERT_EQ(hits.size(), c.hit ? 1u : 0u);
        if (!c.hit) continue;
        EXPECT_EQ(hits[0].actor, pawn);
        EXPECT_NEAR(hits[0].time, c.time, 1e-4);
        EXPECT_NEAR(hits[0].normal.X, c.normal.X, 1e-4);
        EXPECT_NEAR(hits[0].normal.Z, c.normal.Z, 1e-4);
        EXPECT_EQ(hits[0].node, -1);
    }
}

TEST_F(Traces, SelectionByFlags) {
    UObject* decoration = add("Engine.Decoration", {200, 0, 0});
    writeBoolField(decoration, offsets::Actor::bBlockActors, true);
    writeBoolField(decoration, offsets::Actor::bBlockPlayers, false);
    writeBoolField(decoration, offsets::Actor::bProjTarget, false);
    UObject* brush = add("Engine.Brush", {100, 0, 0});
    (void)brush;
    // The line stops at x 400, short of the block at 500, so the count holds actors only.
    auto hitCount = [&](uint32_t flags) {
        return world.multiLineCheck({0, 0, 0}, {400, 0, 0}, {}, nullptr, flags).size();
    };
    EXPECT_EQ(hitCount(0x10), 1u);
    EXPECT_EQ(hitCount(0x40), 1u);
    // With both, the projectile-target test alone decides.
    EXPECT_EQ(hitCount(0x60), 0u);
    // bProjTarget is still false: with bBlockActors already set, blocking players as well is
    // enough to make the decoration a target.
    writeBoolField(decoration, offsets::Actor::bBlockPlayers, true);
    EXPECT_EQ(hitCount(0x60), 1u);
    EXPECT_EQ(hitCount(0x01 | 0x02), 0u);
}

TEST_F(Traces, EqualTimesKeepHashOrderAndOwnersAreSkipped) {
    // 65 owners on one spot: the source's chain covers 64 of them.
    UObject* source = add("Engine.Pawn", {-500, 0, 0});
    std::vector<UObject*> owners;
    UObject* last = source;
    for (int i = 0; i < 65; ++i) {
        UObject* owner = add("Engine.Pawn", {200, 0, 0});
        writeField(last, offsets::Actor::Owner, owner);
        owners.push_back(owner);
        last = owner;
    }
    std::vector<TraceHit> hits = world.multiLineCheck({0, 0, 0}, {400, 0, 0}, {}, source, 0x01);
    ASSERT_EQ(hits.size(), 1u);
    // The chain runs from the source to owners[0], then owners[1] and so on, so its 64 links end
    // at owners[63].
    EXPECT_EQ(hits[0].actor, owners[64]);
    hits = world.multiLineCheck({0, 0, 0}, {400, 0, 0}, {}, nullptr, 0x01);
    ASSERT_EQ(hits.size(), 65u);
    // The 65 pawns share one hit time, so only the scan order can rank them; ordering hits by time
    // must be stable to match this query.
    const std::vector<UObject*>& order = world.collisionHash.query({0, -1, -1}, {400, 1, 1});
    std::vector<UObject*> expected;
    for (UObject* actor : order)
        if (actor != source) expected.push_back(actor);
    for (size_t i = 0; i < hits.size(); ++i)
        EXPECT_EQ(hits[i].actor, expected[i]) << i;
}

TEST_F(Traces, LevelHitAtTheStartLeavesOnlyMovers) {
    UObject* pawn = add("Engine.Pawn", {550, 0, 0});
    (void)pawn;
    // From inside the block: the level answers at time 0 and the pawn is skipped.
    const std::vector<TraceHit> hits = world.multiLineCheck({550, 0, 0}, {550, 0, 200}, {}, nullptr, 0x97);
    // The line leaves the block at z 100 and runs on to 200, yet yields just the hit at its start.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].actor, world.levelInfo);
}

TEST_F(Traces, MoverFlushWithAWallComesFirst) {
    auto* brushModel = dynamic_cast<UModel*>(
        objects::constructObject(objects::findClass("Engine.Model"), nullptr, Name("MoverModel"), 0));
    ASSERT_NE(brushModel, nullptr);
    test::brushBox({16, 50, 50}).buildInto(*brushModel);
    UObject* mover = add("Engine.Mover", {517, 0, 0});
    writeField<UObject*>(mover, offsets::Actor::Brush, brushModel);
    // add() hashed the mover before it had a brush, so it is entered again now that its shape is
    // set.
    world.collisionHash.addOrUpdateActor(mover);
    std::vector<TraceHit> hits = world.multiLineCheck({0, 0, 0}, {1000, 0, 0}, {}, nullptr, 0x97);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].actor, mover);
    EXPECT_EQ(hits[1].actor, world.levelInfo);
    // Two units on a 1000-unit line are 0.002 of its time, enough to sort the mover before the
    // wall.
    EXPECT_NEAR(hits[0].location.X, hits[1].location.X - 2, 1e-3);
    // A zero-length trace in solid: the mover's time is 0, not 0/0.
    hits = world.multiLineCheck({550, 0, 0}, {550, 0, 0}, {}, nullptr, 0x97);
    for (const TraceHit& hit : hits)
        EXPECT_EQ(hit.time, 0.0f);
}

TEST_F(Traces, PointChecks) {
    UObject* pawn = add("Engine.Pawn", {0, 0, 0});
    TraceHit hit;
    // The last argument decides whether actors are looked at; without it the pawn on this very
    // spot is missed.
    EXPECT_FALSE(world.pointCheck(hit, {0, 0, 0}, {10, 10, 10}, nullptr, false));
    ASSERT_TRUE(world.pointCheck(hit, {0, 0, 0}, {10, 10, 10}, nullptr, true));
    EXPECT_EQ(hit.actor, pawn);
    EXPECT_EQ(hit.time, 0.0f);
    // Strictly inside only: radius 20 + 10 at distance 30 does not overlap.
    EXPECT_FALSE(world.pointCheck(hit, {30, 0, 0}, {10, 10, 10}, nullptr, true));
    // The pawn passed as the source does not hit itself.
    EXPECT_FALSE(world.pointCheck(hit, {0, 0, 0}, {10, 10, 10}, pawn, true));
    ASSERT_TRUE(world.pointCheck(hit, {550, 0, 0}, {10, 10, 10}, nullptr, false));
    EXPECT_EQ(hit.actor, world.levelInfo);
    EXPECT_EQ(hit.time, 0.0f);
}

} // namespace
} // namespace vc
