/*
 * Checks how swimming, flying and spider-walking pawns move over one physics step in a small room
 * with a pool, dry space and a block to climb. The tests place a pawn in a mode, set its velocity,
 * acceleration or zone by writing fields at their offsets, call that mode's physics function
 * directly, and read back location, velocity, mode or recorded events. Zone settings belong to the
 * world the pawns share, so a change made for one pawn also holds for those stepped after it in
 * the same test. Where a test loops over cases, pawns are mostly set 150 apart in Y to keep them
 * out of each other's way.
 */
#include "tests/world/phys2_fixture.h"

#include <cmath>
#include <limits>

namespace vc {
namespace {

using test::RecordedEvent;

// Expected distances follow from this step: a speed of 300 covers 30 units.
constexpr float kDt = 0.1f;

class FreeModes : public test::FreeModesWorld {
protected:
    void SetUp() override {
        // GoogleTest calls just the most derived SetUp, so the base one has to be called from
        // here.
        FreeModesWorld::SetUp();
        // A step 20 high in the dry part.
        buildPool({test::boxBlock({400, -200, 0}, {600, 200, 20})});
    }

    // A swimmer whose velocity only the move changes: no fluid friction, no
    // weight, an acceleration along its velocity too small to count.
    UObject* swimmer(Vector at, Vector v) {
        // This alters the shared water zone, not the pawn, so the friction stays off for the rest
        // of the test.
        setFloat(water, offsets::ZoneInfo::ZoneFluidFriction, 0.0f);
        UObject* p = inMode("EngineTest.Phys2Pawn", at, PhysicsMode::Swimming);
        // Buoyancy equal to Mass cancels the weight; otherwise gravity would change the vertical
        // speeds that the tests compare.
        setFloat(p, offsets::Actor::Buoyancy, readField<float>(p, offsets::Actor::Mass));
        setFloat(p, offsets::Pawn::WaterSpeed, 10000.0f);
        steady(p, v);
        return p;
    }
    // Velocity v with an acceleration of 0.001 along it.
    static void steady(UObject* p, Vector v) {
        // The velocity must not be zero, because its length is the divisor below and the
        // acceleration would become NaN.
        setVector(p, offsets::Actor::Velocity, v);
        const float length = std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z);
        setVector(p, offsets::Actor::Acceleration,
                  {v.X / length * 1e-3f, v.Y / length * 1e-3f, v.Z / length * 1e-3f});
    }
    // A pawn that raises HitWall for every wall it runs into.
    UObject* hitter(const char* cls, Vector at, uint8_t mode, Vector v) {
        UObject* p = inMode(cls, at, mode);
        setFloat(p, offsets::Pawn::MinHitWall, 2.0f);
        // Both limits lie far above the speeds used here, so the speed cap doesn't shorten the
        // move before it reaches a wall.
        setFloat(p, offsets::Pawn::WaterSpeed, 10000.0f);
        setFloat(p, offsets::Pawn::AirSpeed, 10000.0f);
        setVector(p, offsets::Actor::Velocity, v);
        setVector(p, offsets::Actor::Acceleration, v);
        return p;
    }
};

TEST_F(FreeModes, SwimmingDampsAFastRiseWithTheHeadOut) {
    struct Case {
        float rise;
        // At a step of 0.1 the first case loses a tenth of its rise, 300 to 270. The other two
        // each lack one condition, a fast rise or a head above water, and keep their speed.
        float centreZ;
        float expected;
    } cases[] = {
        {300, 260, 300 * (1 - kDt)}, // head at 314, out of the water
        {100, 260, 100},             // slow enough: not damped
        {300, 150, 300},             // head under water
    };
    float y = -600;
    for (const Case& c : cases) {
        UObject* p = swimmer({-700, y += 150, c.centreZ}, {0, 0, c.rise});
        ASSERT_EQ(readField<PointRegion>(p, offsets::Actor::Region).zone, water);
        swimmingPhysics(p, kDt);
        EXPECT_NEAR(velocity(p).Z, c.expected, 0.1f) << c.rise << " at " << c.centreZ;
        EXPECT_EQ(physics(p), PhysicsMode::Swimming);
    }
}

TEST_F(FreeModes, LeavingTheWaterJumpsOut) {
    struct Case {
        float rise;
        // A slow rise is lifted to 0.4 times the horizontal speed plus 40, so 200 across gives 80
        // + 40 = 120. A rise of 200 is already higher and is kept.
        float expected;
    } cases[] = {{50, 0.4f * 200 + 40}, {200, 200}};
    float y = -600;
    for (const Case& c : cases) {
        // Starting 3 below the surface, even the slower rise of 50 covers 5 units in the step and
        // so crosses the water line.
        UObject* p = swimmer({-700, y += 150, kWaterLine - 3}, {200, 0, c.rise});
        setFloat(p, offsets::Pawn::EyeHeight, 0.0f);
        world.updateZone(p, location(p), true);
        swimmingPhysics(p, kDt);
        EXPECT_EQ(readField<PointRegion>(p, offsets::Actor::Region).zone, dry);
        EXPECT_EQ(physics(p), PhysicsMode::Falling);
        EXPECT_NEAR(velocity(p).X, 200.0f, 0.1f);
        EXPECT_NEAR(velocity(p).Z, c.expected, 0.1f) << c.rise;
    }

    // No time, or a negative one, changes nothing.
    UObject* p = swimmer({-700, 0, 150}, {0, 0, 300});
    // A marker value: a step that did any work on the location bookkeeping would overwrite it, so
    // finding X still 1 shows that the call left it alone.
    setVector(p, offsets::Actor::OldLocation, {1, 2, 3});
    for (float dt : {0.0f, -1.0f}) {
        swimmingPhysics(p, dt);
        EXPECT_FLOAT_EQ(location(p).Z, 150.0f);
        EXPECT_FLOAT_EQ(velocity(p).Z, 300.0f);
        EXPECT_FLOAT_EQ(readField<Vector>(p, offsets::Actor::OldLocation).X, 1.0f);
    }
}

TEST_F(FreeModes, ZoneVelocityCarriesPlayersAndFastZones) {
    // The square of 250 is 62500, under the 90000 threshold, so the zone carries the flying player
    // by 250 * 0.1 = 25 but leaves the other pawn in place.
    setVector(dry, offsets::ZoneInfo::ZoneVelocity, {250, 0, 0});
    UObject* flyer = inMode("EngineTest.Phys2Pawn", {0, 0, 500}, PhysicsMode::Flying);
    UObject* player = inMode("EngineTest.Phys2Player", {0, 300, 500}, PhysicsMode::Flying);
    flyingPhysics(flyer, kDt);
    flyingPhysics(player, kDt);
    EXPECT_FLOAT_EQ(location(flyer).X, 0.0f); // 62500 <= 90000
    EXPECT_NEAR(location(player).X, 25.0f, 0.01f);

    // Spider adds it only above 90000, for every pawn.
    UObject* spider = inMode("EngineTest.Phys2Player", {0, -300, 41}, PhysicsMode::Spider);
    setVector(spider, offsets::Pawn::Floor, {0, 0, 1});
    spiderPhysics(spider, kDt);
    EXPECT_NEAR(location(spider).X, 0.0f, 0.01f);
    // Raised only after the first spider has moved, since both read the same zone. The square of
    // 400 is 160000, above the threshold, and the expected shift is 400 * 0.1 = 40.
    setVector(dry, offsets::ZoneInfo::ZoneVelocity, {400, 0, 0});
    UObject* crawler = inMode("EngineTest.Phys2Pawn", {0, -600, 41}, PhysicsMode::Spider);
    setVector(crawler, offsets::Pawn::Floor, {0, 0, 1});
    spiderPhysics(crawler, kDt);
    EXPECT_NEAR(location(crawler).X, 40.0f, 0.5f);
}

TEST_F(FreeModes, FlyingLevelIntoAStepClimbsItWithoutRisingVelocity) {
    // The block's side is at X 400 and would stop the pawn's centre at 383, within the 30 units
    // this step covers. Ending beyond 383 and above 20 + 39 therefore means that it went up onto
    // the block.
    UObject* p = inMode("EngineTest.Phys2Pawn", {360, 0, 41}, PhysicsMode::Flying);
    steady(p, {300, 0, 0});
    flyingPhysics(p, kDt);
    EXPECT_GT(location(p).Z, 20.0f + 39.0f);
    EXPECT_GT(location(p).X, 383.0f);
    // The height gained went into OldLocation as well.
    EXPECT_NEAR(velocity(p).Z, 0.0f, 0.01f);
}

TEST_F(FreeModes, DivingOrClimbingIntoAWallSlides) {
    struct Case {
        float vz;
        // Multiplying the height change by this sign lets one comparison serve both directions.
        // Unhindered, the vertical move would be 30 units.
        float sign;
    } cases[] = {{-300, -1}, {300, 1}};
    float y = -600;
    for (const Case& c : cases) {
        test::recordedEvents().clear();
        UObject* p =
            hitter("EngineTest.Phys2Pawn", {960, y += 150, 500}, PhysicsMode::Flying, {300, 0, c.vz});
        flyingPhysics(p, kDt);
        EXPECT_EQ(count(p, "HitWall"), 1u);
        // Stopped short of the wall (at 983).
        EXPECT_GT(location(p).X, 970.0f);
        EXPECT_LT(location(p).X, 983.0f);
        // The vertical part of the move goes on along the wall.
        EXPECT_GT((location(p).Z - 500.0f) * c.sign, 20.0f);
    }
}

TEST_F(FreeModes, FlyingSlidesTwiceSwimmingOnce) {
    // Into the corner of the pool's wall and floor: the wall first, then the floor.
    setFloat(water, offsets::ZoneInfo::ZoneFluidFriction, 0.0f);
    struct Case {
        uint8_t mode;
        size_t hits;
    } cases[] = {{PhysicsMode::Flying, 2}, {PhysicsMode::Swimming, 1}};
    float y = -600;
    for (const Case& c : cases) {
        test::recordedEvents().clear();
        // The move is 30 units along both axes. The wall stops the centre at -983, after 5 units,
        // while the floor is about 21 below, so the wall is met first and a slide along it still
        // reaches the floor.
        UObject* p = hitter("EngineTest.Phys2Pawn", {-978, y += 150, 60}, c.mode, {-300, 0, -300});
        setFloat(p, offsets::Actor::Buoyancy, readField<float>(p, offsets::Actor::Mass));
        if (c.mode == PhysicsMode::Flying)
            flyingPhysics(p, kDt);
        else
            swimmingPhysics(p, kDt);
        EXPECT_EQ(count(p, "HitWall"), c.hits) << int(c.mode);
    }
}

TEST_F(FreeModes, FlyingOutsideTheWorldDestroysNonPlayers) {
    UObject* monster = inMode("EngineTest.Phys2Pawn", {0, 0, 500}, PhysicsMode::Flying);
    UObject* player = inMode("EngineTest.Phys2Pawn", {0, 300, 500}, PhysicsMode::Flying);
    // Both pawns have the same class and differ in this flag, so the flag alone decides which one
    // survives.
    writeBoolField(player, offsets::Pawn::bIsPlayer, true);
    for (UObject* p : {monster, player}) {
        // Written after placement, so that the step itself finds a pawn with no zone.
        writeField(p, offsets::Actor::Region, PointRegion{nullptr, -1, 0});
        setVector(p, offsets::Actor::Velocity, {100, 0, 0});
        flyingPhysics(p, kDt);
    }
    EXPECT_TRUE(isDeletedActor(monster));
    EXPECT_FALSE(isDeletedActor(player));
    EXPECT_FLOAT_EQ(location(player).X, 0.0f);
}

TEST_F(FreeModes, FlyingWithoutTimeLeavesVelocityAlone) {
    UObject* p = inMode("EngineTest.Phys2Pawn", {0, 0, 500}, PhysicsMode::Flying);
    setVector(p, offsets::Actor::Velocity, {500, 0, 0}); // above AirSpeed
    setVector(p, offsets::Actor::Acceleration, {100, 0, 0});
    flyingPhysics(p, 0.0f);
    // Dividing by a step of zero would give infinity or NaN, which this catches. Keeping 500 also
    // shows that the AirSpeed cap wasn't applied.
    EXPECT_TRUE(std::isfinite(velocity(p).X));
    EXPECT_FLOAT_EQ(velocity(p).X, 500.0f);
    EXPECT_FLOAT_EQ(location(p).X, 0.0f);
}

// A weight or a velocity that is not a number stops the pawn where it is
// instead of making its Location NaN.
TEST_F(FreeModes, NonNumberWeightOrVelocityLeavesTheLocationFinite) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    UObject* heavy = swimmer({-700, 0, 150}, {100, 0, 0});
    // Set after swimmer() has copied Mass into Buoyancy, so Buoyancy remains a number and the NaN
    // enters through Mass alone.
    setFloat(heavy, offsets::Actor::Mass, kNaN);
    swimmingPhysics(heavy, kDt);
    UObject* lost = inMode("EngineTest.Phys2Pawn", {0, 0, 500}, PhysicsMode::Flying);
    setVector(lost, offsets::Actor::Velocity, {kNaN, 0, 0});
    flyingPhysics(lost, kDt);
    for (UObject* p : {heavy, lost}) {
        const Vector at = location(p);
        EXPECT_TRUE(std::isfinite(at.X) && std::isfinite(at.Y) && std::isfinite(at.Z));
    }
}

