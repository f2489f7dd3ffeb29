/*
 * Checks how actors block, stand on, own and touch one another, and how physics modes and
 * collision flags change those ties. The fixture starts the engine and attaches a one-room map to
 * a world, and the tests place actors in it, by default at one shared point in mid-air. They call
 * the relation functions directly, with no world tick, and read the outcome from raw actor fields
 * and from the list of recorded events. That list is shared, so a test clears it right before the
 * step whose events it counts.
 */
#include "engine/world/actor_relations.h"

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "tests/fixtures/event_recorder.h"
#include "tests/fixtures/test_map.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vc {
namespace {

// Bound by reference, so events.clear() empties the recorder's own list and not a copy.
std::vector<test::RecordedEvent>& events = test::recordedEvents();

// World and map are new for each test, unlike the event list, which belongs to the recorder.
class Relations : public ::testing::Test {
protected:
    void SetUp() override {
        startEngine(test::kitGameDataDir().string());
        test::recordEventsOf({"TestRecorder"});
        map = std::make_unique<test::TestMapBuilder>("Related");
        // The room's floor lies at Z 0; the resting heights in the physics test are worked out
        // from that.
        map->setModel(test::roomWithBlocks({-1000, -1000, 0}, {1000, 1000, 1000}, 32, {}));
        map->attachTo(world);
    }

    UObject* add(const char* cls, Vector at = {0, 0, 500}, float radius = 20, float height = 40) {
        UObject* actor = map->addActor(world, cls, at, radius, height);
        // The call sets all three flags together, so the two blocking flags are read back and
        // passed on unchanged while collision is switched on.
        setCollisionFlags(actor, true, readBoolField(actor, offsets::Actor::bBlockActors),
                          readBoolField(actor, offsets::Actor::bBlockPlayers));
        return actor;
    }

    // The pawn counts as a local player's only once its Player field refers to a player object, so
    // one is constructed here.
    UObject* player() {
        UObject* pawn = add("EngineTest.TestPlayer");
        writeField(pawn, offsets::PlayerPawn::Player,
                   objects::constructObject(objects::findClass("Engine.Player"), nullptr, Name(), 0));
        return pawn;
    }

    // Writes the fields directly, leaving the collision flag alone; blocksActor sees the new
    // values on its next call.
    static void blocks(UObject* actor, bool blockActors, bool blockPlayers) {
        writeBoolField(actor, offsets::Actor::bBlockActors, blockActors);
        writeBoolField(actor, offsets::Actor::bBlockPlayers, blockPlayers);
    }

    UObject* touchingAt(UObject* actor, int slot) {
        return readField<UObject*>(actor, offsets::Actor::Touching, slot);
    }

