/*
 * Fixture for tests that call a pawn's native functions in the navigation level. SetUp starts the
 * engine, registers the recorders, leaves editor mode and then builds the level in the fixture's
 * own World; tests add pawns, write their fields and run natives through call().
 */
#pragma once

#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/natives/reachability.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/vm/startup.h"
#include "engine/world/physics.h"
#include "engine/world/world.h"
#include "tests/fixtures/event_recorder.h"
#include "tests/support/sandbox.h"
#include "tools/kit/reach_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace vc::test {

// The navigation test level (tools/kit/reach_map.h) in a fresh world, game
// mode, and the recorders of its classes.
class ReachWorld : public ::testing::Test {
protected:
    void SetUp() override {
        startEngine(kitGameDataDir().string());
        recordEventsOf({"ReachTestPawn", "ReachTestZone", "ReachTestItem", "MoveTestMover"});
        objects::setEditorMode(false);
        level = std::make_unique<ReachMap>(world);
    }
    // Editor mode is global state, so a test that turned it on must not pass it to the next.
    void TearDown() override { objects::setEditorMode(false); }

    // A walking ReachTestPawn (radius 17, height 39) at the place.
    UObject* pawn(const Vector& at, uint8_t physics = PhysicsMode::Walking) {
        UObject* p = level->add("EngineTest.ReachTestPawn", at);
        writeField(p, offsets::Actor::Physics, physics);
        return p;
    }
    // The value's type picks the overload. An int or double literal is ambiguous between bool and
    // float, so write true or 1.0f.
    static void set(UObject* actor, int64_t offset, bool value) { writeBoolField(actor, offset, value); }
    static void set(UObject* actor, int64_t offset, float value) { writeField(actor, offset, value); }
    static Vector at(const UObject* actor) { return readField<Vector>(actor, offsets::Actor::Location); }
    static Vector velocity(const UObject* actor) {
        return readField<Vector>(actor, offsets::Actor::Velocity);
    }
    // Stricter than ==: 0.0 and -0.0 differ here.
    static bool sameBits(const Vector& a, const Vector& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

    // Calls the pawn's native function by name with the setup given; its bool
    // or vector result.
    template <typename T, typename Setup> T call(UObject* on, const char* function, Setup setup) {
        ScriptCall call = ScriptCall::forFunction(on, on->objectClass->findFunction(Name(function)));
        EXPECT_TRUE(call.valid()) << function;
        setup(call);
        call.invoke();
        // Stays zero when the function has no return slot. Otherwise sizeof(T) raw bytes are
        // copied, so T must be trivially copyable and match the stored result.
        T value{};
        if (call.returnAddress()) std::memcpy(&value, call.returnAddress(), sizeof value);
        return value;
    }

    World world;
    // Declared after world, so it is destroyed first, while the world it was built on still
    // exists.
    std::unique_ptr<ReachMap> level;
};

} // namespace vc::test
