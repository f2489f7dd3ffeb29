/*
 * Starts the game with different urls and options and checks which map opens, which url is
 * remembered and what the host hooks do. Each test goes through the fixture's window and
 * configuration, so a start without a url finds no local map set. Travel and reconnect requests
 * are only recorded as pending; no frame runs here to carry them out.
 */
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
#include "tests/game/gl/game_window.h"
#include "tests/support/sandbox.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace vc::test {
namespace {

TEST_F(GameStart, AMapFileWithADirectoryOpensFromThatFile) {
    const std::filesystem::path folder = sandboxDir() / "elsewhere";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(harnessGameData() / "Maps" / "Box2.vkm", folder / "Mine.vkm");
    ASSERT_TRUE(start((folder / "Mine.vkm").string()));
    // The directory is dropped from the url, and the map's name loses the extension as well.
    EXPECT_EQ(game->world->url, "Mine.vkm");
    EXPECT_EQ(mapOf(), "Mine");
}

TEST_F(GameStart, ABareFileNameIsAMapUrl) {
    // A file of that name in the working folder is not taken.
    std::filesystem::copy_file(harnessGameData() / "Maps" / "Box2.vkm", sandboxDir() / "Box.vkm");
    // The working folder belongs to the whole process, so it also applies to relative paths used
    // after this.
    std::filesystem::current_path(sandboxDir());
    ASSERT_TRUE(start("Box.vkm"));
    EXPECT_EQ(game->world->url, "Box.vkm");
    EXPECT_EQ(mapOf(), "Box");
}

TEST_F(GameStart, NoUrlAndNoLocalMapOpensDawnvista) {
    ASSERT_TRUE(start());
    EXPECT_EQ(game->world->url, "Dawnvista.vkm");
    EXPECT_EQ(mapOf(), "Dawnvista");
    // The fallback map is not remembered as the last url, so there is nothing to reconnect to
    // after it.
    EXPECT_TRUE(game->lastUrl.empty());
}

TEST_F(GameStart, StartCommandsRunInOrder) {
    Options options;
    options.url = "Box";
    options.exec = {"note one", "note two"};
    game = std::make_unique<Game>(window, options);
    ASSERT_TRUE(game->start());
    // Starting the game does not run the commands; this separate call does, once the world and its
    // console exist.
    runStartCommands(*game);
    UObject* console = readField<UObject*>(game->world->viewport, offsets::Player::Console);
    ASSERT_NE(console, nullptr);
    // The property is reached by name as raw storage, so the cast must match its declared type.
    // Each note command appends its word and a semicolon, which makes the order visible.
    EXPECT_EQ(*reinterpret_cast<std::string*>(console->propertyValue(Name("Notes"), 0)), "one;two;");
}

TEST_F(GameStart, HooksFillTheirSlots) {
    ASSERT_TRUE(start());
    ConsoleHostHooks& hooks = consoleHostHooks;
    // Fatal checks, so that the test stops here instead of calling an empty slot below.
    ASSERT_TRUE(hooks.travel && hooks.exit && hooks.currentResolution && hooks.reconnect);
    ASSERT_TRUE(hooks.resolutionList && hooks.setResolution && hooks.endFullscreen && hooks.toggleFullscreen &&
                hooks.screenshot && videoSettingsChangedHook);

    hooks.travel("Box?x", 2);
    EXPECT_EQ(game->pendingTravelUrl, "Box?x");
    EXPECT_EQ(game->pendingTravelType, 2);
    EXPECT_EQ(hooks.currentResolution(), "1280x720");

    // Only the local map was opened: there is nowhere to reconnect to.
    hooks.reconnect();
    // The earlier request must survive untouched, type included.
    EXPECT_EQ(game->pendingTravelUrl, "Box?x");
    EXPECT_EQ(game->pendingTravelType, 2);
    ASSERT_TRUE(game->openMap("Box2?y", false, 0));
    hooks.reconnect();
    EXPECT_EQ(game->pendingTravelUrl, "Box2?y");
    // Reconnecting replaces both the url and the type: 2 from the earlier travel becomes 0.
    EXPECT_EQ(game->pendingTravelType, 0);

    EXPECT_TRUE(game->running);
    // Only the running flag is cleared; the game object stays usable for the checks that follow.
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
