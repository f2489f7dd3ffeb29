#include "tests/world/physics_fixture.h"

#include <cmath>
#include <limits>

namespace vc {
namespace {

using test::recordedEvents;

class Walking : public test::PhysicsWorld {
protected:
    // A pawn walking along +X at `speed` (its top speed too).
    UObject* walker(const char* cls, float x, float y, float speed, float floorZ = 0) {
        UObject* pawn = standing(cls, x, y, floorZ);
        writeField(pawn, offsets::Pawn::GroundSpeed, speed);
        writeField(pawn, offsets::Pawn::AccelRate, 10000.0f);
        writeField(pawn, offsets::Actor::Velocity, Vector{speed, 0, 0});
        writeField(pawn, offsets::Actor::Acceleration, Vector{10000, 0, 0});
        return pawn;
    }
    static float moveTimer(const UObject* pawn) { return readField<float>(pawn, offsets::Pawn::MoveTimer); }
};

// Sub-steps show in how much of the tick a late start still covers: a player
// cuts 0.2 s into sub-steps of 0.05, a slow monster takes it in one.
TEST_F(Walking, SubSteps) {
    UObject* player = walker("EngineTest.PhysTestPlayer", 0, 0, 50);
    walkingPhysics(player, 0.2f, 0);
    EXPECT_NEAR(location(player).X, 10.0f, 1e-3);
    EXPECT_NEAR(velocity(player).X, 50.0f, 1e-2);

    UObject* late = walker("EngineTest.PhysTestPlayer", 0, 300, 50);
    walkingPhysics(late, 0.2f, 5);
    EXPECT_NEAR(location(late).X, 7.5f, 1e-3);

    UObject* monster = walker("EngineTest.PhysTestPawn", 0, -300, 50);
    walkingPhysics(monster, 0.2f, 7);
    EXPECT_NEAR(location(monster).X, 10.0f, 1e-3);

    // Past eight sub-steps nothing moves.
    UObject* spent = walker("EngineTest.PhysTestPawn", 0, 600, 50);
    walkingPhysics(spent, 0.2f, 8);
    EXPECT_EQ(location(spent).X, 0.0f);
}

TEST_F(Walking, ZeroTimeStaysWithoutSpeed) {
    UObject* pawn = walker("EngineTest.PhysTestPawn", 0, 0, 300);
    const Vector start = location(pawn);
    walkingPhysics(pawn, 0.0f, 0);
    EXPECT_EQ(location(pawn).X, start.X);
    EXPECT_EQ(location(pawn).Z, start.Z);
    EXPECT_EQ(velocity(pawn).X, 0.0f);
    EXPECT_EQ(velocity(pawn).Y, 0.0f);
}

// The level's traces report a line hit 0.5 and a box hit of this 27-unit
// step-down trace 2.7 units before the surface; the gaps below are the
// cylinder's true height over the floor.
TEST_F(Walking, StandingStillKeepsItsHeightOverItsBase) {
    struct Case {
        float gap;
        float expected;
    };
    const Case cases[] = {
        {4.8f, 4.8f}, // the line trace finds its base 4.3 below: no step down
        {3.7f, 4.8f}, // the step-down trace finds it 1.0 below: lifted to 2.1
        {5.7f, 4.9f}, // 3.0 below: moved down until the move stops 2 short
        {6.0f, 4.9f},
    };
    float y = -1500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        UObject* pawn = standing("EngineTest.PhysTestPawn", 0, y += 200, 0, c.gap);
        walkingPhysics(pawn, 0.1f, 0);
        EXPECT_NEAR(location(pawn).Z - 39.0f, c.expected, 0.02f);
        EXPECT_EQ(physics(pawn), PhysicsMode::Walking);
    }
}

TEST_F(Walking, StepsUpAStair) {
    build({test::boxBlock({100, -1000, 0}, {1000, 1000, 20})});
    UObject* pawn = walker("EngineTest.PhysTestPawn", 60, 0, 300);
    for (int i = 0; i < 10; ++i)
        performPhysics(pawn, 0.05f);
    EXPECT_GT(location(pawn).X, 120.0f);
    EXPECT_GT(location(pawn).Z, 20.0f + 39.0f + 2.0f);
    EXPECT_LT(location(pawn).Z, 20.0f + 39.0f + 5.5f);
    EXPECT_EQ(physics(pawn), PhysicsMode::Walking);
}

// A ramp rising along +X with the normal's z given.
test::SolidBlock ramp(float normalZ, float length) {
    const float rise = length * std::sqrt(1 - normalZ * normalZ) / normalZ;
    return test::rampBlock({0, -1000, 0}, {length, 1000, rise});
}

TEST_F(Walking, TooSteepASlopeIsNoFloor) {
    build({ramp(0.6f, 300)});
    // Standing across the slope at x 150 with the box's low corner 2 above it.
    const float z = 167.0f * 4.0f / 3.0f + 2.0f + 39.0f;
    UObject* pawn = add("EngineTest.PhysTestPawn", {150, 0, z});
    writeField<uint8_t>(pawn, offsets::Actor::Physics, PhysicsMode::Walking);
    setBase(pawn, world.levelInfo, false);
    writeField(pawn, offsets::Pawn::GroundSpeed, 300.0f);
    writeField(pawn, offsets::Actor::Velocity, Vector{0, 300, 0});
    writeField(pawn, offsets::Actor::Acceleration, Vector{0, 10000, 0});
    walkingPhysics(pawn, 0.1f, 0);
    EXPECT_EQ(test::recordedNamesOn(pawn), (std::vector<std::string>{"MayFall", "Falling"}));
    EXPECT_EQ(physics(pawn), PhysicsMode::Falling);
    EXPECT_LT(velocity(pawn).Z, 0.0f);
    EXPECT_TRUE(readBoolField(pawn, offsets::Pawn::bHitSlopedWall));

    // Without bCanJump it stays at the tick's start and gives up its move.
    recordedEvents().clear();
    UObject* careful = add("EngineTest.PhysTestPawn", {150, -300, z});
    writeField<uint8_t>(careful, offsets::Actor::Physics, PhysicsMode::Walking);
    setBase(careful, world.levelInfo, false);
    writeBoolField(careful, offsets::Pawn::bCanJump, false);
    writeField(careful, offsets::Pawn::GroundSpeed, 300.0f);
    writeField(careful, offsets::Actor::Velocity, Vector{0, 300, 0});
    writeField(careful, offsets::Actor::Acceleration, Vector{0, 10000, 0});
    walkingPhysics(careful, 0.1f, 0);
    EXPECT_TRUE(recordedEvents().empty());
    EXPECT_EQ(location(careful).Y, -300.0f);
    EXPECT_EQ(location(careful).Z, z);
    EXPECT_EQ(moveTimer(careful), -1.0f);
    EXPECT_EQ(physics(careful), PhysicsMode::Walking);
    EXPECT_EQ(velocity(careful).Y, 0.0f);
}

TEST_F(Walking, SlipperySlopesPullDown) {
    build({ramp(0.9f, 400)});
    UObject* zone = add("Engine.ZoneInfo", {0, 0, 900});
    const float halfWidthRise = 17.0f * std::sqrt(1 - 0.81f) / 0.9f;
    const float surface = 200.0f * std::sqrt(1 - 0.81f) / 0.9f;
    const float z = surface + halfWidthRise + 2.0f + 39.0f;
    for (float friction : {8.0f, 3.0f}) {
        SCOPED_TRACE(friction);
        writeField(zone, offsets::ZoneInfo::ZoneGroundFriction, friction);
        UObject* pawn = add("EngineTest.PhysTestPawn", {200, friction * 100, z});
        writeField(pawn, offsets::Actor::Region, PointRegion{zone, -1, 1});
        writeField<uint8_t>(pawn, offsets::Actor::Physics, PhysicsMode::Walking);
        setBase(pawn, world.levelInfo, false);
        walkingPhysics(pawn, 0.1f, 0);
        if (friction == 8.0f)
            EXPECT_NEAR(location(pawn).X, 200.0f, 1e-3);
        else
            EXPECT_LT(location(pawn).X, 199.7f);
        EXPECT_EQ(physics(pawn), PhysicsMode::Walking);
    }
}

TEST_F(Walking, LadderClimbFollowsTheViewPitch) {
    UObject* package = objects::findOrCreatePackage(Name("Climbing"));
    UObject* group = objects::constructObject(package->objectClass, package, Name("Ladder"), 0);
    UObject* rungs = objects::constructObject(objects::findClass("Engine.Texture"), group, Name("Rungs"), 0);
    build({test::boxBlock({100, -50, 0}, {200, 50, 1000}, rungs)});
    for (int32_t pitch : {62000, 60000}) {
        SCOPED_TRACE(pitch);
        UObject* player = add("EngineTest.PhysTestPlayer", {78, 0, 400});
        writeField<uint8_t>(player, offsets::Actor::Physics, PhysicsMode::Walking);
        writeField(player, offsets::Pawn::ViewRotation, Rotator{pitch, 0, 0});
        writeField(player, offsets::Actor::Velocity, Vector{100, 0, 0});
        writeField(player, offsets::Actor::Acceleration, Vector{500, 0, 0});
        walkingPhysics(player, 0.1f, 0);
        if (pitch == 62000)
            EXPECT_GT(location(player).Z, 405.0f);
        else
            EXPECT_LT(location(player).Z, 395.0f);
        world.destroyActor(player);
    }
}

class Falling : public test::PhysicsWorld {
protected:
    UObject* faller(const char* cls, Vector at, Vector speed = {}) {
        UObject* actor = add(cls, at);
        writeField<uint8_t>(actor, offsets::Actor::Physics, PhysicsMode::Falling);
        writeField(actor, offsets::Actor::Velocity, speed);
        return actor;
    }
};

// 0.3 s is three sub-steps of 0.1: starting at the sixth only two run.
TEST_F(Falling, SubStepsOfATenth) {
    UObject* full = faller("EngineTest.PhysTestActor", {0, 0, 800});
    fallingPhysics(full, 0.3f, 5);
    EXPECT_NEAR(location(full).Z, 800.0f - 42.75f, 0.01f);
    UObject* late = faller("EngineTest.PhysTestActor", {300, 0, 800});
    fallingPhysics(late, 0.3f, 6);
    EXPECT_NEAR(location(late).Z, 800.0f - 19.0f, 0.01f);
    EXPECT_NEAR(velocity(late).Z, -190.0f, 0.01f);
}

// Rising at 30, the velocity in the middle of a tenth of a second is down:
// the sub-step is cut where it changes sign (the actor is back at its height,
// moving down at 30). A whole tenth would have ended 1.75 lower.
TEST_F(Falling, ApexSplitsTheSubStep) {
    UObject* rising = faller("EngineTest.PhysTestActor", {0, 0, 500}, {0, 0, 30});
    fallingPhysics(rising, 0.1f, 7);
    EXPECT_NEAR(location(rising).Z, 500.0f, 0.01f);
    EXPECT_NEAR(velocity(rising).Z, -30.0f, 0.05f);
    // With the whole tick the rest is a second sub-step.
    UObject* whole = faller("EngineTest.PhysTestActor", {300, 0, 500}, {0, 0, 30});
    fallingPhysics(whole, 0.1f, 0);
    EXPECT_NEAR(location(whole).Z, 500.0f + 3.0f - 4.75f, 0.01f);
}

TEST_F(Falling, TerminalVelocity) {
    writeField(world.levelInfo, offsets::ZoneInfo::ZoneTerminalVelocity, 5000.0f);
    UObject* actor = faller("EngineTest.PhysTestActor", {0, 0, 800}, {0, 0, -3000});
    writeField(actor, offsets::Actor::Region, PointRegion{nullptr, -1, 1});
    fallingPhysics(actor, 0.1f, 0);
    EXPECT_FLOAT_EQ(velocity(actor).Z, -2500.0f);
}

TEST_F(Falling, BouncesRefundTimeTwice) {
    UObject* ball = faller("EngineTest.PhysTestActor", {0, 0, 40}, {0, 0, -100});
    writeBoolField(ball, offsets::Actor::bBounce, true);
    writeBoolField(ball, offsets::Actor::bCollideWorld, true);
    fallingPhysics(ball, 0.1f, 0);
    EXPECT_EQ(count(ball, "HitWall"), 3u);
    EXPECT_EQ(physics(ball), PhysicsMode::Falling);
}

TEST_F(Falling, OutsideTheWorld) {
    UObject* thing = faller("EngineTest.PhysTestActor", {0, 0, 500});
    writeField(thing, offsets::Actor::Region, PointRegion{world.levelInfo, -1, 0});
    fallingPhysics(thing, 0.1f, 0);
    EXPECT_TRUE(isDeletedActor(thing));

    UObject* player = faller("EngineTest.PhysTestPlayer", {300, 0, 500});
    writeBoolField(player, offsets::Pawn::bIsPlayer, true);
    writeField(player, offsets::Actor::Region, PointRegion{world.levelInfo, -1, 0});
    fallingPhysics(player, 0.1f, 0);
    EXPECT_FALSE(isDeletedActor(player));
    EXPECT_EQ(location(player).Z, 500.0f);
    EXPECT_EQ(physics(player), PhysicsMode::Falling);
}

// Landing on a floor of normal z 0.8 goes on walking with the time left.
TEST_F(Falling, LandsAndWalksOn) {
    build({ramp(0.8f, 400)});
    const float surface = 200.0f * 0.75f;
    UObject* pawn =
        faller("EngineTest.PhysTestPawn", {200, 0, surface + 17.0f * 0.75f + 39.0f + 10.0f}, {0, 0, -500});
    performPhysics(pawn, 0.1f);
    EXPECT_EQ(count(pawn, "Landed"), 1u);
    EXPECT_EQ(physics(pawn), PhysicsMode::Walking);
    // Walking ended the tick: no vertical speed is left.
    EXPECT_EQ(velocity(pawn).Z, 0.0f);
}

// Walking off a high ledge with a whole second to spend: walking and falling
// share eight sub-steps, so the fall covers 0.6 s, not 0.9.
TEST_F(Falling, WalkingAndFallingShareEightSubSteps) {
    build({test::boxBlock({-1000, -1000, 0}, {0, 1000, 600})});
    UObject* player = add("EngineTest.PhysTestPlayer", {-10, 0, 600 + 39 + 2.1f});
    writeField<uint8_t>(player, offsets::Actor::Physics, PhysicsMode::Walking);
    setBase(player, world.levelInfo, false);
    writeField(player, offsets::Pawn::GroundSpeed, 300.0f);
    writeField(player, offsets::Actor::Velocity, Vector{300, 0, 0});
    writeField(player, offsets::Actor::Acceleration, Vector{2000, 0, 0});
    const float startZ = location(player).Z;
    performPhysics(player, 1.0f);
    EXPECT_EQ(physics(player), PhysicsMode::Falling);
    const float drop = startZ - location(player).Z;
    EXPECT_GT(drop, 150.0f);
    EXPECT_LT(drop, 200.0f);
}

// A velocity that is not a number stops the pawn where it is instead of
// making its Location NaN.
TEST_F(Falling, NonNumberVelocityLeavesTheLocationFinite) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    UObject* faller1 = faller("EngineTest.PhysTestActor", {0, 0, 500}, {0, kNaN, 0});
    fallingPhysics(faller1, 0.1f, 0);
    UObject* walker = standing("EngineTest.PhysTestPawn", 300, 0);
    writeField(walker, offsets::Actor::Velocity, Vector{kNaN, 0, 0});
    walkingPhysics(walker, 0.1f, 0);
    for (UObject* a : {faller1, walker}) {
        const Vector at = location(a);
        EXPECT_TRUE(std::isfinite(at.X) && std::isfinite(at.Y) && std::isfinite(at.Z));
    }
}

} // namespace
} // namespace vc
