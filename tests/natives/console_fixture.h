#pragma once

#include "engine/core/config_file.h"
#include "engine/core/config_store.h"
#include "engine/natives/console_command.h"
#include "engine/net/net_driver.h"
#include "tests/fixtures/host_hook_recorder.h"
#include "tests/support/kit_scripts.h"
#include "tests/world/map_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vc::test {

// The console's test package: a player whose exec functions record their
// arguments, a weapon, a HUD, a console and a game with an exec function of
// one shared name (the player's of that name is not exec), an actor that
// records Touch and Trigger, and an item that records GiveTo.
inline const std::vector<ClassSource>& consoleTestSources() {
    static const std::vector<ClassSource> sources = {
        {"ConsoleTestPlayer", "class ConsoleTestPlayer expands MapTestPlayer;\n"
                              "var string GotText;\n"
                              "var int GotA, GotB;\n"
                              "var float GotF;\n"
                              "var bool bWhoHit;\n"
                              "exec function string Echo(string Text) { GotText = Text; return Text; }\n"
                              "exec function int Pair(int A, int B) { GotA = A; GotB = B; return B; }\n"
                              "exec function float Scale(float F) { GotF = F; return F; }\n"
                              "exec function Mixed(int A, string Text) { GotA = A; GotText = Text; }\n"
                              "function Who() { bWhoHit = True; }\n"},
        {"ConsoleTestWeapon", "class ConsoleTestWeapon expands Weapon;\n"
                              "var bool bWhoHit;\n"
                              "exec function Who() { bWhoHit = True; }\n"},
        {"ConsoleTestHUD", "class ConsoleTestHUD expands HUD;\n"
                           "var bool bWhoHit;\n"
                           "exec function Who() { bWhoHit = True; }\n"},
        {"ConsoleTestConsole", "class ConsoleTestConsole expands Console;\n"
                               "var bool bWhoHit;\n"
                               "exec function Who() { bWhoHit = True; }\n"},
        {"ConsoleTestGame", "class ConsoleTestGame expands MapTestGame;\n"
                            "var bool bWhoHit;\n"
                            "exec function Who() { bWhoHit = True; }\n"},
        {"ConsoleTestTarget",
         "class ConsoleTestTarget expands Actor;\n"
         "var int Plain;\n"
         "native final function Record( name EventName, optional Actor Other, optional float Value, optional "
         "vector Where );\n"
         "event Touch( Actor Other ) { Record( 'Touch', Other ); }\n"
         "event Trigger( Actor Other, Pawn EventInstigator ) { Record( 'Trigger', Other ); Record( "
         "'TriggerBy', EventInstigator ); }\n"},
        {"ConsoleTestItem",
         "class ConsoleTestItem expands Inventory;\n"
         "native final function Record( name EventName, optional Actor Other, optional float Value, optional "
         "vector Where );\n"
         "event GiveTo( Pawn Other ) { Record( 'GiveTo', Other ); }\n"},
        {"ConsoleTestConfig", "class ConsoleTestConfig expands Actor config(User);\n"
                              "var config int Level;\n"
                              "var int Plain;\n"},
        {"ConsoleTestLevelInfo",
         "class ConsoleTestLevelInfo expands LevelInfo;\n"
         "var string GotURL;\n"
         "var bool bGotItems;\n"
         "event ServerTravel( string URL, bool bItems ) { GotURL = URL; bGotItems = bItems; }\n"},
        {"ConsoleTestBot", "class ConsoleTestBot expands Pawn;\n"},
        {"ConsoleTestConfigChild", "class ConsoleTestConfigChild expands ConsoleTestConfig;\n"},
    };
    return sources;
}

// A net driver that answers the ping and loss the test sets.
class AnsweringNetDriver : public net::NetDriver {
public:
    int32_t pingOf(UObject*) override { return ping; }
    int32_t packetLossOf(UObject*) override { return loss; }
    int32_t ping = 0;
    int32_t loss = 0;
};

// The kit engine with the console's test package, and a map of one room
// whose game is the recording map game; `loadWorld` runs it.
class ConsoleTest : public MapTest {
protected:
    void SetUp() override {
        MapTest::SetUp();
        recordEventsOf({"MapTestGame", "MapTestPlayer", "ConsoleTestTarget", "ConsoleTestItem"});
        // The parents from the kit's test package, loaded so that the compiler finds them.
        ASSERT_NE(cls("EngineTest.MapTestPlayer"), nullptr);
        ASSERT_NE(cls("EngineTest.MapTestGame"), nullptr);
        ASSERT_NE(compileScriptPackage("ConsoleTest", consoleTestSources()), nullptr);
        config::userIni().set("DefaultPlayer", "Class", "ConsoleTest.ConsoleTestPlayer");
    }
    void TearDown() override { world.reset(); }

    // A room from (-512, -512, 0) to (512, 512, 256) with the game at (0, 0, 100).
    TestMapBuilder& roomMap(const std::string& name) {
        TestMapBuilder& map = newMap(name);
        map.setModel(roomWithBlocks({-512, -512, 0}, {512, 512, 256}, 32, {}));
        writeField(map.level()->actors[2], offsets::Actor::Location, Vector{0, 0, 100});
        return map;
    }

    // Writes and loads the map; the world becomes current.
    World& loadWorld(TestMapBuilder& map, const std::string& name) {
        write(map);
        world = std::make_unique<World>();
        testing::internal::CaptureStderr();
        const bool loadedOk = world->loadMap(name);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(loadedOk) << errors;
        return *world;
    }

    // Runs the line with standard error kept in `errors`.
    std::string run(const std::string& line, UObject* caller = nullptr) {
        testing::internal::CaptureStderr();
        std::string answer = execConsoleCommand(caller, line);
        errors = testing::internal::GetCapturedStderr();
        return answer;
    }

    UObject* spawn(const char* classPath, const Vector& at = {0, 0, 100}) {
        return world->spawnActor(cls(classPath), nullptr, Name(), at, Rotator{}, nullptr, true);
    }

    std::unique_ptr<World> world;
    std::string errors;
};

} // namespace vc::test
