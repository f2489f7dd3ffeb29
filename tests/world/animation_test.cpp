#include "engine/world/animation.h"

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/vm/startup.h"
#include "tests/fixtures/event_recorder.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vc {
namespace {

namespace A = offsets::Actor;

// A recorded event with the position the animation had at that moment.
struct Seen {
    std::string name;
    float frame = 0.0f;
};

class Animation : public ::testing::Test {
protected:
    void SetUp() override {
        startEngine(test::kitGameDataDir().string());
        test::recordEventsOf({"AnimTestActor"});
        UObject* package = objects::findOrCreatePackage(Name("AnimTests"));
        actor = objects::constructObject(objects::findClass("EngineTest.AnimTestActor"), package,
                                         Name("Anim1"), 0);
        ASSERT_NE(actor, nullptr);
        mesh = dynamic_cast<UMesh*>(
            objects::constructObject(objects::findClass("Engine.Mesh"), package, Name("TenFrames"), 0));
        ASSERT_NE(mesh, nullptr);
        // Ten frames at ten frames a second: one position unit a second at rate 1.
        MeshSequence run{Name("Run"), Name("Moving"), 0, 10, 10.0f, {}};
        MeshSequence step{
            Name("Step"), Name("Moving"), 0,
            10,           10.0f,          {{0.5f, Name("StepNotify")}, {0.55f, Name("NoSuchFunction")}}};
        MeshSequence busy{Name("Busy"), Name(), 0, 10, 10.0f, {}};
        for (int i = 1; i <= 6; ++i)
            busy.notifies.push_back({0.1f + 0.01f * float(i), Name("StepNotify")});
        MeshSequence pose{Name("Pose"), Name("Still"), 10, 1, 1.0f, {}};
        mesh->sequences = {run, step, busy, pose};
        writeField<UObject*>(actor, A::Mesh, mesh);
        test::onRecordedEvent() = [this](const test::RecordedEvent& e) {
            seen.push_back({e.name, get(A::AnimFrame)});
        };
    }

    float get(int64_t offset) const { return readField<float>(actor, offset); }
    void set(int64_t offset, float value) { writeField(actor, offset, value); }
    bool flag(int64_t offset) const { return readBoolField(actor, offset); }
    Name sequence() const { return Name::fromIndex(readField<uint32_t>(actor, A::AnimSequence)); }
    int count(const std::string& name) const {
        int n = 0;
        for (const Seen& s : seen)
            n += s.name == name;
        return n;
    }

    // Starts the state and runs its code up to its first wait.
    void enterState(const char* state) {
        actor->gotoState(Name(state), Name());
        actor->runStateCode();
    }
    int32_t latent() const { return actor->stateFrameData ? actor->stateFrameData->latentAction : 0; }
    // Polls every `delta` (advancing the animation first, as the actor tick
    // does) until the wait ends; the number of polls, or -1 after 100.
    int pollsUntilDone(float delta) {
        for (int polls = 1; polls <= 100; ++polls) {
            advanceAnimation(actor, delta);
            runLatentAction(actor, delta);
            if (latent() == 0) {
                actor->runStateCode();
                return polls;
            }
        }
        return -1;
    }
    template <typename T> T callScript(const char* function) {
        ScriptCall call = ScriptCall::forEvent(actor, Name(function));
        EXPECT_TRUE(call.valid()) << function;
        call.invoke();
        T value{};
        std::memcpy(&value, call.returnAddress(), sizeof value);
        return value;
    }

