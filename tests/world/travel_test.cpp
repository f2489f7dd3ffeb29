/*
 * Checks how actors are carried from one map to the next and how their changed values are written
 * as text. The fixture loads an old map and links its actors into a small graph with a cycle. The
 * restoring tests collect travel records from it, destroy the old world, in some cases erase its
 * objects too, and hand the records to a new world, whose loading creates fresh actors and points
 * their references at the new copies. Records must be collected while the old world still lives.
 */
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/world/actor_classes.h"
#include "engine/world/travel.h"
#include "tests/world/map_fixture.h"

#include <cstdio>
#include <memory>
#include <unordered_set>

namespace vc {
namespace {

using test::recordedEvents;

// A loaded old map with a player carrying two linked items, an actor without
// bTravel and an item reachable only through that actor.
class Travel : public test::MapTest {
protected:
    void SetUp() override {
        MapTest::SetUp();
        test::TestMapBuilder& map = newMap("Old");
        for (const char* path :
             {"EngineTest.MapTestPlayer", "EngineTest.MapTestItem", "EngineTest.MapTestItem",
              "EngineTest.MapTestActor", "EngineTest.MapTestItem"})
            map.addActor(path);
        write(map);
        old = std::make_unique<World>();
        old->netMode = NetMode::DedicatedServer;
        ASSERT_TRUE(old->loadMap("Old"));
        // The added actors are numbered in the order of the addActor calls, starting at 3 because
        // the level already holds three others.
        player = loaded(*old, map, 3);
        first = loaded(*old, map, 4);
        second = loaded(*old, map, 5);
        plain = loaded(*old, map, 6);
        hidden = loaded(*old, map, 7);
        ASSERT_TRUE(player && first && second && plain && hidden);
        link(player, "Inventory", first);
        link(player, "Companion", plain);
        link(first, "Inventory", second);
        link(first, "Partner", second);
        value<std::string>(first, "Note") = "two\nlines";
        value<int32_t>(first, "Counts", 1) = 7;
        link(second, "Partner", player);
        link(plain, "Inventory", hidden);
        // Collecting starts from localPlayer, so the map's own player actor takes that role; with
        // null there, nothing travels.
        old->localPlayer = player;
    }

    // Loads the map "Arrive" into `world` with the records handed over;
    // returns the logged-in pawn.
    UObject* arrive(World& world, std::vector<TravelRecord> records, const std::string& url = "Arrive") {
        test::TestMapBuilder& map = newMap("Arrive");
        write(map);
        // Must be set before loadMap, which uses the records up and leaves the list empty.
        world.travelRecords = std::move(records);
        return world.loadMap(url) ? world.localPlayer : nullptr;
    }

    static void link(UObject* from, const char* property, UObject* to) {
        value<UObject*>(from, property) = to;
    }

    static std::vector<std::string> savedNames(const TravelRecord& record) {
        std::vector<std::string> names;
        for (const TravelValue& saved : record.values)
            names.push_back(saved.property->name.toString() + "[" + std::to_string(saved.index) + "]");
        return names;
    }

    // The form in which object text writes a reference: the index as eight hex digits, then the
    // name. The buffer holds 63 characters and a terminator, so names over 54 (63 - 8 - 1) would
    // be cut.
    static std::string pointer(const UObject* object) {
        char text[64];
        std::snprintf(text, sizeof text, "%08x %s", object->index, object->name.c_str());
        return text;
    }

    // Held by pointer so that a test can destroy the old world before loading the new one.
    std::unique_ptr<World> old;
    UObject* player = nullptr;
    UObject* first = nullptr;
    UObject* second = nullptr;
    UObject* plain = nullptr;
    UObject* hidden = nullptr;
};

// plain does not travel, so it gets no record, and neither does hidden behind it, though the
// player's link to plain is still saved as a value. second is reached twice from first, and its
// Partner leads back to the player, yet each actor is recorded once; without that the walk would
// circle.
TEST_F(Travel, CollectingFollowsTravelReferencesOfTravellingActors) {
    const std::vector<TravelRecord> records = old->collectTravellers();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].oldActor, player);
    EXPECT_EQ(records[1].oldActor, first);
    EXPECT_EQ(records[2].oldActor, second);
    EXPECT_TRUE(records[0].isPlayer);
    EXPECT_FALSE(records[1].isPlayer || records[2].isPlayer);
    EXPECT_EQ(records[1].actorClass, cls("EngineTest.MapTestItem"));
    // Values at their class defaults (Counts[0], Counts[2], Charge ...) are not saved.
    EXPECT_EQ(savedNames(records[0]), (std::vector<std::string>{"Inventory[0]", "Companion[0]"}));
    EXPECT_EQ(savedNames(records[1]),
              (std::vector<std::string>{"Inventory[0]", "Partner[0]", "Note[0]", "Counts[1]"}));
    EXPECT_EQ(savedNames(records[2]), (std::vector<std::string>{"Partner[0]"}));
    EXPECT_EQ(*reinterpret_cast<const std::string*>(records[1].values[2].bytes.get()), "two\nlines");

    old->localPlayer = nullptr;
    EXPECT_TRUE(old->collectTravellers().empty());
}

