// Static and volumetric lights listed per leaf by the zone build.

#include "tests/geometry/zone_level.h"

#include "tests/geometry/model_check.h"

#include "editor/geometry/leaf_lights.h"
#include "editor/geometry/poly.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace vc::test {
namespace {

using namespace vc::geometry;

// Tests on the two-leaf Z2 level. Lights have to be placed before build(), because the rebuild is
// what writes the per-leaf runs, and a and b are -1 until then. A change made to an actor
// afterwards shows up only after another rebuildGeometry.
class LeafLightsTest : public ZoneLevelTest {
protected:
    // The leaves whose light runs (or volume runs) hold the actor.
    std::set<int32_t> listedIn(const UObject* actor, bool volumes = false) const {
        // The result is a set of leaf indices, so a light listed twice in one run would look the
        // same as one listed once. The tests that compare whole runs catch that case.
        std::set<int32_t> leaves;
        const std::vector<BspLeaf>& all = model()->leaves;
        for (size_t k = 0; k < all.size(); ++k) {
            const std::vector<UObject*> list = run(volumes ? all[k].firstVolumeLight : all[k].firstLight);
            if (std::find(list.begin(), list.end(), actor) != list.end()) leaves.insert(int32_t(k));
        }
        return leaves;
    }
    void SetUp() override {
        ZoneLevelTest::SetUp();
        addZ2Brushes();
    }
    // Builds Z2 and names its two leaves.
    void build() {
        // A failed ASSERT here leaves build() but not the test that called it, so the test body
        // would go on with a or b at -1.
        rebuildGeometry(level());
        a = leafAt({0, 0, 0});
        b = leafAt({256, 0, 0});
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
    }
    std::set<int32_t> both() const { return {a, b}; }
    int32_t a = -1, b = -1;
};

// The reach that fits these rows is 25 * (radius + 1), measured to the opening's corners at (128,
// ±128, ±128). From the origin a corner is sqrt(3 * 128²) = 221.7 away: radius 7 gives 200 and
// falls short, radius 8 gives 225 and passes. From (119, 116, 108) the nearest corner is sqrt(81 +
// 144 + 400) = 25 away, which does not count, so the comparison is strict. One unit closer in x
// gives 24.7 and the light gets through.
TEST_F(LeafLightsTest, ReachThroughTheOpening) {
    struct Case {
        Vector at;
        uint8_t radius;
        bool bStatic, bNoDelete;
        bool intoB;
    };
    const Case cases[] = {
        {{0, 0, 0}, 7, true, false, false},        // the opening's corners lie 221.7 away
        {{0, 0, 0}, 8, true, false, true},         // ... within 225
        {{0, 0, 0}, 8, false, true, true},         // a light that is not deleted counts as static
        {{119, 116, 108}, 0, true, false, false}, // a corner exactly 25 away
        {{120, 116, 108}, 0, true, false, true},
        {{110, 0, 0}, 0, true, false, false}, // the plane 18 away, the corners 182
    };
    // Kept parallel to cases, so index k names the same row in both when the results are checked
    // after the single build.
    std::vector<UObject*> lights;
    for (const Case& c : cases) {
        UObject* actor = light(c.at, c.radius);
        writeBoolField(actor, offsets::Actor::bStatic, c.bStatic);
        writeBoolField(actor, offsets::Actor::bNoDelete, c.bNoDelete);
        lights.push_back(actor);
    }
    // With radius 255 distance cannot decide the outcome, which leaves the side of the sheet as
    // the thing tested.
    UObject* onSheet = light({128, 0, 0}, 255);
    build();
    for (size_t k = 0; k < lights.size(); ++k) {
        SCOPED_TRACE(k);
        // A light that fails to pass the opening must still be listed in its own leaf, so the
        // expected set is {a} and not empty.
        EXPECT_EQ(listedIn(lights[k]), cases[k].intoB ? both() : std::set<int32_t>{a});
    }
    const BspNode* sheet = portalNode();
    ASSERT_NE(sheet, nullptr);
    // The sheet may face either way. If its normal points to +x, the space behind it is a, at the
    // origin; otherwise it is b, at x = 256.
    EXPECT_EQ(listedIn(onSheet), (std::set<int32_t>{sheet->plane.X > 0 ? a : b}))
        << "a light on a plane lies behind it and sees no opening ahead";
}

// Radius 8 at the origin is known to reach both leaves, so distance is not what keeps the first
// three lights out. The fourth lies at z = 200, above the room's ceiling at 128, and so is in no
// leaf.
TEST_F(LeafLightsTest, LightsThatAreNotListed) {
    UObject* typeless = light({0, 0, 0}, 8);
    writeField<uint8_t>(typeless, offsets::Actor::LightType, 0);
    UObject* movable = light({0, 0, 0}, 8);
    writeBoolField(movable, offsets::Actor::bStatic, false);
    UObject* dying = light({0, 0, 0}, 8);
    dying->pendingKill = true;
    UObject* buried = light({0, 0, 200}, 8);
    build();
    for (UObject* actor : {typeless, movable, dying, buried})
        EXPECT_TRUE(listedIn(actor).empty());
    // With nothing to list, not even the closing nulls are written, and a leaf without a run holds
    // -1 and not an index to an empty run.
    EXPECT_TRUE(model()->lights.empty());
    for (const BspLeaf& leaf : model()->leaves) {
        EXPECT_EQ(leaf.firstLight, -1);
        EXPECT_EQ(leaf.firstVolumeLight, -1);
    }
}

TEST_F(LeafLightsTest, RunsInLeafOrderWithTheLaterLightFirst) {
    // l1 reaches 25 and stays in a, while l2 reaches 225 and enters both leaves. The runs are then
    // {l2, l1, null} for a and {l2, null} for b, five entries in total, and the second leaf's run
    // starts at 3 or 2 depending on which leaf has the lower index.
    UObject* l1 = light({0, 0, 0}, 0);
    UObject* l2 = light({0, 0, 0}, 8);
    UObject* elsewhere = place("Engine.Actor", {256, 0, 0});
    build();
    const UModel& m = *model();
    EXPECT_EQ(run(m.leaves[size_t(a)].firstLight), (std::vector<UObject*>{l2, l1}));
    EXPECT_EQ(run(m.leaves[size_t(b)].firstLight), (std::vector<UObject*>{l2}));
    EXPECT_EQ(m.lights.size(), 5u) << "each run ends with a null";
    const int32_t first = std::min(a, b), second = std::max(a, b);
    EXPECT_EQ(m.leaves[size_t(first)].firstLight, 0);
    EXPECT_EQ(m.leaves[size_t(second)].firstLight, first == a ? 3 : 2);

    // m refers to the live model, which the rebuild refills in place, so the old state has to be
    // copied before rebuilding. The pointer list and the region are copied for the same reason.
    const std::unique_ptr<UModel> before = snapshot(m);
    const std::vector<UObject*> lights = m.lights;
    const PointRegion region1 = region(elsewhere);
    rebuildGeometry(level());
    EXPECT_TRUE(sameArrays(*before, m));
    EXPECT_EQ(m.lights, lights);
    ASSERT_EQ(m.leaves.size(), before->leaves.size());
    for (size_t k = 0; k < m.leaves.size(); ++k) {
        EXPECT_EQ(m.leaves[k].firstLight, before->leaves[k].firstLight);
        EXPECT_EQ(m.leaves[k].firstVolumeLight, before->leaves[k].firstVolumeLight);
    }
    EXPECT_EQ(region(elsewhere).zone, region1.zone);
    EXPECT_EQ(region(elsewhere).leaf, region1.leaf);

    // Takes off elsewhere, l2 and l1, the last three actors placed. The radius 0 light that
    // replaces them cannot reach the opening, so b has to go back to -1 and not keep its old
    // index.
    level()->actors.pop_back();
    level()->actors.pop_back();
    level()->actors.pop_back();
    light({0, 0, 0}, 0);
    rebuildGeometry(level());
    EXPECT_EQ(m.leaves[size_t(b)].firstLight, -1) << "a leaf no light reaches";
}

// The zone that counts is the light's own: nearSheet stands in the fog zone and is listed in b
// too, although b's zone has no fog. Volumes also measure the opening differently from light runs,
// since nearSheet gets through at 18 from the sheet with the corners 182 away. inA, 58 from the
// sheet, stays in a.
TEST_F(LeafLightsTest, VolumetricLightsInFogZones) {
    UObject* fogZone = zoneInfo({-50, 0, 0});
    writeBoolField(fogZone, offsets::ZoneInfo::bFogZone, true);
    auto volumetric = [&](const Vector& at) {
        UObject* actor = light(at, 0);
        writeField<uint8_t>(actor, offsets::Actor::VolumeRadius, 1);
        writeField<uint8_t>(actor, offsets::Actor::VolumeBrightness, 64);
        return actor;
    };
    UObject* nearSheet = volumetric({110, 0, 0});
    UObject* inA = volumetric({70, 0, 0});
    UObject* noRadius = volumetric({0, 0, 0});
    // This light and the next each lack one of the two volume values, which shows that both must
    // be nonzero.
    writeField<uint8_t>(noRadius, offsets::Actor::VolumeRadius, 0);
    UObject* dark = volumetric({0, 0, 0});
    writeField<uint8_t>(dark, offsets::Actor::VolumeBrightness, 0);
    UObject* inB = volumetric({250, 0, 0});
    build();
    EXPECT_EQ(listedIn(nearSheet, true), both());
    EXPECT_EQ(listedIn(inA, true), (std::set<int32_t>{a}));
    EXPECT_TRUE(listedIn(noRadius, true).empty());
    EXPECT_TRUE(listedIn(dark, true).empty());
    EXPECT_TRUE(listedIn(inB, true).empty()) << "the LevelInfo's zone is no fog zone";
    const UModel& m = *model();
    EXPECT_EQ(run(m.leaves[size_t(a)].firstVolumeLight), (std::vector<UObject*>{inA, nearSheet}));
    int32_t lastLightRun = -1;
    for (const BspLeaf& leaf : m.leaves)
        lastLightRun = std::max(lastLightRun, leaf.firstLight);
    // nearSheet gives both leaves a volume run, so neither index is -1 here; a leaf without one
    // would fail this comparison.
    for (const BspLeaf& leaf : m.leaves)
        EXPECT_GT(leaf.firstVolumeLight, lastLightRun) << "volume runs follow the light runs";

    // The first actor is the LevelInfo, which stands for the zone around b. Turning its fog on
    // brings in inB, 122 from the sheet and so in b alone.
    writeBoolField(level()->actors[0], offsets::ZoneInfo::bFogZone, true);
    rebuildGeometry(level());
    EXPECT_EQ(listedIn(inB, true), (std::set<int32_t>{b}));

    writeBoolField(fogZone, offsets::ZoneInfo::bFogZone, false);
    rebuildGeometry(level());
    EXPECT_TRUE(listedIn(inA, true).empty());
}

// Leaves 0, 1 and 2 in a row: opening O1 in x = 10 (y and z -10..10) from 0 to 1, O2 in x = 20 from 1 to 2.
// Openings are squares of the build's winding (or a 14-gon turning the same way), facing +x.
class LightFlow : public ZoneLevelTest {
protected:
    // The flow is run on a hand-made state and not on a built level. Radius 255 keeps distance out
    // of the results, so what decides is the view through the openings.
    void SetUp() override {
        ZoneLevelTest::SetUp();
        lamp = light({0, 0, 0}, 255);
        reset();
    }
    // Must run before each new set of openings, or portals and listed actors from the previous
    // case would carry over. The per-leaf arrays need one entry for each of the three leaves.
    void reset() {
        flowModel.leaves.assign(3, {});
        state = {};
        state.Model = &flowModel;
        state.LeafPortals.assign(3, -1);
        state.LeafActors.assign(3, {});
    }
    static Poly square(float x, float y0, float y1, float z0, float z1) {
        // Starts from the build's own plane polygon so that the winding is the build's. Each
        // corner coordinate of ±65536 is mapped linearly to a range end: for y 30..50, -65536
        // gives 30 and 65536 gives 50.
        Poly poly = planePolygon({x, 0, 0}, {1, 0, 0});
        for (Vector& v : poly.vertices)
            v = {x, y0 + (v.Y / 65536.0f + 1) * 0.5f * (y1 - y0), z0 + (v.Z / 65536.0f + 1) * 0.5f * (z1 - z0)};
        // The base must be moved along with the vertices so that it lies on the polygon it belongs
        // to.
        poly.base = poly.vertices[0];
        return poly;
    }
    // A 14-gon in x = 20 within y 30..50, z -10..10, turning as the squares do.
    static Poly fourteenGon() {
        // The square supplies the normal and a base in x = 20, so only the vertices are replaced.
        Poly poly = square(20, 30, 50, -10, 10);
        poly.vertices.clear();
        for (int k = 0; k < 14; ++k) {
            // Starts at 45 degrees and steps downwards, since the sign of the step sets the
            // winding. The first vertex is about (20, 47.1, 7.1).
            const double angle = 0.7853981634 - 6.283185307 * k / 14.0;
            poly.vertices.push_back({20, float(40 + 10 * std::cos(angle)), float(10 * std::sin(angle))});
        }
        return poly;
    }
    void open(Poly poly, int32_t back, int32_t front, bool reversed) {
        // Flipping the polygon and swapping the leaves describes the same opening from its other
        // side. Doing just one of the two would make the normal point into the wrong leaf.
        if (reversed) {
            flip(poly);
            std::swap(back, front);
        }
        state.addPortal(poly, front, back, -1, -1);
    }
    // Asks for exactly one entry, so a lamp listed twice in a leaf counts as not listed.
    bool listed(int32_t leaf) const {
        const std::vector<UObject*>& list = state.LeafActors[size_t(leaf)];
        return std::count(list.begin(), list.end(), lamp) == 1;
    }

