/*
 * Checks who sees whom: World::visibilityTest for one viewer and target, and World::checkSight,
 * which runs down a pawn's SightCounter and raises EnemyNotVisible or SeePlayer. Line traces are
 * answered by the fixture: its lineClearHook notes both ends of the line in lines and then asks
 * clearLine, if the test has set one. Results are read from the return value, from fields written
 * back to the viewer, and from the shared event recorder. The viewer keeps state such as bLOSflag
 * between calls, so the order of calls within a test matters.
 */
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/physics_vector.h"
#include "engine/world/world.h"
#include "tests/fixtures/event_recorder.h"
#include "tests/support/sandbox.h"
#include "tools/kit/test_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vc {
namespace {

// An alias of the shared recorder list, so clearing it here clears what the recorder writes to.
std::vector<test::RecordedEvent>& sightEvents = test::recordedEvents();

class Sight : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine starts first, because the calls after it look classes up by name.
        startEngine(test::kitGameDataDir().string());
        test::recordEventsOf({"TickTestPawn", "TickTestPlayer"});
        map = std::make_unique<test::TestMapBuilder>("Sighted");
        map->attachTo(world);
        // Every line is clear unless a test says otherwise; each is recorded.
        world.lineClearHook = [this](const Vector& start, const Vector& end) {
            // Noted before the answer is known, so blocked lines are counted as well.
            lines.emplace_back(start, end);
            return clearLine ? clearLine(start, end) : true;
        };
    }

    // Places the actor by a plain write of Location and adds it to world.actors by hand, without
    // spawnActor or a move. The LevelInfo's PawnList is not touched; tests that need it link
    // nextPawn themselves.
    UObject* pawn(const char* cls, Vector at) {
        UObject* made = map->addActor(cls);
        writeField(made, offsets::Actor::Location, at);
        world.actors.push_back(made);
        return made;
    }

    // For float properties only: an integer argument is converted to float, so flags and bytes
    // need writeBoolField or writeField with their own type.
    static void set(UObject* actor, int64_t offset, float value) { writeField(actor, offset, value); }

    World world;
    std::unique_ptr<test::TestMapBuilder> map;
    // Start and end of each line asked for, in the order of the asking.
    std::vector<std::pair<Vector, Vector>> lines;
    std::function<bool(const Vector&, const Vector&)> clearLine;
};

using physics_vector::operator==;

TEST_F(Sight, RangesFollowVisibilityRulesAndSenses) {
    struct Case {
        const char* what;
        bool player;
        uint8_t visibility;
        bool rules;
        bool noLimit;
        Vector at;
        bool seen;
    };
    // The rows come in pairs on either side of a limit: 960 and 1200 for invisible targets without
    // sight rules, somewhere between 3460 and 3470 for non-players under the rules, and 4000 for
    // players. The radius of 10000 set below lies beyond all these targets, so it is not what
    // turns one away.
    const Case cases[] = {
        {"invisible under sight rules", false, 0, true, false, {10, 0, 0}, false},
        {"invisible, plain, non-player, inside 960", false, 0, false, false, {959, 0, 0}, true},
        {"invisible, plain, non-player, past 960", false, 0, false, false, {961, 0, 0}, false},
        {"invisible, plain, player, inside 1200", true, 0, false, false, {1199, 0, 0}, true},
        {"invisible, plain, player, past 1200", true, 0, false, false, {1201, 0, 0}, false},
        {"sight rules cap for non-players", false, 128, true, true, {3460, 0, 0}, true},
        {"past the cap even without limit", false, 128, true, true, {3470, 0, 0}, false},
        {"sight rules cap for players", true, 128, true, true, {3999, 0, 0}, true},
        {"past the players' cap", true, 128, true, true, {4001, 0, 0}, false},
    };
    for (const Case& c : cases) {
        // A new pair for each row, so that no flag or field written by one test reaches the next.
        UObject* viewer = pawn(c.player ? "EngineTest.TickTestPlayer" : "EngineTest.TickTestPawn", {0, 0, 0});
        UObject* target = pawn("EngineTest.TickTestPawn", c.at);
        set(viewer, offsets::Pawn::SightRadius, 10000.0f);
        set(viewer, offsets::Pawn::PeripheralVision, 0.0f);
        // Set, so that a far target is not turned away before its trace.
        writeBoolField(viewer, offsets::Pawn::bLOSflag, !c.rules);
        writeField<uint8_t>(target, offsets::Pawn::Visibility, c.visibility);
        EXPECT_EQ(world.visibilityTest(viewer, target, c.rules, c.noLimit), c.seen) << c.what;
    }
}

