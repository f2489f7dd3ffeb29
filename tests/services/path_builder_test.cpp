#include "editor/services/path_builder.h"

#include "engine/core/class.h"
#include "engine/world/world.h"
#include "tests/fixtures/event_recorder.h"
#include "tests/services/path_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace vc {
namespace {

namespace N = offsets::NavigationPoint;
namespace Act = offsets::Actor;

class PathBuilderTest : public test::PathFixture {};

// ---- Adding reach specs ----

// Specs are made in this order: start -> fresh point for each of `fromStart`,
// fresh point -> end for each of `toEnd`, then the new spec start -> end.
// Expected lists name specs by index; the rest of the 16 slots must be -1.
struct AddCase {
    const char* name;
    std::vector<int32_t> fromStart;
    std::vector<int32_t> toEnd;
    int32_t distance;
    // Written into the start's Paths slot 0 before the add (0 for none).
    int32_t strayEntry;
    bool added;
    std::vector<int32_t> paths;
    std::vector<int32_t> upstream;
};

std::vector<int32_t> hundredsTo1600() {
    std::vector<int32_t> d;
    for (int32_t i = 1; i <= 16; ++i)
        d.push_back(100 * i);
    return d;
}
std::vector<int32_t> descending(int32_t from, int32_t to) {
    std::vector<int32_t> v;
    for (int32_t i = from; i >= to; --i)
        v.push_back(i);
    return v;
}

TEST_F(PathBuilderTest, AddReachSpecKeepsEachListTheSixteenShortestLongestFirst) {
    std::vector<int32_t> fullShorter = descending(14, 1);
    fullShorter.push_back(16);
    fullShorter.push_back(0);
    const AddCase cases[] = {
        {"17th as long as all 16 changes nothing", hundredsTo1600(), {}, 1600, 0, false, descending(15, 0), {}},
        {"shorter one drops slot 0 from Paths only", hundredsTo1600(), {}, 150, 0, true, fullShorter, {16}},
        {"equal distances: the later stands first", {300}, {300}, 300, 0, true, {2, 0}, {2, 1}},
        {"as long as all 16 arrivals: not upstream", {}, hundredsTo1600(), 1600, 0, true, {16}, descending(15, 0)},
        {"not full: entries from the slot move up", {500, 300, 100}, {}, 200, 0, true, {0, 1, 3, 2}, {3}},
        {"an entry naming no spec ends the list", {}, {}, 100, 99, true, {0}, {0}},
    };
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.name);
        level()->reachSpecs.clear();
        UObject* start = node({0, 0, 40});
        UObject* end = node({500, 0, 40});
        PathBuilder builder(level(), PathBuilder::Needs::World);
        ASSERT_TRUE(builder.ready());
        for (int32_t d : c.fromStart) {
            UObject* other = node({0, 300, 40});
            builder.addReachSpec(start, other, ReachSpec{d, start, other, 50, 50, 1, 0});
        }
        for (int32_t d : c.toEnd) {
            UObject* other = node({0, -300, 40});
            builder.addReachSpec(other, end, ReachSpec{d, other, end, 50, 50, 1, 0});
        }
        if (c.strayEntry) writeField(start, N::Paths, c.strayEntry, 0);
        const size_t before = level()->reachSpecs.size();
        const auto pathsBefore = slots(start, N::Paths);
        const auto upstreamBefore = slots(end, N::upstreamPaths);
        builder.addReachSpec(start, end, ReachSpec{c.distance, start, end, 50, 50, 1, 0});
        EXPECT_EQ(level()->reachSpecs.size(), before + (c.added ? 1 : 0));
        if (!c.added) {
            EXPECT_EQ(slots(start, N::Paths), pathsBefore);
            EXPECT_EQ(slots(end, N::upstreamPaths), upstreamBefore);
        }
        std::array<int32_t, kPathSlots> paths, upstream;
        paths.fill(-1);
        upstream.fill(-1);
        std::copy(c.paths.begin(), c.paths.end(), paths.begin());
        std::copy(c.upstream.begin(), c.upstream.end(), upstream.begin());
        EXPECT_EQ(slots(start, N::Paths), paths);
        EXPECT_EQ(slots(end, N::upstreamPaths), upstream);
    }
}

// ---- Path node walks ----