TEST_F(FreeModes, SpiderStandsOnItsSurface) {
    struct Case {
        Vector at;
        Vector floor;
        int32_t pitch;
        int32_t yaw;
    } cases[] = {
        {{0, 0, 41}, {0, 0, 1}, 0, 0},
        {{-981, 0, 500}, {1, 0, 0}, -16384, 0},
    };
    for (const Case& c : cases) {
        UObject* p = inMode("EngineTest.Phys2Pawn", c.at, PhysicsMode::Spider);
        setVector(p, offsets::Pawn::Floor, c.floor);
        spiderPhysics(p, kDt);
        const Rotator desired = readField<Rotator>(p, offsets::Actor::DesiredRotation);
        EXPECT_EQ(desired.Pitch, c.pitch);
        EXPECT_EQ(desired.Yaw, c.yaw);
        EXPECT_EQ(desired.Roll, 0);
        // Standing still it only steps down onto its surface: it stays.
        EXPECT_NEAR(location(p).X, c.at.X, 0.01f);
        EXPECT_NEAR(location(p).Y, c.at.Y, 0.01f);
        EXPECT_NEAR(location(p).Z, c.at.Z, 0.01f);
        EXPECT_EQ(physics(p), PhysicsMode::Spider);
    }
}

TEST_F(FreeModes, SpiderLetsGoOfTheCeilingWhenPushingAway) {
    UObject* p = inMode("EngineTest.Phys2Pawn", {0, 0, 1000 - 41}, PhysicsMode::Spider);
    setVector(p, offsets::Pawn::Floor, {0, 0, -1});
    // The ceiling's normal points down, so this acceleration leads away from the surface. The pawn
    // starts at 959 and must end below 958, which shows that it already drops within the same
    // step.
    setVector(p, offsets::Actor::Acceleration, {0, 0, -100});
    spiderPhysics(p, kDt);
    EXPECT_EQ(physics(p), PhysicsMode::Falling);
    EXPECT_FLOAT_EQ(readField<Vector>(p, offsets::Pawn::Floor).Z, 0.0f);
    EXPECT_EQ(count(p, "Falling"), 1u);
    EXPECT_LT(location(p).Z, 1000.0f - 42.0f);
}