TEST_F(Sight, PeripheralVisionAndSkill) {
    UObject* viewer = pawn("EngineTest.TickTestPawn", {0, 0, 0});
    UObject* behind = pawn("EngineTest.TickTestPawn", {-10, 0, 0});
    set(viewer, offsets::Pawn::PeripheralVision, 0.5f);
    // The viewer looks along X, so the target at -10 is straight behind it, where the cosine is
    // -1. A limit of 0.5 refuses it. A limit of 0 lets it through although -1 is less than 0, so
    // zero switches the check off.
    EXPECT_FALSE(world.visibilityTest(viewer, behind, true, false));
    EXPECT_LE(readField<float>(viewer, offsets::Pawn::Stimulus), 0.0f);
    set(viewer, offsets::Pawn::PeripheralVision, 0.0f);
    EXPECT_TRUE(world.visibilityTest(viewer, behind, true, false));
    EXPECT_EQ(readField<float>(viewer, offsets::Pawn::Stimulus), 1.0f);

    // Looking straight up at a target 400 above: Skill 3 counts the height as
    // 100, so t is 170,000, inside a radius of 500; Skill 0 gives 320,000.
    UObject* above = pawn("EngineTest.TickTestPawn", {0, 0, 400});
    // 16384 is a quarter turn, which points the view straight up.
    writeField(viewer, offsets::Actor::Rotation, Rotator{16384, 0, 0});
    set(viewer, offsets::Pawn::SightRadius, 500.0f);
    set(viewer, offsets::Pawn::Skill, 3.0f);
    // The distance is compared in squares: 160,000 + 10,000 stays under 500 * 500 = 250,000, while
    // the full height counted twice over gives 320,000 and does not.
    EXPECT_TRUE(world.visibilityTest(viewer, above, true, false));
    set(viewer, offsets::Pawn::Skill, 0.0f);
    EXPECT_FALSE(world.visibilityTest(viewer, above, true, false));
}

TEST_F(Sight, SightRuleTestsAlternateSamplePoints) {
    UObject* viewer = pawn("EngineTest.TickTestPawn", {0, 0, 0});
    UObject* target = pawn("EngineTest.TickTestPawn", {100, 30, 0});
    set(target, offsets::Actor::CollisionRadius, 20.0f);
    set(target, offsets::Actor::CollisionHeight, 40.0f);
    set(viewer, offsets::Pawn::BaseEyeHeight, 64.0f);
    // With each line blocked, no success cuts the search short, and lines shows all the points a
    // call was willing to try.
    clearLine = [](const Vector&, const Vector&) { return false; };
    const Vector eye{0, 0, 64};
    // The head is 0.8 of the CollisionHeight above the centre: 0.8 * 40 = 32.
    const Vector head{100, 30, 32};
    // The sides A (80,50) B (120,50) C (80,10) D (120,10): C is nearest and
    // B farthest, which leaves the candidates A and D.
    const Vector first{80, 50, 0};
    // Squared distances from the viewer in the plane are C 6500, A 8900, D 14500 and B 16900.
    const Vector second{120, 10, 0};

    // The first call tries D alone and turns bLOSflag on; the second tries the head and A and
    // turns it off. Two failed calls in a row thus cover the three points.
    EXPECT_FALSE(world.visibilityTest(viewer, target, true, false));
    EXPECT_TRUE(readBoolField(viewer, offsets::Pawn::bLOSflag));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].first == eye && lines[0].second == second);

    lines.clear();
    EXPECT_FALSE(world.visibilityTest(viewer, target, true, false));
    EXPECT_FALSE(readBoolField(viewer, offsets::Pawn::bLOSflag));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].second == head);
    EXPECT_TRUE(lines[1].second == first);

    // Without the sight rules every candidate is tried.
    lines.clear();
    EXPECT_FALSE(world.visibilityTest(viewer, target, false, false));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].second == first && lines[2].second == second);
}

