/*
 * Drives World::tick with chosen time steps and checks what reaches the actors. The recorder
 * classes log their script events into one shared list, and the tests compare that list and the
 * fields left on actors and level info with the expected ones. Covered are the clock, the order of
 * the pass over the actors, pausing, map switches, timers, state code, pawn and player steps, and
 * the view of the local player. A new actor must carry the not-yet-ticked mark for the world's
 * current parity, or the first pass would take it as done. The last fixture repeats the idea on a
 * physics world to see movement.
 */
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "tests/fixtures/event_recorder.h"
#include "tests/support/sandbox.h"
#include "tests/world/physics_fixture.h"
#include "tools/kit/test_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vc {
namespace {

// A reference to the recorder's own list, so clearing it here empties what later events are
// appended to.
std::vector<test::RecordedEvent>& tickEvents = test::recordedEvents();

class WorldTick : public ::testing::Test {
protected:
    void SetUp() override {
        startEngine(test::kitGameDataDir().string());
        test::recordEventsOf(
            {"TestRecorder", "TickTestPawn", "TickTestPlayer", "TestPlayer", "AnimTestActor"});
        map = std::make_unique<test::TestMapBuilder>("Ticking");
        map->attachTo(world);
        // The level info and the default brush hold slots 0 and 1; the pass over the actors starts
        // behind them.
        world.firstTickIndex = 2;
    }

    // Appends to the world's list, so the order of the calls is the order in which the pass meets
    // the actors; the owner test depends on that.
    UObject* add(const char* cls) {
        UObject* actor = map->addActor(cls);
        // Not yet ticked in this step, as spawning leaves it.
        writeBoolField(actor, offsets::Actor::bTicked, world.tickParity == 0);
        world.actors.push_back(actor);
        return actor;
    }

    // The local player: a player pawn whose Player is a viewport.
    UObject* addLocalPlayer(const char* cls) {
        UObject* player = add(cls);
        UObject* viewport =
            objects::constructObject(objects::findClass("Engine.Viewport"), nullptr, Name(), 0);
        writeField(player, offsets::PlayerPawn::Player, viewport);
        // Played here, not for a remote machine.
        writeField<uint8_t>(player, offsets::Actor::RemoteRole, 0);
        // A later call replaces the local player, while the earlier one stays in the actor list as
        // an ordinary actor.
        world.localPlayer = player;
        return player;
    }

    // The delta of each Tick the actor got.
    std::vector<float> ticksOf(const UObject* actor) const {
        // Events of other actors and other names are skipped, so the size of the result is also
        // the number of ticks the actor got.
        std::vector<float> deltas;
        for (const test::RecordedEvent& event : tickEvents)
            if (event.on == actor && event.name == "Tick") deltas.push_back(event.value);
        return deltas;
    }

