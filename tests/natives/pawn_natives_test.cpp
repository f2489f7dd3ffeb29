/*
 * Checks the pawn natives in four ways: by calling the script functions by name, by calling the
 * steering helpers directly, by running latent polls by hand on a pawn's state frame, and by
 * ticking the whole world until state code raises an event. A move or turn native stores its goal
 * in the pawn's fields and sets the frame's latent action; a poll then steers from those fields
 * and sets the action to 0 when the wait is over. The tests therefore write fields and action
 * first, poll once and read both back. Event record, event handler, current world and audio record
 * are shared state, so tests clear or restore them where a later step depends on it.
 */
#include "engine/natives/pawn_natives.h"

#include "engine/core/function.h"
#include "engine/natives/pawn_targets.h"
#include "engine/natives/reachability.h"
#include "engine/natives/route_search.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/registry.h"
#include "engine/world/animation.h"
#include "engine/world/physics_vector.h"
#include "engine_standins/audio_standin.h"
#include "tests/natives/pawn_fixture.h"

#include <cmath>
#include <string>
#include <vector>

namespace vc {
namespace {

using test::recordedEvents;
using test::recordedNamesOn;
using physics_vector::operator==;
namespace A = offsets::Actor;
namespace P = offsets::Pawn;
using test::PawnMap;

// Adds comparison, field and event helpers to the pawn level fixture. The static ones work on the
// object handed in, while tickUntil also advances the fixture's world.
class PawnNatives : public test::PawnWorld {
protected:
    static void expectNear(const Vector& a, const Vector& b, const char* what = "") {
        EXPECT_NEAR(a.X, b.X, 1e-3f) << what;
        EXPECT_NEAR(a.Y, b.Y, 1e-3f) << what;
        EXPECT_NEAR(a.Z, b.Z, 1e-3f) << what;
    }
    // The rotation the pawn is meant to turn to, as distinct from Rotation, which setYaw writes.
    // Facing is judged by the gap between the two.
    static Rotator desired(const UObject* pawn) { return readField<Rotator>(pawn, A::DesiredRotation); }
    static void setYaw(UObject* pawn, int32_t yaw) { writeField(pawn, A::Rotation, Rotator{0, yaw, 0}); }
    // Counts what has been recorded on this object since the record was last cleared, so results
    // add up over several calls within a test.
    static int32_t count(const UObject* on, const std::string& name) {
        int32_t n = 0;
        for (const std::string& seen : recordedNamesOn(on))
            n += seen == name;
        return n;
    }
    // Ticks until the bot records the event, at most `ticks` steps of 0.05 s.
    bool tickUntil(const UObject* on, const char* event, int ticks) {
        // The check comes after the tick and counts events recorded earlier too. Waiting for a
        // second event of the same name needs the record cleared first, or the loop ends after one
        // tick.
        for (int i = 0; i < ticks; ++i) {
            world.tick(0.05f);
            if (count(on, event) > 0) return true;
        }
        return false;
    }
};

TEST_F(PawnNatives, EveryNativeOfTheGroupIsBoundFromTheCompiledPawnClass) {
    struct Row {
        const char* function;
        int number;
        Native native;
    };
    // Number is the index the compiled class must hold for the function. The last two rows share
    // index 0, so for them only the comparison of the resolved native tells one from the other.
    const Row rows[] = {
        {"MoveTo", 500, nativeMoveToPoint},
        {"MoveToward", 502, nativeMoveToActor},
        {"StrafeTo", 504, nativeStrafeToPoint},
        {"StrafeFacing", 506, nativeStrafeFacingActor},
        {"TurnTo", 508, nativeTurnToPoint},
        {"TurnToward", 510, nativeTurnToActor},
        {"WaitForLanding", 527, nativeWaitForLanding},
        {"ActorReachable", 520, nativeActorReachable},
        {"PointReachable", 521, nativePointReachable},
        {"FindPathToward", 517, nativeFindPathToward},
        {"FindPathTo", 518, nativeFindPathTo},
        {"FindRandomDest", 525, nativePickDestination},
        {"ClearPaths", 522, nativeClearPaths},
        {"LineOfSightTo", 514, nativeLineOfSightTo},
        {"CanSee", 533, nativeCanSee},
        {"EAdjustJump", 523, nativeAdjustJump},
        {"PickWallAdjust", 526, nativeAdjustAroundWall},
        {"FindStairRotation", 524, nativeStairViewPitch},
        {"AddPawn", 529, nativeAddPawn},
        {"RemovePawn", 530, nativeRemovePawn},
        {"PickTarget", 531, nativePickTarget},
        {"PickAnyTarget", 534, nativePickAnyTarget},
        {"FindBestInventoryPath", 540, nativeFindBestInventoryPath},
        {"StopWaiting", 0, nativeStopWaiting},
        {"ClientHearSound", 0, nativeClientHearSound},
    };
    UClass* pawnClass = objects::findClass("Engine.Pawn");
    ASSERT_NE(pawnClass, nullptr);
    for (const Row& row : rows) {
        UFunction* function = pawnClass->findFunction(Name(row.function));
        // Stops the test here, because the next lines read through the pointer.
        ASSERT_NE(function, nullptr) << row.function;
        EXPECT_EQ(int(function->nativeIndex), row.number) << row.function;
        EXPECT_EQ(vm::resolveNative(function), row.native) << row.function;
    }
    // Each poll id is one above the index of the native that starts the wait: MoveTo is 500 and
    // its poll 501, WaitForLanding 527 and its poll 528.
    const std::pair<int32_t, LatentPoll> polls[] = {
        {501, latentMoveToPointPoll},   {503, latentMoveToActorPoll}, {505, latentStrafeToPointPoll},
        {507, latentStrafeFacingPoll},  {509, latentTurnToPointPoll}, {511, latentTurnToActorPoll},
        {528, latentWaitForLandingPoll}};
    for (auto [id, poll] : polls)
        EXPECT_EQ(findLatentPoll(id), poll) << id;
}

TEST_F(PawnNatives, TurningSetsDesiredRotationAndTellsWhenFacing) {
    UObject* pawn = bot({0, 0, 40});
    // A spider is never turned and always faces.
    writeField<uint8_t>(pawn, A::Physics, PhysicsMode::Spider);
    // An arbitrary rotation that no turn toward the point would give, so finding it unchanged
    // shows that nothing was written.
    writeField(pawn, A::DesiredRotation, Rotator{1, 2, 3});
    EXPECT_TRUE(rotateToFocus(pawn, {-100, 50, 300}));
    EXPECT_TRUE(desired(pawn) == (Rotator{1, 2, 3}));

    // Walking pawns look level unless they chase a pawn.
    UObject* other = bot({500, 0, 40});
    UObject* item = level->add("EngineTest.ReachTestItem", {500, 0, 40});
    struct Case {
        uint8_t physics;
        UObject* target;
        bool pitched;
    };
    // The item and the pawn stand at the same spot, so the only difference between the second and
    // third case is the kind of target.
    for (const Case& c :
         {Case{PhysicsMode::Walking, nullptr, false}, Case{PhysicsMode::Walking, item, false},
          Case{PhysicsMode::Walking, other, true}, Case{PhysicsMode::Flying, nullptr, true}}) {
        writeField(pawn, A::Physics, c.physics);
        set(pawn, P::MoveTarget, c.target);
        // The point is 100 across and 100 up from the pawn at z 40, a slope of 45 degrees, which
        // is 8192 of the 65536 units in a full turn.
        rotateToFocus(pawn, {100, 0, 140});
        EXPECT_NEAR(desired(pawn).Pitch, c.pitched ? 8192 : 0, 1) << int(c.physics);
        EXPECT_EQ(desired(pawn).Yaw, 0);
    }

    // Facing: the yaw error below 2000 either way round.
    writeField(pawn, A::Physics, PhysicsMode::Walking);
    // The desired yaw is 0 here, so the pawn's own yaw is the error. The two ends differ by one
    // unit: 2000 above fails, while 63536, which is 2000 short of a full turn, passes. The last
    // yaw is more than a full turn and must count as 5.
    const std::pair<int32_t, bool> errors[] = {{0, true},        {1999, true},   {2000, false},
                                               {32768, false},   {63535, false}, {63536, true},
                                               {65536 + 5, true}};
    for (auto [yaw, faces] : errors) {
        setYaw(pawn, yaw);
        EXPECT_EQ(rotateToFocus(pawn, {100, 0, 40}), faces) << yaw;
    }
    // A point behind to the left gives an unsigned yaw.
    rotateToFocus(pawn, {-100, -100, 40});
    // The direction (-1, -1) lies at 225 degrees, and 225 / 360 x 65536 is 40960. A signed angle
    // would have given -24576 instead.
    EXPECT_NEAR(desired(pawn).Yaw, 40960, 1);
    // A point from script that is no number turns toward yaw 0, defined.
    const float nan = std::nanf("");
    rotateToFocus(pawn, {nan, nan, nan});
    EXPECT_TRUE(desired(pawn) == (Rotator{0, 0, 0}));
}

// The time allowed for a move is 1 + 1.3 x distance / speed, where speed is the mode's own speed
// times DesiredSpeed. A speed of zero gives a flat 0.5 s.
TEST_F(PawnNatives, MoveTimerFollowsTheSpeedOfThePhysicsMode) {
    UObject* pawn = bot({0, 0, 40});
    set(pawn, P::GroundSpeed, 400.0f);
    set(pawn, P::WaterSpeed, 100.0f);
    set(pawn, P::AirSpeed, 260.0f);
    struct Case {
        uint8_t physics;
        float desiredSpeed;
        float timer;
    };
    // At 400 units, falling uses the ground speed: 400 x 0.5 is 200, so 1 + 1.3 x 2 = 3.6 s.
    // Projectile has none of the three speeds set above and is timed at 200. The last case has
    // DesiredSpeed 0 and must not divide by it.
    const Case cases[] = {
        {PhysicsMode::Walking, 1.0f, float(1 + 1.3 * 400 / 400)},
        {PhysicsMode::Falling, 0.5f, float(1 + 1.3 * 400 / 200)},
        {PhysicsMode::Spider, 1.0f, float(1 + 1.3 * 400 / 400)},
        {PhysicsMode::Swimming, 1.0f, float(1 + 1.3 * 400 / 100)},
        {PhysicsMode::Flying, 1.0f, float(1 + 1.3 * 400 / 260)},
        {PhysicsMode::Projectile, 1.0f, float(1 + 1.3 * 400 / 200)},
        {PhysicsMode::Walking, 0.0f, 0.5f},
    };
    for (const Case& c : cases) {
        writeField(pawn, A::Physics, c.physics);
        set(pawn, P::DesiredSpeed, c.desiredSpeed);
        setMoveTimer(pawn, 400.0f);
        EXPECT_FLOAT_EQ(floatOf(pawn, P::MoveTimer), c.timer) << int(c.physics);
    }
    set(pawn, P::WaterSpeed, 0.0f);
    writeField(pawn, A::Physics, PhysicsMode::Swimming);
    set(pawn, P::DesiredSpeed, 1.0f);
    // This time the mode's speed is zero and DesiredSpeed is 1. The product is zero again, so the
    // timer gets the same 0.5 s.
    setMoveTimer(pawn, 400.0f);
    EXPECT_EQ(floatOf(pawn, P::MoveTimer), 0.5f);
}

// moveToward returns true when the move is over. Here that happens by arrival, whose limits depend
// on physics mode and target, or by a timer that has run out.
TEST_F(PawnNatives, SteeringArrivesByTheRadiiOfEachKindOfMove) {
    UObject* pawn = bot({0, 0, 40});
    UObject* target = bot({0, 300, 40});
    set(pawn, P::MoveTimer, 5.0f);
    set(pawn, P::MeleeRange, 50.0f);
    struct Case {
        const char* what;
        uint8_t physics;
        UObject* moveTarget;
        Vector point;
        bool over;
    };
    // Walking ignores height, so a point 500 above still counts as reached, while flying needs the
    // point near in z as well. For a pawn target the two radii of 17 and a further 40 make 74,
    // tested just inside and just outside.
    const Case cases[] = {
        {"walking, 15 across, far above", PhysicsMode::Walking, nullptr, {15, 0, 540}, true},
        {"walking, 16 across", PhysicsMode::Walking, nullptr, {16, 0, 40}, false},
        {"flying, 47 above", PhysicsMode::Flying, nullptr, {10, 0, 87}, true},
        {"flying, 48 above", PhysicsMode::Flying, nullptr, {10, 0, 88}, false},
        {"pawn target inside 17 + 17 + 40", PhysicsMode::Walking, target, {73.9f, 0, 40}, true},
        {"pawn target outside 17 + 17 + 40", PhysicsMode::Walking, target, {74.1f, 0, 40}, false},
    };
    for (const Case& c : cases) {
        writeField(pawn, A::Physics, c.physics);
        set(pawn, P::MoveTarget, c.moveTarget);
        // The target pawn stands 300 away in y, yet the 73.9 case is over: the distance is
        // measured to the point passed in, and the target only chooses the radius.
        EXPECT_EQ(moveToward(pawn, c.point), c.over) << c.what;
        // Reaching a plain point also stops the pawn by clearing its acceleration. For a pawn
        // target only the return value is checked.
        if (c.over && !c.moveTarget) {
            EXPECT_TRUE(vectorOf(pawn, A::Acceleration) == Vector{}) << c.what;
        }
    }
    // A timed-out move ends but keeps its acceleration.
    set(pawn, P::MoveTarget, static_cast<UObject*>(nullptr));
    set(pawn, P::MoveTimer, -0.1f);
    EXPECT_TRUE(moveToward(pawn, {500, 0, 40}));
    EXPECT_TRUE(vectorOf(pawn, A::Acceleration) == (Vector{500, 0, 0}));
}

TEST_F(PawnNatives, SteeringSlowsOnceNearArrivalAndBendsAgainstDrift) {
    UObject* pawn = bot({0, 0, 40});
    set(pawn, P::MoveTimer, 5.0f);
    set(pawn, P::AvgPhysicsTime, 0.1f);
    // Speed is the pawn's current velocity along x, and afterFirst the DesiredSpeed expected once
    // the first call has braked.
    struct Case {
        float speed;
        float afterFirst;
    };
    // 0.1 x speed x 1.4 passes the 40 units left: halved once, capped at 200 / speed.
    for (const Case& c : {Case{300, 0.5f}, Case{500, 0.4f}}) {
        set(pawn, P::DesiredSpeed, 1.0f);
        set(pawn, P::bReducedSpeed, false);
        set(pawn, A::Velocity, Vector{c.speed, 0, 0});
        EXPECT_FALSE(moveToward(pawn, {40, 0, 40}));
        // At 300 the step covers 0.1 x 300 x 1.4 = 42, more than 40, so 1.0 is halved to 0.5,
        // which is under the cap 200 / 300. At 500 the cap 200 / 500 = 0.4 is lower than the half
        // and wins.
        EXPECT_FLOAT_EQ(floatOf(pawn, P::DesiredSpeed), c.afterFirst) << c.speed;
        EXPECT_TRUE(readBoolField(pawn, P::bReducedSpeed));
        // bReducedSpeed is set by now, so a second call under the same conditions must leave the
        // speed alone. Without that flag the pawn would halve its speed again at each step of the
        // approach.
        moveToward(pawn, {40, 0, 40});
        EXPECT_FLOAT_EQ(floatOf(pawn, P::DesiredSpeed), c.afterFirst) << c.speed;
    }
    // Sideways drift above speed 100 bends the acceleration; at 100 it does not.
    set(pawn, P::AvgPhysicsTime, 0.0f);
    set(pawn, A::Velocity, Vector{0, 300, 0});
    // With AvgPhysicsTime 0 the braking distance is 0, so the drift alone shapes this result.
    moveToward(pawn, {1000, 0, 40});
    // The plain acceleration is (500, 0, 0). The drift correction works out as 60, a fifth of the
    // speed 300, taken along the drift direction (0, 1) and added along the wanted one (1, 0): 500
    // + 60 and 0 - 60.
    expectNear(vectorOf(pawn, A::Acceleration), {560, -60, 0});
    set(pawn, A::Velocity, Vector{0, 100, 0});
    moveToward(pawn, {1000, 0, 40});
    EXPECT_TRUE(vectorOf(pawn, A::Acceleration) == (Vector{500, 0, 0}));
}

TEST_F(PawnNatives, SteeringTouchesAnOverlappedItemItMovesTo) {
    UObject* pawn = bot({0, 0, 40});
    set(pawn, P::MoveTimer, 5.0f);
    // Centres 10 apart across and 20 in height, well inside the pawn's radius 17 and height 39.
    UObject* near = level->add("EngineTest.ReachTestItem", {10, 0, 20}, 10, 10);
    // Lies sqrt(10 x 10 + 20 x 20), about 22.4, across from the pawn. That is less than the radii
    // 17 + 10 together but more than the pawn's own 17, and the test expects no touch at that
    // distance.
    UObject* far = level->add("EngineTest.ReachTestItem", {10, 20, 20}, 10, 10);
    for (UObject* item : {near, far}) {
        set(pawn, P::MoveTarget, item);
        // The point steered to is 500 away from both items, so a touch can only come from where
        // MoveTarget stands.
        moveToward(pawn, {500, 0, 40});
    }
    EXPECT_EQ(recordedNamesOn(near), std::vector<std::string>{"Touch"});
    // The event is recorded on the item and carries the pawn as the other party. Reading the front
    // of the record relies on this Touch being the first event of the test.
    EXPECT_EQ(recordedEvents().front().other, pawn);
    EXPECT_TRUE(recordedNamesOn(far).empty());
}

TEST_F(PawnNatives, FallingSteersOnlyUnderLowGravity) {
    // A value steering would not produce, so it shows whether the acceleration was written at all.
    const Vector sentinel{1, 2, 3};
    UObject* normal = bot({0, 0, 300}, PhysicsMode::Falling);
    set(normal, A::Acceleration, sentinel);
    set(normal, A::Velocity, Vector{0, 0, -100});
    EXPECT_FALSE(moveToward(normal, {300, 400, 500}));
    EXPECT_TRUE(vectorOf(normal, A::Acceleration) == sentinel);

    UObject* floating = bot({-1500, 0, 300}, PhysicsMode::Falling);
    // Steering while falling depends on the gravity of the pawn's zone, so the pawn must really
    // have been placed in the low gravity zone or the cases below would prove nothing.
    ASSERT_EQ(readField<PointRegion>(floating, A::Region).zone, level->floatZone);
    struct Case {
        float velocityZ;
        float pointZ;
        bool over;
    };
    // The pawn is at z 300. Sinking with the point 101 above ends the move, exactly 100 does not,
    // and a pawn that is level or rising goes on even with the point 300 above.
    for (const Case& c :
         {Case{-10, 401, true}, Case{-10, 400, false}, Case{0, 600, false}, Case{10, 600, false}}) {
        set(floating, A::Acceleration, sentinel);
        set(floating, A::Velocity, Vector{0, 0, c.velocityZ});
        EXPECT_EQ(moveToward(floating, {-1500 + 300, 400, c.pointZ}), c.over)
            << c.velocityZ << " " << c.pointZ;
        // The offset (300, 400) is 500 long, so an acceleration of 500 along it has the same
        // numbers. Height is left out, and the steering is written even when the move is over.
        expectNear(vectorOf(floating, A::Acceleration), {300, 400, 0});
    }
}

TEST_F(PawnNatives, MoveNativesClampTheSpeedAndSkipNoneTargets) {
    UObject* pawn = bot({0, 0, 40});
    UObject* other = bot({0, 300, 40});
    struct Case {
        const char* native;
        bool player;
        float speed;
        float desired;
    };
    // MaxDesiredSpeed is 0.8 in each case, so 2.0 is cut to 0.8 and -1.0 raised to 0. A player who
    // strafes gets the maximum whatever speed was passed, while a player using MoveTo or
    // MoveToward keeps the speed asked for.
    const Case cases[] = {
        {"MoveTo", false, 0.5f, 0.5f},       {"MoveTo", false, 2.0f, 0.8f},
        {"MoveTo", false, -1.0f, 0.0f},      {"MoveTo", true, 0.5f, 0.5f},
        {"MoveToward", true, 0.3f, 0.3f},    {"StrafeTo", true, 0.3f, 0.8f},
        {"StrafeTo", false, 0.3f, 0.3f},     {"StrafeFacing", true, 0.3f, 0.8f},
        {"StrafeFacing", false, 3.0f, 0.8f},
    };
    const std::string speedName = "Speed";
    for (const Case& c : cases) {
        set(pawn, P::MaxDesiredSpeed, 0.8f);
        set(pawn, P::bIsPlayer, c.player);
        set(pawn, P::bReducedSpeed, true);
        const std::string native = c.native;
        // Arguments are added in the order of the function's parameters: the goal first, then what
        // to face for the strafes, and the speed last.
        call(pawn, c.native, [&](ScriptCall& made) {
            if (native == "MoveToward")
                made.addObject(other);
            else
                made.addVector({400, 0, 40});
            if (native == "StrafeTo") made.addVector({0, 400, 40});
            if (native == "StrafeFacing") made.addObject(other);
            made.addFloat(c.speed);
        });
        EXPECT_FLOAT_EQ(floatOf(pawn, P::DesiredSpeed), c.desired)
            << c.native << " " << c.player << " " << c.speed;
        // The flag was set before the call, so a new move must clear it; left set, it would keep
        // the new move from slowing near its goal.
        EXPECT_FALSE(readBoolField(pawn, P::bReducedSpeed)) << c.native;
    }

    // Toward a pawn the move gets 1.2 s whatever the distance.
    call(pawn, "MoveToward", [&](ScriptCall& made) { made.addObject(other).addFloat(1.0f); });
    // The other pawn is 300 away, but unlike in setMoveTimer the distance plays no part here.
    EXPECT_EQ(floatOf(pawn, P::MoveTimer), 1.2f);
    EXPECT_EQ(latentOf(pawn), PawnLatentId::MoveToActor);
    EXPECT_EQ(objectOf(pawn, P::MoveTarget), other);
    EXPECT_TRUE(vectorOf(pawn, P::Destination) == (Vector{0, 300, 40}));

    // None to move toward or face: nothing changes and nothing waits.
    pawn->stateFrame().latentAction = 0;
    set(pawn, P::Destination, Vector{7, 7, 7});
    set(pawn, P::Focus, Vector{8, 8, 8});
    set(pawn, P::MoveTimer, 9.0f);
    // The fields hold marker values and the latent action was set back to 0, since the successful
    // MoveToward above had left its own wait behind.
    call(pawn, "MoveToward", [](ScriptCall& made) { made.addObject(nullptr).addFloat(1.0f); });
    call(pawn, "StrafeFacing", [](ScriptCall& made) {
        made.addVector({400, 0, 40}).addObject(nullptr).addFloat(1.0f);
    });
    call(pawn, "TurnToward", [](ScriptCall& made) { made.addObject(nullptr); });
    EXPECT_EQ(latentOf(pawn), 0);
    EXPECT_TRUE(vectorOf(pawn, P::Destination) == (Vector{7, 7, 7}));
    EXPECT_TRUE(vectorOf(pawn, P::Focus) == (Vector{8, 8, 8}));
    EXPECT_EQ(floatOf(pawn, P::MoveTimer), 9.0f);
    // Still the pawn from the earlier successful call, so a none target does not clear the old one
    // either.
    EXPECT_EQ(objectOf(pawn, P::MoveTarget), other);
}

TEST_F(PawnNatives, ABotSentAcrossTheRoomArrivesAndItsStateCodeGoesOn) {
    UObject* walker = bot({-500, PawnMap::kOpenLane + 400, 40});
    writeField(walker, A::Physics, PhysicsMode::Walking);
    *reinterpret_cast<Vector*>(walker->propertyValue(Name("MoveGoal"), 0)) = {500, PawnMap::kOpenLane + 400,
                                                                              40};
    // The goal was written before the state is entered, because the state's code reads it when it
    // starts the move.
    walker->gotoState(Name("MovingTo"), Name());
    // One tick lets the state code run up to its move and begin waiting, which the next checks
    // rely on.
    world.tick(0.05f);
    // The script left the speed out: it counts as 1.
    EXPECT_EQ(floatOf(walker, P::DesiredSpeed), 1.0f);
    EXPECT_EQ(latentOf(walker), PawnLatentId::MoveToPoint);
    // 200 steps of 0.05 s allow 10 s for the 1000 units.
    ASSERT_TRUE(tickUntil(walker, "Arrived", 200));
    const Vector at = vectorOf(walker, A::Location);
    // Matches the arrival rule for walking, by which 16 across is not yet there.
    EXPECT_LT(std::fabs(at.X - 500), 16.0f);
    EXPECT_EQ(readField<uint8_t>(walker, A::Physics), PhysicsMode::Walking);
    EXPECT_EQ(latentOf(walker), 0);
}

TEST_F(PawnNatives, PointPollsAlterTheDestinationForOneStepOnly) {
    UObject* pawn = bot({0, 0, 40});
    set(pawn, P::MoveTimer, 5.0f);
    // The handler sends the pawn sideways for this step.
    test::onRecordedEvent() = [&](const test::RecordedEvent& event) {
        // Overwrites the goal from inside the poll, after the poll has begun and before it steers.
        if (event.name == "AlterDestination") set(pawn, P::Destination, Vector{0, 400, 40});
    };
    struct Case {
        LatentPoll poll;
        bool tactics;
        uint8_t physics;
        int alters;
    };
    // AlterDestination is raised just when advanced tactics are on and the pawn walks; switching
    // off either one gives no event and a straight step.
    const Case cases[] = {{latentMoveToPointPoll, true, PhysicsMode::Walking, 1},
                          {latentStrafeToPointPoll, true, PhysicsMode::Walking, 1},
                          {latentMoveToPointPoll, false, PhysicsMode::Walking, 0},
                          {latentMoveToPointPoll, true, PhysicsMode::Flying, 0}};
    for (const Case& c : cases) {
        recordedEvents().clear();
        set(pawn, P::bAdvancedTactics, c.tactics);
        writeField(pawn, A::Physics, c.physics);
        set(pawn, P::Destination, Vector{400, 0, 40});
        set(pawn, P::Focus, Vector{400, 0, 40});
        StateFrame& frame = pawn->stateFrame();
        // Any value other than 0 stands for a running wait. The poll would set it to 0 on arrival,
        // so finding 1 afterwards shows the move goes on.
        frame.latentAction = 1;
        c.poll(pawn, frame, 0.1f);
        EXPECT_EQ(count(pawn, "AlterDestination"), c.alters);
        // The poll puts the original goal back after steering, so a detour lasts one step and the
        // next starts from the real destination.
        EXPECT_TRUE(vectorOf(pawn, P::Destination) == (Vector{400, 0, 40}));
        // The step went where the handler sent it.
        const Vector acceleration = vectorOf(pawn, A::Acceleration);
        // The goal lies along x, so a push toward +y can only come from the handler's detour.
        EXPECT_EQ(acceleration.Y > 0.0f, c.alters == 1);
        EXPECT_EQ(frame.latentAction, 1);
    }
    // The handler is shared beyond this test and refers to its local variables, so it must be
    // removed before they go out of scope.
    test::onRecordedEvent() = nullptr;
}

TEST_F(PawnNatives, ActorPollsEndWhenTheirTargetGoes) {
    UObject* pawn = bot({0, 0, 40});
    UObject* target = bot({300, 0, 40});
    // Pairs each poll with the field it reads its target from. Moving uses MoveTarget, strafing
    // and turning use FaceTarget.
    const std::pair<LatentPoll, int64_t> polls[] = {{latentMoveToActorPoll, P::MoveTarget},
                                                    {latentStrafeFacingPoll, P::FaceTarget},
                                                    {latentTurnToActorPoll, P::FaceTarget}};
    for (auto [poll, offset] : polls) {
        StateFrame& frame = pawn->stateFrame();
        set(pawn, P::MoveTimer, 5.0f);
        set(pawn, offset, target);
        set(pawn, P::Destination, Vector{500, 500, 40});
        // A quarter turn away from the target, so the turning poll cannot end just because the
        // pawn already faces it.
        setYaw(pawn, 16384);
        frame.latentAction = 1;
        poll(pawn, frame, 0.1f);
        EXPECT_EQ(frame.latentAction, 1) << offset;
        // A target being destroyed is still a valid pointer in the field, yet the poll must treat
        // it like none.
        target->pendingKill = true;
        poll(pawn, frame, 0.1f);
        EXPECT_EQ(frame.latentAction, 0) << offset;
        // Brings the target back for the next poll in the list, which begins with a living one.
        target->pendingKill = false;
        set(pawn, offset, static_cast<UObject*>(nullptr));
        frame.latentAction = 1;
        poll(pawn, frame, 0.1f);
        EXPECT_EQ(frame.latentAction, 0) << offset;
    }
}

TEST_F(PawnNatives, ChasingAPawnAimsHigherWhenFlyingKeepsItsSpeedAndGivesUpAtWater) {
    UObject* pawn = bot({0, 0, 300}, PhysicsMode::Flying);
    UObject* target = bot({200, 0, 300});
    set(target, A::CollisionHeight, 50.0f);
    set(pawn, P::MoveTarget, target);
    set(pawn, P::MoveTimer, 5.0f);
    StateFrame& frame = pawn->stateFrame();
    frame.latentAction = PawnLatentId::MoveToActor;
    latentMoveToActorPoll(pawn, frame, 0.1f);
    // The focus is raised by 35, which is 0.7 of the target's collision height 50, while the
    // destination stays at its centre.
    EXPECT_TRUE(vectorOf(pawn, P::Focus) == (Vector{200, 0, 335}));
    EXPECT_TRUE(vectorOf(pawn, P::Destination) == (Vector{200, 0, 300}));
    EXPECT_EQ(frame.latentAction, PawnLatentId::MoveToActor);

    // A speed the handler changed lasts while chasing a pawn, not an item.
    writeField(pawn, A::Physics, PhysicsMode::Walking);
    set(pawn, P::bAdvancedTactics, true);
    test::onRecordedEvent() = [&](const test::RecordedEvent& event) {
        if (event.name == "AlterDestination") set(pawn, P::DesiredSpeed, 0.1f);
    };
    UObject* item = level->add("EngineTest.ReachTestItem", {0, 300, 40});
    // Chasing the pawn brings 0.9 back after the step, while chasing the item lets the handler's
    // 0.1 stand.
    for (UObject* chased : {target, item}) {
        set(pawn, P::MoveTarget, chased);
        set(pawn, P::DesiredSpeed, 0.9f);
        latentMoveToActorPoll(pawn, frame, 0.1f);
        EXPECT_EQ(floatOf(pawn, P::DesiredSpeed), chased == target ? 0.9f : 0.1f);
    }
    test::onRecordedEvent() = nullptr;
    set(pawn, P::bAdvancedTactics, false);
    // The handler and the tactics flag are undone as well, so the water cases below run without a
    // detour or a changed speed.
    writeField(pawn, A::Physics, PhysicsMode::Flying);

    // A target in water: a non-swimmer gives up, a swimmer goes on.
    UObject* swimmer = bot({1500, 0, 300});
    // Giving up depends on the zone of the target and not of the chaser, so the target must be in
    // the water zone.
    ASSERT_EQ(readField<PointRegion>(swimmer, A::Region).zone, level->waterZone);
    for (bool canSwim : {false, true}) {
        set(pawn, P::MoveTarget, swimmer);
        set(pawn, P::bCanSwim, canSwim);
        set(pawn, P::MoveTimer, 5.0f);
        latentMoveToActorPoll(pawn, frame, 0.1f);
        // Giving up only sets the timer to -1 and does not end the wait in that same poll.
        EXPECT_EQ(floatOf(pawn, P::MoveTimer), canSwim ? 5.0f : -1.0f);
    }
    EXPECT_EQ(frame.latentAction, PawnLatentId::MoveToActor);
    latentMoveToActorPoll(pawn, frame, 0.1f);
    set(pawn, P::bCanSwim, false);
    // Takes two polls to finish: this one sets the timer to -1, and the next finds it run out, so
    // the move is over and the action becomes 0.
    latentMoveToActorPoll(pawn, frame, 0.1f);
    latentMoveToActorPoll(pawn, frame, 0.1f);
    EXPECT_EQ(frame.latentAction, 0);
}

TEST_F(PawnNatives, TurnsEndWhenFacingAndASpiderAtOnce) {
    UObject* pawn = bot({0, 0, 40});
    StateFrame& frame = pawn->stateFrame();
    call(pawn, "TurnTo", [](ScriptCall& made) { made.addVector({0, 100, 40}); });
    EXPECT_EQ(frame.latentAction, PawnLatentId::TurnToPoint);
    EXPECT_NEAR(desired(pawn).Yaw, 16384, 1);
    latentTurnToPointPoll(pawn, frame, 0.1f);
    EXPECT_EQ(frame.latentAction, PawnLatentId::TurnToPoint);
    // The desired yaw is 16384, so the error is 384, below the limit of 2000, and the next poll
    // ends the turn without an exact match.
    setYaw(pawn, 16000);
    latentTurnToPointPoll(pawn, frame, 0.1f);
    EXPECT_EQ(frame.latentAction, 0);

    // Turns the pawn away again so that facing cannot end the wait; only the rule for spiders can.
    setYaw(pawn, 0);
    frame.latentAction = PawnLatentId::TurnToPoint;
    writeField(pawn, A::Physics, PhysicsMode::Spider);
    latentTurnToPointPoll(pawn, frame, 0.1f);
    EXPECT_EQ(frame.latentAction, 0);
}

TEST_F(PawnNatives, StateCodeTurnsTowardAPointAndAnActor) {
    UObject* turner = bot({0, 0, 40});
    UObject* other = bot({-300, 0, 40});
    *reinterpret_cast<Vector*>(turner->propertyValue(Name("MoveGoal"), 0)) = {0, 300, 40};
    *reinterpret_cast<UObject**>(turner->propertyValue(Name("MoveActor"), 0)) = other;
    // The poll waits for Rotation itself to come near the desired one, so the ticks must be able
    // to turn the pawn. This rate allows 10000 units per step of 0.05 s, against a quarter turn of
    // 16384.
    writeField(turner, A::RotationRate, Rotator{0, 200000, 0});
    writeBoolField(turner, A::bRotateToDesired, true);
    turner->gotoState(Name("Turning"), Name());
    ASSERT_TRUE(tickUntil(turner, "Turned", 40));
    EXPECT_EQ(objectOf(turner, P::MoveTarget), nullptr);
    // Drops the first Turned, or the next wait would be satisfied by it at once.
    recordedEvents().clear();
    ASSERT_TRUE(tickUntil(turner, "Turned", 40));
    // The second Turned carries the actor that was turned to, which tells it from the turn toward
    // the point.
    EXPECT_EQ(recordedEvents().back().other, other);
    EXPECT_EQ(objectOf(turner, P::FaceTarget), other);
}

TEST_F(PawnNatives, WaitingForALandingRaisesLongFallFromTheSixthHalfSecond) {
    UObject* pawn = bot({0, 0, 40});
    call(pawn, "WaitForLanding");
    // The time is set even though the pawn is not falling; only the wait itself is skipped.
    EXPECT_EQ(floatOf(pawn, A::LatentFloat), 2.5f);
    EXPECT_EQ(latentOf(pawn), 0);

    writeField(pawn, A::Physics, PhysicsMode::Falling);
    call(pawn, "WaitForLanding");
    StateFrame& frame = pawn->stateFrame();
    ASSERT_EQ(frame.latentAction, PawnLatentId::WaitForLanding);
    std::vector<int> longFalls;
    for (int poll = 1; poll <= 8; ++poll) {
        // The 2.5 s are used up by five polls of 0.5 s. The sixth is the first to find none left,
        // and from then on each poll raises LongFall again, so the running counts end in 1, 2, 3.
        latentWaitForLandingPoll(pawn, frame, 0.5f);
        longFalls.push_back(count(pawn, "LongFall"));
    }
    EXPECT_EQ(longFalls, (std::vector<int>{0, 0, 0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(frame.latentAction, PawnLatentId::WaitForLanding);
    writeField(pawn, A::Physics, PhysicsMode::Walking);
    // Once the pawn no longer falls the wait ends, and this poll adds no further LongFall.
    latentWaitForLandingPoll(pawn, frame, 0.5f);
    EXPECT_EQ(frame.latentAction, 0);
    EXPECT_EQ(count(pawn, "LongFall"), 3);
}

TEST_F(PawnNatives, StopWaitingEndsOnlyATimedWait) {
    UObject* sleeper = bot({0, 0, 40});
    sleeper->gotoState(Name("Resting"), Name());
    world.tick(0.05f);
    // Makes sure the state code is really asleep, since otherwise the call below would have
    // nothing to end.
    ASSERT_EQ(latentOf(sleeper), LatentId::Sleep);
    call(sleeper, "StopWaiting");
    // A negative time makes the sleep count as run out, so the state code wakes by itself in the
    // ticks that follow instead of being resumed by the call.
    EXPECT_EQ(floatOf(sleeper, A::LatentFloat), -1.0f);
    ASSERT_TRUE(tickUntil(sleeper, "Woke", 2));

    UObject* mover = bot({0, 400, 40});
    set(mover, A::LatentFloat, 4.0f);
    // No wait, a move and an animation wait: none is a timed sleep, so the stored time must stay
    // at 4.0.
    for (int32_t latent : {0, PawnLatentId::MoveToPoint, LatentId::FinishAnim}) {
        mover->stateFrame().latentAction = latent;
        call(mover, "StopWaiting");
        EXPECT_EQ(floatOf(mover, A::LatentFloat), 4.0f) << latent;
    }
}

TEST_F(PawnNatives, ThePawnListTakesEachPawnOnceAndUnlinksTheFirstHolder) {
    UObject* head = [&] { return objectOf(world.levelInfo, offsets::LevelInfo::PawnList); }();
    ASSERT_EQ(head, nullptr);
    UObject* a = bot({0, 0, 40});
    UObject* b = bot({0, 100, 40});
    UObject* c = bot({0, 200, 40});
    // Pawns are added at the head, so the list reads c, b, a. The second call for b finds it
    // already linked and leaves the order alone.
    for (UObject* pawn : {a, b, c, b})
        call(pawn, "AddPawn");
    std::vector<UObject*> listed;
    walkPawnList(world, [&](UObject*, UObject* pawn) {
        listed.push_back(pawn);
        // Returning false lets the walk go on; true would stop it.
        return false;
    });
    EXPECT_EQ(listed, (std::vector<UObject*>{c, b, a}));

    call(b, "RemovePawn");
    // Removing b makes its predecessor c point past it to a. The link inside b is not cleared, as
    // the next check shows.
    EXPECT_EQ(objectOf(c, P::nextPawn), a);
    EXPECT_EQ(objectOf(b, P::nextPawn), a);
    call(c, "RemovePawn");
    EXPECT_EQ(objectOf(world.levelInfo, offsets::LevelInfo::PawnList), a);

    // Without a world neither does anything.
    setCurrentWorld(nullptr);
    call(b, "AddPawn");
    call(a, "RemovePawn");
    // Puts the world back so that the fixture goes on with a current world.
    setCurrentWorld(&world);
    EXPECT_EQ(objectOf(world.levelInfo, offsets::LevelInfo::PawnList), a);
    EXPECT_EQ(objectOf(b, P::nextPawn), a);
}

TEST_F(PawnNatives, PawnListWalksEndOnCyclesScriptsWrote) {
    UObject* a = bot({0, 0, 40});
    UObject* b = bot({0, 100, 40});
    UObject* outsider = bot({0, 200, 40});
    set(world.levelInfo, offsets::LevelInfo::PawnList, a);
    set(a, P::nextPawn, b);
    set(b, P::nextPawn, a);
    // The outsider is not in the list, so the search for it runs through the whole a, b, a cycle
    // and has to stop by itself.
    call(outsider, "RemovePawn");
    call(outsider, "AddPawn");
    EXPECT_EQ(objectOf(world.levelInfo, offsets::LevelInfo::PawnList), outsider);
    call(b, "RemovePawn");
    // The predecessor a takes over the link of b, which was a, so a now points to itself.
    EXPECT_EQ(objectOf(a, P::nextPawn), a);
    // A cycle not through the head, and a link to a non-pawn, end as well.
    set(world.levelInfo, offsets::LevelInfo::PawnList, outsider);
    set(outsider, P::nextPawn, a);
    int visits = 0;
    // The limit of 100 only keeps an endless walk from hanging the test. The right count is 2: the
    // outsider and then a, whose link leads back to itself.
    walkPawnList(world, [&](UObject*, UObject*) { return ++visits > 100; });
    EXPECT_EQ(visits, 2);
    set(a, P::nextPawn, level->dryZone);
    visits = 0;
    walkPawnList(world, [&](UObject*, UObject*) { return ++visits > 100; });
    // The zone actor linked after a is not a pawn, so the walk stops before visiting it and the
    // count is 2 again.
    EXPECT_EQ(visits, 2);
}

TEST_F(PawnNatives, SightNativesPassTheirFlagsToTheVisibilityTest) {
    UObject* pawn = bot({0, 0, 40});
    UObject* other = bot({300, 0, 40});
    struct Seen {
        UObject* viewer;
        UObject* target;
        bool rules;
        bool noLimit;
    };
    std::vector<Seen> seen;
    // Stands in for the real visibility test, so the checks concern only which flags each native
    // passes and that its answer comes back as the result.
    world.visibilityHook = [&](UObject* viewer, UObject* target, bool rules, bool noLimit) {
        seen.push_back({viewer, target, rules, noLimit});
        return true;
    };
    EXPECT_TRUE(call(pawn, "CanSee", [&](ScriptCall& made) { made.addObject(other); })->result<int32_t>());
    EXPECT_TRUE(call(pawn, "LineOfSightTo", [&](ScriptCall& made) {
                    made.addObject(other).addBool(false);
                })->result<int32_t>());
    call(pawn, "LineOfSightTo", [&](ScriptCall& made) { made.addObject(other).addBool(true); });
    ASSERT_EQ(seen.size(), 3u);
    // CanSee asks with the rules flag on and the limit in force. LineOfSightTo leaves the rules
    // off and passes its own bool on as noLimit.
    EXPECT_TRUE(seen[0].rules && !seen[0].noLimit && seen[0].viewer == pawn && seen[0].target == other);
    EXPECT_TRUE(!seen[1].rules && !seen[1].noLimit);
    EXPECT_TRUE(!seen[2].rules && seen[2].noLimit);
    // With no current world both natives answer false although the hook would say true, and the
    // unchanged count of 3 shows it was not asked.
    setCurrentWorld(nullptr);
    EXPECT_FALSE(call(pawn, "CanSee", [&](ScriptCall& made) { made.addObject(other); })->result<int32_t>());
    EXPECT_FALSE(call(pawn, "LineOfSightTo", [&](ScriptCall& made) {
                     made.addObject(other).addBool(true);
                 })->result<int32_t>());
    setCurrentWorld(&world);
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(PawnNatives, AHeardSoundReachesTheAudioSystemForTheLocalPlayerOnly) {
    UObject* player = level->add("EngineTest.TestPlayer", {0, 0, 40});
    // A viewport as the Player object is what makes this pawn the local one; the remote player
    // further down has a plain Player instead.
    UObject* viewport = objects::constructObject(objects::findClass("Engine.Viewport"), nullptr, Name(), 0);
    set(player, offsets::PlayerPawn::Player, viewport);
    auto* sound = dynamic_cast<USound*>(
        objects::constructObject(objects::findClass("Engine.Sound"), nullptr, Name(), 0));
    ASSERT_NE(sound, nullptr);
    UObject* source = bot({100, 0, 40});
    audio::PlaySoundCall& played = audio::standinPlaySound();
    // The record is shared and counts calls, so it is emptied before the counts below are taken.
    played = {};
    played.answer = 77;
    // Slot 5 with no-override: id 0b1011.
    call(player, "ClientHearSound", [&](ScriptCall& made) {
        // The id 11 splits into its lowest bit 1, no override, and the rest, 11 / 2 = 5, the slot.
        // The last vector holds volume, radius and pitch: 50 and 120 are percentages giving 0.5
        // and 1.2, and a radius of 0 becomes 1600.
        made.addObject(source).addInt(11).addObject(sound).addVector({1, 2, 3}).addVector({50, 0, 120});
    });
    ASSERT_EQ(played.calls, 1u);
    EXPECT_EQ(played.sound, sound);
    EXPECT_EQ(played.actor, source);
    EXPECT_EQ(played.slot, 5);
    EXPECT_TRUE(played.location == (Vector{1, 2, 3}));
    EXPECT_TRUE(played.spatial);
    EXPECT_TRUE(played.noOverride);
    EXPECT_EQ(played.volume, 0.5f);
    EXPECT_EQ(played.radius, 1600.0f);
    EXPECT_EQ(played.pitch, 1.2f);
    // The id 4 has lowest bit 0, so override is allowed, and slot 2. A radius other than 0 is
    // passed on as it is, and the audio system's answer 77 is returned.
    EXPECT_EQ(playSoundForLocalPlayer(player, source, 4, sound, {}, {100, 900, 100}), 77u);
    EXPECT_EQ(played.slot, 2);
    EXPECT_FALSE(played.noOverride);
    EXPECT_EQ(played.radius, 900.0f);
    // A source on its way out is passed as none.
    source->pendingKill = true;
    playSoundForLocalPlayer(player, source, 0, sound, {}, {100, 0, 100});
    EXPECT_EQ(played.actor, nullptr);
    EXPECT_EQ(played.calls, 3u);

    // Not heard: a pawn that is no player, a player that is not a viewport, no sound.
    UObject* remote = level->add("EngineTest.TestPlayer", {0, 200, 40});
    set(remote, offsets::PlayerPawn::Player,
        objects::constructObject(objects::findClass("Engine.Player"), nullptr, Name(), 0));
    // Each refusal returns 0. The last passes an actor where a sound belongs, which is refused
    // like none, and the call count staying at 3 shows that none of the four reached the audio
    // system.
    EXPECT_EQ(playSoundForLocalPlayer(bot({0, 400, 40}), nullptr, 0, sound, {}, {100, 0, 100}), 0u);
    EXPECT_EQ(playSoundForLocalPlayer(remote, nullptr, 0, sound, {}, {100, 0, 100}), 0u);
    EXPECT_EQ(playSoundForLocalPlayer(player, nullptr, 0, nullptr, {}, {100, 0, 100}), 0u);
    EXPECT_EQ(playSoundForLocalPlayer(player, nullptr, 0, level->dryZone, {}, {100, 0, 100}), 0u);
    EXPECT_EQ(played.calls, 3u);
}

} // namespace
} // namespace vc
