// The Sample map's door and lift at play: a player walking into the door
// opens it, passes and sees it close again after its stay-open time; a player
// standing under the closing door sends it back up; a player stepping onto
// the lift rides it up to the gallery, and the lift comes down without him.

#include "tests/kit/kit_fixture.h"

#include "engine/core/class.h"
#include "engine/natives/input_bindings.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"

#include <memory>
#include <string>

namespace vc::test {
namespace {

namespace ActorField = offsets::Actor;
namespace MoverField = offsets::Mover;

constexpr float kMoverStep = 1.0f / 60.0f;

class SampleMovers : public ::testing::Test {
protected:
    void SetUp() override {
        startEngine(kitDir().string());
        loadInputBindings();
        world = std::make_unique<World>();
        world->inputHook = [](UObject* pawn, float step) { updateHeldInput(pawn, step); };
        ASSERT_TRUE(world->loadMap("Sample?Class=Kit.KitPlayer"));
        ASSERT_NE(player(), nullptr);
        door = taggedMover("StoreDoor");
        lift = taggedMover("GalleryLift");
        ASSERT_NE(door, nullptr);
        ASSERT_NE(lift, nullptr);
        doorClosed = where(door);
        liftDown = where(lift);
    }

    UObject* taggedMover(const char* tag) const {
        for (UObject* actor : world->actors)
            if (actor && actor->isAName(Name("Mover")) && readField<Name>(actor, ActorField::Tag) == Name(tag)) return actor;
        return nullptr;
    }

    UObject* player() const { return world->localPlayer; }
    Vector where(const UObject* actor) const { return readField<Vector>(actor, ActorField::Location); }
    uint8_t keyOf(const UObject* mover) const { return readField<uint8_t>(mover, MoverField::KeyNum); }
    bool gliding(const UObject* mover) const { return readBoolField(mover, ActorField::bInterpolating); }

    void run(float seconds) {
        for (int step = 0; step < int(seconds / kMoverStep + 0.5f); ++step)
            world->tick(kMoverStep);
    }

    // Puts the player down standing at (x, y) on a floor at z, facing along yaw.
    void placePlayer(float x, float y, float z, int32_t yaw) {
        const float height = readField<float>(player(), ActorField::CollisionHeight);
        ASSERT_TRUE(world->placeActor(player(), {x, y, z + height + 1.0f}));
        writeField(player(), ActorField::Rotation, Rotator{0, yaw, 0});
        writeField(player(), offsets::Pawn::ViewRotation, Rotator{0, yaw, 0});
        writeField(player(), ActorField::Velocity, Vector{});
    }

    void holdForward(bool down) {
        handleKeyEvent(keyByName("W"), down ? InputAction::Press : InputAction::Release, 0.0f);
    }

    std::unique_ptr<World> world;
    UObject* door = nullptr;
    UObject* lift = nullptr;
    Vector doorClosed, liftDown;
};

// The store room's doorway spans x -640..-512 at y 1728, floor at z 64; the
// door slides 184 up in one second and stays open three.
TEST_F(SampleMovers, DoorOpensForAPlayerWalkingIntoItAndClosesAfterItsStay) {
    placePlayer(-440, 1728, 64, 32768);
    run(0.5f);
    EXPECT_EQ(keyOf(door), 0);
    EXPECT_EQ(where(door).Z, doorClosed.Z) << "nothing opens a door nobody touched";

    holdForward(true);
    run(0.6f);
    EXPECT_EQ(keyOf(door), 1) << "the bump opens it";
    EXPECT_GT(where(door).Z, doorClosed.Z + 10.0f);
    run(1.9f);
    holdForward(false);
    EXPECT_LT(where(player()).X, -660.0f) << "the player walked through into the store room";
    EXPECT_NEAR(where(door).Z, doorClosed.Z + 184.0f, 0.01f);
    EXPECT_FALSE(gliding(door));

    // Bumped about 0.2 s in, open at 1.2 s, closing from 4.2 s to 5.2 s.
    run(1.0f);
    EXPECT_NEAR(where(door).Z, doorClosed.Z + 184.0f, 0.01f) << "still open at 3.5 s";
    run(2.5f);
    EXPECT_EQ(keyOf(door), 0);
    EXPECT_FALSE(gliding(door));
    EXPECT_NEAR(where(door).Z, doorClosed.Z, 0.01f) << "closed again at 6 s";
    EXPECT_NEAR(where(door).X, doorClosed.X, 0.01f);

    // Walked into from the store room it opens again; a player then standing
    // in the doorway under it sends it back up when it closes onto him.
    placePlayer(-700, 1728, 64, 0);
    holdForward(true);
    run(0.4f);
    holdForward(false);
    EXPECT_EQ(keyOf(door), 1);
    run(1.0f);
    placePlayer(-576, 1728, 64, 0);
    run(0.2f);
    const Vector standing = where(player());
    const int32_t health = readField<int32_t>(player(), offsets::Pawn::Health);
    run(3.8f);
    EXPECT_EQ(keyOf(door), 1) << "it turned back";
    EXPECT_GT(where(door).Z, doorClosed.Z + 100.0f);
    EXPECT_NEAR(where(player()).X, standing.X, 1.0f);
    EXPECT_NEAR(where(player()).Z, standing.Z, 2.0f);
    EXPECT_EQ(readField<int32_t>(player(), offsets::Pawn::Health), health);
}

// The lift's platform fills a pit x 384..512, y 1408..1664 with its top at
// z 64; it rises 256 in two seconds to the gallery's floor east of it.
TEST_F(SampleMovers, LiftCarriesAPlayerStandingOnItUpToTheGallery) {
    placePlayer(-200, 1536, 64, 0);
    run(0.5f);
    EXPECT_EQ(where(lift).Z, liftDown.Z) << "nobody on it";

    placePlayer(448, 1536, 64, 0);
    run(0.5f);
    EXPECT_EQ(readField<UObject*>(player(), ActorField::Base), lift);
    EXPECT_EQ(keyOf(lift), 1);
    EXPECT_GT(where(lift).Z, liftDown.Z);
    // Where the player stands above the lift's middle; riding keeps it.
    const float above = where(player()).Z - where(lift).Z;
    EXPECT_NEAR(above, 8.0f + readField<float>(player(), ActorField::CollisionHeight), 5.0f);
    const float top = liftDown.Z + 256.0f + above;
    run(2.0f);
    EXPECT_FALSE(gliding(lift));
    EXPECT_NEAR(where(lift).Z, liftDown.Z + 256.0f, 0.01f);
    EXPECT_NEAR(where(player()).Z, top, 1.0f) << "carried up";

    // Off into the gallery; the lift goes back down without him.
    holdForward(true);
    run(0.5f);
    holdForward(false);
    EXPECT_GT(where(player()).X, 560.0f);
    run(4.0f);
    EXPECT_EQ(keyOf(lift), 0);
    EXPECT_NEAR(where(lift).Z, liftDown.Z, 0.01f);
    EXPECT_NEAR(where(player()).Z, top, 1.0f) << "still up in the gallery";
}

} // namespace
} // namespace vc::test