// Unlike collecting, the text writer also follows references through plain, so plain and hidden
// appear. The order is breadth-first: player, then first and plain, then second and hidden. Going
// deep first would put second ahead of plain.
TEST_F(Travel, ObjectTextWritesChangedTravelValues) {
    const std::string text = writeObjectText(player);
    auto header = [](const UObject* object) {
        char line[512];
        std::snprintf(line, sizeof line, "Class=%s Name=%s Ptr=%08x\r\n{\r\n",
                      object->objectClass->pathName().c_str(), object->name.c_str(), object->index);
        return std::string(line);
    };
    // The newline in Note comes out as a single backslash. Counts[1] carries its array index,
    // while single values are written without one.
    const std::string expected =
        header(player) + "Inventory=" + pointer(first) + "\r\nCompanion=" + pointer(plain) + "\r\n}\r\n" +
        header(first) + "Inventory=" + pointer(second) + "\r\nPartner=" + pointer(second) +
        "\r\nNote=two\\lines\r\nCounts[1]=7\r\n}\r\n" + header(plain) + "Inventory=" + pointer(hidden) +
        "\r\n}\r\n" + header(second) + "Partner=" + pointer(player) + "\r\n}\r\n" + header(hidden) + "}\r\n";
    EXPECT_EQ(text, expected);

    // The header goes through a 512-byte buffer.
    hidden->name = Name(std::string(600, 'x'));
    // snprintf keeps 511 characters and a terminator. The class and "Name=" take 34, so 477 of the
    // 600 x's remain and the opening brace is lost; the closing brace with its line end adds the
    // last 3.
    const std::string cut = writeObjectText(hidden);
    EXPECT_EQ(cut.size(), 511u + 3u);
    EXPECT_EQ(cut.substr(0, 34), "Class=EngineTest.MapTestItem Name=");
    EXPECT_EQ(cut.substr(511), "}\r\n");
}

// Sets up references to an item whose class dies with the map, to an object of the old map and to
// an object of another package. After the erase the first two come back as null and the third is
// unchanged, while links among travelling actors lead to their new copies.
TEST_F(Travel, RestoringRemapsReferencesAndDropsWhatTheOldMapTookAlong) {
    // A class defined in the old map and an object stored in it.
    UObject* mapPackage = old->level->outermost();
    UClass* localClass = cls("EngineTest.MapTestItem")->createSubclass(Name("MapLocalItem"));
    // Puts the class inside the map package, which sets classInOldMap in the record and later
    // dooms the class too.
    localClass->outer = mapPackage;
    UObject* localItem = objects::constructObject(localClass, mapPackage, Name(), 0);
    link(second, "Inventory", localItem);
    link(second, "Keepsake", old->level);
    UObject* engineObject = cls("Engine.Actor");
    link(first, "Keepsake", engineObject);
    std::vector<TravelRecord> records = old->collectTravellers();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_TRUE(records[3].classInOldMap);

    // The game program destroys the old world and erases the map's objects.
    old.reset();
    std::unordered_set<UObject*> doomed;
    // Gathered into a set first, so that the object list is not changed while it is walked; the
    // list can hold null slots.
    for (UObject* object : objects::allObjects())
        if (object && object->outermost() == mapPackage) doomed.insert(object);
    objects::detachLinker(Name("Old"));
    objects::eraseObjects(doomed);

    test::TestMapBuilder& map = newMap("Arrive");
    writeField(map.level()->actors[2], offsets::Actor::Location, Vector{100, 200, 300});
    write(map);
    test::recordEventsOf({"MapTestGame", "MapTestItem", "TestPlayer"});
    World world;
    world.travelRecords = std::move(records);
    // A pawn class without the Companion property: that value is skipped.
    ASSERT_TRUE(world.loadMap("Arrive?Class=EngineTest.TestPlayer"));
    UObject* pawn = world.localPlayer;
    ASSERT_NE(pawn, nullptr);
    ASSERT_EQ(pawn->objectClass, cls("EngineTest.TestPlayer"));
    EXPECT_TRUE(world.travelRecords.empty());
    EXPECT_EQ(value<Vector>(pawn, "ViewOffset").Z, 40.0f);

    std::vector<UObject*> items;
    for (UObject* actor : world.actors)
        if (actor && actor->isA(cls("EngineTest.MapTestItem"))) items.push_back(actor);
    ASSERT_EQ(items.size(), 2u) << "the item of the erased class is not restored";
    UObject* newFirst = value<UObject*>(pawn, "Inventory");
    ASSERT_NE(newFirst, nullptr);
    UObject* newSecond = value<UObject*>(newFirst, "Partner");
    ASSERT_NE(newSecond, nullptr);
    EXPECT_NE(newFirst, newSecond);
    for (UObject* item : {newFirst, newSecond}) {
        EXPECT_EQ(item->objectClass, cls("EngineTest.MapTestItem"));
        EXPECT_EQ(readField<UObject*>(item, offsets::Actor::Owner), pawn);
        EXPECT_EQ(readField<Vector>(item, offsets::Actor::Location).X,
                  readField<Vector>(pawn, offsets::Actor::Location).X);
    }
    EXPECT_EQ(value<UObject*>(newFirst, "Inventory"), newSecond);
    // The old player is not recreated as an actor of its own: references to it lead to the pawn
    // the new map logged in.
    EXPECT_EQ(value<UObject*>(newSecond, "Partner"), pawn);
    EXPECT_EQ(value<UObject*>(newSecond, "Inventory"), nullptr);
    EXPECT_EQ(value<UObject*>(newSecond, "Keepsake"), nullptr) << "the old map's object is gone";
    EXPECT_EQ(value<UObject*>(newFirst, "Keepsake"), engineObject) << "other packages' objects stay";
    EXPECT_EQ(value<std::string>(newFirst, "Note"), "two\nlines");
    EXPECT_EQ(value<int32_t>(newFirst, "Counts", 1), 7);
    // second never changed Counts, so nothing was saved for it and the class default 5 shows; 7
    // was first's value.
    EXPECT_EQ(value<int32_t>(newSecond, "Counts", 1), 5);
}

