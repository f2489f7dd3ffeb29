/*
 * Tests natives that pick an aim target, ease the view pitch on stairs, choose a way round a wall
 * and turn toward a point. Each test places pawns in the level that PawnWorld supplies, writes the
 * fields the native reads, calls it by name and compares its result, its out parameters or the
 * fields it changed. The target tests share a shooter, a game and a sight hook, and list() links
 * the pawns that PickTarget walks. The wall tests take a pawn out of the collision hash before its
 * spot is used again.
 */
#include "engine/natives/pawn_targets.h"

#include "engine/world/physics_vector.h"
#include "tests/natives/pawn_fixture.h"

#include <cmath>
#include <limits>
#include <vector>

namespace vc {
namespace {

using namespace physics_vector;
namespace A = offsets::Actor;
namespace P = offsets::Pawn;
using test::PawnMap;

// Sight is answered by a hook, not by the level's geometry: a test hides an actor by storing it in
// hidden, and reads from sightTests how often the native asked.
class PawnTargets : public test::PawnWorld {
protected:
    void SetUp() override {
        PawnWorld::SetUp();
        shooter = bot({0, 0, 40});
        // The game stands at x = 0 like the shooter, so its aim along the default +x direction is
        // 0 and it is no rival to targets in front. The actors of teamInfo() stand the same way.
        game = level->add("EngineTest.TestGame", {0, -500, 40});
        set(world.levelInfo, offsets::LevelInfo::Game, game);
        // The expectations run on each sight query, so a wrong viewer or a raised flag fails the
        // test even when the right target is picked.
        world.visibilityHook = [this](UObject* viewer, UObject* target, bool rules, bool noLimit) {
            EXPECT_EQ(viewer, shooter);
            EXPECT_FALSE(rules || noLimit);
            ++sightTests;
            return target != hidden;
        };
    }

    // Lists the pawns, the first at the head.
    void list(const std::vector<UObject*>& pawns) {
        set(world.levelInfo, offsets::LevelInfo::PawnList, pawns.empty() ? nullptr : pawns.front());
        // The last pawn gets an explicit null, which cuts a link left over from an earlier list.
        for (size_t i = 0; i < pawns.size(); ++i)
            set(pawns[i], P::nextPawn, i + 1 < pawns.size() ? pawns[i + 1] : nullptr);
    }
    UObject* teamInfo(uint8_t team) {
        UObject* info = level->add("Engine.PlayerReplicationInfo", {0, -800, 40});
        writeField(info, offsets::PlayerReplicationInfo::Team, team);
        return info;
    }

    // Aim goes in as the score to beat and comes out as the winner's score, or unchanged when
    // nothing is picked.
    struct Picked {
        UObject* target;
        float aim;
        float distance;
    };
    // Calls the native with aim (1, 0, 0) from the shooter's place unless given.
    Picked pick(const char* native, float bestAim = 0.0f, Vector aim = {1, 0, 0}) {
        // Arguments go in by position: best aim, distance, aim direction, start. The first two are
        // read back after the call, so their order here has to match the param() indexes below.
        auto done = call(shooter, native, [&](ScriptCall& made) {
            made.addFloat(bestAim).addFloat(0.0f).addVector(aim).addVector({0, 0, 40});
        });
        return {done->result<UObject*>(), done->param<float>(0), done->param<float>(1)};
    }

