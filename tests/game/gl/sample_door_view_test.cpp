#include "engine/core/class.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "game/game.h"
#include "tests/game/bmp_image.h"
#include "tests/game/gl/game_window.h"
#include "tests/support/sandbox.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vc::test {
namespace {

// The mean difference of one channel between two shots over a rectangle.
double meanDifference(const BmpImage& a, const BmpImage& b, int x0, int y0, int x1, int y1) {
    double sum = 0.0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t at = (size_t(y) * size_t(a.width) + size_t(x)) * 4 + size_t(c);
                sum += std::abs(int(a.rgba[at]) - int(b.rgba[at]));
            }
    return sum / (double(x1 - x0) * double(y1 - y0) * 3.0);
}

// A player 170 units before the store room's door looks at it; bumped, the
// door slides up and the store room behind shows where the door was, while
// the wall around the doorway looks the same.
TEST_F(GameStart, TheSampleDoorOpensInTheViewOfThePlayerBeforeIt) {
    Options options;
    options.url = "Sample";
    options.frames = 300;
    ASSERT_TRUE(start(options));
    SDL_GL_SetSwapInterval(0);
    World* world = game->world.get();
    ASSERT_NE(world, nullptr);
    UObject* player = world->localPlayer;
    ASSERT_NE(player, nullptr);
    UObject* door = nullptr;
    for (UObject* actor : world->actors)
        if (actor && actor->isAName(Name("Mover")) &&
            readField<Name>(actor, offsets::Actor::Tag) == Name("StoreDoor"))
            door = actor;
    ASSERT_NE(door, nullptr);

    const float height = readField<float>(player, offsets::Actor::CollisionHeight);
    ASSERT_TRUE(world->placeActor(player, {-406, 1728, 64 + height + 1}));
    writeField(player, offsets::Actor::Rotation, Rotator{0, 32768, 0});
    writeField(player, offsets::Pawn::ViewRotation, Rotator{0, 32768, 0});
    auto shot = [&](const char* name) {
        for (int frame = 0; frame < 15; ++frame)
            game->runFrame();
        const std::string path = (sandboxDir() / name).string();
        EXPECT_TRUE(game->captureTo(path));
        return loadBmp(path);
    };
    const BmpImage closed = shot("door-closed.bmp");
    ScriptCall::forEvent(door, Name("Bump")).addObject(player).invoke();
    for (int frame = 0; frame < 30; ++frame)
        game->runFrame();
    const BmpImage open = shot("door-open.bmp");
    ASSERT_EQ(closed.width, 1280);
    ASSERT_EQ(open.width, 1280);
    EXPECT_EQ(readField<uint8_t>(door, offsets::Mover::KeyNum), 1);

    // The middle of the view is the door's face, then the room behind it.
    EXPECT_GT(meanDifference(closed, open, 540, 300, 740, 420), 12.0);
    // Left and right of the doorway stands the same wall.
    EXPECT_LT(meanDifference(closed, open, 0, 300, 120, 420), 2.0);
    EXPECT_LT(meanDifference(closed, open, 1160, 300, 1280, 420), 2.0);
}

} // namespace
} // namespace vc::test
