/*
 * Switches the window between windowed (0), exclusive fullscreen (1) and desktop fullscreen (2),
 * lists the sizes on offer and writes screenshots. The hooks share one path: displayModeSize picks
 * a size, applyDisplayMode changes the window and displayMode, and saveDisplaySettings stores the
 * result; applyDisplayMode itself saves nothing. Screenshots take two steps: takeScreenshot only
 * chooses a name in pendingScreenshot, and captureTo later reads the pixels from the renderer and
 * writes the file.
 */
#include "game/display.h"

#include "engine/core/config_store.h"
#include "engine/natives/viewport_settings.h"
#include "engine/render/scene_renderer.h"
#include "engine/world/world.h"
#include "game/game.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace {

// The window sizes offered in windowed mode, where they fit the usable area.
constexpr std::pair<int32_t, int32_t> kWindowSizes[] = {
    {640, 480},   {800, 600},   {1024, 768},  {1152, 864},  {1280, 720},  {1280, 800},  {1280, 960},
    {1280, 1024}, {1366, 768},  {1440, 900},  {1600, 900},  {1600, 1200}, {1680, 1050}, {1920, 1080},
    {1920, 1200}, {2560, 1080}, {2560, 1440}, {2560, 1600}, {3440, 1440}, {3840, 2160}};

} // namespace

void saveDisplaySettings(int32_t mode, int32_t width, int32_t height) {
    vc::ConfigFile& ini = vc::config::gameIni();
    const std::string section = vc::viewportManagerSection();
    // Each of the two modes has its own pair of keys, and mode 2 writes neither, so switching
    // modes does not lose the size chosen for another.
    if (mode == 0) {
        ini.set(section, "WindowedViewportX", std::to_string(width));
        ini.set(section, "WindowedViewportY", std::to_string(height));
    } else if (mode == 1) {
        ini.set(section, "FullscreenViewportX", std::to_string(width));
        ini.set(section, "FullscreenViewportY", std::to_string(height));
    }
    ini.set(section, "DisplayMode", std::to_string(mode));
    ini.set(section, "StartupFullscreen", mode != 0 ? "True" : "False");
    ini.save();
}

std::filesystem::path screenshotFolder() {
    return vc::config::gameIni().path.parent_path() / "Screenshots";
}

std::filesystem::path nextScreenshotPath(const std::filesystem::path& folder) {
    // Four digits are a minimum width, so number 10000 gives "Shot10000.bmp", and the largest
    // uint32_t still fits the buffer. The name is only found, not reserved: the file appears when
    // the shot is written.
    for (uint32_t n = 0;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "Shot%04u.bmp", n);
        const std::filesystem::path candidate = folder / name;
        // status (not exists) so that an unreadable entry is an error, not a free name.
        if (std::filesystem::status(candidate).type() == std::filesystem::file_type::not_found) return candidate;
    }
}

bool saveScreenshotBmp(const std::string& path, const std::vector<uint8_t>& pixels, int32_t width, int32_t height) {
    // Dividing avoids an overflow in width * height * 4. For 640x480, 1228800 bytes give 480 rows
    // and pass, while one byte less gives 479 and fails; surplus bytes are ignored.
    if (width <= 0 || height <= 0 || pixels.size() / 4 / size_t(width) < size_t(height)) return false;
    // SDL takes a non-const pointer and does not copy the pixels, so this buffer has to live until
    // the surface is freed.
    std::vector<uint8_t> copy(pixels.begin(), pixels.begin() + ptrdiff_t(size_t(width) * size_t(height) * 4));
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(copy.data(), width, height, 32, width * 4,
                                                              SDL_PIXELFORMAT_RGBA32);
    if (!surface) return false;
    SDL_RWops* file = SDL_RWFromFile(path.c_str(), "wb");
    // The final 1 makes SDL close the file, whether or not the write succeeds, so there is no
    // close here.
    const bool saved = file && SDL_SaveBMP_RW(surface, file, 1) == 0;
    SDL_FreeSurface(surface);
    return saved;
}

std::string joinResolutions(std::vector<std::pair<int32_t, int32_t>> sizes) {
    // Pairs sort by width, then height. That puts equal sizes side by side, which std::unique
    // needs: 800x600, 640x480, 800x600 becomes "640x480 800x600".
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    std::string list;
    for (const auto& [width, height] : sizes) {
        if (!list.empty()) list += ' ';
        list += std::to_string(width) + "x" + std::to_string(height);
    }
    return list;
}

int Game::windowDisplay() const {
    const int display = SDL_GetWindowDisplayIndex(window);
    // SDL reports an error as a negative index; the first display is used then, so callers can
    // pass the result straight on.
    return display < 0 ? 0 : display;
}

std::pair<int32_t, int32_t> Game::desktopSize() const {
    SDL_DisplayMode desktop{};
    // When SDL cannot tell the desktop size, the size from the options stands in.
    if (SDL_GetDesktopDisplayMode(windowDisplay(), &desktop) != 0) return {options.width, options.height};
    return {desktop.w, desktop.h};
}

std::pair<int32_t, int32_t> Game::displayModeSize(int32_t mode) const {
    if (mode == 2) return desktopSize();
    if (mode == 1) {
        // The desktop size is only the default for exclusive fullscreen; stored settings win over
        // it.
        const auto [width, height] = desktopSize();
        return {vc::readViewportSetting("FullscreenViewportX", width),
                vc::readViewportSetting("FullscreenViewportY", height)};
    }
    return {vc::readViewportSetting("WindowedViewportX", options.width),
            vc::readViewportSetting("WindowedViewportY", options.height)};
}

