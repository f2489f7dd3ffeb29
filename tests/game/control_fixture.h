/*
 * Builds the world in which the pawn commands are tested: SetUp prepares the ini settings, writes
 * a one-room map, opens it through Game::openMap and checks that the pawn, console and player info
 * exist. The accessors read the open world afresh on each call, so they need an opened map.
 */
#pragma once

#include "engine/natives/input_bindings.h"
#include "game/game.h"
#include "tests/world/map_fixture.h"
#include "tools/kit/box_room.h"

#include <gtest/gtest.h>

#include <string>

namespace vc::test {

// The game program's object without window or renderer on a box room with
// the kit's deathmatch game; the local player is a GorvanePlayer named Bob
// and the viewport's console is EngineTest.InputTestConsole.
class ControlWorld : public MapTest {
protected:
    void SetUp() override {
        MapTest::SetUp();
        // The ini values must be in place before openMap, which brings the player and the console
        // into being.
        config::gameIni().set("Engine.Engine", "Console", "EngineTest.InputTestConsole");
        eraseIniKey(config::gameIni(), "URL", "LocalMap");
        config::userIni().set("DefaultPlayer", "Class", "Gorvane.GorvanePlayer");
        TestMapBuilder& map = newMap("Box", false);
        map.setModel(inZone(roomWithBlocks({-512, -512, -128}, {512, 512, 256}, 32, {}), 1));
        writeField<UObject*>(map.levelInfo(), offsets::LevelInfo::DefaultGameType,
                             cls("Gorvane.DeathMatchPlus"));
        write(map);
        ASSERT_TRUE(game.openMap("Box", false, 0));
        ASSERT_NE(pawn(), nullptr);
        ASSERT_NE(console(), nullptr);
        ASSERT_NE(info(pawn()), nullptr) << "the deathmatch gives every player a PlayerReplicationInfo";
        writeField(info(pawn()), offsets::PlayerReplicationInfo::PlayerName, std::string("Bob"));
        // Bindings and key states live outside the game object, so they are emptied here lest an
        // earlier test leave keys bound or held.
        inputState().bindings = {};
        inputState().keyDown = {};
    }

    World& world() { return *game.world; }
    UObject* pawn() { return game.world->localPlayer; }
    UObject* console() { return readField<UObject*>(game.world->viewport, offsets::Player::Console); }
    static UObject* info(UObject* pawn) { return readField<UObject*>(pawn, offsets::Pawn::PlayerReplicationInfo); }
    std::string heard() { return value<std::string>(console(), "Heard"); }

    Game game{nullptr, Options{}};
};

} // namespace vc::test
