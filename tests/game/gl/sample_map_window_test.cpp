// The sample map as a player meets it: the game object on Sample in a real
// window, the player moved and turned through the control channel's lines,
// and each check made on the frame the player would see.

#include "engine/audio/audio_system.h"
#include "engine/core/class_lookup.h"
#include "engine/core/config_store.h"
#include "engine/core/object.h"
#include "engine/natives/console_command.h"
#include "engine/natives/script_members.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"
#include "engine/vm/field_access.h"
#include "engine/vm/natives_vector.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/world/world.h"
#include "game/control.h"
#include "game/game.h"
#include "tests/game/bmp_image.h"
#include "tests/game/gl/game_window.h"
#include "tests/support/sandbox.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

namespace vc::test {
namespace {

namespace A = offsets::Actor;

using Rgb = std::array<double, 3>;

// Places in the sample map (its hall, corridor and gallery).
constexpr float kHallFloor = -64.0f;
constexpr float kGalleryFloor = 320.0f;
// Where the player's centre stands above a floor.
constexpr float kStand = 40.0f;

double luminance(const Rgb& c) {
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
}

// The brick's red, as against its grey mortar and every other texture of the
// map: red well above green and blue. Lighting scales all three alike.
bool isBrickRed(const Rgb& c) {
    return c[0] >= 1.6 * c[1] && c[0] >= 1.6 * c[2] && c[0] > 20;
}

// The share of a texture's texels whose colour is brick red.
double redTexelShare(const char* name) {
    auto* texture = dynamic_cast<UTexture*>(objects::loadObject(name, objects::findClass("Engine.Texture")));
    const UPalette* palette = texture ? texturePalette(*texture) : nullptr;
    if (!palette || texture->mips.empty() || texture->mips[0].data.empty()) return -1.0;
    size_t red = 0;
    for (uint8_t index : texture->mips[0].data) {
        const uint32_t c = index < palette->colors.size() ? palette->colors[index] : 0;
        red += isBrickRed({double(c & 0xFF), double((c >> 8) & 0xFF), double((c >> 16) & 0xFF)});
    }
    return double(red) / double(texture->mips[0].data.size());
}

class SampleMap : public GameStart {
protected:
    void SetUp() override {
        GameStart::SetUp();
        if (HasFatalFailure()) return;
        // The kit's own console, with its typing line and menu.
        config::gameIni().set("Engine.Engine", "Console", "Kit.KitConsole");
        Options options;
        options.url = "Sample?Class=Kit.KitPlayer";
        // Scripted: every frame steps the world by a 30th of a second.
        options.frames = 1 << 30;
        ASSERT_TRUE(start(options));
        SDL_GL_SetSwapInterval(0);
        ASSERT_NE(player(), nullptr);
        ASSERT_EQ(player()->objectClass->name.toString(), "KitPlayer");
        frames(15);
    }

    UObject* player() const { return game->world->localPlayer; }
    Vector location() const { return readField<Vector>(player(), A::Location); }

    void control(const std::string& line) { runClientCommand(*game, line); }
    void frames(int count) {
        for (int i = 0; i < count; ++i)
            game->runFrame();
    }
    // World steps of a frame's length without drawing, for checks that need
    // no picture: the held keys still move the player, the timers still run.
    void steps(int count) {
        for (int i = 0; i < count; ++i)
            game->world->tick(1.0f / 30.0f);
    }
    // The player standing at (x, y) on the floor, looking at the point.
    void stand(float x, float y, float floor, const Vector& lookAt) {
        char line[160];
        std::snprintf(line, sizeof line, "exec teleport %g %g %g 0", double(x), double(y),
                      double(floor + kStand));
        control(line);
        std::snprintf(line, sizeof line, "exec lookat %g %g %g", double(lookAt.X), double(lookAt.Y),
                      double(lookAt.Z));
        control(line);
    }
    // The next frame as the screenshot shows it.
    BmpImage shot(const std::string& name) {
        const std::string path = (sandboxDir() / (name + ".bmp")).string();
        game->pendingScreenshot = path;
        game->runFrame();
        // Kept for a look by eye when asked for.
        if (const char* keep = std::getenv("KELVOX_KEEP_SHOTS"))
            std::filesystem::copy_file(path, std::filesystem::path(keep) / (name + ".bmp"),
                                       std::filesystem::copy_options::overwrite_existing);
        BmpImage image = loadBmp(path);
        EXPECT_EQ(image.width, 1280);
        EXPECT_EQ(image.height, 720);
        return image;
    }