TEST_F(PathBuilderTest, PathNodeWalksTouchOnlyLivePathNodes) {
    std::vector<UObject*> nodes = {node({0, 0, 40}), node({100, 0, 40}), node({200, 0, 40}, "EngineTest.TestPath")};
    UObject* teleporter = node({300, 0, 40}, "Engine.Teleporter");
    UObject* dead = node({400, 0, 40});
    dead->pendingKill = true;
    writeField<uint8_t>(teleporter, Act::DrawType, 7);
    const std::vector<UObject*> before = level()->actors;

    EXPECT_EQ(showPathNodes(level()), 3);
    for (UObject* n : nodes)
        EXPECT_EQ(readField<uint8_t>(n, Act::DrawType), 1);
    EXPECT_EQ(readField<uint8_t>(teleporter, Act::DrawType), 7);
    EXPECT_EQ(hidePathNodes(level()), 3);
    for (UObject* n : nodes)
        EXPECT_EQ(readField<uint8_t>(n, Act::DrawType), 0);
    EXPECT_EQ(level()->actors, before);

    EXPECT_EQ(removePathNodes(level()), 3);
    for (UObject* n : nodes) {
        EXPECT_FALSE(listed(n));
        EXPECT_TRUE(n->pendingKill);
    }
    EXPECT_TRUE(listed(teleporter));
    EXPECT_TRUE(listed(dead));
    EXPECT_EQ(showPathNodes(level()), 0);

    EXPECT_EQ(showPathNodes(nullptr), 0);
    EXPECT_EQ(hidePathNodes(nullptr), 0);
    EXPECT_EQ(removePathNodes(nullptr), 0);
}

// ---- Workspace ----

TEST_F(PathBuilderTest, WorkspaceRestoresTheCurrentWorldAndRemovesTheLatestScout) {
    World outer;
    UObject* first = addActor("Engine.Scout");
    UObject* second = addActor("Engine.Scout");
    {
        PathBuilder builder(level(), PathBuilder::Needs::Scout);
        ASSERT_TRUE(builder.ready());
        EXPECT_EQ(currentWorld(), builder.world.get());
        EXPECT_EQ(builder.scout, second);
        EXPECT_TRUE(readBoolField(second, Act::bCollideWorld));
        EXPECT_TRUE(builder.probes.empty());
    }
    EXPECT_EQ(currentWorld(), &outer);
    EXPECT_TRUE(second->pendingKill);
    EXPECT_FALSE(listed(second));
    EXPECT_FALSE(first->pendingKill);
    EXPECT_TRUE(listed(first));

    // A made scout goes too, and the path build's table is 3000 records.
    const size_t count = level()->actors.size();
    std::erase(level()->actors, first);
    {
        PathBuilder builder(level(), PathBuilder::Needs::ScoutAndProbes);
        ASSERT_NE(builder.scout, nullptr);
        EXPECT_NE(builder.scout, first);
        EXPECT_EQ(builder.probes.size(), 3000u);
        EXPECT_EQ(builder.probeCount, 0);
    }
    EXPECT_EQ(level()->actors.size(), count - 1);
    EXPECT_TRUE(actorsOf("Engine.Scout").empty());
    EXPECT_EQ(currentWorld(), &outer);
}

TEST_F(PathBuilderTest, EmptyOrHeadlessLevelsGetNoWorkspace) {
    PathBuilder none(nullptr, PathBuilder::Needs::Scout);
    EXPECT_FALSE(none.ready());
    EXPECT_EQ(none.world, nullptr);
    level()->actors[0] = nullptr;
    PathBuilder headless(level(), PathBuilder::Needs::Scout);
    EXPECT_FALSE(headless.ready());
    EXPECT_EQ(currentWorld(), nullptr);
}

