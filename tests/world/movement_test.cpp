#include "tests/world/movement_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vc {
namespace {

using Lines = std::vector<std::string>;

class Movement : public test::MoveWorld {};

TEST_F(Movement, BlockedMoveStopsTwoUnitsShort) {
    UObject* a = pawn({0, 0, 0});
    const Vector delta{600, 0, 0};
    TraceHit probe;
    ASSERT_TRUE(world.singleLineCheck(probe, {0, 0, 0}, {602, 0, 0}, {20, 20, 40}, nullptr, 0x86));
    TraceHit hit;
    EXPECT_TRUE(world.moveActor(a, delta, turned(a), hit));
    EXPECT_EQ(hit.actor, world.levelInfo);
    EXPECT_NEAR(where(a).X, 602 * probe.time - 2, 1e-3);
    EXPECT_NEAR(hit.time, (602 * probe.time - 2) / 600, 1e-6);
    EXPECT_NEAR(probe.location.X - where(a).X, 2, 1e-3);

    // Within 2 units of the wall: no move at all.
    UObject* b = pawn({479, 100, 0});
    TraceHit again;
    EXPECT_FALSE(world.moveActor(b, {5, 0, 0}, turned(b), again));
    EXPECT_EQ(again.time, 0.0f);
    EXPECT_EQ(again.actor, world.levelInfo);
    EXPECT_EQ(where(b).X, 479);
}

TEST_F(Movement, ForceMoveAndTestMoves) {
    UObject* a = pawn({0, 0, 0});
    UObject* b = pawn({200, 0, 0});
    UObject* toucher = touchRecorder({100, 0, 0});
    const std::vector<std::pair<UObject*, std::string>> names{{a, "a"}, {b, "b"}, {toucher, "t"}};

    // The room becomes a zone of its own after a's region was taken.
    UObject* zone = map->addActor("EngineTest.TestZone");
    map->setZoneActor(0, zone);

    // A trial: through the toucher, stopped by b, silent, the zone refreshed.
    TraceHit hit;
    EXPECT_TRUE(world.moveActor(a, {200, 0, 0}, turned(a), hit, true));
    EXPECT_EQ(hit.actor, b);
    EXPECT_NEAR(where(a).X, 157.8, 0.01);
    EXPECT_TRUE(test::recordedEvents().empty());
    EXPECT_EQ(readField<PointRegion>(a, offsets::Actor::Region).zone, zone);
    EXPECT_EQ(touching(a, 3), nullptr);
    UObject* close = pawn({159, 300, 0});
    pawn({200, 300, 0});
    TraceHit closeHit;
    EXPECT_FALSE(world.moveActor(close, {10, 0, 0}, turned(close), closeHit, true));
    EXPECT_TRUE(test::recordedEvents().empty());

    // Forced: the whole delta, bumps on b first, the touch still begins.
    const float from = where(a).X;
    EXPECT_TRUE(world.moveActor(a, {50, 0, 0}, turned(a), hit, false, false, false, true));
    EXPECT_EQ(where(a).X, from + 50);
    EXPECT_EQ(hit.actor, b);
    EXPECT_EQ(eventLines(names), (Lines{"Bump:b>a", "Bump:a>b"}));
}

TEST_F(Movement, TurningWithoutRidersMakesNoQuery) {
    UObject* a = pawn({0, 0, 0});
    const uint32_t queries = world.collisionHash.queryCount();
    TraceHit hit;
    EXPECT_TRUE(world.moveActor(a, {}, Rotator{0, 1000, 0}, hit));
    EXPECT_EQ(turned(a).Yaw, 1000);
    EXPECT_EQ(world.collisionHash.queryCount(), queries);
    EXPECT_TRUE(world.moveActor(a, {}, Rotator{0, 1000, 0}, hit));

    // Static or immovable actors do not move.
    writeBoolField(a, offsets::Actor::bMovable, false);
    EXPECT_FALSE(world.moveActor(a, {10, 0, 0}, turned(a), hit));
    EXPECT_EQ(where(a).X, 0);
}

TEST_F(Movement, MoverCarriesRidersAndTurnsTheirView) {
    UObject* lift = mover({0, 0, 0}, {100, 100, 16});
    UObject* rider = pawn({50, 0, 57});
    setBase(rider, lift, false);
    writeField(rider, offsets::Pawn::ViewRotation, Rotator{100, 200, 0});
    test::recordedEvents().clear();

    TraceHit hit;
    // The mover goes through the wall: it never traces.
    EXPECT_TRUE(world.moveActor(lift, {0, 0, 100}, Rotator{0, 16384, 0}, hit));
    EXPECT_EQ(where(lift).Z, 100);
    const Vector at = where(rider);
    EXPECT_NEAR(at.X, 0, 1e-3);
    EXPECT_NEAR(at.Y, 50, 1e-3);
    EXPECT_NEAR(at.Z, 157, 1e-3);
    EXPECT_EQ(turned(rider).Yaw, 16384);
    EXPECT_EQ(readField<Rotator>(rider, offsets::Pawn::ViewRotation).Yaw, 200 + 16384);

    // Pitch and roll move nobody.
    EXPECT_TRUE(world.moveActor(lift, {}, Rotator{4000, 16384, 2000}, hit));
    EXPECT_NEAR(where(rider).X, 0, 1e-3);
    EXPECT_NEAR(where(rider).Y, 50, 1e-3);
    EXPECT_EQ(turned(rider).Yaw, 16384);

    // Through the wall from far away.
    EXPECT_TRUE(world.moveActor(lift, {700, 0, -100}, turned(lift), hit));
    EXPECT_EQ(where(lift).X, 700);
}

TEST_F(Movement, MoverStoppedOnlyByAVeto) {
    UObject* lift = mover({0, 0, 0}, {16, 50, 50});
    UObject* rider = pawn({0, 0, 200});
    setBase(rider, lift, false);
    // Against the wall, so the push cannot free it.
    UObject* victim = pawn({470, 0, 0});
    writeBoolField(victim, offsets::Actor::bCollideWorld, true);
    TraceHit hit;
    ASSERT_TRUE(world.moveActor(lift, {400, 0, 0}, turned(lift), hit));
    test::recordedEvents().clear();
    writeBoolField(lift, lift->objectClass->propertyOffset("bVetoEncroach"), true);
    EXPECT_FALSE(world.moveActor(lift, {50, 0, 0}, turned(lift), hit));
    EXPECT_EQ(where(lift).X, 400);
    // The rider was carried before the veto.
    EXPECT_EQ(where(rider).X, 450);
    const std::vector<std::pair<UObject*, std::string>> names{{lift, "m"}, {victim, "v"}, {rider, "r"}};
    // The victim, pushed against the wall, was moved back into the mover.
    EXPECT_EQ(eventLines(names), (Lines{"Bump:m>v", "Bump:v>m", "EncroachingOn:m>v"}));
}

// The options that pass over hits: which actors still stop a move.
TEST_F(Movement, IgnorePawnsAndCarriedPassOverTheNamedHits) {
    struct Case {
        const char* what;
        const char* cls;
        bool isStatic;
        bool ignorePawns;
        bool carried;
        bool baseIsBlocker;
        bool blocked;
    };
    const Case cases[] = {
        {"pawn", "EngineTest.MoveTestPawn", false, false, false, false, true},
        {"pawn, ignorePawns", "EngineTest.MoveTestPawn", false, true, false, false, false},
        {"decoration, ignorePawns", "EngineTest.MoveTestDecoration", false, true, false, false, false},
        {"static decoration, ignorePawns", "EngineTest.MoveTestDecoration", true, true, false, false, true},
        {"base, carried", "EngineTest.MoveTestDecoration", false, false, true, true, false},
        {"base, not carried", "EngineTest.MoveTestDecoration", false, false, false, true, true},
    };
    float y = -800;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        y += 200;
        UObject* a = pawn({0, y, 0});
        UObject* blocker = add(c.cls, {100, y, 0});
        writeBoolField(blocker, offsets::Actor::bStatic, c.isStatic);
        if (c.baseIsBlocker) setBase(a, blocker, false);
        TraceHit hit;
        world.moveActor(a, {100, 0, 0}, turned(a), hit, false, c.ignorePawns, c.carried);
        EXPECT_EQ(hit.actor == blocker, c.blocked);
        EXPECT_EQ(where(a).X < 60, c.blocked);
    }
    // An actor standing on the moving one never stops it.
    UObject* a = pawn({0, 900, 0});
    UObject* rider = add("EngineTest.MoveTestDecoration", {100, 900, 0});
    writeBoolField(rider, offsets::Actor::bMovable, false);
    setBase(rider, a, false);
    TraceHit hit;
    world.moveActor(a, {100, 0, 0}, turned(a), hit);
    EXPECT_EQ(hit.actor, nullptr);
}

