#pragma once

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/frame.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/natives/pawn_natives.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/vm/startup.h"
#include "engine/world/physics.h"
#include "engine/world/world.h"
#include "tests/fixtures/event_recorder.h"
#include "tests/support/sandbox.h"
#include "tools/kit/reach_map.h"
#include "tools/kit/test_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace vc::test {

// The pawn test level: a room from -2048 to 2048 in x and y and 0 to 1024 in
// z, floor at z 0; a pawn of radius 17 and height 39 stands at z 40.
//
//   lane y    feature
//   -1600     stairs rising along +x from x 40: steps 24 deep, 16 high, up to 128
//   -1000     a platform (x -400..40, top 128) with stairs falling along +x to 16
//       0     open floor
//     600     a pillar (x 200..232, y 590..610, z 0..200) with its -y side
//             blocked by a low block (x 120..180, y 530..560, z 0..30)
//    1000     the same pillar with both sides free
//    1600     a notch: low blocks (x 100..200, z 0..30) at y 1560..1580 and 1620..1640
//
// Zones: 1 the dry rest (dryZone), 2 water (waterZone) x 1000..2048, y -600..600,
// 3 low gravity (0, 0, -100) (floatZone) x -2048..-1000, y -600..600.
class PawnMap {
public:
    static constexpr float kStandZ = 40.0f;
    static constexpr float kRiseLane = -1600.0f;
    static constexpr float kFallLane = -1000.0f;
    static constexpr float kOpenLane = 0.0f;
    static constexpr float kBlockedLane = 600.0f;
    static constexpr float kFreeLane = 1000.0f;
    static constexpr float kNotchLane = 1600.0f;

    explicit PawnMap(World& w) : world(w), map("Pawns") {
        std::vector<SolidBlock> blocks;
        for (int i = 0; i < 8; ++i)
            blocks.push_back(boxBlock({40.0f + 24.0f * float(i), kRiseLane - 100, 0},
                                      {64.0f + 24.0f * float(i), kRiseLane + 100, 16.0f * float(i + 1)}));
        blocks.push_back(boxBlock({-400, kFallLane - 100, 0}, {40, kFallLane + 100, 128}));
        for (int i = 0; i < 7; ++i)
            blocks.push_back(
                boxBlock({40.0f + 24.0f * float(i), kFallLane - 100, 0},
                         {64.0f + 24.0f * float(i), kFallLane + 100, 112.0f - 16.0f * float(i)}));
        blocks.push_back(boxBlock({120, 530, 0}, {180, 560, 30}));
        blocks.push_back(boxBlock({200, 590, 0}, {232, 610, 200}));
        blocks.push_back(boxBlock({200, 990, 0}, {232, 1010, 200}));
        blocks.push_back(boxBlock({100, 1560, 0}, {200, 1580, 30}));
        blocks.push_back(boxBlock({100, 1620, 0}, {200, 1640, 30}));
        const BoxRoomModel room = roomWithBlocks({-2048, -2048, 0}, {2048, 2048, 1024}, 64, blocks);
        buildZoned(*map.model(), room, 1,
                   {{{1000, -600, 0}, {2048, 600, 1024}, 2}, {{-2048, -600, 0}, {-1000, 600, 1024}, 3}});
        dryZone = map.addActor("Engine.ZoneInfo");
        waterZone = map.addActor("Engine.ZoneInfo");
        floatZone = map.addActor("Engine.ZoneInfo");
        writeBoolField(waterZone, offsets::ZoneInfo::bWaterZone, true);
        writeField(floatZone, offsets::ZoneInfo::ZoneGravity, Vector{0, 0, -100});
        map.setZoneActor(1, dryZone);
        map.setZoneActor(2, waterZone);
        map.setZoneActor(3, floatZone);
        map.attachTo(world);
        world.firstTickIndex = 2;
    }

    // An actor of the class at the place, in the world's list and collision
    // hash, its regions known, not yet ticked in this step.
    UObject* add(const char* cls, const Vector& at, float radius = 17, float height = 39) {
        UObject* actor = map.addActor(world, cls, at, radius, height);
        world.collisionHash.addOrUpdateActor(actor);
        world.updateZone(actor, at, true);
        writeBoolField(actor, offsets::Actor::bTicked, world.tickParity == 0);
        return actor;
    }

    World& world;
    TestMapBuilder map;
    UObject* dryZone = nullptr;
    UObject* waterZone = nullptr;
    UObject* floatZone = nullptr;
};

// The pawn test level in a fresh world with the test classes recording.
class PawnWorld : public ::testing::Test {
protected:
    void SetUp() override {
        startEngine(kitGameDataDir().string());
        recordEventsOf({"TestBot", "TestPlayer", "ReachTestItem"});
        level = std::make_unique<PawnMap>(world);
    }

    // A TestBot (radius 17, height 39) with the physics given.
    UObject* bot(const Vector& at, uint8_t physics = PhysicsMode::Walking) {
        UObject* made = level->add("EngineTest.TestBot", at);
        writeField(made, offsets::Actor::Physics, physics);
        return made;
    }

    static void set(UObject* actor, int64_t offset, bool value) { writeBoolField(actor, offset, value); }
    static void set(UObject* actor, int64_t offset, float value) { writeField(actor, offset, value); }
    static void set(UObject* actor, int64_t offset, const Vector& value) { writeField(actor, offset, value); }
    static void set(UObject* actor, int64_t offset, UObject* value) { writeField(actor, offset, value); }
    static float floatOf(const UObject* actor, int64_t offset) { return readField<float>(actor, offset); }
    static Vector vectorOf(const UObject* actor, int64_t offset) { return readField<Vector>(actor, offset); }
    static UObject* objectOf(const UObject* actor, int64_t offset) {
        return readField<UObject*>(actor, offset);
    }
    static int32_t latentOf(UObject* actor) { return actor->stateFrame().latentAction; }

    // A finished call of the pawn's function (by name), kept for its result
    // and out values.
    struct Call {
        ScriptCall made;
        Call(UObject* on, const char* function)
            : made(ScriptCall::forFunction(on, on->objectClass->findFunction(Name(function)))) {}
        template <typename T> T result() const {
            T value{};
            if (const uint8_t* at = made.returnAddress()) std::memcpy(&value, at, sizeof value);
            return value;
        }
        template <typename T> T param(size_t index) const {
            T value{};
            if (const uint8_t* at = made.paramAddress(index)) std::memcpy(&value, at, sizeof value);
            return value;
        }
    };
    // Calls the function with the arguments the fill adds; every parameter
    // is passed (an optional one left out reads as its empty value).
    template <typename Fill> std::unique_ptr<Call> call(UObject* on, const char* function, Fill fill) {
        auto done = std::make_unique<Call>(on, function);
        EXPECT_TRUE(done->made.valid()) << function;
        fill(done->made);
        done->made.invoke();
        return done;
    }
    std::unique_ptr<Call> call(UObject* on, const char* function) {
        return call(on, function, [](ScriptCall&) {});
    }

    World world;
    std::unique_ptr<PawnMap> level;
};

} // namespace vc::test
