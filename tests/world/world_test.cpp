/*
 * Checks how worlds register themselves and how references to dead objects are found and cleared.
 * The first tests follow several worlds through construction and destruction and read options from
 * a world's URL. The LiveWorld tests start the engine and attach a small map. There an actor is
 * marked dead by hand, purgeDeletedReferences uses the offset lists of the objects' classes to
 * null the pointers to it, and the actor list is compacted. Objects made after the map was
 * attached take part through newObjects, so the fixture notes the object count beforehand.
 */
#include "engine/world/world.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/net/internet_links.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "tests/support/engine_packages.h"
#include "tests/support/type_builder.h"
#include "tools/kit/test_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vc {

namespace {

TEST(World, ConstructionCurrentWorldAndLiveList) {
    // A resolution waiting for the link tick shows whether the links were closed.
    internetLinkTables().pendingResolutions.push_back({});
    auto first = std::make_unique<World>();
    EXPECT_EQ(first->travelType, -1);
    EXPECT_EQ(first->netMode, NetMode::Standalone);
    EXPECT_EQ(currentWorld(), first.get());
    auto second = std::make_unique<World>();
    EXPECT_EQ(currentWorld(), second.get());
    auto third = std::make_unique<World>();
    // Makes a world current that is neither the oldest nor the newest, so the reset below removes
    // the current one from the middle of the list.
    setCurrentWorld(second.get());
    EXPECT_EQ(liveWorlds(), (std::vector<World*>{first.get(), second.get(), third.get()}));
    second.reset();
    // The first world is not put back; the host does that itself.
    EXPECT_EQ(currentWorld(), nullptr);
    EXPECT_TRUE(internetLinkTables().pendingResolutions.empty());
    EXPECT_EQ(liveWorlds(), (std::vector<World*>{first.get(), third.get()}));
    setCurrentWorld(first.get());
    // The counterpart of the reset above: destroying a world that is not current must leave the
    // current one in place.
    third.reset();
    EXPECT_EQ(currentWorld(), first.get());
}

TEST(World, UrlOptionReadsTheWorldUrl) {
    World world;
    world.url = "DM-Test?Name=Bob?listen#Start";
    // The key is matched without regard to case, and the value ends at the next question mark.
    EXPECT_EQ(world.urlOption("name"), "Bob");
    // An option without an equals sign has an empty value; the part after the hash sign must not
    // leak into it.
    EXPECT_EQ(world.urlOption("listen"), "");
}

// A world with a level info in slot 0, the default brush in slot 1 and four pawns in slots 2 to 5;
// tests below count on these indices. The world is declared before the map builder, so the builder
// is destroyed first, while the world it was attached to still exists.
class LiveWorld : public ::testing::Test {
protected:
    void SetUp() override {
        startEngine(test::writeEnginePackages().string());
        map = std::make_unique<test::TestMapBuilder>("Arena");
        for (int i = 0; i < 4; ++i)
            pawns.push_back(map->addActor("Engine.Pawn"));
        map->attachTo(world);
        // Objects beyond this count are new to the purge. Without it, the objects that came with
        // the engine and the map would count as new too.
        world.scannedObjectCount = objects::allObjects().size();
    }

    // Leaves an actor in the state the purge expects: marked dead, its slot nulled rather than
    // removed so that other indices hold, and queued with the pending flag set.
    void destroy(UObject* actor) {
        objects::markPendingKill(actor);
        std::replace(world.actors.begin(), world.actors.end(), actor, static_cast<UObject*>(nullptr));
        world.deletedActors.push_back(actor);
        world.purgePending = true;
    }