TEST_F(Movement, TouchesBeginOnlyBeforeTheStop) {
    UObject* a = pawn({0, 0, 0});
    UObject* near = touchRecorder({100, 0, 0});
    UObject* blocker = pawn({200, 0, 0});
    UObject* far = touchRecorder({300, 0, 0});
    const std::vector<std::pair<UObject*, std::string>> names{
        {a, "a"}, {near, "n"}, {blocker, "b"}, {far, "f"}};
    TraceHit hit;
    EXPECT_TRUE(world.moveActor(a, {400, 0, 0}, turned(a), hit));
    EXPECT_EQ(hit.actor, blocker);
    // The touch with `near` ended again: a has passed it.
    EXPECT_EQ(eventLines(names),
              (Lines{"Bump:b>a", "Bump:a>b", "Touch:a>n", "Touch:n>a", "UnTouch:a>n", "UnTouch:n>a"}));

    // A touch that still overlaps stays.
    test::recordedEvents().clear();
    beginTouchBoth(a, blocker);
    UObject* onTop = add("EngineTest.TestRecorder", {where(a).X, 0, 10});
    beginTouchBoth(a, onTop);
    test::recordedEvents().clear();
    EXPECT_TRUE(world.moveActor(a, {0, 0, 5}, turned(a), hit));
    EXPECT_EQ(eventLines(names), (Lines{"UnTouch:a>b", "UnTouch:b>a"}));
}

