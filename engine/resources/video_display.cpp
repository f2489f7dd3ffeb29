/*
 * Judges by the name of SDL's current video driver whether windows can be seen; without a started
 * driver the answer is false.
 */
#include "engine/resources/video_display.h"

#include <SDL2/SDL.h>

namespace vc {

bool videoHasDisplay() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return false;
    if (SDL_strcasecmp(driver, "offscreen") != 0 && SDL_strcasecmp(driver, "dummy") != 0) return true;
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    // A substring match, so a list of drivers that includes this one counts too.
    return asked && SDL_strcasestr(asked, driver);
}

} // namespace vc