TEST_F(Travel, RestoringNullsReferencesToActorsThatDidNotTravel) {
    std::vector<TravelRecord> records = old->collectTravellers();
    old.reset();
    World world;
    UObject* pawn = arrive(world, std::move(records));
    ASSERT_NE(pawn, nullptr);
    // Companion pointed at plain, which has no record and so no new copy. The old pointer must not
    // be carried over.
    EXPECT_EQ(value<UObject*>(pawn, "Companion"), nullptr);
    EXPECT_NE(value<UObject*>(pawn, "Inventory"), nullptr);
}

TEST_F(Travel, RestoredReferenceKeepsItsPropertysClass) {
    // The pawn the new map logs in may be of another class than the old one.
    link(first, "Holder", player);
    std::vector<TravelRecord> records = old->collectTravellers();
    old.reset();
    World world;
    UObject* pawn = arrive(world, std::move(records), "Arrive?Class=EngineTest.TestPlayer");
    ASSERT_NE(pawn, nullptr);
    ASSERT_FALSE(pawn->isA(cls("EngineTest.MapTestPlayer")));
    UObject* item = value<UObject*>(pawn, "Inventory");
    ASSERT_NE(item, nullptr);
    // Partner accepts a TestPlayer pawn in an earlier test, so the null here comes from Holder's
    // own class; otherwise the property would hold an object of a type it does not allow.
    EXPECT_EQ(value<UObject*>(item, "Holder"), nullptr);
}

TEST_F(Travel, RestoringDropsObjectsOfTheOldMapsClassesKeptElsewhere) {
    // An object outside the map package whose class the map defined, and an
    // actor whose class derives from one there: erasing the map takes both.
    UObject* mapPackage = old->level->outermost();
    UClass* localType = objects::findClass("Core.Object")->createSubclass(Name("MapLocalThing"));
    localType->outer = mapPackage;
    // The object itself lives in Transient; only its class ties it to the old map.
    UObject* thing =
        objects::constructObject(localType, objects::findOrCreatePackage(Name("Transient")), Name(), 0);
    link(first, "Keepsake", thing);
    UClass* localItem = cls("EngineTest.MapTestItem")->createSubclass(Name("MapLocalBase"));
    localItem->outer = mapPackage;
    UClass* derived = localItem->createSubclass(Name("ElsewhereItem"));
    // ElsewhereItem sits in another package but derives from MapLocalBase in the map, so checking
    // the class's own package is not enough; its base classes count too.
    derived->outer = objects::findOrCreatePackage(Name("Elsewhere"));
    UObject* carried = objects::constructObject(derived, mapPackage, Name(), 0);
    link(second, "Inventory", carried);
    value<std::string>(carried, "Note") = "gone";
    // A reference inside a travel struct.
    value<PointRegion>(first, "Spot") = PointRegion{old->levelInfo, 3, 0};
    std::vector<TravelRecord> records = old->collectTravellers();
    ASSERT_EQ(records.size(), 4u);

    old.reset();
    objects::detachLinker(Name("Old"));
    objects::erasePackageObjects(Name("Old"));
    ASSERT_EQ(objects::findClass("Elsewhere.ElsewhereItem"), nullptr);

    World world;
    UObject* pawn = arrive(world, std::move(records));
    ASSERT_NE(pawn, nullptr);
    UObject* newFirst = value<UObject*>(pawn, "Inventory");
    ASSERT_NE(newFirst, nullptr);
    EXPECT_EQ(value<UObject*>(newFirst, "Keepsake"), nullptr);
    // One saved struct holds both a reference and a number: the zone is cleared while leaf 3 must
    // survive.
    EXPECT_EQ(value<PointRegion>(newFirst, "Spot").zone, nullptr);
    EXPECT_EQ(value<PointRegion>(newFirst, "Spot").leaf, 3);
    UObject* newSecond = value<UObject*>(newFirst, "Inventory");
    ASSERT_NE(newSecond, nullptr);
    EXPECT_EQ(value<UObject*>(newSecond, "Inventory"), nullptr);
}

} // namespace
} // namespace vc
