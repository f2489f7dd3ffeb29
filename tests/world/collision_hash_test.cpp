/*
 * Checks the spatial hash that finds actors by box: how entries are placed in 256-unit cells or in
 * the list of large ones, in what order queries answer, and when entries are dropped or reused.
 * The tests write actor fields directly, and the hash learns of a change only when the actor is
 * added again or the whole list is synced, so each write is followed by one of those calls.
 * Answers come in the order of the entries' serials, which is why most results are compared as
 * ordered lists.
 */
#include "engine/world/collision_hash.h"

#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/actor_classes.h"
#include "engine/world/bsp_collision.h"
#include "tests/support/engine_packages.h"
#include "tools/kit/box_room.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <unordered_set>
#include <vector>

namespace vc {
namespace {

class WorldActors : public ::testing::Test {
protected:
    void SetUp() override { startEngine(test::writeEnginePackages().string()); }
    // The actors outlive the test otherwise, their brushes pointing at models
    // the test body has freed, for later tests in this process to trip on.
    void TearDown() override { objects::eraseObjects(made_); }

    // Collision is switched on here because the hash drops an actor without it. Each actor is also
    // recorded in made_, so TearDown can erase it.
    UObject* actor(Vector location, float radius = 10, float height = 10, const char* cls = "Engine.Actor") {
        UObject* made = objects::constructObject(objects::findClass(cls),
                                                 objects::findOrCreatePackage(Name("Transient")), Name(), 0);
        made_.insert(made);
        writeField(made, offsets::Actor::Location, location);
        writeField(made, offsets::Actor::CollisionRadius, radius);
        writeField(made, offsets::Actor::CollisionHeight, height);
        writeBoolField(made, offsets::Actor::bCollideActors, true);
        return made;
    }

    // Radius and height are 0, so the box has to come from the model. The actor keeps only a
    // pointer; the test must own the model for as long as the hash may use it.
    UObject* brush(UModel* model, Vector location, Rotator rotation = {}) {
        UObject* made = actor(location, 0, 0, "Engine.Brush");
        writeField<UObject*>(made, offsets::Actor::Brush, model);
        writeField(made, offsets::Actor::Rotation, rotation);
        writeField(made, offsets::Brush::MainScale, Vector{1, 1, 1});
        return made;
    }

