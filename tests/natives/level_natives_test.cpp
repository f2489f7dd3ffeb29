// The level group: registration, the zone walk, reach specs, URLs, the player
// natives and the warp zones.

#include "engine/core/coords.h"
#include "engine/core/linker.h"
#include "engine/natives/actor_iterators.h"
#include "engine/natives/actor_natives.h"
#include "engine/natives/canvas_natives.h"
#include "engine/natives/level_natives.h"
#include "engine/vm/script_call.h"
#include "engine/world/actor_relations.h"
#include "tests/world/map_fixture.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace vc {
namespace {

using test::RecordedEvent;
using test::recordedEvents;
using testing::ElementsAre;

// An entry goes to exactly one of the two callbacks, by number when it has one and by class and
// function name when it does not. Both write to the same list, so the expected sequence pins the
// order across the two kinds as well as within each.
TEST(LevelNatives, RegistersTheTableInOrder) {
    std::vector<std::string> seen;
    registerLevelNatives({[&](int number, Native) { seen.push_back(std::to_string(number)); },
                          [&](std::string_view cls, std::string_view function, std::string_view, Native) {
                              seen.push_back(std::string(cls) + "." + std::string(function));
                          }});
    EXPECT_THAT(seen, ElementsAre("464", "465", "466", "467", "468", "469", "470", "471", "480", "308",
                                  "Engine.LevelInfo.GetLocalURL", "Engine.LevelInfo.GetAddressURL", "519",
                                  "Engine.Console.ConsoleCommand", "Engine.PlayerPawn.ConsoleCommand",
                                  "Engine.PlayerPawn.ClientTravel", "546", "Engine.PlayerPawn.GetDefaultURL",
                                  "544", "Engine.PlayerPawn.GetEntryLevel",
                                  "Engine.PlayerPawn.CopyToClipboard", "Engine.PlayerPawn.PasteFromClipboard",
                                  "Engine.PlayerPawn.GetPlayerNetworkAddress",
                                  "Engine.GameInfo.GetNetworkNumber", "Engine.GameInfo.ParseKillMessage",
                                  "314", "315", "Engine.Decal.AttachDecal", "Engine.Decal.DetachDecal"));
    // The second pass keeps the function pointers instead of the labels and holds them against the
    // table position by position. The size check must stop the test on failure, because the loop
    // indexes natives by the table's length.
    std::vector<Native> natives;
    registerLevelNatives({[&](int, Native native) { natives.push_back(native); },
                          [&](std::string_view, std::string_view, std::string_view, Native native) {
                              natives.push_back(native);
                          }});
    const std::span<const LevelNativeEntry> table = levelNativeTable();
    ASSERT_EQ(natives.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(natives[i], table[i].native) << i;
    // Positions 9 and 0 are the entries 308 and 464 in the list above. Naming their functions ties
    // the table to real code: comparing registration with the table alone would pass even if the
    // table paired a number with the wrong function.
    EXPECT_EQ(natives[9], &nativeZoneActors);
    EXPECT_EQ(natives[0], &nativeCanvasStrLen);

    // Into the VM: numbers by slot, names under their lower-cased key, which
    // every lookup lowers too.
    registerLevelNatives();
    const vm::Registry& registry = vm::registry();
    for (const LevelNativeEntry& entry : table) {
        // A number of 0 marks an entry that is reachable by name only, so it must not be looked up
        // as slot 0.
        if (entry.number != 0) {
            EXPECT_EQ(registry.natives[size_t(entry.number)], entry.native) << entry.number;
            continue;
        }
        // Engine.LevelInfo.GetLocalURL, for example, is expected under
        // engine.levelinfo.getlocalurl. The presence check below stops the test before at() could
        // throw on a missing key.
        const std::string key = vm::lowerCaseString(std::string(entry.className) + "." + entry.functionName);
        ASSERT_TRUE(registry.namedNatives.count(key)) << key;
        EXPECT_EQ(registry.namedNatives.at(key).native, entry.native) << key;
        EXPECT_EQ(registry.namedNatives.at(key).signature, entry.signature) << key;
    }
}

TEST(LevelNatives, KillMessageSubstitution) {
    // The inserted text contains the token itself. It must not be scanned again, or the
    // replacement would feed itself forever: each of the two %k becomes x%kx once and stays so.
    EXPECT_EQ(substituteKillMessage("%k killed %k", "%k", "x%kx"), "x%kx killed x%kx");
    EXPECT_EQ(substituteKillMessage("none here", "%o", "B"), "none here");
    // With an empty replacement the text shrinks under the search. The second %o then sits where
    // the first one was and must still be found.
    EXPECT_EQ(substituteKillMessage("%o%o", "%o", ""), "");
}

// A loaded map with a game, a LevelTestZone, a LevelTestWarp and a path
// node; a LevelTestPlayer with a Player calls the natives.
class LevelNativesTest : public test::MapTest {
protected:
    // Each index is read before its addActor call, since the size of the list at that moment is
    // the position the new actor will take. The builder's objects are not the live ones: the map
    // is written, loaded back, and the live actors are then looked up through these indexes.
    void SetUp() override {
        MapTest::SetUp();
        test::recordEventsOf({"LevelTestPlayer", "LevelTestZone", "MapTestGame"});
        test::TestMapBuilder& map = newMap("Level");
        zoneIndex = map.level()->actors.size();
        map.addActor("EngineTest.LevelTestZone");
        warpIndex = map.level()->actors.size();
        map.addActor("EngineTest.LevelTestWarp");
        pathIndex = map.level()->actors.size();
        UObject* pathNode = map.addActor("EngineTest.TestPath");
        // The two specs run in opposite directions and differ in every number, so a native that
        // swapped start and end, or read a neighbouring field, would give a visibly different
        // answer in DescribeReachSpec.
        map.addReachSpec({10, pathNode, map.levelInfo(), 1, 2, 0x05, 0});
        map.addReachSpec({250, map.levelInfo(), pathNode, 3, 4, 0x09, 0});
        map.setModel(test::roomWithBlocks({-1000, -1000, -1000}, {1000, 1000, 1000}, 32, {}));
        write(map);
        world = std::make_unique<World>();
        ASSERT_TRUE(world->loadMap("Level"));
        zone = loaded(*world, map, zoneIndex);
        warp = loaded(*world, map, warpIndex);
        path = loaded(*world, map, pathIndex);
        ASSERT_TRUE(zone && warp && path);
        player = spawn("EngineTest.LevelTestPlayer", {0, 0, 0});
        ASSERT_NE(player, nullptr);
        // The tests need only a non-null object in this field. ClientTravel ignores a pawn that
        // has none, so this line decides whether player can travel.
        writeField<UObject*>(player, offsets::PlayerPawn::Player, world->levelInfo);
        // Loading the map and spawning the player can already have recorded events. Clearing them
        // here lets a test read the list from its own first call.
        recordedEvents().clear();
    }

    // The hooks are global and the tests put lambdas in them that capture locals by reference.
    // Left in place, they would reach into a finished test's stack frame, so they go first, before
    // tearing down the world can trigger any of them.
    void TearDown() override {
        test::onRecordedEvent() = nullptr;
        entryPackageOpener() = nullptr;
        canvasHooks().setClipboardText = nullptr;
        canvasHooks().getClipboardText = nullptr;
        world.reset();
    }

    UObject* spawn(const char* path, Vector at) {
        return world->spawnActor(cls(path), nullptr, Name(), at, Rotator{}, nullptr, true);
    }

    // Keeps the ScriptCall alive after invoke, so the caller can still read the return value out
    // of it.
    struct Call {
        ScriptCall made;
        Call(UObject* target, const char* function) : made(ScriptCall::forEvent(target, Name(function))) {}
    };
    // Runs fill between building the call and invoking it, because the parameters have to be in
    // place by then. They are added in the order in which the script function declares them.
    template <typename Fill> std::unique_ptr<Call> call(UObject* target, const char* function, Fill fill) {
        auto done = std::make_unique<Call>(target, function);
        EXPECT_TRUE(done->made.valid()) << function;
        fill(done->made);
        done->made.invoke();
        return done;
    }
    std::unique_ptr<Call> call(UObject* target, const char* function) {
        return call(target, function, [](ScriptCall&) {});
    }
    std::string callText(const char* function, std::initializer_list<std::string> args = {}) {
        auto done = call(player, function, [&](ScriptCall& s) {
            for (const std::string& arg : args)
                s.addString(arg);
        });
        return done->made.returnAs<std::string>().value_or("<none>");
    }

    // Drains the whole event list, not just the Visit entries. Successive loops are thereby kept
    // apart, but anything else a test wants from the list has to be read before this call.
    static std::vector<UObject*> visits() {
        std::vector<UObject*> seen;
        for (const RecordedEvent& recorded : recordedEvents())
            if (recorded.name == "Visit") seen.push_back(recorded.other);
        recordedEvents().clear();
        return seen;
    }
    // Reads the whole region first and changes only its zone, so the other members of the
    // PointRegion keep their values.
    static void setZone(UObject* actor, UObject* inZone) {
        PointRegion region = readField<PointRegion>(actor, offsets::Actor::Region);
        region.zone = inZone;
        writeField(actor, offsets::Actor::Region, region);
    }

    // The object pointers below refer to the map loaded into this world. A test that replaces the
    // world has to set them again before using them, as EntryLevel does with player.
    std::unique_ptr<World> world;
    size_t zoneIndex = 0, warpIndex = 0, pathIndex = 0;
    UObject* zone = nullptr;
    UObject* warp = nullptr;
    UObject* path = nullptr;
    UObject* player = nullptr;
};

TEST_F(LevelNativesTest, ZoneActorsVisitsTheZoneAndTheLevelInfosZone) {
    // Every live actor starts in the LevelInfo's zone; move some elsewhere.
    UObject* inZone = spawn("EngineTest.MapTestActor", {100, 0, 0});
    UObject* elsewhere = spawn("EngineTest.MapTestActor", {200, 0, 0});
    UObject* other = spawn("EngineTest.MapTestActor", {300, 0, 0});
    setZone(inZone, zone);
    // The player serves as a zone here because it is neither zone nor the LevelInfo, which is all
    // it takes for elsewhere to be left out.
    setZone(elsewhere, player);
    // The expected lists are built by walking world->actors in order and skipping deleted actors.
    // Comparing whole vectors therefore checks the order of the visits as well as their
    // membership.
    std::vector<UObject*> inLevelZone, all;
    for (UObject* actor : world->actors) {
        if (isDeletedActor(actor)) continue;
        const UObject* z = readField<PointRegion>(actor, offsets::Actor::Region).zone;
        if (z == zone || z == world->levelInfo) all.push_back(actor);
        if (z == world->levelInfo) inLevelZone.push_back(actor);
    }
    ASSERT_THAT(all, testing::Contains(inZone));
    ASSERT_THAT(all, testing::Contains(other));

    // A null class sets no filter, so the loop must yield every live actor of the two zones.
    call(zone, "Zoned", [](ScriptCall& s) { s.addObject(nullptr); });
    EXPECT_EQ(visits(), all);
    call(zone, "Zoned", [&](ScriptCall& s) { s.addObject(cls("EngineTest.MapTestActor")); });
    // Three actors have this class, but elsewhere fails the zone test. inZone passes through its
    // own zone and other through the LevelInfo's, where it was left.
    EXPECT_THAT(visits(), ElementsAre(inZone, other));
    // On the LevelInfo: only the actors of its own zone.
    call(zone, "LevelZoned", [](ScriptCall& s) { s.addObject(nullptr); });
    EXPECT_EQ(visits(), inLevelZone);

    // An actor spawned by the body is visited later in the same loop.
    UObject* spawned = nullptr;
    // The spawn happens in the middle of the iteration, while inZone is being visited. The new
    // actor joins the end of the list in the LevelInfo's zone, so a loop that had fixed its end
    // beforehand would miss it.
    test::onRecordedEvent() = [&](const RecordedEvent& event) {
        if (event.name == "Visit" && event.other == inZone && !spawned)
            spawned = spawn("EngineTest.MapTestActor", {400, 0, 0});
    };
    call(zone, "Zoned", [&](ScriptCall& s) { s.addObject(cls("EngineTest.MapTestActor")); });
    ASSERT_NE(spawned, nullptr);
    EXPECT_THAT(visits(), ElementsAre(inZone, other, spawned));
    // Running to the end leaves the loop variable null, not at the last actor visited.
    EXPECT_EQ(value<UObject*>(zone, "Found"), nullptr);
}

TEST_F(LevelNativesTest, DescribeReachSpec) {
    // The four outputs are filled with the player and 77 before each call, values that no spec
    // holds. An output the native failed to write would show up as one of these.
    auto describe = [&](int32_t index) {
        value<UObject*>(player, "SpecStart") = player;
        value<UObject*>(player, "SpecEnd") = player;
        value<int32_t>(player, "SpecFlags") = 77;
        value<int32_t>(player, "SpecDistance") = 77;
        call(player, "Describe", [&](ScriptCall& s) { s.addObject(path).addInt(index); });
        return std::make_tuple(value<UObject*>(player, "SpecStart"), value<UObject*>(player, "SpecEnd"),
                               value<int32_t>(player, "SpecFlags"), value<int32_t>(player, "SpecDistance"));
    };
    using Result = std::tuple<UObject*, UObject*, int32_t, int32_t>;
    EXPECT_EQ(describe(1), Result(world->levelInfo, path, 0x09, 250));
    EXPECT_EQ(describe(0), Result(path, world->levelInfo, 0x05, 10));
    // Valid indexes are 0 and 1, so 2 is the first one past the end, and the negative values must
    // not slip through as large unsigned ones. A bad index clears all four outputs and does not
    // leave them as they were.
    for (int32_t bad : {-1, 2, std::numeric_limits<int32_t>::min()})
        EXPECT_EQ(describe(bad), Result(nullptr, nullptr, 0, 0)) << bad;
}

TEST_F(LevelNativesTest, Urls) {
    world->url = "DM-Map?name=Old?Team=1";
    EXPECT_EQ(callText("LocalURL"), "DM-Map?name=Old?Team=1");

    test::eraseIniKey(config::gameIni(), "URL", "Port");
    EXPECT_EQ(callText("AddressURL"), ":7777");
    // The port is read from the leading digits: 8888x gives 8888, and x below gives 0. The default
    // 7777 applies when the key is absent, not when its text is unusable.
    config::gameIni().set("URL", "Port", "8888x");
    EXPECT_EQ(callText("AddressURL"), ":8888");
    config::gameIni().set("URL", "Port", "x");
    EXPECT_EQ(callText("AddressURL"), ":0");
    // The world's own listen port wins over the ini, which still holds x at this point.
    world->listenPort = 7790;
    EXPECT_EQ(callText("AddressURL"), ":7790");

    auto update = [&](const char* option, const char* text, bool save) {
        call(player, "SetURL", [&](ScriptCall& s) { s.addString(option).addString(text).addBool(save); });
    };
    // An option is matched without regard to case and rewritten in place with the caller's
    // spelling; if none matches, it is appended. In the last case both NAME=A and the bare name
    // match, so each becomes Name=Bob while x between them stays.
    const struct {
        const char* before;
        const char* after;
    } cases[] = {{"DM-Map?name=Old?Team=1", "DM-Map?Name=Bob?Team=1"},
                 {"DM-Map", "DM-Map?Name=Bob"},
                 {"", "?Name=Bob"},
                 {"DM-Map?NAME=A?x?name", "DM-Map?Name=Bob?x?Name=Bob"}};
    for (const auto& c : cases) {
        world->url = c.before;
        update("Name", "Bob", false);
        EXPECT_EQ(world->url, c.after) << c.before;
    }
    // With save false only the world's URL changes. The user ini has no such key yet, and
    // DefaultURL answers a missing key with an empty string.
    EXPECT_FALSE(config::userIni().get("DefaultPlayer", "Name"));
    EXPECT_EQ(callText("DefaultURL", {"Name"}), "");

    // Saved as a default, also without a world, kept in memory only.
    std::string onDisk;
    // If the file does not exist the text stays empty, so the comparison further down also holds
    // when there is no file before or after.
    if (std::ifstream file(config::userIni().path, std::ios::binary); file) {
        std::stringstream bytes;
        bytes << file.rdbuf();
        onDisk = bytes.str();
    }
    // With no current world there is no URL to update, yet the default must still be stored. The
    // lower-case name then finds it, and LocalURL returns an empty string.
    setCurrentWorld(nullptr);
    update("Name", "Bob", true);
    EXPECT_EQ(callText("DefaultURL", {"name"}), "Bob");
    EXPECT_EQ(callText("LocalURL"), "");
    setCurrentWorld(world.get());
    std::string after;
    if (std::ifstream file(config::userIni().path, std::ios::binary); file) {
        std::stringstream bytes;
        bytes << file.rdbuf();
        after = bytes.str();
    }
    EXPECT_EQ(after, onDisk);

    // Line breaks in the value cannot add lines to the saved file.
    const auto lines = [] {
        const std::string text = config::userIni().text();
        return std::count(text.begin(), text.end(), '\n');
    };
    // The count can stay equal only because Name was already saved above. For a new key the save
    // itself would add a line.
    const auto before = lines();
    update("Name", "Bob\r\n[Engine.Input]\r\nF1=exit", true);
    EXPECT_EQ(lines(), before);
    // The search includes the line break because F1=exit may survive as part of the value. It must
    // just not begin a line, where it would be read as a key of its own.
    EXPECT_EQ(config::userIni().text().find("\nF1=exit"), std::string::npos);
}

TEST_F(LevelNativesTest, ConsoleCommands) {
    UObject* console = objects::constructObject(cls("EngineTest.LevelTestConsole"),
                                                objects::findOrCreatePackage(Name("LevelTests")), Name(), 0);
    ASSERT_NE(console, nullptr);
    // A call that returns no bool counts as false, so a missing result fails the checks below
    // instead of passing unseen.
    auto run = [&](const char* line) {
        auto done = call(console, "Run", [&](ScriptCall& s) { s.addString(line); });
        return done->made.returnAs<bool>().value_or(false);
    };
    // An empty line counts as handled but has no output, so no message may reach the console.
    EXPECT_TRUE(run(""));
    EXPECT_EQ(value<int32_t>(console, "MessageCount"), 0);
    EXPECT_TRUE(run("getping"));
    EXPECT_EQ(value<int32_t>(console, "MessageCount"), 1);
    EXPECT_EQ(value<std::string>(console, "LastMessage"), "0");
    EXPECT_EQ(value<Name>(console, "LastKind"), Name("Console"));

    // The pawn's version returns the output as its result, where the console's version delivers it
    // as a message of kind Console.
    EXPECT_EQ(callText("Command", {"getping"}), "0");
    EXPECT_EQ(callText("Command", {""}), "");
}

TEST_F(LevelNativesTest, ClientTravel) {
    UObject* second = spawn("EngineTest.LevelTestPlayer", {100, 0, 0});
    ASSERT_NE(second, nullptr);
    // Spawning the second player can record events of its own, which would spoil the check that
    // nothing happens.
    recordedEvents().clear();
    auto travel = [&](UObject* who) {
        call(who, "Travel", [](ScriptCall& s) { s.addString("Next?Team=2").addBool(true); });
    };
    // Without a Player nothing happens.
    travel(second);
    EXPECT_TRUE(recordedEvents().empty());
    EXPECT_FALSE(world->travelPending);

    // The call only notes the request in the world. No map is switched here, which is why the
    // actors can still be compared below.
    travel(player);
    EXPECT_TRUE(world->travelPending);
    EXPECT_EQ(world->travelURL, "Next?Team=2");
    EXPECT_EQ(world->travelType, 2);
    EXPECT_TRUE(world->travelItems);
    std::vector<std::pair<UObject*, std::string>> events;
    // PreClientTravel goes to the calling pawn alone and comes first. PreTravel then reaches the
    // others too, even second, which could not start a travel itself.
    for (const RecordedEvent& event : recordedEvents())
        if (event.name == "PreClientTravel" || event.name == "PreTravel") events.emplace_back(event.on, event.name);
    // PreTravel in list order: the zone (placed with the map), then the players.
    EXPECT_THAT(events, ElementsAre(std::pair{player, std::string("PreClientTravel")},
                                    std::pair{zone, std::string("PreTravel")},
                                    std::pair{player, std::string("PreTravel")},
                                    std::pair{second, std::string("PreTravel")}));
}

TEST_F(LevelNativesTest, ClipboardAddressAndKillMessages) {
    // Without clipboard hooks a paste gives an empty string and a copy goes nowhere. The text lost
    // must not turn up once the hooks are set.
    EXPECT_EQ(callText("Paste"), "");
    EXPECT_EQ(callText("Address"), "");
    call(player, "Copy", [](ScriptCall& s) { s.addString("lost"); });
    std::string copied;
    canvasHooks().setClipboardText = [&](const std::string& text) { copied = text; };
    canvasHooks().getClipboardText = [] { return std::string("pasted"); };
    call(player, "Copy", [](ScriptCall& s) { s.addString("kept"); });
    EXPECT_EQ(copied, "kept");
    EXPECT_EQ(callText("Paste"), "pasted");

    EXPECT_EQ(callText("NetworkNumber"), "");
    // The tokens are replaced one after another over the whole message. First %k gives A%o killed
    // %o with the %w, then %o becomes B in both places, the killer's name included, and last %w
    // becomes Gun.
    EXPECT_EQ(callText("Kill", {"A%o", "B", "Gun", "%k killed %o with the %w"}), "AB killed B with the Gun");
}

TEST_F(LevelNativesTest, EntryLevel) {
    int opened = 0;
    Linker* entryLinker = nullptr;
    // The lambda reads entryLinker by reference, so assigning that variable later changes the
    // answer without a new hook. The counter shows whether the native asked for the package at
    // all.
    entryPackageOpener() = [&](std::string_view) {
        ++opened;
        return entryLinker;
    };
    UObject* levelInfo = world->levelInfo;
    // A call without a result gives player, which keeps it apart from a real null, the answer
    // expected at the end of the test.
    auto entryLevel = [&] { return call(player, "EntryLevel")->made.returnAs<UObject*>().value_or(player); };
    // Without an Entry package: the running LevelInfo.
    EXPECT_EQ(entryLevel(), levelInfo);
    EXPECT_EQ(opened, 1);

    // With one: its first LevelInfo.
    test::TestMapBuilder& entry = newMap("Entry", false);
    entry.setModel(test::roomWithBlocks({-100, -100, -100}, {100, 100, 100}, 16, {}));
    // The package has to be on disk before its linker can be loaded by name.
    write(entry);
    entryLinker = objects::loadPackageLinker(Name("Entry"));
    ASSERT_NE(entryLinker, nullptr);
    UObject* found = entryLevel();
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found, levelInfo);
    EXPECT_TRUE(found->isA(cls("Engine.LevelInfo")));
    // The package name proves that the object came out of Entry; the class check alone would also
    // accept a LevelInfo from elsewhere.
    EXPECT_TRUE(equalsIgnoreCase(found->outermost()->name.c_str(), "Entry"));

    // Running Entry itself opens nothing.
    world.reset();
    world = std::make_unique<World>();
    ASSERT_TRUE(world->loadMap("Entry"));
    // The earlier player belonged to the previous world. EntryLevel needs no Player on the pawn,
    // so that field is left unset.
    player = world->spawnActor(cls("EngineTest.LevelTestPlayer"), nullptr, Name(), {}, Rotator{}, nullptr, true);
    ASSERT_NE(player, nullptr);
    opened = 0;
    EXPECT_EQ(entryLevel(), world->levelInfo);
    EXPECT_EQ(opened, 0);

    // The running world decides the answer, so without one the result is null. It is made current
    // again before TearDown destroys it.
    setCurrentWorld(nullptr);
    EXPECT_EQ(entryLevel(), nullptr);
    setCurrentWorld(world.get());
}

TEST_F(LevelNativesTest, WarpZones) {
    auto setCoords = [&](const Coords& coords) { writeField(warp, offsets::WarpZoneInfo::WarpCoords, coords); };
    // WarpIn and WarpOut work on these three members of the warp and write their results back, so
    // a second call continues from the first one's output.
    auto set = [&](const Vector& loc, const Vector& vel, const Rotator& rot) {
        value<Vector>(warp, "Loc") = loc;
        value<Vector>(warp, "Vel") = vel;
        value<Rotator>(warp, "Rot") = rot;
    };
    auto loc = [&] { return value<Vector>(warp, "Loc"); };
    auto vel = [&] { return value<Vector>(warp, "Vel"); };
    auto rot = [&] { return value<Rotator>(warp, "Rot"); };
    // A tolerance of 0 asks for exact equality, and a NaN in either vector makes the result false.
    auto near = [](const Vector& a, const Vector& b, float tolerance) {
        return std::abs(a.X - b.X) <= tolerance && std::abs(a.Y - b.Y) <= tolerance &&
               std::abs(a.Z - b.Z) <= tolerance;
    };
    // Measures the shorter way round a circle of 65536 units. For 65535 and 1 the difference 65534
    // is over half a turn, so the gap is 65536 - 65534 = 2.
    auto gap = [](int32_t a, int32_t b) {
        const int32_t d = int32_t(uint32_t(a - b) & 0xffff);
        return d > 32768 ? 65536 - d : d;
    };

    // The identity frame must return position and velocity exactly. The rotator may drift by up to
    // 8 units, about 0.04 degrees.
    setCoords(Coords::identity());
    const Rotator start{1000, 20000, 3000};
    for (const char* function : {"WarpOut", "WarpIn"}) {
        set({1, 2, 3}, {4, 5, 6}, start);
        call(warp, function);
        EXPECT_TRUE(near(loc(), {1, 2, 3}, 0)) << function;
        EXPECT_TRUE(near(vel(), {4, 5, 6}, 0)) << function;
        EXPECT_LE(gap(rot().Pitch, start.Pitch), 8) << function;
        EXPECT_LE(gap(rot().Yaw, start.Yaw), 8) << function;
        EXPECT_LE(gap(rot().Roll, start.Roll), 8) << function;
    }

    // Only the origin differs from identity. WarpIn takes it off the position, 150 - 100 = 50, and
    // WarpOut adds it again; the velocity is a direction, so the origin must not touch it.
    setCoords({{100, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    set({150, 0, 0}, {7, 8, 9}, {});
    call(warp, "WarpIn");
    EXPECT_TRUE(near(loc(), {50, 0, 0}, 0));
    EXPECT_TRUE(near(vel(), {7, 8, 9}, 0));
    call(warp, "WarpOut");
    EXPECT_TRUE(near(loc(), {150, 0, 0}, 0));

    // Through a turned orthonormal frame and back.
    Coords turned = rotate(Coords::identity(), {3000, 12000, 5000});
    turned.origin = {10, 20, 30};
    setCoords(turned);
    set({300, -40, 75}, {-3, 9, 1}, start);
    call(warp, "WarpIn");
    // Makes sure that WarpIn really moved the point. Otherwise two functions that did nothing
    // would pass the round trip.
    EXPECT_FALSE(near(loc(), {300, -40, 75}, 1));
    call(warp, "WarpOut");
    // In an orthonormal frame the two mappings undo each other except for float rounding, hence
    // the small tolerance.
    EXPECT_TRUE(near(loc(), {300, -40, 75}, 1e-3f));
    EXPECT_TRUE(near(vel(), {-3, 9, 1}, 1e-3f));

    // NaN in the frame still gives a defined rotator.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Converting a NaN to an integer is undefined in C++, so the native has to handle it first.
    // The rotator starts non-zero, which shows that the zeros below were written and not left
    // over.
    setCoords({{nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}});
    set({1, 2, 3}, {4, 5, 6}, start);
    call(warp, "WarpIn");
    EXPECT_EQ(rot().Pitch, 0);
    EXPECT_EQ(rot().Yaw, 0);
    EXPECT_EQ(rot().Roll, 0);
}

} // namespace
} // namespace vc
