#include "editor/services/path_placement.h"

#include "editor/services/path_builder.h"
#include "engine/core/class.h"
#include "engine/world/world.h"
#include "tests/services/path_fixture.h"
#include "tests/services/path_rooms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vc {
namespace {

namespace Act = offsets::Actor;
namespace Paw = offsets::Pawn;
namespace Nav = offsets::NavigationPoint;

constexpr int32_t kExpand = PathBuilder::kToExpand;
constexpr int32_t kCrumb = PathBuilder::kBreadcrumb;
constexpr int32_t kCandidate = PathBuilder::kNodeCandidate;
constexpr int32_t kFromNode = PathBuilder::kFromPathNode;

bool same(const Vector& a, const Vector& b, float tolerance = 1e-3f) {
    return std::fabs(a.X - b.X) <= tolerance && std::fabs(a.Y - b.Y) <= tolerance &&
           std::fabs(a.Z - b.Z) <= tolerance;
}

// The scout's motions as a script: steps by a rule over the count of steps
// so far, traces and the two-way reach by relations, placements recorded.
class ScriptedScout : public ScoutMotions {
public:
    using StepRule = std::function<int32_t(int32_t step, const Vector& delta, Vector& at)>;
    StepRule stepRule = [](int32_t, const Vector&, Vector&) { return 0; };
    std::function<bool(const Vector& from, const Vector& to)> reachRule = [](const Vector&, const Vector&) {
        return true;
    };
    std::function<bool(const Vector& start, const Vector& end, TraceHit& hit)> traceRule =
        [](const Vector&, const Vector&, TraceHit&) { return false; };
    std::function<bool(const Vector& at)> placeRule = [](const Vector&) { return true; };
    // Where every move (a drop) leaves the scout's height.
    float floorZ = 10.0f;
    int32_t steps = 0;
    struct Step {
        Vector from;
        Vector delta;
    };
    std::vector<Step> stepped;
    struct Placed {
        Vector at;
        bool noCheck;
        bool done;
    };
    std::vector<Placed> placed;

    bool place(UObject* actor, const Vector& at, bool, bool noCheck) override {
        const bool done = noCheck || placeRule(at);
        placed.push_back({at, noCheck, done});
        if (done) writeField(actor, Act::Location, at);
        return done;
    }
    bool move(UObject* actor, const Vector&, const Rotator&, TraceHit& hit, bool, bool) override {
        Vector at = readField<Vector>(actor, Act::Location);
        at.Z = floorZ;
        writeField(actor, Act::Location, at);
        hit = TraceHit{};
        hit.time = 0.5f;
        hit.normal = {0, 0, 1};
        return true;
    }
    int32_t walkStep(UObject* pawn, TraceHit&, const Vector& delta, float) override {
        Vector at = readField<Vector>(pawn, Act::Location);
        stepped.push_back({at, delta});
        const int32_t result = stepRule(steps++, delta, at);
        writeField(pawn, Act::Location, at);
        return result;
    }
    bool trace(TraceHit& hit, const Vector& start, const Vector& end, const Vector&, const UObject*,
               uint32_t) override {
        hit = TraceHit{};
        if (traceRule(start, end, hit)) {
            hit.time = 0.5f;
            return true;
        }
        return false;
    }
    int32_t pointReachable(UObject* pawn, int32_t, const Vector& point) override {
        return reachRule(readField<Vector>(pawn, Act::Location), point) ? 1 : 0;
    }
    int32_t walkReachable(UObject* pawn, const Vector& point, float) override {
        return reachRule(readField<Vector>(pawn, Act::Location), point) ? 1 : 0;
    }
    bool findPathToward(UObject*, UObject*, UObject*& first) override {
        first = nullptr;
        return false;
    }
};

// A step rule: the steps named move the scout by their offset and are made;
// every other step is blocked.
ScriptedScout::StepRule scripted(std::vector<std::pair<int32_t, Vector>> moves) {
    return [moves = std::move(moves)](int32_t step, const Vector&, Vector& at) {
        for (const auto& [index, offset] : moves)
            if (index == step) {
                at = {at.X + offset.X, at.Y + offset.Y, at.Z + offset.Z};
                return 1;
            }
        return 0;
    };
}

// Two-way reach only between the listed pairs of points (either order).
std::function<bool(const Vector&, const Vector&)> reachBetween(std::vector<std::pair<Vector, Vector>> pairs) {
    return [pairs = std::move(pairs)](const Vector& from, const Vector& to) {
        for (const auto& [a, b] : pairs)
            if ((same(from, a) && same(to, b)) || (same(from, b) && same(to, a))) return true;
        return false;
    };
}

const Vector kStart{0, 0, 10};

// The builder's walk logic on a scripted scout (radius 115, height 10,
// MaxStepHeight 24) standing at kStart.
class ScriptedPathTest : public test::PathFixture {
public:
    void SetUp() override {
        PathFixture::SetUp();
        useFloor();
        builder = std::make_unique<PathBuilder>(level(), PathBuilder::Needs::ScoutAndProbes);
        ASSERT_TRUE(builder->ready());
        builder->useMotions(&scout);
        builder->setScoutSize(115.0f, 10.0f);
        writeField(builder->scout, Paw::MaxStepHeight, 24.0f);
        writeField(builder->scout, Act::Location, kStart);
    }
    void TearDown() override {
        builder.reset();
        PathFixture::TearDown();
    }
    // An empty table and the scout back at the start.
    void reset() {
        builder->probes.assign(size_t(PathBuilder::kProbeCapacity), PathBuilder::Probe{});
        builder->probeCount = 0;
        builder->counters = {};
        scout.steps = 0;
        scout.placed.clear();
        scout.stepped.clear();
        writeField(builder->scout, Act::Location, kStart);
    }
    int32_t probe(const Vector& at, const Vector& direction, int32_t flags) {
        return builder->addProbe(at, direction, 0, flags);
    }
    const PathBuilder::Probe& probeAt(int32_t index) const { return builder->probes[size_t(index)]; }