    World world;
    std::unique_ptr<test::TestMapBuilder> map;
};

TEST_F(WorldTick, ShortStepsCarryTheirTime) {
    UObject* actor = add("EngineTest.TestRecorder");
    world.tick(0.002f);
    world.tick(0.002f);
    // Two calls add up to 0.004 s, still too short for a step: no event is raised and the clock
    // stands still.
    EXPECT_TRUE(tickEvents.empty());
    EXPECT_EQ(world.levelTime, 0.0f);
    // The carried 0.004 s and this 0.002 s make 0.006 s, which is enough; the actor gets the whole
    // sum in one Tick and the carry returns to zero.
    world.tick(0.002f);
    ASSERT_EQ(ticksOf(actor).size(), 1u);
    EXPECT_NEAR(ticksOf(actor)[0], 0.006f, 1e-6f);
    EXPECT_NEAR(world.levelTime, 0.006f, 1e-6f);
    EXPECT_EQ(world.timeCarry, 0.0f);
    EXPECT_EQ(readField<float>(world.levelInfo, offsets::LevelInfo::TimeSeconds), world.levelTime);
    EXPECT_GE(readField<int32_t>(world.levelInfo, offsets::LevelInfo::Year), 2000);
}

TEST_F(WorldTick, DilationScalesTheClockAndActorsAndTheActorDeltaIsCapped) {
    UObject* actor = add("EngineTest.TestRecorder");
    // The clock and the actors are checked apart because the cap applies to the actor delta alone.
    struct Case {
        float dilation;
        float frame;
        float clock;
        float actorDelta;
    };
    // A frame of 1 s moves the clock by 1 s but the actor by 0.4. Dilation 2 turns 0.1 s into 0.2
    // for both. Zero and negative dilation count as 1, so time neither stops nor runs backwards.
    const Case cases[] = {{1.0f, 1.0f, 1.0f, 0.4f},
                          {2.0f, 0.1f, 0.2f, 0.2f},
                          {0.0f, 0.1f, 0.1f, 0.1f},
                          {-1.0f, 0.1f, 0.1f, 0.1f}};
    for (const Case& c : cases) {
        tickEvents.clear();
        writeField(world.levelInfo, offsets::LevelInfo::TimeDilation, c.dilation);
        // The clock keeps running from case to case, so its advance is measured instead of its
        // value.
        const float before = world.levelTime;
        world.tick(c.frame);
        EXPECT_NEAR(world.levelTime - before, c.clock, 1e-5f) << c.dilation;
        ASSERT_EQ(ticksOf(actor).size(), 1u) << c.dilation;
        EXPECT_NEAR(ticksOf(actor)[0], c.actorDelta, 1e-6f) << c.dilation;
    }
}

TEST_F(WorldTick, OwnersTickFirstUnlessDead) {
    UObject* owned = add("EngineTest.TestRecorder");
    UObject* owner = add("EngineTest.TestRecorder");
    // The owned actor comes first in the list, so it has to be put off until its owner has ticked.
    writeField(owned, offsets::Actor::Owner, owner);
    world.tick(0.1f);
    EXPECT_EQ(ticksOf(owner).size(), 1u);
    EXPECT_EQ(ticksOf(owned).size(), 1u);
    ASSERT_EQ(tickEvents.size(), 2u);
    EXPECT_EQ(tickEvents[0].on, owner);
    EXPECT_TRUE(world.deferredActors.empty() || world.deferredActors == std::vector<UObject*>{});

    tickEvents.clear();
    // The Owner field still points at the dead actor. An owned actor that went on waiting for it
    // would not tick again.
    writeBoolField(owner, offsets::Actor::bDeleteMe, true);
    objects::markPendingKill(owner);
    world.tick(0.1f);
    ASSERT_EQ(tickEvents.size(), 1u);
    EXPECT_EQ(tickEvents[0].on, owned);
}

TEST_F(WorldTick, ActorsSpawnedDuringThePassTickOnce) {
    UObject* first = add("EngineTest.TestRecorder");
    UObject* born = nullptr;
    // Spawns from within the first actor's Tick, while the pass is running. The test on born keeps
    // it to a single spawn.
    test::onRecordedEvent() = [&](const test::RecordedEvent& event) {
        if (!born && event.on == first && event.name == "Tick")
            born = world.spawnActor(objects::findClass("EngineTest.TestRecorder"));
    };
    world.tick(0.1f);
    ASSERT_NE(born, nullptr);
    // The new actor lands behind the running pass, which still reaches it. Two ticks would mean
    // that its mark did not match the parity of this step, none that the pass used the old list
    // size.
    EXPECT_EQ(ticksOf(born).size(), 1u);
    EXPECT_EQ(ticksOf(first).size(), 1u);
}

TEST_F(WorldTick, PausedWorldsServeTheLocalPlayerAndAlwaysTickActors) {
    UObject* player = addLocalPlayer("EngineTest.TickTestPlayer");
    UObject* always = add("EngineTest.TestRecorder");
    UObject* still = add("EngineTest.TestRecorder");
    writeBoolField(always, offsets::Actor::bAlwaysTick, true);
    // The timer's period is shorter than the step, so it would fire and move the counter if the
    // pause did not hold this actor back.
    writeField(still, offsets::Actor::TimerRate, 0.05f);
    // Looked up by name, since aForward is found through the player's class and not through the
    // fixed offsets.
    const int64_t forward = player->objectClass->propertyOffset("aForward");
    ASSERT_GE(forward, 0);
    std::vector<float> hookDeltas;
    // Stands in for the input devices: it records the delta it is given and sets an axis, so the
    // test can see whether the tick clears that axis again.
    world.inputHook = [&](UObject* pawn, float delta) {
        EXPECT_EQ(pawn, player);
        hookDeltas.push_back(delta);
        writeField(pawn, forward, 1.0f);
    };
    writeField(world.levelInfo, offsets::LevelInfo::Pauser, std::string("Bob"));
    world.tick(0.1f);
    EXPECT_TRUE(world.paused);
    EXPECT_EQ(hookDeltas, std::vector<float>{0.1f});
    // In a paused step the player gets its input and nothing else, neither PlayerTick nor the eye
    // height update.
    EXPECT_EQ(test::recordedNamesOn(player), std::vector<std::string>{"PlayerInput"});
    // The hook wrote 1 and the tick put the axis back to 0, so input from one step does not carry
    // over to the next.
    EXPECT_EQ(readField<float>(player, forward), 0.0f);
    EXPECT_EQ(ticksOf(always).size(), 1u);
    EXPECT_TRUE(test::recordedNamesOn(still).empty());
    EXPECT_EQ(readField<float>(still, offsets::Actor::TimerCounter), 0.0f);

    // Unpaused, the local player gets its input twice around its tickEvents.
    tickEvents.clear();
    hookDeltas.clear();
    writeField(world.levelInfo, offsets::LevelInfo::Pauser, std::string());
    world.tick(0.1f);
    // The second call comes with a delta of -1, which sets it apart from the one that brings the
    // step's real time.
    EXPECT_EQ(hookDeltas, (std::vector<float>{0.1f, -1.0f}));
    EXPECT_EQ(test::recordedNamesOn(player),
              (std::vector<std::string>{"PlayerInput", "PlayerTick", "UpdateEyeHeight"}));
}

TEST_F(WorldTick, ServersSwitchMapsWhenTheCountdownEnds) {
    for (NetMode mode :
         {NetMode::Standalone, NetMode::Client, NetMode::ListenServer, NetMode::DedicatedServer}) {
        // The same world serves the four modes, so the travel fields, the URL and the countdown
        // are set back before each run.
        world.netMode = mode;
        world.travelPending = false;
        world.travelType = -1;
        writeField(world.levelInfo, offsets::LevelInfo::NextURL, std::string("Next?Game=X"));
        writeField(world.levelInfo, offsets::LevelInfo::NextSwitchCountdown, 0.5f);
        writeBoolField(world.levelInfo, offsets::LevelInfo::bNextItems, true);
        // The countdown runs on real time, not on dilated time.
        writeField(world.levelInfo, offsets::LevelInfo::TimeDilation, 4.0f);
        // 0.5 - 0.3 leaves 0.2 and no travel yet. With dilated time the step would count as 1.2 s
        // and end the countdown here.
        world.tick(0.3f);
        EXPECT_FALSE(world.travelPending);
        // 0.2 - 0.3 falls below zero, so a server asks for the travel in this step.
        world.tick(0.3f);
        const bool server = mode == NetMode::ListenServer || mode == NetMode::DedicatedServer;
        EXPECT_EQ(world.travelPending, server) << int(mode);
        if (server) {
            EXPECT_EQ(world.travelURL, "Next?Game=X");
            EXPECT_EQ(world.travelType, 2);
            EXPECT_TRUE(world.travelItems);
            EXPECT_EQ(readField<std::string>(world.levelInfo, offsets::LevelInfo::NextURL), "");
        } else {
            // Outside the server modes the countdown does not even run: it still has its starting
            // value after two steps.
            EXPECT_EQ(readField<float>(world.levelInfo, offsets::LevelInfo::NextSwitchCountdown), 0.5f);
        }
    }
}

TEST_F(WorldTick, TimersRaiseOnceAndKeepTheRemainder) {
    UObject* once = add("EngineTest.TestRecorder");
    UObject* looping = add("EngineTest.TestRecorder");
    for (UObject* actor : {once, looping})
        writeField(actor, offsets::Actor::TimerRate, 0.1f);
    writeBoolField(looping, offsets::Actor::bTimerLoop, true);
    // Three periods of 0.1 fit into 0.35 s, yet a single Timer event is raised; the counter keeps
    // 0.35 - 3 * 0.1 = 0.05. The step stays below the 0.4 cap on actor time.
    world.tick(0.35f);
    for (UObject* actor : {once, looping}) {
        EXPECT_EQ(test::recordedNamesOn(actor), (std::vector<std::string>{"Tick", "Timer"}));
        EXPECT_NEAR(readField<float>(actor, offsets::Actor::TimerCounter), 0.05f, 1e-6f);
    }
    // A one-shot timer is switched off by zeroing its rate, while the looping one keeps it.
    EXPECT_EQ(readField<float>(once, offsets::Actor::TimerRate), 0.0f);
    EXPECT_EQ(readField<float>(looping, offsets::Actor::TimerRate), 0.1f);
}

TEST_F(WorldTick, ExtremeTimerRatesStayDefined) {
    UObject* tiny = add("EngineTest.TestRecorder");
    UObject* nan = add("EngineTest.TestRecorder");
    // About 1e29 periods fit into one step. That count does not fit an integer, and taking the
    // rate off 0.1 again and again would not change the float at all, so such a loop would not
    // end.
    writeField(tiny, offsets::Actor::TimerRate, 1e-30f);
    writeBoolField(tiny, offsets::Actor::bTimerLoop, true);
    writeField(nan, offsets::Actor::TimerRate, std::numeric_limits<float>::quiet_NaN());
    writeField(nan, offsets::Actor::TimerCounter, 0.25f);
    world.tick(0.1f);
    EXPECT_EQ(test::recordedNamesOn(tiny), (std::vector<std::string>{"Tick", "Timer"}));
    const float left = readField<float>(tiny, offsets::Actor::TimerCounter);
    // The remainder must be smaller than the rate, even for a rate this small.
    EXPECT_TRUE(left >= 0.0f && left < 1e-30f);
    EXPECT_EQ(test::recordedNamesOn(nan), std::vector<std::string>{"Tick"});
    // Comparisons with NaN are false, so a rate that is not a number must neither raise the event
    // nor spoil the counter.
    EXPECT_EQ(readField<float>(nan, offsets::Actor::TimerCounter), 0.25f);
}

TEST_F(WorldTick, StateCodeWaitsOnItsLatentActionUnderAuthority) {
    UObject* sleeper = add("EngineTest.AnimTestActor");
    UObject* proxy = add("EngineTest.AnimTestActor");
    writeField<uint8_t>(proxy, offsets::Actor::Role, 2);
    for (UObject* actor : {sleeper, proxy}) {
        *reinterpret_cast<float*>(actor->propertyValue(Name("SleepTime"), 0)) = 1.0f;
        // Both actors enter the same state with the same sleep time and differ in Role alone, so a
        // difference in their events comes from the role.
        actor->gotoState(Name("Sleeping"), Name());
    }
    world.tick(0.25f);
    EXPECT_EQ(test::recordedNamesOn(sleeper), std::vector<std::string>{"SleepStart"});
    // Together these steps give 0.75 s of the 1 s sleep. The step that started the sleep does not
    // count towards it.
    for (int step = 0; step < 3; ++step)
        world.tick(0.25f);
    EXPECT_EQ(test::recordedNamesOn(sleeper), std::vector<std::string>{"SleepStart"});
    // The fourth step after the start completes 4 * 0.25 = 1 s, and the state code goes on in this
    // same step.
    world.tick(0.25f);
    EXPECT_EQ(test::recordedNamesOn(sleeper), (std::vector<std::string>{"SleepStart", "SleepDone"}));
    // A simulated proxy runs no state code outside a simulated state.
    EXPECT_TRUE(test::recordedNamesOn(proxy).empty());
}

TEST_F(WorldTick, AnEndingLifeSpanExpiresAndDestroys) {
    UObject* actor = add("EngineTest.TestRecorder");
    writeField(actor, offsets::Actor::LifeSpan, 0.0001f);
    world.tick(0.01f);
    // The order matters: the actor still gets its Tick in the step that ends its life, then
    // Expired, and Destroyed last.
    EXPECT_EQ(test::recordedNamesOn(actor), (std::vector<std::string>{"Tick", "Expired", "Destroyed"}));
    EXPECT_TRUE(actor->pendingKill);
}

TEST_F(WorldTick, SimulatedPlayersFallWithHalfTheZoneGravity) {
    UObject* pawn = add("EngineTest.TickTestPlayer");
    writeField<uint8_t>(pawn, offsets::Actor::Role, 2);
    writeBoolField(pawn, offsets::Pawn::bCanFly, false);
    writeField(pawn, offsets::Actor::Region, PointRegion{world.levelInfo, -1, 0});
    writeField(world.levelInfo, offsets::ZoneInfo::ZoneGravity, Vector{0, 0, -1000});
    world.tick(0.1f);
    // Half of the gravity over 0.1 s is 0.5 * -1000 * 0.1 = -50. The first step from rest ends at
    // -170, that is 120 further down than this share alone.
    EXPECT_NEAR(readField<Vector>(pawn, offsets::Actor::Velocity).Z, -170.0f, 1e-3f);
    world.tick(0.1f);
    // From now on a step adds just its share: -170 - 50 = -220.
    EXPECT_NEAR(readField<Vector>(pawn, offsets::Actor::Velocity).Z, -220.0f, 1e-3f);
    // A simulated proxy gets Tick, not the player tickEvents.
    EXPECT_EQ(test::recordedNamesOn(pawn), (std::vector<std::string>{"Tick", "Tick"}));
}

TEST_F(WorldTick, PawnTimersAndEyeHeight) {
    UObject* pawn = add("EngineTest.TickTestPawn");
    // 0.15 s outlasts the first step with 0.05 left and runs out in the second, whereas the speech
    // time of 0.05 already ends in the first.
    writeField(pawn, offsets::Pawn::PainTime, 0.15f);
    writeField(pawn, offsets::Pawn::SpeechTime, 0.05f);
    // Long enough to outlast both steps, so its running out cannot add to the exact event lists
    // below.
    writeField(pawn, offsets::Pawn::SightCounter, 1.0f);
    world.tick(0.1f);
    EXPECT_EQ(test::recordedNamesOn(pawn), (std::vector<std::string>{"Tick", "SpeechTimer"}));
    // The time is set to exactly 0 instead of going negative, and at 0 the timer rests: the second
    // step raises no further SpeechTimer.
    EXPECT_EQ(readField<float>(pawn, offsets::Pawn::SpeechTime), 0.0f);
    tickEvents.clear();
    world.tick(0.1f);
    EXPECT_EQ(test::recordedNamesOn(pawn), (std::vector<std::string>{"Tick", "PainTimer"}));
}

// bIsPawn is an editable flag any actor may carry; the pawn step writes pawn
// properties, which in another class's layout are other properties (here the
// game's AdminPassword text).
TEST_F(WorldTick, OnlyPawnsGetThePawnStep) {
    UObject* game = add("EngineTest.TestGame");
    const int64_t password = game->objectClass->propertyOffset("AdminPassword");
    ASSERT_GE(password, 0);
    // With the next check this proves that the place of SightCounter in a pawn lies inside the
    // bytes of this string. If the layouts moved apart, the test would pass without testing
    // anything.
    ASSERT_LE(password, offsets::Pawn::SightCounter);
    ASSERT_GT(password + int64_t(sizeof(std::string)), offsets::Pawn::SightCounter);
    writeField(game, password, std::string("a password long enough to live on the heap"));
    writeField<uint8_t>(game, offsets::Actor::Role, 4);
    writeField<uint8_t>(game, offsets::Actor::RemoteRole, 0);
    writeBoolField(game, offsets::Actor::bIsPawn, true);
    uint8_t before[sizeof(std::string)];
    // Takes the raw bytes, because comparing the text would follow the string's heap pointer,
    // which may be the very thing that was overwritten.
    std::memcpy(before, game->values + password, sizeof before);
    world.tick(0.1f);
    const bool intact = std::memcmp(before, game->values + password, sizeof before) == 0;
    EXPECT_TRUE(intact);
    // Put the text back so that the map's teardown does not crash as well.
    if (!intact) std::memcpy(game->values + password, before, sizeof before);
}

// While paused, an always-ticking actor whose owner does not tick waits in
// vain; it must not pile up on the list of waiting actors step after step.
TEST_F(WorldTick, PausedStepsDoNotPileUpWaitingActors) {
    UObject* owner = add("EngineTest.TestRecorder");
    UObject* owned = add("EngineTest.TestRecorder");
    writeField(owned, offsets::Actor::Owner, owner);
    writeBoolField(owned, offsets::Actor::bAlwaysTick, true);
    writeField(world.levelInfo, offsets::LevelInfo::Pauser, std::string("Bob"));
    for (int step = 0; step < 100; ++step)
        world.tick(0.1f);
    // One waiting entry may remain from the last step; a hundred would mean that the steps keep
    // adding the same actor.
    EXPECT_LE(world.deferredActors.size(), 1u);
}

TEST_F(WorldTick, PlayerCalcView) {
    Vector location;
    Rotator rotation;
    float fov = 0.0f;
    // Without a local player there is no view to compute, and the call says so by its result.
    EXPECT_FALSE(world.playerCalcView(location, rotation, fov));

    // A player without a PlayerCalcView event keeps its own view; the kit's
    // TestPlayer answers with Location + ViewOffset and its ViewRotation.
    struct Case {
        const char* cls;
        int64_t rotationOffset;
        Rotator rotation;
        float fov;
        float expectedZ;
        int32_t expectedYaw;
    };
    UObject* player = nullptr;
    // The first class returns its own Location, Rotation and field of view. For the second, the
    // event adds 40 to the height, 3 + 40 = 43, and the yaw comes from ViewRotation.
    for (const Case& c :
         {Case{"EngineTest.TickTestPlayer", offsets::Actor::Rotation, {4, 5, 6}, 100.0f, 3.0f, 5},
          Case{"EngineTest.TestPlayer", offsets::Pawn::ViewRotation, {7, 8, 9}, 90.0f, 43.0f, 8}}) {
        player = addLocalPlayer(c.cls);
        writeField(player, offsets::Actor::Location, Vector{1, 2, 3});
        writeField(player, c.rotationOffset, c.rotation);
        writeField(player, offsets::Pawn::FovAngle, c.fov);
        ASSERT_TRUE(world.playerCalcView(location, rotation, fov)) << c.cls;
        EXPECT_EQ(location.Z, c.expectedZ) << c.cls;
        EXPECT_EQ(rotation.Yaw, c.expectedYaw) << c.cls;
        EXPECT_EQ(fov, c.fov) << c.cls;
    }

    // The player from the last round is still the world's localPlayer, so a pointer that is set
    // but dead must be refused as well.
    objects::markPendingKill(player);
    EXPECT_FALSE(world.playerCalcView(location, rotation, fov));
}

class TickPhysics : public test::PhysicsWorld {
protected:
    // Actors of this fixture need the not-yet-ticked mark too, since the base class's add is used
    // outside a tick by the direct physics tests.
    UObject* addTicking(const char* cls, Vector at) {
        UObject* actor = add(cls, at);
        writeBoolField(actor, offsets::Actor::bTicked, world.tickParity == 0);
        return actor;
    }
};

TEST_F(TickPhysics, PhysicsRunsByRole) {
    world.firstTickIndex = 2;
    // Whether physics runs depends on the actor's roles: the first two pairs mirror each other and
    // both fall, the third stays where it is.
    struct Case {
        uint8_t role;
        uint8_t remoteRole;
        bool falls;
    } cases[] = {{4, 1, true}, {1, 4, true}, {3, 0, false}};
    std::vector<UObject*> actors;
    for (const Case& c : cases) {
        // The actors stand 200 units apart so that they do not get in each other's way, and high
        // enough not to land within the step.
        UObject* actor = addTicking("EngineTest.PhysTestActor", {float(actors.size()) * 200, 0, 500});
        writeField<uint8_t>(actor, offsets::Actor::Physics, PhysicsMode::Falling);
        writeField(actor, offsets::Actor::Role, c.role);
        writeField(actor, offsets::Actor::RemoteRole, c.remoteRole);
        actors.push_back(actor);
    }
    world.tick(0.1f);
    for (size_t i = 0; i < actors.size(); ++i)
        EXPECT_EQ(location(actors[i]).Z < 500.0f, cases[i].falls) << int(cases[i].role);
}

TEST_F(TickPhysics, SimulatedPlayersOnTheFloorKeepTheirVelocity) {
    world.firstTickIndex = 2;
    UObject* pawn = standing("EngineTest.PhysTestPlayer", 0, 0);
    // standing does not go through addTicking, so the mark is written here; otherwise the tick
    // might pass over the pawn.
    writeBoolField(pawn, offsets::Actor::bTicked, world.tickParity == 0);
    writeField<uint8_t>(pawn, offsets::Actor::Role, 2);
    writeBoolField(pawn, offsets::Pawn::bCanFly, false);
    writeField(pawn, offsets::Actor::Velocity, Vector{100, 0, 0});
    world.tick(0.1f);
    // The floor keeps the pawn from picking up the fall speed that the same role gets in the air.
    EXPECT_EQ(velocity(pawn).Z, 0.0f);
    // Its own velocity still carries it along: 100 * 0.1 s = 10 units.
    EXPECT_NEAR(location(pawn).X, 10.0f, 0.01f);
}

} // namespace
} // namespace vc