    UModel flowModel;
    ZoneBuildState state;
    UObject* lamp = nullptr;
};

// From the origin, O1 at x = 10 spans ±10, so at x = 20 the view spans ±20. O2 at y 30..50 lies
// outside it and O2 at 10..30 crosses its edge at 20. The 14-gon also lies at 30..50, but with
// more than 13 vertices it is not clipped against the view and the light passes.
TEST_F(LightFlow, ThroughTheViewOfTheFirstOpening) {
    struct Case {
        const char* name;
        Poly o2;
        bool reaches;
    };
    const Case cases[] = {{"O2 beside the view", square(20, 30, 50, -10, 10), false},
                          {"O2 across the view's edge", square(20, 10, 30, -10, 10), true},
                          {"O2 unclipped above 13 vertices", fourteenGon(), true}};
    for (const Case& c : cases) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reversed ? ", reversed" : ""));
            reset();
            // Reversed: each record faces the other way, and O2 is stored before O1.
            if (reversed) open(c.o2, 1, 2, true);
            open(square(10, -10, 10, -10, 10), 0, 1, reversed);
            if (!reversed) open(c.o2, 1, 2, false);
            // Starts in the lamp's own leaf, with no opening passed yet to narrow the view.
            state.filterLightToLeaves(lamp, 0, nullptr);
            EXPECT_TRUE(listed(0));
            EXPECT_TRUE(listed(1));
            EXPECT_EQ(listed(2), c.reaches);
        }
    }
}

