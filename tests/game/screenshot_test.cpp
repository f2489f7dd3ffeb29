/*
 * Checks how screenshots are numbered and written as BMP files, what happens when their folder
 * can't be made, and how display settings reach the ini file. The tests work on real files under
 * sandboxDir() and read them back, so they judge what is on disk. Those that go through the game
 * or the settings code first point config::gameIni().path into the sandbox, since the screenshot
 * folder and the saved keys are found from that path.
 */
#include "engine/core/config_store.h"
#include "engine/natives/viewport_settings.h"
#include "game/display.h"
#include "game/game.h"
#include "tests/game/bmp_image.h"
#include "tests/support/sandbox.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vc::test {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
    std::ofstream(path, std::ios::binary) << "x";
}

TEST(Screenshots, TheFirstFreeNumberIsTaken) {
    const fs::path folder = sandboxDir() / "shots";
    fs::create_directories(folder);
    EXPECT_EQ(nextScreenshotPath(folder), folder / "Shot0000.bmp");
    for (const char* name : {"Shot0000.bmp", "Shot0001.bmp", "Shot0002.bmp"})
        touch(folder / name);
    // The gap leaves 0 and 2 taken, so 1 must come back; counting on from the highest number would
    // give Shot0003.
    fs::remove(folder / "Shot0001.bmp");
    EXPECT_EQ(nextScreenshotPath(folder), folder / "Shot0001.bmp");

    char name[32];
    for (int n = 0; n < 10000; ++n) {
        // %04d sets a least width, not a limit: once 0000 to 9999 are taken, the next name simply
        // grows to five digits.
        std::snprintf(name, sizeof name, "Shot%04d.bmp", n);
        touch(folder / name);
    }
    EXPECT_EQ(nextScreenshotPath(folder), folder / "Shot10000.bmp");
}

TEST(Screenshots, BmpHoldsTheRowsTopFirstWithAlpha) {
    // 3 x 2: every pixel a different colour and alpha.
    std::vector<uint8_t> pixels;
    // Pixel 0 is (0, 100, 200, 3) and pixel 5 is (50, 105, 195, 203), so swapped channels, rows or
    // a lost alpha would show.
    for (uint8_t i = 0; i < 6; ++i)
        pixels.insert(pixels.end(), {uint8_t(10 * i), uint8_t(100 + i), uint8_t(200 - i), uint8_t(40 * i + 3)});
    const std::string path = (sandboxDir() / "out.bmp").string();
    EXPECT_TRUE(saveScreenshotBmp(path, pixels, 3, 2));

    const BmpImage back = loadBmp(path);
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.bitsPerPixel, 32);
    EXPECT_EQ(back.rgba, pixels);
}

TEST(Screenshots, NothingIsWrittenWhereNoFileOpensOrThePixelsAreShort) {
    // 16 bytes are exactly 2 x 2 pixels of four bytes, so the first call can fail only for its
    // folder; 4 x 4 would need 64.
    const std::vector<uint8_t> pixels(16, 255);
    EXPECT_FALSE(saveScreenshotBmp((sandboxDir() / "no" / "such" / "dir.bmp").string(), pixels, 2, 2));
    EXPECT_FALSE(fs::exists(sandboxDir() / "no"));
    EXPECT_FALSE(saveScreenshotBmp((sandboxDir() / "short.bmp").string(), pixels, 4, 4));
    EXPECT_FALSE(fs::exists(sandboxDir() / "short.bmp"));
}

TEST(Screenshots, AFolderThatCannotBeMadeCostsTheShotNotTheGame) {
    config::gameIni().path = sandboxDir() / "System" / "Game.ini";
    fs::create_directories(sandboxDir() / "System");
    // A regular file where the folder belongs: no user, root included, can
    // make the folder.
    touch(sandboxDir() / "System" / "Screenshots");
    Game game(nullptr, Options{});
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(game.screenshotHook());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(game.pendingScreenshot.empty());
    EXPECT_EQ(err.rfind("screenshot not taken: ", 0), 0u) << err;
    EXPECT_TRUE(game.running);

    // The same Game object must recover: with the blocking file gone, the next call sets the
    // pending path.
    fs::remove(sandboxDir() / "System" / "Screenshots");
    game.screenshotHook();
    EXPECT_EQ(game.pendingScreenshot, (sandboxDir() / "System" / "Screenshots" / "Shot0000.bmp").string());
}

TEST(DisplaySettings, SavedPerModeAndTheListIsSortedWithoutRepeats) {
    config::gameIni().path = sandboxDir() / "Game.ini";
    const std::string section = viewportManagerSection();
    saveDisplaySettings(0, 1024, 768);
    saveDisplaySettings(1, 1600, 900);
    // Neither size pair checked below may pick up 3000; this mode shows only in DisplayMode.
    saveDisplaySettings(2, 3000, 3000);
    // Loads the file afresh on each call, so a value held only in memory doesn't pass.
    auto saved = [&section](const char* key) {
        ConfigFile file;
        EXPECT_TRUE(file.load(sandboxDir() / "Game.ini"));
        return file.get(section, key).value_or("(absent)");
    };
    EXPECT_EQ(saved("WindowedViewportX"), "1024");
    EXPECT_EQ(saved("WindowedViewportY"), "768");
    EXPECT_EQ(saved("FullscreenViewportX"), "1600");
    EXPECT_EQ(saved("FullscreenViewportY"), "900");
    EXPECT_EQ(saved("DisplayMode"), "2");
    EXPECT_EQ(saved("StartupFullscreen"), "True");
    saveDisplaySettings(0, 800, 600);
    EXPECT_EQ(saved("StartupFullscreen"), "False");
    EXPECT_EQ(saved("WindowedViewportX"), "800");

    // Order is by width as a number, then by height: 640 precedes 1024, and 1280x600 precedes
    // 1280x720.
    EXPECT_EQ(joinResolutions({{1280, 720}, {640, 480}, {1280, 720}, {1024, 768}, {1280, 600}}),
              "640x480 1024x768 1280x600 1280x720");
    EXPECT_EQ(joinResolutions({}), "");
}

} // namespace
} // namespace vc::test
