#include "game/program.h"

#include "game/options.h"

#include <SDL2/SDL.h>

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
bool scriptedRun = false;

// While a box is up: the process that shows it.
std::atomic<pid_t> boxOwner{0};

// In the child the box library forks to draw the box: it goes when its
// parent goes, however that ends, instead of staying on screen alone.
void boxChildEndsWithParent() {
    const pid_t owner = boxOwner.load();
    if (owner == 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != owner) _exit(1);
}
} // namespace

bool isScriptedRun(const Options& options) {
    return options.frames >= 0 || !options.at.empty() || options.control;
}

void setScriptedRun(bool scripted) {
    scriptedRun = scripted;
}

void showErrorBox(const char* title, const std::string& message, SDL_Window* window) {
    if (scriptedRun || std::getenv("VC_NO_MESSAGE_BOX")) return;
    static const bool childHandler = pthread_atfork(nullptr, nullptr, boxChildEndsWithParent) == 0;
    (void)childHandler;
    // SDL turns SIGTERM and SIGINT into a quit event, which nobody reads while
    // the box waits: they end the run at once, as they would any program.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    struct sigaction term {};
    struct sigaction interrupt {};
    sigaction(SIGTERM, &plain, &term);
    sigaction(SIGINT, &plain, &interrupt);
    boxOwner = getpid();
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, message.c_str(), window);
    boxOwner = 0;
    sigaction(SIGTERM, &term, nullptr);
    sigaction(SIGINT, &interrupt, nullptr);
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