TEST_F(FreeModes, SpiderFloorSearchOrder) {
    struct Case {
        Vector at;
        Vector floor;
    } cases[] = {
        {{-981, 0, 41}, {0, 0, 1}}, // the floor before the wall
        {{0, -981, 500}, {0, 1, 0}}, {{0, 981, 500}, {0, -1, 0}},
        {{-981, 0, 500}, {1, 0, 0}}, {{981, 0, 500}, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        UObject* p = inMode("EngineTest.Phys2Pawn", c.at, PhysicsMode::Spider);
        // Called directly, without a physics step, to see which surface is chosen; the result is
        // read from the pawn's Floor. In the first case both the floor and a wall are close, and
        // the floor must win.
        EXPECT_TRUE(findSpiderFloor(p, c.at, 1, kDt, kDt));
        const Vector floor = readField<Vector>(p, offsets::Pawn::Floor);
        EXPECT_NEAR(floor.X, c.floor.X, 1e-4f);
        EXPECT_NEAR(floor.Y, c.floor.Y, 1e-4f);
        EXPECT_NEAR(floor.Z, c.floor.Z, 1e-4f);
    }

    // Nothing within reach: Falling, and it falls.
    UObject* p = inMode("EngineTest.Phys2Pawn", {0, 0, 500}, PhysicsMode::Spider);
    test::recordedEvents().clear();
    EXPECT_FALSE(findSpiderFloor(p, {0, 0, 500}, 1, kDt, kDt));
    EXPECT_EQ(count(p, "Falling"), 1u);
    EXPECT_EQ(physics(p), PhysicsMode::Falling);
}

} // namespace
} // namespace vc
