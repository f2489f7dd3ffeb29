#include "engine/core/config_store.h"
#include "engine/core/object.h"
#include "engine/natives/canvas_natives.h"
#include "engine/natives/host_hooks.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"
#include "game/game.h"
#include "tests/game/process_harness.h"
#include "tests/support/sandbox.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// The window system's message-bus library, loaded by SDL's video start-up,
// keeps a buffer for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

namespace vc::test {
namespace {

// Game::start in this process, on a window of the default size with an
// OpenGL 3.3 core context, over the harness's game data.
class GameStart : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KELVOX_GAME_DATA", harnessGameData().c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        config::gameIni().set("Engine.Engine", "Console", "EngineTest.GameTestConsole");
        if (ConfigFile::Section* url = config::gameIni().findSection("URL"))
            std::erase_if(url->entries, [](const ConfigFile::Entry& entry) { return entry.key == "LocalMap"; });
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window = SDL_CreateWindow("kelvox test", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        context = SDL_GL_CreateContext(window);
        ASSERT_NE(context, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        game.reset();
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
    }

    bool start(const std::string& url = "") {
        Options options;
        options.url = url;
        game = std::make_unique<Game>(window, options);
        return game->start();
    }
    std::string mapOf() const {
        const World* world = game->world.get();
        return world && world->level ? world->level->outermost()->name.toString() : "";
    }

    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    std::unique_ptr<Game> game;
};

TEST_F(GameStart, AMapFileWithADirectoryOpensFromThatFile) {
    const std::filesystem::path folder = sandboxDir() / "elsewhere";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(harnessGameData() / "Maps" / "Box2.vkm", folder / "Mine.vkm");
    ASSERT_TRUE(start((folder / "Mine.vkm").string()));
    EXPECT_EQ(game->world->url, "Mine");
    EXPECT_EQ(mapOf(), "Mine");
}

TEST_F(GameStart, ABareFileNameIsAMapUrl) {
    // A file of that name in the working folder is not taken.
    std::filesystem::copy_file(harnessGameData() / "Maps" / "Box2.vkm", sandboxDir() / "Box.vkm");
    std::filesystem::current_path(sandboxDir());
    ASSERT_TRUE(start("Box.vkm"));
    EXPECT_EQ(game->world->url, "Box.vkm");
    EXPECT_EQ(mapOf(), "Box");
}

TEST_F(GameStart, NoUrlAndNoLocalMapOpensDawnvista) {
    ASSERT_TRUE(start());
    EXPECT_EQ(game->world->url, "Dawnvista.vkm");
    EXPECT_EQ(mapOf(), "Dawnvista");
    EXPECT_TRUE(game->lastUrl.empty());
}

TEST_F(GameStart, StartCommandsRunInOrder) {
    Options options;
    options.url = "Box";
    options.exec = {"note one", "note two"};
    game = std::make_unique<Game>(window, options);
    ASSERT_TRUE(game->start());
    runStartCommands(*game);
    UObject* console = readField<UObject*>(game->world->viewport, offsets::Player::Console);
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(*reinterpret_cast<std::string*>(console->propertyValue(Name("Notes"), 0)), "one;two;");
}

TEST_F(GameStart, HooksFillTheirSlots) {
    ASSERT_TRUE(start());
    ConsoleHostHooks& hooks = consoleHostHooks;
    ASSERT_TRUE(hooks.travel && hooks.exit && hooks.currentResolution && hooks.reconnect);
    ASSERT_TRUE(hooks.resolutionList && hooks.setResolution && hooks.endFullscreen && hooks.toggleFullscreen &&
                hooks.screenshot && videoSettingsChangedHook);

    hooks.travel("Box?x", 2);
    EXPECT_EQ(game->pendingTravelUrl, "Box?x");
    EXPECT_EQ(game->pendingTravelType, 2);
    EXPECT_EQ(hooks.currentResolution(), "1280x720");

    // Only the local map was opened: there is nowhere to reconnect to.
    hooks.reconnect();
    EXPECT_EQ(game->pendingTravelUrl, "Box?x");
    EXPECT_EQ(game->pendingTravelType, 2);
    ASSERT_TRUE(game->openMap("Box2?y", false, 0));
    hooks.reconnect();
    EXPECT_EQ(game->pendingTravelUrl, "Box2?y");
    EXPECT_EQ(game->pendingTravelType, 0);

    EXPECT_TRUE(game->running);
    hooks.exit();
    EXPECT_FALSE(game->running);

    CanvasHooks& canvas = canvasHooks();
    EXPECT_NE(canvas.device, nullptr);
    EXPECT_TRUE(canvas.drawActor && canvas.drawClippedActor);
    EXPECT_FALSE(canvas.drawPortal);
    ASSERT_TRUE(canvas.setClipboardText && canvas.getClipboardText);
    canvas.setClipboardText("copied text");
    EXPECT_EQ(canvas.getClipboardText(), "copied text");
    canvas.setClipboardText("");
    EXPECT_EQ(canvas.getClipboardText(), "");
}

} // namespace
} // namespace vc::test
