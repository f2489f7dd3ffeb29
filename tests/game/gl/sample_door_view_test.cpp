#include "engine/core/class.h"
#include "engine/vm/field_access.h"
#include "engine/vm/natives_vector.h"
#include "engine/vm/offsets.h"
#include "game/control.h"
#include "game/game.h"
#include "tests/game/bmp_image.h"
#include "tests/game/gl/game_window.h"
#include "tests/support/sandbox.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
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

// Sample started for a few hundred frames, with its player and the mover
// of the given tag.
class SampleMoverView : public GameStart {
protected:
    void startWithMover(const char* tag) {
        Options options;
        options.url = "Sample";
        options.frames = 300;
        ASSERT_TRUE(start(options));
        SDL_GL_SetSwapInterval(0);
        world = game->world.get();
        ASSERT_NE(world, nullptr);
        player = world->localPlayer;
        ASSERT_NE(player, nullptr);
        for (UObject* actor : world->actors)
            if (actor && actor->isAName(Name("Mover")) &&
                readField<Name>(actor, offsets::Actor::Tag) == Name(tag))
                mover = actor;
        ASSERT_NE(mover, nullptr);
    }

    World* world = nullptr;
    UObject* player = nullptr;
    UObject* mover = nullptr;
};

// A player 170 units before the store room's door looks at it and walks into it: the
// door slides up and the store room behind shows where the door was, while
// the wall around the doorway looks the same.
TEST_F(SampleMoverView, TheSampleDoorOpensInTheViewOfThePlayerBeforeIt) {
    ASSERT_NO_FATAL_FAILURE(startWithMover("StoreDoor"));
    UObject* door = mover;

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
    // The player walks into the door until it starts to move, then is put
    // back where the first shot was taken.
    const float doorDown = readField<Vector>(door, offsets::Actor::Location).Z;
    runClientCommand(*game, "press W");
    for (int frame = 0; frame < 60 && readField<Vector>(door, offsets::Actor::Location).Z == doorDown;
         ++frame)
        world->tick(1.0f / 30.0f);
    runClientCommand(*game, "release W");
    EXPECT_LT(readField<Vector>(player, offsets::Actor::Location).X, -406.0f - 100.0f)
        << "walked up to the door";
    ASSERT_TRUE(world->placeActor(player, {-406, 1728, 64 + height + 1}));
    writeField(player, offsets::Actor::Velocity, Vector{});
    writeField(player, offsets::Actor::Rotation, Rotator{0, 32768, 0});
    writeField(player, offsets::Pawn::ViewRotation, Rotator{0, 32768, 0});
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

// Where the point lands on the last frame's screen, in pixels from the top
// left; false when it is behind the eye.
bool projectOnScreen(const Game& game, const Vector& point, double& x, double& y) {
    const RotatorAxes axes = rotatorAxes(game.viewRotation);
    const double d[3] = {double(point.X - game.viewLocation.X), double(point.Y - game.viewLocation.Y),
                         double(point.Z - game.viewLocation.Z)};
    auto along = [&d](const Vector& axis) {
        return d[0] * double(axis.X) + d[1] * double(axis.Y) + d[2] * double(axis.Z);
    };
    const double forward = along(axes.X);
    if (forward < 1.0) return false;
    const double width = game.drawableWidth;
    const double height = game.drawableHeight;
    const double t = std::tan(double(game.fov) * std::numbers::pi / 360.0);
    x = width / 2 * (1.0 + along(axes.Y) / (forward * t));
    y = height / 2 * (1.0 - along(axes.Z) * (width / height) / (forward * t));
    return true;
}

// The brick's red, as against its grey mortar and the map's other textures.
bool brickRedAt(const uint8_t* c) {
    return c[0] >= 1.6 * c[1] && c[0] >= 1.6 * c[2] && c[0] > 20;
}

// A player put onto the lift's platform through the control channel, facing
// east along the gallery's axis, rides it up the 256 units from the hall's
// floor to the gallery's. Below, the brick face of the gallery's ledge fills
// the view; on top, where the gallery's floor lands on the screen the brick
// has given way to its blue-lit tiles, seen from above.
TEST_F(SampleMoverView, TheSampleLiftCarriesThePlayerUpIntoTheViewOfTheGallery) {
    ASSERT_NO_FATAL_FAILURE(startWithMover("GalleryLift"));
    UObject* lift = mover;
    const float liftDown = readField<Vector>(lift, offsets::Actor::Location).Z;

    // The platform's top is at z 64, the gallery's floor at 320.
    const float height = readField<float>(player, offsets::Actor::CollisionHeight);
    char line[96];
    std::snprintf(line, sizeof line, "exec teleport 448 1536 %g 0", double(64 + height + 1));
    runClientCommand(*game, line);
    auto shot = [&](const char* name) {
        const std::string path = (sandboxDir() / name).string();
        game->pendingScreenshot = path;
        game->runFrame();
        return loadBmp(path);
    };
    const BmpImage below = shot("lift-below.bmp");
    const float startZ = readField<Vector>(player, offsets::Actor::Location).Z;
    const float startEye = game->viewLocation.Z;
    EXPECT_EQ(readField<UObject*>(player, offsets::Actor::Base), lift);
    // The ride takes two seconds; the world steps on without drawing.
    for (int step = 0; step < 75; ++step)
        world->tick(1.0f / 30.0f);
    const BmpImage above = shot("lift-above.bmp");
    ASSERT_EQ(below.width, 1280);
    ASSERT_EQ(above.width, 1280);

    EXPECT_NEAR(readField<Vector>(lift, offsets::Actor::Location).Z, liftDown + 256.0f, 0.01f);
    EXPECT_NEAR(readField<Vector>(player, offsets::Actor::Location).Z, startZ + 256.0f, 2.0f) << "carried up";
    EXPECT_NEAR(game->viewLocation.Z, startEye + 256.0f, 2.0f);

    // The gallery floor's left half, from 250 to 650 units ahead: on top it
    // lies below the middle of the view, under the eye.
    size_t points = 0, redBelow = 0, redAbove = 0, blueAbove = 0;
    for (float x = 700; x <= 1100; x += 25)
        for (float y = 1456; y <= 1520; y += 16) {
            double sx = 0, sy = 0;
            ASSERT_TRUE(projectOnScreen(*game, {x, y, 320}, sx, sy));
            ASSERT_GT(sy, 400.0);
            ASSERT_LT(sy, 720.0);
            ASSERT_LT(sx, 640.0);
            const size_t at = (size_t(sy) * 1280 + size_t(sx)) * 4;
            ++points;
            redBelow += brickRedAt(&below.rgba[at]);
            redAbove += brickRedAt(&above.rgba[at]);
            blueAbove += above.rgba[at + 2] > above.rgba[at] + 20;
        }
    EXPECT_GT(redBelow, points * 7 / 10) << "the ledge's brick face before the eye";
    EXPECT_EQ(redAbove, 0u) << "no brick left where the floor is";
    EXPECT_GT(blueAbove, points * 6 / 10) << "the gallery's blue-lit tiles";
}

} // namespace
} // namespace vc::test