    UObject* actor = nullptr;
    UMesh* mesh = nullptr;
    std::vector<Seen> seen;
};

TEST_F(Animation, LoopEndsOnceAndWrapsOnTheNextTick) {
    playAnimation(actor, Name("Run"), true, 1.0f, -1.0f, 0.0f);
    // Nothing played before: the loop starts at its first frame without a tween.
    EXPECT_FLOAT_EQ(get(A::AnimFrame), 0.0001f);
    EXPECT_FLOAT_EQ(get(A::AnimLast), 0.9f);
    set(A::AnimFrame, 0.85f);
    advanceAnimation(actor, 0.1f);
    EXPECT_NEAR(get(A::AnimFrame), 0.95f, 1e-5);
    EXPECT_EQ(count("AnimEnd"), 1);
    advanceAnimation(actor, 0.1f);
    EXPECT_NEAR(get(A::AnimFrame), 0.05f, 1e-5);
    EXPECT_EQ(count("AnimEnd"), 1);
    EXPECT_FALSE(flag(A::bAnimFinished));
}

TEST_F(Animation, OneShotStopsAtItsLastFrame) {
    playAnimation(actor, Name("Run"), false, 1.0f, 0.0f, 0.0f);
    set(A::AnimFrame, 0.85f);
    advanceAnimation(actor, 0.1f);
    EXPECT_EQ(get(A::AnimFrame), get(A::AnimLast));
    EXPECT_TRUE(flag(A::bAnimFinished));
    EXPECT_EQ(get(A::AnimRate), 0.0f);
    advanceAnimation(actor, 0.1f);
    EXPECT_EQ(count("AnimEnd"), 1);
    EXPECT_EQ(get(A::AnimFrame), get(A::AnimLast));
}

TEST_F(Animation, NotifiesFireAtTheirPosition) {
    playAnimation(actor, Name("Step"), false, 1.0f, 0.0f, 0.0f);
    EXPECT_TRUE(flag(A::bAnimNotify));
    set(A::AnimFrame, 0.4f);
    advanceAnimation(actor, 0.2f);
    // The notify at 0.5 sees its own position; the one at 0.55 names no
    // function and is passed over; the rest of the step is played.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "StepNotify");
    EXPECT_FLOAT_EQ(seen[0].frame, 0.5f);
    EXPECT_NEAR(get(A::AnimFrame), 0.6f, 1e-5);

    // Six notifies inside one step: four passes a tick.
    seen.clear();
    playAnimation(actor, Name("Busy"), false, 1.0f, 0.0f, 0.0f);
    set(A::AnimFrame, 0.1f);
    advanceAnimation(actor, 0.1f);
    EXPECT_EQ(count("StepNotify"), 4);
    EXPECT_FLOAT_EQ(get(A::AnimFrame), 0.14f);
}

TEST_F(Animation, TweensAndRates) {
    // After a sequence at rate 2 the automatic tween goes at 2.
    playAnimation(actor, Name("Run"), false, 2.0f, 0.0f, 0.0f);
    EXPECT_EQ(get(A::OldAnimRate), 2.0f);
    playAnimation(actor, Name("Step"), false, 1.0f, -1.0f, 0.0f);
    EXPECT_FLOAT_EQ(get(A::TweenRate), 2.0f);
    EXPECT_FLOAT_EQ(get(A::AnimFrame), -0.1f);

    // After a held pose, ten frames tween in 0.025 s.
    playAnimation(actor, Name("Pose"), false, 1.0f, -1.0f, 0.0f);
    EXPECT_EQ(get(A::OldAnimRate), 0.0f);
    playAnimation(actor, Name("Run"), false, 1.0f, -1.0f, 0.0f);
    EXPECT_FLOAT_EQ(get(A::TweenRate), 4.0f);

    // A tween ending in a held pose finishes the animation.
    seen.clear();
    playAnimation(actor, Name("Pose"), false, 1.0f, 0.5f, 0.0f);
    EXPECT_EQ(get(A::AnimFrame), -1.0f);
    EXPECT_EQ(get(A::AnimRate), 0.0f);
    EXPECT_FLOAT_EQ(get(A::TweenRate), 2.0f);
    advanceAnimation(actor, 0.25f);
    EXPECT_FLOAT_EQ(get(A::AnimFrame), -0.5f);
    advanceAnimation(actor, 1.0f);
    EXPECT_EQ(get(A::AnimFrame), 0.0f);
    EXPECT_TRUE(flag(A::bAnimFinished));
    EXPECT_EQ(count("AnimEnd"), 1);

    // Without a tween time a pose tweens at 10.
    playAnimation(actor, Name("Pose"), false, 1.0f, -1.0f, 0.0f);
    EXPECT_EQ(get(A::AnimFrame), -1.0f);
    EXPECT_EQ(get(A::AnimRate), 0.0f);
    EXPECT_EQ(get(A::TweenRate), 10.0f);
}

TEST_F(Animation, RunningLoopOnlyChangesItsRate) {
    playAnimation(actor, Name("Run"), true, 1.0f, 0.0f, 0.0f);
    set(A::AnimFrame, 0.3f);
    set(A::TweenRate, 7.0f);
    playAnimation(actor, Name("Run"), true, 2.0f, 0.5f, 0.0f);
    EXPECT_EQ(get(A::AnimFrame), 0.3f);
    EXPECT_EQ(get(A::AnimRate), 2.0f);
    EXPECT_EQ(get(A::TweenRate), 7.0f);
    EXPECT_EQ(get(A::OldAnimRate), 2.0f);

    // The packed copy, with AnimLast negated while looping.
    const Plane sim = readField<Plane>(actor, A::SimAnim);
    EXPECT_FLOAT_EQ(sim.X, 3000.0f);
    EXPECT_FLOAT_EQ(sim.Y, 10000.0f);
    EXPECT_FLOAT_EQ(sim.Z, 7000.0f);
    EXPECT_FLOAT_EQ(sim.W, -9000.0f);
}

TEST_F(Animation, SpeedDrivenRate) {
    playAnimation(actor, Name("Run"), true, -0.01f, 0.0f, 0.5f);
    EXPECT_FLOAT_EQ(get(A::AnimRate), -0.01f);
    EXPECT_FLOAT_EQ(get(A::AnimMinRate), 0.5f);
    set(A::AnimFrame, 0.1f);
    writeField(actor, A::Velocity, Vector{300.0f, 0.0f, 0.0f});
    advanceAnimation(actor, 0.1f);
    EXPECT_NEAR(get(A::AnimFrame), 0.4f, 1e-5);
    writeField(actor, A::Velocity, Vector{});
    advanceAnimation(actor, 0.1f);
    EXPECT_NEAR(get(A::AnimFrame), 0.45f, 1e-5);
}

TEST_F(Animation, SequenceQueries) {
    EXPECT_TRUE(callScript<int32_t>("HasRun"));
    EXPECT_EQ(Name::fromIndex(callScript<uint32_t>("RunGroup")), Name("Moving"));
    MeshSequence copy;
    EXPECT_TRUE(meshSequence(mesh, Name("Step"), copy));
    EXPECT_EQ(copy.notifies.size(), 2u);
    EXPECT_FALSE(meshSequence(mesh, Name("Walk"), copy));

    // A texture where the mesh should be has no sequences.
    writeField<UObject*>(actor, A::Mesh,
                         objects::constructObject(objects::findClass("Engine.Texture"), nullptr, Name(), 0));
    EXPECT_FALSE(callScript<int32_t>("HasRun"));
    EXPECT_TRUE(Name::fromIndex(callScript<uint32_t>("RunGroup")).isNone());
    playAnimation(actor, Name("Run"), true, 1.0f, 0.0f, 0.0f);
    EXPECT_TRUE(sequence().isNone());
}

TEST_F(Animation, SleepEndsOnThePollNearestItsTime) {
    const struct {
        float seconds;
        float delta;
        int polls;
    } cases[] = {{1.0f, 0.25f, 4}, {0.0f, 0.25f, 1}, {-1.0f, 0.1f, 1}, {0.3f, 0.25f, 1}, {0.4f, 0.25f, 2}};
    for (const auto& c : cases) {
        seen.clear();
        writeField(actor, offsets::Actor::LatentFloat, 0.0f);
        *reinterpret_cast<float*>(actor->propertyValue(Name("SleepTime"), 0)) = c.seconds;
        enterState("Sleeping");
        ASSERT_EQ(latent(), LatentId::Sleep) << c.seconds;
        EXPECT_EQ(pollsUntilDone(c.delta), c.polls) << c.seconds;
        EXPECT_EQ(count("SleepDone"), 1) << c.seconds;
    }
}

TEST_F(Animation, LatentWaits) {
    // An id nobody polls ends at its first poll.
    actor->stateFrame().latentAction = 700;
    runLatentAction(actor, 0.1f);
    EXPECT_EQ(latent(), 0);

    // Not interpolating: the wait ends at the first poll.
    enterState("Interpolating");
    EXPECT_EQ(latent(), LatentId::FinishInterpolation);
    writeBoolField(actor, A::bInterpolating, true);
    runLatentAction(actor, 0.1f);
    EXPECT_EQ(latent(), LatentId::FinishInterpolation);
    writeBoolField(actor, A::bInterpolating, false);
    EXPECT_EQ(pollsUntilDone(0.1f), 1);
    EXPECT_EQ(count("InterpolationFinished"), 1);

    // FinishAnim on a loop ends the looping; the wait lasts to the sequence's end.
    playAnimation(actor, Name("Run"), true, 1.0f, 0.0f, 0.0f);
    set(A::AnimFrame, 0.3f);
    enterState("Finishing");
    EXPECT_FALSE(flag(A::bAnimLoop));
    EXPECT_EQ(latent(), LatentId::FinishAnim);
    EXPECT_EQ(pollsUntilDone(0.25f), 3); // 0.55, 0.8, then the end at 0.9
    EXPECT_EQ(get(A::AnimFrame), get(A::AnimLast));
    EXPECT_EQ(count("AnimEnd"), 1);
    EXPECT_EQ(count("AnimFinished"), 1);

    // A finished animation does not wait.
    enterState("Finishing");
    EXPECT_EQ(latent(), 0);
    EXPECT_EQ(count("AnimFinished"), 2);
}

} // namespace
} // namespace vc
