/*
 * Runs a scripted game to its end and then one interactive frame of the same game, to show which
 * settings each kind of run applies. The scripted part must leave the swap interval, mouse state
 * and deadline untouched.
 */
#include "engine/core/config_store.h"
#include "engine/natives/viewport_settings.h"
#include "engine/render/scene_renderer.h"
#include "game/game.h"
#include "tests/game/bmp_image.h"
#include "tests/game/gl/game_window.h"
#include "tests/support/sandbox.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vc::test {
namespace {

TEST_F(GameStart, AScriptedRunNeverAppliesVSyncOrRawMouseAndItsShotIsTheRenderersCapture) {
    config::gameIni().set(viewportManagerSection(), "VSync", "1");
    config::gameIni().set(viewportManagerSection(), "RawMouseInput", "1");
    config::gameIni().set(viewportManagerSection(), "FrameRateLimit", "1");
    Options options;
    options.url = "Box";
    options.frames = 2;
    options.screenshot = (sandboxDir() / "end.bmp").string();
    ASSERT_TRUE(start(options));
    // Set after the start, so that the later check of 0 shows no frame applied the configured
    // VSync of 1.
    SDL_GL_SetSwapInterval(0);
    while (game->running)
        game->runFrame();
    EXPECT_EQ(game->frameCounter, 2);
    EXPECT_EQ(SDL_GL_GetSwapInterval(), 0);
    // -1 means that no value has been applied yet.
    EXPECT_EQ(game->vsyncState, -1);
    EXPECT_EQ(game->rawMouseState, -1);
    EXPECT_EQ(game->frameDeadline, 0u);

    const BmpImage shot = loadBmp(options.screenshot);
    EXPECT_EQ(shot.width, 1280);
    EXPECT_EQ(shot.height, 720);
    std::vector<uint8_t> captured;
    int32_t capturedWidth = 0;
    int32_t capturedHeight = 0;
    game->renderer->captureScreenshot(captured, capturedWidth, capturedHeight);
    ASSERT_EQ(captured.size(), shot.rgba.size());
    // Both buffers must have the same size before they are compared; a difference of up to 2 is
    // tolerated.
    EXPECT_LE(largestDifference(shot.rgba, captured), 2);

    // An interactive frame applies them (whether the virtual display honours
    // the swap interval is its own affair) and paces itself.
    game->options.frames = -1;
    game->runFrame();
    EXPECT_EQ(game->vsyncState, 1);
    EXPECT_EQ(game->rawMouseState, 1);
    // The configured limit index 1 stands for 30 frames a second, so pacing leaves a deadline
    // behind.
    EXPECT_NE(game->frameDeadline, 0u);
}

} // namespace
} // namespace vc::test
