#include "tests/world/physics_fixture.h"

#include <cmath>
#include <random>

namespace vc {
namespace {

using test::recordedEvents;

class MovementRoutines : public test::PhysicsWorld {
protected:
    static void setVector(UObject* actor, int64_t offset, Vector value) { writeField(actor, offset, value); }
};

TEST_F(MovementRoutines, CalcVelocity) {
    // Braking with friction 8 for 0.1 s would reverse the velocity: it stops.
    UObject* braking = add("EngineTest.PhysTestPawn", {0, 0, 500});
    setVector(braking, offsets::Actor::Velocity, {100, 0, 0});
    calcVelocity(braking, {}, 0.1f, 1000, 8, false, true, false);
    EXPECT_EQ(velocity(braking).X, 0.0f);

    // A walking player's acceleration is capped at 0.3 x AccelRate.
    UObject* player = add("EngineTest.PhysTestPlayer", {100, 0, 500});
    writeBoolField(player, offsets::Pawn::bIsWalking, true);
    writeField(player, offsets::Pawn::AccelRate, 2048.0f);
    setVector(player, offsets::Actor::Acceleration, {2048, 0, 0});
    calcVelocity(player, {1, 0, 0}, 0.1f, 400, 8, false, true, false);
    EXPECT_FLOAT_EQ(readField<Vector>(player, offsets::Actor::Acceleration).X, 614.4f);
    EXPECT_EQ(readField<Vector>(player, offsets::Actor::Acceleration).Y, 0.0f);

    // Other pawns scale their top speed by DesiredSpeed.
    UObject* monster = add("EngineTest.PhysTestPawn", {200, 0, 500});
    writeField(monster, offsets::Pawn::DesiredSpeed, 0.5f);
    setVector(monster, offsets::Actor::Velocity, {400, 0, 0});
    calcVelocity(monster, {1, 0, 0}, 0.1f, 400, 8, false, false, false);
    EXPECT_FLOAT_EQ(velocity(monster).X, 200.0f);

    // A fluid brakes by the friction argument, without the floor of 1.
    UObject* swimmer = add("EngineTest.PhysTestPawn", {300, 0, 500});
    setVector(swimmer, offsets::Actor::Velocity, {100, 0, 0});
    calcVelocity(swimmer, {1, 0, 0}, 0.1f, 1000, 0.5f, true, false, false);
    EXPECT_FLOAT_EQ(velocity(swimmer).X, 95.0f);
}

TEST_F(MovementRoutines, BuoyancyAndGravity) {
    UObject* water = add("EngineTest.TestZone", {0, 0, 900});
    UObject* floating = add("EngineTest.PhysTestPawn", {0, 0, 500});
    writeField(floating, offsets::Actor::Region, PointRegion{water, -1, 1});
    writeField(floating, offsets::Actor::Mass, 100.0f);
    writeField(floating, offsets::Actor::Buoyancy, 100.0f);
    // Friction 2.4 over 0.1 s takes 48% off twice over; no gravity.
    const Vector v = buoyancyAndGravity(floating, {100, 0, -50}, 0.1f);
    EXPECT_FLOAT_EQ(v.X, 52.0f);
    EXPECT_FLOAT_EQ(v.Z, -26.0f);

    // Out of water: half the step's gravity.
    UObject* dry = add("EngineTest.PhysTestPawn", {100, 0, 500});
    EXPECT_FLOAT_EQ(buoyancyAndGravity(dry, {0, 0, 0}, 0.1f).Z, -47.5f);
    // A bobbing decoration feels half the gravity.
    UObject* bobbing = add("EngineTest.PhysTestDeco", {200, 0, 500});
    writeBoolField(bobbing, offsets::Decoration::bBobbing, true);
    EXPECT_FLOAT_EQ(buoyancyAndGravity(bobbing, {0, 0, 0}, 0.1f).Z, -23.75f);
}

TEST_F(MovementRoutines, SlideVector) {
    // Two walls facing the same way: slide along the new one.
    Vector delta{10, 0, 0};
    slideVector({1, 0, 0}, delta, {-0.6f, 0.8f, 0}, {-0.8f, 0.6f, 0}, 0.5f);
    EXPECT_NEAR(delta.X, 3.2f, 1e-5);
    EXPECT_NEAR(delta.Y, 2.4f, 1e-5);
    // A slide against the desired direction is dropped.
    delta = {10, 0, 0};
    slideVector({0, -1, 0}, delta, {-0.6f, 0.8f, 0}, {-0.8f, 0.6f, 0}, 0.5f);
    EXPECT_EQ(delta.X, 0.0f);
    // A crease: along the crossing line, turned toward the desired direction.
    delta = {5, 5, -10};
    slideVector({0, 0, -1}, delta, {1, 0, 0}, {0, 1, 0}, 0.5f);
    EXPECT_EQ(delta.X, 0.0f);
    EXPECT_FLOAT_EQ(delta.Z, -5.0f);
    delta = {5, 5, -10};
    slideVector({0, 0, 1}, delta, {1, 0, 0}, {0, 1, 0}, 0.5f);
    EXPECT_FLOAT_EQ(delta.Z, 5.0f);
}

// A wall whose texture lies in a group "Ladder" of a package (x 100 to 200),
// and one whose texture lies directly in a package named Ladder (y 100 to 200).
class Ladders : public MovementRoutines {
protected:
    void SetUp() override {
        MovementRoutines::SetUp();
        UObject* package = objects::findOrCreatePackage(Name("Climbing"));
        UObject* group = objects::constructObject(package->objectClass, package, Name("Ladder"), 0);
        UClass* texture = objects::findClass("Engine.Texture");
        UObject* rungs = objects::constructObject(texture, group, Name("Rungs"), 0);
        UObject* plain =
            objects::constructObject(texture, objects::findOrCreatePackage(Name("Ladder")), Name("Plain"), 0);
        build({test::boxBlock({100, -50, 0}, {200, 50, 1000}, rungs),
               test::boxBlock({-50, 100, 0}, {50, 200, 1000}, plain)});
    }
};

TEST_F(Ladders, IsOnLadder) {
    UObject* player = add("EngineTest.PhysTestPlayer", {78, 0, 300});
    EXPECT_TRUE(isOnLadder(player, {1, 0, 0}));
    EXPECT_TRUE(isOnLadder(player, {1, 0, 0.5f}));
    EXPECT_FALSE(isOnLadder(player, {0, 0, 1}));
    EXPECT_FALSE(isOnLadder(player, {0, 0, -1}));
    EXPECT_FALSE(isOnLadder(player, {-1, 0, 0}));
    EXPECT_FALSE(isOnLadder(player, {}));

    UObject* monster = add("EngineTest.PhysTestPawn", {78, 0, 600});
    EXPECT_FALSE(isOnLadder(monster, {1, 0, 0}));

    UObject* besidePackage = add("EngineTest.PhysTestPlayer", {0, 78, 300});
    EXPECT_FALSE(isOnLadder(besidePackage, {0, 1, 0}));
}

TEST_F(MovementRoutines, ProcessHitWall) {
    UObject* pawn = add("EngineTest.PhysTestPawn", {0, 0, 500});
    UObject* other = add("EngineTest.PhysTestPawn", {300, 0, 500});
    writeField<uint8_t>(pawn, offsets::Actor::Physics, PhysicsMode::Walking);
    writeField(pawn, offsets::Pawn::MinHitWall, -0.5f);
    setVector(pawn, offsets::Actor::Acceleration, {100, 0, 0});
    setVector(pawn, offsets::Pawn::Destination, {60, 0, 580});
    const Vector normal{-0.6f, 0, -0.8f};

    processHitWall(pawn, normal, other);
    EXPECT_TRUE(recordedEvents().empty());

    // Walking, only the horizontal part counts: -0.36 is above -0.5.
    processHitWall(pawn, normal, world.levelInfo);
    EXPECT_TRUE(recordedEvents().empty());
    writeField<uint8_t>(pawn, offsets::Actor::Physics, PhysicsMode::Flying);
    processHitWall(pawn, normal, world.levelInfo);
    EXPECT_EQ(count(pawn, "HitWall"), 1u);

    // Without a handler the move ends instead.
    UObject* plain = add("Engine.Pawn", {-300, 0, 500});
    writeField<uint8_t>(plain, offsets::Actor::Physics, PhysicsMode::Walking);
    setVector(plain, offsets::Actor::Acceleration, {100, 0, 0});
    setVector(plain, offsets::Pawn::Destination, {0, 0, 500});
    writeField(plain, offsets::Pawn::MoveTimer, 3.0f);
    processHitWall(plain, {-1, 0, 0}, world.levelInfo);
    EXPECT_EQ(readField<float>(plain, offsets::Pawn::MoveTimer), -1.0f);
    EXPECT_TRUE(readBoolField(plain, offsets::Pawn::bFromWall));
    // Zero acceleration: nothing at all.
    writeField(plain, offsets::Pawn::MoveTimer, 3.0f);
    setVector(plain, offsets::Actor::Acceleration, {});
    processHitWall(plain, {-1, 0, 0}, world.levelInfo);
    EXPECT_EQ(readField<float>(plain, offsets::Pawn::MoveTimer), 3.0f);

    // Other actors get HitWall when they handle it.
    UObject* thing = add("EngineTest.PhysTestActor", {0, 300, 500});
    processHitWall(thing, {1, 0, 0}, world.levelInfo);
    EXPECT_EQ(count(thing, "HitWall"), 1u);
}

// A player pushing a decoration keeps its share of the two masses; two
// weightless ones (masses summing to 0) leave the velocity as it was instead
// of dividing 0 by 0.
TEST_F(MovementRoutines, PushingADecorationSharesTheVelocity) {
    struct Case {
        float playerMass;
        float crateMass;
        float speed;
    } cases[] = {{100, 300, 75}, {0, 0, 300}};
    float y = -600;
    for (const Case& c : cases) {
        y += 300;
        UObject* player = add("EngineTest.PhysTestPlayer", {0, y, 500});
        UObject* crate = add("EngineTest.PhysTestDeco", {100, y, 500}, 20, 40);
        for (UObject* a : {player, crate}) {
            writeBoolField(a, offsets::Actor::bCollideActors, true);
            writeBoolField(a, offsets::Actor::bCollideWorld, true);
            writeBoolField(a, offsets::Actor::bBlockActors, true);
            writeBoolField(a, offsets::Actor::bBlockPlayers, true);
            world.collisionHash.addOrUpdateActor(a);
        }
        writeBoolField(crate, offsets::Decoration::bPushable, true);
        writeField(player, offsets::Actor::Mass, c.playerMass);
        writeField(crate, offsets::Actor::Mass, c.crateMass);
        setVector(player, offsets::Actor::Velocity, {300, 0, 0});
        TraceHit hit;
        stepUp(player, {0, 0, -1}, {1, 0, 0}, hit, {100, 0, 0});
        EXPECT_FLOAT_EQ(velocity(player).X, c.speed) << c.playerMass;
        EXPECT_TRUE(readBoolField(player, offsets::Actor::bJustTeleported));
    }
}

TEST_F(MovementRoutines, PhysicsRandomIsTheSeededTwister) {
    // Other tests may have drawn already: find where the sequence stands.
    const float first = physicsRandom();
    std::mt19937 reference(12345);
    int skipped = 0;
    while (float(double(reference()) / 4294967296.0) != first) {
        ASSERT_LT(++skipped, 100000);
    }
    for (int i = 0; i < 1000; ++i) {
        const float expected = float(double(reference()) / 4294967296.0);
        const float value = physicsRandom();
        ASSERT_EQ(value, expected);
        ASSERT_LT(value, 1.0f);
    }
    EXPECT_EQ(physicsRandomFromBits(0), 0.0f);
    EXPECT_EQ(physicsRandomFromBits(0x80000000u), 0.5f);
    EXPECT_EQ(physicsRandomFromBits(0xFFFFFFFFu), 0.99999994f);
    EXPECT_EQ(physicsRandomFromBits(0xFFFFFF00u), 0.99999994f);
}

// A platform from x -1000 to 0, its top at z 100.
class Landing : public MovementRoutines {
protected:
    void SetUp() override {
        MovementRoutines::SetUp();
        build({test::boxBlock({-1000, -1000, 0}, {0, 1000, 100})});
    }
};

TEST_F(Landing, BalancedOnAnEdgeIsNudgedOff) {
    UObject* pawn = add("EngineTest.PhysTestPawn", {17, 0, 141});
    writeField<uint8_t>(pawn, offsets::Actor::Physics, PhysicsMode::Falling);
    processLanded(pawn, {0, 0, 1}, world.levelInfo, 0, 0.0f);
    EXPECT_EQ(count(pawn, "Landed"), 0u);
    EXPECT_EQ(physics(pawn), PhysicsMode::Falling);
    const Vector at = location(pawn);
    EXPECT_TRUE(at.X != 17.0f || at.Y != 0.0f || at.Z != 141.0f);
    EXPECT_GE(velocity(pawn).X, -30.0f);
    EXPECT_LT(velocity(pawn).X, 30.0f);
    EXPECT_GE(velocity(pawn).Y, -30.0f);
    EXPECT_LT(velocity(pawn).Y, 30.0f);
    EXPECT_NE(velocity(pawn).X, 0.0f);
}

TEST_F(Landing, DecorationComesToRest) {
    UObject* crate = add("EngineTest.PhysTestDeco", {-500, 0, 200});
    writeField<uint8_t>(crate, offsets::Actor::Physics, PhysicsMode::Falling);
    writeField<int32_t>(crate, offsets::Decoration::numLandings, 5);
    setVector(crate, offsets::Actor::Velocity, {0, 0, -300});
    processLanded(crate, {0, 0, 1}, world.levelInfo, 0, 0.05f);
    EXPECT_EQ(readField<int32_t>(crate, offsets::Decoration::numLandings), 0);
    EXPECT_EQ(count(crate, "Landed"), 1u);
    EXPECT_EQ(physics(crate), PhysicsMode::None);
    EXPECT_EQ(velocity(crate).Z, 0.0f);
}

} // namespace
} // namespace vc
