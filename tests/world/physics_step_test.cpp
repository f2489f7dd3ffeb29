/*
 * Steps single actors through performPhysics, calls the angle helper rotateTowards directly, and
 * checks what is left in their fields. A test writes raw properties through the offsets table,
 * runs one or more steps and reads the properties back, so flags, rates and mode must be in place
 * before the step. Angles count 65536 to a full turn and rates are per second, so a plain turn is
 * rate times step time. Events land in one recorder list shared by the actors, which count()
 * filters by receiver and name.
 */
#include "engine/core/saturating.h"
#include "tests/world/physics_fixture.h"

#include <cmath>
#include <limits>

namespace vc {
namespace {

using test::recordedEvents;

class PhysicsStep : public test::PhysicsWorld {
protected:
    // The default place is mid-room, 500 from both floor and ceiling, so that a turning test has
    // no contact with the model.
    UObject* actorAt(Vector at = {0, 0, 500}) { return add("EngineTest.PhysTestActor", at); }

    static void setRotation(UObject* actor, Rotator rotation) {
        writeField(actor, offsets::Actor::Rotation, rotation);
    }
    // Writes both flags on each call, so a second call in a test also clears what the first one,
    // or a step, left behind. Leaving out desired writes a zero DesiredRotation.
    static void turning(UObject* actor, Rotator rate, bool toDesired, bool fixedDir, Rotator desired = {}) {
        writeField(actor, offsets::Actor::RotationRate, rate);
        writeBoolField(actor, offsets::Actor::bRotateToDesired, toDesired);
        writeBoolField(actor, offsets::Actor::bFixedRotationDir, fixedDir);
        writeField(actor, offsets::Actor::DesiredRotation, desired);
    }
    static float moveTimer(const UObject* pawn) { return readField<float>(pawn, offsets::Pawn::MoveTimer); }
};

// Only walking (for pawns) and falling move anything among the modes whose
// routines this table owns; the tails run for every mode.
TEST_F(PhysicsStep, ModeTableAndTails) {
    // moves is about Location only: the tail (the timer for a pawn, the turn for another actor) is
    // expected in every row.
    struct Case {
        uint8_t mode;
        bool pawn;
        bool moves;
    };
    // Mode 1 is where the two kinds of actor differ: it moves the pawn and leaves the other actor
    // in place, while mode 2 moves both. The rows that move nothing include values as high as 255,
    // which must still run the tails.
    const Case cases[] = {{0, true, false},  {0, false, false},  {1, true, true},    {1, false, false},
                          {2, true, true},   {2, false, true},   {5, true, false},   {5, false, false},
                          {12, true, false}, {12, false, false}, {200, true, false}, {255, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << (c.pawn ? " pawn" : " other"));
        UObject* actor = c.pawn ? add("EngineTest.PhysTestPawn", {0, 0, 500}) : actorAt();
        writeField<uint8_t>(actor, offsets::Actor::Physics, c.mode);
        // Velocity and acceleration are both given, so an actor that stays where it is does so
        // because of its mode and not for want of speed.
        writeField(actor, offsets::Actor::Velocity, Vector{100, 0, 0});
        writeField(actor, offsets::Actor::Acceleration, Vector{500, 0, 0});
        writeField(actor, offsets::Pawn::MoveTimer, 1.0f);
        turning(actor, {0, 16384, 0}, false, true);
        performPhysics(actor, 0.25f);
        const Vector at = location(actor);
        // An unmoved actor keeps the very floats it was added with, so exact comparison is right
        // here. X catches sideways motion and Z a drop.
        EXPECT_EQ(at.X != 0.0f || at.Z != 500.0f, c.moves);
        // A quarter second takes the timer from 1.0 to 0.75, and turns the other actor by 16384 *
        // 0.25 = 4096.
        if (c.pawn)
            EXPECT_FLOAT_EQ(moveTimer(actor), 0.75f);
        else
            EXPECT_EQ(rotation(actor).Yaw, 4096);
    }
}

// An actor destroyed by its own routine (a fall outside the world) is not
// turned, keeps its MoveTimer and gets no PostTouch delivered.
TEST_F(PhysicsStep, DestroyedByItsRoutineEndsTheStep) {
    for (const char* cls : {"EngineTest.PhysTestActor", "EngineTest.PhysTestPawn"}) {
        SCOPED_TRACE(cls);
        recordedEvents().clear();
        UObject* actor = add(cls, {0, 0, 500});
        UObject* waiting = actorAt({300, 0, 500});
        writeField<uint8_t>(actor, offsets::Actor::Physics, PhysicsMode::Falling);
        // Region is written by hand to say outside the world while Location stays inside the room,
        // whose space is all zone 1. That makes the fall end in destruction during this one step.
        writeField(actor, offsets::Actor::Region, PointRegion{world.levelInfo, -1, 0});
        writeField(actor, offsets::Actor::PendingTouch, waiting);
        writeField(actor, offsets::Pawn::MoveTimer, 1.0f);
        turning(actor, {0, 16384, 0}, false, true);
        performPhysics(actor, 0.25f);
        // The destroyed object can still be read, so its fields show that the step stopped: a
        // completed tail would have turned it by 4096.
        EXPECT_TRUE(isDeletedActor(actor));
        EXPECT_EQ(rotation(actor).Yaw, 0);
        EXPECT_EQ(count(waiting, "PostTouch"), 0u);
        // The link is left as it was, neither delivered nor cleared.
        EXPECT_EQ(readField<UObject*>(actor, offsets::Actor::PendingTouch), waiting);
        if (std::string(cls) == "EngineTest.PhysTestPawn") {
            EXPECT_EQ(moveTimer(actor), 1.0f);
        }
    }
}

TEST_F(PhysicsStep, OtherActorsTurnAtTheirRate) {
    UObject* actor = actorAt();
    // 65536 is no rate at all as a 16-bit angle.
    turning(actor, {0, 65536, 0}, false, true);
    performPhysics(actor, 1.0f);
    EXPECT_EQ(rotation(actor).Yaw, 0);

    turning(actor, {0, 16384, 0}, false, true);
    // Half a second at 16384 gives 8192, counted from the yaw of 0 that the refused rate left.
    performPhysics(actor, 0.5f);
    EXPECT_EQ(rotation(actor).Yaw, 8192);
    // The time is chosen for a turn of exactly one unit, 16384 / 16384. From 65535 that must wrap
    // to 0 and not store 65536.
    setRotation(actor, {0, 65535, 0});
    performPhysics(actor, 1.0f / 16384.0f);
    EXPECT_EQ(rotation(actor).Yaw, 0);
}

TEST_F(PhysicsStep, RotateToDesiredStopsOnItAndEndsOnce) {
    UObject* actor = actorAt();
    // The rate would allow 16384 in the second, but the turn is cut at the desired 1000. Arriving
    // raises EndedRotation; the second step starts on the target and must not raise it again.
    turning(actor, {0, 16384, 0}, true, false, {0, 1000, 0});
    performPhysics(actor, 1.0f);
    EXPECT_EQ(rotation(actor).Yaw, 1000);
    EXPECT_EQ(count(actor, "EndedRotation"), 1u);
    performPhysics(actor, 1.0f);
    EXPECT_EQ(count(actor, "EndedRotation"), 1u);

    // A fixed direction goes forward through 65535 to reach a smaller yaw.
    UObject* fixed = actorAt({100, 0, 500});
    // One second forward gives 100 + 16384 = 16484, leaving the nearby 50 behind. From there 65536
    // + 50 - 16484 = 49102 remain, and the next four seconds allow 65536, so the turn stops on 50
    // and ends once.
    setRotation(fixed, {0, 100, 0});
    turning(fixed, {0, 16384, 0}, true, true, {0, 50, 0});
    performPhysics(fixed, 1.0f);
    EXPECT_EQ(rotation(fixed).Yaw, 16484);
    performPhysics(fixed, 4.0f);
    EXPECT_EQ(rotation(fixed).Yaw, 50);
    EXPECT_EQ(count(fixed, "EndedRotation"), 1u);
}

TEST_F(PhysicsStep, RotateTowardsRules) {
    UObject* actor = actorAt();
    struct Case {
        bool toDesired, fixedDir;
        // current and desired are angles and delta is the signed turn allowed in the step.
        // expected lies from 0 to 65535 even where current does not.
        int32_t current, desired, delta, expected;
    };
    // Some sums behind the rows: 0 - 100 wraps to 65436, 65500 + 100 to 64, and -5 - 10 = -15 to
    // 65521; 70000 is 4464 plus one full turn. In the row from 100 to 150 by -30 the step leads
    // away from the target, to 70, because a fixed direction follows the sign of delta and not the
    // shorter way.
    const Case cases[] = {
        {true, false, 0, 32768, 100, 65436}, // exactly half a turn: the wrapping way
        {true, false, 32768, 0, 100, 32868}, // and from the other side
        {true, false, 100, 50, 1000, 50},    // the short way, stopping on it
        {true, false, 65500, 20, 1000, 20},  // the short way across 0
        {true, false, 70000, 4464, 0, 4464}, // no step: the current angle
        {false, false, 10, 500, 100, 10},    // neither flag: no turn
        {false, true, 65500, 0, 100, 64},    // spinning wraps
        {true, true, 100, 50, -30, 70},      // fixed, backward
        {true, true, 100, 150, -30, 70},     // fixed backward the long way
        {false, true, -5, 0, -10, 65521},    // the current angle counts modulo 65536
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " -> " << c.desired << " by " << c.delta);
        // Both flags are rewritten for each row, so the one actor can serve them all without a row
        // depending on the one before.
        writeBoolField(actor, offsets::Actor::bRotateToDesired, c.toDesired);
        writeBoolField(actor, offsets::Actor::bFixedRotationDir, c.fixedDir);
        EXPECT_EQ(rotateTowards(actor, c.current, c.desired, c.delta), c.expected);
    }
}

TEST_F(PhysicsStep, RefusedRotationStaysAndEndsNothing) {
    UObject* actor = actorAt();
    // With bMovable off the turn itself is turned down. The rate would reach 1000 within the
    // second, so an event raised from the arithmetic alone, without looking at whether the actor
    // turned, would show up here.
    writeBoolField(actor, offsets::Actor::bMovable, false);
    turning(actor, {0, 16384, 0}, true, false, {0, 1000, 0});
    performPhysics(actor, 1.0f);
    EXPECT_EQ(rotation(actor).Yaw, 0);
    EXPECT_EQ(count(actor, "EndedRotation"), 0u);
}

TEST_F(PhysicsStep, PawnsLevelTheirPitchWhileWalking) {
    UObject* walker = standing("EngineTest.PhysTestPawn", 0, 0);
    setRotation(walker, {8000, 0, 0});
    turning(walker, {20000, 0, 0}, false, true, {4000, 0, 0});
    // The pitch falls by 3276, which is 0.1 seconds at 32768 per second cut to a whole number.
    // RotationRate.Pitch would give 2000, so for a pawn it is not the speed of the pitch.
    performPhysics(walker, 0.1f);
    EXPECT_EQ(rotation(walker).Pitch, 8000 - 3276);
    // The step leaves the two flags the other way round from how the test set them: a walking pawn
    // is switched to turning toward a desired rotation.
    EXPECT_TRUE(readBoolField(walker, offsets::Actor::bRotateToDesired));
    EXPECT_FALSE(readBoolField(walker, offsets::Actor::bFixedRotationDir));

    // Flying it turns toward the desired pitch, held at RotationRate.Pitch.
    UObject* flyer = add("EngineTest.PhysTestPawn", {300, 0, 500});
    writeField<uint8_t>(flyer, offsets::Actor::Physics, PhysicsMode::Flying);
    turning(flyer, {20000, 0, 0}, true, false, {4000, 0, 0});
    performPhysics(flyer, 0.1f);
    EXPECT_EQ(rotation(flyer).Pitch, 3276);
    setRotation(flyer, {0, 0, 0});
    // Now the limit of 2000 is nearer than the 3276 the step could cover, so the pitch stops
    // there, short of the desired 4000.
    turning(flyer, {2000, 0, 0}, true, false, {4000, 0, 0});
    performPhysics(flyer, 0.1f);
    EXPECT_EQ(rotation(flyer).Pitch, 2000);
    // Below level the limit is 65536 - rate.
    setRotation(flyer, {60000, 0, 0});
    // The pawn is already at its desired pitch, yet it is raised to 65536 - 2000 = 63536: the
    // limit holds for the resulting angle, not just for the turn.
    writeField(flyer, offsets::Actor::DesiredRotation, Rotator{60000, 0, 0});
    writeField(flyer, offsets::Actor::RotationRate, Rotator{2000, 0, 100});
    performPhysics(flyer, 0.1f);
    EXPECT_EQ(rotation(flyer).Pitch, 63536);
}

TEST_F(PhysicsStep, PawnRoll) {
    UObject* player = add("EngineTest.PhysTestPlayer", {0, 0, 500});
    setRotation(player, {100, 200, 2000});
    writeField(player, offsets::Actor::DesiredRotation, Rotator{5000, 5000, 0});
    // DesiredRotation asks for 5000 in pitch and yaw but neither is followed, while the roll of
    // 2000 is levelled in one step.
    performPhysics(player, 0.1f);
    EXPECT_EQ(rotation(player).Pitch, 100);
    EXPECT_EQ(rotation(player).Yaw, 200);
    EXPECT_EQ(rotation(player).Roll, 0);

    UObject* pawn = add("EngineTest.PhysTestPawn", {300, 0, 500});
    setRotation(pawn, {0, 300, 2000});
    // Desired yaw and roll equal the current ones and the roll rate is 0. This pawn keeps its roll
    // of 2000 where the player above lost it.
    turning(pawn, {4096, 5000, 0}, true, false, {0, 300, 2000});
    performPhysics(pawn, 0.1f);
    EXPECT_EQ(rotation(pawn).Roll, 2000);

    // A spider pawn orients itself (standing on the floor, so that it stays a spider).
    UObject* spider = add("EngineTest.PhysTestPawn", {-300, 0, 41});
    writeField<uint8_t>(spider, offsets::Actor::Physics, PhysicsMode::Spider);
    writeField(spider, offsets::Pawn::Floor, Vector{0, 0, 1});
    setRotation(spider, {100, 300, 2000});
    // Yaw and roll are both away from the desired values and have rates to get there, so unchanged
    // angles show that the common pawn turn was left out.
    turning(spider, {4096, 5000, 3000}, true, false, {0, 3000, 0});
    performPhysics(spider, 0.1f);
    EXPECT_EQ(rotation(spider).Yaw, 300);
    EXPECT_EQ(rotation(spider).Roll, 2000);
}

TEST_F(PhysicsStep, MoveTimerRunsBelowZeroAndAveragesTheStep) {
    UObject* pawn = add("EngineTest.PhysTestPawn", {0, 0, 500});
    writeField(pawn, offsets::Pawn::MoveTimer, 0.05f);
    writeField(pawn, offsets::Pawn::AvgPhysicsTime, 0.1f);
    performPhysics(pawn, 0.1f);
    // The timer is not stopped at zero: 0.05 - 0.1 = -0.05, and the next step takes it on to
    // -0.15.
    EXPECT_FLOAT_EQ(moveTimer(pawn), -0.05f);
    performPhysics(pawn, 0.1f);
    EXPECT_FLOAT_EQ(moveTimer(pawn), -0.15f);
    // An average of 0.1 fed with steps of 0.1 stays at 0.1, whatever weight the new step has.
    EXPECT_FLOAT_EQ(readField<float>(pawn, offsets::Pawn::AvgPhysicsTime), 0.1f);
}

TEST_F(PhysicsStep, OnePostTouchPerStep) {
    UObject* a = actorAt({0, 0, 500});
    UObject* b = actorAt({100, 0, 500});
    UObject* c = actorAt({200, 0, 500});
    // PendingTouch makes a chain from a to b to c, and each step of a delivers just the first
    // link.
    writeField(a, offsets::Actor::PendingTouch, b);
    writeField(b, offsets::Actor::PendingTouch, c);
    performPhysics(a, 0.1f);
    ASSERT_EQ(recordedEvents().size(), 1u);
    EXPECT_EQ(recordedEvents()[0].on, b);
    EXPECT_EQ(recordedEvents()[0].name, "PostTouch");
    EXPECT_EQ(recordedEvents()[0].other, a);
    // The head of the chain moves on to c and the link in b is cleared, so c does not hang in two
    // chains at once.
    EXPECT_EQ(readField<UObject*>(a, offsets::Actor::PendingTouch), c);
    EXPECT_EQ(readField<UObject*>(b, offsets::Actor::PendingTouch), nullptr);
    performPhysics(a, 0.1f);
    EXPECT_EQ(count(c, "PostTouch"), 1u);
    EXPECT_EQ(readField<UObject*>(a, offsets::Actor::PendingTouch), nullptr);
}

// Script rates and times make any product: conversions saturate (NaN gives
// 0) and rotation sums are made in 64 bits, so nothing here is undefined.
TEST_F(PhysicsStep, HugeRatesAndNaNTimesSaturate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Conversion {
        double value;
        int32_t expected;
    };
    // Fractions are cut toward zero on both sides. The last row is exact in a double, so the upper
    // bound itself must come through unchanged.
    for (const Conversion& c : {Conversion{4096.9, 4096},
                                {-4096.9, -4096},
                                {nan, 0},
                                {inf, INT32_MAX},
                                {-inf, INT32_MIN},
                                {1e30, INT32_MAX},
                                {-3e9, INT32_MIN},
                                {2147483647.0, INT32_MAX}})
        EXPECT_EQ(saturatingInt(c.value), c.expected) << c.value;

    const float fnan = std::numeric_limits<float>::quiet_NaN();
    struct Turn {
        int32_t rate;
        float dt;
        int32_t from, expected;
    };
    // A step that saturates upward is 2^31 - 1, which is 65535 modulo 65536: from 0 it gives
    // 65535, and from 10 it gives 9. One that saturates downward is -2^31, a whole number of
    // turns, so 5 stays 5.
    const Turn turns[] = {
        {16384, 0.25f, 0, 4096},      // in range: unchanged rule
        {INT32_MAX, 1e30f, 0, 65535}, // the step saturates
        {INT32_MAX, 2.0f, 10, 9},     // 10 + INT32_MAX, modulo 65536
        {1000, fnan, 77, 77},         // NaN time: no step
        {INT32_MIN + 1, 1e10f, 5, 5}, // 5 - 2^31, modulo 65536
        {1000, std::numeric_limits<float>::infinity(), 0, 65535},
    };
    for (const Turn& t : turns) {
        SCOPED_TRACE(testing::Message() << t.rate << " x " << t.dt);
        UObject* actor = actorAt();
        setRotation(actor, {0, t.from, 0});
        turning(actor, {0, t.rate, 0}, false, true);
        performPhysics(actor, t.dt);
        EXPECT_EQ(rotation(actor).Yaw, t.expected);
    }

    UObject* actor = actorAt();
    writeBoolField(actor, offsets::Actor::bRotateToDesired, true);
    writeBoolField(actor, offsets::Actor::bFixedRotationDir, false);
    // Modulo 65536 the current angle is 65535 and the desired one 0. A delta of INT32_MIN has no
    // positive counterpart in 32 bits, so its size must be taken in 64; it is more than enough to
    // arrive, the short way or backward.
    EXPECT_EQ(rotateTowards(actor, INT32_MAX, INT32_MIN, INT32_MIN), 0);
    writeBoolField(actor, offsets::Actor::bFixedRotationDir, true);
    EXPECT_EQ(rotateTowards(actor, INT32_MAX, INT32_MIN, INT32_MIN), 0);

    // A pawn's pitch limit of INT32_MIN: 65536 - rate is past the int range.
    UObject* pawn = add("EngineTest.PhysTestPawn", {300, 0, 500});
    writeField<uint8_t>(pawn, offsets::Actor::Physics, PhysicsMode::Flying);
    // A pitch of 40000 counts as below level, so the limit is 65536 + 2^31, which saturates to
    // INT32_MAX, and the pitch is raised to that. The yaw has rate enough to reach its desired
    // 100.
    setRotation(pawn, {40000, 0, 0});
    turning(pawn, {INT32_MIN, INT32_MAX, 0}, true, false, {40000, 100, 0});
    performPhysics(pawn, 1e30f);
    EXPECT_EQ(rotation(pawn).Pitch, INT32_MAX);
    EXPECT_EQ(rotation(pawn).Yaw, 100);
}

// Script values that are not numbers, or so large that a move's squared
// length overflows, leave every mode's actor at a finite Location.
TEST_F(PhysicsStep, NaNOrHugeScriptValuesLeaveTheLocationFinite) {
    struct Property {
        const char* name;
        int64_t offset;
        // Says where offset applies: in the LevelInfo, which serves as the zone, or in the actor
        // itself.
        bool onZone;
    };
    // A vector's offset is that of its X, and Z lies two floats further on.
    const Property properties[] = {
        {"Velocity.X", offsets::Actor::Velocity, false},
        {"Acceleration.X", offsets::Actor::Acceleration, false},
        {"Mass", offsets::Actor::Mass, false},
        {"PhysAlpha", offsets::Actor::PhysAlpha, false},
        {"MaxStepHeight", offsets::Pawn::MaxStepHeight, false},
        {"ZoneGravity.Z", offsets::ZoneInfo::ZoneGravity + 2 * int64_t(sizeof(float)), true},
        {"ZoneVelocity.X", offsets::ZoneInfo::ZoneVelocity, true},
    };
    // 3e38 still fits a float, but its square does not, so a squared length made from it in floats
    // becomes infinite.
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), 3e38f};
    for (const char* cls :
         {"EngineTest.PhysTestPawn", "EngineTest.PhysTestPlayer", "EngineTest.PhysTestActor"})
        for (const Property& p : properties)
            for (const float value : values)
                for (uint8_t mode = PhysicsMode::Walking; mode <= PhysicsMode::Trailer; ++mode) {
                    UObject* actor = add(cls, {0, 0, 300});
                    const bool pawn = readBoolField(actor, offsets::Actor::bIsPawn);
                    writeBoolField(actor, offsets::Actor::bCollideWorld, true);
                    writeField(actor, offsets::Actor::Physics, mode);
                    writeField(actor, offsets::Actor::Velocity, Vector{100, 50, -20});
                    writeField(actor, offsets::Actor::Acceleration, Vector{200, 0, 0});
                    writeBoolField(actor, offsets::Actor::bInterpolating, true);
                    writeField(actor, offsets::Actor::PhysRate, 1.0f);
                    if (pawn) writeField(actor, offsets::Pawn::Floor, Vector{0, 0, 1});
                    // MaxStepHeight belongs to pawns, so other actors skip the row. The actor is
                    // destroyed first, or it would stand in the way of the next one added at the
                    // same place.
                    if (!pawn && p.offset == offsets::Pawn::MaxStepHeight) {
                        world.destroyActor(actor);
                        continue;
                    }
                    UObject* holder = p.onZone ? world.levelInfo : actor;
                    const float saved = readField<float>(holder, p.offset);
                    writeField(holder, p.offset, value);
                    performPhysics(actor, 0.05f);
                    // The LevelInfo outlives the round. Without writing the old value back, a NaN
                    // or huge zone value would spoil the rounds that follow.
                    writeField(holder, p.offset, saved);
                    // Destruction is an accepted outcome of bad values; just an actor that
                    // survives must have a finite Location.
                    if (isDeletedActor(actor)) continue;
                    const Vector at = location(actor);
                    EXPECT_TRUE(std::isfinite(at.X) && std::isfinite(at.Y) && std::isfinite(at.Z))
                        << cls << " " << p.name << " " << value << " mode " << int(mode);
                    world.destroyActor(actor);
                }
}

} // namespace
} // namespace vc
