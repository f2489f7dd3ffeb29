#include "engine/core/class_lookup.h"
#include "engine/core/registry.h"
#include "tests/world/phys2_fixture.h"

#include <cmath>
#include <functional>
#include <limits>

namespace vc {
namespace {

using test::RecordedEvent;

constexpr float kPhysicsDt = 0.1f;
// The slope of a floor whose normal has z 0.9: tan(acos 0.9).
const float kSlope = std::sqrt(1.0f - 0.81f) / 0.9f;

class ObjectModes : public test::FreeModesWorld {
protected:
    void SetUp() override {
        FreeModesWorld::SetUp();
        buildPool({// A platform 100 high with a ledge all round.
                   test::boxBlock({-200, -200, 0}, {200, 200, 100}),
                   // A ramp rising along +X whose top has normal z 0.9.
                   test::rampBlock({-200, 400, 0}, {200, 800, 400 * kSlope})});
    }

    UObject* thing(Vector at, uint8_t mode, float radius = 10, float height = 10) {
        UObject* actor = place("EngineTest.Phys2Thing", at, radius, height);
        writeField(actor, offsets::Actor::Physics, mode);
        return actor;
    }
    // An actor that follows paths and passes through everything.
    UObject* follower(const char* cls = "EngineTest.Phys2Thing") {
        UObject* actor = place(cls, {0, 0, 600});
        writeBoolField(actor, offsets::Actor::bCollideWorld, false);
        writeField(actor, offsets::Actor::Physics, PhysicsMode::Interpolating);
        writeBoolField(actor, offsets::Actor::bInterpolating, true);
        return actor;
    }
    // Points i = 0 .. n-1 linked by Next and Prev, at (100 i, 30 i², 500 +
    // 50 (i mod 2)) with yaw 1000 i².
    std::vector<UObject*> chain(int n) {
        std::vector<UObject*> points;
        for (int i = 0; i < n; ++i) {
            const auto f = float(i);
            UObject* point = place("EngineTest.Phys2Point", {100 * f, 30 * f * f, 500 + 50 * float(i % 2)});
            writeField(point, offsets::Actor::Rotation, Rotator{0, 1000 * i * i, 0});
            setNamed(point, "RateModifier", 1.0f);
            points.push_back(point);
        }
        for (int i = 0; i + 1 < n; ++i) {
            setNamed(points[size_t(i)], "Next", points[size_t(i) + 1]);
            setNamed(points[size_t(i) + 1], "Prev", points[size_t(i)]);
        }
        return points;
    }
    static void follow(UObject* actor, UObject* target, float alpha, float rate) {
        writeField(actor, offsets::Actor::Target, target);
        writeField(actor, offsets::Actor::PhysAlpha, alpha);
        writeField(actor, offsets::Actor::PhysRate, rate);
    }

