// The sample map the content tool writes runs: it loads into a standalone
// world, logs the player in and keeps its actors in the world while it steps.

#include "tests/kit/kit_fixture.h"

#include "engine/core/class.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "tools/kit/box_rooms_map.h"

#include <string>

namespace vc::test {
namespace {

TEST(SampleMap, LoadsLogsThePlayerInAndSettlesOnTheFloor) {
    startEngine(kitDir().string());
    World world;
    ::testing::internal::CaptureStderr();
    const bool loaded = world.loadMap(std::string(kit::kBoxRoomsMapName) + "?Class=Gorvane.TMale1");
    for (int step = 0; loaded && step < 120; ++step)
        world.tick(1.0f / 60.0f);
    // No warning, failed spawn or unimplemented native on the way.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(loaded);
    ASSERT_NE(world.game, nullptr);
    EXPECT_EQ(world.game->objectClass->pathName(), "Gorvane.DeathMatchPlus");
    UObject* player = world.localPlayer;
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->objectClass->pathName(), "Gorvane.TMale1");

    // The player fell from the origin to the floor at -128; the crates are
    // still in the world.
    const float height = readField<float>(player, offsets::Actor::CollisionHeight);
    const Vector at = readField<Vector>(player, offsets::Actor::Location);
    EXPECT_NEAR(at.Z, -128.0f + height, 8.0f);
    EXPECT_EQ(readField<uint8_t>(player, offsets::Actor::Physics), 1) << "walking";
    // The camera stands at the player's eye and looks where the player looks.
    const Rotator looking{-1000, 12000, 0};
    writeField(player, offsets::Pawn::ViewRotation, looking);
    Vector camera;
    Rotator turned;
    float fov = 0.0f;
    ASSERT_TRUE(world.playerCalcView(camera, turned, fov));
    const float eyeHeight = readField<float>(player, offsets::Pawn::EyeHeight);
    EXPECT_GT(eyeHeight, 0.0f);
    EXPECT_EQ(camera.X, at.X);
    EXPECT_EQ(camera.Y, at.Y);
    EXPECT_EQ(camera.Z, at.Z + eyeHeight);
    EXPECT_EQ(turned.Pitch, looking.Pitch);
    EXPECT_EQ(turned.Yaw, looking.Yaw);
    int crates = 0;
    for (UObject* actor : world.actors)
        if (actor && !actor->pendingKill && actor->objectClass->name.toString() == "GorvaneCrate") {
            ++crates;
            EXPECT_LT(readField<Vector>(actor, offsets::Actor::Location).Z, -100.0f);
        }
    EXPECT_EQ(crates, 2);
}

} // namespace
} // namespace vc::test