    // Where the point lands on the last frame's screen, in pixels from the
    // top left; false when it is behind the eye or off the screen.
    bool project(const Vector& point, double& x, double& y) const {
        const RotatorAxes axes = rotatorAxes(game->viewRotation);
        const Vector& eye = game->viewLocation;
        const double d[3] = {double(point.X - eye.X), double(point.Y - eye.Y), double(point.Z - eye.Z)};
        auto along = [&d](const Vector& axis) {
            return d[0] * double(axis.X) + d[1] * double(axis.Y) + d[2] * double(axis.Z);
        };
        const double forward = along(axes.X);
        if (forward < 1.0) return false;
        const double width = game->drawableWidth;
        const double height = game->drawableHeight;
        const double t = std::tan(double(game->fov) * std::numbers::pi / 360.0);
        x = width / 2 * (1.0 + along(axes.Y) / (forward * t));
        y = height / 2 * (1.0 - along(axes.Z) * (width / height) / (forward * t));
        return x >= 0 && y >= 0 && x < width && y < height;
    }

    static Rgb pixel(const BmpImage& image, int x, int y) {
        const size_t at = (size_t(y) * size_t(image.width) + size_t(x)) * 4;
        return {double(image.rgba[at]), double(image.rgba[at + 1]), double(image.rgba[at + 2])};
    }
    // The mean colour of the pixels where the points land; false when one is off screen.
    bool meanAt(const BmpImage& image, const std::vector<Vector>& points, Rgb& mean) const {
        mean = {};
        for (const Vector& point : points) {
            double x = 0;
            double y = 0;
            if (!project(point, x, y)) return false;
            const Rgb c = pixel(image, int(x), int(y));
            for (size_t i = 0; i < 3; ++i)
                mean[i] += c[i] / double(points.size());
        }
        return true;
    }
    // The share of the rectangle's pixels that pass.
    static double share(const BmpImage& image, int left, int top, int right, int bottom,
                        const std::function<bool(const Rgb&)>& passes) {
        size_t passed = 0;
        size_t all = 0;
        for (int y = std::max(top, 0); y < std::min(bottom, image.height); ++y)
            for (int x = std::max(left, 0); x < std::min(right, image.width); ++x) {
                ++all;
                passed += passes(pixel(image, x, y));
            }
        return all ? double(passed) / double(all) : 0.0;
    }
    // How many pixels of the rectangle differ by more than a few steps.
    static size_t changed(const BmpImage& a, const BmpImage& b, int left, int top, int right, int bottom) {
        size_t count = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) {
                const Rgb p = pixel(a, x, y);
                const Rgb q = pixel(b, x, y);
                count += std::fabs(p[0] - q[0]) + std::fabs(p[1] - q[1]) + std::fabs(p[2] - q[2]) > 24.0;
            }
        return count;
    }

    // Texel offsets inside one floor tile, away from its grout: the same
    // offsets from two points 128 apart (the texture's period) sample the
    // same texels.
    static std::vector<Vector> tilePatch(float x, float y, float z) {
        std::vector<Vector> points;
        for (float dx = 8; dx <= 24; dx += 4)
            for (float dy = 8; dy <= 24; dy += 4)
                points.push_back({x + dx, y + dy, z});
        return points;
    }
};

// The crosshair's and the pickup's green.
bool isGreen(const Rgb& c) {
    return c[1] > c[0] + 30 && c[1] > c[2] + 20;
}
// The HUD's and the console's white text; no lit surface of the gallery comes near.
bool isWhite(const Rgb& c) {
    return c[0] >= 220 && c[1] >= 220 && c[2] >= 220;
}

// The shot shrunk eightfold by averaging, as the reference images keep it.
BmpImage shrunk(const BmpImage& image) {
    BmpImage small;
    small.width = image.width / 8;
    small.height = image.height / 8;
    small.rgba.assign(size_t(small.width) * size_t(small.height) * 4, 255);
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x)
            for (size_t c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < 8; ++dy)
                    for (int dx = 0; dx < 8; ++dx)
                        sum +=
                            image.rgba[(size_t(y * 8 + dy) * size_t(image.width) + size_t(x * 8 + dx)) * 4 +
                                       c];
                small.rgba[(size_t(y) * size_t(small.width) + size_t(x)) * 4 + c] = uint8_t(sum / 64);
            }
    return small;
}