TEST_F(Movement, MoveSmoothSlidesAlongACrease) {
    // A corner of the room: walls at x 1000 and y 1000.
    UObject* a = pawn({900, 900, 0});
    const std::vector<std::pair<UObject*, std::string>> names{{a, "a"}};
    EXPECT_TRUE(world.moveSmooth(a, {300, 100, 60}));
    const Vector at = where(a);
    EXPECT_LE(at.X, 980);
    EXPECT_LE(at.Y, 980);
    // The crease is vertical: the rest of the move goes up along it.
    EXPECT_GT(at.Z, 45);
    ASSERT_EQ(test::recordedEvents().size(), 1u);
    EXPECT_EQ(test::recordedEvents()[0].name, "HitWall");
    EXPECT_EQ(test::recordedEvents()[0].other, world.levelInfo);

    // A move that is not blocked does not slide.
    test::recordedEvents().clear();
    EXPECT_TRUE(world.moveSmooth(a, {-100, 0, 0}));
    EXPECT_NEAR(where(a).X, at.X - 100, 1e-3);
    EXPECT_TRUE(test::recordedEvents().empty());
}

TEST_F(Movement, MoverPushesWhatItRunsInto) {
    UObject* door = mover({0, 0, 0}, {16, 50, 50});
    UObject* free = pawn({60, 0, 0});
    UObject* stuck = pawn({470, 0, 0});
    UObject* door2 = mover({400, 0, 0}, {16, 50, 50});
    const std::vector<std::pair<UObject*, std::string>> names{
        {door, "m"}, {door2, "m2"}, {free, "p"}, {stuck, "s"}};

    TraceHit hit;
    EXPECT_TRUE(world.moveActor(door, {40, 0, 0}, turned(door), hit));
    EXPECT_NEAR(where(free).X, 100, 1e-3);
    EXPECT_EQ(eventLines(names), (Lines{"EncroachingOn:m>p", "EncroachedBy:p>m"}));

    // Pressed against the wall it cannot get free and goes back.
    test::recordedEvents().clear();
    EXPECT_TRUE(world.moveActor(door2, {50, 0, 0}, turned(door2), hit));
    // Pushed towards the wall, then back as far as the mover lets it.
    EXPECT_LT(where(stuck).X, 477);
    EXPECT_EQ(where(door2).X, 450);
    EXPECT_EQ(eventLines(names),
              (Lines{"Bump:m2>s", "Bump:s>m2", "EncroachingOn:m2>s", "EncroachedBy:s>m2"}));
}

