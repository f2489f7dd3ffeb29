#pragma once

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/actor_relations.h"
#include "engine/world/world.h"
#include "tests/fixtures/event_recorder.h"
#include "tests/fixtures/test_map.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vc::test {

// A room from -1000 to 1000 on every axis with a wall block from x 500 to
// 600 (y and z from -200 to 200), whose zone is a TestZone; the kit's moving
// test classes record their events.
class MoveWorld : public ::testing::Test {
protected:
    void SetUp() override {
        startEngine(kitGameDataDir().string());
        recordEventsOf({"MoveTestPawn", "MoveTestMover", "MoveTestDecoration", "SpawnTestActor",
                        "TestRecorder", "TestZone"});
        map = std::make_unique<TestMapBuilder>("Moving");
        map->setModel(roomWithBlocks({-1000, -1000, -1000}, {1000, 1000, 1000}, 32,
                                     {boxBlock({500, -200, -200}, {600, 200, 200})}));
        map->attachTo(world);
    }

    // An actor of the class at the place, in the hash, its zone already known.
    UObject* add(const char* cls, Vector at, float radius = 20, float height = 40) {
        UObject* actor = map->addActor(world, cls, at, radius, height);
        world.collisionHash.addOrUpdateActor(actor);
        world.updateZone(actor, at, true);
        return actor;
    }
    UObject* pawn(Vector at) { return add("EngineTest.MoveTestPawn", at); }
    // A recorder that collides with actors, so that moves touch it.
    UObject* touchRecorder(Vector at) {
        UObject* actor = add("EngineTest.TestRecorder", at);
        writeBoolField(actor, offsets::Actor::bCollideActors, true);
        world.collisionHash.addOrUpdateActor(actor);
        return actor;
    }

    // A movable mover whose brush is a box of the half size.
    UObject* mover(Vector at, Vector halfSize) {
        auto* model = dynamic_cast<UModel*>(
            objects::constructObject(objects::findClass("Engine.Model"), nullptr, Name(), 0));
        brushBox(halfSize).buildInto(*model);
        UObject* actor = add("EngineTest.MoveTestMover", at);
        writeField<UObject*>(actor, offsets::Actor::Brush, model);
        world.collisionHash.addOrUpdateActor(actor);
        return actor;
    }

    static Vector where(const UObject* actor) { return readField<Vector>(actor, offsets::Actor::Location); }
    static Rotator turned(const UObject* actor) {
        return readField<Rotator>(actor, offsets::Actor::Rotation);
    }
    static void blocking(UObject* actor, bool blockActors, bool blockPlayers) {
        writeBoolField(actor, offsets::Actor::bBlockActors, blockActors);
        writeBoolField(actor, offsets::Actor::bBlockPlayers, blockPlayers);
    }
    static UObject* touching(const UObject* actor, int slot) {
        return readField<UObject*>(actor, offsets::Actor::Touching, slot);
    }

    // The recorded events as "Name:on>other" lines, the actors by tag letters.
    std::vector<std::string> eventLines(const std::vector<std::pair<UObject*, std::string>>& names) const {
        auto nameOf = [&](const UObject* actor) -> std::string {
            if (!actor) return "-";
            for (const auto& [known, text] : names)
                if (known == actor) return text;
            return "?";
        };
        std::vector<std::string> lines;
        for (const RecordedEvent& event : recordedEvents())
            lines.push_back(event.name + ":" + nameOf(event.on) + ">" + nameOf(event.other));
        return lines;
    }

    World world;
    std::unique_ptr<TestMapBuilder> map;
};

} // namespace vc::test
