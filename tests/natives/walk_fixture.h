#pragma once

#include "engine/vm/script_call.h"
#include "engine/world/actor_relations.h"
#include "tests/world/map_fixture.h"

#include <cstring>
#include <memory>
#include <vector>

namespace vc::test {

// A loaded map: a room from -1000 to 1000 on every axis with a block from x
// 500 to 600 (y and z from -100 to 100), and a WalkTestActor at the origin
// calling the natives. Actors are spawned into the loaded world.
class WalkTest : public MapTest {
protected:
    void SetUp() override {
        MapTest::SetUp();
        recordEventsOf({"WalkTestActor", "SpawnTestActor"});
        TestMapBuilder& map = newMap("Walk", false);
        map.setModel(roomWithBlocks({-1000, -1000, -1000}, {1000, 1000, 1000}, 32,
                                    {boxBlock({500, -100, -100}, {600, 100, 100}, nullptr)}));
        write(map);
        world = std::make_unique<World>();
        ASSERT_TRUE(world->loadMap("Walk"));
        caller = spawn("EngineTest.WalkTestActor", {0, 0, 0});
        ASSERT_NE(caller, nullptr);
        recordedEvents().clear();
    }

    void TearDown() override {
        onRecordedEvent() = nullptr;
        world.reset();
    }

    // A colliding actor of the class at the place, in the hash.
    UObject* spawn(const char* path, Vector at, float radius = 20, float height = 40) {
        UObject* actor = world->spawnActor(cls(path), nullptr, Name(), at, Rotator{}, nullptr, true);
        if (!actor) return nullptr;
        writeField(actor, offsets::Actor::CollisionRadius, radius);
        writeField(actor, offsets::Actor::CollisionHeight, height);
        setCollisionFlags(actor, true, false, false);
        return actor;
    }

    // A finished call, kept for its return value.
    struct Call {
        ScriptCall made;
        Call(UObject* target, Name function) : made(ScriptCall::forEvent(target, function)) {}
    };

    // Runs the caller's function with the arguments the fill adds.
    template <typename Fill> std::unique_ptr<Call> call(const char* function, Fill fill) {
        auto done = std::make_unique<Call>(caller, Name(function));
        EXPECT_TRUE(done->made.valid()) << function;
        fill(done->made);
        done->made.invoke();
        return done;
    }
    std::unique_ptr<Call> call(const char* function) {
        return call(function, [](ScriptCall&) {});
    }
    static UObject* returnedObject(const std::unique_ptr<Call>& done) {
        UObject* value = nullptr;
        if (const uint8_t* at = done->made.returnAddress()) std::memcpy(&value, at, sizeof value);
        return value;
    }
    static bool returnedBool(const std::unique_ptr<Call>& done) {
        int32_t value = 0;
        if (const uint8_t* at = done->made.returnAddress()) std::memcpy(&value, at, sizeof value);
        return value != 0;
    }

    // The actors the loop visited (Record 'Visit'), then the record emptied.
    static std::vector<UObject*> visits(const char* event = "Visit") {
        std::vector<UObject*> seen;
        for (const RecordedEvent& recorded : recordedEvents())
            if (recorded.name == event) seen.push_back(recorded.other);
        return seen;
    }

    std::unique_ptr<World> world;
    UObject* caller = nullptr;
};

} // namespace vc::test
