#pragma once

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/actor_relations.h"
#include "engine/world/physics.h"
#include "engine/world/world.h"
#include "tests/fixtures/event_recorder.h"
#include "tests/fixtures/test_map.h"
#include "tests/support/sandbox.h"
#include "tests/world/movement_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vc::test {

// A world for the physics tests: a room from -2000 to 2000 in x and y and 0
// to 1000 in z (floor at 0, all of it zone 1) plus the blocks given, and the
// recording classes of the physics events.
class PhysicsWorld : public MoveWorld {
protected:
    void SetUp() override {
        MoveWorld::SetUp();
        recordEventsOf({"PhysTestPawn", "PhysTestPlayer", "PhysTestActor", "PhysTestDeco"});
        build({});
    }

    // Rebuilds the level's model: the room and the blocks.
    void build(const std::vector<SolidBlock>& blocks) {
        map->setModel(inZone(roomWithBlocks({-2000, -2000, 0}, {2000, 2000, 1000}, 64, blocks), 1));
    }

    // A pawn-sized actor of the class at the place, its OldLocation there too.
    UObject* add(const char* cls, Vector at, float radius = 17, float height = 39) {
        UObject* actor = MoveWorld::add(cls, at, radius, height);
        writeField(actor, offsets::Actor::OldLocation, at);
        return actor;
    }

    // A pawn standing on the floor (its base the LevelInfo) at x, y, z above
    // the floor.
    UObject* standing(const char* cls, float x, float y, float floorZ = 0, float gap = 2.1f) {
        UObject* pawn = add(cls, {x, y, floorZ + 39 + gap});
        writeField<uint8_t>(pawn, offsets::Actor::Physics, PhysicsMode::Walking);
        setBase(pawn, world.levelInfo, false);
        return pawn;
    }

    static Vector location(const UObject* actor) {
        return readField<Vector>(actor, offsets::Actor::Location);
    }
    static Vector velocity(const UObject* actor) {
        return readField<Vector>(actor, offsets::Actor::Velocity);
    }
    static Rotator rotation(const UObject* actor) {
        return readField<Rotator>(actor, offsets::Actor::Rotation);
    }
    static uint8_t physics(const UObject* actor) {
        return readField<uint8_t>(actor, offsets::Actor::Physics);
    }

    static size_t count(const UObject* actor, const std::string& name) {
        size_t n = 0;
        for (const RecordedEvent& event : recordedEvents())
            n += event.on == actor && event.name == name;
        return n;
    }
};

} // namespace vc::test
