/*
 * Opens maps through Game::openMap and checks what the call leaves behind in the game: its world,
 * the last URL, the network driver and the transport. The tests send one URL after another to the
 * same Game, so the outcome of a call depends on the calls before it in that test. Engine objects
 * are read by field offset, and their removal is checked in the global object registry. Text on
 * standard error is captured around the single call that should print it.
 */
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/registry.h"
#include "engine/net/net_driver.h"
#include "engine/world/travel.h"
#include "game/game.h"
#include "game/net_transport.h"
#include "tests/support/transport_checks.h"
#include "tests/world/map_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vc::test {
namespace {

// Maps Box, Box2 and Entry with the recording game, the game program's
// object without window or renderer, and a console that counts level changes.
class OpenMap : public MapTest {
protected:
    void SetUp() override {
        MapTest::SetUp();
        config::gameIni().set("Engine.Engine", "Console", "EngineTest.GameTestConsole");
        // A test that needs LocalMap or Port sets it for itself. A LocalMap left in place would
        // change which URLs reach lastUrl.
        eraseIniKey(config::gameIni(), "URL", "LocalMap");
        eraseIniKey(config::gameIni(), "URL", "Port");
        for (const char* name : {"Box", "Box2", "Entry"})
            write(newMap(name));
    }

    World* world() const { return game.world.get(); }
    std::string mapOf(const World* w) const {
        // A missing world or level gives an empty name, so a comparison with a map name fails
        // instead of crashing the test.
        return w && w->level ? w->level->outermost()->name.toString() : "";
    }
    // Whether the registry slot still holds the object.
    static bool stillRegistered(const UObject* object, uint32_t index) {
        // The pointer is compared and never followed, so this also works after the object is gone.
        // The caller has to note the index while the object still lives.
        return index < objects::allObjects().size() && objects::allObjects()[index] == object;
    }
    // Works on the player of the present world, so it has to be called again after a map change. A
    // failed ASSERT leaves just this helper, not the test that called it.
    void givePlayerName(const char* name) {
        UObject* info = world()->spawnActor(cls("Engine.PlayerReplicationInfo"));
        ASSERT_NE(info, nullptr);
        writeField(info, offsets::PlayerReplicationInfo::PlayerName, std::string(name));
        writeField(world()->localPlayer, offsets::Pawn::PlayerReplicationInfo, info);
    }

