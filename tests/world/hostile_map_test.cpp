// Maps that name objects of the wrong class, or actors left out of the actor
// list, from the references world code follows.

#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/native_args.h"
#include "engine/world/actor_relations.h"
#include "engine/world/physics.h"
#include "tests/world/map_fixture.h"

#include <functional>

namespace vc {
namespace {

using test::TestMapBuilder;

// Touches the argument from the caller, as native code does on overlap.
void touchNowNative(UObject* self, Frame& frame, void*) {
    UObject* other = vm::readArg<UObject*>(frame);
    frame.endParms();
    beginTouchBoth(self, other);
}

class HostileMap : public test::MapTest {
protected:
    void SetUp() override {
        MapTest::SetUp();
        vm::registerNamedNative("LoginVariantGame", "SpawnActorOf", "Actor(class<Actor>)",
                                test::spawnActorOfNative);
        vm::registerNamedNative("TouchTestActor", "TouchNow", "void(Actor)", touchNowNative);
        test::recordEventsOf({"MapTestGame", "MapTestActor", "MapTestPlayer", "TouchTestActor"});
    }

    // Writes the map, loads it with standard error captured into `errors`
    // and runs three world steps.
    bool loadAndTick(World& world, TestMapBuilder& map) {
        write(map);
        testing::internal::CaptureStderr();
        const bool loadedOk = world.loadMap(map.level()->url);
        for (int step = 0; step < 3 && loadedOk; ++step)
            world.tick(0.05f);
        errors = testing::internal::GetCapturedStderr();
        return loadedOk;
    }

    static UObject* ref(const UObject* object, int64_t offset, int32_t element = 0) {
        return readField<UObject*>(object, offset, element);
    }