// Compares the shot with its reference image under tests/game/gl/reference,
// made by the renderer and checked by eye; KELVOX_UPDATE_REFERENCES=1
// writes the reference instead. The assertions carry the proof: this only
// catches a view that drifted since.
void expectLikeReference(const BmpImage& image, const std::string& name) {
    const std::filesystem::path path =
        std::filesystem::path(__FILE__).parent_path() / "reference" / (name + ".bmp");
    BmpImage small = shrunk(image);
    if (std::getenv("KELVOX_UPDATE_REFERENCES")) {
        std::filesystem::create_directories(path.parent_path());
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            small.rgba.data(), small.width, small.height, 32, small.width * 4, SDL_PIXELFORMAT_RGBA32);
        ASSERT_NE(surface, nullptr);
        SDL_Surface* rgb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_BGR24, 0);
        SDL_FreeSurface(surface);
        ASSERT_NE(rgb, nullptr);
        EXPECT_EQ(SDL_SaveBMP(rgb, path.c_str()), 0);
        SDL_FreeSurface(rgb);
        return;
    }
    const BmpImage reference = loadBmp(path);
    ASSERT_EQ(reference.width, small.width) << path;
    ASSERT_EQ(reference.height, small.height) << path;
    double total = 0;
    int worst = 0;
    for (size_t i = 0; i < small.rgba.size(); ++i) {
        if (i % 4 == 3) continue;
        const int d = std::abs(int(small.rgba[i]) - int(reference.rgba[i]));
        total += d;
        worst = std::max(worst, d);
    }
    EXPECT_LE(total / double(small.rgba.size() / 4 * 3), 4.0) << name;
    EXPECT_LE(worst, 48) << name;
}

