/*
 * Loads small maps built by the tests and checks what World::loadMap leaves behind: the actor
 * list, the LevelInfo, the game, the local player with its viewport, and the script events raised
 * on the way. A test builds a map in memory, sets fields on the built objects, writes it and only
 * then loads it into a World, so built and loaded actors are different objects that are matched by
 * name. Failures are told apart by the return value together with the text on standard error.
 * Event order is read from a recorder that outlives a single world, so the login test clears it
 * before the load it examines.
 */
#include "engine/core/config_file.h"
#include "engine/core/linker.h"
#include "engine/core/package_writer.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_role.h"
#include "tests/world/map_fixture.h"

#include <unistd.h>

#include <cctype>
#include <cstring>

namespace vc {
namespace {

using test::recordedEvents;

class MapLoad : public test::MapTest {
protected:
    // Tests here set game settings (a server section, a default game): later
    // tests in this process start from the settings as they were.
    void SetUp() override {
        // The base set-up starts the engine first, so the copy taken next holds the settings of a
        // started engine.
        MapTest::SetUp();
        savedGameIni = config::gameIni();
    }
    // Only the game settings need restoring here: the base set-up rebuilds the [DefaultPlayer]
    // section of the user settings before each test.
    void TearDown() override { config::gameIni() = savedGameIni; }

    // Loads with standard error captured into `errors`.
    bool load(World& world, const std::string& url) {
        // The capture must be ended on both outcomes, so the result is held in a variable and
        // returned only after the text has been fetched.
        testing::internal::CaptureStderr();
        const bool loadedOk = world.loadMap(url);
        errors = testing::internal::GetCapturedStderr();
        return loadedOk;
    }

