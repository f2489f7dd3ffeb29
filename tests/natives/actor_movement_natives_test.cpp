/*
 * Calls script functions that wrap the movement, trace, spawn, collision, timer and ownership
 * natives, and checks what comes back and what changed. Each call runs on the caller, and its
 * effects are read from the returned value, the actor's fields, the caller's hit variables or
 * observers hooked into the world. One test removes the current world to separate natives that
 * need it from those that only touch the actor. The others check default arguments, the order of
 * steps and refused actions. Fields are often preset to a telling value, so that a native which
 * wrote nothing would be noticed.
 */
#include "engine/natives/actor_movement_natives.h"

#include "engine/world/physics.h"
#include "tests/natives/walk_fixture.h"

#include <gmock/gmock.h>

#include <array>
#include <utility>

namespace vc {
namespace {

using test::RecordedEvent;
using test::recordedEvents;

bool flag(const UObject* actor, int64_t offset) {
    return readBoolField(actor, offset);
}

class ActorMovementNatives : public test::WalkTest {
protected:
    // The observer is global and may hold references to a test's local variables, so it must be
    // gone before another test can raise it.
    void TearDown() override {
        performPhysicsObserver = nullptr;
        WalkTest::TearDown();
    }

    Vector& hitLoc() { return value<Vector>(caller, "HitLoc"); }
    Vector& hitNorm() { return value<Vector>(caller, "HitNorm"); }
};

// A vector as three floats that print on failure.
std::array<float, 3> xyz(const Vector& v) {
    return {v.X, v.Y, v.Z};
}
// Builds the expected side of a comparison from plain numbers.
std::array<float, 3> xyz(float x, float y, float z) {
    return {x, y, z};
}

TEST_F(ActorMovementNatives, WithoutAWorldOnlyTheActorChanges) {
    UObject* other = spawn("EngineTest.SpawnTestActor", {0, 300, 0});
    // Taken before any call, so that the comparison near the end covers all that ran without a
    // world.
    const uint32_t queries = world->collisionHash.queryCount();
    setCurrentWorld(nullptr);
    std::vector<std::pair<UObject*, float>> physics;
    performPhysicsObserver = [&](UObject* actor, float dt) { physics.emplace_back(actor, dt); };
    // The inner lambda copies the vector, because the parameter it comes from is gone by the time
    // the call fills in its arguments.
    const auto vectorArg = [](Vector v) { return [v](ScriptCall& c) { c.addVector(v); }; };

    const Vector before = readField<Vector>(caller, offsets::Actor::Location);
    // Set beforehand so that the check after the four moves shows it being cleared, even though
    // none of them took place.
    writeBoolField(caller, offsets::Actor::bJustTeleported, true);
    EXPECT_FALSE(returnedBool(call("MoveBy", vectorArg({10, 0, 0}))));
    EXPECT_FALSE(returnedBool(call("PlaceAt", vectorArg({10, 0, 0}))));
    EXPECT_FALSE(returnedBool(call("TurnTo", [](ScriptCall& c) { c.addRotator({0, 100, 0}); })));
    EXPECT_FALSE(returnedBool(call("SlideBy", vectorArg({10, 0, 0}))));
    EXPECT_FALSE(flag(caller, offsets::Actor::bJustTeleported));
    // A refusal, not a half-done destruction: the actor must not be marked for removal either.
    EXPECT_FALSE(returnedBool(call("DestroySelf")));
    EXPECT_FALSE(caller->pendingKill);
    EXPECT_EQ(xyz(readField<Vector>(caller, offsets::Actor::Location)), xyz(before.X, before.Y, before.Z));
    EXPECT_EQ(returnedObject(call("SpawnOf", [&](ScriptCall& c) { c.addObject(cls("EngineTest.SpawnTestActor")); })),
              nullptr);

    // Values other than zero, so that the zeroes expected below must have been written by the
    // trace.
    hitLoc() = {5, 5, 5};
    hitNorm() = {1, 0, 0};
    EXPECT_EQ(returnedObject(call("TraceTo", vectorArg({800, 0, 0}))), nullptr);
    EXPECT_EQ(xyz(hitLoc()), xyz(0, 0, 0));
    EXPECT_EQ(xyz(hitNorm()), xyz(0, 0, 0));
    // With no world nothing can block the line, so this answer is true where the other calls
    // report failure.
    EXPECT_TRUE(returnedBool(call("ClearTo", vectorArg({800, 0, 0}))));

    // The size is written, radius then height, and no hash is asked or changed.
    EXPECT_TRUE(returnedBool(call("Resize", [](ScriptCall& c) { c.addFloat(30).addFloat(50); })));
    EXPECT_EQ(readField<float>(caller, offsets::Actor::CollisionRadius), 30.0f);
    EXPECT_EQ(readField<float>(caller, offsets::Actor::CollisionHeight), 50.0f);
    // The entry is read directly, not searched for by a query, as the count of queries must not
    // change. A radius of 30 would make it at least 60 wide, so a width under 50 shows that the
    // hash still holds the old bounds.
    const auto& entry = world->collisionHash.entries()[size_t(world->collisionHash.entryOf(caller))];
    EXPECT_LT(entry.max.X - entry.min.X, 50.0f);

    // The rest act on the actor.
    call("Fall");
    EXPECT_EQ(readField<uint8_t>(caller, offsets::Actor::Physics), PhysicsMode::Falling);
    call("OwnBy", [&](ScriptCall& c) { c.addObject(other); });
    EXPECT_EQ(readField<UObject*>(caller, offsets::Actor::Owner), other);
    // The new owner is told through its event, which needs no world.
    EXPECT_THAT(test::recordedNamesOn(other), testing::Contains("GainedChild"));
    call("BaseOn", [&](ScriptCall& c) { c.addObject(other); });
    EXPECT_EQ(readField<UObject*>(caller, offsets::Actor::Base), other);
    // A running rate and, below, a cleared flag give the next natives something to change.
    writeField(caller, offsets::Actor::TimerRate, 2.0f);
    call("StopTimer");
    EXPECT_EQ(readField<float>(caller, offsets::Actor::TimerRate), 0.0f);
    writeBoolField(caller, offsets::Actor::bCollideActors, false);
    call("CollideOnly");
    EXPECT_TRUE(flag(caller, offsets::Actor::bCollideActors));

    // Without a world the physics step does nothing.
    call("Step", [](ScriptCall& c) { c.addFloat(0.25f); });
    EXPECT_TRUE(physics.empty());
    EXPECT_EQ(world->collisionHash.queryCount(), queries);

    // The same call with the world back reaches the observer once, which shows that the empty list
    // above was not due to a hook that never fires.
    setCurrentWorld(world.get());
    call("Step", [](ScriptCall& c) { c.addFloat(0.25f); });
    ASSERT_EQ(physics.size(), 1u);
    EXPECT_EQ(physics[0].first, caller);
    EXPECT_EQ(physics[0].second, 0.25f);
}

TEST_F(ActorMovementNatives, TraceFlagsAndDefaults) {
    std::vector<World::LineCheckCall> checks;
    world->lineCheckObserver = [&](const World::LineCheckCall& check) { checks.push_back(check); };
    // Away from the origin, so a start taken from the caller's location cannot be mistaken for a
    // zero default.
    writeField(caller, offsets::Actor::Location, Vector{10, 20, 30});

    // With no flag argument, the trace takes its choice from the caller's bCollideActors: 183 when
    // it is on, 134 when it is off.
    struct Case {
        bool collideActors;
        uint32_t flags;
    } cases[] = {{true, 183}, {false, 134}};
    for (const Case& c : cases) {
        checks.clear();
        writeBoolField(caller, offsets::Actor::bCollideActors, c.collideActors);
        // Only the end is given. The start then falls back to the caller's location and the extent
        // to zero.
        call("TraceTo", [](ScriptCall& s) { s.addVector({800, 0, 0}); });
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_TRUE(checks[0].single);
        EXPECT_EQ(checks[0].flags, c.flags);
        EXPECT_EQ(checks[0].source, caller);
        EXPECT_EQ(xyz(checks[0].start), xyz(10, 20, 30));
        EXPECT_EQ(xyz(checks[0].end), xyz(800, 0, 0));
        EXPECT_EQ(xyz(checks[0].extent), xyz(0, 0, 0));
    }

    // Given arguments replace the defaults.
    checks.clear();
    // The order is end, start, the actor flag, extent.
    call("TraceFull", [](ScriptCall& s) {
        s.addVector({0, 800, 0}).addVector({1, 2, 3}).addBool(true).addVector({4, 5, 6});
    });
    ASSERT_EQ(checks.size(), 1u);
    // The last case left the caller's bCollideActors off, which alone would give 134. The true
    // passed in the call overrides it.
    EXPECT_EQ(checks[0].flags, 183u);
    EXPECT_EQ(xyz(checks[0].start), xyz(1, 2, 3));
    EXPECT_EQ(xyz(checks[0].extent), xyz(4, 5, 6));

    // FastTrace passes the end first.
    std::vector<std::pair<Vector, Vector>> lines;
    // The hook records both ends and answers that the line is blocked; that answer has to come
    // back as the native's result.
    world->lineClearHook = [&](const Vector& a, const Vector& b) {
        lines.emplace_back(a, b);
        return false;
    };
    EXPECT_FALSE(returnedBool(call("ClearTo", [](ScriptCall& s) { s.addVector({7, 8, 9}); })));
    ASSERT_EQ(lines.size(), 1u);
    // The first point is the end given in the call, the second the caller's location.
    EXPECT_EQ(xyz(lines[0].first), xyz(7, 8, 9));
    EXPECT_EQ(xyz(lines[0].second), xyz(10, 20, 30));
}

TEST_F(ActorMovementNatives, TraceWritesTheHitOrZeroes) {
    // The wall: the LevelInfo, with where and how it faces.
    EXPECT_EQ(returnedObject(call("TraceTo", [](ScriptCall& s) { s.addVector({800, 0, 0}); })),
              world->levelInfo);
    EXPECT_NEAR(hitLoc().X, 500.0f, 1.0f);
    // The wall's normal points back along X towards the start of the trace.
    EXPECT_EQ(xyz(hitNorm()), xyz(-1, 0, 0));

    // Nothing hit: zeroes over what the variables held.
    hitLoc() = {5, 5, 5};
    hitNorm() = {0, 1, 0};
    EXPECT_EQ(returnedObject(call("TraceTo", [](ScriptCall& s) { s.addVector({0, 300, 0}); })), nullptr);
    EXPECT_EQ(xyz(hitLoc()), xyz(0, 0, 0));
    EXPECT_EQ(xyz(hitNorm()), xyz(0, 0, 0));

    // Out-arguments naming no variable: the hit actor still comes back.
    UObject* pawn = spawn("EngineTest.TestBot", {200, 0, 0});
    // The trace picks its flags by this field, so it is on here to let the pawn, which stands in
    // front of the wall, be the hit.
    writeBoolField(caller, offsets::Actor::bCollideActors, true);
    EXPECT_EQ(returnedObject(call("TraceLost", [](ScriptCall& s) { s.addVector({800, 0, 0}); })), pawn);
    // The zeroes from the trace before are still there. A hit on the pawn written here would have
    // given an X near 200.
    EXPECT_EQ(xyz(hitLoc()), xyz(0, 0, 0));
}

TEST_F(ActorMovementNatives, SpawnAsksForTheCallersPlaceAndSetsTheTagLast) {
    UObject* instigator = spawn("EngineTest.TestBot", {0, -300, 0});
    // Place, rotation and instigator are all given values of their own, so each one found on the
    // spawned actor must have come from the caller.
    writeField(caller, offsets::Actor::Location, Vector{100, 200, 0});
    writeField(caller, offsets::Actor::Rotation, Rotator{0, 16384, 0});
    writeField(caller, offsets::Actor::Instigator, instigator);
    UClass* spawnClass = cls("EngineTest.SpawnTestActor");

    UObject* plain = returnedObject(call("SpawnOf", [&](ScriptCall& s) { s.addObject(spawnClass); }));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->objectClass, spawnClass);
    EXPECT_EQ(xyz(readField<Vector>(plain, offsets::Actor::Location)), xyz(100, 200, 0));
    EXPECT_EQ(readField<Rotator>(plain, offsets::Actor::Rotation).Yaw, 16384);
    EXPECT_EQ(readField<UObject*>(plain, offsets::Actor::Instigator), instigator);
    // The caller lends its place and instigator but does not become the owner unless it is named
    // as such.
    EXPECT_EQ(readField<UObject*>(plain, offsets::Actor::Owner), nullptr);
    // The omitted tag is written as well: None replaces the class name that the actor carried
    // while its spawn events ran.
    EXPECT_TRUE(readField<Name>(plain, offsets::Actor::Tag).isNone());