    std::string errors;
};

// Each map holds a reference that the world follows as an actor and that
// names an actor outside the list (whose own references name other classes)
// or an object of another class; after the load it reads None.
TEST_F(HostileMap, ReferencesToUnlistedOrForeignObjectsReadNone) {
    struct Case {
        const char* what;
        // Builds on the map; returns the listed actor holding the reference.
        std::function<UObject*(TestMapBuilder&)> build;
        int64_t offset;
        int32_t element;
        // An actor whose AttachTag names the holder, or 0.
        size_t riderIndex = 0;
    };
    const Case cases[] = {
        {"pawn list names an unlisted bot that links back to the level info",
         [](TestMapBuilder& map) {
             UObject* bot = map.addUnlisted("EngineTest.TestBot");
             writeField(bot, offsets::Pawn::SightCounter, -1.0f);
             writeField(bot, offsets::Pawn::nextPawn, map.levelInfo());
             // Text held in the string itself, so that its bytes read as a pointer.
             writeField(map.levelInfo(), offsets::LevelInfo::Author, std::string(15, 'A'));
             writeField(map.levelInfo(), offsets::LevelInfo::PawnList, bot);
             return map.levelInfo();
         },
         offsets::LevelInfo::PawnList, 0},
        {"pending touch names an unlisted actor whose pending touch is a console",
         [](TestMapBuilder& map) {
             UObject* listed = map.addActor("EngineTest.TouchTestActor");
             // Moving, so that the world step takes its pending touches.
             writeField(listed, offsets::Actor::Physics, PhysicsMode::Rotating);
             UObject* hidden = map.addUnlisted("EngineTest.TouchTestActor");
             writeField(hidden, offsets::Actor::PendingTouch, map.addUnlisted("Engine.Console"));
             writeField(listed, offsets::Actor::PendingTouch, hidden);
             return listed;
         },
         offsets::Actor::PendingTouch, 0},
        {"attached actor's base is an unlisted actor based on a console",
         [](TestMapBuilder& map) {
             UObject* rider = map.addActor("EngineTest.MapTestActor");
             writeField(rider, offsets::Actor::AttachTag, Name("Carrier"));
             UObject* carrier = map.addActor("EngineTest.MapTestActor");
             writeField(carrier, offsets::Actor::Tag, Name("Carrier"));
             UObject* hidden = map.addUnlisted("EngineTest.MapTestActor");
             writeField(hidden, offsets::Actor::Base, map.addUnlisted("Engine.Console"));
             writeField(carrier, offsets::Actor::Base, hidden);
             return carrier;
         },
         offsets::Actor::Base, 0, 3},
        {"owner is an unlisted actor owned by a console",
         [](TestMapBuilder& map) {
             UObject* listed = map.addActor("EngineTest.MapTestActor");
             UObject* hidden = map.addUnlisted("EngineTest.MapTestActor");
             writeField(hidden, offsets::Actor::Owner, map.addUnlisted("Engine.Console"));
             writeField(listed, offsets::Actor::Owner, hidden);
             return listed;
         },
         offsets::Actor::Owner, 0},
        {"a touching slot of a map saved in play names an unlisted actor",
         [](TestMapBuilder& map) {
             writeBoolField(map.levelInfo(), offsets::LevelInfo::bBegunPlay, true);
             UObject* listed = map.addActor("EngineTest.TouchTestActor");
             writeField(listed, offsets::Actor::Touching, map.addUnlisted("EngineTest.TouchTestActor"), 2);
             return listed;
         },
         offsets::Actor::Touching, 2},
        {"a touching slot of a map saved in play names a console",
         [](TestMapBuilder& map) {
             writeBoolField(map.levelInfo(), offsets::LevelInfo::bBegunPlay, true);
             UObject* listed = map.addActor("EngineTest.TouchTestActor");
             writeField(listed, offsets::Actor::Touching, map.addUnlisted("Engine.Console"), 1);
             return listed;
         },
         offsets::Actor::Touching, 1},
        {"the region of a map saved in play names an unlisted zone",
         [](TestMapBuilder& map) {
             writeBoolField(map.levelInfo(), offsets::LevelInfo::bBegunPlay, true);
             UObject* listed = map.addActor("EngineTest.TouchTestActor");
             writeField(listed, offsets::Actor::Region,
                        PointRegion{map.addUnlisted("EngineTest.TestZone"), -1, 0});
             return listed;
         },
         offsets::Actor::Region, 0},
        {"the level info's game is an unlisted game",
         [](TestMapBuilder& map) {
             writeField(map.levelInfo(), offsets::LevelInfo::Game, map.addUnlisted("EngineTest.MapTestGame"));
             return map.level()->actors[2];
         },
         -1, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMapBuilder& map = newMap("Hostile" + std::to_string(index++));
        const UObject* holder = c.build(map);
        const size_t holderIndex =
            size_t(std::find(map.level()->actors.begin(), map.level()->actors.end(), holder) -
                   map.level()->actors.begin());
        World world;
        ASSERT_TRUE(loadAndTick(world, map)) << errors;
        EXPECT_EQ(errors, "");
        ASSERT_NE(world.localPlayer, nullptr);
        UObject* loadedHolder = loaded(world, map, holderIndex);
        ASSERT_NE(loadedHolder, nullptr);
        if (c.offset < 0) {
            // A game of the world's own takes the place of the unlisted one.
            ASSERT_NE(world.game, nullptr);
            EXPECT_NE(std::find(world.actors.begin(), world.actors.end(), world.game), world.actors.end());
            continue;
        }
        EXPECT_EQ(ref(loadedHolder, c.offset, c.element), nullptr);
        // The attached actor still finds its carrier by tag.
        if (c.riderIndex) {
            EXPECT_EQ(ref(loaded(world, map, c.riderIndex), offsets::Actor::Base), loadedHolder);
        }
    }
}

// Zone table entries become Region.Zone and receive zone events: one that is
// not a listed ZoneInfo reads as the LevelInfo.
TEST_F(HostileMap, ZoneTableEntriesOfOtherClassesReadAsTheLevelInfo) {
    TestMapBuilder& map = newMap("HostileZones");
    // Three rooms side by side, in zones 1, 2 and 3.
    test::BoxRoomModel room = test::roomWithBlocks({-1000, -200, -200}, {1000, 200, 200}, 50, {});
    map.setModel(room);
    UObject* zone = map.addActor("EngineTest.TestZone");
    UObject* stranger = map.addUnlisted("EngineTest.TestZone");
    UObject* console = map.addUnlisted("Engine.Console");
    UObject* mover = map.addActor("EngineTest.TouchTestActor");
    writeField(mover, offsets::Actor::Location, Vector{0, 0, 0});
    for (auto [number, actor] : {std::pair<uint8_t, UObject*>{0, console}, {1, stranger}, {2, zone}})
        map.setZoneActor(number, actor);
    World world;
    ASSERT_TRUE(loadAndTick(world, map)) << errors;
    EXPECT_EQ(errors, "");
    const auto& zones = world.level->model->zones;
    EXPECT_EQ(zones[0].zoneActor, nullptr);
    EXPECT_EQ(zones[1].zoneActor, nullptr);
    EXPECT_EQ(zones[2].zoneActor, loaded(world, map, 3));
    // Every point of the level reads a listed zone or the LevelInfo.
    const PointRegion region = world.regionAt({0, 0, 0});
    EXPECT_TRUE(region.zone == world.levelInfo || region.zone == loaded(world, map, 3));
    EXPECT_EQ(ref(loaded(world, map, 4), offsets::Actor::Region), region.zone);
}

// Touches that name the actor itself, a dead actor, or each other's pending
// touches load and run without fault.
TEST_F(HostileMap, TouchCyclesLoadAndTick) {
    TestMapBuilder& map = newMap("TouchCycles");
    writeBoolField(map.levelInfo(), offsets::LevelInfo::bBegunPlay, true);
    UObject* a = map.addActor("EngineTest.TouchTestActor");
    UObject* b = map.addActor("EngineTest.TouchTestActor");
    UObject* dead = map.addActor("EngineTest.TouchTestActor");
    writeBoolField(dead, offsets::Actor::bDeleteMe, true);
    writeField(a, offsets::Actor::Touching, a, 0);
    writeField(a, offsets::Actor::Touching, b, 1);
    writeField(b, offsets::Actor::Touching, a, 0);
    writeField(b, offsets::Actor::Touching, dead, 3);
    writeField(a, offsets::Actor::PendingTouch, b);
    writeField(b, offsets::Actor::PendingTouch, a);
    for (UObject* actor : {a, b})
        writeField(actor, offsets::Actor::Physics, PhysicsMode::Rotating);
    World world;
    ASSERT_TRUE(loadAndTick(world, map)) << errors;
    EXPECT_EQ(errors, "");
    UObject* loadedA = loaded(world, map, 3);
    UObject* loadedB = loaded(world, map, 4);
    // The pending touches were taken off one by one.
    EXPECT_EQ(ref(loadedA, offsets::Actor::PendingTouch), nullptr);
    EXPECT_EQ(ref(loadedB, offsets::Actor::PendingTouch), nullptr);
    // Destroying the actors ends every touch, the self-touch included.
    world.destroyActor(loaded(world, map, 5));
    world.destroyActor(loadedB);
    world.destroyActor(loadedA);
    world.tick(0.05f);
    for (int32_t slot = 0; slot < TouchingSlots; ++slot)
        EXPECT_EQ(ref(loadedA, offsets::Actor::Touching, slot), nullptr);
}

// An UnTouch handler that touches another actor at once fills the slot just
// freed; the new touch then takes another slot instead of overwriting it.
TEST_F(HostileMap, UnTouchRefillingASlotKeepsItsOccupant) {
    TestMapBuilder& map = newMap("TouchRefill");
    for (int i = 0; i < 7; ++i)
        map.addActor("EngineTest.TouchTestActor");
    World world;
    ASSERT_TRUE(loadAndTick(world, map)) << errors;
    UObject* toucher = loaded(world, map, 3);
    UObject* held[4];
    for (int32_t slot = 0; slot < TouchingSlots; ++slot) {
        held[slot] = loaded(world, map, size_t(4 + slot));
        writeField(toucher, offsets::Actor::Touching, held[slot], slot);
        writeField(held[slot], offsets::Actor::Touching, toucher, 0);
    }
    UObject* newcomer = loaded(world, map, 8);
    UObject* refill = loaded(world, map, 9);
    ASSERT_NE(refill, nullptr);
    writeField(toucher, toucher->objectClass->propertyOffset("TouchOnUnTouch"), refill);
    beginTouchBoth(toucher, newcomer);
    std::vector<UObject*> slots;
    for (int32_t slot = 0; slot < TouchingSlots; ++slot)
        slots.push_back(ref(toucher, offsets::Actor::Touching, slot));
    EXPECT_NE(std::find(slots.begin(), slots.end(), refill), slots.end());
    EXPECT_NE(std::find(slots.begin(), slots.end(), newcomer), slots.end());
    EXPECT_EQ(ref(refill, offsets::Actor::Touching, 3), toucher);
}

// Login may be declared with any signature by a game package: only an object
// result naming a live, listed player pawn logs the player in.
TEST_F(HostileMap, LoginResultsOfOtherTypesFailTheLogin) {
    UClass* game = cls("EngineTest.LoginVariantGame");
    ASSERT_NE(game, nullptr);
    UFunction* proper = game->findFunction(Name("Login"));
    struct Case {
        const char* variant;
        const char* message;
    };
    const Case cases[] = {
        {"Login", ""},
        {"LoginText",
         "warning: login failed: Login of EngineTest.LoginVariantGame does not return an object\n"},
        {"LoginNumber",
         "warning: login failed: Login of EngineTest.LoginVariantGame does not return an object\n"},
        {"LoginOther",
         "warning: login failed: Login of EngineTest.LoginVariantGame returned no live player pawn\n"},
        {"LoginKilled",
         "warning: login failed: Login of EngineTest.LoginVariantGame returned no live player pawn\n"},
        {"LoginNumberError",
         "script warning: parameter Error does not take a string (LoginVariantGame5 in "
         "EngineTest.LoginVariantGame.LoginNumberError)\n"
         "warning: login failed: Login of EngineTest.LoginVariantGame has no text for its error\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        UFunction* variant = game->findFunction(Name(c.variant));
        ASSERT_NE(variant, nullptr);
        game->classFunctionMap[Name("Login")] = variant;
        TestMapBuilder& map = newMap("LoginVariant" + std::to_string(index++), false);
        writeField(map.levelInfo(), offsets::LevelInfo::Game, map.addActor("EngineTest.LoginVariantGame"));
        World world;
        write(map);
        testing::internal::CaptureStderr();
        const bool loggedIn = world.loadMap(map.level()->url);
        errors = testing::internal::GetCapturedStderr();
        game->classFunctionMap[Name("Login")] = proper;
        EXPECT_EQ(loggedIn, c.message[0] == 0);
        EXPECT_EQ(errors, c.message);
        EXPECT_EQ(world.localPlayer != nullptr, loggedIn);
        if (world.localPlayer) world.tick(0.05f);
    }
}

} // namespace
} // namespace vc