    // Text of the latest load only; each call replaces it, so it has to be checked before the next
    // load.
    std::string errors;
    ConfigFile savedGameIni;
};

// Each block has its own World, which is gone before the next block starts. The cases move step by
// step further into the load: no file, no level, no usable LevelInfo, and last a refused login.
TEST_F(MapLoad, FailuresSayWhatIsMissing) {
    {
        World world;
        // The message shows how the URL is cut down to a package name: the directory, the
        // extension and the options are gone, and "DM-Nowhere" remains.
        EXPECT_FALSE(load(world, "Maps/DM-Nowhere.vkm?Name=A"));
        EXPECT_EQ(errors, "map not found: DM-Nowhere\n");
    }
    {
        // A package without the level export.
        PackageWriter writer{Name("NoLevel")};
        // The export bears the name MyLevel but is an Engine.Model, so the name alone does not
        // make it pass as the level.
        writer.addExport(objects::constructObject(cls("Engine.Model"),
                                                  objects::findOrCreatePackage(Name("NL")), Name("MyLevel"),
                                                  0),
                         nullptr);
        const auto path = test::sandboxDir() / "NoLevel.vkm";
        std::string error;
        ASSERT_TRUE(writer.save(path, &error)) << error;
        // This package is saved without the fixture's write, so its name is tied to the file here;
        // otherwise the load would stop at "map not found" instead of reaching the search for the
        // level.
        objects::setPackagePath(Name("NoLevel"), path);
        World world;
        EXPECT_FALSE(load(world, "NoLevel?Game=X"));
        EXPECT_EQ(errors, "no level in NoLevel\n");
    }
    {
        test::TestMapBuilder& map = newMap("Empty", false);
        // With no entries there is no LevelInfo to take from slot 0. The load fails without a
        // message and leaves levelInfo null.
        map.level()->actors.clear();
        write(map);
        World world;
        EXPECT_FALSE(load(world, "Empty"));
        EXPECT_EQ(errors, "");
        EXPECT_EQ(world.levelInfo, nullptr);
    }
    {
        test::TestMapBuilder& map = newMap("NullFirst", false);
        // Slot 0 belongs to the LevelInfo. A null there fails the load just as silently as an
        // empty list does.
        map.level()->actors[0] = nullptr;
        write(map);
        World world;
        EXPECT_FALSE(load(world, "NullFirst"));
        EXPECT_EQ(errors, "");
    }
    {
        test::TestMapBuilder& map = newMap("Refused");
        // Index 2 is the game: the builder starts with two entries, the LevelInfo at 0 and one
        // more at 1, and newMap adds the game right after them.
        setText(map.level()->actors[2], "bRefuseLogin", "True");
        setText(map.level()->actors[2], "RefusalText", "Server full");
        write(map);
        World world;
        EXPECT_FALSE(load(world, "Refused"));
        EXPECT_EQ(errors, "login failed: Server full\n");
        // The refusal comes from the game itself, so the game already exists when the load fails;
        // only the local player is never set.
        EXPECT_NE(world.game, nullptr);
        EXPECT_EQ(world.localPlayer, nullptr);
    }
}

// A key from [DefaultPlayer] is appended only when the URL does not have it already, and the
// appended keys follow the order of the section.
TEST_F(MapLoad, DefaultPlayerKeysJoinTheOptionsTheUrlLacks) {
    test::TestMapBuilder& map = newMap("Opts");
    UObject* game = map.level()->actors[2];
    // A refused login ends each load early, but by then the game has recorded the options given to
    // InitGame and Login, which is all the loop compares.
    setText(game, "bRefuseLogin", "True");
    write(map);
    config::userIni().set("DefaultPlayer", "Name", "Bob");
    struct Case {
        const char* url;
        const char* joined;
    };
    // In the first case "name=Al" blocks "Name=Bob", so keys are matched without regard to case,
    // and "#Door" is not part of the options. In the second case neither key is present, so Class
    // and then Name are added after "Game=X".
    const Case cases[] = {
        {"Opts?name=Al#Door", "?name=Al?Class=EngineTest.MapTestPlayer"},
        {"Opts?Game=X", "?Game=X?Class=EngineTest.MapTestPlayer?Name=Bob"},
    };
    for (const Case& c : cases) {
        World world;
        EXPECT_FALSE(load(world, c.url));
        ASSERT_NE(world.game, nullptr) << c.url;
        EXPECT_EQ(value<std::string>(world.game, "InitOptions"), c.joined) << c.url;
        EXPECT_EQ(value<std::string>(world.game, "LoginOptions"), c.joined) << c.url;
        // The stored URL stays as it was given, with its portal and without the joined keys.
        EXPECT_EQ(world.url, c.url);
        // Reset what the first load did to the shared level.
        writeBoolField(world.levelInfo, offsets::LevelInfo::bBegunPlay, false);
    }
    // The game still refuses the login, so the result is not checked; the arguments recorded by
    // the Login event are what matters.
    World world;
    world.loadMap("Opts?Name=Al#Door");
    // The part after "#" reaches Login as a value of its own, without the "#".
    EXPECT_EQ(value<std::string>(world.game, "LoginPortal"), "Door");
    EXPECT_EQ(value<UClass*>(world.game, "LoginClass"), cls("EngineTest.MapTestPlayer"));
}

// The built list is LevelInfo, null, game, first, static1, null, second, static2. Slots 0 and 1
// keep their place even when null, later nulls vanish, and static actors move ahead of the others,
// with both groups keeping their own order.
TEST_F(MapLoad, ActorListPutsStaticActorsFirstAndStampsTheLevelInfo) {
    test::TestMapBuilder& map = newMap("Order");
    UObject* levelInfo = map.levelInfo();
    // Both values are set to the opposite of what the load should stamp, so the checks below
    // cannot pass on what was saved in the map.
    writeField(levelInfo, offsets::LevelInfo::TimeSeconds, 5.0f);
    writeBoolField(levelInfo, offsets::LevelInfo::bHighDetailMode, false);
    map.level()->actors[1] = nullptr;
    UObject* first = map.addActor("EngineTest.MapTestActor");
    UObject* static1 = map.addActor("EngineTest.MapTestActor");
    map.level()->actors.push_back(nullptr);
    UObject* second = map.addActor("EngineTest.MapTestActor");
    UObject* static2 = map.addActor("EngineTest.MapTestActor");
    writeBoolField(static1, offsets::Actor::bStatic, true);
    writeBoolField(static2, offsets::Actor::bStatic, true);
    write(map);

    World world;
    world.netMode = NetMode::DedicatedServer;
    world.hasTravelInfo = true;
    world.travelInfo = {{"Bob", "Class=X Name=Y Ptr=00000001"}};
    ASSERT_TRUE(load(world, "Order"));
    EXPECT_EQ(world.level->travelInfo, world.travelInfo);
    // Finds the loaded counterpart by name, since the written objects are not the ones in the
    // world.
    auto named = [&](UObject* built) {
        for (UObject* actor : world.actors)
            if (actor && actor->name == built->name) return actor;
        // The cast gives both return statements the type UObject*; a plain nullptr would make the
        // lambda's deduced return types clash.
        return static_cast<UObject*>(nullptr);
    };
    const std::vector<UObject*> expected{world.levelInfo, nullptr,      named(static1), named(static2),
                                         world.game,      named(first), named(second)};
    EXPECT_EQ(world.actors, expected);
    // Ticking starts at the game, the first actor that is not static: entries 0 to 3 are the two
    // fixed slots and the two static actors.
    EXPECT_EQ(world.firstTickIndex, 4u);
    EXPECT_EQ(world.level->actors, world.actors);
    for (UObject* actor : world.actors) {
        if (!actor) continue;
        EXPECT_EQ(readField<UObject*>(actor, offsets::Actor::XLevel), world.level);
        EXPECT_EQ(readField<UObject*>(actor, offsets::Actor::Level), world.levelInfo);
    }
    UObject* info = world.levelInfo;
    // The world's mode is written into the LevelInfo as a number, where 1 stands for
    // DedicatedServer.
    EXPECT_EQ(readField<uint8_t>(info, offsets::LevelInfo::NetMode), 1);
    EXPECT_EQ(readField<float>(info, offsets::LevelInfo::TimeSeconds), 0.0f);
    char host[256] = {};
    // The length is one less than the zeroed buffer, so the text ends with a zero even if the host
    // name is cut short.
    gethostname(host, 255);
    std::string upper(host);
    // toupper is undefined for negative values other than EOF, hence the cast of each character to
    // unsigned char first.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(readField<std::string>(info, offsets::LevelInfo::ComputerName), upper);
    EXPECT_EQ(readField<std::string>(info, offsets::LevelInfo::EngineVersion), "436");
    EXPECT_EQ(readField<std::string>(info, offsets::LevelInfo::MinNetVersion), "432");
    EXPECT_TRUE(readBoolField(info, offsets::LevelInfo::bHighDetailMode));

    // A list of two entries stays as it is.
    test::TestMapBuilder& bare = newMap("Bare", false);
    write(bare);
    World bareWorld;
    bareWorld.netMode = NetMode::Client;
    ASSERT_TRUE(load(bareWorld, "Bare"));
    EXPECT_EQ(bareWorld.actors.size(), 2u);
    // With nothing behind the two fixed slots, the tick index equals the size of the list, so
    // there is no actor to tick.
    EXPECT_EQ(bareWorld.firstTickIndex, 2u);
}

// The built list is LevelInfo, the second fixed entry, fixed at 2, kept at 3 and an unflagged
// actor at 4. On a client only the last is dropped, and Role and RemoteRole change places on those
// that stay.
TEST_F(MapLoad, ClientKeepsOnlyStaticAndNoDeleteActorsWithRolesExchanged) {
    test::TestMapBuilder& map = newMap("Remote", false);
    UObject* fixed = map.addActor("EngineTest.MapTestActor");
    UObject* kept = map.addActor("EngineTest.MapTestActor");
    map.addActor("EngineTest.MapTestActor");
    writeBoolField(fixed, offsets::Actor::bStatic, true);
    writeBoolField(kept, offsets::Actor::bNoDelete, true);
    write(map);

    World world;
    world.netMode = NetMode::Client;
    UObject* dropped = nullptr;
    std::vector<uint8_t> rolesSeen;
    // The role is read while each event runs. Reading it after the load would show the exchange
    // but not that it came before the first script call.
    test::onRecordedEvent() = [&](const test::RecordedEvent& event) {
        rolesSeen.push_back(readField<uint8_t>(event.on, offsets::Actor::Role));
    };
    ASSERT_TRUE(load(world, "Remote"));
    dropped = loaded(world, map, 4);
    EXPECT_EQ(dropped, nullptr) << "the dynamic actor left the list";
    ASSERT_EQ(world.actors.size(), 4u);
    EXPECT_EQ(world.actors[2], loaded(world, map, 2));
    EXPECT_EQ(world.actors[3], loaded(world, map, 3));
    for (size_t i : {0, 2, 3}) {
        // The built object keeps the roles as they were saved, so it serves as the reference for
        // the exchange: its Role must appear as the loaded RemoteRole and the other way round.
        const UObject* built = map.level()->actors[i];
        EXPECT_EQ(readField<uint8_t>(world.actors[i], offsets::Actor::Role),
                  readField<uint8_t>(built, offsets::Actor::RemoteRole))
            << i;
        EXPECT_EQ(readField<uint8_t>(world.actors[i], offsets::Actor::RemoteRole),
                  readField<uint8_t>(built, offsets::Actor::Role))
            << i;
    }
    // Only the kept actors ran script, already with their roles exchanged.
    for (const test::RecordedEvent& event : recordedEvents())
        EXPECT_TRUE(event.on == world.actors[2] || event.on == world.actors[3]) << event.name;
    // Without this check the loop below would pass even if no event had been recorded.
    EXPECT_FALSE(rolesSeen.empty());
    for (uint8_t role : rolesSeen)
        EXPECT_EQ(role, 1);
    // A client gets no game, yet it does get a viewport.
    EXPECT_EQ(world.game, nullptr);
    EXPECT_TRUE(world.deletedActors.empty()) << "purged before script ran";
    EXPECT_NE(world.viewport, nullptr);
}

// Every phase is a full walk over the actors before the next phase begins. The game comes before
// the added actor in the list, so it is first in each phase.
TEST_F(MapLoad, BeginPlayRaisesItsEventsInOrder) {
    test::TestMapBuilder& map = newMap("Begin");
    map.addActor("EngineTest.MapTestActor");
    write(map);
    World world;
    world.netMode = NetMode::DedicatedServer;
    ASSERT_TRUE(load(world, "Begin"));
    UObject* actor = world.actors.back();
    // Two labels are enough because only the map test classes are recorded; the LevelInfo does not
    // show up in the trace.
    auto label = [&](UObject* on) { return on == world.game ? std::string("Game") : std::string("A"); };
    const std::vector<std::string> expected{
        "Game:InitGame",     "Game:PreBeginPlay",      "A:PreBeginPlay",      "Game:BeginPlay",
        "A:BeginPlay",       "Game:PostBeginPlay",     "A:PostBeginPlay",     "Game:SetInitialState",
        "A:SetInitialState", "Game:PostPostBeginPlay", "A:PostPostBeginPlay", "Game:DetailChange"};
    EXPECT_EQ(eventTrace(label), expected);
    EXPECT_TRUE(readBoolField(world.levelInfo, offsets::LevelInfo::bBegunPlay));
    EXPECT_FALSE(readBoolField(world.levelInfo, offsets::LevelInfo::bStartup));
    const auto region = readField<PointRegion>(actor, offsets::Actor::Region);
    EXPECT_EQ(region.zone, world.levelInfo);
    EXPECT_EQ(region.leaf, -1);
}

// A level saved with bBegunPlay set skips InitGame and the earlier walks. The three
// PostPostBeginPlay events belong to the game, a and b, and DetailChange still follows.
TEST_F(MapLoad, MapSavedAfterBeginPlayOnlyGetsPostPostBeginPlay) {
    test::TestMapBuilder& map = newMap("Saved");
    UObject* a = map.addActor("EngineTest.MapTestActor");
    UObject* b = map.addActor("EngineTest.MapTestActor");
    writeBoolField(map.levelInfo(), offsets::LevelInfo::bBegunPlay, true);
    // Uses element 2 of the array, so the check at the end also covers a reference stored beyond
    // the first element.
    writeField(a, offsets::Actor::Touching, b, 2);
    write(map);
    World world;
    world.netMode = NetMode::DedicatedServer;
    ASSERT_TRUE(load(world, "Saved"));
    std::vector<std::string> names;
    for (const test::RecordedEvent& event : recordedEvents())
        names.push_back(event.name);
    const std::vector<std::string> expected{"PostPostBeginPlay", "PostPostBeginPlay", "PostPostBeginPlay",
                                            "DetailChange"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(readField<UObject*>(loaded(world, map, 3), offsets::Actor::Touching, 2), loaded(world, map, 4));
}

TEST_F(MapLoad, DedicatedServerOpensServerPackagesAndLogsNobodyIn) {
    // The maps are built with SrvLate first, the reverse of the order in the settings, so the
    // build order cannot bring about the package order expected below.
    for (const char* name : {"SrvLate", "SrvEarly"}) {
        test::TestMapBuilder& extra = newMap(name, false);
        write(extra);
    }
    test::TestMapBuilder& map = newMap("Server");
    write(map);
    ConfigFile& ini = config::gameIni();
    // The GameEngine key names the section that holds the server's packages and actors, so the
    // test can point it at a section of its own.
    ini.set("Engine.Engine", "GameEngine", "Test.ServerSection");
    // Setting one key creates the section, so that findSection has something to return; its
    // entries are then replaced as a whole, which allows repeated keys.
    ini.set("Test.ServerSection", "ServerPackages", "");
    ConfigFile::Section* section = ini.findSection("Test.ServerSection");
    ASSERT_NE(section, nullptr);
    section->entries = {{"ServerPackages", "SrvEarly"},
                        {"ServerActors", "Pkg.UdpServerUplink X=1"},
                        {"ServerPackages", "SrvLate"},
                        {"ServerActors", "EngineTest.MapTestActor Count=3 junk Missing=1"}};

    World world;
    world.netMode = NetMode::DedicatedServer;
    const size_t before = objects::allObjects().size();
    ASSERT_TRUE(load(world, "Server"));
    ASSERT_NE(objects::findLinker(Name("SrvEarly")), nullptr);
    ASSERT_NE(objects::findLinker(Name("SrvLate")), nullptr);
    // A lower object index means the package was created earlier, so SrvEarly was opened before
    // SrvLate, as the settings list them.
    EXPECT_LT(objects::findOrCreatePackage(Name("SrvEarly"))->index,
              objects::findOrCreatePackage(Name("SrvLate"))->index);
    EXPECT_GT(before, 0u);
    EXPECT_EQ(world.viewport, nullptr);
    for (const test::RecordedEvent& event : recordedEvents())
        EXPECT_NE(event.name, "Login");

    // One server actor: the uplink line spawns nothing.
    UObject* thing = nullptr;
    // The search starts behind the LevelInfo, the second fixed entry and the map's own game.
    for (size_t i = 3; i < world.actors.size(); ++i)
        if (world.actors[i] && world.actors[i]->objectClass == cls("EngineTest.MapTestActor")) {
            // Fails on a second match, so the loop proves that there is exactly one such actor and
            // not merely at least one.
            EXPECT_EQ(thing, nullptr);
            thing = world.actors[i];
        }
    ASSERT_NE(thing, nullptr);
    // The stray word and the other key on the settings line do not keep Count=3 from being
    // applied.
    EXPECT_EQ(value<int32_t>(thing, "Count"), 3);
    // The server actor came after the scan mark, so the purge looks at it first.
    EXPECT_GE(thing->index, world.scannedObjectCount - 1);
    world.purgeDeletedReferences();
    ASSERT_FALSE(world.newObjects.empty());
}

// The first six events come from the spawn itself. The new actor is then in the list while the
// BeginPlay walk is still running, so that walk and the three after it reach it again, giving four
// more. The PreBeginPlay walk is over by then, so that event is seen once.
TEST_F(MapLoad, ActorSpawnedInBeginPlaySeesTheLaterWalksTwice) {
    test::TestMapBuilder& map = newMap("Spawner", false);
    setText(map.addActor("EngineTest.MapTestActor"), "SpawnInBeginPlay", "Class'EngineTest.MapTestActor'");
    write(map);
    World world;
    world.netMode = NetMode::DedicatedServer;
    ASSERT_TRUE(load(world, "Spawner"));
    UObject* spawner = world.actors[2];
    UObject* spawned = value<UObject*>(spawner, "Spawnling");
    ASSERT_NE(spawned, nullptr);
    std::vector<std::string> seen;
    for (const test::RecordedEvent& event : recordedEvents())
        if (event.on == spawned) seen.push_back(event.name);
    const std::vector<std::string> expected{
        "Spawned",           "PreBeginPlay", "BeginPlay",     "PostBeginPlay",   "SetInitialState",
        "PostPostBeginPlay", "BeginPlay",    "PostBeginPlay", "SetInitialState", "PostPostBeginPlay"};
    EXPECT_EQ(seen, expected);
}

// The sources are tried in turn: the level's own game, the URL's Game, LevelInfo.DefaultGameType,
// then the DefaultGame setting. A name that cannot be found, or a class that is no game, passes
// the choice on to the next source.
TEST_F(MapLoad, GameComesFromTheLevelTheUrlOrTheConfiguration) {
    struct Case {
        const char* url;
        const char* defaultGameType; // LevelInfo.DefaultGameType
        const char* defaultGame;     // [Engine.Engine] DefaultGame; null: no key
        const char* expected;        // class path; null: no game
    };
    // Case three names an actor class that exists but is no game, so it falls through to the
    // setting. In case four nothing is named at all and a game is still made. In case five the
    // setting names a missing class, which leaves the world without a game although the load
    // succeeds.
    const Case cases[] = {
        {"Choice?Game=EngineTest.MapTestGame", "Gorvane.GorvaneGame", "Gorvane.GorvaneGame",
         "EngineTest.MapTestGame"},
        {"Choice?Game=Nowhere.Missing", "EngineTest.MapTestGame", "Gorvane.GorvaneGame",
         "EngineTest.MapTestGame"},
        {"Choice?Game=EngineTest.MapTestActor", "", "EngineTest.MapTestGame", "EngineTest.MapTestGame"},
        {"Choice", "", nullptr, "Gorvane.DeathMatchPlus"},
        {"Choice", "", "Nowhere.Missing", nullptr},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string name = "Choice" + std::to_string(number++);
        // The builder is used directly, without newMap, so the level has no game of its own that
        // would settle the choice early.
        test::TestMapBuilder map(name);
        writeField<UObject*>(map.levelInfo(), offsets::LevelInfo::DefaultGameType,
                             *c.defaultGameType ? cls(c.defaultGameType) : nullptr);
        write(map);
        // The key is removed first because the previous case may have set it, and a null default
        // must mean that the key is absent, not empty.
        test::eraseIniKey(config::gameIni(), "Engine.Engine", "DefaultGame");
        if (c.defaultGame) config::gameIni().set("Engine.Engine", "DefaultGame", c.defaultGame);
        World world;
        world.netMode = NetMode::DedicatedServer;
        // "Choice" has six letters, so the rest of the URL is put behind the numbered map name,
        // for example "Choice0?Game=EngineTest.MapTestGame". A URL with nothing after the name
        // gives an empty rest.
        EXPECT_TRUE(load(world, name + std::string(c.url).substr(6)));
        UObject* game = world.game;
        EXPECT_EQ(readField<UObject*>(world.levelInfo, offsets::LevelInfo::Game), game);
        if (!c.expected) {
            EXPECT_EQ(game, nullptr);
            EXPECT_EQ(errors, "warning: game class Nowhere.Missing not found\n");
            continue;
        }
        ASSERT_NE(game, nullptr);
        EXPECT_EQ(game->objectClass, cls(c.expected));
        EXPECT_EQ(readField<UObject*>(game, offsets::Actor::Owner), nullptr);
        EXPECT_EQ(readField<Vector>(game, offsets::Actor::Location).Z, 0.0f);
    }

    // The level's own game is taken as it is.
    test::TestMapBuilder& map = newMap("Own");
    write(map);
    World world;
    world.netMode = NetMode::DedicatedServer;
    ASSERT_TRUE(load(world, "Own?Game=Gorvane.GorvaneGame"));
    EXPECT_EQ(world.game, loaded(world, map, 2));
}

// Travel records are collected in one world and handed to the next, where the new pawn must
// receive the inventory chain again in the same shape.
TEST_F(MapLoad, LoginPossessesThePawnAndHandsItTheTravellers) {
    test::TestMapBuilder& old = newMap("Before");
    old.addActor("EngineTest.MapTestPlayer");
    old.addActor("EngineTest.MapTestItem");
    old.addActor("EngineTest.MapTestItem");
    write(old);
    std::vector<TravelRecord> records;
    {
        World before;
        before.netMode = NetMode::DedicatedServer;
        ASSERT_TRUE(before.loadMap("Before"));
        UObject* pawn = loaded(before, old, 3);
        // Builds the chain pawn, item at 4, item at 5, which gives the three records expected
        // below.
        value<UObject*>(pawn, "Inventory") = loaded(before, old, 4);
        value<UObject*>(loaded(before, old, 4), "Inventory") = loaded(before, old, 5);
        // A dedicated server logs nobody in, so the traveller is named by hand.
        before.localPlayer = pawn;
        records = before.collectTravellers();
        ASSERT_EQ(records.size(), 3u);
    }

    test::TestMapBuilder& map = newMap("Login");
    write(map);
    World world;
    world.travelRecords = std::move(records);
    // A viewport kept from the previous world, still naming its old pawn.
    UObject* previous = objects::constructObject(cls("EngineTest.MapTestPlayer"), nullptr, Name(), 0);
    // Drops the events of the first world, whose game would otherwise add to this trace.
    recordedEvents().clear();
    ASSERT_TRUE(load(world, "Login"));
    UObject* pawn = world.localPlayer;
    ASSERT_NE(pawn, nullptr);
    EXPECT_EQ(pawn->objectClass, cls("EngineTest.MapTestPlayer"));
    UObject* viewport = world.viewport;
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(viewport->name, Name("Viewport0"));
    EXPECT_EQ(viewport->objectClass, actorClasses().viewport);
    EXPECT_EQ(viewport->outer, objects::findOrCreatePackage(Name("Transient")));
    UObject* console = readField<UObject*>(viewport, offsets::Player::Console);
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(readField<UObject*>(console, offsets::Console::Viewport), viewport);
    EXPECT_EQ(readField<UObject*>(viewport, offsets::Player::Actor), pawn);
    EXPECT_EQ(readField<UObject*>(pawn, offsets::PlayerPawn::Player), viewport);
    // Played here, so the tick gives it input like any local player.
    EXPECT_EQ(readField<uint8_t>(pawn, offsets::Actor::Role), ActorRole::Authority);
    EXPECT_EQ(readField<uint8_t>(pawn, offsets::Actor::RemoteRole), ActorRole::SimulatedProxy);

    UObject* first = value<UObject*>(pawn, "Inventory");
    ASSERT_NE(first, nullptr);
    UObject* second = value<UObject*>(first, "Inventory");
    ASSERT_NE(second, nullptr);
    // Whatever is not one of the four known objects becomes "?", so an unexpected receiver shows
    // up as a mismatch.
    auto label = [&](UObject* on) {
        if (on == world.game) return std::string("Game");
        if (on == pawn) return std::string("Pawn");
        if (on == first) return std::string("Item1");
        if (on == second) return std::string("Item2");
        return std::string("?");
    };
    std::vector<std::string> trace = eventTrace(label);
    // Cuts off the begin-play events. If Login were missing, the whole trace would be erased and
    // the comparison would fail.
    trace.erase(trace.begin(), std::find(trace.begin(), trace.end(), "Game:Login"));
    // Items are called from the end of the chain, Item2 before Item1. The pawn opens the first
    // round and closes the second, so its TravelPostAccept runs once its items have finished
    // theirs.
    const std::vector<std::string> expected{"Game:Login",
                                            "Pawn:Possess",
                                            "Pawn:TravelPreAccept",
                                            "Item2:TravelPreAccept",
                                            "Item1:TravelPreAccept",
                                            "Game:AcceptInventory",
                                            "Item2:TravelPostAccept",
                                            "Item1:TravelPostAccept",
                                            "Pawn:TravelPostAccept",
                                            "Game:PostLogin"};
    EXPECT_EQ(trace, expected);
    recordedEvents().clear();
    world.tick(0.1f);
    const std::vector<std::string> ticks{"PlayerTick"};
    EXPECT_EQ(test::recordedNamesOn(pawn), ticks);

    // A second world on the same viewport takes it from the first pawn.
    World next;
    next.viewport = viewport;
    // Links the viewport and the old pawn in both directions, so the load has to undo the pawn's
    // side as well as redirect the viewport.
    writeField(viewport, offsets::Player::Actor, previous);
    writeField(previous, offsets::PlayerPawn::Player, viewport);
    test::TestMapBuilder& again = newMap("Again");
    write(again);
    ASSERT_TRUE(load(next, "Again"));
    EXPECT_EQ(readField<UObject*>(previous, offsets::PlayerPawn::Player), nullptr);
    EXPECT_EQ(next.viewport, viewport);
    EXPECT_EQ(readField<UObject*>(viewport, offsets::Player::Actor), next.localPlayer);
}

TEST_F(MapLoad, ConsoleClassThatIsNoConsoleMakesNoConsole) {
    test::TestMapBuilder& map = newMap("NoConsole");
    write(map);
    // The viewport link would land on whatever field of that class lies where
    // a console keeps its viewport.
    config::gameIni().set("Engine.Engine", "Console", "EngineTest.MapTestActor");
    World world;
    ASSERT_TRUE(load(world, "NoConsole"));
    ASSERT_NE(world.viewport, nullptr);
    EXPECT_EQ(readField<UObject*>(world.viewport, offsets::Player::Console), nullptr);
    // Entries of the object table can be null. The search looks for an actor of the configured
    // class left in the Transient package, so a console that was made but not linked would be
    // found too.
    for (UObject* object : objects::allObjects())
        EXPECT_FALSE(object && object->objectClass == cls("EngineTest.MapTestActor") &&
                     object->outer == objects::findOrCreatePackage(Name("Transient")) &&
                     object != world.game);
}

TEST_F(MapLoad, DamagedActorListNamingTheLevelInfoTwiceKeepsItAlive) {
    // A client deletes its dynamic actors locally; a second entry of the
    // LevelInfo must not make it delete the LevelInfo itself.
    test::TestMapBuilder& map = newMap("Twice", false);
    map.addActor("EngineTest.MapTestActor");
    map.level()->actors.push_back(map.levelInfo());
    // With both flags off the LevelInfo looks like a dynamic actor, which a client would delete
    // when it meets the second entry.
    writeBoolField(map.levelInfo(), offsets::Actor::bStatic, false);
    writeBoolField(map.levelInfo(), offsets::Actor::bNoDelete, false);
    write(map);
    World world;
    world.netMode = NetMode::Client;
    ASSERT_TRUE(load(world, "Twice"));
    ASSERT_NE(world.levelInfo, nullptr);
    EXPECT_FALSE(world.levelInfo->pendingKill);
    EXPECT_EQ(world.actors[0], world.levelInfo);
    // The repeated entry is dropped, so the LevelInfo remains only in slot 0.
    EXPECT_EQ(std::count(world.actors.begin(), world.actors.end(), world.levelInfo), 1);
    EXPECT_EQ(readField<float>(world.levelInfo, offsets::LevelInfo::TimeSeconds), 0.0f);
    EXPECT_EQ(readField<std::string>(world.levelInfo, offsets::LevelInfo::EngineVersion), "436");
}

TEST_F(MapLoad, PawnFlagOnAnActorThatIsNoPawnWritesNoPawnRegions) {
    // bIsPawn is an editable flag; the pawn region fields lie in the pawn
    // class only, and elsewhere that offset holds other values.
    test::TestMapBuilder& map = newMap("FakePawn");
    // The flag is set on the LevelInfo and on a ZoneInfo, which lands at index 3 behind the game;
    // neither is a pawn.
    writeBoolField(map.levelInfo(), offsets::Actor::bIsPawn, true);
    writeBoolField(map.addActor("Engine.ZoneInfo"), offsets::Actor::bIsPawn, true);
    write(map);
    World world;
    world.netMode = NetMode::DedicatedServer;
    ASSERT_TRUE(load(world, "FakePawn"));
    for (const UObject* actor : {world.levelInfo, loaded(world, map, 3)}) {
        ASSERT_NE(actor, nullptr);
        const UClass* actorClass = actor->objectClass;
        const UObject* defaults = actorClass->defaultObject.get();
        ASSERT_NE(defaults, nullptr);
        for (const int64_t offset : {offsets::Pawn::FootRegion, offsets::Pawn::HeadRegion}) {
            // Smaller classes may end before these offsets, and reading there would run past the
            // object's values. The size is cast so that the sum stays signed.
            if (offset < 0 || offset + int64_t(sizeof(PointRegion)) > actorClass->size) continue;
            // The map sets nothing at these bytes, so they must still equal the class defaults.
            // They are compared raw because in these classes they belong to other fields.
            EXPECT_EQ(std::memcmp(actor->values + offset, defaults->values + offset, sizeof(PointRegion)), 0)
                << actor->name.toString() << ": bytes at " << offset << " were overwritten";
        }
    }
}

TEST_F(MapLoad, ActorFieldsNamingObjectsOfAnotherClassReadAsNone) {
    // A damaged map may name any object in a field typed for actors; the
    // world reads actor fields through Owner, Base and the like.
    test::TestMapBuilder& map = newMap("WrongRefs", false);
    UObject* actor = map.addActor("EngineTest.MapTestActor");
    UObject* other = map.addActor("EngineTest.MapTestActor");
    // The level is an object but no actor, so Owner and Base must be cleared on load.
    writeField<UObject*>(actor, offsets::Actor::Owner, map.level());
    writeField<UObject*>(actor, offsets::Actor::Base, map.level());
    // A proper reference next to the wrong ones shows that only those of the wrong class are
    // cleared.
    writeField<UObject*>(other, offsets::Actor::Owner, actor);
    write(map);
    World world;
    world.netMode = NetMode::DedicatedServer;
    ASSERT_TRUE(load(world, "WrongRefs"));
    UObject* first = loaded(world, map, 2);
    UObject* second = loaded(world, map, 3);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(readField<UObject*>(first, offsets::Actor::Owner), nullptr);
    EXPECT_EQ(readField<UObject*>(first, offsets::Actor::Base), nullptr);
    EXPECT_EQ(readField<UObject*>(second, offsets::Actor::Owner), first);
    // Ticking has no check of its own; it makes the world run with the cleared fields for a few
    // steps.
    for (int step = 0; step < 3; ++step)
        world.tick(0.05f);
}

} // namespace
} // namespace vc
