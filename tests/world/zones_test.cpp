/*
 * Tests how a world finds the zone and leaf of a point and how moving actors change zones. The
 * fixture builds a small three-plane tree by hand, gives each zone an actor and attaches the map
 * to a world. The tests then ask zoneAt for points, or call updateZone and compare the Region
 * fields with the recorded events. The event list and regionZones are shared by all tests and grow
 * in step, so they are cleared together before a new phase is checked.
 */
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "tests/fixtures/event_recorder.h"
#include "tests/support/sandbox.h"
#include "tools/kit/test_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vc {
namespace {

// A reference to the recorder's own list, so clearing test::recordedEvents() empties this one too.
std::vector<test::RecordedEvent>& zoneEvents = test::recordedEvents();

// The zone of the receiver's Region while each event ran.
std::vector<UObject*> regionZones;

// Three planes split the space: x > 0 is zone 1 (leaf 1); otherwise z > 100
// is zone 2 (leaf 2); below that, y > 0 is leaf 3 and the rest leaf 4, both
// of zone 3.
class Zones : public ::testing::Test {
protected:
    void SetUp() override {
        startEngine(test::kitGameDataDir().string());
        test::recordEventsOf({"TestZone", "TestRecorder", "TestBot"});
        regionZones.clear();
        // Reads Region while the event is still running, which shows whether it fires before or
        // after the new region is stored. Reading it after updateZone returns would only give the
        // final value.
        test::onRecordedEvent() = [](const test::RecordedEvent& event) {
            regionZones.push_back(readField<PointRegion>(event.on, offsets::Actor::Region).zone);
        };
        map = std::make_unique<test::TestMapBuilder>("Zoned");
        dry = map->addActor("EngineTest.TestZone");
        water = map->addActor("EngineTest.TestZone");
        deep = map->addActor("EngineTest.TestZone");
        UModel& model = *map->model();
        model.nodes.resize(3);
        model.nodes[0] = node({1, 0, 0, 0}, 1, -1, 1, 1);
        model.nodes[1] = node({0, 0, 1, 100}, 2, -1, 2, 2);
        model.nodes[2] = node({0, 1, 0, 0}, -1, -1, 3, 3);
        // node() fills only the front side, index 1. This node has no child behind it either, so
        // its back side needs a leaf and zone of its own. Sharing zone 3 with the front gives a
        // leaf change without a zone change.
        model.nodes[2].leaf[0] = 4;
        model.nodes[2].zone[0] = 3;
        map->setZoneActor(1, dry);
        map->setZoneActor(2, water);
        map->setZoneActor(3, deep);
        map->attachTo(world);
    }

    // A child index of -1 ends the walk on that side, and the leaf and zone of the side then hold
    // the answer. Index 0 is behind the plane, index 1 in front.
    static BspNode node(Plane plane, int32_t back, int32_t front, int32_t frontLeaf, uint8_t frontZone) {
        BspNode n;
        n.plane = plane;
        n.back = back;
        n.front = front;
        n.leaf[1] = frontLeaf;
        n.zone[1] = frontZone;
        return n;
    }

    // Sets only Location. The region stays unset until the test calls updateZone.
    UObject* place(const char* cls, Vector at) {
        UObject* actor = map->addActor(cls);
        writeField(actor, offsets::Actor::Location, at);
        return actor;
    }

