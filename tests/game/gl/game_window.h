/*
 * Provides the fixture that starts a game on a hidden SDL window. Its set-up prepares the
 * environment, configuration, window and context, but leaves the start to each test, which can
 * first change settings or options. A test may start more than once; the window and context stay
 * while the game is replaced.
 */
#pragma once

#include "engine/core/config_store.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/world/world.h"
#include "game/game.h"
#include "tests/game/process_harness.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace vc::test {

// Game::start in this process, on a window of the default size with an
// OpenGL 3.3 core context, over the harness's game data.
class GameStart : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KELVOX_GAME_DATA", harnessGameData().c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        config::gameIni().set("Engine.Engine", "Console", "EngineTest.GameTestConsole");
        // With no local map configured, a start without a url takes the built-in default.
        if (ConfigFile::Section* url = config::gameIni().findSection("URL"))
            std::erase_if(url->entries, [](const ConfigFile::Entry& entry) { return entry.key == "LocalMap"; });
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        // SDL reads these attributes when it creates the window and the context, so they must be
        // set before both.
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
        // The game goes first, while the context its graphics resources live in still exists.
        // GoogleTest calls this even after a fatal failure in SetUp, hence the null checks.
        game.reset();
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
    }

    bool start(const std::string& url = "") {
        Options options;
        options.url = url;
        return start(options);
    }
    bool start(const Options& options) {
        // The old game is destroyed before the new one is built; assignment alone would let both
        // exist for a moment.
        game.reset();
        game = std::make_unique<Game>(window, options);
        return game->start();
    }
    // The name of the outermost object holding the level, or an empty string when no level is
    // loaded. A game must have been created.
    std::string mapOf() const {
        const World* world = game->world.get();
        return world && world->level ? world->level->outermost()->name.toString() : "";
    }

    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    std::unique_ptr<Game> game;
};

} // namespace vc::test