TEST_F(PathBuilderTest, BuilderActorsAreListedWithoutEvents) {
    test::recordEventsOf({"TestRecorder"});
    PathBuilder builder(level(), PathBuilder::Needs::World);
    ASSERT_TRUE(builder.ready());
    const Vector at{100, 200, 300};
    const uint32_t generation = builder.actorListGeneration;
    UObject* actor = builder.spawnBuilderActor(objects::findClass("EngineTest.TestRecorder"), at);
    ASSERT_NE(actor, nullptr);
    EXPECT_EQ(actor->objectFlags, 0x70001u);
    EXPECT_TRUE(actor->loaded);
    EXPECT_EQ(actor->outer, level()->outermost());
    EXPECT_EQ(readField<Name>(actor, Act::Tag), Name("TestRecorder"));
    EXPECT_EQ(readField<UObject*>(actor, Act::Level), level()->actors[0]);
    EXPECT_EQ(readField<UObject*>(actor, Act::XLevel), static_cast<UObject*>(level()));
    const Vector location = readField<Vector>(actor, Act::Location);
    const Vector old = readField<Vector>(actor, Act::OldLocation);
    EXPECT_EQ(location.X, at.X);
    EXPECT_EQ(location.Z, at.Z);
    EXPECT_EQ(old.Y, at.Y);
    const auto region = readField<PointRegion>(actor, Act::Region);
    EXPECT_EQ(region.zone, level()->actors[0]);
    EXPECT_EQ(region.leaf, -1);
    EXPECT_EQ(region.zoneNumber, 0);
    EXPECT_EQ(level()->actors.back(), actor);
    EXPECT_EQ(builder.world->actors.back(), actor);
    EXPECT_EQ(builder.actorListGeneration, generation + 1);
    EXPECT_TRUE(test::recordedEvents().empty());

    UObject* pawn = builder.spawnBuilderActor(PathBuilder::findClass("Scout"), at);
    ASSERT_NE(pawn, nullptr);
    for (int64_t offset : {offsets::Pawn::FootRegion, offsets::Pawn::HeadRegion}) {
        const auto r = readField<PointRegion>(pawn, offset);
        EXPECT_EQ(r.zone, level()->actors[0]);
        EXPECT_EQ(r.leaf, -1);
    }

    builder.destroyActor(actor);
    builder.destroyActor(nullptr);
    EXPECT_TRUE(actor->pendingKill);
    EXPECT_FALSE(listed(actor));
    EXPECT_EQ(std::count(builder.world->actors.begin(), builder.world->actors.end(), actor), 0);
    EXPECT_EQ(builder.actorListGeneration, generation + 3);
    EXPECT_TRUE(test::recordedEvents().empty());
    EXPECT_EQ(builder.spawnBuilderActor(nullptr, at), nullptr);
}

// ---- Probe table ----

TEST_F(PathBuilderTest, AddProbeAppendsThenDisplacesAPlainProbeOrTheLast) {
    PathBuilder builder(level(), PathBuilder::Needs::World);
    ASSERT_TRUE(builder.ready());
    EXPECT_EQ(builder.addProbe({1, 2, 3}, {1, 0, 0}, 0, 0x12), 0);
    EXPECT_EQ(builder.addProbe({4, 5, 6}, {0, 1, 0}, 0, 0x08), 1);
    EXPECT_EQ(builder.probeCount, 2);
    EXPECT_EQ(builder.probes[1].flags, 0x08);
    EXPECT_EQ(builder.probes[1].weight, 1.0f);

    auto fill = [&](bool withPlain) {
        builder.probeCount = PathBuilder::kProbeLimit;
        for (int32_t i = 0; i < builder.probeCount; ++i)
            builder.probes[size_t(i)] = {{float(i), 0, 0}, {}, 0x10, 0.0f, 3.0f};
        if (withPlain) builder.probes[5].flags = 0x01;
        builder.probes[2998] = {{7, 7, 7}, {0, 0, 1}, 0x38, 9.0f, 4.0f};
    };
    fill(true);
    EXPECT_EQ(builder.addProbe({50, 60, 70}, {1, 0, 0}, 0x08, 0x02), 2998);
    EXPECT_EQ(builder.probeCount, 2999);
    EXPECT_EQ(builder.probes[5].Location.X, 7.0f);
    EXPECT_EQ(builder.probes[5].flags, 0x38);
    EXPECT_EQ(builder.probes[2998].Location.Y, 60.0f);
    EXPECT_EQ(builder.probes[2998].flags, 0x32);
    EXPECT_EQ(builder.probes[2998].weight, 1.0f);
    EXPECT_EQ(builder.probes[2998].budget, 9.0f);

    fill(false);
    EXPECT_EQ(builder.addProbe({50, 60, 70}, {1, 0, 0}, 0x30, 0x01), 2998);
    EXPECT_EQ(builder.probes[5].Location.X, 5.0f);
    EXPECT_EQ(builder.probes[2998].flags, 0x09);
    EXPECT_EQ(builder.probes[2998].Location.Z, 70.0f);
}

// ---- Scout motions ----