    World world;
    std::unique_ptr<test::TestMapBuilder> map;
    UObject* dry = nullptr;
    UObject* water = nullptr;
    UObject* deep = nullptr;
};

TEST_F(Zones, PointsFindTheirZone) {
    struct Case {
        Vector point;
        UObject* zone;
        int32_t leaf;
        uint8_t number;
    };
    const Case cases[] = {
        {{10, 0, 0}, dry, 1, 1},
        {{-10, 5, 200}, water, 2, 2},
        {{-10, 5, 0}, deep, 3, 3},
        // On a plane is behind it: x = 0 and then y = 0 both go back.
        {{0, 0, 0}, deep, 4, 3},
    };
    for (const Case& c : cases) {
        // Starts at 7, a value no case expects, so an output that was not written fails the check.
        int32_t leaf = 7;
        uint8_t number = 7;
        EXPECT_EQ(world.zoneAt(c.point, &leaf, &number), c.zone);
        EXPECT_EQ(leaf, c.leaf);
        EXPECT_EQ(number, c.number);
    }
}

TEST_F(Zones, MissingZoneActorsAndDamagedTreesGiveTheLevelInfo) {
    // The world walks these same nodes, so edits made after attachTo take effect at the next
    // zoneAt.
    UModel& model = *map->model();
    int32_t leaf = 0;
    uint8_t number = 0;
    // A zone number past the table, and a table entry without actor.
    model.nodes[0].zone[1] = 200;
    EXPECT_EQ(world.zoneAt({10, 0, 0}, &leaf, &number), world.levelInfo);
    EXPECT_EQ(number, 200);
    // Only the actor lookup falls back here: the walk still ends in leaf 1.
    model.nodes[0].zone[1] = 9;
    EXPECT_EQ(world.zoneAt({10, 0, 0}, &leaf, &number), world.levelInfo);
    EXPECT_EQ(leaf, 1);
    // A tree that loops, or names a child past the node array, never reaches a leaf.
    for (int32_t back : {0, 3, 1000000}) {
        // The point has x = -10, so the walk goes behind node 0 and follows this index. 0 leads
        // back to node 0 itself, and 3 is the first index past the three nodes.
        model.nodes[0].back = back;
        EXPECT_EQ(world.zoneAt({-10, 0, 0}, &leaf, &number), world.levelInfo) << back;
        EXPECT_EQ(leaf, -1);
        EXPECT_EQ(number, 0);
    }
    world.level->model = nullptr;
    EXPECT_EQ(world.zoneAt({10, 0, 0}), world.levelInfo);
}

TEST_F(Zones, ZoneChangesRaiseEventsInOrder) {
    UObject* actor = place("EngineTest.TestRecorder", {-10, 5, 0});
    // No old zone actor: no ActorLeaving.
    world.updateZone(actor, {-10, 5, 0}, false);
    // An assertion, not an expectation: the lines below index the list and must not run when it is
    // shorter.
    ASSERT_EQ(zoneEvents.size(), 2u);
    EXPECT_EQ(zoneEvents[0].name, "ZoneChange");
    EXPECT_EQ(zoneEvents[1].name, "ActorEntered");
    EXPECT_EQ(zoneEvents[1].on, deep);
    test::recordedEvents().clear();
    regionZones.clear();

    // Another leaf of the same zone: leaf and number change, no zoneEvents.
    world.updateZone(actor, {-10, -5, 0}, false);
    EXPECT_TRUE(zoneEvents.empty());
    PointRegion region = readField<PointRegion>(actor, offsets::Actor::Region);
    EXPECT_EQ(region.zone, deep);
    EXPECT_EQ(region.leaf, 4);

    world.updateZone(actor, {10, 0, 0}, false);
    ASSERT_EQ(zoneEvents.size(), 3u);
    EXPECT_EQ(zoneEvents[0].name, "ActorLeaving");
    EXPECT_EQ(zoneEvents[0].on, deep);
    EXPECT_EQ(zoneEvents[0].other, actor);
    EXPECT_EQ(zoneEvents[1].name, "ZoneChange");
    EXPECT_EQ(zoneEvents[1].on, actor);
    EXPECT_EQ(zoneEvents[1].other, dry);
    // Entry 1 belongs to ZoneChange. The actor's Region still names the old zone then, so script
    // can compare it with the new zone passed as the event's argument.
    EXPECT_EQ(regionZones[1], deep);
    EXPECT_EQ(zoneEvents[2].name, "ActorEntered");
    EXPECT_EQ(zoneEvents[2].on, dry);
    region = readField<PointRegion>(actor, offsets::Actor::Region);
    EXPECT_EQ(region.zone, dry);
    EXPECT_EQ(region.leaf, 1);
    EXPECT_EQ(region.zoneNumber, 1);

    // The point lies in zone 1, yet the level info stays its own zone with leaf -1.
    world.updateZone(world.levelInfo, {10, 0, 0}, false);
    region = readField<PointRegion>(world.levelInfo, offsets::Actor::Region);
    EXPECT_EQ(region.zone, world.levelInfo);
    EXPECT_EQ(region.leaf, -1);
}

TEST_F(Zones, PawnRegionsFootAndHead) {
    UObject* pawn = place("EngineTest.TestBot", {-10, 5, 50});
    ASSERT_TRUE(readBoolField(pawn, offsets::Actor::bIsPawn));
    writeField(pawn, offsets::Actor::CollisionHeight, 40.0f);
    writeField(pawn, offsets::Pawn::EyeHeight, 20.0f);
    // The last argument makes the update silent, so the first regions are set without events. Body
    // at 50 and eyes at 50 + 20 = 70 are both below the plane at z = 100.
    world.updateZone(pawn, {-10, 5, 50}, true);
    EXPECT_TRUE(zoneEvents.empty());
    EXPECT_EQ(readField<PointRegion>(pawn, offsets::Actor::Region).zone, deep);
    EXPECT_EQ(readField<PointRegion>(pawn, offsets::Pawn::FootRegion).zone, deep);
    EXPECT_EQ(readField<PointRegion>(pawn, offsets::Pawn::HeadRegion).zone, deep);

    // Eyes in the water, feet and body not.
    writeField(pawn, offsets::Actor::Location, Vector{-10, 5, 90});
    // The eyes are now at 90 + 20 = 110, above z = 100, while the body at 90 stays below. Only the
    // head changes zone, hence a single event.
    world.updateZone(pawn, {-10, 5, 90}, false);
    ASSERT_EQ(zoneEvents.size(), 1u);
    EXPECT_EQ(zoneEvents[0].name, "HeadZoneChange");
    EXPECT_EQ(zoneEvents[0].other, water);
    EXPECT_EQ(readField<PointRegion>(pawn, offsets::Pawn::HeadRegion).leaf, 2);

    // Silent: all three regions follow, nothing is raised.
    test::recordedEvents().clear();
    regionZones.clear();
    // At x = 10 the first plane alone decides, so body, feet and head land in zone 1 whatever
    // their height.
    writeField(pawn, offsets::Actor::Location, Vector{10, 0, 50});
    world.updateZone(pawn, {10, 0, 50}, true);
    EXPECT_TRUE(zoneEvents.empty());
    EXPECT_EQ(readField<PointRegion>(pawn, offsets::Actor::Region).zone, dry);
    EXPECT_EQ(readField<PointRegion>(pawn, offsets::Pawn::FootRegion).zone, dry);
    EXPECT_EQ(readField<PointRegion>(pawn, offsets::Pawn::HeadRegion).zone, dry);
}

} // namespace
} // namespace vc