TEST_F(Sight, TheEnemyIsRecordedOnlyWhenItsCentreIsSeen) {
    UObject* viewer = pawn("EngineTest.TickTestPawn", {0, 0, 0});
    UObject* enemy = pawn("EngineTest.TickTestPawn", {100, 30, 0});
    writeField(viewer, offsets::Pawn::Enemy, enemy);
    // A place that is neither pawn's, so that an untouched LastSeenPos can be told from a written
    // one.
    const Vector marker{-1, -1, -1};
    writeField(viewer, offsets::Pawn::LastSeenPos, marker);
    const float headZ = 0.8f * readField<float>(enemy, offsets::Actor::CollisionHeight);

    // Lets through only lines that end at head height. The second condition keeps the centre, at Z
    // 0, blocked even if CollisionHeight were 0 and headZ with it.
    clearLine = [&](const Vector&, const Vector& end) { return end.Z == headZ && end.Z != 0.0f; };
    EXPECT_TRUE(world.visibilityTest(viewer, enemy, true, false));
    EXPECT_TRUE(readField<Vector>(viewer, offsets::Pawn::LastSeenPos) == marker);
    EXPECT_FALSE(readBoolField(viewer, offsets::Pawn::bLOSflag));

    // Seen from the viewer's location, not its eyes.
    clearLine = [](const Vector& start, const Vector& end) { return start.Z == 0.0f && end.X == 100.0f; };
    EXPECT_TRUE(world.visibilityTest(viewer, enemy, true, false));
    // The two fields form a pair: where the enemy was, and where the viewer stood when it saw it.
    EXPECT_TRUE((readField<Vector>(viewer, offsets::Pawn::LastSeenPos) == Vector{100, 30, 0}));
    EXPECT_TRUE((readField<Vector>(viewer, offsets::Pawn::LastSeeingPos) == Vector{0, 0, 0}));
    EXPECT_FALSE(readBoolField(viewer, offsets::Pawn::bLOSflag));
}

TEST_F(Sight, NonPlayersTurnAwayAboutHalfTheFarPawnsWithoutATrace) {
    UObject* viewer = pawn("EngineTest.TickTestPawn", {0, 0, 0});
    UObject* target = pawn("EngineTest.TickTestPawn", {2000, 0, 0});
    int untraced = 0;
    for (int i = 0; i < 1000; ++i) {
        lines.clear();
        // All lines are clear, so a test that traced must succeed. A refusal is accepted only when
        // nothing was traced.
        EXPECT_TRUE(world.visibilityTest(viewer, target, false, false) || lines.empty());
        if (lines.empty()) ++untraced;
    }
    // For 1000 even chances the standard deviation is about 16, so the bounds lie more than four
    // of them from 500 and chance alone will hardly ever fail the test.
    EXPECT_GT(untraced, 430);
    EXPECT_LT(untraced, 570);
    // The same two pawns at the same distance: just the player flag changes, and each of the 20
    // calls now traces its one line.
    writeBoolField(viewer, offsets::Pawn::bIsPlayer, true);
    lines.clear();
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(world.visibilityTest(viewer, target, false, false));
    EXPECT_EQ(lines.size(), 20u);
}