    // Declared before the map so that it is destroyed after the builder attached to it.
    World world;
    std::unique_ptr<test::TestMapBuilder> map;
};

TEST_F(Relations, BlockingRules) {
    UObject* p1 = player();
    UObject* p2 = player();
    ASSERT_EQ(localPlayerPawn(p1), p1);
    blocks(p1, false, true);
    blocks(p2, false, true);
    EXPECT_TRUE(blocksActor(p1, p2));
    // Of two players, one without bBlockPlayers is enough to stop the blocking; its bBlockActors
    // does not make up for it.
    blocks(p2, true, false);
    EXPECT_FALSE(blocksActor(p1, p2));

    // A projectile and a player read each other's bBlockPlayers.
    UObject* projectile = add("EngineTest.TestProjectile");
    blocks(projectile, false, true);
    blocks(p1, false, true);
    EXPECT_TRUE(blocksActor(projectile, p1));
    blocks(projectile, true, false);
    EXPECT_FALSE(blocksActor(projectile, p1));

    // With a pawn that is no player: the pawn's bBlockPlayers, the projectile's bBlockActors.
    UObject* pawn = add("Engine.Pawn");
    blocks(pawn, false, true);
    // Each side now has just the one flag that counts for it, so the result must be true in both
    // argument orders.
    blocks(projectile, true, false);
    EXPECT_TRUE(blocksActor(projectile, pawn));
    EXPECT_TRUE(blocksActor(pawn, projectile));
    blocks(pawn, true, false);
    EXPECT_FALSE(blocksActor(projectile, pawn));

    // A mover blocks a pawn only when the pawn collides with the world.
    UObject* mover = add("Engine.Mover");
    // With both of the mover's flags set, bCollideWorld on the pawn is the only thing that changes
    // the answer below.
    blocks(mover, true, true);
    writeBoolField(pawn, offsets::Actor::bCollideWorld, true);
    EXPECT_TRUE(blocksActor(pawn, mover));
    EXPECT_TRUE(blocksActor(mover, pawn));
    writeBoolField(pawn, offsets::Actor::bCollideWorld, false);
    EXPECT_FALSE(blocksActor(pawn, mover));
    EXPECT_FALSE(blocksActor(mover, pawn));
    EXPECT_FALSE(blocksActor(pawn, world.levelInfo));
}

TEST_F(Relations, BasesOwnersAndCylinders) {
    std::vector<UObject*> chain;
    // 65 actors joined by 64 links: chain[63] is 63 steps from chain[0] and is found, while
    // chain[64], one step further, is beyond the reach of isBasedOn.
    for (int i = 0; i < 65; ++i)
        chain.push_back(add("EngineTest.TestRecorder"));
    for (int i = 0; i < 64; ++i)
        setBase(chain[size_t(i)], chain[size_t(i) + 1], false);
    EXPECT_EQ(readField<uint8_t>(chain[1], offsets::Actor::StandingCount), 1);
    EXPECT_TRUE(isBasedOn(chain[0], chain[63]));
    EXPECT_FALSE(isBasedOn(chain[0], chain[64]));
    // No cycles, no basing on itself.
    setBase(chain[5], chain[5], false);
    // chain[0] already rests on chain[5] through five links, so this would close a loop; chain[5]
    // must keep chain[6].
    setBase(chain[5], chain[0], false);
    EXPECT_EQ(readField<UObject*>(chain[5], offsets::Actor::Base), chain[6]);

    UObject* actor = add("EngineTest.TestRecorder");
    events.clear();
    // The level can be a base, but its StandingCount stays 0. Of the two base changes here only
    // one sends BaseChange; the third argument is true just in this first call.
    setBase(actor, world.levelInfo, true);
    EXPECT_EQ(readField<UObject*>(actor, offsets::Actor::Base), world.levelInfo);
    EXPECT_EQ(readField<uint8_t>(world.levelInfo, offsets::Actor::StandingCount), 0);
    setBase(actor, nullptr, false);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "BaseChange");

    UObject* owner = chain[10];
    events.clear();
    setOwner(actor, owner);
    // Setting the same owner again is not skipped: the owner loses the child and gains it back,
    // which makes three events with the first call.
    setOwner(actor, owner);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "GainedChild");
    EXPECT_EQ(events[1].name, "LostChild");
    EXPECT_EQ(events[1].on, owner);
    EXPECT_EQ(events[2].name, "GainedChild");
    EXPECT_EQ(events[2].other, actor);

    // Both radii are 20, so the cylinders overlap below a distance of 40: 39 does, exactly 40 does
    // not.
    UObject* near = add("Engine.Pawn", {39, 0, 500});
    UObject* far = add("Engine.Pawn", {40, 0, 500});
    UObject* centre = add("Engine.Pawn", {0, 0, 500});
    EXPECT_TRUE(cylindersOverlap(centre, near));
    EXPECT_FALSE(cylindersOverlap(centre, far));
    EXPECT_FALSE(cylindersOverlap(centre, world.levelInfo));
}

TEST_F(Relations, TouchingSlots) {
    UObject* actor = add("EngineTest.TestRecorder");
    std::vector<UObject*> others;
    for (int i = 0; i < 4; ++i)
        others.push_back(add("EngineTest.TestRecorder"));
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(beginTouch(actor, others[size_t(i)]));
        // Slots fill from the top: the first actor goes into slot 3, the fourth into slot 0.
        EXPECT_EQ(touchingAt(actor, 3 - i), others[size_t(i)]);
    }
    // An actor already in the list still gets true, even with no slot free.
    EXPECT_TRUE(beginTouch(actor, others[2]));

    // A pawn against four resting actors: all four go, the pawn takes slot 3.
    UObject* pawn = add("Engine.Pawn");
    events.clear();
    EXPECT_TRUE(beginTouch(actor, pawn));
    EXPECT_EQ(touchingAt(actor, 3), pawn);
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_EQ(touchingAt(actor, slot), nullptr);
    int untouches = 0;
    for (const test::RecordedEvent& e : events)
        untouches += e.name == "UnTouch";
    EXPECT_EQ(untouches, 4);

    // A non-pawn meeting four moving actors: refused there, kept on its own side.
    UObject* full = add("EngineTest.TestRecorder");
    for (int i = 0; i < 4; ++i) {
        UObject* mover = add("EngineTest.TestRecorder");
        // Set before the touch, so that none of the four counts as resting and gives up its slot
        // as in the pawn case.
        writeField<uint8_t>(mover, offsets::Actor::Physics, 2);
        beginTouch(full, mover);
    }
    UObject* visitor = add("EngineTest.TestRecorder");
    beginTouchBoth(visitor, full);
    EXPECT_EQ(touchingAt(visitor, 3), full);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_NE(touchingAt(full, slot), visitor);

    // Quiet for the actor: only the other side hears UnTouch.
    events.clear();
    UObject* a = add("EngineTest.TestRecorder");
    UObject* b = add("EngineTest.TestRecorder");
    beginTouchBoth(a, b);
    // Drops the Touch events of the line above, so that only what endTouch sends is counted.
    events.clear();
    endTouch(a, b, true);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].on, b);
    EXPECT_EQ(events[0].name, "UnTouch");
    EXPECT_EQ(touchingAt(a, 3), nullptr);
    EXPECT_EQ(touchingAt(b, 3), nullptr);

    // A Touch event that ends the touch makes the answer false.
    test::onRecordedEvent() = [](const test::RecordedEvent& event) {
        // Runs while beginTouch is still sending its event, so the answer has to reflect the slot
        // after the event and not before it.
        if (event.name == "Touch") endTouch(event.on, event.other, true);
    };
    EXPECT_FALSE(beginTouch(a, b));
}