    World world;
    std::unique_ptr<test::TestMapBuilder> map;
    std::vector<UObject*> pawns;
};

TEST_F(LiveWorld, ReferenceOffsetsCountElementsAndSkipOuterAndClass) {
    UClass* actorClass = objects::findClass("Engine.Actor");
    ASSERT_NE(actorClass, nullptr);
    const std::vector<int64_t>& offsets = referenceOffsetsOf(actorClass);
    const int64_t touching = actorClass->propertyOffset("Touching");
    // Touching is an array, so its elements must appear as separate offsets, one pointer size
    // apart, and without duplicates.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::count(offsets.begin(), offsets.end(), touching + i * int64_t(sizeof(UObject*))), 1)
            << i;
    EXPECT_EQ(std::count(offsets.begin(), offsets.end(), actorClass->propertyOffset("Owner")), 1);
    EXPECT_EQ(std::count(offsets.begin(), offsets.end(), actorClass->propertyOffset("Outer")), 0);
    EXPECT_EQ(std::count(offsets.begin(), offsets.end(), actorClass->propertyOffset("Class")), 0);
    // Comparing addresses shows that the second call returns the stored list instead of building
    // another.
    EXPECT_EQ(&referenceOffsetsOf(actorClass), &offsets);
}

TEST_F(LiveWorld, ErasedClassGetsAFreshListWhenLoadedAgain) {
    UClass* actorClass = objects::findClass("Engine.Actor");
    // Copied, not bound by reference, so that the last check compares with the contents from
    // before the erase.
    const std::vector<int64_t> actorOffsets = referenceOffsetsOf(actorClass);
    auto holderClass = [&](int32_t things) {
        test::TypeBuilder builder(test::TypeBuilder::Registered{}, "HolderPackage");
        return builder.cls("Holder", actorClass)
            .prop(PropertyType::ObjectProperty, "Things", {.arrayDim = things})
            .prop(PropertyType::ClassProperty, "Kind")
            .link();
    };
    UClass* first = holderClass(4);
    // Only the four elements of Things are added to the inherited offsets; the class reference
    // Kind is left out.
    EXPECT_EQ(referenceOffsetsOf(first).size(), actorOffsets.size() + 4);
    objects::eraseObjects({first});
    // The same name with two elements instead of four: a list left over from the erased class
    // would give the wrong size here.
    UClass* again = holderClass(2);
    EXPECT_EQ(referenceOffsetsOf(again).size(), actorOffsets.size() + 2);
    EXPECT_EQ(referenceOffsetsOf(actorClass), actorOffsets);
}

TEST_F(LiveWorld, PurgeClearsReferencesKillsAndCompacts) {
    writeField(pawns[1], offsets::Actor::Owner, pawns[0]);
    writeField(pawns[3], offsets::Actor::Touching, pawns[0], 2);
    // A script object made after the load still holds the reference.
    UObject* later = objects::constructObject(objects::findClass("Engine.Pawn"), nullptr, Name("Later"), 0);
    writeField(later, offsets::Actor::Target, pawns[0]);
    // A reference to a living pawn, which the purge must leave alone.
    writeField(pawns[2], offsets::Actor::Instigator, pawns[3]);

    destroy(pawns[0]);
    // The default brush's slot stays even when empty.
    world.actors[1] = nullptr;
    world.purgeDeletedReferences();

    EXPECT_FALSE(world.purgePending);
    EXPECT_EQ(readField<UObject*>(pawns[1], offsets::Actor::Owner), nullptr);
    EXPECT_EQ(readField<UObject*>(pawns[3], offsets::Actor::Touching, 2), nullptr);
    EXPECT_EQ(readField<UObject*>(later, offsets::Actor::Target), nullptr);
    EXPECT_EQ(readField<UObject*>(pawns[2], offsets::Actor::Instigator), pawns[3]);
    EXPECT_TRUE(std::count(world.newObjects.begin(), world.newObjects.end(), later));
    EXPECT_TRUE(world.deletedActors.empty());
    // The dead pawn's object can still be read after the purge; the flag on it shows that it was
    // dealt with.
    EXPECT_TRUE(pawns[0]->sharedValues);
    // The hole left by pawns[0] is closed and the survivors keep their order.
    EXPECT_EQ(world.actors, (std::vector<UObject*>{world.levelInfo, nullptr, pawns[1], pawns[2], pawns[3]}));
    EXPECT_EQ(world.level->actors, world.actors);
}

// The scan reads references in groups; counts that do not fill the last
// group, references at the very end of a block and classes without any must
// all come out right.
TEST_F(LiveWorld, PurgeReachesEveryReferenceOfOddLayouts) {
    UClass* actorClass = objects::findClass("Engine.Actor");
    UObject* dead = pawns[0];
    UObject* live = pawns[1];
    test::TypeBuilder builder(test::TypeBuilder::Registered{}, "OddLayouts");
    UClass* plain = builder.cls("Plain").prop(PropertyType::IntProperty, "Count").link();
    std::vector<UObject*> holders;
    for (int32_t things : {1, 3, 5, 8, 13}) {
        UClass* cls = builder.cls("Holder" + std::to_string(things), actorClass)
                          .prop(PropertyType::ObjectProperty, "Things", {.arrayDim = things})
                          .link();
        // Proves that Things ends exactly where the object does, so its last element is the
        // reference at the very end of the block.
        ASSERT_EQ(cls->properties.back()->offset + things * int64_t(sizeof(UObject*)), cls->size) << things;
        // Half of the holders are reached through the actor list, the others only as objects made
        // since the fixture's count.
        for (bool inActors : {true, false}) {
            UObject* holder = objects::constructObject(cls, nullptr, Name(), 0);
            for (int64_t offset : referenceOffsetsOf(cls))
                writeField(holder, offset, dead);
            // Overwrites one of the dead references with a live one, so a purge that nulled whole
            // groups would be caught.
            writeField(holder, offsets::Actor::Owner, live);
            if (inActors) world.actors.push_back(holder);
            holders.push_back(holder);
        }
    }
    UObject* noReferences = objects::constructObject(plain, nullptr, Name(), 0);

    destroy(dead);
    world.purgeDeletedReferences();

    for (UObject* holder : holders) {
        for (int64_t offset : referenceOffsetsOf(holder->objectClass))
            if (offset != offsets::Actor::Owner) {
                EXPECT_EQ(readField<UObject*>(holder, offset), nullptr) << offset;
            }
        EXPECT_EQ(readField<UObject*>(holder, offsets::Actor::Owner), live);
    }
    EXPECT_TRUE(referenceOffsetsOf(plain).empty());
    EXPECT_TRUE(std::count(world.newObjects.begin(), world.newObjects.end(), noReferences));
}

TEST_F(LiveWorld, EraseListenerLeavesActorsAlone) {
    // A second world shows that the listener cleans the lists of the live worlds, not just those
    // of the current one.
    World other;
    UObject* extra = objects::constructObject(objects::findClass("Engine.Pawn"), nullptr, Name("Extra"), 0);
    for (World* w : {&world, &other}) {
        w->newObjects = {pawns[0], extra, pawns[1]};
        w->deletedActors = {extra};
        w->deferredActors = {pawns[2], extra};
    }
    world.actors.push_back(extra);
    objects::eraseObjects({extra});
    for (World* w : {&world, &other}) {
        EXPECT_EQ(w->newObjects, (std::vector<UObject*>{pawns[0], pawns[1]}));
        EXPECT_TRUE(w->deletedActors.empty());
        EXPECT_EQ(w->deferredActors, (std::vector<UObject*>{pawns[2]}));
    }
    // Level info, brush, four pawns and the erased object's slot: the listener does not touch the
    // actor list, so the pointer left there must not be followed.
    EXPECT_EQ(world.actors.size(), 7u);
}

TEST_F(LiveWorld, ForEachLiveActorSkipsDeadAndSeesAppended) {
    objects::markPendingKill(pawns[1]);
    world.actors[3] = nullptr; // pawns[1]'s slot is 3; make another hole
    // Overwrites the slot of pawns[2] with the dead pawn, so the walk meets both a null slot and a
    // dead actor.
    world.actors[4] = pawns[1];
    std::vector<UObject*> seen;
    UObject* appended = pawns[3];
    forEachLiveActor(world, [&](UObject* actor) {
        seen.push_back(actor);
        // Appending may reallocate the vector during the walk, so the walk has to go by index and
        // read the size afresh.
        if (seen.size() == 1) world.actors.push_back(appended);
    });
    // pawns[3] shows up twice, from slot 5 and from the appended slot 6: the walk does not filter
    // duplicates.
    EXPECT_EQ(seen, (std::vector<UObject*>{world.actors[0], world.actors[1], pawns[0], pawns[3], appended}));
}

} // namespace
} // namespace vc
