#include "game/program.h"

#include "game/options.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>

namespace {
bool scriptedRun = false;
} // namespace

bool isScriptedRun(const Options& options) {
    return options.frames >= 0 || !options.at.empty() || options.control;
}

void setScriptedRun(bool scripted) {
    scriptedRun = scripted;
}

void showErrorBox(const char* title, const std::string& message, SDL_Window* window) {
    if (scriptedRun || std::getenv("VC_NO_MESSAGE_BOX")) return;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, message.c_str(), window);
}

int showError(const std::string& message, SDL_Window* window) {
    std::fprintf(stderr, "%s\n", message.c_str());
    showErrorBox(kWindowTitle, message, window);
    return 1;
}

void reportCriticalError(const std::string& message, SDL_Window* window) {
    std::fprintf(stderr, "Critical Error: %s\n", message.c_str());
    std::fflush(stderr);
    showErrorBox("Critical Error", message, window);
    std::_Exit(1);
}
