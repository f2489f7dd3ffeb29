/*
 * Drives the display-mode hooks of a started game on an SDL window and compares three views of the
 * result: the game's own mode, the state SDL reports and the configuration file on disk. Mode 0 is
 * a window and mode 2 is desktop fullscreen. The fixture opens a map first, because starting the
 * game fills the hooks, and then measures the display that positions and lists are judged against.
 * The last test works on the plain start fixture, since it needs several starts with different
 * options.
 */
#include "engine/core/config_store.h"
#include "engine/natives/host_hooks.h"
#include "engine/natives/viewport_settings.h"
#include "game/game.h"
#include "tests/game/gl/game_window.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vc::test {
namespace {

// Loads the file afresh instead of asking the in-memory configuration, so a value shows up only
// once it has been written out. A missing file and a missing key give different texts.
std::string saved(const char* key) {
    ConfigFile file;
    if (!file.load(config::gameIni().path)) return "(no file)";
    return file.get(viewportManagerSection(), key).value_or("(absent)");
}

std::vector<std::pair<int, int>> parseList(const std::string& list) {
    std::vector<std::pair<int, int>> sizes;
    std::istringstream words(list);
    std::string word;
    while (words >> word) {
        int width = 0;
        int height = 0;
        // EXPECT is used because the fatal ASSERT form cannot stand in a function that returns a
        // value. A malformed word still adds an entry, with zeros for what was not read.
        EXPECT_EQ(std::sscanf(word.c_str(), "%dx%d", &width, &height), 2) << word;
        sizes.emplace_back(width, height);
    }
    return sizes;
}

class DisplayModes : public GameStart {
protected:
    void SetUp() override {
        GameStart::SetUp();
        ASSERT_TRUE(start("Box"));
        SDL_DisplayMode desktop{};
        ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0) << SDL_GetError();
        desktopSize = {desktop.w, desktop.h};
        ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0) << SDL_GetError();
    }
    std::pair<int, int> windowSize() const {
        std::pair<int, int> size;
        SDL_GetWindowSize(window, &size.first, &size.second);
        return size;
    }

    std::pair<int, int> desktopSize;
    // The part of the display left over by panels and docks, which may not start at 0,0; window
    // positions are measured from its corner.
    SDL_Rect usable{};
};

TEST_F(DisplayModes, ToggleGoesToDesktopFullscreenAndBack) {
    EXPECT_EQ(game->displayMode, 0);
    consoleHostHooks.toggleFullscreen();
    EXPECT_EQ(game->displayMode, 2);
    // The desktop-fullscreen flag contains the bit of ordinary fullscreen, so the masked value is
    // compared with the whole flag and not just with zero.
    EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP, uint32_t(SDL_WINDOW_FULLSCREEN_DESKTOP));
    EXPECT_EQ(saved("DisplayMode"), "2");
    EXPECT_EQ(saved("StartupFullscreen"), "True");
    EXPECT_EQ(saved("WindowedViewportX"), "(absent)");

    // Desktop fullscreen: a resolution changes nothing, and the list is the current size.
    const std::pair<int, int> before = windowSize();
    consoleHostHooks.setResolution(800, 600);
    EXPECT_EQ(windowSize(), before);
    EXPECT_EQ(saved("WindowedViewportX"), "(absent)");
    EXPECT_EQ(consoleHostHooks.resolutionList(),
              std::to_string(before.first) + "x" + std::to_string(before.second));

    consoleHostHooks.toggleFullscreen();
    EXPECT_EQ(game->displayMode, 0);
    EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    EXPECT_EQ(saved("DisplayMode"), "0");
    EXPECT_EQ(saved("StartupFullscreen"), "False");
    // The window size is saved on the way back to a window, not on the way into fullscreen;
    // 1280x720 is the size the fixture created.
    EXPECT_EQ(saved("WindowedViewportX"), "1280");
    EXPECT_EQ(saved("WindowedViewportY"), "720");
    EXPECT_EQ(windowSize(), std::make_pair(1280, 720));

    // Ending fullscreen in a window does nothing.
    consoleHostHooks.endFullscreen();
    EXPECT_EQ(game->displayMode, 0);
}