// One started game for all the checks: a start costs seconds under the sanitizers.
TEST_F(SampleMap, APlayerSeesHearsAndDoesWhatTheMapOffers) {
    {
        SCOPED_TRACE("what the player sees");
        // The brick texture's own share of red texels, its mortar the rest.
        const double brickRed = redTexelShare("KitTextures.Brick");
        ASSERT_GT(brickRed, 0.5);

        // The hall's south wall, brick from corner to corner, seen square on.
        stand(0, 128, kHallFloor, {0, -384, 3});
        const BmpImage wall = shot("wall");
        expectLikeReference(wall, "sample_hall");
        double left = 0, top = 0, right = 0, bottom = 0;
        ASSERT_TRUE(project({-512, -384, 256}, left, top));
        ASSERT_TRUE(project({512, -384, -64}, right, bottom));
        EXPECT_NEAR(left, 160, 4);
        EXPECT_NEAR(right, 1120, 4);
        // Above the crosshair and the weapon, inside the corners, the wall shows
        // the texture's red and mortar in its proportions; just above it the
        // ceiling and just below it the floor show no red.
        EXPECT_NEAR(
            share(wall, int(left) + 8, int(top) + 8, int(right) - 8, int(top + bottom) / 2 - 24, isBrickRed),
            brickRed, 0.1);
        EXPECT_LE(share(wall, int(left) + 8, int(top) - 30, int(right) - 8, int(top) - 6, isBrickRed), 0.01);
        EXPECT_LE(share(wall, 200, int(bottom) + 6, 600, int(bottom) + 30, isBrickRed), 0.01);

        // The floor's checkered tiles, looked at from above: beige and blue
        // alternate every 32 units and repeat every 128.
        stand(0, 200, kHallFloor, {0, 60, kHallFloor});
        const BmpImage floor = shot("floor");
        size_t samePeriod = 0, otherHalf = 0, samples = 0;
        for (float x = -96; x < 0; x += 4) {
            if (std::fmod(x + 512.0f, 32.0f) < 6.0f) continue; // grout
            Rgb a{}, b{}, c{};
            ASSERT_TRUE(meanAt(floor, {{x, 60, kHallFloor}}, a));
            ASSERT_TRUE(meanAt(floor, {{x + 128, 60, kHallFloor}}, b));
            ASSERT_TRUE(meanAt(floor, {{x + 32, 60, kHallFloor}}, c));
            auto blue = [](const Rgb& p) { return p[2] > p[0]; };
            ++samples;
            samePeriod += blue(a) == blue(b);
            otherHalf += blue(a) != blue(c);
        }
        EXPECT_GE(samePeriod, samples * 9 / 10);
        EXPECT_GE(otherHalf, samples * 9 / 10);

        // Under the hall's western light, the same texels darker the farther
        // they lie from it. Other lights reach them too: what counts is what
        // this light adds, against the same texels with it off.
        UObject* west = nullptr;
        for (UObject* actor : game->world->actors)
            if (actor && actor->isAName(Name("Light"))) {
                const Vector at = readField<Vector>(actor, A::Location);
                if (std::fabs(at.X + 256) + std::fabs(at.Y) + std::fabs(at.Z - 192) < 1.0f) west = actor;
            }
        ASSERT_NE(west, nullptr);
        stand(-256, 300, kHallFloor, {-256, -128, kHallFloor});
        auto floorBrightness = [&](const BmpImage& image) {
            std::vector<double> brightness;
            for (float y : {0.0f, -128.0f, -256.0f}) {
                Rgb mean{};
                EXPECT_TRUE(meanAt(image, tilePatch(-256, y, kHallFloor), mean)) << y;
                brightness.push_back(luminance(mean));
            }
            return brightness;
        };
        const BmpImage lit = shot("light");
        const std::vector<double> on = floorBrightness(lit);
        uint8_t& westBrightness = *west->propertyValue(Name("LightBrightness"), 0);
        const uint8_t brightnessBefore = westBrightness;
        westBrightness = 0;
        game->renderer->invalidateCaches();
        const std::vector<double> off = floorBrightness(shot("light-off"));
        westBrightness = brightnessBefore;
        game->renderer->invalidateCaches();
        std::vector<double> added;
        for (size_t i = 0; i < on.size(); ++i)
            added.push_back(on[i] - off[i]);
        EXPECT_GT(added[0], 10.0) << on[0] << " " << off[0];
        EXPECT_GT(added[0], added[1] * 1.05) << added[0] << " " << added[1];
        EXPECT_GT(added[1], added[2] * 1.05) << added[1] << " " << added[2];
        Rgb white{};
        ASSERT_TRUE(meanAt(lit, tilePatch(-256, 0, kHallFloor), white));

        // The corridor's flickering light: its wall changes from frame to frame
        // while the hall's steadily lit floor stays as it was. The flicker is
        // random: eight frames, so that a quiet stretch of it does not pass
        // for a steady light.
        stand(0, 200, kHallFloor, {128, 640, 100});
        double lowest = 1e9, highest = 0, steadyLowest = 1e9, steadyHighest = 0;
        for (int i = 0; i < 8; ++i) {
            const BmpImage flicker = shot("flicker" + std::to_string(i));
            Rgb mean{};
            std::vector<Vector> patch;
            for (float y = 600; y <= 680; y += 20)
                for (float z = 60; z <= 140; z += 20)
                    patch.push_back({128, y, z});
            ASSERT_TRUE(meanAt(flicker, patch, mean));
            lowest = std::min(lowest, luminance(mean));
            highest = std::max(highest, luminance(mean));
            // The hall's north wall, which only the hall's lights reach.
            std::vector<Vector> steady;
            for (float x = 300; x <= 420; x += 30)
                for (float z = 20; z <= 100; z += 20)
                    steady.push_back({x, 384, z});
            ASSERT_TRUE(meanAt(flicker, steady, mean));
            steadyLowest = std::min(steadyLowest, luminance(mean));
            steadyHighest = std::max(steadyHighest, luminance(mean));
        }
        EXPECT_GT(highest - lowest, 6.0) << lowest << " " << highest;
        EXPECT_LE(steadyHighest - steadyLowest, 2.0);

        // The gallery's blue light: the same floor texels as under the hall's
        // white light, tinted towards blue.
        stand(1024, 1700, kGalleryFloor, {1024, 1536, kGalleryFloor});
        const BmpImage gallery = shot("gallery");
        expectLikeReference(gallery, "sample_gallery");
        Rgb blue{};
        ASSERT_TRUE(meanAt(gallery, tilePatch(1024, 1536, kGalleryFloor), blue));
        ASSERT_GT(white[0], 0);
        ASSERT_GT(blue[0], 0);
        EXPECT_GT(blue[2] / blue[0], 1.3 * white[2] / white[0])
            << "white " << white[0] << " " << white[1] << " " << white[2] << " blue " << blue[0] << " "
            << blue[1] << " " << blue[2];
    }
    {
        SCOPED_TRACE("what the player does");
        UObject* pawn = player();
        UObject* console = readField<UObject*>(game->world->viewport, offsets::Player::Console);
        ASSERT_NE(console, nullptr);
        auto typed = [console] {
            return *reinterpret_cast<std::string*>(console->propertyValue(Name("TypedStr"), 0));
        };

        // W held for a second walks about the player's speed, 400, forward.
        stand(0, -300, kHallFloor, {0, 0, 3});
        frames(2);
        Vector from = location();
        control("press W");
        frames(30);
        control("release W");
        EXPECT_NEAR(location().Y - from.Y, 400.0f, 60.0f);
        EXPECT_NEAR(location().X, from.X, 2.0f);

        // Towards the hall's west wall: it stops the player at its collision
        // radius, 17, from the wall.
        stand(-200, -100, kHallFloor, {-600, -100, 3});
        // A teleport keeps the velocity: the last walk slows to a stop first.
        steps(10);
        control("press W");
        steps(36);
        control("release W");
        EXPECT_NEAR(location().X, -512.0f + 17.0f, 3.0f);
        EXPECT_NEAR(location().Y, -100.0f, 20.0f);

        // The mouse turns the view: right, and up as it moves up.
        const Rotator before = readField<Rotator>(pawn, offsets::Pawn::ViewRotation);
        control("mouse 40 -20");
        frames(1);
        const Rotator after = readField<Rotator>(pawn, offsets::Pawn::ViewRotation);
        EXPECT_GT(int16_t(uint16_t(after.Yaw - before.Yaw)), 100);
        EXPECT_GT(int16_t(uint16_t(after.Pitch - before.Pitch)), 100);

        // Space jumps: up by tens of units, and back on the floor within a second.
        steps(5);
        const float ground = location().Z;
        control("press Space");
        float highest = ground;
        for (int i = 0; i < 30; ++i) {
            steps(1);
            highest = std::max(highest, location().Z);
        }
        control("release Space");
        EXPECT_GT(highest - ground, 40.0f);
        EXPECT_NEAR(location().Z, ground, 1.0f);

        // The rest in the gallery, out of reach of the flickering light: close
        // before its east wall, brick from edge to edge.
        stand(1360, 1400, kGalleryFloor, {1408, 1400, kGalleryFloor + 67});
        // The weapon's lights fade in over the frames after a move.
        frames(20);
        const BmpImage view = shot("hud");
        // The crosshair in the middle; health, ammo and frags along the bottom of
        // the 4:3 middle of the wide screen, 960 wide from 160, where the HUD draws.
        EXPECT_GE(share(view, 624, 344, 656, 376, isGreen), 0.04);
        EXPECT_EQ(share(view, 560, 280, 600, 320, isGreen), 0.0);
        const int boxes[3][2] = {{176, 300}, {592, 700}, {976, 1100}};
        for (const auto& box : boxes) {
            EXPECT_GE(share(view, box[0], 680, box[1], 704, isWhite), 0.015) << box[0];
            EXPECT_EQ(share(view, box[0], 640, box[1], 670, isWhite), 0.0) << box[0];
        }
        // Damage changes the health number, not its label.
        ScriptCall::forEvent(pawn, Name("TakeDamage"))
            .addInt(40)
            .addObject(nullptr)
            .addVector(location())
            .addVector({})
            .skipParam()
            .invoke();
        ASSERT_EQ(readField<int32_t>(pawn, offsets::Pawn::Health), 60);
        const BmpImage hurt = shot("hurt");
        EXPECT_EQ(changed(view, hurt, 176, 680, 222, 704), 0u);
        EXPECT_GT(changed(view, hurt, 222, 680, 260, 704), 20u);

        // The first-person weapon in the lower right corner, gone without one.
        const int weaponBox[4] = {700, 440, 960, 720};
        UObject* weapon = readField<UObject*>(pawn, offsets::Pawn::Weapon);
        ASSERT_NE(weapon, nullptr);
        auto expectWeaponShown = [&](const BmpImage& armed, const std::string& name) {
            writeField<UObject*>(pawn, offsets::Pawn::Weapon, nullptr);
            const BmpImage unarmed = shot(name);
            writeField<UObject*>(pawn, offsets::Pawn::Weapon, weapon);
            EXPECT_GT(changed(armed, unarmed, weaponBox[0], weaponBox[1], weaponBox[2], weaponBox[3]), 20000u);
            EXPECT_EQ(changed(armed, unarmed, 0, 0, 1280, weaponBox[1]), 0u);
            // Left of it only the HUD's ammo number, which goes with the weapon.
            EXPECT_EQ(changed(armed, unarmed, 0, 0, weaponBox[0], 672), 0u);
        };
        expectWeaponShown(hurt, "unarmed");
        // Against the wall (the player stops 17 from it), where the gun held
        // 30 ahead of the eye reaches into it, it shows all the same.
        stand(1408 - 18, 1400, kGalleryFloor, {1408, 1400, kGalleryFloor + 67});
        frames(20);
        expectWeaponShown(shot("at-wall"), "at-wall-unarmed");
        stand(1360, 1400, kGalleryFloor, {1408, 1400, kGalleryFloor + 67});
        frames(20);

        // Firing at the wall: the weapon animates, the shot is heard and leaves a
        // mark where the crosshair points.
        audio::AudioSystem& audio = audio::AudioSystem::instance();
        {
            std::lock_guard lock(audio.mutex);
            audio.loudestOutput = 0.0f;
        }
        frames(3);
        EXPECT_EQ(audio.loudestOutput.load(), 0.0f) << "nothing sounds before the shot";
        const BmpImage idle0 = shot("idle0");
        const BmpImage idle = shot("idle");
        control("press LeftMouse");
        frames(1);
        control("release LeftMouse");
        const BmpImage firing = shot("firing");
        // Two frames of the idle weapon differ far less than the idle and the
        // firing weapon.
        const size_t fireChange =
            changed(idle, firing, weaponBox[0], weaponBox[1], weaponBox[2], weaponBox[3]);
        EXPECT_GT(fireChange, 2000u);
        EXPECT_LT(changed(idle0, idle, weaponBox[0], weaponBox[1], weaponBox[2], weaponBox[3]) * 4,
                  fireChange);
        // The device mixes on its own thread in real time: a few frames.
        for (int i = 0; i < 40 && audio.loudestOutput.load() <= 0.05f; ++i)
            frames(1);
        EXPECT_GT(audio.loudestOutput.load(), 0.05f);
        const BmpImage marked = shot("decal");
        EXPECT_GT(changed(hurt, marked, 560, 280, 720, 440), 2000u);
        EXPECT_EQ(actorsOfClass(*game->world, "KitDecal").size(), 1u);

        // The gallery's weapon pickup: seen where it stands, gone and heard when
        // walked over (with the rounds it gives on the HUD), back twenty seconds later.
        UObject* pickup = actorsOfClass(*game->world, "KitWeaponPickup").at(1);
        const Vector pickupAt = readField<Vector>(pickup, A::Location);
        ASSERT_NEAR(pickupAt.X, 1280.0f, 1.0f);
        stand(1100, 1536, kGalleryFloor, pickupAt);
        frames(20);
        const BmpImage placed = shot("pickup");
        double px = 0, py = 0;
        ASSERT_TRUE(project(pickupAt, px, py));
        const int box[4] = {int(px) - 24, int(py) - 16, int(px) + 24, int(py) + 16};
        control("press W");
        bool heard = false;
        for (int i = 0; i < 20 && !readBoolField(pickup, A::bHidden); ++i) {
            frames(1);
            heard = execConsoleCommand(pawn, "soundlist").find("Pickup ") != std::string::npos;
        }
        control("release W");
        EXPECT_TRUE(readBoolField(pickup, A::bHidden));
        EXPECT_TRUE(heard);
        EXPECT_EQ(*reinterpret_cast<int32_t*>(weapon->propertyValue(Name("AmmoCount"), 0)), 59);
        stand(1100, 1536, kGalleryFloor, pickupAt);
        frames(10);
        const BmpImage taken = shot("taken");
        EXPECT_GT(changed(placed, taken, box[0], box[1], box[2], box[3]), 100u);
        EXPECT_GT(changed(placed, taken, 592, 680, 700, 704), 20u) << "the ammo number";
        steps(21 * 30);
        EXPECT_FALSE(readBoolField(pickup, A::bHidden));
        frames(20);
        const BmpImage back = shot("respawned");
        EXPECT_GT(changed(taken, back, box[0], box[1], box[2], box[3]), 100u);

        // Each kind of pickup looks its own: put in turn on one spot and seen
        // from one place, each shows colours of its own.
        const Vector spot{pickupAt.X, pickupAt.Y + 120, pickupAt.Z};
        stand(1100, spot.Y, kGalleryFloor, spot);
        std::vector<Rgb> looks;
        for (const char* cls : {"KitHealth", "KitAmmo", "KitWeaponPickup"}) {
            UObject* item = actorsOfClass(*game->world, cls).at(0);
            const Vector home = readField<Vector>(item, A::Location);
            ASSERT_TRUE(game->world->placeActor(item, spot, false, true)) << cls;
            frames(5);
            const BmpImage seen = shot(std::string("kind-") + cls);
            ASSERT_TRUE(game->world->placeActor(item, home, false, true)) << cls;
            double sx = 0, sy = 0;
            ASSERT_TRUE(project(spot, sx, sy));
            Rgb mean{};
            for (int y = int(sy) - 8; y < int(sy) + 8; ++y)
                for (int x = int(sx) - 16; x < int(sx) + 16; ++x)
                    for (size_t c = 0; c < 3; ++c)
                        mean[c] += pixel(seen, x, y)[c] / (16.0 * 32.0);
            looks.push_back(mean);
        }
        for (size_t a = 0; a < looks.size(); ++a)
            for (size_t b = a + 1; b < looks.size(); ++b) {
                double d = 0;
                for (size_t c = 0; c < 3; ++c)
                    d += std::fabs(looks[a][c] - looks[b][c]);
                EXPECT_GT(d, 40.0) << a << " " << b;
            }

        // Tilde opens the typing line, typed text shows, Enter runs it.
        control("press Tilde");
        control("release Tilde");
        control("type mapname");
        EXPECT_EQ(typed(), "mapname");
        const BmpImage typing = shot("typing");
        EXPECT_GT(share(typing, 8, 168, 120, 188, isWhite), 0.05);
        EXPECT_EQ(share(back, 8, 128, 120, 188, isWhite), 0.0);
        control("press Enter");
        control("release Enter");
        const BmpImage answered = shot("answered");
        EXPECT_GT(share(answered, 8, 128, 120, 148, isWhite), 0.05) << "> mapname";
        EXPECT_GT(share(answered, 8, 148, 120, 168, isWhite), 0.02) << "Sample";
        EXPECT_EQ(*reinterpret_cast<std::string*>(console->propertyValue(Name("Lines"), 7)), "Sample");
        control("press Tilde");
        control("release Tilde");

        // Escape opens the menu and pauses the game: W no longer walks.
        control("press Escape");
        control("release Escape");
        const BmpImage menu = shot("menu");
        EXPECT_GT(share(menu, 592, 280, 700, 340, isWhite), 0.02);
        EXPECT_EQ(share(back, 592, 280, 700, 340, isWhite), 0.0);
        EXPECT_EQ(readField<std::string>(game->world->levelInfo, offsets::LevelInfo::Pauser), "Menu");
        from = location();
        control("press W");
        frames(5);
        control("release W");
        EXPECT_EQ(location().X, from.X);
        control("press Escape");
        control("release Escape");
        frames(1);
        EXPECT_EQ(readField<std::string>(game->world->levelInfo, offsets::LevelInfo::Pauser), "");

        // Travel closes the typing line: the keys move the new map's player.
        control("press Tilde");
        control("release Tilde");
        control("type open Sample");
        control("press Enter");
        control("release Enter");
        frames(3);
        EXPECT_NE(player(), pawn) << "a new map";
        EXPECT_FALSE(memberBool(console, Name("bTyping")));
    }
}

} // namespace
} // namespace vc::test