TEST_F(Movement, EncroachmentTellsTheBlockedAndTouchesTheOthers) {
    UObject* a = pawn({0, 0, 0});
    UObject* blocked = pawn({30, 0, 0});
    UObject* toucher = touchRecorder({0, 30, 0});
    UObject* old = add("EngineTest.TestRecorder", {300, 0, 0});
    writeField(a, offsets::Actor::Touching, old, 0);
    writeField(old, offsets::Actor::Touching, a, 0);
    const std::vector<std::pair<UObject*, std::string>> names{
        {a, "a"}, {blocked, "b"}, {toucher, "t"}, {old, "o"}};

    EXPECT_FALSE(world.checkEncroachment(a, {0, 0, 0}, false));
    EXPECT_EQ(eventLines(names), (Lines{"EncroachedBy:b>a"}));
    test::recordedEvents().clear();
    EXPECT_FALSE(world.checkEncroachment(a, {0, 0, 0}, true));
    EXPECT_EQ(eventLines(names),
              (Lines{"UnTouch:a>o", "UnTouch:o>a", "EncroachedBy:b>a", "Touch:a>t", "Touch:t>a"}));

    // Nothing collides: nothing encroaches.
    UObject* ghost = add("EngineTest.TestRecorder", {0, 0, 0});
    test::recordedEvents().clear();
    EXPECT_FALSE(world.checkEncroachment(ghost, {30, 0, 0}, true));
    EXPECT_TRUE(test::recordedEvents().empty());
}

TEST_F(Movement, FindSpot) {
    Vector at{550, 0, 0};
    EXPECT_FALSE(world.findSpot({}, at, false, false));
    EXPECT_EQ(at.X, 550);
    at = {0, 0, 0};
    EXPECT_TRUE(world.findSpot({}, at, false, false));

    // Half inside the wall at x 500: pushed out to the -x side.
    at = {490, 0, 0};
    EXPECT_TRUE(world.findSpot({20, 20, 40}, at, false, false));
    EXPECT_LE(at.X, 480);
    EXPECT_GT(at.X, 470);
    EXPECT_EQ(at.Y, 0);
    TraceHit probe;
    EXPECT_FALSE(world.pointCheck(probe, at, {20, 20, 40}, nullptr, false));

    // checkFirst takes a free spot as it is.
    at = {0, 0, 0};
    EXPECT_TRUE(world.findSpot({20, 20, 40}, at, false, true));
    EXPECT_EQ(at.X, 0);

    // Deep inside the wall the nudges wander far beyond sqrt(1.5) extents.
    at = {550, 0, 0};
    EXPECT_FALSE(world.findSpot({10, 10, 10}, at, false, false));
    EXPECT_EQ(at.X, 550);
}

// A NaN or infinite place or extent is no free spot, and the location stays.
TEST_F(Movement, FindSpotRefusesNonFiniteInput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        Vector extent;
        Vector at;
    };
    const Case cases[] = {
        {{20, 20, 40}, {nan, 0, 0}},    {{20, 20, 40}, {0, inf, 0}},  {{0, 0, 0}, {0, 0, nan}},
        {{nan, nan, nan}, {490, 0, 0}}, {{20, nan, 40}, {490, 0, 0}}, {{20, 20, inf}, {490, 0, 0}},
    };
    for (const Case& c : cases) {
        Vector at = c.at;
        EXPECT_FALSE(world.findSpot(c.extent, at, true, false));
        EXPECT_EQ(std::memcmp(&at, &c.at, sizeof at), 0);
    }
    // Placing there fails too, also without fitting (noCheck, as the net
    // client places what arrives).
    UObject* a = pawn({0, 0, 0});
    EXPECT_FALSE(world.placeActor(a, {nan, 0, 0}));
    EXPECT_FALSE(world.placeActor(a, {0, inf, 0}, false, true));
    EXPECT_EQ(where(a).X, 0);
    EXPECT_EQ(where(a).Y, 0);
}

