#include "engine/core/config_store.h"
#include "engine/natives/viewport_settings.h"
#include "engine/render/scene_renderer.h"
#include "game/game.h"
#include "tests/game/gl/game_window.h"
#include "tests/support/sandbox.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vc::test {
namespace {

// The BMP as RGBA rows, top first; empty when it does not load.
std::vector<uint8_t> loadRgba(const std::string& path, int& width, int& height) {
    std::vector<uint8_t> rgba;
    SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
    if (!loaded) return rgba;
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (!converted) return rgba;
    width = converted->w;
    height = converted->h;
    for (int y = 0; y < height; ++y) {
        const auto* row = static_cast<const uint8_t*>(converted->pixels) + y * converted->pitch;
        rgba.insert(rgba.end(), row, row + width * 4);
    }
    SDL_FreeSurface(converted);
    return rgba;
}

TEST_F(GameStart, AScriptedRunNeverAppliesVSyncOrRawMouseAndItsShotIsTheRenderersCapture) {
    config::gameIni().set(viewportManagerSection(), "VSync", "1");
    config::gameIni().set(viewportManagerSection(), "RawMouseInput", "1");
    config::gameIni().set(viewportManagerSection(), "FrameRateLimit", "1");
    Options options;
    options.url = "Box";
    options.frames = 2;
    options.screenshot = (sandboxDir() / "end.bmp").string();
    ASSERT_TRUE(start(options));
    SDL_GL_SetSwapInterval(0);
    while (game->running)
        game->runFrame();
    EXPECT_EQ(game->frameCounter, 2);
    EXPECT_EQ(SDL_GL_GetSwapInterval(), 0);
    EXPECT_EQ(game->vsyncState, -1);
    EXPECT_EQ(game->rawMouseState, -1);
    EXPECT_EQ(game->frameDeadline, 0u);

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> shot = loadRgba(options.screenshot, width, height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    std::vector<uint8_t> captured;
    int32_t capturedWidth = 0;
    int32_t capturedHeight = 0;
    game->renderer->captureScreenshot(captured, capturedWidth, capturedHeight);
    ASSERT_EQ(captured.size(), shot.size());
    int largest = 0;
    for (size_t i = 0; i < shot.size(); ++i)
        largest = std::max(largest, std::abs(int(shot[i]) - int(captured[i])));
    EXPECT_LE(largest, 2);

    // An interactive frame applies them (whether the virtual display honours
    // the swap interval is its own affair) and paces itself.
    game->options.frames = -1;
    game->runFrame();
    EXPECT_EQ(game->vsyncState, 1);
    EXPECT_EQ(game->rawMouseState, 1);
    EXPECT_NE(game->frameDeadline, 0u);
}

} // namespace
} // namespace vc::test
