#pragma once

// Display modes and screenshots of the windowed client: what is stored in the
// game configuration and written to disk, apart from the window itself.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Stores the display mode and, for a window or exclusive fullscreen, its
// size in the viewport manager's section, with StartupFullscreen, and saves
// the game configuration.
void saveDisplaySettings(int32_t mode, int32_t width, int32_t height);

// The folder the screenshots go to: "Screenshots" beside the game
// configuration file.
std::filesystem::path screenshotFolder();

// The first "Shot%04d.bmp" of the folder that does not exist yet. Throws the
// file system's error when a name's status cannot be read.
std::filesystem::path nextScreenshotPath(const std::filesystem::path& folder);

// Writes RGBA rows (top row first) as a 32-bit BMP with alpha; false when
// the file cannot be opened or written or the image cannot be made.
bool saveScreenshotBmp(const std::string& path, const std::vector<uint8_t>& pixels, int32_t width, int32_t height);

// The sorted list of window sizes without repeats, joined as "WxH" entries
// separated by one space.
std::string joinResolutions(std::vector<std::pair<int32_t, int32_t>> sizes);
