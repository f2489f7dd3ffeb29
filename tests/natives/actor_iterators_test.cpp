/*
 * Runs script functions on a script actor, each looping over an actor iterator, and compares the
 * actors that the loop bodies report with the expected ones. A helper empties the shared event
 * record, calls the function by name on the caller and reads back the visits, so a result has to
 * be read before the next walk clears it. The tests cover order, class filters, lists that change
 * during a walk, and the ways a loop can end. Several also check the loop variable left on the
 * caller, which is None after a normal end. Tests that take the current world away put it back
 * before they finish.
 */
#include "engine/natives/actor_iterators.h"

#include "tests/natives/walk_fixture.h"

#include <gmock/gmock.h>

#include <limits>

namespace vc {
namespace {

using test::RecordedEvent;
using test::recordedEvents;
using testing::ElementsAre;
using testing::ElementsAreArray;

class ActorIterators : public test::WalkTest {
protected:
    // A reference into the caller's own script variable, so a test can preset it as well as read
    // it. It follows whichever actor is the caller at that moment.
    UObject*& found() { return value<UObject*>(caller, "Found"); }

    // Runs a walk taking only a class.
    std::vector<UObject*> walk(const char* function, UClass* baseClass = nullptr) {
        // Visits from an earlier walk would otherwise be counted with this one's.
        recordedEvents().clear();
        // A null class goes through as None, which sets no class limit: "All" then visits the
        // whole live list.
        call(function, [&](ScriptCall& s) { s.addObject(baseClass); });
        return visits();
    }
    // Runs a walk taking a class, a radius and a location.
    std::vector<UObject*> walkNear(const char* function, UClass* baseClass, float radius, Vector at) {
        recordedEvents().clear();
        // The arguments are laid down in the order the script function declares them: class,
        // radius, location.
        call(function, [&](ScriptCall& s) { s.addObject(baseClass).addFloat(radius).addVector(at); });
        return visits();
    }

