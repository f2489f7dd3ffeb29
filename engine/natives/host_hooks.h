#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Process-wide slots that the game program fills and the console and the
// settings windows call; each is empty before main runs, and an empty slot
// makes its caller do nothing.
namespace vc {

// How the game's window covers the screen; the DisplayMode setting stores
// the number.
enum class DisplayMode : int32_t { Windowed = 0, Fullscreen = 1, Borderless = 2 };

// Called with the mode the player picks on the video settings page.
extern std::function<void(DisplayMode)> videoSettingsChangedHook;

// What the console command interpreter asks of the host.
struct ConsoleHostHooks {
    std::function<void(const std::string& url, int32_t kind)> travel;
    std::function<void()> reconnect;
    std::function<void()> exit;
    std::function<std::string()> currentResolution;
    std::function<std::string()> resolutionList;
    std::function<void(int32_t width, int32_t height)> setResolution;
    std::function<void()> endFullscreen;
    std::function<void()> toggleFullscreen;
    std::function<void()> screenshot;
};
extern ConsoleHostHooks consoleHostHooks;

} // namespace vc