void Game::applyDisplayMode(int32_t mode, int32_t width, int32_t height) {
    displayMode = mode;
    // Remembered so that toggleFullscreenHook can return to the same kind of fullscreen after a
    // spell in a window.
    if (mode != 0) lastFullscreenMode = mode;
    if (mode == 2) {
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else if (mode == 1) {
        SDL_DisplayMode wanted{};
        wanted.w = width;
        wanted.h = height;
        SDL_DisplayMode closest{};
        if (SDL_GetClosestDisplayMode(windowDisplay(), &wanted, &closest)) SDL_SetWindowDisplayMode(window, &closest);
        const uint32_t flags = SDL_GetWindowFlags(window);
        // The desktop fullscreen flag contains the plain fullscreen bit plus another, so testing
        // that bit alone would take desktop fullscreen for exclusive.
        const bool exclusive = (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN;
        if (!exclusive) {
            // Going through windowed state first makes the change from desktop to exclusive
            // fullscreen a fresh entry that uses the display mode set above.
            SDL_SetWindowFullscreen(window, 0);
            SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN);
        }
    } else {
        // Fullscreen is left first, because the border, size and position below belong to the
        // windowed state.
        SDL_SetWindowFullscreen(window, 0);
        SDL_SetWindowBordered(window, SDL_TRUE);
        SDL_SetWindowSize(window, width, height);
        SDL_Rect bounds{};
        if (SDL_GetDisplayUsableBounds(windowDisplay(), &bounds) == 0)
            SDL_SetWindowPosition(window, bounds.x + std::max(bounds.w - width, 0) / 2,
                                  bounds.y + std::max(bounds.h - height, 0) / 2);
    }
}

std::string Game::listResolutions() const {
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    if (displayMode == 2) return joinResolutions({{width, height}});

    std::vector<std::pair<int32_t, int32_t>> sizes;
    const int display = windowDisplay();
    // An error gives a negative count, so the loop does not run and the list is built from what
    // follows.
    const int count = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode{};
        if (SDL_GetDisplayMode(display, i, &mode) == 0 && mode.w >= 640 && mode.h >= 480)
            sizes.emplace_back(mode.w, mode.h);
    }
    if (displayMode == 0) {
        const std::pair<int32_t, int32_t> desktop = desktopSize();
        const int32_t desktopWidth = desktop.first;
        const int32_t desktopHeight = desktop.second;
        SDL_Rect usable{0, 0, desktopWidth, desktopHeight};
        if (SDL_GetDisplayUsableBounds(display, &usable) != 0) usable = {0, 0, desktopWidth, desktopHeight};
        // A window cannot usefully exceed the desktop, so larger monitor modes are dropped here.
        // The fixed sizes below must pass the tighter test against the usable area.
        std::erase_if(sizes, [&](const auto& size) { return size.first > desktopWidth || size.second > desktopHeight; });
        for (const auto& size : kWindowSizes)
            if (size.first <= usable.w && size.second <= usable.h) sizes.push_back(size);
    }
    // The current size is listed even when it is no standard one; joinResolutions removes the
    // repeat if it was already there.
    sizes.emplace_back(width, height);
    return joinResolutions(std::move(sizes));
}

void Game::takeScreenshot() {
    // A folder that cannot be made or a name that cannot be checked costs
    // the shot, never the game in progress.
    try {
        const std::filesystem::path folder = screenshotFolder();
        std::filesystem::create_directories(folder);
        pendingScreenshot = nextScreenshotPath(folder).string();
    } catch (const std::filesystem::filesystem_error& error) {
        std::fprintf(stderr, "screenshot not taken: %s\n", error.what());
    }
}

bool Game::captureTo(const std::string& path) {
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    // Without a renderer the shot fails. If the capture leaves the width and height at 0,
    // saveScreenshotBmp refuses them, so both cases reach the error message.
    if (renderer) renderer->captureScreenshot(pixels, width, height);
    if (renderer && saveScreenshotBmp(path, pixels, width, height)) return true;
    std::fprintf(stderr, "cannot write screenshot %s\n", path.c_str());
    return false;
}

std::string Game::currentResolutionHook() const {
    int width = 0;
    int height = 0;
    // Before a window exists the answer is "0x0".
    if (window) SDL_GetWindowSize(window, &width, &height);
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string Game::resolutionListHook() {
    return listResolutions();
}

void Game::setResolutionHook(int32_t width, int32_t height) {
    // Desktop fullscreen has no size of its own to change, so the request is ignored and nothing
    // is saved.
    if (displayMode == 2) return;
    applyDisplayMode(displayMode, width, height);
    int realWidth = width;
    int realHeight = height;
    // The window may not have taken the requested size, so the size it really has is stored. The
    // request stays as the starting value.
    SDL_GetWindowSize(window, &realWidth, &realHeight);
    saveDisplaySettings(displayMode, realWidth, realHeight);
}

void Game::setDisplayModeHook(int32_t mode) {
    const auto [width, height] = displayModeSize(mode);
    applyDisplayMode(mode, width, height);
    saveDisplaySettings(mode, width, height);
}

void Game::toggleFullscreenHook() {
    // Any fullscreen mode goes back to a window; a window goes to the fullscreen mode used last.
    const int32_t mode = displayMode != 0 ? 0 : lastFullscreenMode;
    const auto [width, height] = displayModeSize(mode);
    applyDisplayMode(mode, width, height);
    saveDisplaySettings(mode, width, height);
}

void Game::endFullscreenHook() {
    // Does nothing in a window, so the configuration is not rewritten needlessly.
    if (displayMode == 0) return;
    const auto [width, height] = displayModeSize(0);
    applyDisplayMode(0, width, height);
    saveDisplaySettings(0, width, height);
}

void Game::screenshotHook() {
    takeScreenshot();
}