    CollisionHash hash;

private:
    std::unordered_set<UObject*> made_;
};

using Actors = std::vector<UObject*>;

// Starting the engine has to fill the class table, so its entries must be the very classes a
// lookup by name finds.
TEST_F(WorldActors, ClassTableIsFilled) {
    const ActorClassTable& table = actorClasses();
    EXPECT_EQ(table.actor, objects::findClass("Engine.Actor"));
    EXPECT_EQ(table.brush, objects::findClass("Engine.Brush"));
    EXPECT_EQ(table.viewport, objects::findClass("Engine.Viewport"));
    EXPECT_NE(table.light, nullptr);
}

// The engine starts once per process: a child process of its own starts it
// on packages without Viewport, whatever tests ran in this one before.
TEST(ActorClassTable, ViewportFallsBackToPlayer) {
    // The statement runs in a child process and reports through its exit code. Testing player
    // first keeps a missing class from passing as two equal null pointers.
    EXPECT_EXIT(
        {
            startEngine(test::writeEnginePackages({.omittedClasses = {"Viewport"}}).string());
            const UClass* player = objects::findClass("Engine.Player");
            std::exit(player && actorClasses().viewport == player ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(WorldActors, GridSizeLimitAndRelinking) {
    UObject* a = actor({100, 100, 0});
    hash.addOrUpdateActor(a);
    size_t index = size_t(hash.entryOf(a));
    // 8 × 8 cells stay in the grid, 5 × 13 go to the large list.
    hash.setEntryBounds(index, {0, 0, 0}, {2047, 2047, 1}, true);
    EXPECT_FALSE(hash.entries()[index].large);
    EXPECT_EQ(hash.presentCellCount(), 64u);
    hash.setEntryBounds(index, {0, 0, 0}, {5 * 256 - 1, 13 * 256 - 1, 1}, true);
    EXPECT_TRUE(hash.entries()[index].large);
    EXPECT_EQ(hash.presentCellCount(), 0u);

    // An unchanged box keeps its place in the cell lists.
    UObject* b = actor({110, 110, 0});
    hash.addOrUpdateActor(a);
    hash.addOrUpdateActor(b);
    // A copy, since the updates below may change the list itself.
    std::vector<size_t> before = *hash.cellList(0, 0);
    hash.addOrUpdateActor(a);
    EXPECT_EQ(*hash.cellList(0, 0), before);
    // The moved box still covers only cell (0, 0), but a changed box is unlinked and linked again,
    // which alters the order within the cell.
    writeField(a, offsets::Actor::Location, Vector{120, 100, 0});
    hash.addOrUpdateActor(a);
    EXPECT_NE(*hash.cellList(0, 0), before);
}

TEST_F(WorldActors, QueriesFollowTheActorListAfterSync) {
    UObject* first = actor({100, 100, 0});
    UObject* second = actor({120, 100, 0});
    hash.addOrUpdateActor(second);
    hash.addOrUpdateActor(first);
    // Before a sync the order is that of adding, so second comes first; the sync then renumbers
    // the entries by their place in the actor list.
    EXPECT_EQ(hash.query({0, 0, -50}, {255, 255, 50}), (Actors{second, first}));
    hash.syncAll({nullptr, first, second});
    EXPECT_EQ(hash.query({0, 0, -50}, {255, 255, 50}), (Actors{first, second}));
    UObject* later = actor({130, 100, 0});
    hash.addOrUpdateActor(later);
    // The synced list had three places, and the null one used up a number too, so the next actor
    // gets 3.
    EXPECT_EQ(hash.entries()[size_t(hash.entryOf(later))].serial, 3u);
    // An actor listed that no longer collides, or is deleted, is dropped.
    writeBoolField(second, offsets::Actor::bCollideActors, false);
    writeBoolField(later, offsets::Actor::bDeleteMe, true);
    hash.syncAll({first, second, later});
    EXPECT_EQ(hash.entryOf(second), -1);
    EXPECT_EQ(hash.entryOf(later), -1);
    EXPECT_EQ(hash.query({0, 0, -50}, {255, 255, 50}), (Actors{first}));
    writeBoolField(second, offsets::Actor::bCollideActors, true);
    writeBoolField(later, offsets::Actor::bDeleteMe, false);
    // The sync adds actors as well as dropping them: second and later return without a call of
    // their own.
    hash.syncAll({second, later, first});
    EXPECT_EQ(hash.query({0, 0, -50}, {255, 255, 50}), (Actors{second, later, first}));
    // An actor missing from the list is dropped.
    hash.syncAll({first});
    EXPECT_EQ(hash.query({0, 0, -50}, {255, 255, 50}), (Actors{first}));

    hash.clear();
    for (UObject* each : {later, first, second})
        hash.addOrUpdateActor(each);
    // Clearing starts both the slots and the serials again from 0.
    for (uint64_t serial = 0; serial < 3; ++serial)
        EXPECT_EQ(hash.entries()[serial].serial, serial);
}

TEST_F(WorldActors, BrushesAndLargeEntries) {
    UObject* noModel = brush(nullptr, {5000, 5000, 0});
    auto invalid = std::make_unique<UModel>();
    UObject* invalidBox = brush(invalid.get(), {-5000, 0, 0});
    auto model = std::make_unique<UModel>();
    test::brushBox({64, 8, 8}).buildInto(*model);
    UObject* mover = brush(model.get(), {1000, 0, 0}, {0, 16384, 0});
    UObject* small = actor({300, 300, 0});
    UObject* wide = actor({-3000, 0, 0}, 2000, 10);
    for (UObject* each : {noModel, invalidBox, mover, small, wide})
        hash.addOrUpdateActor(each);
    // A brush without a model and one with an empty model have no usable box and go to the large
    // list, so every query below returns them. The wide actor joins them because 4000 units across
    // is about 16 cells a side, far over 64.
    EXPECT_EQ(hash.largeCount(), 3u);
    // The mover's box: its model turned a quarter, widened by 16.
    const CollisionHash::Entry& entry = hash.entries()[size_t(hash.entryOf(mover))];
    // The box is 64 long in x and 8 in y to each side. The quarter turn swaps the two, giving 1000
    // - 8 - 16 = 976 and 64 + 16 = 80.
    EXPECT_NEAR(entry.min.X, 1000 - 8 - 16, 1e-3);
    EXPECT_NEAR(entry.max.Y, 64 + 16, 1e-3);

    // A box over no present cell: the large entries it overlaps.
    EXPECT_EQ(hash.query({-2000, 0, 0}, {-1990, 10, 5}), (Actors{noModel, invalidBox, wide}));
    EXPECT_EQ(hash.query({9000, 9000, 0}, {9010, 9010, 5}), (Actors{noModel, invalidBox}));
    EXPECT_EQ(hash.query({990, 60, 0}, {1000, 70, 5}), (Actors{noModel, invalidBox, mover}));

    // A query of more than 1,024 cells scans and answers the same.
    const Actors& all = hash.query({-100000, -100000, -100}, {100000, 100000, 100});
    EXPECT_EQ(all, (Actors{noModel, invalidBox, mover, small, wide}));

    // The brush test moves the point into the model, the extent unturned.
    EXPECT_TRUE(actorBrushBoxCheck(mover, {1000, 50, 0}, {1, 1, 1}));
    // Unturned, the model would reach x = 1064 and contain this point; turned, it ends at 1008.
    EXPECT_FALSE(actorBrushBoxCheck(mover, {1050, 0, 0}, {1, 1, 1}));
    // The box reaches down to z = 7.5, just under the model's top at 8.
    EXPECT_TRUE(actorBrushBoxCheck(mover, {1000, 0, 9.5f}, {2, 2, 2}));
    EXPECT_FALSE(actorBrushBoxCheck(small, {300, 300, 0}, {1, 1, 1}));
}

TEST_F(WorldActors, RemovalRecyclesAndDeadActorsLeave) {
    UObject* a = actor({0, 0, 0});
    UObject* b = actor({10, 0, 0});
    hash.addOrUpdateActor(a);
    for (int i = 0; i < 10000; ++i) {
        hash.addOrUpdateActor(b);
        hash.removeActor(b);
    }
    // The slot freed by each removal is used again, so 10,000 rounds need no more than the two
    // entries.
    EXPECT_EQ(hash.entries().size(), 2u);

    hash.addOrUpdateActor(b);
    writeBoolField(a, offsets::Actor::bDeleteMe, true);
    writeBoolField(b, offsets::Actor::bCollideActors, false);
    // Adding an actor that is marked deleted or no longer collides takes its old entry out instead
    // of refreshing it.
    hash.addOrUpdateActor(a);
    hash.addOrUpdateActor(b);
    EXPECT_EQ(hash.entryOf(a), -1);
    EXPECT_EQ(hash.entryOf(b), -1);
    EXPECT_TRUE(hash.query({-100, -100, -100}, {100, 100, 100}).empty());
    hash.addOrUpdateActor(nullptr);
}

TEST_F(WorldActors, NonFiniteAndHugeBoxes) {
    UObject* lost = actor({std::numeric_limits<float>::quiet_NaN(), 0, 0});
    UObject* huge = actor({0, 0, 0}, 1e9f, 10);
    UObject* plain = actor({100, 100, 0});
    for (UObject* each : {lost, huge, plain})
        hash.addOrUpdateActor(each);
    EXPECT_TRUE(hash.entries()[size_t(hash.entryOf(lost))].large);
    EXPECT_TRUE(hash.entries()[size_t(hash.entryOf(huge))].large);
    // Boxes still compare as usual: NaN separates on no axis.
    EXPECT_EQ(hash.query({90, 90, 0}, {95, 95, 1}), (Actors{huge, plain}));
    // The NaN actor is found because its y range, -10 to 10, overlaps and x cannot rule it out. In
    // the query before, y 90 to 95 did rule it out.
    EXPECT_EQ(hash.query({90, -5, 0}, {95, 5, 1}), (Actors{lost, huge}));
    float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(hash.query({nan, 0, 0}, {nan, 1, 1}), (Actors{lost, huge}));
    EXPECT_EQ(hash.query({-1e30f, -1e30f, -1e30f}, {1e30f, 1e30f, 1e30f}).size(), 3u);
    EXPECT_EQ(CollisionHash::cellCoordinate(nan), 0);
    EXPECT_EQ(CollisionHash::cellCoordinate(-1e30f), -1000000);
    // Coordinates round down, not toward zero; otherwise -0.5 and 0.5 would share cell 0 and that
    // cell would be twice as wide.
    EXPECT_EQ(CollisionHash::cellCoordinate(-0.5f), -1);
}

} // namespace
} // namespace vc