    // A mover 100 wide at (0, 0, 500) with keys 0 to 2 at (0, 0, 0),
    // (200, 0, 0) and (0, 200, 0) from its base, and key 7 at (400, 0, 0).
    UObject* mover() {
        auto* model = dynamic_cast<UModel*>(
            objects::constructObject(objects::findClass("Engine.Model"), nullptr, Name(), 0));
        test::brushBox({50, 50, 50}).buildInto(*model);
        UObject* m = place("EngineTest.Phys2Mover", {0, 0, 500}, 50, 50);
        writeField<UObject*>(m, offsets::Actor::Brush, model);
        writeBoolField(m, offsets::Actor::bCollideActors, true);
        writeBoolField(m, offsets::Actor::bBlockActors, true);
        writeBoolField(m, offsets::Actor::bBlockPlayers, true);
        world.collisionHash.addOrUpdateActor(m);
        writeField(m, offsets::Actor::Physics, PhysicsMode::MovingBrush);
        setVector(m, offsets::Mover::BasePos, {0, 0, 500});
        setVector(m, offsets::Mover::OldPos, {0, 0, 500});
        const Vector keys[3] = {{0, 0, 0}, {200, 0, 0}, {0, 200, 0}};
        for (int32_t k = 0; k < 3; ++k)
            writeField(m, offsets::Mover::KeyPos, keys[k], k);
        writeField(m, offsets::Mover::KeyPos, Vector{400, 0, 0}, 7);
        writeField<uint8_t>(m, offsets::Mover::MoverGlideType, 0);
        writeBoolField(m, offsets::Actor::bInterpolating, true);
        return m;
    }
    static void glide(UObject* m, uint8_t key, float alpha, float rate) {
        writeField(m, offsets::Mover::KeyNum, key);
        writeField(m, offsets::Actor::PhysAlpha, alpha);
        writeField(m, offsets::Actor::PhysRate, rate);
    }
};

TEST_F(ObjectModes, ProjectileSpeedIsCappedAndVelocityIsTheMove) {
    UObject* shot = thing({0, 0, 600}, PhysicsMode::Projectile);
    setFloat(shot, offsets::Projectile::MaxSpeed, 1000.0f);
    setVector(shot, offsets::Actor::Velocity, {1100, 0, 0});
    setVector(shot, offsets::Actor::Acceleration, {1000, 0, 0});
    projectileStep(shot, kPhysicsDt);
    EXPECT_NEAR(location(shot).X, 100.0f, 0.01f);
    EXPECT_NEAR(velocity(shot).X, 1000.0f, 0.1f);

    // Stopped by a wall, it keeps the speed it actually made.
    UObject* blocked = thing({900, 300, 600}, PhysicsMode::Projectile);
    setFloat(blocked, offsets::Projectile::MaxSpeed, 5000.0f);
    setVector(blocked, offsets::Actor::Velocity, {1000, 0, 0});
    projectileStep(blocked, kPhysicsDt);
    EXPECT_EQ(count(blocked, "HitWall"), 1u);
    EXPECT_GT(location(blocked).X, 960.0f);
    EXPECT_LT(location(blocked).X, 990.0f);
    EXPECT_NEAR(velocity(blocked).X, (location(blocked).X - 900.0f) / kPhysicsDt, 0.1f);

    // No time leaves the velocity alone.
    UObject* idle = thing({0, -300, 600}, PhysicsMode::Projectile);
    setVector(idle, offsets::Actor::Velocity, {123, 0, 0});
    projectileStep(idle, 0.0f);
    EXPECT_FLOAT_EQ(velocity(idle).X, 123.0f);
    EXPECT_FLOAT_EQ(location(idle).X, 0.0f);

    // Outside the world it is destroyed.
    UObject* lost = thing({0, 300, 600}, PhysicsMode::Projectile);
    writeField(lost, offsets::Actor::Region, PointRegion{nullptr, -1, 0});
    projectileStep(lost, kPhysicsDt);
    EXPECT_TRUE(isDeletedActor(lost));
}

TEST_F(ObjectModes, BouncingProjectileHandsOverToFalling) {
    // HitWall stops it and switches it to falling from the n-th hit on;
    // before that it leaves the velocity into the wall, so every further
    // pass hits the wall at once.
    struct Case {
        int32_t fallOnHit;
        size_t hits;
        bool falls;
    } cases[] = {
        {1, 1, true}, // falls for the rest of the tick
        {2, 2, true},
        {3, 3, false}, // the third hit hands over with no time left
    };
    float y = -600;
    for (const Case& c : cases) {
        UObject* shot = thing({900, y += 150, 600}, PhysicsMode::Projectile);
        setFloat(shot, offsets::Projectile::MaxSpeed, 5000.0f);
        writeBoolField(shot, offsets::Actor::bBounce, true);
        setNamed(shot, "FallOnHit", c.fallOnHit);
        setVector(shot, offsets::Actor::Velocity, {3000, 0, 0});
        projectileStep(shot, kPhysicsDt);
        EXPECT_EQ(count(shot, "HitWall"), c.hits) << c.fallOnHit;
        EXPECT_EQ(physics(shot), PhysicsMode::Falling);
        EXPECT_EQ(location(shot).Z < 599.9f, c.falls) << c.fallOnHit;
        EXPECT_GT(location(shot).X, 940.0f);
        EXPECT_LT(location(shot).X, 990.0f);
    }
}

TEST_F(ObjectModes, RollingOffALedgeFallsWithTheTimeLeft) {
    UObject* ball = thing({200, 0, 112}, PhysicsMode::Rolling);
    setVector(ball, offsets::Actor::Velocity, {500, 0, 0});
    setVector(ball, offsets::Actor::Acceleration, {1, 0, 0});
    rollingPhysics(ball, 0.3f);
    EXPECT_EQ(count(ball, "Falling"), 1u);
    EXPECT_EQ(physics(ball), PhysicsMode::Falling);
    EXPECT_GT(location(ball).X, 220.0f);
    // Two of the three sub-steps were left for falling.
    EXPECT_LT(location(ball).Z, 112.0f - 10.0f);
}

TEST_F(ObjectModes, RollingSlidesDownSlipperySlopes) {
    struct Case {
        float friction;
        bool slides;
    } cases[] = {{3, true}, {8, false}};
    float x = -150;
    for (const Case& c : cases) {
        setFloat(dry, offsets::ZoneInfo::ZoneGroundFriction, c.friction);
        x += 100;
        // Resting 2 above the slope under its uphill edge.
        const Vector at{x, 600, (x + 200 + 10) * kSlope + 12};
        UObject* ball = thing(at, PhysicsMode::Rolling);
        rollingPhysics(ball, kPhysicsDt);
        EXPECT_EQ(location(ball).X < at.X - 0.1f, c.slides) << c.friction;
        EXPECT_EQ(physics(ball), PhysicsMode::Rolling);
    }
}

TEST_F(ObjectModes, RollingBouncesGiveBackTimeTwice) {
    // Against the east wall, HitWall leaving the velocity into it: every
    // sub-step hits, the first two give their time back.
    UObject* ball = thing({985, 0, 12}, PhysicsMode::Rolling);
    writeBoolField(ball, offsets::Actor::bBounce, true);
    setVector(ball, offsets::Actor::Velocity, {500, 0, 0});
    setVector(ball, offsets::Actor::Acceleration, {1, 0, 0});
    rollingPhysics(ball, kPhysicsDt);
    EXPECT_EQ(count(ball, "HitWall"), 3u);
}

TEST_F(ObjectModes, InterpolationFollowsTwoAndFourPointPaths) {
    // Two points: a straight blend.
    std::vector<UObject*> pair = chain(2);
    UObject* actor = follower();
    follow(actor, pair[0], 0.0f, 1.0f);
    interpolationStep(actor, 0.25f);
    EXPECT_NEAR(location(actor).X, 25.0f, 0.01f);
    EXPECT_NEAR(location(actor).Y, 7.5f, 0.01f);
    EXPECT_NEAR(location(actor).Z, 512.5f, 0.01f);
    EXPECT_EQ(rotation(actor).Yaw, 250);
    EXPECT_NEAR(velocity(actor).X, (25.0f - 0.0f) / 0.25f, 0.1f);

    // Four points: weights w(t + 1), w(t), w(t - 1), w(t - 2).
    std::vector<UObject*> path = chain(4);
    UObject* flyby = follower();
    follow(flyby, path[1], 0.0f, 1.0f);
    interpolatingPhysics(flyby, 0.3f);
    auto w = [](float x) { return (1 - x * x / 4) * (1 - x * x / 4); };
    const float t = 0.3f;
    const float weights[4] = {w(t + 1), w(t), w(t - 1), w(t - 2)};
    float total = 0, x = 0, y = 0, z = 0, yaw = 0;
    for (size_t i = 0; i < 4; ++i) {
        const Vector p = location(path[i]);
        x += weights[i] * p.X;
        y += weights[i] * p.Y;
        z += weights[i] * p.Z;
        yaw += weights[i] * float(rotation(path[i]).Yaw);
        total += weights[i];
    }
    EXPECT_NEAR(location(flyby).X, x / total, 0.01f);
    EXPECT_NEAR(location(flyby).Y, y / total, 0.01f);
    EXPECT_NEAR(location(flyby).Z, z / total, 0.01f);
    EXPECT_NEAR(rotation(flyby).Yaw, int32_t(yaw / total), 1);
    EXPECT_FLOAT_EQ(readField<float>(flyby, offsets::Actor::PhysAlpha), 0.3f);

    // A pawn's view follows its rotation.
    UObject* camera = follower("EngineTest.Phys2Pawn");
    writeBoolField(camera, offsets::Actor::bCollideActors, false);
    follow(camera, pair[0], 0.0f, 1.0f);
    interpolatingPhysics(camera, 0.5f);
    EXPECT_EQ(readField<Rotator>(camera, offsets::Pawn::ViewRotation).Yaw, 500);
    EXPECT_EQ(rotation(camera).Yaw, 500);
}

// A damaged map may link a point to an actor that is no point; that actor's
// own fields named Next or Prev are no links, whatever their type.
TEST_F(ObjectModes, InterpolationIgnoresLinkNamesOfOtherTypes) {
    std::vector<UObject*> pair = chain(2);
    UObject* odd = place("EngineTest.ComboLinkActor", {200, 0, 500});
    setNamed(odd, "Next", int32_t(16));
    setNamed(odd, "NextHigh", int32_t(0));
    setNamed(pair[1], "Next", odd);
    UObject* actor = follower();
    follow(actor, pair[1], 0.0f, 1.0f);
    interpolatingPhysics(actor, 0.5f);
    // A straight blend from the point to the odd actor.
    EXPECT_NEAR(location(actor).X, 150.0f, 0.01f);
    EXPECT_NEAR(location(actor).Y, 15.0f, 0.01f);
}

TEST_F(ObjectModes, InterpolationEndsOfSegments) {
    std::vector<UObject*> path = chain(4);
    std::vector<UObject*> pair = chain(2);

    // No rate: nothing at all.
    UObject* still = follower();
    follow(still, pair[0], 0.5f, 0.0f);
    interpolatingPhysics(still, kPhysicsDt);
    EXPECT_FLOAT_EQ(readField<float>(still, offsets::Actor::PhysAlpha), 0.5f);
    EXPECT_FLOAT_EQ(location(still).X, 0.0f);

    // Forward off the last point.
    UObject* ahead = follower();
    follow(ahead, pair[1], 0.9f, 1.0f);
    test::recordedEvents().clear();
    interpolatingPhysics(ahead, 0.2f);
    EXPECT_EQ(readField<UObject*>(ahead, offsets::Actor::Target), nullptr);
    EXPECT_EQ(eventLines(ahead, {pair[1]}), (std::vector<std::string>{"InterpolateEnd:0"}));
    EXPECT_EQ(eventLines(pair[1], {ahead}), (std::vector<std::string>{"InterpolateEnd:0"}));

    // Backward past the start of a segment: the point, the actor with the
    // point, the actor with None, in that order; the target becomes Prev.
    UObject* back = follower();
    follow(back, path[1], 0.1f, -1.0f);
    test::recordedEvents().clear();
    interpolatingPhysics(back, 0.2f);
    std::vector<std::string> order;
    for (const RecordedEvent& e : test::recordedEvents())
        order.push_back(std::string(e.on == back      ? "actor"
                                    : e.on == path[1] ? "point"
                                                      : "?") +
                        ">" +
                        (e.other == back      ? "actor"
                         : e.other == path[1] ? "point"
                         : e.other            ? "?"
                                              : "none"));
    EXPECT_EQ(order, (std::vector<std::string>{"point>actor", "actor>point", "actor>none"}));
    EXPECT_EQ(readField<UObject*>(back, offsets::Actor::Target), path[0]);
    EXPECT_NEAR(readField<float>(back, offsets::Actor::PhysAlpha), 0.9f, 1e-5f);

    // A target that is no path point: no move, but the time runs and the
    // end is still reported with it.
    UObject* other = place("EngineTest.Phys2Thing", {300, 300, 300});
    UObject* lost = follower();
    follow(lost, other, 0.9f, 1.0f);
    test::recordedEvents().clear();
    interpolatingPhysics(lost, 0.3f);
    EXPECT_FLOAT_EQ(location(lost).X, 0.0f);
    EXPECT_NEAR(readField<float>(lost, offsets::Actor::PhysAlpha), 0.2f, 1e-5f);
    EXPECT_EQ(eventLines(lost, {other}), (std::vector<std::string>{"InterpolateEnd:0"}));
    EXPECT_EQ(eventLines(other, {lost}), (std::vector<std::string>{"InterpolateEnd:0"}));
    EXPECT_EQ(readField<UObject*>(lost, offsets::Actor::Target), other);

    // A loop of two points at a huge rate: 16 passes at most.
    setNamed(pair[1], "Next", pair[0]);
    setNamed(pair[0], "Prev", pair[1]);
    UObject* spinner = follower();
    follow(spinner, pair[0], 0.0f, 1000.0f);
    test::recordedEvents().clear();
    interpolatingPhysics(spinner, 1.0f);
    EXPECT_EQ(count(spinner, "InterpolateEnd"), 16u);
}

TEST_F(ObjectModes, MoverGlidesToItsKey) {
    UObject* m = mover();
    // KeyNum 9 goes to key 7.
    glide(m, 9, 0.0f, 1.0f);
    moverKeyframeStep(m, 0.5f);
    EXPECT_NEAR(location(m).X, 200.0f, 0.01f);

    // PhysRate 2 from 0.9: the end after 0.05 s, one InterpolateEnd, the rest unused.
    writeField(m, offsets::Actor::Location, Vector{0, 180, 500});
    setVector(m, offsets::Mover::OldPos, {0, 0, 500});
    glide(m, 2, 0.9f, 2.0f);
    test::recordedEvents().clear();
    moverKeyframeStep(m, kPhysicsDt);
    EXPECT_NEAR(location(m).Y, 200.0f, 0.01f);
    EXPECT_FLOAT_EQ(readField<float>(m, offsets::Actor::PhysAlpha), 1.0f);
    EXPECT_FALSE(readBoolField(m, offsets::Actor::bInterpolating));
    EXPECT_EQ(eventLines(m, {nullptr}), (std::vector<std::string>{"InterpolateEnd:0"}));
    EXPECT_NEAR(velocity(m).Y, 20.0f / kPhysicsDt, 0.1f);
}

TEST_F(ObjectModes, MoverEasesInAndOut) {
    struct Case {
        float alpha;
        float covered;
    } cases[] = {{0.25f, 0.15625f}, {0.5f, 0.5f}};
    for (const Case& c : cases) {
        UObject* m = mover();
        writeField<uint8_t>(m, offsets::Mover::MoverGlideType, 1);
        glide(m, 1, 0.0f, 1.0f);
        moverKeyframeStep(m, c.alpha);
        EXPECT_NEAR(location(m).X / 200.0f, c.covered, 1e-5f) << c.alpha;
        world.destroyActor(m);
    }
}

TEST_F(ObjectModes, MoverRefusedByEncroachmentKeepsItsAlpha) {
    UObject* m = mover();
    setNamed(m, "Refuse", true);
    place("EngineTest.Phys2Pawn", {150, 0, 500});
    glide(m, 1, 0.0f, 1.0f);
    moverKeyframeStep(m, 0.5f);
    EXPECT_EQ(count(m, "EncroachingOn"), 1u);
    EXPECT_FLOAT_EQ(readField<float>(m, offsets::Actor::PhysAlpha), 0.0f);
    EXPECT_FLOAT_EQ(location(m).X, 0.0f);
}

// An InterpolateEnd handler that starts the next key within the tick: the
// rest of the tick glides from where the handler left the mover toward the
// new key, not from the old start toward the old key.
TEST_F(ObjectModes, MoverGoesOnWithTheKeyItsEndHandlerSets) {
    UObject* m = mover();
    writeField(m, offsets::Actor::Location, Vector{180, 0, 500});
    glide(m, 1, 0.9f, 1.0f);
    test::onRecordedEvent() = [m](const RecordedEvent& event) {
        if (event.on != m || event.name != "InterpolateEnd") return;
        setVector(m, offsets::Mover::OldPos, readField<Vector>(m, offsets::Actor::Location));
        glide(m, 2, 0.0f, 1.0f);
        writeBoolField(m, offsets::Actor::bInterpolating, true);
    };
    moverKeyframeStep(m, 0.5f);
    test::onRecordedEvent() = nullptr;
    // 0.1 s to reach key 1 at (200, 0), then 0.4 of the way to key 2 at (0, 200).
    EXPECT_NEAR(location(m).X, 120.0f, 0.01f);
    EXPECT_NEAR(location(m).Y, 80.0f, 0.01f);
    EXPECT_NEAR(readField<float>(m, offsets::Actor::PhysAlpha), 0.4f, 1e-5f);
}

// Script values that are not numbers, or too large to move by, never reach
// Location (where they would also drop the actor from the collision hash).
TEST_F(ObjectModes, NonFiniteScriptValuesLeaveTheLocationFinite) {
    std::vector<UObject*> pair = chain(2);
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<UObject*()> make;
        void (*step)(UObject*, float);
    } cases[] = {
        {"projectile Velocity NaN",
         [&] {
             UObject* a = thing({0, -600, 600}, PhysicsMode::Projectile);
             setVector(a, offsets::Actor::Velocity, {kNaN, 0, 0});
             return a;
         },
         projectileStep},
        {"projectile Acceleration huge",
         [&] {
             UObject* a = thing({0, -500, 600}, PhysicsMode::Projectile);
             setVector(a, offsets::Actor::Acceleration, {3e38f, 3e38f, 0});
             return a;
         },
         projectileStep},
        {"rolling Velocity NaN",
         [&] {
             UObject* a = thing({0, 0, 111}, PhysicsMode::Rolling);
             setVector(a, offsets::Actor::Velocity, {0, kNaN, 0});
             return a;
         },
         rollingPhysics},
        {"interpolation PhysRate NaN",
         [&] {
             UObject* a = follower();
             follow(a, pair[0], 0.5f, kNaN);
             return a;
         },
         interpolationStep},
        {"interpolation PhysAlpha NaN",
         [&] {
             UObject* a = follower();
             follow(a, pair[0], kNaN, 1.0f);
             return a;
         },
         interpolationStep},
        {"interpolation RateModifier NaN",
         [&] {
             UObject* point = chain(2)[0];
             setNamed(point, "RateModifier", kNaN);
             UObject* a = follower();
             follow(a, point, 0.5f, 1.0f);
             return a;
         },
         interpolationStep},
        {"mover PhysRate NaN",
         [&] {
             UObject* m = mover();
             glide(m, 1, 0.0f, kNaN);
             return m;
         },
         moverKeyframeStep},
        {"mover PhysRate huge backward",
         [&] {
             UObject* m = mover();
             glide(m, 1, 0.0f, -3e38f);
             return m;
         },
         moverKeyframeStep},
    };
    for (const Case& c : cases) {
        UObject* actor = c.make();
        c.step(actor, kPhysicsDt);
        const Vector at = location(actor);
        EXPECT_TRUE(std::isfinite(at.X) && std::isfinite(at.Y) && std::isfinite(at.Z)) << c.what;
        world.destroyActor(actor);
    }
}

TEST_F(ObjectModes, TrailerSticksToItsOwnerAndPointsAway) {
    struct Case {
        Vector ownerVelocity;
        int32_t pitch;
        int32_t yaw;
    } cases[] = {{{100, 0, 0}, 0, 32768}, {{0, 0, 0}, 16384, 0}};
    float y = -600;
    for (const Case& c : cases) {
        UObject* owner = thing({100, y += 150, 700}, PhysicsMode::Projectile);
        setVector(owner, offsets::Actor::Velocity, c.ownerVelocity);
        UObject* trail = thing({0, 0, 600}, PhysicsMode::Trailer);
        writeBoolField(trail, offsets::Actor::bCollideWorld, false);
        writeField(trail, offsets::Actor::Owner, owner);
        trailerStep(trail, kPhysicsDt);
        EXPECT_FLOAT_EQ(location(trail).X, 100.0f);
        EXPECT_FLOAT_EQ(location(trail).Y, y);
        EXPECT_EQ(rotation(trail).Pitch, c.pitch);
        EXPECT_EQ(rotation(trail).Yaw, c.yaw);
        EXPECT_EQ(rotation(trail).Roll, 0);
    }
}

} // namespace
} // namespace vc
