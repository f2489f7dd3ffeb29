#include "game/program.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>

void showErrorBox(const char* title, const std::string& message, SDL_Window* window) {
    if (std::getenv("VC_NO_MESSAGE_BOX")) return;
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