    // Builds the expected result in the world's own list order, leaving out actors already marked
    // deleted, as the walks do.
    std::vector<UObject*> liveActors() const {
        std::vector<UObject*> live;
        for (UObject* actor : world->actors)
            if (!isDeletedActor(actor)) live.push_back(actor);
        return live;
    }
};

TEST_F(ActorIterators, AllActorsWalksTheLiveListInOrder) {
    UObject* pawn = spawn("EngineTest.TestBot", {0, 300, 0});
    UObject* marked = spawn("EngineTest.SpawnTestActor", {0, -300, 0});
    writeField(marked, offsets::Actor::Tag, Name("Marked"));

    EXPECT_THAT(walk("All"), ElementsAreArray(liveActors()));
    std::vector<UObject*> pawns;
    for (UObject* actor : liveActors())
        if (actor->isA(cls("Engine.Pawn"))) pawns.push_back(actor);
    ASSERT_THAT(pawns, testing::Contains(pawn));
    EXPECT_THAT(walk("All", cls("Engine.Pawn")), ElementsAreArray(pawns));
    EXPECT_EQ(found(), nullptr);

    recordedEvents().clear();
    // The tag is passed as the name's index. The different case checks that names match without
    // regard to case.
    call("AllTagged", [](ScriptCall& s) { s.addObject(nullptr).addInt(int32_t(Name("mARKED").index())); });
    EXPECT_THAT(visits(), ElementsAre(marked));
}

TEST_F(ActorIterators, LiveWalksFollowTheListAsTheBodyChangesIt) {
    UObject* first = spawn("EngineTest.SpawnTestActor", {0, 300, 0});
    UObject* doomed = spawn("EngineTest.SpawnTestActor", {0, -300, 0});
    UObject* spawned = nullptr;
    // Changes the list from inside the loop body. The new actor joins behind the walk's position
    // and is still reached; the doomed one is gone before its turn. The actor being visited is
    // destroyed too, and the walk must still find its way on from there. The test on the first
    // actor makes this happen only once.
    test::onRecordedEvent() = [&](const RecordedEvent& event) {
        if (event.name != "Visit" || event.other != first) return;
        spawned = world->spawnActor(cls("EngineTest.SpawnTestActor"), nullptr, Name(), {300, 0, 0}, {},
                                    nullptr, true);
        world->destroyActor(doomed);
        world->destroyActor(first);
    };
    const std::vector<UObject*> seen = walk("All", cls("EngineTest.SpawnTestActor"));
    ASSERT_NE(spawned, nullptr);
    EXPECT_THAT(seen, ElementsAre(first, spawned));

    // A world that stops being current ends the walk at its next step.
    test::onRecordedEvent() = [&](const RecordedEvent& event) {
        if (event.name == "Visit") setCurrentWorld(nullptr);
    };
    EXPECT_EQ(walk("All").size(), 1u);
    EXPECT_EQ(found(), nullptr);
    // The hook left no current world, so it is put back here.
    setCurrentWorld(world.get());
}

TEST_F(ActorIterators, RelationWalks) {
    // Children: the caller, a child and a grandchild, not a stranger.
    UObject* child = spawn("EngineTest.WalkTestActor", {0, 300, 0});
    UObject* grandchild = spawn("EngineTest.SpawnTestActor", {0, -300, 0});
    spawn("EngineTest.SpawnTestActor", {300, 300, 0});
    setOwner(child, caller);
    setOwner(grandchild, child);
    EXPECT_THAT(walk("Children"), ElementsAre(caller, child, grandchild));

    // Two actors owning each other, made through SetOwner, end the walk.
    UObject* a = spawn("EngineTest.WalkTestActor", {-300, 300, 0});
    UObject* b = spawn("EngineTest.WalkTestActor", {-300, -300, 0});
    // Functions run on the caller, so each swap makes another actor the one whose SetOwner is
    // called, and the second swap restores the caller.
    std::swap(caller, a);
    call("OwnBy", [&](ScriptCall& s) { s.addObject(b); });
    std::swap(caller, a);
    std::swap(caller, b);
    call("OwnBy", [&](ScriptCall& s) { s.addObject(a); });
    std::swap(caller, b);
    // The owner chain of either actor goes round between the two and never reaches the caller or
    // None. The walk has to give up on it, and the result stays as it was before.
    EXPECT_THAT(walk("Children"), ElementsAre(caller, child, grandchild));

    // Based: only what stands on the caller itself.
    UObject* rider = spawn("EngineTest.SpawnTestActor", {0, 0, 100});
    UObject* riderOfRider = spawn("EngineTest.SpawnTestActor", {0, 0, 200});
    setBase(rider, caller, false);
    setBase(riderOfRider, rider, false);
    EXPECT_THAT(walk("Based"), ElementsAre(rider));

    // Touching: four slots at most, empty and deleted ones passed over.
    UObject* gone = spawn("EngineTest.SpawnTestActor", {300, -300, 0});
    // Only the mark is set, so the actor can still sit in a slot and has to be passed over by the
    // walk itself.
    writeBoolField(gone, offsets::Actor::bDeleteMe, true);
    // The empty slot lies between two filled ones, which shows that it does not end the walk. The
    // array needs an entry for each of the TouchingSlots.
    const UObject* slots[] = {child, nullptr, grandchild, gone};
    for (int i = 0; i < TouchingSlots; ++i)
        writeField(caller, offsets::Actor::Touching, const_cast<UObject*>(slots[i]), i);
    EXPECT_THAT(walk("Touched"), ElementsAre(child, grandchild));
    EXPECT_THAT(walk("Touched", cls("EngineTest.WalkTestActor")), ElementsAre(child));
}

TEST_F(ActorIterators, RadiusAndVisibleWalks) {
    UClass* targets = cls("EngineTest.SpawnTestActor");
    // 310: the cylinder must reach strictly past the point.
    UObject* reaching = spawn("EngineTest.SpawnTestActor", {20, 100, 0}, 30);
    // Both actors are 20 from the point (0, 100, 0) and the walk's radius is 0. The first has a
    // cylinder of 30, and 20 < 30 lets it in; this one has 20, and 20 < 20 does not.
    UObject* edge = spawn("EngineTest.SpawnTestActor", {0, 120, 0}, 20);
    EXPECT_THAT(walkNear("Near", targets, 0, {0, 100, 0}), ElementsAre(reaching));
    // No comparison with NaN holds, so nobody is near enough.
    EXPECT_TRUE(walkNear("Near", targets, std::numeric_limits<float>::quiet_NaN(), {0, 100, 0}).empty());

    // 311: hidden actors never; radius 0 tests every visible one; the line must be clear.
    UObject* hidden = spawn("EngineTest.SpawnTestActor", {0, 200, 0});
    writeBoolField(hidden, offsets::Actor::bHidden, true);
    UObject* behind = spawn("EngineTest.SpawnTestActor", {900, 0, 0});
    UObject* far = spawn("EngineTest.SpawnTestActor", {-900, -900, 0});
    // The actor at X 900 stands behind the wall near X 500, so its line is blocked, while the far
    // one is seen at any distance.
    EXPECT_THAT(walk("Seen", targets), ElementsAre(reaching, edge, far));
    EXPECT_THAT(walk("Seen", targets), testing::Not(testing::Contains(behind)));
    // The hidden actor is 100 from the point, inside the 150, so only its being hidden keeps it
    // out.
    EXPECT_THAT(walkNear("SeenNear", targets, 150, {0, 100, 0}),
                ElementsAre(reaching, edge));
    // NaN must not be taken for the 0 that lifts the distance limit.
    EXPECT_TRUE(walkNear("SeenNear", targets, std::numeric_limits<float>::quiet_NaN(), {}).empty());
}

TEST_F(ActorIterators, VisibleCollidingWalk) {
    UClass* targets = cls("EngineTest.SpawnTestActor");
    UObject* near1 = spawn("EngineTest.SpawnTestActor", {100, 0, 0});
    UObject* near2 = spawn("EngineTest.SpawnTestActor", {0, 100, 0});
    spawn("EngineTest.SpawnTestActor", {0, -1000, 0});
    UObject* quiet = spawn("EngineTest.SpawnTestActor", {0, -100, 0});
    // With its collision flags off this actor is no candidate, though it is as close as the
    // others.
    setCollisionFlags(quiet, false, false, false);
    UObject* near3 = spawn("EngineTest.SpawnTestActor", {-100, 0, 0});

    // The walk hands out the hash's answer from back to front. The order is asked of the hash, not
    // written down, so the test does not depend on how the hash arranges its entries. The box is
    // far wider than needed, hence the pick of the three expected actors.
    std::vector<UObject*> queryOrder;
    for (UObject* actor : world->collisionHash.query({-1000, -1000, -1000}, {1000, 1000, 1000}))
        if (actor == near1 || actor == near2 || actor == near3) queryOrder.push_back(actor);
    const std::vector<UObject*> reversed(queryOrder.rbegin(), queryOrder.rend());
    EXPECT_THAT(walk("Colliding", targets), ElementsAreArray(reversed));

    // Breaking at the first actor has asked for one line only.
    int lines = 0;
    // Counts the line tests and calls each line clear, so the first candidate is accepted. One
    // line after the break shows that lines are tested as the loop asks for actors, not for the
    // whole list beforehand.
    world->lineClearHook = [&](const Vector&, const Vector&) {
        ++lines;
        return true;
    };
    EXPECT_EQ(walk("CollidingFirst", targets).size(), 1u);
    EXPECT_EQ(lines, 1);
}

TEST_F(ActorIterators, TraceWalk) {
    std::vector<World::LineCheckCall> checks;
    world->lineCheckObserver = [&](const World::LineCheckCall& check) { checks.push_back(check); };
    const auto traced = [&](UClass* baseClass, Vector end) {
        recordedEvents().clear();
        call("Traced", [&](ScriptCall& s) { s.addObject(baseClass).addVector(end); });
        return visits();
    };

    EXPECT_TRUE(traced(nullptr, {0, 300, 0}).empty());
    ASSERT_EQ(checks.size(), 1u);
    // The walk asks for all hits along the line, not just one, and names no source actor.
    EXPECT_FALSE(checks[0].single);
    EXPECT_EQ(checks[0].flags, kTraceActorsWalkFlags);
    EXPECT_EQ(checks[0].source, nullptr);

    EXPECT_THAT(traced(cls("Engine.Actor"), {800, 0, 0}), ElementsAre(world->levelInfo));
    EXPECT_EQ(found(), nullptr);
    // The loop variable is None by now, but the hit variables keep what the last pass wrote.
    const Vector hitLoc = value<Vector>(caller, "HitLoc");
    const Vector hitNorm = value<Vector>(caller, "HitNorm");
    EXPECT_NEAR(hitLoc.X, 500.0f, 1.0f);
    EXPECT_EQ(hitNorm.X, -1.0f);
}

TEST_F(ActorIterators, EndingALoop) {
    UObject* a = spawn("EngineTest.SpawnTestActor", {0, 300, 0});
    UObject* b = spawn("EngineTest.SpawnTestActor", {0, -300, 0});
    UClass* targets = cls("EngineTest.SpawnTestActor");
    // The loop breaks when it meets the actor held in Stop; with None there it runs to its end.
    value<UObject*>(caller, "Stop") = a;

    // break keeps the actor; a normal end leaves None.
    walk("AllUntilStop", targets);
    EXPECT_THAT(visits(), ElementsAre(a));
    EXPECT_THAT(visits("After"), ElementsAre(a));
    value<UObject*>(caller, "Stop") = nullptr;
    walk("AllUntilStop", targets);
    EXPECT_THAT(visits(), ElementsAre(a, b));
    EXPECT_THAT(visits("After"), ElementsAre(nullptr));

    // return leaves the loop and the function.
    value<UObject*>(caller, "Stop") = a;
    walk("AllReturning", targets);
    EXPECT_THAT(visits(), ElementsAre(a));
    // The event after the loop is missing, since return skipped the rest of the function.
    EXPECT_TRUE(visits("After").empty());

    // A nested walk runs whole inside each pass of the outer one.
    walk("AllNested", targets);
    std::vector<std::string> order;
    for (const RecordedEvent& event : recordedEvents())
        order.push_back(event.name + ":" + (event.other == a ? "a" : event.other == b ? "b" : "-"));
    // The inner walk starts again from the first actor in both outer passes, so the two walks
    // share no position. The dash stands for the None left at the end.
    EXPECT_THAT(order, ElementsAre("Outer:a", "Inner:a", "Inner:b", "Outer:b", "Inner:a", "Inner:b", "After:-"));
}

TEST_F(ActorIterators, WithoutAWorldNoWalkRuns) {
    spawn("EngineTest.SpawnTestActor", {0, 300, 0});
    setCurrentWorld(nullptr);
    for (const char* function : {"All", "Children", "Based", "Colliding"}) {
        // Preset to an actor, so that None afterwards shows the variable was written although no
        // pass ran.
        found() = caller;
        EXPECT_TRUE(walk(function).empty()) << function;
        EXPECT_EQ(found(), nullptr) << function;
    }
    setCurrentWorld(world.get());
}

} // namespace
} // namespace vc