    // Built with the fixture, before SetUp runs, so the settings made there can first take effect
    // in openMap.
    Game game{nullptr, Options{}};
};

TEST_F(OpenMap, OptionsOnlyAndEntryUrls) {
    ASSERT_TRUE(game.openMap("Box?Mutator=Y", false, 0));
    EXPECT_EQ(world()->url, "Box?Mutator=Y");
    // A URL of options alone keeps the map and replaces the old options: Mutator=Y is gone from
    // the result, not joined by Game=X.
    ASSERT_TRUE(game.openMap("?Game=X", false, 0));
    EXPECT_EQ(world()->url, "Box?Game=X");
    EXPECT_EQ(mapOf(world()), "Box");
    // The entry option counts in either case, at a later position, with a value and behind the
    // scheme. The whole URL becomes "Entry", so "Box2?x?ENTRY=1" loses its x as well.
    for (const char* url : {"Box2?entry", "Box2?x?ENTRY=1", "varkan://Box?Entry"}) {
        ASSERT_TRUE(game.openMap(url, false, 0)) << url;
        EXPECT_EQ(world()->url, "Entry") << url;
    }
}

TEST_F(OpenMap, LastUrlSkipsTheEntryAndLocalMaps) {
    EXPECT_TRUE(game.lastUrl.empty());
    ASSERT_TRUE(game.openMap("Box?a=1", false, 0));
    EXPECT_EQ(game.lastUrl, "Box?a=1");
    ASSERT_TRUE(game.openMap("entry?b", false, 0));
    EXPECT_EQ(game.lastUrl, "Box?a=1");
    // The setting carries a file extension and the URL below does not, and their case differs, yet
    // they must match as the same map.
    config::gameIni().set("URL", "LocalMap", "Box2.vkm");
    ASSERT_TRUE(game.openMap("BOX2?c", false, 0));
    EXPECT_EQ(game.lastUrl, "Box?a=1");
    eraseIniKey(config::gameIni(), "URL", "LocalMap");
    // The same map is recorded once the setting is gone, which shows that the setting kept it out
    // before.
    ASSERT_TRUE(game.openMap("Box2?c", false, 0));
    EXPECT_EQ(game.lastUrl, "Box2?c");
}

TEST_F(OpenMap, ReplacesTheWorldAndErasesTheOldMap) {
    ASSERT_TRUE(game.openMap("Box", false, 0));
    UObject* viewport = world()->viewport;
    ASSERT_NE(viewport, nullptr);
    UObject* console = readField<UObject*>(viewport, offsets::Player::Console);
    ASSERT_NE(console, nullptr);
    ULevel* oldLevel = world()->level;
    // Noted now because the level may not be read once the next map has replaced it.
    const uint32_t oldIndex = oldLevel->index;
    // The frame's canvas, as the first frame on the map makes it.
    UObject* canvas = objects::constructObject(
        cls("Engine.Canvas"), objects::findOrCreatePackage(Name("Transient")), Name("Canvas0"), 0);
    ASSERT_NE(canvas, nullptr);
    const uint32_t canvasIndex = canvas->index;
    game.canvasObject = canvas;

    ASSERT_TRUE(game.openMap("Box2", false, 0));
    // The viewport and its console outlive the map, so one counter runs through the test: opening
    // the first map adds nothing, the second makes it 1 and the third 2.
    EXPECT_EQ(value<int32_t>(console, "LevelChanges"), 1);
    EXPECT_EQ(world()->viewport, viewport);
    EXPECT_NE(world()->localPlayer, nullptr);
    // Player and viewport must refer to each other again, as the old map's player went with his
    // world.
    EXPECT_EQ(readField<UObject*>(viewport, offsets::Player::Actor), world()->localPlayer);
    EXPECT_EQ(game.canvasObject, nullptr);
    // It went with the map: each map's first frame makes another.
    EXPECT_FALSE(stillRegistered(canvas, canvasIndex));
    EXPECT_EQ(objects::findLinker(Name("Box")), nullptr);
    EXPECT_FALSE(stillRegistered(oldLevel, oldIndex));
    EXPECT_EQ(currentWorld(), world());
    EXPECT_EQ(world()->netMode, NetMode::Standalone);
    EXPECT_TRUE(world()->inputHook);

    // The old map's package opens again from its file.
    ASSERT_TRUE(game.openMap("Box", false, 0));
    EXPECT_EQ(mapOf(world()), "Box");
    EXPECT_EQ(value<int32_t>(console, "LevelChanges"), 2);
}

TEST_F(OpenMap, KeepTravellersCarriesThePlayerAndRestartGivesBackWhatHeEnteredWith) {
    ASSERT_TRUE(game.openMap("Box", true, 0));
    // The first map has nobody to take over, even though travellers are to be kept.
    EXPECT_TRUE(world()->level->travelInfo.empty());
    ASSERT_NE(world()->localPlayer, nullptr);
    // Kept as text because the player object itself does not survive the next openMap.
    const std::string entered = writeObjectText(world()->localPlayer);

    ASSERT_TRUE(game.openMap("Box2", true, 0));
    using Record = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(world()->level->travelInfo, (Record{{"Player", entered}}));

    givePlayerName("Bob");
    // The player is called Bob by now, but a restart hands on the record this map was entered
    // with, so both the old key "Player" and the old text come back.
    ASSERT_TRUE(game.openMap("Box2?restart", true, 0));
    EXPECT_EQ(world()->level->travelInfo, (Record{{"Player", entered}}));

    givePlayerName("Bob");
    // Taken after the name is given, since the record must equal the player as he stands when
    // openMap runs.
    const std::string now = writeObjectText(world()->localPlayer);
    ASSERT_TRUE(game.openMap("Box", true, 0));
    EXPECT_EQ(world()->level->travelInfo, (Record{{"Bob", now}}));

    // Without keeping travellers nothing is carried; only these two spellings restart.
    ASSERT_TRUE(game.openMap("Box2?Restart", false, 0));
    EXPECT_TRUE(world()->level->travelInfo.empty());
}

TEST_F(OpenMap, AMapThatDoesNotLoadLeavesAnEmptyWorld) {
    ASSERT_TRUE(game.openMap("Box", false, 0));
    testing::internal::CaptureStderr();
    // The message names the map without its options, so "?x" does not appear in it.
    EXPECT_FALSE(game.openMap("NoSuchMap?x", false, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "map not found: NoSuchMap\n");
    ASSERT_NE(world(), nullptr);
    // The world of Box is not brought back: the game has a world without a level, while lastUrl
    // still names the last map that did open.
    EXPECT_EQ(world()->level, nullptr);
    EXPECT_EQ(currentWorld(), world());
    EXPECT_EQ(game.lastUrl, "Box");
}

TEST_F(OpenMap, ConnectStartsAClientAndKeepsTheWorld) {
    ASSERT_TRUE(game.openMap("Box", false, 0));
    World* before = world();
    const int port = freePort();
    // A listening transport in this process gives the client a real port to connect to. It has to
    // live until the end of the test.
    std::unique_ptr<net::Transport> server = net::listenTransport(port);
    ASSERT_NE(server, nullptr);
    const std::string url = "127.0.0.1:" + std::to_string(port) + "?Name=Bob";
    ASSERT_TRUE(game.openMap("VARKAN://" + url, false, 0));
    ASSERT_NE(game.driver, nullptr);
    EXPECT_FALSE(game.driver->isServer);
    EXPECT_NE(game.transport, nullptr);
    EXPECT_EQ(world(), before);
    // The login URL holds the options without the address, with the player's class added at the
    // end, while connectUrl keeps address and options but not the scheme.
    EXPECT_EQ(game.loginUrl, "?Name=Bob?Class=EngineTest.MapTestPlayer");
    EXPECT_EQ(game.connectUrl, url);
    EXPECT_EQ(game.lastUrl, url);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(game.openMap("127.0.0.1:0", false, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot connect to 127.0.0.1:0\n");
    // The failed attempt also ends the connection made before it, but the world of Box stays.
    EXPECT_EQ(game.driver, nullptr);
    EXPECT_EQ(game.transport, nullptr);
    EXPECT_EQ(world(), before);
    EXPECT_EQ(mapOf(world()), "Box");
}

TEST_F(OpenMap, ListenKeepsItsNetworkAcrossMapsAndStandaloneDropsIt) {
    const int port = freePort();
    config::gameIni().set("URL", "Port", std::to_string(port));
    ASSERT_TRUE(game.openMap("Box?listen", false, 0));
    ASSERT_NE(game.driver, nullptr);
    EXPECT_TRUE(game.driver->isServer);
    EXPECT_EQ(world()->netMode, NetMode::ListenServer);
    EXPECT_EQ(world()->listenPort, port);
    EXPECT_EQ(world()->netDriver, game.driver.get());
    // Plain pointers kept for comparison: the same transport after the map change means that the
    // port was not closed and opened again.
    net::Transport* transport = game.transport.get();
    net::NetDriver* driver = game.driver.get();

    ASSERT_TRUE(game.openMap("Box2?LISTEN", false, 0));
    EXPECT_EQ(game.transport.get(), transport);
    EXPECT_EQ(game.driver.get(), driver);
    EXPECT_EQ(world()->netMode, NetMode::ListenServer);
    EXPECT_EQ(world()->listenPort, port);
    // The driver outlives the world it served, so it must be attached to the new one.
    EXPECT_EQ(driver->attachedWorld(), world());

    ASSERT_TRUE(game.openMap("Box", false, 0));
    EXPECT_EQ(game.driver, nullptr);
    EXPECT_EQ(game.transport, nullptr);
    EXPECT_EQ(world()->netMode, NetMode::Standalone);
    EXPECT_EQ(world()->listenPort, 0);
}

TEST_F(OpenMap, ABusyPortOpensTheMapStandalone) {
    const int port = freePort();
    std::unique_ptr<net::Transport> holder = net::listenTransport(port);
    ASSERT_NE(holder, nullptr);
    // Here the port comes from the command line options, where the listen test above takes it from
    // the ini.
    game.options.port = port;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(game.openMap("Box?listen", false, 0));
    const std::string err = testing::internal::GetCapturedStderr();
    // Searched for rather than compared whole, so other text on standard error does not fail the
    // test.
    EXPECT_NE(err.find("cannot listen on port " + std::to_string(port) + "\n"), std::string::npos) << err;
    EXPECT_EQ(game.driver, nullptr);
    EXPECT_EQ(world()->netMode, NetMode::Standalone);
    EXPECT_EQ(mapOf(world()), "Box");
}

} // namespace
} // namespace vc::test