TEST_F(DisplayModes, AResolutionInAWindowResizesCentresAndSavesTheRealSize) {
    consoleHostHooks.setResolution(800, 600);
    EXPECT_EQ(windowSize(), std::make_pair(800, 600));
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    // On a usable area 1920 wide starting at 0, this is (1920 - 800) / 2 = 560.
    EXPECT_EQ(x, usable.x + (usable.w - 800) / 2);
    EXPECT_EQ(y, usable.y + (usable.h - 600) / 2);
    EXPECT_EQ(saved("WindowedViewportX"), "800");
    EXPECT_EQ(saved("WindowedViewportY"), "600");
    EXPECT_EQ(saved("DisplayMode"), "0");
    EXPECT_EQ(consoleHostHooks.currentResolution(), "800x600");

    // One pixel wider than the usable area: at its left edge.
    consoleHostHooks.setResolution(usable.w + 1, 600);
    SDL_GetWindowPosition(window, &x, &y);
    // The centring formula agrees here: the spare width is -1, and -1 / 2 truncates to 0.
    EXPECT_EQ(x, usable.x);
    EXPECT_EQ(y, usable.y + (usable.h - 600) / 2);
    // The window system may grant another width than the one asked for, so the saved value is
    // compared with what SDL reports.
    const std::pair<int, int> real = windowSize();
    EXPECT_EQ(saved("WindowedViewportX"), std::to_string(real.first));
}

TEST_F(DisplayModes, TheWindowedListFitsTheDesktopAndHoldsTheCurrentSize) {
    // An odd size that is not a common display mode, so finding it in the list shows that the
    // current size was added.
    consoleHostHooks.setResolution(1001, 701);
    const std::vector<std::pair<int, int>> sizes = parseList(consoleHostHooks.resolutionList());
    ASSERT_FALSE(sizes.empty());
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::make_pair(1001, 701)), sizes.end());
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::make_pair(640, 480)), sizes.end());
    for (const auto& [width, height] : sizes) {
        EXPECT_LE(width, std::min(desktopSize.first, usable.w)) << width << "x" << height;
        EXPECT_LE(height, std::min(desktopSize.second, usable.h)) << width << "x" << height;
    }
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
    // Looking at neighbours finds every duplicate only because the list is sorted, by width and
    // then by height.
    EXPECT_EQ(std::adjacent_find(sizes.begin(), sizes.end()), sizes.end());
}

TEST_F(DisplayModes, TheVideoPageModeIsAppliedAndSaved) {
    videoSettingsChangedHook(DisplayMode::Borderless);
    EXPECT_EQ(game->displayMode, 2);
    EXPECT_EQ(saved("DisplayMode"), "2");
    videoSettingsChangedHook(DisplayMode::Windowed);
    EXPECT_EQ(game->displayMode, 0);
    EXPECT_EQ(saved("DisplayMode"), "0");
}

TEST_F(GameStart, TheSavedModeIsAppliedOnlyInInteractiveRunsOfNoGivenSize) {
    // Set before the game starts, since the saved mode is read during the start.
    config::gameIni().set(viewportManagerSection(), "DisplayMode", "2");
    struct Case {
        int32_t frames;
        bool sizeGiven;
        int32_t mode;
    };
    // 0 frames is a scripted run and -1 an interactive one; only the last case, interactive and
    // without a given size, takes up mode 2.
    for (const Case& c : {Case{0, false, 0}, Case{-1, true, 0}, Case{-1, false, 2}}) {
        Options options;
        options.url = "Box";
        options.frames = c.frames;
        options.sizeGiven = c.sizeGiven;
        ASSERT_TRUE(start(options));
        EXPECT_EQ(game->displayMode, c.mode) << c.frames << " " << c.sizeGiven;
        // The fixture's window outlives each game, so it is put back into a window before the next
        // start.
        SDL_SetWindowFullscreen(window, 0);
    }
}

} // namespace
} // namespace vc::test