TEST_F(PathBuilderTest, DropLandsOnARampSlidesOffASlopeAndFailsOverAPit) {
    struct Drop {
        const char* name;
        std::vector<test::SolidBlock> blocks;
        float floorZ;
        Vector from;
        bool lands;
    };
    const float slope50 = 500.0f * std::tan(50.0f * 3.14159265f / 180.0f);
    const Drop drops[] = {
        {"45 degree ramp", {test::rampBlock({-500, -500, 0}, {500, 500, 1000})}, 0, {0, 0, 700}, true},
        {"50 degree slope", {test::rampBlock({-500, -500, 0}, {0, 500, slope50})}, 0, {-250, 0, 700}, true},
        {"pit",
         {test::boxBlock({-2047, -2047, -3000}, {-200, 2047, 0}), test::boxBlock({200, -2047, -3000}, {2047, 2047, 0}),
          test::boxBlock({-200, -2047, -3000}, {200, -200, 0}), test::boxBlock({-200, 200, -3000}, {200, 2047, 0})},
         -3000,
         {0, 0, 100},
         false},
    };
    for (const Drop& drop : drops) {
        SCOPED_TRACE(drop.name);
        map->setModel(test::roomWithBlocks({-2048, -2048, drop.floorZ}, {2048, 2048, 2048}, 32, drop.blocks));
        PathBuilder builder(level(), PathBuilder::Needs::Scout);
        ASSERT_TRUE(builder.ready());
        ASSERT_TRUE(builder.motions().place(builder.scout, drop.from, false, true));
        EXPECT_EQ(builder.dropToFloor(), drop.lands);
        const Vector at = readField<Vector>(builder.scout, Act::Location);
        if (std::string_view(drop.name) == "45 degree ramp") {
            EXPECT_GT(at.Z, 500.0f);
            EXPECT_LT(at.Z, 560.0f);
        } else if (std::string_view(drop.name) == "50 degree slope") {
            // Slid down the slope onto the floor beyond its foot.
            EXPECT_LT(at.X, -480.0f);
            EXPECT_LT(at.Z, 40.0f);
        } else {
            EXPECT_NEAR(at.Z, 100.0f - 50 * 50.0f, 5.0f);
        }
    }
}

TEST(PathBuilderSlide, AdjustSlideFollowsTheSurfaceOrTheCrease) {
    const Vector down{0, 0, -1};
    Vector move{3, 4, -5};
    PathBuilder::adjustSlide(down, move, {0, 0, 1}, {0, 0, -1}, 0.25f);
    EXPECT_EQ(move.X, 0.0f);
    EXPECT_EQ(move.Y, 0.0f);
    EXPECT_EQ(move.Z, 0.0f);

    // Same-facing normals: V projected on the plane and scaled by 1 - t.
    move = {10, 0, -10};
    PathBuilder::adjustSlide({1, 0, 0}, move, {0, 0, 1}, {0, 0, 1}, 0.5f);
    EXPECT_FLOAT_EQ(move.X, 5.0f);
    EXPECT_FLOAT_EQ(move.Z, 0.0f);
    // ... and zeroed when it no longer goes the wanted way.
    move = {10, 0, -10};
    PathBuilder::adjustSlide({-1, 0, 0}, move, {0, 0, 1}, {0, 0, 1}, 0.5f);
    EXPECT_EQ(move.X, 0.0f);

    // Facing walls: along the crease, turned to the wanted side.
    move = {0, 5, -8};
    PathBuilder::adjustSlide({0, 1, 0}, move, {0.8f, 0, 0.6f}, {-0.8f, 0, 0.6f}, 0.0f);
    EXPECT_NEAR(move.Y, 5.0f, 1e-5f);
    EXPECT_NEAR(move.Z, 0.0f, 1e-5f);
    move = {0, 6, -8};
    PathBuilder::adjustSlide({0, -1, 0}, move, {1, 0, 0}, {-0.6f, 0, 0.8f}, 0.5f);
    EXPECT_NEAR(move.Y, -3.0f, 1e-5f);
    EXPECT_NEAR(move.X, 0.0f, 1e-5f);
}