// Leaf 1 is entered once through each half, which with the start in leaf 0 makes three calls. The
// lamp must still be listed there just once.
TEST_F(LightFlow, TwoOpeningsIntoOneLeaf) {
    open(square(10, -10, 0, -10, 10), 0, 1, false);
    open(square(10, 0, 10, -10, 10), 0, 1, false);
    state.filterLightToLeaves(lamp, 0, nullptr);
    EXPECT_TRUE(listed(1));
    EXPECT_FALSE(listed(2));
    EXPECT_EQ(state.LightFilterCalls, 3u);
}

// Damaged: leaf 1's openings lead back to leaf 0, each opening listed many
// times over, so that every call finds several ways on. The flow ends at its
// budget, counted as a problem, with the leaves it reached listed.
TEST_F(LightFlow, OpeningsLoopingBackEndAtTheBudget) {
    for (int copy = 0; copy < 8; ++copy) {
        open(square(10, -10, 10, -10, 10), 0, 1, false);
        open(square(20, -10, 10, -10, 10), 1, 0, false);
    }
    // The counter is global, so the test compares with its value before the call.
    const int32_t problems = geometryProblemCount;
    state.filterLightToLeaves(lamp, 0, nullptr);
    EXPECT_EQ(geometryProblemCount, problems + 1);
    // The eight copies of two openings make 16 portals, so the flow stops at 256 * 17 = 4352
    // calls.
    EXPECT_EQ(state.LightFilterCalls, 256u * (state.Portals.size() + 1));
    EXPECT_TRUE(listed(0));
    EXPECT_TRUE(listed(1));
    EXPECT_FALSE(listed(2));
}

} // namespace
} // namespace vc::test
