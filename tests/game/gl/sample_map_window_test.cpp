#include "game/game.h"
#include "tests/game/bmp_image.h"
#include "tests/game/gl/game_window.h"
#include "tests/support/sandbox.h"
#include "tools/kit/box_rooms_map.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vc::test {
namespace {

// The box-room map has no lights: its rooms are lit by the level's ambient
// light alone, and a scripted run's shot shows them rather than black.
TEST_F(GameStart, AScriptedRunOnTheSampleMapShowsTheLitRoom) {
    kit::writeBoxRoomsMap(harnessGameData());
    Options options;
    options.url = kit::kBoxRoomsMapName;
    options.frames = 10;
    options.screenshot = (sandboxDir() / "sample.bmp").string();
    ASSERT_TRUE(start(options));
    SDL_GL_SetSwapInterval(0);
    while (game->running)
        game->runFrame();
    const BmpImage shot = loadBmp(options.screenshot);
    ASSERT_EQ(shot.width, 1280);
    ASSERT_EQ(shot.height, 720);
    size_t lit = 0;
    size_t grey = 0;
    for (size_t i = 0; i + 3 < shot.rgba.size(); i += 4) {
        const auto [low, high] = std::minmax({shot.rgba[i], shot.rgba[i + 1], shot.rgba[i + 2]});
        lit += high > 8;
        grey += high > 8 && high - low <= 8;
    }
    const size_t pixels = shot.rgba.size() / 4;
    EXPECT_GE(lit, pixels / 2);
    // White light: the untextured surfaces show grey, not a tint.
    EXPECT_GE(grey, pixels / 2);
}

} // namespace
} // namespace vc::test