TEST_F(PathBuilderTest, ReachableBothWaysPutsTheScoutBack) {
    useFloor({test::boxBlock({-16, -2047, 0}, {16, 2047, 1024})});
    PathBuilder builder(level(), PathBuilder::Needs::Scout);
    ASSERT_TRUE(builder.ready());
    const Vector home{-600, 600, 10};
    ASSERT_TRUE(builder.motions().place(builder.scout, home, false, true));
    const Vector placed = readField<Vector>(builder.scout, Act::Location);
    writeField<uint8_t>(builder.scout, Act::Physics, 0);
    const float radius = readField<float>(builder.scout, Act::CollisionRadius);
    struct Pair {
        Vector a, b;
        bool reached;
    };
    const Pair pairs[] = {{{-400, 0, 12}, {-100, 100, 12}, true}, {{-400, 0, 12}, {400, 0, 12}, false}};
    for (const Pair& pair : pairs) {
        EXPECT_EQ(builder.reachableBothWays(pair.a, pair.b), pair.reached);
        const Vector at = readField<Vector>(builder.scout, Act::Location);
        EXPECT_EQ(at.X, placed.X);
        EXPECT_EQ(at.Y, placed.Y);
        EXPECT_EQ(at.Z, placed.Z);
        EXPECT_EQ(readField<float>(builder.scout, Act::CollisionRadius), radius);
        EXPECT_EQ(readField<uint8_t>(builder.scout, Act::Physics), 1);
    }
}

// A scripted stand-in for the world: answers from a table and notes each call.
class ScriptedMotions : public ScoutMotions {
public:
    std::vector<std::string> calls;
    bool placeAnswer = true;
    int32_t pointAnswer = 1;
    int32_t walkAnswer = 1;

    bool place(UObject*, const Vector& at, bool test, bool noCheck) override {
        calls.push_back("place " + text(at) + (test ? " test" : "") + (noCheck ? " nocheck" : ""));
        return placeAnswer;
    }
    bool move(UObject*, const Vector&, const Rotator&, TraceHit&, bool, bool) override { return true; }
    int32_t walkStep(UObject*, TraceHit&, const Vector&, float) override { return 1; }
    bool trace(TraceHit&, const Vector&, const Vector&, const Vector&, const UObject*, uint32_t) override {
        return false;
    }
    int32_t pointReachable(UObject*, int32_t option, const Vector& at) override {
        calls.push_back("point " + std::to_string(option) + " " + text(at));
        return pointAnswer;
    }
    int32_t walkReachable(UObject*, const Vector& at, float radius) override {
        calls.push_back("walk " + text(at) + " " + std::to_string(int(radius)));
        return walkAnswer;
    }
    bool findPathToward(UObject*, UObject*, UObject*& first) override {
        first = nullptr;
        return false;
    }
    static std::string text(const Vector& v) {
        return std::to_string(int(v.X)) + "," + std::to_string(int(v.Y)) + "," + std::to_string(int(v.Z));
    }
};

TEST_F(PathBuilderTest, ReachableBothWaysAsksThroughTheMotionsInOrder) {
    PathBuilder builder(level(), PathBuilder::Needs::Scout);
    ASSERT_TRUE(builder.ready());
    writeField(builder.scout, Act::Location, Vector{5, 6, 7});
    writeField(builder.scout, Act::CollisionRadius, 30.0f);
    ScriptedMotions scripted;
    builder.useMotions(&scripted);
    struct Script {
        bool place;
        int32_t point, walk;
        bool reached;
        std::vector<std::string> calls;
    };
    const Script scripts[] = {
        {true, 1, 1, true, {"place 1,2,3", "point 0 4,5,6", "place 4,5,6", "walk 1,2,3 15", "place 5,6,7 nocheck"}},
        {true, 1, 0, false, {"place 1,2,3", "point 0 4,5,6", "place 4,5,6", "walk 1,2,3 15", "place 5,6,7 nocheck"}},
        {true, 0, 1, false, {"place 1,2,3", "point 0 4,5,6", "place 5,6,7 nocheck"}},
        {false, 1, 1, false, {"place 1,2,3", "place 5,6,7 nocheck"}},
    };
    for (const Script& script : scripts) {
        scripted.calls.clear();
        scripted.placeAnswer = script.place;
        scripted.pointAnswer = script.point;
        scripted.walkAnswer = script.walk;
        EXPECT_EQ(builder.reachableBothWays({1, 2, 3}, {4, 5, 6}), script.reached);
        EXPECT_EQ(scripted.calls, script.calls);
        EXPECT_EQ(readField<float>(builder.scout, Act::CollisionRadius), 30.0f);
    }
    builder.useMotions(nullptr);
    EXPECT_NE(&builder.motions(), static_cast<ScoutMotions*>(&scripted));
}

} // namespace
} // namespace vc