    ScriptedScout scout;
    std::unique_ptr<PathBuilder> builder;
};

// ---- Probe-chain reachability ----

TEST_F(ScriptedPathTest, WalkReachableGoesDirectOrThroughCandidatesWithinTheBudget) {
    const Vector a{0, 0, 10}, k{100, 0, 10}, b{200, 0, 10};
    struct Case {
        const char* name;
        bool direct;
        int32_t linkFlags;
        float budget;
        bool reached;
    };
    const Case cases[] = {
        {"direct", true, 0, 0.0f, true},
        {"chain with the budget over J + F", false, kCandidate, 201.0f, true},
        {"chain with the budget at J + F", false, kCandidate, 200.0f, false},
        {"chain one unit short", false, kCandidate, 199.0f, false},
        {"a probe that is no candidate is no link", false, kCrumb | kExpand | kFromNode, 1000.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        const int32_t from = probe(a, {}, 0);
        probe(k, {}, c.linkFlags);
        for (int32_t i = 0; i < builder->probeCount; ++i)
            builder->probes[size_t(i)].budget = c.direct ? 7.0f : 0.0f;
        std::vector<std::pair<Vector, Vector>> pairs{{a, k}, {k, b}};
        if (c.direct) pairs.push_back({a, b});
        scout.reachRule = reachBetween(pairs);
        EXPECT_EQ(builder->walkReachable(from, b, c.budget), c.reached);
        if (c.direct) {
            EXPECT_EQ(probeAt(0).budget, 7.0f);
            EXPECT_EQ(probeAt(1).budget, 7.0f);
        }
    }
}

TEST_F(ScriptedPathTest, WalkReachableNeverEntersItsStartProbeAgain) {
    const Vector a{0, 0, 10}, k{100, 0, 10}, b{200, 0, 10};
    const int32_t from = probe(a, {}, kCandidate);
    probe(k, {}, kCandidate);
    // k is reachable from a, b from neither: the direct test, a -> k, k -> b; no way back into a.
    scout.reachRule = reachBetween({{a, k}});
    EXPECT_FALSE(builder->walkReachable(from, b, 10000.0f));
    EXPECT_EQ(builder->counters.reachTests, 3);
    EXPECT_EQ(probeAt(0).budget, 10000.0f);
    EXPECT_EQ(probeAt(1).budget, 9900.0f);
}

// ---- Wall following ----

TEST_F(ScriptedPathTest, AZeroDirectionTurnsAtTheStartAndLeavesABreadcrumb) {
    builder->followWall({0, 0, 0});
    ASSERT_EQ(builder->probeCount, 1);
    EXPECT_TRUE(same(probeAt(0).Location, kStart));
    EXPECT_EQ(probeAt(0).flags, kCrumb);
    // Four blocked passes of four steps each: 90 degrees a pass, ended at 360.
    EXPECT_EQ(scout.steps, 16);
}

TEST_F(ScriptedPathTest, ASideStepCountsAsAnOpeningOnlyBeyondTenUnits) {
    for (const float side : {10.0f, 10.5f}) {
        SCOPED_TRACE(side);
        reset();
        scout.stepRule = scripted({{0, {0, side, 0}}});
        builder->followWall({1, 0, 0});
        ASSERT_GE(builder->probeCount, 1);
        // No opening: the first pass is blocked at the start; an opening
        // turns there and the first corner comes a pass later, beside it.
        EXPECT_EQ(probeAt(0).Location.Y, side > 10.0f ? side : 0.0f);
        EXPECT_EQ(probeAt(0).flags, kCrumb);
    }
}

TEST_F(ScriptedPathTest, AnOpeningWithTheWayBackLostLeavesACandidateToExplore) {
    struct Case {
        const char* name;
        bool viaCandidate;
        bool wayBack;
    };
    const Vector near{0, 100, 10};
    const Vector opened{0, 16, 10};
    const Case cases[] = {{"no way back", false, false},
                          {"direct way back", false, true},
                          {"way back through a candidate within 2R", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.viaCandidate) probe(near, {5, 5, 0}, kCandidate);
        const int32_t first = builder->probeCount;
        scout.stepRule = scripted({{0, {0, 16, 0}}});
        if (!c.wayBack)
            scout.reachRule = reachBetween({});
        else if (c.viaCandidate)
            scout.reachRule = reachBetween({{near, kStart}, {opened, near}});
        else
            scout.reachRule = reachBetween({{opened, kStart}});
        builder->followWall({1, 0, 0});
        ASSERT_GT(builder->probeCount, first);
        if (!c.wayBack) {
            EXPECT_TRUE(same(probeAt(first).Location, kStart));
            EXPECT_TRUE(same(probeAt(first).Direction, {1, 0, 0}));
            EXPECT_EQ(probeAt(first).flags, kExpand | kCrumb | kCandidate);
        } else {
            // Only the corner of the next pass.
            EXPECT_TRUE(same(probeAt(first).Location, opened));
            EXPECT_EQ(probeAt(first).flags, kCrumb);
        }
    }
}

TEST_F(ScriptedPathTest, AFullTurnEndsTheWalkOnlyWhenTheLastProbeIsNotAhead) {
    // Four openings to the left, each side step of its length: the scout
    // ends (d - b, 0) from its start, facing +X, turned by -360.
    for (const auto& [b, d] : {std::pair{11.0f, 16.0f}, std::pair{16.0f, 11.0f}}) {
        SCOPED_TRACE(b);
        reset();
        scout.stepRule = scripted({{0, {0, 16, 0}}, {2, {-b, 0, 0}}, {4, {0, -16, 0}}, {6, {d, 0, 0}}});
        builder->followWall({1, 0, 0});
        if (b <= d) {
            EXPECT_EQ(scout.steps, 8);
            EXPECT_EQ(builder->probeCount, 0);
        } else {
            EXPECT_GT(scout.steps, 8);
            EXPECT_GE(builder->probeCount, 1);
        }
    }
}

TEST_F(ScriptedPathTest, KnownGroundEndsTheWalkWhateverTheTurnSum) {
    struct Case {
        const char* name;
        int32_t matchAt;
        Vector direction;
        bool ends;
    };
    const Vector ahead{16 + 50, 0, 10};
    const Case cases[] = {{"same direction within R/2", 1, {1, 0, 0}, true},
                          {"another direction", 1, {0, 1, 0}, false},
                          {"the last added probe is passed over", 0, {1, 0, 0}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        const Vector far{5000, 5000, 10};
        probe(c.matchAt == 0 ? ahead : far, c.matchAt == 0 ? c.direction : Vector{0, -1, 0}, 0);
        probe(c.matchAt == 1 ? ahead : far, c.matchAt == 1 ? c.direction : Vector{0, -1, 0}, 0);
        // Side tests and the first 6-unit step blocked; the forward step made.
        scout.stepRule = scripted({{3, {16, 0, 0}}});
        builder->followWall({1, 0, 0});
        if (c.ends)
            EXPECT_EQ(scout.steps, 4);
        else
            EXPECT_GT(scout.steps, 4);
    }
}

// ---- Lost breadcrumbs ----

TEST_F(ScriptedPathTest, ALostBreadcrumbLeavesAProbeByTheWayBack) {
    const Vector crumb{16, 200, 10};
    const Vector candidate{116, 0, 10};
    struct Case {
        const char* name;
        float rise;
        bool withCandidate;
        std::vector<std::pair<Vector, Vector>> reach;
        // The first probe the walk adds.
        Vector at;
        int32_t flags;
    };
    const Vector c0 = kStart;
    const Case cases[] = {
        {"lost, start reachable", 0, false, {{{16, 0, 10}, kStart}}, c0, kExpand},
        {"lost, start 25 units lower", 25, false, {}, c0, kExpand},
        {"lost, start 26 units lower", 26, false, {}, c0, kCrumb | kCandidate},
        {"lost, start reachable through a candidate", 0, true, {{{16, 0, 10}, candidate}, {candidate, kStart}}, c0,
         kExpand},
        // Not lost: the next probe is the corner of the next pass.
        {"reached through a candidate chain", 0, true, {{{16, 0, 10}, candidate}, {candidate, crumb}}, {16, 0, 10},
         kCrumb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        probe(crumb, {0, 1, 0}, kCrumb);
        if (c.withCandidate) probe(candidate, {0, -1, 0}, kCandidate);
        const int32_t first = builder->probeCount;
        const Vector c1{16, 0, 10 + c.rise};
        std::vector<std::pair<Vector, Vector>> reach = c.reach;
        for (auto& [from, to] : reach) {
            if (same(from, {16, 0, 10})) from = c1;
        }
        scout.reachRule = reachBetween(reach);
        // Seen from the start, hidden from one step on.
        scout.traceRule = [&](const Vector& start, const Vector& end, TraceHit&) {
            return start.X > 8.0f && same(end, crumb);
        };
        scout.stepRule = scripted({{3, {16, 0, c.rise}}});
        builder->followWall({1, 0, 0});
        ASSERT_GT(builder->probeCount, first);
        const Vector expected = same(c.at, {16, 0, 10}) ? c1 : c.at;
        EXPECT_TRUE(same(probeAt(first).Location, expected));
        EXPECT_EQ(probeAt(first).flags, c.flags);
        if (c.flags != kCrumb) {
            EXPECT_TRUE(same(probeAt(first).Direction, {1, 0, 0}));
        }
    }
}

TEST_F(ScriptedPathTest, AReachableCandidateOutOfSightIsExploredBackwards) {
    const Vector hidden{16, -300, 10};
    probe(hidden, {0, 1, 0}, kCandidate);
    scout.traceRule = [&](const Vector&, const Vector& end, TraceHit&) { return same(end, hidden); };
    scout.stepRule = scripted({{3, {16, 0, 0}}});
    builder->followWall({1, 0, 0});
    ASSERT_GE(builder->probeCount, 2);
    EXPECT_TRUE(same(probeAt(1).Location, {16, 0, 10}));
    EXPECT_TRUE(same(probeAt(1).Direction, {-1, 0, 0}));
    EXPECT_EQ(probeAt(1).flags, kExpand);
}

// ---- The build's steps ----

TEST_F(ScriptedPathTest, SeedsComeFromPathNodesAndFromWherePawnsAndItemsDrop) {
    UObject* pathNode = node({50, 60, 70});
    UObject* item = addActor("Engine.Inventory");
    const Vector itemAt{300, 0, 100};
    writeField(item, Act::Location, itemAt);
    // Rebuilt so that the workspace sees the new actors.
    builder.reset();
    builder = std::make_unique<PathBuilder>(level(), PathBuilder::Needs::ScoutAndProbes);
    builder->useMotions(&scout);
    {
        PathPlacement placement(*builder);
        placement.seedFromPathNodes();
        ASSERT_EQ(builder->probeCount, 1);
        EXPECT_TRUE(same(probeAt(0).Location, readField<Vector>(pathNode, Act::Location)));
        EXPECT_TRUE(same(probeAt(0).Direction, {}));
        EXPECT_EQ(probeAt(0).flags, kExpand | kCrumb | kCandidate | kFromNode);
    }
    struct Case {
        const char* name;
        float landsAt;
        bool placeable;
        std::vector<float> triedHeights;
        bool explored;
    };
    const Case cases[] = {
        {"lands within the scout's height", 91, true, {100}, true},
        {"lands further down: tried again from 20 above", 89, true, {100, 120}, true},
        {"cannot be placed at either height", 91, false, {100, 120}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scout.placed.clear();
        scout.steps = 0;
        scout.floorZ = c.landsAt;
        // Only the item's spot takes the scout: the scout's own seed is skipped.
        scout.placeRule = [&](const Vector& at) { return c.placeable && at.X == itemAt.X; };
        PathPlacement placement(*builder);
        placement.seedFromPawnsAndItems();
        std::vector<float> tried;
        // The item's two heights (the scout, left there by an earlier case, tries its own).
        for (const ScriptedScout::Placed& p : scout.placed)
            if (!p.noCheck && p.at.X == itemAt.X && (p.at.Z == itemAt.Z || p.at.Z == itemAt.Z + 20)) tried.push_back(p.at.Z);
        EXPECT_EQ(tried, c.triedHeights);
        EXPECT_EQ(scout.steps > 0, c.explored);
    }
}

TEST_F(ScriptedPathTest, ExpansionReachesProbesAddedDuringIt) {
    // The candidate walks 16 along +X, follows the wall along +Y, finds an
    // opening on its left with no way back and leaves a new candidate there.
    probe(kStart, {1, 0, 0}, kExpand | kCandidate);
    scout.reachRule = reachBetween({});
    scout.stepRule = scripted({{0, {16, 0, 0}}, {2, {-16, 0, 0}}});
    PathPlacement placement(*builder);
    placement.expand();
    ASSERT_GE(builder->probeCount, 2);
    EXPECT_TRUE(same(probeAt(1).Location, {16, 0, 10}));
    EXPECT_TRUE(probeAt(1).flags & kCandidate);
    for (int32_t i = 0; i < builder->probeCount; ++i)
        EXPECT_FALSE(probeAt(i).flags & kExpand) << i;
    // The new candidate was expanded: the scout walked from it along its direction.
    EXPECT_TRUE(std::any_of(scout.stepped.begin(), scout.stepped.end(), [](const ScriptedScout::Step& step) {
        return same(step.from, {16, 0, 10}) && same(step.delta, {0, 16, 0});
    }));
}

// ---- On the world ----

// Where the build's scout (10 high, MaxStepHeight 24) rests over a floor at
// z 0: a move is traced 2 units past its end, a box trace reports its hit a
// tenth of the trace's length early, and the move stops 2 short of that. A
// walk step ends by moving down 24 + 2, which leaves the scout's base
// 0.1 * 28 + 2 = 4.8 above the floor (a drop of 50 leaves it 7.2 above and
// the next step closes that). A line trace reports a floor 0.5 early, so
// measured with one the gap reads 4.3.
constexpr float kScoutHeight = 10.0f;
constexpr float stopsShort(float move) {
    return 0.1f * (move + 2.0f) + 2.0f;
}
constexpr float kScoutRestZ = kScoutHeight + stopsShort(24.0f + 2.0f);
// A node stands 48 - CollisionHeight above where the scout stood.
constexpr float kNodeZ = kScoutRestZ + 48.0f - kScoutHeight;

class PathPlacementTest : public test::PathFixture {
public:
    std::vector<Vector> nodeSpots() const {
        std::vector<Vector> spots;
        for (UObject* n : actorsOf("Engine.PathNode"))
            spots.push_back(readField<Vector>(n, Act::Location));
        return spots;
    }
};

TEST_F(PathPlacementTest, GroundCheckAndMergingOfCandidates) {
    // A floor at 0 with a pit 400 deep round the origin.
    map->setModel(test::roomWithBlocks(
        {-2048, -2048, -400}, {2048, 2048, 1024}, 32,
        {test::boxBlock({-2047, -2047, -400}, {-200, 2047, 0}), test::boxBlock({200, -2047, -400}, {2047, 2047, 0}),
         test::boxBlock({-200, -2047, -400}, {200, -200, 0}), test::boxBlock({-200, 200, -400}, {200, 2047, 0})}));
    // Candidates stand where the scout stood.
    const float z = kScoutRestZ;
    struct Case {
        const char* name;
        int32_t keptFlags;
        float otherX;
        bool merged;
        float keptX;
    };
    const Case cases[] = {
        {"160 apart merge halfway", kCandidate, 1160, true, 1080},
        {"163 apart stay two", kCandidate, 1163, false, 1000},
        {"a candidate from a path node keeps its place", kCandidate | kFromNode, 1160, true, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathBuilder builder(level(), PathBuilder::Needs::ScoutAndProbes);
        ASSERT_TRUE(builder.ready());
        PathPlacement placement(builder);
        placement.setUpScout();
        builder.addProbe({0, 0, z}, {}, 0, kCandidate | kCrumb);
        builder.addProbe({1000, 0, z}, {}, 0, c.keptFlags);
        builder.addProbe({c.otherX, 0, z}, {}, 0, kCandidate | kCrumb);
        placement.groundAndMerge();
        EXPECT_EQ(builder.probes[0].flags & (kCandidate | kCrumb), 0) << "over the pit";
        EXPECT_TRUE(same(builder.probes[1].Location, {c.keptX, 0, z}, 0.01f));
        EXPECT_EQ(builder.probes[1].weight, c.merged ? 2.0f : 1.0f);
        EXPECT_EQ((builder.probes[2].flags & kCandidate) == 0, c.merged);
        const size_t before = level()->actors.size();
        const int32_t expected = (c.keptFlags & kFromNode) ? (c.merged ? 0 : 1) : (c.merged ? 1 : 2);
        EXPECT_EQ(placement.placeNodes(), expected);
        EXPECT_EQ(level()->actors.size() - before, size_t(expected));
    }
}

TEST_F(PathPlacementTest, NodesStand38AboveTheirCandidatesWithEmptyLists) {
    useFloor();
    PathBuilder builder(level(), PathBuilder::Needs::ScoutAndProbes);
    ASSERT_TRUE(builder.ready());
    PathPlacement placement(builder);
    placement.setUpScout();
    builder.addProbe({100, 0, 10}, {}, 0, kCandidate);
    builder.addProbe({300, 0, 10}, {}, 0, kCandidate | kFromNode);
    builder.addProbe({500, 0, 10}, {}, 0, kCrumb | kExpand);
    EXPECT_EQ(placement.placeNodes(), 1);
    const std::vector<UObject*> nodes = actorsOf("Engine.PathNode");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_TRUE(same(readField<Vector>(nodes[0], Act::Location), {100, 0, 48}));
    for (int32_t slot = 0; slot < kPathSlots; ++slot) {
        EXPECT_EQ(readField<int32_t>(nodes[0], Nav::Paths, slot), -1);
        EXPECT_EQ(readField<int32_t>(nodes[0], Nav::upstreamPaths, slot), -1);
    }
    // Without the class the candidate still counts.
    placement.pathNode = nullptr;
    const size_t actors = level()->actors.size();
    EXPECT_EQ(placement.placeNodes(), 1);
    EXPECT_EQ(level()->actors.size(), actors);
}

TEST_F(PathPlacementTest, ABuildPlacesNodesOnlyWhereTheWalkLostItsWay) {
    struct Case {
        const char* name;
        test::BoxRoomModel room;
        bool some;
    };
    // In a plain room every corner stays in sight and reach: no candidate.
    const Case cases[] = {{"plain room", test::roomWithBlocks({-512, -512, 0}, {512, 512, 512}, 32, {}), false},
                          {"room with a pillar", test::roomWithPillar(false), true}};
    UObject* item = addActor("Engine.Inventory");
    writeField(item, Act::Location, Vector{-300, 0, 30});
    UObject* pawn = addActor("Engine.Pawn");
    writeField(pawn, Act::Location, Vector{-300, 300, 50});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        map->setModel(c.room);
        writeBoolField(pawn, Act::bCollideActors, false);
        writeBoolField(pawn, Act::bBlockActors, false);
        writeBoolField(pawn, Act::bBlockPlayers, false);
        node({200, 200, 48});
        removePathNodes(level());
        World outer;
        const size_t actors = level()->actors.size();
        PathBuilder::Counters counters;
        const int32_t placed = placePathNodes(level(), &counters);
        EXPECT_EQ(currentWorld(), &outer);
        EXPECT_EQ(placed >= 1, c.some);
        const std::vector<Vector> spots = nodeSpots();
        EXPECT_EQ(int32_t(spots.size()), placed);
        EXPECT_EQ(level()->actors.size(), actors + spots.size());
        for (const Vector& at : spots) {
            EXPECT_NEAR(at.Z, kNodeZ, 0.01f);
            EXPECT_LT(std::fabs(at.X), 512.0f);
            EXPECT_LT(std::fabs(at.Y), 512.0f);
        }
        EXPECT_TRUE(readBoolField(pawn, Act::bCollideActors));
        EXPECT_TRUE(readBoolField(pawn, Act::bBlockActors));
        EXPECT_TRUE(readBoolField(pawn, Act::bBlockPlayers));
        EXPECT_TRUE(actorsOf("Engine.Scout").empty());
        EXPECT_GT(counters.probesAdded, 0);
        EXPECT_GT(counters.traces, 0);
        EXPECT_GT(counters.reachTests, 0);
        removePathNodes(level());
    }
}

TEST_F(PathPlacementTest, NodesStandInBothRoomsAndTheCorridorButNotOverAPit) {
    map->setModel(test::twoRoomsAndACorridor());
    UObject* item = addActor("Engine.Inventory");
    writeField(item, Act::Location, Vector{-1200, 0, 30});
    EXPECT_GE(placePathNodes(level()), 3);
    bool roomA = false, roomB = false, corridor = false;
    for (const Vector& at : nodeSpots()) {
        EXPECT_NEAR(at.Z, kNodeZ, 0.01f);
        roomA = roomA || at.X < -676;
        roomB = roomB || at.Y > 900;
        corridor = corridor || (at.X > -676 && at.Y < 900);
    }
    EXPECT_TRUE(roomA);
    EXPECT_TRUE(roomB);
    EXPECT_TRUE(corridor);

    // Without the pit the walk round the pillar leaves a candidate over
    // where the pit goes; with it, that candidate is dropped.
    for (const bool pit : {false, true}) {
        SCOPED_TRACE(pit);
        removePathNodes(level());
        map->setModel(test::roomWithPillar(pit));
        writeField(item, Act::Location, Vector{-300, 0, 30});
        EXPECT_GE(placePathNodes(level()), 1);
        const std::vector<Vector> spots = nodeSpots();
        const bool overPit = std::any_of(spots.begin(), spots.end(), [](const Vector& at) {
            return at.X > 150 && at.X < 350 && at.Y > 150 && at.Y < 350;
        });
        EXPECT_EQ(overPit, !pit);
    }
}

} // namespace
} // namespace vc
