/*
 * Checks what a pawn can get to in a small built map, from the bottom up: whether a link between
 * two navigation nodes suits the pawn, what speed a jump needs, where a simulated fall lands, how
 * one trial step ends, and whether whole walks, flights and swims arrive. Results are mostly sets
 * of ability bits, where 0 means not reachable. The later tests go through the point and actor
 * queries and the script natives built on the same simulation. The simulation moves the real pawn,
 * so many tests compare its position bit for bit afterwards. Editor mode, the current world, the
 * line hook, zone gravity and the event list are shared state, so a test that changes one sets it
 * back or sets it afresh for each case.
 */
#include "tests/natives/reach_fixture.h"

#include <cmath>
#include <functional>
#include <string>

namespace vc {
namespace {

using test::ReachMap;
using test::recordedEvents;
namespace A = offsets::Actor;
namespace P = offsets::Pawn;
namespace NP = offsets::NavigationPoint;

constexpr float kFloor = ReachMap::kFloorZ;
// A pawn standing on a platform of the ledge lane.
constexpr float kOnPlatform = ReachMap::kPlatformTop + 41.0f;

class Reach : public test::ReachWorld {
protected:
    // A pawn with no abilities at all.
    UObject* unable(const Vector& where) {
        UObject* p = pawn(where);
        // Each ability is cleared by hand, so a test that builds on this pawn does not depend on
        // which abilities the fixture turns on.
        for (int64_t ability : {P::bCanWalk, P::bCanFly, P::bCanSwim, P::bCanJump, P::bCanOpenDoors,
                                P::bCanDoSpecial, P::bIsPlayer})
            set(p, ability, false);
        return p;
    }
    // An actor of the class that the pawn's test moves run into.
    UObject* blocker(const char* cls, const Vector& where, float radius, float height) {
        UObject* a = level->add(cls, where, radius, height);
        set(a, A::bCollideActors, true);
        set(a, A::bBlockActors, true);
        set(a, A::bBlockPlayers, true);
        // The hash is told last, once the three flags are set, so whatever it takes from the actor
        // comes from the final state. A flag changed later needs the same call again, as the test
        // with a target in the wall does.
        world.collisionHash.addOrUpdateActor(a);
        return a;
    }
    static void setSlot(UObject* node, int64_t list, int32_t slot, int32_t value) {
        // The argument order differs between the two: here the slot comes before the value, while
        // writeField takes the value first and the array index last. Both are int32_t, so a swap
        // would compile without a word.
        writeField<int32_t>(node, list, value, slot);
    }
    static float horizontalSpeed(const Vector& v) { return std::sqrt(v.X * v.X + v.Y * v.Y); }
};

// ---- Link tests ----

TEST_F(Reach, EachAbilityGivesItsBit) {
    struct Case {
        // The offsets are variables, so the table keeps their addresses and the loop reads the
        // value when it runs a case.
        int64_t* property;
        uint32_t bit;
    };
    const Case cases[] = {{&P::bCanWalk, 0x01}, {&P::bCanFly, 0x02},       {&P::bCanSwim, 0x04},
                          {&P::bCanJump, 0x08}, {&P::bCanOpenDoors, 0x10}, {&P::bCanDoSpecial, 0x20},
                          {&P::bIsPlayer, 0x40}};
    UObject* p = unable({0, ReachMap::kOpenLane, kFloor});
    EXPECT_EQ(pawnReachFlags(p), 0u);
    for (const Case& c : cases) {
        set(p, *c.property, true);
        // Only one ability is on at a time and it is cleared before the next, so the exact
        // comparison shows that it gives its own bit and no other.
        EXPECT_EQ(pawnReachFlags(p), c.bit);
        set(p, *c.property, false);
    }
}

TEST_F(Reach, LinksSuitBySizeFlagsAndListOrder) {
    UObject* a = level->node({0, ReachMap::kOpenLane, 50});
    UObject* b = level->node({300, ReachMap::kOpenLane, 50});
    UObject* c = level->node({600, ReachMap::kOpenLane, 50});
    UObject* p = unable({-300, ReachMap::kOpenLane, kFloor});
    set(p, A::CollisionRadius, 17.9f);
    set(p, A::CollisionHeight, 39.5f);

    // Flags 0 suit a pawn that can do nothing; a radius equal to the
    // truncated one suits, one unit less does not.
    const int32_t wide = level->link(a, b, 17, 39, 0);
    // The pawn's 17.9 by 39.5 is cut to 17 by 39 before the comparison, which is why a link of
    // exactly 17 by 39 is enough. Rounding up to 18 by 40 would refuse it.
    EXPECT_TRUE(reachSpecAllows(p, a, b));
    // link() returns the index of the new entry in the level's reachSpecs, so the test can edit
    // that one entry and ask again. Each field is put back before the next is changed, so a
    // refusal has a single cause.
    world.level->reachSpecs[size_t(wide)].collisionRadius = 16;
    EXPECT_FALSE(reachSpecAllows(p, a, b));
    world.level->reachSpecs[size_t(wide)].collisionRadius = 17;
    world.level->reachSpecs[size_t(wide)].collisionHeight = 38;
    EXPECT_FALSE(reachSpecAllows(p, a, b));
    world.level->reachSpecs[size_t(wide)].collisionHeight = 39;
    world.level->reachSpecs[size_t(wide)].moveFlags = 0x01;
    // The link now asks for bit 0x01 and the pawn has no abilities, so its flags are 0 and the
    // link is refused. Turning on bCanWalk supplies just that bit.
    EXPECT_FALSE(reachSpecAllows(p, a, b));
    set(p, P::bCanWalk, true);
    EXPECT_TRUE(reachSpecAllows(p, a, b));
    // Links are not chained and have a direction: nothing joins a to c yet, and the link from a to
    // b does not serve the way back.
    EXPECT_FALSE(reachSpecAllows(p, a, c));
    EXPECT_FALSE(reachSpecAllows(p, b, a));

    // The pruned list is searched after Paths; -1 ends a list; an index
    // that names no spec is skipped.
    const int32_t toC = level->link(b, c, 40, 50, 0, true);
    EXPECT_EQ(readField<int32_t>(b, NP::PrunedPaths, 0), toC);
    EXPECT_TRUE(reachSpecAllows(p, b, c));
    setSlot(b, NP::PrunedPaths, 0, -1);
    // The index of a good link sits in slot 1, behind the -1 in slot 0, so finding it would mean
    // that the search ran past the end of the list.
    setSlot(b, NP::PrunedPaths, 1, toC);
    EXPECT_FALSE(reachSpecAllows(p, b, c));
    // Negative values other than -1 must not end the list. With -5, 999 or the lowest int32_t in
    // slot 0, the search has to go on to slot 1 and find the link there, without using the bad
    // value as an index.
    for (int32_t bad : {-5, 999, int32_t(0x80000000)}) {
        setSlot(b, NP::PrunedPaths, 0, bad);
        EXPECT_TRUE(reachSpecAllows(p, b, c)) << bad;
    }
    // A size no integer holds suits no link.
    set(p, A::CollisionRadius, std::nanf(""));
    // NaN and 1e30 have no int32_t value, and converting them is undefined in C++, so the size has
    // to be checked before it is truncated.
    EXPECT_FALSE(reachSpecAllows(p, b, c));
    set(p, A::CollisionRadius, 1e30f);
    EXPECT_FALSE(reachSpecAllows(p, b, c));
}

TEST_F(Reach, DoorOnTheLineAdmitsByAbility) {
    UObject* a = level->node({300, ReachMap::kDoorLane, 50});
    UObject* b = level->node({700, ReachMap::kDoorLane, 50});
    // The link asks for no abilities and is wide enough, so in the cases below only the door
    // decides, and both functions must agree.
    level->link(a, b, 40, 50, 0);
    struct Case {
        bool openDoors;
        bool player;
        bool playerOnly;
        bool passes;
    };
    // The rows amount to this rule: the pawn must be able to open doors, and if the door is for
    // players only it must also be a player. Being a player without the door ability is not
    // enough, as the first row shows.
    const Case cases[] = {
        {false, true, false, false}, {true, true, true, true},     {true, false, true, false},
        {true, false, false, true},  {false, false, false, false},
    };
    UObject* p = unable({0, ReachMap::kDoorLane, kFloor});
    for (const Case& c : cases) {
        // The trace is three digits in the order of the fields, so "101" is a pawn that can open
        // doors, is no player, and meets a door for players only.
        SCOPED_TRACE(std::to_string(c.openDoors) + std::to_string(c.player) + std::to_string(c.playerOnly));
        set(p, P::bCanOpenDoors, c.openDoors);
        set(p, P::bIsPlayer, c.player);
        set(level->door, offsets::Mover::bPlayerOnly, c.playerOnly);
        EXPECT_EQ(canOpenMover(p, a, b), c.passes);
        EXPECT_EQ(reachSpecAllows(p, a, b), c.passes);
    }
    // Nothing on the line between other nodes.
    UObject* c = level->node({300, ReachMap::kOpenLane, 50});
    set(p, P::bCanOpenDoors, false);
    EXPECT_TRUE(canOpenMover(p, a, c));
}

// ---- Jump velocity ----

TEST_F(Reach, JumpVelocityFollowsZoneGravity) {
    // 650 units ahead on the same level, jumping at 325: under -950 the
    // flight is short and GroundSpeed caps the speed; under -100 (zero or
    // upward gravity) it lasts 6.5 s.
    struct Case {
        // The speed expected is the distance over the time of flight, held down to GroundSpeed.
        // With gravity -950 the flight takes 2 x 325 / 950 = 0.68 s, which would need 950 units a
        // second, so 320 is the result. In 6.5 s the same 650 units need only 100.
        const char* name;
        float gravityZ;
        bool inFloatZone;
        bool noZone;
        float speed;
    };
    const Case cases[] = {
        {"normal", -950, false, false, 320.0f},
        {"none", 0, false, true, 320.0f},
        {"zero", 0, true, false, 100.0f},
        {"upward", 500, true, false, 100.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This gravity matters only to the cases that stand in the float zone. The other two take
        // theirs from elsewhere, so their gravityZ has no effect on the result.
        writeField(level->floatZone, offsets::ZoneInfo::ZoneGravity, Vector{0, 0, c.gravityZ});
        const float y = c.inFloatZone ? ReachMap::kFloatY : ReachMap::kOpenLane;
        const float x = c.inFloatZone ? 1100.0f : 0.0f;
        UObject* p = pawn({x, y, kFloor});
        // With an empty region the pawn has no zone to ask for gravity. The expected 320 means
        // that this must not be treated like a zone of zero gravity, which would give 100.
        if (c.noZone) writeField(p, A::Region, PointRegion{});
        set(p, P::GroundSpeed, 320.0f);
        Vector v{0, 0, 325};
        suggestJumpVelocity(p, v, {x + 650, y, kFloor});
        // The tolerance is relative, 6.4 at a speed of 320 and 2 at 100, while the vertical speed
        // must come back unchanged to the bit.
        EXPECT_NEAR(horizontalSpeed(v), c.speed, c.speed * 0.02f);
        EXPECT_NEAR(v.Y, 0.0f, 1e-3f);
        EXPECT_EQ(v.Z, 325.0f);
    }
}

TEST_F(Reach, JumpVelocityCornerCases) {
    UObject* p = pawn({0, ReachMap::kOpenLane, kFloor});
    set(p, P::GroundSpeed, 320.0f);
    // Falling already with the goal above: no time of flight, GroundSpeed
    // along the offset, Z kept.
    Vector down{5, 5, -10};
    // The goal lies straight along Y, so the whole GroundSpeed has to appear in Y, and the old
    // horizontal speed of 5, 5 must be replaced rather than added to.
    suggestJumpVelocity(p, down, {0, ReachMap::kOpenLane + 100, kFloor + 100});
    EXPECT_NEAR(down.X, 0.0f, 1e-3f);
    EXPECT_NEAR(down.Y, 320.0f, 1e-2f);
    EXPECT_EQ(down.Z, -10.0f);
    // Straight up: no horizontal speed.
    Vector up{7, 7, 325};
    suggestJumpVelocity(p, up, {0, ReachMap::kOpenLane, kFloor + 50});
    // The offset has no horizontal length here, so scaling it to a speed would divide by zero. The
    // exact comparison also fails on NaN, and it shows that the old 7, 7 is cleared.
    EXPECT_EQ(up.X, 0.0f);
    EXPECT_EQ(up.Y, 0.0f);
    // A near goal is reached at len / t, below GroundSpeed.
    Vector near{0, 0, 325};
    suggestJumpVelocity(p, near, {60, ReachMap::kOpenLane, kFloor});
    // At gravity -950 the flight lasts about 0.68 s, so 60 units need roughly 88 a second. The
    // wide range tells that from both a standstill and the 320 cap without fixing how the time is
    // computed.
    EXPECT_GT(near.X, 50.0f);
    EXPECT_LT(near.X, 320.0f);
}

TEST_F(Reach, JumpVelocityEndsOnAnyGravityAndDrop) {
    // Gravity too weak to change a float, and a drop of 1e30: both end
    // after the bounded flight and give finite values.
    writeField(level->floatZone, offsets::ZoneInfo::ZoneGravity, Vector{0, 0, -1e-7f});
    UObject* p = pawn({1100, ReachMap::kFloatY, kFloor});
    set(p, P::GroundSpeed, 320.0f);
    // Floats near 325 lie about 0.00003 apart, so subtracting a share of 1e-7 leaves the speed as
    // it was. A loop that waits for the pawn to come down would not end without a bound of its
    // own.
    for (float dropZ : {kFloor, -1e30f}) {
        Vector v{0, 0, 325};
        suggestJumpVelocity(p, v, {1400, ReachMap::kFloatY, dropZ});
        EXPECT_TRUE(std::isfinite(v.X) && std::isfinite(v.Y)) << dropZ;
        EXPECT_EQ(v.Z, 325.0f);
    }
    // The same drop under the ordinary gravity of the open lane, where the fall does speed up but
    // still has 1e30 units to go.
    UObject* q = pawn({0, ReachMap::kOpenLane, kFloor});
    Vector v{0, 0, 325};
    suggestJumpVelocity(q, v, {300, ReachMap::kOpenLane, -1e30f});
    EXPECT_TRUE(std::isfinite(v.X));
}

TEST_F(Reach, AdjustJumpNativeReturnsACorrectedCopy) {
    UObject* p = pawn({0, ReachMap::kOpenLane, kFloor});
    const Vector start{0, 0, 325};
    writeField(p, A::Velocity, start);
    writeField(p, P::Destination, Vector{650, ReachMap::kOpenLane, kFloor});
    // The native takes no arguments: it reads the pawn's Velocity and Destination, which is why
    // both are written first.
    auto adjust = [&] { return call<Vector>(p, "EAdjustJump", [](ScriptCall&) {}); };
    const Vector corrected = adjust();
    EXPECT_NEAR(corrected.X, 320.0f, 0.5f);
    EXPECT_EQ(corrected.Z, 325.0f);
    // The result is only returned. Storing it in the pawn is left to the caller, so Velocity must
    // still hold the start value.
    EXPECT_TRUE(sameBits(velocity(p), start));

    // With no current world the native hands back the velocity as it is. The world is set again
    // before the check, so the rest of the fixture finds it in place.
    setCurrentWorld(nullptr);
    const Vector asIs = adjust();
    setCurrentWorld(&world);
    EXPECT_TRUE(sameBits(asIs, start));
}

// ---- Falls ----

TEST_F(Reach, FallsLandOrFailAtTheStart) {
    struct Case {
        const char* name;
        Vector start;
        Vector velocity;
        // The landing point's height range; a failure lands at the start.
        float minZ, maxZ;
        bool atStart;
    };
    // The height ranges tell the two slopes apart. From the steep one the pawn has to slide on
    // down to the floor, between 39 and 60, while on the gentle one it comes to rest on the slope
    // itself, between 150 and 260.
    const Case cases[] = {
        {"floor", {0, ReachMap::kOpenLane, 300}, {}, 39, 50, false},
        {"water", {1500, ReachMap::kPoolY, 600}, {}, 150, 200, false},
        {"no gravity", {1500, ReachMap::kFloatY, 500}, {}, 0, 0, true},
        {"too fast", {0, ReachMap::kOpenLane, 300}, {0, 0, -2000}, 0, 0, true},
        {"steep slide", {200, ReachMap::kSteepLane, 400}, {}, 39, 60, false},
        {"gentle slope", {300, ReachMap::kSlopeLane, 500}, {}, 150, 260, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UObject* p = pawn(c.start, PhysicsMode::Falling);
        Vector landing;
        simulateFall(p, landing, false, c.velocity);
        if (c.atStart) {
            // There is no separate failure code: a caller knows a failed fall by a landing point
            // equal to the start.
            EXPECT_TRUE(sameBits(landing, c.start));
        } else {
            EXPECT_GE(landing.Z, c.minZ);
            EXPECT_LE(landing.Z, c.maxZ);
        }
        // The third argument of simulateFall was false, so the pawn must be back at the start
        // after a good landing as well as after a failure.
        EXPECT_TRUE(sameBits(at(p), c.start));
        if (std::string(c.name) == "water") {
            EXPECT_EQ(world.zoneAt(landing), level->waterZone);
        }
    }
    EXPECT_TRUE(recordedEvents().empty());
}

TEST_F(Reach, FallKeepLeavesThePawnAtTheLanding) {
    UObject* p = pawn({0, ReachMap::kOpenLane, 300}, PhysicsMode::Falling);
    Vector landing;
    simulateFall(p, landing, true, {});
    EXPECT_TRUE(sameBits(at(p), landing));
    // A failed fall would also leave the pawn at the landing point, since both would be the start.
    // Being below 50 after starting at 300 proves that it fell.
    EXPECT_LT(landing.Z, 50.0f);
}

TEST_F(Reach, FallOutsideTheWorldFails) {
    UObject* p = pawn({0, ReachMap::kOpenLane, 300}, PhysicsMode::Falling);
    // The pawn is placed while the map still has its nodes, then they are removed, so the fall
    // itself runs with no world around it. Although the pawn was to be kept at the landing, it
    // ends at the start.
    world.level->model->nodes.clear();
    Vector landing;
    simulateFall(p, landing, true, {});
    EXPECT_TRUE(sameBits(landing, Vector{0, ReachMap::kOpenLane, 300}));
    EXPECT_TRUE(sameBits(at(p), landing));
}

// ---- Steps ----

TEST_F(Reach, WalkStepResults) {
    struct Case {
        const char* name;
        Vector start;
        Vector delta;
        bool restore;
        // 1 is a completed step, 0 one that got nowhere useful, and -1 a step that found no floor
        // to stand on. The goal test below adds 5 for touching the goal.
        int32_t result;
        // Where the pawn ends: -1 back at the start, 1 moved along the delta.
        int where;
    };
    const Case cases[] = {
        {"floor", {0, ReachMap::kOpenLane, kFloor}, {50, 0, 0}, true, 1, 1},
        {"short", {0, ReachMap::kOpenLane, kFloor}, {3, 0, 0}, true, 0, -1},
        {"blocked", {2029.5f, ReachMap::kOpenLane, kFloor}, {100, 0, 0}, true, 0, -1},
        {"step up", {60, ReachMap::kStepLane, kFloor}, {100, 0, 50}, true, 1, 1},
        {"steep wall", {60, ReachMap::kSteepLane, kFloor}, {100, 0, 0}, false, 0, -1},
        {"ledge kept", {-20, ReachMap::kLedgeLane, kOnPlatform}, {60, 0, 0}, false, -1, 1},
        {"ledge restored", {-20, ReachMap::kLedgeLane, kOnPlatform}, {60, 0, 0}, true, -1, -1},
        {"steep floor", {175, ReachMap::kSteepLane, 165}, {0, 50, 0}, false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UObject* p = pawn(c.start);
        TraceHit hit;
        // The last argument is the least distance that counts as progress: the "short" row moves
        // 3, less than 4.1, and so gives 0. The restore flag matters for the ledge rows, which
        // both give -1 but differ in whether the pawn stays forward.
        EXPECT_EQ(walkStep(p, hit, nullptr, c.restore, c.delta, 4.1f), c.result);
        if (c.where < 0)
            EXPECT_TRUE(sameBits(at(p), c.start));
        else
            EXPECT_GT(at(p).X + at(p).Y - c.start.X - c.start.Y, 40.0f);
    }
    EXPECT_TRUE(recordedEvents().empty());
}

TEST_F(Reach, WalkStepGoalHitsInEveryMove) {
    struct Case {
        const char* name;
        Vector start;
        Vector goal;
        float goalHeight;
    };
    // One walk step is made of several moves, and each row puts the goal in the way of a different
    // one. In the first, the radii 17 and 10 meet after 60 - 27 = 33 of the 100 units. In the
    // second, the pawn stands against the wall with the goal right above it, so the upward move
    // finds it.
    const Case cases[] = {
        {"forward", {0, ReachMap::kOpenLane, kFloor}, {60, ReachMap::kOpenLane, kFloor}, 20},
        {"step up", {2029.5f, ReachMap::kOpenLane, kFloor}, {2029.5f, ReachMap::kOpenLane, 110}, 20},
        {"rest", {60, ReachMap::kStepLane, kFloor}, {150, ReachMap::kStepLane, 30}, 10},
        {"step down", {60, ReachMap::kStepLane, kFloor}, {150, ReachMap::kStepLane, 22}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UObject* p = pawn(c.start);
        UObject* goal = blocker("EngineTest.ReachTestItem", c.goal, 10, c.goalHeight);
        TraceHit hit;
        EXPECT_EQ(walkStep(p, hit, goal, true, {100, 0, 0}, 4.1f), 5);
        EXPECT_EQ(hit.actor, goal);
        // A goal left in the hash would get in the way of later cases; the last two even stand at
        // the same X and Y.
        world.collisionHash.removeActor(goal);
    }
}

TEST_F(Reach, UpwardGravitySwapsUpAndDown) {
    // Just under the ceiling of the gravity zone: the probe of upward
    // gravity meets the ceiling (steeper than floor: back at the start);
    // that of normal gravity finds nothing (a ledge: kept forward).
    const Vector start{1500, ReachMap::kFloatY, 975};
    for (float gravityZ : {500.0f, -950.0f}) {
        SCOPED_TRACE(gravityZ);
        writeField(level->floatZone, offsets::ZoneInfo::ZoneGravity, Vector{0, 0, gravityZ});
        UObject* p = pawn(start);
        TraceHit hit;
        EXPECT_EQ(walkStep(p, hit, nullptr, false, {50, 0, 0}, 4.1f), -1);
        // Both runs return -1, so only the position tells a steep surface from a ledge: X stays
        // 1500 under upward gravity and becomes 1550 under normal gravity.
        EXPECT_EQ(at(p).X, gravityZ > 0 ? start.X : start.X + 50);
    }
}

TEST_F(Reach, FlyAndSwimSteps) {
    writeField(level->floatZone, offsets::ZoneInfo::ZoneGravity, Vector{0, 0, 500});
    // Blocked by the wall, the fly and swim steps climb upward whatever
    // the gravity.
    UObject* flyer = pawn({2029.5f, ReachMap::kFloatY, 500}, PhysicsMode::Flying);
    EXPECT_EQ(flyStep(flyer, nullptr, {100, 0, 0}, 4.1f), 1);
    EXPECT_EQ(at(flyer).Z, 525.0f);
    // The flyer is at 525 now and would again climb 25. That counted as progress against 4.1, but
    // it is less than the 30 asked for here, so the step fails.
    EXPECT_EQ(flyStep(flyer, nullptr, {100, 0, 0}, 30.0f), 0);

    UObject* swimmer = pawn({2029.5f, ReachMap::kPoolY, 100}, PhysicsMode::Swimming);
    EXPECT_EQ(swimStep(swimmer, nullptr, {100, 0, 0}, 4.1f), 1);
    EXPECT_EQ(at(swimmer).Z, 125.0f);

    // Leaving the water: back to the surface, result 0.
    UObject* diver = pawn({1500, ReachMap::kPoolY, 150}, PhysicsMode::Swimming);
    // The move aims for 350, well above the water. The pawn must end no more than 1 above the
    // water line, so that whoever continues from there starts at the surface and not in mid-air.
    EXPECT_EQ(swimStep(diver, nullptr, {0, 0, 200}, 4.1f), 0);
    EXPECT_GT(at(diver).Z, ReachMap::kWaterLine);
    EXPECT_LE(at(diver).Z, ReachMap::kWaterLine + 1.0f);
    EXPECT_EQ(at(diver).X, 1500.0f);
}

// ---- Walking ----

TEST_F(Reach, WalkStepLengths) {
    struct Case {
        const char* name;
        bool canJump;
        float radius;
        bool editor;
        // The counts hang on the reach of 15. After three steps of 128 the jumper still has 16 to
        // go, one too many, so it takes a fourth. After 23 steps of 17 only 9 are left and the
        // walk ends.
        uint64_t steps;
    };
    // 400 units: 128 + 128 + 128 + 16; 23 x 17 then within reach; 25 x 16;
    // 150 + 150 + 100.
    const Case cases[] = {
        {"jumper", true, 17, false, 4},
        {"no jump", false, 17, false, 23},
        {"editor", true, 17, true, 25},
        {"wide jumper", true, 150, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written for each case, false included, because the mode outlives a case. The last row is
        // false, so the mode is off when the test ends.
        objects::setEditorMode(c.editor);
        UObject* p = pawn({-200, ReachMap::kOpenLane, kFloor});
        set(p, A::CollisionRadius, c.radius);
        set(p, P::bCanJump, c.canJump);
        // The move count keeps running over all simulations, so only the difference between two
        // readings says something.
        const uint64_t before = reachTestMoveCount();
        EXPECT_EQ(walkReachable(p, {200, ReachMap::kOpenLane, kFloor}, 0, nullptr, 15), 0x01u);
        // Each step is a move and a floor probe.
        EXPECT_EQ(reachTestMoveCount() - before, 2 * c.steps);
    }
}

TEST_F(Reach, TooSteepFailsAtOnce) {
    // 100 above H: fails without a move below sqrt(0.8) x 100 = 89.4.
    UObject* p = pawn({0, ReachMap::kOpenLane, kFloor});
    // The goal is 139 above the pawn's centre, and taking off 39 leaves the 100 that the limit of
    // 89.4 comes from. 89 lies just inside it and 90 just outside.
    for (float away : {0.0f, 80.0f, 89.0f}) {
        const uint64_t before = reachTestMoveCount();
        EXPECT_EQ(walkReachable(p, {away, ReachMap::kOpenLane, kFloor + 139}, 0, nullptr, 15), 0u);
        EXPECT_EQ(reachTestMoveCount(), before) << away;
    }
    const uint64_t before = reachTestMoveCount();
    // The result does not matter here, only that at least one move was tried, which shows that the
    // early refusal no longer applies at 90.
    walkReachable(p, {90, ReachMap::kOpenLane, kFloor + 139}, 0, nullptr, 15);
    EXPECT_GT(reachTestMoveCount(), before);
}

TEST_F(Reach, WalksTheLanes) {
    struct Case {
        const char* name;
        Vector start;
        Vector destination;
        bool canJump;
        float radius;
        // These bits name the way of moving that was used, not all that the pawn can do. The gap
        // gives 0x09, walking plus jumping, while the same jumper on open floor gives only 0x01.
        uint32_t flags;
    };
    // The height of the goal on the gentle lane: 350 x 0.4843 is about 169.5 above the floor
    // position.
    const float gentleTop = 350.0f * 0.4843f + kFloor;
    const Case cases[] = {
        {"open", {-300, ReachMap::kOpenLane, kFloor}, {300, ReachMap::kOpenLane, kFloor}, true, 17, 0x01},
        {"step", {0, ReachMap::kStepLane, kFloor}, {400, ReachMap::kStepLane, kFloor + 20}, true, 17, 0x01},
        {"gentle slope",
         {0, ReachMap::kGentleLane, kFloor},
         {450, ReachMap::kGentleLane, gentleTop},
         true,
         17,
         0x01},
        {"gap jumped",
         {-100, ReachMap::kLedgeLane, kOnPlatform},
         {400, ReachMap::kLedgeLane, kOnPlatform},
         true,
         17,
         0x09},
        {"gap without jump",
         {-100, ReachMap::kLedgeLane, kOnPlatform},
         {400, ReachMap::kLedgeLane, kOnPlatform},
         false,
         17,
         0},
        // Wider than MaxStepHeight: the step shrinks to 25 over the gap and
        // the walk goes on to the far platform.
        {"gap, wide walker",
         {-100, ReachMap::kLedgeLane, kOnPlatform},
         {400, ReachMap::kLedgeLane, kOnPlatform},
         false,
         40,
         0x01},
        {"steep slope", {0, ReachMap::kSteepLane, kFloor}, {240, ReachMap::kSteepLane, 240}, true, 17, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UObject* p = pawn(c.start);
        set(p, P::bCanJump, c.canJump);
        set(p, A::CollisionRadius, c.radius);
        EXPECT_EQ(walkReachable(p, c.destination, 0, nullptr, 15), c.flags);
        // The pawn must be back at its start after a failed walk too, such as the steep slope or
        // the gap without a jump.
        EXPECT_TRUE(sameBits(at(p), c.start));
    }
    EXPECT_TRUE(recordedEvents().empty());
}

TEST_F(Reach, WalkIntoPainOrWater) {
    struct Case {
        const char* name;
        Vector start;
        Vector destination;
        bool canSwim;
        const char* reduced;
        bool reached;
    };
    const Vector bank{800, ReachMap::kPoolY, ReachMap::kWaterLine + 41};
    const Vector pool{1500, ReachMap::kPoolY, 100};
    const Case cases[] = {
        {"pain", {700, ReachMap::kPainY, kFloor}, {1400, ReachMap::kPainY, kFloor}, false, "None", false},
        {"pain shrugged off",
         {700, ReachMap::kPainY, kFloor},
         {1400, ReachMap::kPainY, kFloor},
         false,
         "Burned",
         true},
        {"water, walker", bank, pool, false, "None", false},
        {"water, swimmer", bank, pool, true, "None", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UObject* p = pawn(c.start);
        set(p, P::bCanSwim, c.canSwim);
        // The damage type that the pawn reduces decides whether a pain zone stops it: the two pain
        // rows differ only in this name.
        writeField(p, P::ReducedDamageType, Name(c.reduced));
        const uint32_t flags = walkReachable(p, c.destination, 0, nullptr, 15);
        // Only zero or not is compared, since the other bits depend on how the pawn gets into the
        // water. For the swimmer the swim bit 0x04 is checked on its own.
        EXPECT_EQ(flags != 0, c.reached) << flags;
        if (c.canSwim) {
            EXPECT_EQ(flags & 0x04, 0x04u);
        }
    }
}

// ---- Flying and swimming ----

TEST_F(Reach, FlyingAndSwimming) {
    struct Case {
        const char* name;
        Vector start;
        uint8_t physics;
        Vector destination;
        bool canSwim, canFly, canWalk;
        uint32_t flags;
    };
    const Vector bank{800, ReachMap::kPoolY, ReachMap::kWaterLine + 41};
    const Vector pool{1500, ReachMap::kPoolY, 100};
    // The flags are not simply the sum of the modes on the way. Flying into the water or out of it
    // gives 0x06, fly plus swim, but swimming to the bank and walking on gives 0x01 alone.
    const Case cases[] = {
        {"open air",
         {0, ReachMap::kOpenLane, 300},
         PhysicsMode::Flying,
         {-1500, ReachMap::kOpenLane, 700},
         false,
         true,
         false,
         0x02},
        {"into water, no swimming",
         {1500, ReachMap::kPoolY, 500},
         PhysicsMode::Flying,
         pool,
         false,
         true,
         false,
         0},
        {"into water, swimming",
         {1500, ReachMap::kPoolY, 500},
         PhysicsMode::Flying,
         pool,
         true,
         true,
         false,
         0x06},
        {"to the bank, flyer", pool, PhysicsMode::Swimming, Vector{800, ReachMap::kPoolY, 300}, true, true,
         false, 0x06},
        {"to the bank, walker", pool, PhysicsMode::Swimming, bank, true, false, true, 0x01},
        {"to the bank, neither", pool, PhysicsMode::Swimming, bank, true, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UObject* p = pawn(c.start, c.physics);
        set(p, P::bCanSwim, c.canSwim);
        set(p, P::bCanFly, c.canFly);
        set(p, P::bCanWalk, c.canWalk);
        EXPECT_EQ(physicsReachable(p, c.destination, nullptr, 15), c.flags);
        EXPECT_TRUE(sameBits(at(p), c.start));
    }
}

TEST_F(Reach, HostileWaterFails) {
    UObject* p = pawn({1500, ReachMap::kPoolY, 100}, PhysicsMode::Swimming);
    set(p, P::bCanSwim, true);
    const Vector across{1200, ReachMap::kPoolY + 300, 100};
    // The first call is the control: the same swim works until the zone turns painful, so the
    // later 0 can only come from the zone. The pawn starts inside that zone, and this does not
    // excuse it.
    EXPECT_EQ(swimReachable(p, across, 0, nullptr, 15), 0x04u);
    set(level->waterZone, offsets::ZoneInfo::bPainZone, true);
    writeField(level->waterZone, offsets::ZoneInfo::DamageType, Name("Drowned"));
    EXPECT_EQ(swimReachable(p, across, 0, nullptr, 15), 0u);
}

TEST_F(Reach, GoalHitCountsAsReached) {
    // Past a blocking goal the swimmer cannot get; touching it is enough.
    UObject* p = pawn({1500, ReachMap::kPoolY, 100}, PhysicsMode::Swimming);
    set(p, P::bCanSwim, true);
    UObject* goal = blocker("EngineTest.ReachTestItem", {1300, ReachMap::kPoolY, 100}, 60, 100);
    // With radii 60 and 17 the swimmer is stopped at about 1377, some 137 short of this point and
    // far outside the reach of 15. Arrival by distance is ruled out, and only the touch can count.
    const Vector behind{1240, ReachMap::kPoolY, 100};
    EXPECT_EQ(swimReachable(p, behind, 0, goal, 15), 0x04u);
    UObject* flyer = pawn({1500, ReachMap::kOpenLane, 300}, PhysicsMode::Flying);
    UObject* target = blocker("EngineTest.ReachTestItem", {1300, ReachMap::kOpenLane, 300}, 60, 100);
    EXPECT_EQ(flyReachable(flyer, {1240, ReachMap::kOpenLane, 300}, 0, target, 15), 0x02u);
    // The same flight without naming a goal: the actor is now just an obstacle, and touching it
    // earns nothing.
    EXPECT_EQ(flyReachable(flyer, {1240, ReachMap::kOpenLane, 300}, 0, nullptr, 15), 0u);
}

TEST_F(Reach, MarkedWarpZoneGoalGivesTheFlags) {
    UObject* p = pawn({0, ReachMap::kOpenLane, 300}, PhysicsMode::Flying);
    UObject* marker = level->node({0, ReachMap::kOpenLane, 600}, "Engine.WarpZoneMarker");
    // The point is so far up that flying cannot get there, so a result other than 0 has to come
    // from the marker's zone matching the pawn's own.
    const Vector outside{0, ReachMap::kOpenLane, 5000};
    for (UObject* marked : {level->dryZone, level->waterZone}) {
        *reinterpret_cast<UObject**>(marker->propertyValue(Name("markedWarpZone"), 0)) = marked;
        EXPECT_EQ(inMarkedWarpZone(p, marker), marked == level->dryZone);
        EXPECT_EQ(flyReachable(p, outside, 0, marker, 15), marked == level->dryZone ? 0x02u : 0u);
    }
    EXPECT_FALSE(inMarkedWarpZone(p, nullptr));
    // An ordinary node has no marked zone to compare, and it must be told from a marker before the
    // property is read.
    EXPECT_FALSE(inMarkedWarpZone(p, level->node({0, 0, 50})));
}

// ---- Points and actors ----

TEST_F(Reach, PointReachability) {
    UObject* p = pawn({-1000, ReachMap::kOpenLane, kFloor});
    // The point is 1001.5 units away, too far for the query in play but allowed in editor mode.
    const Vector far{1.5f, ReachMap::kOpenLane, kFloor};
    EXPECT_EQ(pointReachable(p, true, far), 0u);
    objects::setEditorMode(true);
    EXPECT_EQ(pointReachable(p, true, far), 0x01u);
    objects::setEditorMode(false);

    // A point in water, from the dry bank.
    UObject* walker = pawn({800, ReachMap::kPoolY, ReachMap::kWaterLine + 41});
    EXPECT_EQ(pointReachable(walker, true, {1500, ReachMap::kPoolY, 100}), 0u);

    // Pain zone points only for a pawn whose feet are in pain already.
    UObject* outside = pawn({800, ReachMap::kPainY, 100}, PhysicsMode::Flying);
    UObject* inside = pawn({1100, ReachMap::kPainY, 100}, PhysicsMode::Flying);
    const Vector painful{1300, ReachMap::kPainY, 100};
    EXPECT_EQ(pointReachable(outside, true, painful), 0u);
    EXPECT_EQ(pointReachable(inside, true, painful), 0x02u);

    // The eye line.
    UObject* looker = pawn({0, ReachMap::kOpenLane, kFloor});
    const Vector ahead{200, ReachMap::kOpenLane, kFloor};
    // The hook makes each line of sight count as blocked. The second argument of pointReachable
    // skips the sight check, so the same point fails with false and passes with true.
    world.lineClearHook = [](const Vector&, const Vector&) { return false; };
    EXPECT_EQ(pointReachable(looker, false, ahead), 0u);
    EXPECT_EQ(pointReachable(looker, true, ahead), 0x01u);
    world.lineClearHook = nullptr;
    // With the hook gone the first call succeeds, so the earlier 0 came from the line of sight and
    // not from the walk.
    EXPECT_EQ(pointReachable(looker, false, ahead), 0x01u);
}

TEST_F(Reach, ActorReachability) {
    UObject* p = pawn({0, ReachMap::kOpenLane, kFloor});
    set(p, P::MeleeRange, 20.0f);
    // A pawn within melee reach (17 + 20 + 17): no simulation.
    UObject* other = pawn({54, ReachMap::kOpenLane, kFloor});
    uint64_t before = reachTestMoveCount();
    // The distance is exactly the 54 of the sum, so the limit itself still counts as within reach.
    EXPECT_EQ(actorReachable(p, other, false), 0x01u);
    EXPECT_EQ(reachTestMoveCount(), before);
    // At 300 the other pawn is beyond melee range, and the same answer now has to come from a
    // walk, as the move count shows.
    writeField(other, A::Location, Vector{300, ReachMap::kOpenLane, kFloor});
    EXPECT_EQ(actorReachable(p, other, false), 0x01u);
    EXPECT_GT(reachTestMoveCount(), before);
    EXPECT_EQ(actorReachable(p, nullptr, false), 0u);

    // A thing 801 away: only in the editor.
    UObject* thing = level->add("EngineTest.TestRecorder", {801, ReachMap::kOpenLane, kFloor}, 20, 20);
    EXPECT_EQ(actorReachable(p, thing, true), 0u);
    objects::setEditorMode(true);
    EXPECT_EQ(actorReachable(p, thing, true), 0x01u);
    objects::setEditorMode(false);
}

TEST_F(Reach, InventoryIsReachedAtTheRadiusSum) {
    // Behind the door, 84 from where the pawn stops: an item of radius 80
    // is reached (17 + 80 - 2), a plain actor needs 15.
    UObject* p = pawn({300, ReachMap::kDoorLane, kFloor});
    // The pawn gets to about X 456, where the door stops it. The item's limit of 95 covers the
    // remaining 84, and the plain actor's 15 does not, though both have the same size and place.
    const Vector behind{540, ReachMap::kDoorLane, kFloor};
    UObject* item = level->add("EngineTest.ReachTestItem", behind, 80, 20);
    UObject* thing = level->add("EngineTest.TestRecorder", behind, 80, 20);
    EXPECT_EQ(actorReachable(p, item, true), 0x01u);
    EXPECT_EQ(actorReachable(p, thing, true), 0u);
    // The door hides both from the eye.
    EXPECT_EQ(actorReachable(p, item, false), 0u);
}

TEST_F(Reach, OnlyBlockersAndMarkersAreGoals) {
    // A flyer cannot pass the wall around a target set in it; only a goal
    // it may touch, or a marker of its own zone, counts.
    UObject* p = pawn({1800, ReachMap::kOpenLane, 300}, PhysicsMode::Flying);
    const Vector inWall{2075, ReachMap::kOpenLane, 300};
    // The centre is inside the wall, but the radius of 50 brings the edge out to 2025. A flyer of
    // radius 17 touches it at about 2008, before the wall stops it.
    UObject* thing = level->add("EngineTest.TestRecorder", inWall, 50, 20);
    set(thing, A::bCollideActors, true);
    world.collisionHash.addOrUpdateActor(thing);
    // The actor collides but does not block, so it is not taken as a goal, and its centre cannot
    // be reached by distance. Setting the two blocking flags is all that changes the answer.
    EXPECT_EQ(actorReachable(p, thing, true), 0u);
    set(thing, A::bBlockActors, true);
    set(thing, A::bBlockPlayers, true);
    world.collisionHash.addOrUpdateActor(thing);
    EXPECT_EQ(actorReachable(p, thing, true), 0x02u);

    UObject* marker = level->node(inWall, "Engine.WarpZoneMarker");
    *reinterpret_cast<UObject**>(marker->propertyValue(Name("markedWarpZone"), 0)) = level->dryZone;
    EXPECT_TRUE(inMarkedWarpZone(p, marker));
    EXPECT_EQ(flyReachable(p, inWall, 0, marker, 15), 0x02u);
    EXPECT_EQ(actorReachable(p, marker, true), 0x02u);
    UObject* node = level->node(inWall);
    // The plain node stands at the same place as the marker, which shows that it is the marked
    // zone, not the position, that made the marker reachable.
    EXPECT_EQ(actorReachable(p, node, true), 0u);
}

// ---- Native 520 ----

class ActorReachableNative : public Reach {
protected:
    bool reachable(UObject* p, UObject* target) {
        // Goes through the script call rather than the C++ function, so the node shortcuts of the
        // native are tested too. The native's result is a 32-bit value, and anything but 0 counts
        // as true.
        return call<uint32_t>(p, "ActorReachable", [&](ScriptCall& c) { c.addObject(target); }) != 0;
    }
};

TEST_F(ActorReachableNative, NodeShortcuts) {
    UObject* here = level->node({0, ReachMap::kOpenLane, 50});
    // Far beyond the door: no simulation reaches it.
    UObject* there = level->node({700, ReachMap::kDoorLane, 50});
    UObject* p = pawn({10, ReachMap::kOpenLane, kFloor});
    writeField(p, P::MoveTarget, here);

    // One reading serves all the checks up to the flyer, because none of them may simulate a move:
    // the links alone have to give both the yes and the no.
    uint64_t before = reachTestMoveCount();
    EXPECT_FALSE(reachable(p, there));
    EXPECT_EQ(reachTestMoveCount(), before);
    level->link(here, there, 40, 50, 0x01);
    EXPECT_TRUE(reachable(p, there));
    EXPECT_EQ(reachTestMoveCount(), before);
    // The node it stands on itself.
    EXPECT_TRUE(reachable(p, here));

    // Found through the level's list when MoveTarget is elsewhere.
    writeField(p, P::MoveTarget, there);
    EXPECT_TRUE(reachable(p, there));
    EXPECT_EQ(reachTestMoveCount(), before);

    // A flyer on a node without the link is simulated.
    UObject* third = level->node({300, ReachMap::kOpenLane, 50});
    // The way to this node is open floor and could be walked. The false shows that for a walker
    // standing on a node the missing link settles the matter.
    EXPECT_FALSE(reachable(p, third));
    EXPECT_EQ(reachTestMoveCount(), before);
    writeField(p, A::Physics, PhysicsMode::Flying);
    set(p, P::bCanFly, true);
    before = reachTestMoveCount();
    EXPECT_TRUE(reachable(p, third));
    EXPECT_GT(reachTestMoveCount(), before);

    // Radius 116: always simulated.
    writeField(p, A::Physics, PhysicsMode::Walking);
    set(p, A::CollisionRadius, 116.0f);
    before = reachTestMoveCount();
    // Whether this pawn arrives is left open; the test only asks that the links were not used in
    // place of a simulation.
    reachable(p, third);
    EXPECT_GT(reachTestMoveCount(), before);
}

TEST_F(ActorReachableNative, StandingOnANodeWithoutLinkIsFalse) {
    UObject* here = level->node({0, ReachMap::kOpenLane, 50});
    UObject* near = level->node({200, ReachMap::kOpenLane, 50});
    UObject* p = pawn({10, ReachMap::kOpenLane, kFloor});
    // The level has links, none of them from here to there.
    level->link(near, here);
    EXPECT_FALSE(reachable(p, near));
    // Off every node the walk decides.
    writeField(p, A::Location, Vector{-200, ReachMap::kOpenLane, kFloor});
    // From -200 the same node is 400 away over open floor. Nothing but the pawn's position has
    // changed, so standing near a node is what made the links binding.
    EXPECT_TRUE(reachable(p, near));
}

TEST_F(ActorReachableNative, ItemsUseTheirMarker) {
    UObject* here = level->node({0, ReachMap::kOpenLane, 50});
    // The marker lies beyond the door, the item itself near.
    UObject* spot = level->node({700, ReachMap::kDoorLane, 50}, "Engine.InventorySpot");
    UObject* item = level->add("EngineTest.ReachTestItem", {300, ReachMap::kOpenLane, kFloor}, 20, 20);
    writeField(item, offsets::Inventory::myMarker, spot);
    UObject* p = pawn({10, ReachMap::kOpenLane, kFloor});
    level->link(spot, here);
    // The item is within an easy walk, yet the answer is false: while the pawn stands on a node,
    // the item is looked up through its marker, and the only link leads from the marker to here.
    EXPECT_FALSE(reachable(p, item));
    level->link(here, spot, 40, 50, 0x01);
    EXPECT_TRUE(reachable(p, item));
    // Off the nodes, the item is walked to, not the marker.
    world.level->reachSpecs.clear();
    writeField(p, A::Location, Vector{-200, ReachMap::kOpenLane, kFloor});
    // With the links gone and the pawn away from the nodes, only a walk to the item itself at X
    // 300 can give true; the marker behind the door is out of its reach.
    EXPECT_TRUE(reachable(p, item));
}

TEST_F(ActorReachableNative, CycleInTheNodeListEnds) {
    UObject* a = level->node({-1500, ReachMap::kOpenLane, 50});
    UObject* b = level->node({-1200, ReachMap::kOpenLane, 50});
    level->link(a, b, 40, 50, 0x01);
    writeField(b, NP::nextNavigationPoint, a);
    UObject* target = level->node({200, ReachMap::kOpenLane, 50});
    // Written again after the third node was added, so that b leads back to a whatever adding a
    // node does to the list.
    writeField(b, NP::nextNavigationPoint, a);
    UObject* p = pawn({0, ReachMap::kOpenLane, kFloor});
    // The pawn is near none of the nodes, so the search for the one it stands on would follow the
    // list for ever if it did not notice the loop. The call has to return and then decide by
    // walking.
    EXPECT_TRUE(reachable(p, target));
    // A list running to itself.
    writeField(a, NP::nextNavigationPoint, a);
    EXPECT_TRUE(reachable(p, target));
    // A link to something that is no navigation point ends the pass too.
    writeField(a, NP::nextNavigationPoint, p);
    EXPECT_TRUE(reachable(p, target));
}

TEST_F(ActorReachableNative, PointNativeAndNoWorld) {
    UObject* p = pawn({0, ReachMap::kOpenLane, kFloor});
    auto point = [&](const Vector& v) {
        return call<uint32_t>(p, "PointReachable", [&](ScriptCall& c) { c.addVector(v); }) != 0;
    };
    EXPECT_TRUE(point({200, ReachMap::kOpenLane, kFloor}));
    EXPECT_FALSE(point({200, ReachMap::kOpenLane, 2000}));
    UObject* n = level->node({200, ReachMap::kOpenLane, 50});
    // Without a world both natives must answer false rather than fail, for a point that was
    // reachable a moment before. The null target below is asked with the world back in place.
    setCurrentWorld(nullptr);
    EXPECT_FALSE(point({200, ReachMap::kOpenLane, kFloor}));
    EXPECT_FALSE(reachable(p, n));
    setCurrentWorld(&world);
    EXPECT_FALSE(reachable(p, nullptr));
}

// ---- Putting back ----

TEST_F(Reach, EverythingPutsThePawnBack) {
    UObject* item = level->add("EngineTest.ReachTestItem", {300, ReachMap::kOpenLane, kFloor}, 20, 20);
    UObject* here = level->node({-100, ReachMap::kLedgeLane, kOnPlatform});
    UObject* there = level->node({400, ReachMap::kLedgeLane, kOnPlatform});
    // This link serves the two cases of native 520. From -90 the pawn stands at the first node and
    // the link can answer; from -300 it is off the nodes and the way over the gap has to be
    // simulated.
    level->link(here, there);
    const Vector gapEnd{400, ReachMap::kLedgeLane, kOnPlatform};
    const Vector pool{1500, ReachMap::kPoolY, 100};
    struct Case {
        const char* name;
        Vector start;
        uint8_t physics;
        // The lambdas capture the locals above by reference, which works because they are run
        // inside this test.
        std::function<void(UObject*)> run;
    };
    const Case cases[] = {
        {"walk gap",
         {-100, ReachMap::kLedgeLane, kOnPlatform},
         PhysicsMode::Walking,
         [&](UObject* p) { walkReachable(p, gapEnd, 0, nullptr, 15); }},
        {"walk fails",
         {0, ReachMap::kDoorLane, kFloor},
         PhysicsMode::Walking,
         [&](UObject* p) {
             walkReachable(p, {700, ReachMap::kDoorLane, kFloor}, 0, nullptr, 15);
         }},
        {"walk into water",
         {800, ReachMap::kPoolY, 241},
         PhysicsMode::Walking,
         [&](UObject* p) {
             set(p, P::bCanSwim, true);
             walkReachable(p, pool, 0, nullptr, 15);
         }},
        {"fly",
         {0, ReachMap::kOpenLane, 300},
         PhysicsMode::Flying,
         [&](UObject* p) {
             flyReachable(p, {-900, ReachMap::kOpenLane, 500}, 0, nullptr, 15);
         }},
        {"swim out", pool, PhysicsMode::Swimming,
         [&](UObject* p) {
             swimReachable(p, {800, ReachMap::kPoolY, 241}, 0, nullptr, 15);
         }},
        {"physics",
         {0, ReachMap::kStepLane, kFloor},
         PhysicsMode::Walking,
         [&](UObject* p) {
             physicsReachable(p, {400, ReachMap::kStepLane, 61}, nullptr, 15);
         }},
        {"point",
         {0, ReachMap::kGentleLane, kFloor},
         PhysicsMode::Walking,
         [&](UObject* p) {
             pointReachable(p, false, {450, ReachMap::kGentleLane, 210});
         }},
        {"actor",
         {0, ReachMap::kOpenLane, kFloor},
         PhysicsMode::Walking,
         [&](UObject* p) { actorReachable(p, item, false); }},
        {"fall",
         {0, ReachMap::kOpenLane, 300},
         PhysicsMode::Falling,
         [&](UObject* p) {
             Vector landing;
             simulateFall(p, landing, false, {100, 0, 300});
         }},
        {"jump velocity",
         {0, ReachMap::kOpenLane, kFloor},
         PhysicsMode::Walking,
         [&](UObject* p) {
             Vector v{0, 0, 325};
             suggestJumpVelocity(p, v, {500, ReachMap::kOpenLane, kFloor});
         }},
        {"native 520",
         {-90, ReachMap::kLedgeLane, kOnPlatform},
         PhysicsMode::Walking,
         [&](UObject* p) {
             call<uint32_t>(p, "ActorReachable", [&](ScriptCall& c) { c.addObject(there); });
         }},
        {"native 520 simulated",
         {-300, ReachMap::kLedgeLane, kOnPlatform},
         PhysicsMode::Walking,
         [&](UObject* p) {
             call<uint32_t>(p, "ActorReachable", [&](ScriptCall& c) { c.addObject(there); });
         }},
        {"native 521",
         {0, ReachMap::kOpenLane, kFloor},
         PhysicsMode::Walking,
         [&](UObject* p) {
             call<uint32_t>(p, "PointReachable", [&](ScriptCall& c) {
                 c.addVector({300, ReachMap::kOpenLane, kFloor});
             });
         }},
        {"native 523",
         {0, ReachMap::kOpenLane, kFloor},
         PhysicsMode::Walking,
         [&](UObject* p) { call<Vector>(p, "EAdjustJump", [](ScriptCall&) {}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UObject* p = pawn(c.start, c.physics);
        // An uncommon velocity, so that a simulation which zeroes it or leaves its own behind is
        // noticed. It has to come back to the bit.
        const Vector v{1.25f, -2.5f, 3.75f};
        writeField(p, A::Velocity, v);
        // The event list is shared by the cases and may hold entries from placing the pawn, so it
        // is emptied just before the run.
        recordedEvents().clear();
        c.run(p);
        EXPECT_TRUE(sameBits(at(p), c.start));
        EXPECT_TRUE(sameBits(velocity(p), v));
        // The name of the first event is read only when the check fails, since GoogleTest skips
        // the streamed part on success, when the list is empty and has no front.
        EXPECT_TRUE(recordedEvents().empty()) << recordedEvents().front().name;
    }
}

TEST_F(Reach, BuilderEntriesForward) {
    UObject* p = pawn({0, ReachMap::kStepLane, kFloor});
    // All three calls use one pawn. The first two must put it back at X 0, or the final check for
    // 50 after one kept step would fail.
    EXPECT_EQ(pointReachableForBuilder(p, 0, {400, ReachMap::kStepLane, 61}), 0x01);
    EXPECT_EQ(walkReachableForBuilder(p, {400, ReachMap::kStepLane, 61}, 0, nullptr, 15), 0x01);
    TraceHit hit;
    // The fourth argument is the restore flag as a number; 0 leaves the pawn where the step ended.
    EXPECT_EQ(walkStepForBuilder(p, hit, nullptr, 0, {50, 0, 0}, 4.1f), 1);
    EXPECT_NEAR(at(p).X, 50.0f, 1e-3f);
}

} // namespace
} // namespace vc
