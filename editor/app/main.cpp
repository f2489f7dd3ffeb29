// The editor program: reads the command line, opens the window with its GL
// context and GUI, runs the editor and turns the outcome into the exit status.

#include "editor/app/editor.h"
#include "editor/app/editor_options.h"
#include "editor/app/gui_setup.h"
#include "engine/core/directories.h"
#include "engine/resources/video_display.h"
#include "engine/resources/window_icon.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The range skips the program name; with argc 0 it starts at argv itself and is empty.
    const vc::editor::EditorOptions options =
        vc::editor::parseEditorOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    // A bad command line exits with 2, apart from the 1 used for failures further on. Both this
    // and the help return happen before SDL is started, so there is nothing to shut down.
    if (!options.error.empty()) {
        std::fprintf(stderr, "%s\n%s", options.error.c_str(), vc::editor::editorUsageText());
        return 2;
    }
    if (options.help) {
        std::fputs(vc::editor::editorUsageText(), stdout);
        return 0;
    }

    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    if (!vc::videoHasDisplay()) {
        SDL_Quit();
        std::fprintf(stderr, "no display: set DISPLAY\n");
        return 1;
    }
    SDL_Window* window = vc::editor::createEditorWindow(options, false);
    if (!window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return 1;
    }
    vc::setWindowIcon(window, vc::findGameDataDirectory(KELVOX_DEFAULT_GAME_DATA) / "Help" / "VarkanEd.ico");
    SDL_GLContext context = SDL_GL_CreateContext(window);
    // epoxy gives the version as major times 10 plus minor, so 33 means 3.3. It asks the current
    // context, hence the test for a null context first.
    if (!context || epoxy_gl_version() < 33) {
        std::fprintf(stderr, "failed to create OpenGL 3.3 context\n");
        return 1;
    }
    vc::editor::applySwapInterval(options);
    vc::editor::startGui(window, context);

    // The bare name stays when SDL_GetBasePath returns null. Otherwise the path copies the string,
    // which the caller owns and must free.
    std::filesystem::path gameProgram = "kelvox";
    if (char* base = SDL_GetBasePath()) {
        gameProgram = std::filesystem::path(base) / "kelvox";
        SDL_free(base);
    }

    int status = 0;
    // The editor's scope is the try block, so it is destroyed before the GUI, context and window
    // below are torn down, also after an exception.
    try {
        vc::editor::Editor editor(window, options, gameProgram);
        editor.init();
        editor.run();
        const int passed = editor.expectationsPassed, failed = editor.expectationsFailed;
        if (passed + failed > 0) std::printf("expectations: %d passed, %d failed\n", passed, failed);
        // A failed screenshot alone is enough for status 1, even with 5 expectations passed and 0
        // failed.
        status = failed > 0 || editor.screenshotFailed ? 1 : 0;
    } catch (const std::exception& error) {
        // The editor is gone: descriptor 2 is the inherited standard error again.
        std::fprintf(stderr, "error: %s\n", error.what());
        status = 1;
    }
    vc::editor::stopGui();
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return status;
}