    // The spawn events see the class name; the tag comes afterwards.
    std::vector<std::string> tagsSeen;
    // Reads the tag at the moment of the event, as after the call only the final one could be
    // seen.
    test::onRecordedEvent() = [&](const RecordedEvent& event) {
        if (event.name == "Spawned") tagsSeen.push_back(readField<Name>(event.on, offsets::Actor::Tag).toString());
    };
    UObject* tagged = returnedObject(call("SpawnTagged", [&](ScriptCall& s) {
        s.addObject(spawnClass).addInt(int32_t(Name("Marked").index()));
    }));
    ASSERT_NE(tagged, nullptr);
    EXPECT_THAT(tagsSeen, testing::ElementsAre("SpawnTestActor"));
    EXPECT_EQ(readField<Name>(tagged, offsets::Actor::Tag), Name("Marked"));

    // What is not a class spawns nothing.
    const size_t count = world->actors.size();
    EXPECT_EQ(returnedObject(call("SpawnOf", [&](ScriptCall& s) { s.addObject(instigator); })), nullptr);
    EXPECT_EQ(returnedObject(call("SpawnOf", [](ScriptCall& s) { s.addObject(nullptr); })), nullptr);
    EXPECT_EQ(world->actors.size(), count);
}

TEST_F(ActorMovementNatives, StateNatives) {
    // SetCollision: omitted flags keep their values.
    setCollisionFlags(caller, false, true, true);
    call("CollideOnly");
    EXPECT_TRUE(flag(caller, offsets::Actor::bCollideActors));
    EXPECT_TRUE(flag(caller, offsets::Actor::bBlockActors));
    EXPECT_TRUE(flag(caller, offsets::Actor::bBlockPlayers));
    // A mix of values: a fixed default of either true or false for the omitted flags would change
    // at least one of them.
    setCollisionFlags(caller, false, true, false);
    call("CollideUnchanged");
    EXPECT_FALSE(flag(caller, offsets::Actor::bCollideActors));
    EXPECT_TRUE(flag(caller, offsets::Actor::bBlockActors));
    EXPECT_FALSE(flag(caller, offsets::Actor::bBlockPlayers));

    // A larger cylinder is found by the hash where the old one was not.
    setCollisionFlags(caller, true, false, false);
    // Both corners of the box are the same point, so this asks whether the caller's bounds cover
    // that point.
    const auto finds = [&](Vector at) {
        for (UObject* actor : world->collisionHash.query(at, at))
            if (actor == caller) return true;
        return false;
    };
    EXPECT_FALSE(finds({300, 0, 0}));
    EXPECT_TRUE(returnedBool(call("Resize", [](ScriptCall& s) { s.addFloat(400).addFloat(40); })));
    // The caller stands at the origin, so a radius of 400 covers X 300. Finding it there shows
    // that the resize also renewed the hash entry, not just the actor's fields.
    EXPECT_TRUE(finds({300, 0, 0}));

    // A stopped timer raises nothing.
    writeField(caller, offsets::Actor::TimerRate, 0.1f);
    // Half of the 0.1 period has passed, so the counter has something to lose when the timer
    // stops.
    writeField(caller, offsets::Actor::TimerCounter, 0.05f);
    call("StopTimer");
    EXPECT_EQ(readField<float>(caller, offsets::Actor::TimerRate), 0.0f);
    EXPECT_EQ(readField<float>(caller, offsets::Actor::TimerCounter), 0.0f);
    EXPECT_FALSE(flag(caller, offsets::Actor::bTimerLoop));
    // Ten ticks of 0.1 make one second, many times the old period; a timer still running would
    // have fired.
    for (int i = 0; i < 10; ++i)
        world->tick(0.1f);
    EXPECT_THAT(test::recordedNamesOn(caller), testing::Not(testing::Contains("Timer")));
}

TEST_F(ActorMovementNatives, MovesReturnTheWorldsAnswer) {
    const auto vectorArg = [](Vector v) { return [v](ScriptCall& c) { c.addVector(v); }; };
    // The caller has to collide with the world for the wall to stop it further down.
    setCollisionFlags(caller, true, true, true);
    writeBoolField(caller, offsets::Actor::bCollideWorld, true);

    EXPECT_TRUE(returnedBool(call("MoveBy", vectorArg({100, 0, 0}))));
    EXPECT_EQ(xyz(readField<Vector>(caller, offsets::Actor::Location)), xyz(100, 0, 0));
    EXPECT_TRUE(returnedBool(call("TurnTo", [](ScriptCall& s) { s.addRotator({0, 4096, 0}); })));
    EXPECT_EQ(readField<Rotator>(caller, offsets::Actor::Rotation).Yaw, 4096);
    // The position given here is absolute, where MoveBy adds to the current one: the X of 100 is
    // gone afterwards.
    EXPECT_TRUE(returnedBool(call("PlaceAt", vectorArg({0, 300, 0}))));
    EXPECT_EQ(xyz(readField<Vector>(caller, offsets::Actor::Location)), xyz(0, 300, 0));

    // Against the wall the move is refused; MoveSmooth clears the teleport
    // mark all the same.
    ASSERT_TRUE(returnedBool(call("PlaceAt", vectorArg({479, 0, 0}))));
    writeBoolField(caller, offsets::Actor::bJustTeleported, true);
    EXPECT_FALSE(returnedBool(call("SlideBy", vectorArg({50, 0, 0}))));
    EXPECT_FALSE(flag(caller, offsets::Actor::bJustTeleported));
    EXPECT_FALSE(returnedBool(call("MoveBy", vectorArg({50, 0, 0}))));

    // Destroy: refused for a static actor, true for one already going.
    UObject* fixed = spawn("EngineTest.WalkTestActor", {0, -300, 0});
    writeBoolField(fixed, offsets::Actor::bStatic, true);
    // DestroySelf acts on the caller, so the static actor takes its place for this one call.
    std::swap(caller, fixed);
    EXPECT_FALSE(returnedBool(call("DestroySelf")));
    std::swap(caller, fixed);
    // Only the mark is set, as if destruction had already begun; asking again counts as success.
    writeBoolField(caller, offsets::Actor::bDeleteMe, true);
    EXPECT_TRUE(returnedBool(call("DestroySelf")));
}

// Only crafted code passes an object that is no actor where an actor is
// declared: it is taken as None, so no walk of owners follows what lies at the
// actor's offsets in its values.
TEST_F(ActorMovementNatives, AnObjectThatIsNoActorGivenAsAnActorIsNone) {
    UObject* object = objects::constructObject(cls("EngineTest.WalkTestObject"), nullptr, Name(), 0);
    ASSERT_NE(object, nullptr);
    // Filler is a block of 2048 four-byte values, 8192 bytes in all, whose bytes the test can
    // choose.
    auto* filler = reinterpret_cast<uint8_t*>(object->propertyValue(Name("Filler"), 0));
    ASSERT_NE(filler, nullptr);
    // The block must reach at least as far as an actor's values do, so that reading at an actor's
    // offsets would stay inside this object.
    ASSERT_GE(filler - object->values + 2048 * 4, caller->objectClass->size);
    // Bytes that are not zero: an owner read from here would look like a set pointer and not like
    // None, so a walk would go on to follow it.
    std::memset(filler, 0x41, 2048 * 4);

    call("OwnBy", [&](ScriptCall& s) { s.addObject(object); });
    EXPECT_EQ(readField<UObject*>(caller, offsets::Actor::Owner), nullptr);
    call("BaseOn", [&](ScriptCall& s) { s.addObject(object); });
    EXPECT_EQ(readField<UObject*>(caller, offsets::Actor::Base), nullptr);
    recordedEvents().clear();
    // The walk looks at owners, so it would come upon the object if either call had stored it as
    // one. Only the caller itself is found.
    call("Children", [](ScriptCall& s) { s.addObject(nullptr); });
    EXPECT_THAT(visits(), testing::ElementsAre(caller));
}

} // namespace
} // namespace vc
