// The game program: reads the command line, brings up the window, the GL
// context and the game, and reports every start-up failure in one line.

#include "engine/audio/audio_system.h"
#include "engine/core/directories.h"
#include "engine/resources/video_display.h"
#include "engine/resources/window_icon.h"
#include "engine/vm/registry.h"
#include "game/game.h"
#include "game/headless.h"
#include "game/options.h"
#include "game/program.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace {

// 0 when the current context does not give every OpenGL 3.3 core entry point.
int loadGLEntryPoints() {
    // epoxy gives the version as ten times the major number plus the minor, so 33 means 3.3. It
    // asks the current context, so this must follow SDL_GL_CreateContext.
    return epoxy_gl_version() >= 33 ? 1 : 0;
}

// Releases what the windowed start made, from the audio on.
void shutDown(SDL_GLContext context, SDL_Window* window) {
    // The context goes before its window and SDL goes last. The callers destroy the Game first,
    // while the context still exists.
    vc::audio::AudioSystem::instance().shutdown();
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

int runWindowed(const Options& options) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return showError(std::string("Could not initialize the video system: ") + SDL_GetError(), nullptr);
    if (!vc::videoHasDisplay()) {
        SDL_Quit();
        std::fprintf(stderr, "no display: set DISPLAY or run with --server / --headless\n");
        return 1;
    }

    // SDL reads these attributes when it creates the window and the context, so they must be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    SDL_Window* window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width,
                                          options.height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    if (!window) return showError(std::string("Could not create the game window: ") + SDL_GetError(), nullptr);

    vc::setWindowIcon(window, vc::findGameDataDirectory(defaultGameDataDirectory()) / "Help" / "Varkan.ico");

    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context)
        return showError(std::string("OpenGL 3.3 is required and could not be started: ") + SDL_GetError(), window);
    if (loadGLEntryPoints() == 0) return showError("OpenGL 3.3 is required and could not be loaded.", window);

    // A run with a frame count, zero included, does not wait for the display's refresh; other runs
    // do.
    SDL_GL_SetSwapInterval(options.frames >= 0 ? 0 : 1);
    // Enables the SDL_TEXTINPUT events that Game::handleEvent passes to the console as typed
    // bytes.
    SDL_StartTextInput();
    SDL_ShowCursor(0);
    // In relative mode motion keeps arriving when the pointer would have met the window's edge.
    SDL_SetRelativeMouseMode(SDL_TRUE);
    vc::vm::setCriticalHandler([window](const std::string& message) { reportCriticalError(message, window); });

    int status = 0;
    // Declared outside the try block so that the handler can destroy a started game before the
    // context is deleted.
    std::unique_ptr<Game> game;
    try {
        game = std::make_unique<Game>(window, options);
        if (!game->start()) {
            // A failed start does not return here; it falls through to the common clean-up below,
            // which releases the game, context and window.
            status = showError("The starting map could not be loaded.", window);
        } else {
            runStartCommands(*game);
            // Taken after loading and the start commands, so time measured from it leaves them
            // out.
            game->lastCounter = SDL_GetPerformanceCounter();
            while (game->running)
                game->runFrame();
            status = game->exitStatus;
        }
    } catch (const std::exception& error) {
        game.reset();
        std::fprintf(stderr, "error: %s\n", error.what());
        showErrorBox(kWindowTitle, error.what(), window);
        shutDown(context, window);
        return 1;
    }
    game.reset();
    shutDown(context, window);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    // Tested before the help flag, so a faulty command line gives status 2 and usage on stderr
    // even when help was also asked for.
    if (!options.error.empty()) {
        std::fprintf(stderr, "%s\n%s", options.error.c_str(), usageText());
        return 2;
    }
    if (options.help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    setScriptedRun(isScriptedRun(options));
    // Branches off before any video set-up, so neither headless mode needs a display.
    if (options.server || options.headless) return runHeadless(options);
    return runWindowed(options);
}