TEST_F(Movement, PlaceActor) {
    UObject* zone = map->addActor("EngineTest.TestZone");
    map->setZoneActor(0, zone);
    UObject* a = pawn({0, 0, 0});
    UObject* rider = pawn({0, 0, 100});
    setBase(rider, a, false);
    writeField(a, offsets::Actor::Region, PointRegion{world.levelInfo, -1, 0});
    writeBoolField(a, offsets::Actor::bJustTeleported, false);
    const std::vector<std::pair<UObject*, std::string>> names{{a, "a"}, {rider, "r"}, {zone, "z"}};
    test::recordedEvents().clear();

    EXPECT_TRUE(world.placeActor(a, {-300, 0, 0}, true));
    EXPECT_EQ(where(a).X, -300);
    EXPECT_EQ(readField<UObject*>(rider, offsets::Actor::Base), a);
    EXPECT_FALSE(readBoolField(a, offsets::Actor::bJustTeleported));
    EXPECT_TRUE(test::recordedEvents().empty());
    // The silent refresh still took the new zone.
    EXPECT_EQ(readField<PointRegion>(a, offsets::Actor::Region).zone, zone);

    writeField(a, offsets::Actor::Region, PointRegion{world.levelInfo, -1, 0});
    EXPECT_TRUE(world.placeActor(a, {490, 0, 0}));
    EXPECT_LE(where(a).X, 480);
    const Vector old = readField<Vector>(a, offsets::Actor::OldLocation);
    EXPECT_EQ(old.X, where(a).X);
    EXPECT_EQ(readField<UObject*>(rider, offsets::Actor::Base), nullptr);
    EXPECT_TRUE(readBoolField(a, offsets::Actor::bJustTeleported));
    EXPECT_EQ(eventLines(names), (Lines{"BaseChange:r>-", "ZoneChange:a>z", "ActorEntered:z>a"}));

    // No room, or not movable: not placed.
    EXPECT_FALSE(world.placeActor(a, {550, 0, 0}));
    writeBoolField(a, offsets::Actor::bMovable, false);
    EXPECT_FALSE(world.placeActor(a, {0, 0, 0}));
}

// A rider's event that destroys the mover and spawns actors mid-carry: the
// carry walks its own copy of the list, the next rider has lost its base and
// stays, and the move ends false.
TEST_F(Movement, RiderEventDestroysTheMoverMidCarry) {
    UObject* lift = mover({0, 0, 0}, {100, 100, 16});
    UObject* first = pawn({50, 0, 57});
    UObject* second = pawn({-50, 0, 57});
    setBase(first, lift, false);
    setBase(second, lift, false);
    // The room becomes a zone after the riders took theirs: the first carry
    // raises ZoneChange.
    map->setZoneActor(0, map->addActor("EngineTest.TestZone"));
    UClass* recorder = objects::findClass("EngineTest.TestRecorder");
    test::onRecordedEvent() = [&](const test::RecordedEvent& event) {
        if (event.name != "ZoneChange" || event.on != first) return;
        world.destroyActor(lift);
        for (int i = 0; i < 40; ++i)
            world.spawnActor(recorder, nullptr, Name(), {}, {}, nullptr, true);
    };
    TraceHit hit;
    EXPECT_FALSE(world.moveActor(lift, {0, 0, 100}, turned(lift), hit));
    test::onRecordedEvent() = nullptr;
    EXPECT_EQ(where(first).Z, 157);
    EXPECT_EQ(where(second).Z, 57);
    EXPECT_EQ(readField<UObject*>(second, offsets::Actor::Base), nullptr);
    EXPECT_EQ(world.carryDepth, 0);
}

// Two actors whose Base was written to point at each other.
TEST_F(Movement, BaseCycleCarriesAtMost64Deep) {
    UObject* a = add("EngineTest.TestRecorder", {0, 0, 0});
    UObject* b = add("EngineTest.TestRecorder", {0, 100, 0});
    writeField(a, offsets::Actor::Base, b);
    writeField(b, offsets::Actor::Base, a);
    writeField<uint8_t>(a, offsets::Actor::StandingCount, 1);
    writeField<uint8_t>(b, offsets::Actor::StandingCount, 1);
    TraceHit hit;
    EXPECT_TRUE(world.moveActor(a, {10, 0, 0}, turned(a), hit));
    EXPECT_EQ(world.carryDepth, 0);
    // The top move and 64 nested carries, alternating.
    EXPECT_EQ(where(a).X, 330);
    EXPECT_EQ(where(b).X, 320);
}

// A delta too long for a float's squared length, or not finite at all, must
// neither put the actor at NaN nor carry it through the wall.
TEST_F(Movement, HugeAndNonFiniteDeltas) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float x : {1e30f, 3e38f, inf, -inf, nan}) {
        SCOPED_TRACE(x);
        UObject* a = pawn({0, 0, 0});
        TraceHit hit;
        const bool moved = world.moveActor(a, {x, 0, 0}, turned(a), hit);
        const Vector at = where(a);
        EXPECT_TRUE(std::isfinite(at.X) && std::isfinite(at.Y) && std::isfinite(at.Z));
        EXPECT_FALSE(std::isnan(hit.time));
        EXPECT_LT(std::fabs(at.X), 480.0f);
        if (!std::isfinite(x)) {
            EXPECT_FALSE(moved);
            EXPECT_EQ(at.X, 0.0f);
        }
    }
}

} // namespace
} // namespace vc