TEST_F(Relations, PhysicsModesCollisionFlagsAndBeginPlayBases) {
    UObject* floor = add("Engine.Decoration", {0, 0, 40}, 50, 20);
    // The decoration's top is at 40 + 20 = 60 and the actor's bottom at 102 - 40 = 62, close
    // enough for mode 1 to find it as a base when none is given.
    UObject* actor = add("EngineTest.TestRecorder", {0, 0, 102}, 20, 40);
    setPhysics(actor, 1, nullptr);
    EXPECT_EQ(readField<UObject*>(actor, offsets::Actor::Base), floor);
    EXPECT_EQ(readField<uint8_t>(floor, offsets::Actor::StandingCount), 1);
    for (uint8_t mode : {2, 3, 4, 6, 8, 9, 11}) {
        // Puts the base back before each mode, since the previous pass removed it.
        setPhysics(actor, 1, floor);
        ASSERT_EQ(readField<UObject*>(actor, offsets::Actor::Base), floor);
        setPhysics(actor, mode, nullptr);
        // Cast to int because a uint8_t would be printed as a character.
        EXPECT_EQ(readField<UObject*>(actor, offsets::Actor::Base), nullptr) << int(mode);
    }
    for (uint8_t mode : {0, 5}) {
        // Leaves the previous mode first, and the vectors are written afterwards, so the zeros can
        // only come from the switch to 0 or 5.
        setPhysics(actor, 2, nullptr);
        writeField(actor, offsets::Actor::Velocity, Vector{1, 2, 3});
        writeField(actor, offsets::Actor::Acceleration, Vector{1, 2, 3});
        setPhysics(actor, mode, nullptr);
        EXPECT_EQ(readField<Vector>(actor, offsets::Actor::Velocity).Z, 0.0f);
        EXPECT_EQ(readField<Vector>(actor, offsets::Actor::Acceleration).X, 0.0f);
    }

    TraceHit hit;
    ASSERT_TRUE(world.pointCheck(hit, {0, 0, 40}, {1, 1, 1}, nullptr, true));
    // Both blocking flags stay true, so the first flag alone takes the decoration out of the point
    // check.
    setCollisionFlags(floor, false, true, true);
    EXPECT_FALSE(world.pointCheck(hit, {0, 0, 40}, {1, 1, 1}, nullptr, true));

    // AttachTag: the first actor with that Tag.
    UObject* anchor = add("EngineTest.TestRecorder", {300, 300, 500});
    writeField(anchor, offsets::Actor::Tag, Name("Anchor"));
    // 600 units from the anchor, so the base can only come from the tag and not from contact.
    UObject* attached = add("EngineTest.TestRecorder", {-300, 300, 500});
    writeField(attached, offsets::Actor::AttachTag, Name("Anchor"));
    beginPlayBase(attached);
    EXPECT_EQ(readField<UObject*>(attached, offsets::Actor::Base), anchor);

    // A decoration resting on the level floor keeps no base.
    UObject* crate = add("Engine.Decoration", {300, -300, 22}, 20, 20);
    writeBoolField(crate, offsets::Actor::bCollideWorld, true);
    beginPlayBase(crate);
    EXPECT_EQ(readField<UObject*>(crate, offsets::Actor::Base), nullptr);
    findBase(crate);
    EXPECT_EQ(readField<UObject*>(crate, offsets::Actor::Base), world.levelInfo);
}

} // namespace
} // namespace vc