    UObject* shooter = nullptr;
    UObject* game = nullptr;
    // While this is null the hook reports each real target as visible.
    UObject* hidden = nullptr;
    int sightTests = 0;
};

TEST_F(PawnTargets, PickTargetTakesOnlyEnemiesItCanAimAt) {
    struct Case {
        const char* what;
        Vector at;
        float bestAim;
        bool picked;
    };
    // The last two cases straddle 0.9: at (100, 50) the aim is 100 / 111.8 = 0.894 and loses, at
    // (100, 40) it is 100 / 107.7 = 0.928 and wins. Abeam the aim is 0, which beats the -1 passed
    // in and is still refused, so a target also has to lie in front.
    const Case cases[] = {
        {"1999 ahead", {1999, 0, 40}, 0.0f, true},
        {"exactly 2000 ahead", {2000, 0, 40}, 0.0f, false},
        {"straight behind", {-100, 0, 40}, -1.0f, false},
        {"abeam", {0, 100, 40}, -1.0f, false},
        {"not beating the best aim", {100, 50, 40}, 0.9f, false},
        {"beating it", {100, 40, 40}, 0.9f, true},
    };
    for (const Case& c : cases) {
        UObject* target = bot(c.at);
        list({shooter, target});
        const Picked got = pick("PickTarget", c.bestAim);
        EXPECT_EQ(got.target, c.picked ? target : nullptr) << c.what;
        if (c.picked) {
            // Shooter and targets share the height 40, so the flat distance is the full one and
            // the aim along (1, 0, 0) is X divided by it.
            const float distance = std::sqrt(c.at.X * c.at.X + c.at.Y * c.at.Y);
            EXPECT_FLOAT_EQ(got.aim, c.at.X / distance) << c.what;
            EXPECT_FLOAT_EQ(got.distance, distance) << c.what;
        } else {
            // Compared exactly, because a refused pawn must leave the caller's score untouched.
            EXPECT_EQ(got.aim, c.bestAim) << c.what;
        }
        target->pendingKill = true;
    }
    // The aim direction is taken as passed: twice as long, twice the aim.
    UObject* target = bot({100, 0, 40});
    // The shooter was at the head in the loop and comes second here; in neither place may it pick
    // itself.
    list({target, shooter});
    EXPECT_FLOAT_EQ(pick("PickTarget", 0.0f, {2, 0, 0}).aim, 2.0f);
    // Unseen, dead, not a projectile target, or without a game: never.
    hidden = target;
    // Each condition is broken alone and restored before the next, so each null has a single
    // cause.
    EXPECT_EQ(pick("PickTarget").target, nullptr);
    hidden = nullptr;
    writeField<int32_t>(target, P::Health, 0);
    EXPECT_EQ(pick("PickTarget").target, nullptr);
    writeField<int32_t>(target, P::Health, 1);
    set(target, A::bProjTarget, false);
    EXPECT_EQ(pick("PickTarget").target, nullptr);
    set(target, A::bProjTarget, true);
    // With everything restored the target is picked again, which ties the null of the last step to
    // the missing game.
    EXPECT_EQ(pick("PickTarget").target, target);
    set(world.levelInfo, offsets::LevelInfo::Game, static_cast<UObject*>(nullptr));
    EXPECT_EQ(pick("PickTarget").target, nullptr);
}

TEST_F(PawnTargets, TeamMatesAreSparedOnlyInATeamGameWhereBothHaveATeam) {
    UObject* target = bot({300, 0, 40});
    list({shooter, target});
    struct Case {
        const char* what;
        bool teamGame;
        // In both team fields -1 means a null PlayerReplicationInfo, not a team number.
        int shooterTeam;
        int targetTeam;
        bool picked;
    };
    const Case cases[] = {
        {"same team", true, 1, 1, false},           {"other team", true, 1, 2, true},
        {"no team game", false, 1, 1, true},        {"target has no info", true, 1, -1, true},
        {"shooter has no info", true, -1, 1, true},
    };
    // Each round writes the game flag and both infos, so no case depends on the one before.
    for (const Case& c : cases) {
        set(game, offsets::GameInfo::bTeamGame, c.teamGame);
        set(shooter, P::PlayerReplicationInfo,
            c.shooterTeam < 0 ? nullptr : teamInfo(uint8_t(c.shooterTeam)));
        set(target, P::PlayerReplicationInfo, c.targetTeam < 0 ? nullptr : teamInfo(uint8_t(c.targetTeam)));
        EXPECT_EQ(pick("PickTarget").target, c.picked ? target : nullptr) << c.what;
    }
}

TEST_F(PawnTargets, TheBestAimedOfSeveralWinsAndACycleEndsTheWalk) {
    UObject* wide = bot({100, 50, 40});
    UObject* narrow = bot({100, 10, 40});
    UObject* behind = bot({-100, 0, 40});
    // The aims are 0.894 for wide, 0.995 for narrow and -1 for behind. Taking the first match
    // would fail the first order, and taking the last would fail the second.
    for (const std::vector<UObject*>& order : {std::vector<UObject*>{wide, narrow, behind, shooter},
                                               std::vector<UObject*>{narrow, shooter, behind, wide}}) {
        list(order);
        const Picked got = pick("PickTarget");
        EXPECT_EQ(got.target, narrow);
        EXPECT_FLOAT_EQ(got.distance, std::sqrt(100.0f * 100.0f + 10.0f * 10.0f));
    }
    // Scripts closed the list into a loop: each pawn is tried once.
    list({wide, narrow, behind});
    set(behind, P::nextPawn, wide);
    // The picks above have already raised the counter.
    sightTests = 0;
    EXPECT_EQ(pick("PickTarget").target, narrow);
    // Wide is walked first and narrow then beats it, so both reach the sight test; behind is ruled
    // out by its aim without one.
    EXPECT_EQ(sightTests, 2);
}

TEST_F(PawnTargets, PickAnyTargetSkipsPawnsAndTheDying) {
    // The actors to be skipped all aim better than thing: pawn 1.0, dying 0.99995 and plain 0.9998
    // against 100 / 104.4 = 0.958. If one filter failed, its actor would win and the test would
    // notice.
    UObject* pawn = bot({100, 0, 40});
    UObject* dying = level->add("EngineTest.ReachTestItem", {100, 1, 40});
    UObject* thing = level->add("EngineTest.ReachTestItem", {100, 30, 40});
    UObject* plain = level->add("EngineTest.ReachTestItem", {100, 2, 40});
    for (UObject* actor : {dying, thing})
        set(actor, A::bProjTarget, true);
    set(plain, A::bProjTarget, false);
    dying->pendingKill = true;
    list({pawn});
    // Without the flag the pawn could be skipped for that reason alone, and the test would prove
    // nothing about pawns.
    ASSERT_TRUE(readBoolField(pawn, A::bProjTarget));
    EXPECT_EQ(pick("PickAnyTarget").target, thing);
    // No world, no target.
    setCurrentWorld(nullptr);
    EXPECT_EQ(pick("PickAnyTarget").target, nullptr);
    EXPECT_EQ(pick("PickTarget").target, nullptr);
    setCurrentWorld(&world);
}

class StairView : public test::PawnWorld {
protected:
    // A pawn with its eyes 27 above its middle, looking along +x.
    UObject* viewer(const Vector& at, int32_t pitch) {
        UObject* pawn = bot(at);
        set(pawn, P::BaseEyeHeight, 27.0f);
        writeField(pawn, P::ViewRotation, Rotator{pitch, 0, 0});
        return pawn;
    }
    // The new pitch is the call's result; the tests read ViewRotation separately to see whether
    // the native wrote to it.
    int32_t stairPitch(UObject* pawn, float delta) {
        return call(pawn, "FindStairRotation", [&](ScriptCall& made) { made.addFloat(delta); })
            ->result<int32_t>();
    }
};

TEST_F(StairView, ThePitchEasesTowardTheStairsAhead) {
    struct Case {
        const char* what;
        Vector at;
        int32_t pitch;
        float delta;
        int32_t result;
    };
    // Box traces stop a tenth of their length short, so a flat floor reads
    // between the two stair bounds (no stairs); k = 8 x 0.1 in floats leaves
    // 2000 x (1 - k) just under 400.
    const Case cases[] = {
        {"rising stairs, rate 8", {0, PawnMap::kRiseLane, 40}, 0, 0.1f, 4320},
        {"falling stairs, rate 8", {0, PawnMap::kFallLane, 168}, 0, 0.1f, -4000},
        {"flat floor, rate 8", {0, PawnMap::kOpenLane, 40}, 2000, 0.1f, 399},
        {"flat floor, rate 8000 / 500", {0, PawnMap::kOpenLane, 40}, 500, 0.01f, 420},
        {"flat floor, k past 1", {0, PawnMap::kOpenLane, 40}, 500, 0.1f, 0},
        {"delta above 0.33", {0, PawnMap::kRiseLane, 40}, 40000, 0.34f, 40000},
        {"delta -1e30 saturates",
         {0, PawnMap::kOpenLane, 40},
         2000,
         -1e30f,
         std::numeric_limits<int32_t>::max()},
    };
    // The result is pitch + k x (target - pitch), cut toward zero, with k = rate x delta. Rising
    // gives 0.8 x 5400 = 4320, falling 0.8 x -5000 = -4000. A gap of 500 has the rate 8000 / 500 =
    // 16, so delta 0.01 takes 0.16 x 500 = 80 off and leaves 420, while delta 0.1 gives 1.6, which
    // is held at 1 and lands on 0.
    for (const Case& c : cases) {
        UObject* pawn = viewer(c.at, c.pitch);
        EXPECT_EQ(stairPitch(pawn, c.delta), c.result) << c.what;
        // This holds for 40000 as well: with delta above 0.33 the pitch is not even wrapped.
        EXPECT_EQ(readField<Rotator>(pawn, P::ViewRotation).Pitch, c.pitch) << c.what;
    }
    // A pitch past half a turn is first written back as its negative.
    UObject* pawn = viewer({0, PawnMap::kOpenLane, 40}, 40000);
    // The wrap gives 40000 - 65536 = -25536. With k = 0.8 a fifth of it is left on the flat floor,
    // -5107.2, cut to -5107.
    EXPECT_EQ(stairPitch(pawn, 0.1f), -5107);
    EXPECT_EQ(readField<Rotator>(pawn, P::ViewRotation).Pitch, -25536);
    // Pitches written by script at the ends of the int range stay defined.
    for (int32_t pitch : {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
        // For the smallest pitch, 5400 - pitch does not fit in an int, so the gap cannot be taken
        // in plain int arithmetic.
        UObject* extreme = viewer({0, PawnMap::kRiseLane, 40}, pitch);
        // Both stand below the target 5400 (the largest becomes -1 first).
        EXPECT_EQ(stairPitch(extreme, -1e30f), std::numeric_limits<int32_t>::min()) << pitch;
        // No value is compared; the call runs the same extremes with an ordinary small step.
        stairPitch(extreme, 0.001f);
    }
    setCurrentWorld(nullptr);
    // Without a world the pitch comes back as it was, not eased by delta.
    EXPECT_EQ(stairPitch(viewer({0, 0, 40}, 900), 0.1f), 900);
    setCurrentWorld(&world);
}

class WallAvoidance : public test::PawnWorld {
protected:
    UObject* walker(const Vector& at, const Vector& destination, bool player, bool canJump) {
        UObject* pawn = bot(at);
        set(pawn, P::Destination, destination);
        set(pawn, P::bIsPlayer, player);
        set(pawn, P::bCanJump, canJump);
        return pawn;
    }
    // The native takes no arguments. Its input is the pawn's fields, and beside the returned flag
    // its answer is left in fields such as Destination, Velocity and Physics.
    bool adjust(UObject* pawn) { return call(pawn, "PickWallAdjust")->result<int32_t>() != 0; }
};

TEST_F(WallAvoidance, AFreeSideTakesTheDestination) {
    struct Case {
        const char* what;
        float lane;
        bool player;
        // Offset from where the pawn stands to its new destination, not from the old goal. Heading
        // along +x, the right side is negative y.
        Vector dodge;
    };
    // Against the plain 33, the player's 41.5 is half a radius of 17 more, and the 50 behind the
    // pillar a full radius more.
    const Case cases[] = {
        {"open floor, right side", PawnMap::kOpenLane, false, {0, -33, 0}},
        {"open floor, player keeps wider", PawnMap::kOpenLane, true, {0, -41.5f, 0}},
        {"pillar hides the goal: one more radius", PawnMap::kFreeLane, false, {0, -50, 0}},
        {"right side blocked: left", PawnMap::kBlockedLane, false, {0, 50, 0}},
    };
    for (const Case& c : cases) {
        const Vector at{150, c.lane, 40};
        // With canJump false, success has to come from a step aside; the Walking check below
        // confirms that no jump began.
        UObject* pawn = walker(at, {400, c.lane, 40}, c.player, false);
        EXPECT_TRUE(adjust(pawn)) << c.what;
        EXPECT_TRUE(vectorOf(pawn, P::Destination) == at + c.dodge) << c.what;
        EXPECT_EQ(readField<uint8_t>(pawn, A::Physics), PhysicsMode::Walking) << c.what;
        pawn->pendingKill = true;
        // The first two cases stand in the same place, so the earlier pawn must not be left there
        // to block the next one.
        world.collisionHash.removeActor(pawn);
    }
}

TEST_F(WallAvoidance, RefusalsJumpsAndDodgesOverOrUnder) {
    // Falling, or the goal inside the footprint: no help.
    UObject* faller = walker({0, 0, 300}, {400, 0, 300}, false, true);
    writeField(faller, A::Physics, PhysicsMode::Falling);
    EXPECT_FALSE(adjust(faller));
    // The goal is 10 and 5 away, about 11.2 flat, which is less than the radius of 17.
    UObject* close = walker({0, 300, 40}, {10, 305, 40}, false, true);
    EXPECT_FALSE(adjust(close));
    EXPECT_TRUE(vectorOf(close, P::Destination) == (Vector{10, 305, 40}));

    // Both sides of the notch blocked: a non-player that can jump jumps.
    const Vector notch{150, PawnMap::kNotchLane, 40};
    UObject* jumper = walker(notch, {400, PawnMap::kNotchLane, 40}, false, true);
    // A jump counts as success and takes effect at once: Physics turns to Falling, and the pawn
    // moves along +x toward the goal while rising.
    EXPECT_TRUE(adjust(jumper));
    EXPECT_TRUE(vectorOf(jumper, A::Velocity) == (Vector{320, 0, 325}));
    EXPECT_TRUE(vectorOf(jumper, A::Acceleration) == (Vector{500, 0, 0}));
    EXPECT_TRUE(readBoolField(jumper, P::bJumpOffPawn));
    EXPECT_EQ(readField<uint8_t>(jumper, A::Physics), PhysicsMode::Falling);
    jumper->pendingKill = true;
    world.collisionHash.removeActor(jumper);
    // Same notch and goal, but without the jump nothing is left to try, so the call fails and
    // Physics stays as it was.
    UObject* stuck = walker(notch, {400, PawnMap::kNotchLane, 40}, false, false);
    EXPECT_FALSE(adjust(stuck));
    EXPECT_EQ(readField<uint8_t>(stuck, A::Physics), PhysicsMode::Walking);
    stuck->pendingKill = true;
    world.collisionHash.removeActor(stuck);

    // A swimmer a little above its goal first rises by its height.
    UObject* swimmer = walker({0, -300, 300}, {50, -300, 280}, false, false);
    writeField(swimmer, A::Physics, PhysicsMode::Swimming);
    EXPECT_TRUE(adjust(swimmer));
    EXPECT_TRUE(vectorOf(swimmer, P::Destination) == (Vector{0, -300, 339}));
}

TEST_F(WallAvoidance, OnlyWalkingPlayersThatCanJumpWithRoomDraw) {
    struct Case {
        const char* what;
        Vector at;
        bool player;
        bool canJump;
        uint64_t draws;
    };
    // Each later case changes one condition of the first, so a missing draw points to that
    // condition.
    const Case cases[] = {
        {"player with room", {0, 0, 40}, true, true, 1},
        {"player without bCanJump", {0, 0, 40}, true, false, 0},
        {"non-player", {0, 0, 40}, false, true, 0},
        {"player under the ceiling", {0, 0, 975}, true, true, 0},
    };
    for (const Case& c : cases) {
        UObject* pawn = walker(c.at, c.at + Vector{400, 0, 0}, c.player, c.canJump);
        // The counter is a running total, so only the difference belongs to this call.
        const uint64_t before = wallJumpDrawCount();
        adjust(pawn);
        EXPECT_EQ(wallJumpDrawCount() - before, c.draws) << c.what;
        pawn->pendingKill = true;
        world.collisionHash.removeActor(pawn);
    }
}

using ScriptValues = test::PawnWorld;

TEST_F(ScriptValues, ATurnTowardAPointThatIsNoNumberStaysDefined) {
    UObject* pawn = bot({0, 0, 40});
    // Converting NaN to an integer is undefined in C++, so the native has to settle on a value
    // itself; a zero rotation is expected.
    const float nan = std::nanf("");
    call(pawn, "TurnTo", [&](ScriptCall& made) { made.addVector({nan, nan, nan}); });
    EXPECT_TRUE(readField<Rotator>(pawn, A::DesiredRotation) == (Rotator{0, 0, 0}));
}

} // namespace
} // namespace vc