TEST_F(Sight, CheckSightCountsDownAndChecksTheEnemy) {
    // A pawn without an EnemyNotVisible handler never resets its counter.
    UObject* plain = pawn("Engine.Pawn", {0, 0, 0});
    set(plain, offsets::Pawn::SightCounter, 0.05f);
    world.checkSight(plain, 0.1f);
    EXPECT_FLOAT_EQ(readField<float>(plain, offsets::Pawn::SightCounter), -0.05f);
    world.checkSight(plain, 0.1f);
    // A counter that a call finds below zero gains 0.2 before the step is taken off: -0.05 + 0.2 -
    // 0.1 = 0.05. So it swings between the two values from here on.
    EXPECT_FLOAT_EQ(readField<float>(plain, offsets::Pawn::SightCounter), 0.05f);
    world.checkSight(plain, 0.1f);
    world.checkSight(plain, 0.1f);
    EXPECT_FLOAT_EQ(readField<float>(plain, offsets::Pawn::SightCounter), 0.05f);

    UObject* hunter = pawn("EngineTest.TickTestPawn", {0, 0, 0});
    UObject* enemy = pawn("EngineTest.TickTestPawn", {100, 0, 0});
    writeField(hunter, offsets::Pawn::Enemy, enemy);
    // Any time other than 0 would do, so that the write to LastSeenTime can be seen.
    world.levelTime = 12.5f;
    world.checkSight(hunter, 0.1f);
    EXPECT_EQ(readField<float>(hunter, offsets::Pawn::LastSeenTime), 12.5f);
    EXPECT_FLOAT_EQ(readField<float>(hunter, offsets::Pawn::SightCounter), 0.1f);
    EXPECT_TRUE(sightEvents.empty());

    clearLine = [](const Vector&, const Vector&) { return false; };
    // This call takes the counter from 0.1 to 0. The next one finds it run out, raises the event
    // and leaves it at 0.1 again.
    world.checkSight(hunter, 0.1f);
    EXPECT_TRUE(sightEvents.empty()) << "the counter is not due yet";
    world.checkSight(hunter, 0.1f);
    ASSERT_EQ(sightEvents.size(), 1u);
    EXPECT_EQ(sightEvents[0].name, "EnemyNotVisible");
    EXPECT_FLOAT_EQ(readField<float>(hunter, offsets::Pawn::SightCounter), 0.1f);
}

TEST_F(Sight, PlayersAreOfferedToDuePawnsWithAHandler) {
    UObject* player = pawn("EngineTest.TickTestPlayer", {0, 0, 0});
    UObject* due = pawn("EngineTest.TickTestPawn", {-100, 0, 0});
    UObject* waiting = pawn("EngineTest.TickTestPawn", {-100, 10, 0});
    UObject* deaf = pawn("Engine.Pawn", {-100, 20, 0});
    set(due, offsets::Pawn::SightCounter, -0.01f);
    set(waiting, offsets::Pawn::SightCounter, 0.01f);
    set(deaf, offsets::Pawn::SightCounter, -0.01f);
    // The list runs due, waiting, deaf, player. One pawn in it qualifies: waiting still has time
    // on its counter, and deaf is a plain Engine.Pawn without the handler.
    writeField(world.levelInfo, offsets::LevelInfo::PawnList, due);
    writeField(due, offsets::Pawn::nextPawn, waiting);
    writeField(waiting, offsets::Pawn::nextPawn, deaf);
    writeField(deaf, offsets::Pawn::nextPawn, player);

    world.checkSight(player, 0.1f);
    ASSERT_EQ(sightEvents.size(), 1u);
    EXPECT_EQ(sightEvents[0].on, due);
    EXPECT_EQ(sightEvents[0].name, "SeePlayer");
    EXPECT_EQ(sightEvents[0].other, player);

    // A hidden player is offered to no one.
    sightEvents.clear();
    writeBoolField(player, offsets::Actor::bHidden, true);
    world.checkSight(player, 0.1f);
    EXPECT_TRUE(sightEvents.empty());
}

TEST_F(Sight, ACycleInThePawnListEndsTheWalk) {
    UObject* player = pawn("EngineTest.TickTestPlayer", {0, 0, 0});
    UObject* a = pawn("EngineTest.TickTestPawn", {-100, 0, 0});
    UObject* b = pawn("EngineTest.TickTestPawn", {-100, 10, 0});
    writeField(world.levelInfo, offsets::LevelInfo::PawnList, a);
    writeField(a, offsets::Pawn::nextPawn, b);
    writeField(b, offsets::Pawn::nextPawn, a);
    set(a, offsets::Pawn::SightCounter, -0.01f);
    world.checkSight(player, 0.1f);
    // The list leads from a to b and back without an end, so the walk needs a bound of its own to
    // return. A pawn may be offered the player more than once before that, hence a range and not
    // an exact count.
    EXPECT_GE(sightEvents.size(), 1u);
    EXPECT_LE(sightEvents.size(), world.actors.size() + 1);
}

} // namespace
} // namespace vc
