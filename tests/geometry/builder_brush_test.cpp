// Writing the builder brush: fan cutting, grid snapping, the pivot fold,
// refusals, merging and linking of the written polygons.

#include "tests/geometry/builder_brush_fixture.h"

#include "editor/geometry/builder_brush.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using namespace vc::geometry;

// Vertex k of a convex 40-gon of radius 100 at z = 0, counter-clockwise seen from +Z.
std::vector<Vector> ring() {
    std::vector<Vector> points;
    for (int k = 0; k < 40; ++k) {
        const double angle = k * 6.283185307179586 / 40;
        points.push_back({float(100 * std::cos(angle)), float(100 * std::sin(angle)), 0});
    }
    return points;
}

// Both ends are included and the sign of step picks the comparison, so run(16, 1, -1) counts down
// from 16 to 1. A step of 0 would not end when first is at or above last.
std::vector<int32_t> run(int32_t first, int32_t last, int32_t step = 1) {
    std::vector<int32_t> out;
    for (int32_t i = first; step > 0 ? i <= last : i >= last; i += step)
        out.push_back(i);
    return out;
}

// Takes a by value so that a braced list such as {0} can be grown and returned: join({0}, run(15,
// 29)) is 0, 15, 16 and on to 29, sixteen entries.
std::vector<int32_t> join(std::vector<int32_t> a, const std::vector<int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(BuilderBrushTest, FacesAreCutIntoFansOfAtMostSixteenVertices) {
    struct Case {
        const char* what;
        std::vector<int32_t> indices;
        int32_t direction;
        // Ring indices of the expected polygons. The inner empty list in {{}} is one polygon
        // without vertices, not an empty result: a face that comes to nothing still keeps its
        // place.
        std::vector<std::vector<int32_t>> pieces;
    };
    // Each later piece takes up the face's first vertex and the last one of the piece before, so
    // no gap is left: 40 indices give 0 to 15, then 0 with 15 to 29, then 0 with 29 to 39, which
    // is 16, 16 and 12 vertices. Reversal comes before the cut, so 17 reversed indices fan out
    // from 16 and not from 0. The ring has points 0 to 39, so -1 and 40 are the nearest indices
    // outside it.
    const Case cases[] = {
        {"16 indices", run(0, 15), 1, {run(0, 15)}},
        {"17 indices", run(0, 16), 1, {run(0, 15), {0, 15, 16}}},
        {"40 indices", run(0, 39), 0, {run(0, 15), join({0}, run(15, 29)), join({0}, run(29, 39))}},
        {"reversed quad", {0, 1, 2, 3}, -1, {{3, 2, 1, 0}}},
        {"reversed 17", run(0, 16), -1, {run(16, 1, -1), {16, 1, 0}}},
        {"outside indices left out", {-1, 0, 1, 2, 40}, 1, {{0, 1, 2}}},
        {"outside indices only", {-1, 40, std::numeric_limits<int32_t>::min()}, 1, {{}}},
        {"no index", {}, 1, {{}}},
        {"two indices", {0, 1}, 1, {{}}},
        {"one point thrice", {5, 5, 5}, 1, {{}}},
    };
    const std::vector<Vector> points = ring();
    for (const Case& c : cases) {
        BuilderPoly face{c.indices, c.direction, Name("Step"), 0x40};
        // The same brush is written in each round, so the count below also shows that a write
        // replaces the polygons of the one before. Merging is off because the pieces of a face
        // share a plane and could be joined again.
        ASSERT_TRUE(writeBuilderBrush(brush, points, {face}, Name(), false)) << c.what;
        ASSERT_EQ(written().size(), c.pieces.size()) << c.what;
        for (size_t p = 0; p < c.pieces.size(); ++p) {
            const Poly& poly = written()[p];
            std::vector<Vector> expected;
            for (int32_t i : c.pieces[p])
                expected.push_back(points[size_t(i)]);
            ASSERT_EQ(poly.vertices.size(), expected.size()) << c.what << " piece " << p;
            for (size_t k = 0; k < expected.size(); ++k)
                EXPECT_TRUE(near(poly.vertices[k], expected[k], 0))
                    << c.what << " piece " << p << " vertex " << k;
            EXPECT_EQ(poly.itemName, Name("Step")) << c.what;
            EXPECT_EQ(poly.polyFlags, 0x40u) << c.what;
            EXPECT_EQ(poly.brushPoly, -1) << c.what;
        }
    }
}

TEST_F(BuilderBrushTest, WrittenPolygonsAreFinishedButUntextured) {
    UObject* texture = newObject("Engine.Texture");
    ASSERT_NE(texture, nullptr);
    // A current texture is set so that the null texture below shows the write does not take it.
    setCurrentTexture(texture);
    const std::vector<Vector> points{{0, 0, 5}, {0, 64, 5}, {64, 64, 5}, {64, 0, 5}};
    ASSERT_TRUE(
        writeBuilderBrush(brush, points, {BuilderPoly{{1, 2, 3, 0}, 1, Name("Top"), 0x108}}, Name(), false));
    ASSERT_EQ(written().size(), 1u);
    const Poly& poly = written()[0];
    Poly expected;
    expected.vertices = {points[1], points[2], points[3], points[0]};
    expected.base = points[1];
    ASSERT_EQ(finalize(expected), 0);
    EXPECT_TRUE(near(poly.base, points[1], 0));
    EXPECT_TRUE(near(poly.normal, expected.normal, 0));
    // A fixed value beside the one from finalize, in case both sides share an error: (64, 0, 0)
    // cross (0, -64, 0) points down, as the face runs clockwise seen from +Z.
    EXPECT_TRUE(near(poly.normal, {0, 0, -1}));
    EXPECT_TRUE(near(poly.textureU, expected.textureU, 0));
    EXPECT_TRUE(near(poly.textureV, expected.textureV, 0));
    EXPECT_EQ(poly.texture, nullptr);
    EXPECT_EQ(poly.actor, nullptr);
    EXPECT_EQ(poly.itemName, Name("Top"));
    EXPECT_EQ(poly.polyFlags, 0x108u);
    EXPECT_EQ(poly.link, 0);
    EXPECT_EQ(poly.brushPoly, -1);
    EXPECT_EQ(poly.panU, 0);
}

// The rows of the table below fill this by position, so location, prePivot and rotation must keep
// this order.
struct BuilderPlacement {
    Vector location, prePivot;
    Rotator rotation;
};

BuilderPlacement placement(UObject* actor) {
    return {readField<Vector>(actor, offsets::Actor::Location),
            readField<Vector>(actor, offsets::Actor::PrePivot),
            readField<Rotator>(actor, offsets::Actor::Rotation)};
}

// A failed ASSERT leaves only this helper, which must return void for it; the calling test runs
// on.
void place(UObject* actor, const BuilderPlacement& p) {
    ASSERT_TRUE(writeField(actor, offsets::Actor::Location, p.location));
    ASSERT_TRUE(writeField(actor, offsets::Actor::PrePivot, p.prePivot));
    ASSERT_TRUE(writeField(actor, offsets::Actor::Rotation, p.rotation));
}

TEST_F(BuilderBrushTest, LocationAndRotationSnapToTheGridAndThePivotFoldsIn) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        const char* what;
        bool snapLocation, snapRotation;
        Vector grid;
        Rotator steps;
        BuilderPlacement before, after;
    };
    const Vector g{16, 16, 16};
    const Rotator r{1024, 1024, 1024};
    // Snapping takes the nearest multiple, halves going up: -24 / 16 is -1.5 and gives -16, -8
    // gives 0, a yaw of 1500 gives 1024. kMax rounds up to 2^31, which wraps to kMin. The fold
    // subtracts the turned pivot from the location: a yaw of 16384 is a quarter turn, so (32, 0,
    // 0) becomes (0, 32, 0) and (100, 0, 0) moves to (100, -32, 0). In the last row the fold must
    // come second; done first, its z of -8 would snap to 0.
    const Case cases[] = {
        {"snapping on",
         true,
         true,
         g,
         r,
         {{13, -24, 100}, {}, {0, 1500, 0}},
         {{16, -16, 96}, {}, {0, 1024, 0}}},
        {"halves go up", true, true, g, r, {{8, -8, 0}, {}, {512, -512, 0}}, {{16, 0, 0}, {}, {1024, 0, 0}}},
        {"snapping off",
         false,
         false,
         g,
         r,
         {{13, -24, 100}, {}, {0, 1500, 0}},
         {{13, -24, 100}, {}, {0, 1500, 0}}},
        {"a step of 0 leaves its component",
         true,
         true,
         {0, 16, 16},
         {1024, 0, 1024},
         {{13, 13, 13}, {}, {1500, 1500, 1500}},
         {{13, 16, 16}, {}, {1024, 1500, 1024}}},
        {"top of the int range wraps",
         false,
         true,
         g,
         r,
         {{}, {}, {kMax, kMin, 0}},
         {{}, {}, {kMin, kMin, 0}}},
        {"pivot fold", false, false, g, r, {{100, 0, 0}, {32, 0, 0}, {}}, {{68, 0, 0}, {}, {}}},
        {"pivot fold turned",
         false,
         false,
         g,
         r,
         {{100, 0, 0}, {32, 0, 0}, {0, 16384, 0}},
         {{100, -32, 0}, {}, {0, 16384, 0}}},
        {"snapped, then folded", true, false, g, r, {{13, 0, 0}, {0, 0, 8}, {}}, {{16, 0, -8}, {}, {}}},
    };
    const std::vector<Vector> points{{0, 0, 0}, {0, 64, 0}, {64, 0, 0}};
    for (const Case& c : cases) {
        editorGrid() = {c.snapLocation, c.grid, c.snapRotation, c.steps};
        // Placed anew each time, because the write before may have moved the brush and cleared its
        // pivot.
        place(brush, c.before);
        ASSERT_TRUE(
            writeBuilderBrush(brush, points, {BuilderPoly{{0, 1, 2}, 1, Name(), 0}}, Name("Lift"), false));
        const BuilderPlacement after = placement(brush);
        EXPECT_TRUE(near(after.location, c.after.location, 1e-4f)) << c.what;
        EXPECT_TRUE(near(after.prePivot, c.after.prePivot, 0)) << c.what;
        EXPECT_EQ(after.rotation.Pitch, c.after.rotation.Pitch) << c.what;
        EXPECT_EQ(after.rotation.Yaw, c.after.rotation.Yaw) << c.what;
        EXPECT_EQ(after.rotation.Roll, c.after.rotation.Roll) << c.what;
        EXPECT_EQ(readField<Name>(brush, offsets::Actor::Group), Name("Lift")) << c.what;
    }
}

TEST_F(BuilderBrushTest, ABrushWithoutModelOrPolygonObjectIsLeftAsItWas) {
    editorGrid() = {true, {16, 16, 16}, true, {1024, 1024, 1024}};
    // The location is off the grid on each axis, and the yaw and pivot would change too, so a
    // write that got partway before refusing would show.
    const BuilderPlacement before{{13, -24, 100}, {32, 0, 0}, {0, 1500, 0}};
    const std::vector<Vector> points{{0, 0, 0}, {0, 64, 0}, {64, 0, 0}};
    EXPECT_FALSE(
        writeBuilderBrush(nullptr, points, {BuilderPoly{{0, 1, 2}, 1, Name(), 0}}, Name("Lift"), true));
    for (UObject* refused : {noModelBrush, noPolysBrush}) {
        place(refused, before);
        ASSERT_TRUE(writeField(refused, offsets::Actor::Group, Name("Old")));
        EXPECT_FALSE(
            writeBuilderBrush(refused, points, {BuilderPoly{{0, 1, 2}, 1, Name(), 0}}, Name("Lift"), true));
        const BuilderPlacement after = placement(refused);
        EXPECT_TRUE(near(after.location, before.location, 0));
        EXPECT_TRUE(near(after.prePivot, before.prePivot, 0));
        EXPECT_EQ(after.rotation.Yaw, 1500);
        EXPECT_EQ(readField<Name>(refused, offsets::Actor::Group), Name("Old"));
    }
    EXPECT_EQ(dynamic_cast<UModel*>(readField<UObject*>(noPolysBrush, offsets::Actor::Brush))->polys,
              nullptr);
    // A brush whose Brush property is some other object has no model either.
    place(noModelBrush, before);
    ASSERT_TRUE(writeField<UObject*>(noModelBrush, offsets::Actor::Brush, polys));
    EXPECT_FALSE(
        writeBuilderBrush(noModelBrush, points, {BuilderPoly{{0, 1, 2}, 1, Name(), 0}}, Name(), false));
    // polys was that brush's Brush property in the last call, so this also shows that it was not
    // written to.
    EXPECT_TRUE(written().empty());
}

// Two squares side by side in the plane z = 0, and one above them.
std::vector<Vector> squares() {
    return {{0, 0, 0},   {0, 64, 0}, {64, 64, 0}, {64, 0, 0},  {128, 64, 0},
            {128, 0, 0}, {0, 0, 64}, {64, 0, 64}, {64, 64, 64}};
}

TEST_F(BuilderBrushTest, CoplanarPolygonsAreLinkedWithOrWithoutTheMerge) {
    // The squares share the edge between vertices 3 and 2 and run clockwise seen from +Z. The
    // triangle runs the other way at z = 64, so it differs in facing as well as in plane.
    const std::vector<BuilderPoly> faces{
        {{0, 1, 2, 3}, 1, Name(), 0}, {{3, 2, 4, 5}, 1, Name(), 0}, {{6, 7, 8}, 1, Name(), 0}};
    for (int pass = 0; pass < 2; ++pass) {
        // Cleared so that the 1 below comes from this write. The second pass writes over polygons
        // that are already there.
        model->polysLinked = 0;
        ASSERT_TRUE(writeBuilderBrush(brush, squares(), faces, Name(), false));
        ASSERT_EQ(written().size(), 3u) << "pass " << pass;
        EXPECT_EQ(written()[0].link, 0);
        EXPECT_EQ(written()[1].link, 0);
        EXPECT_EQ(written()[2].link, 2);
        EXPECT_EQ(model->polysLinked, 1);
        EXPECT_TRUE(near(model->boundingBox.max, {128, 64, 64}, 0));
    }

    // Links are made after the merge and count in the merged list: the triangle moves from index 2
    // to 1 and heads itself there. The merged outline loses the two ends of the shared edge, which
    // now lie within straight sides, and keeps 4 corners.
    ASSERT_TRUE(writeBuilderBrush(brush, squares(), faces, Name(), true));
    ASSERT_EQ(written().size(), 2u);
    std::vector<Vector> merged = written()[0].vertices;
    ASSERT_EQ(merged.size(), 4u);
    Vector lo = merged[0], hi = merged[0];
    for (const Vector& v : merged)
        takeIn(lo, hi, v);
    EXPECT_TRUE(near(lo, {0, 0, 0}, 0));
    EXPECT_TRUE(near(hi, {128, 64, 0}, 0));
    EXPECT_EQ(written()[0].link, 0);
    EXPECT_EQ(written()[1].link, 1);
}

// Each test runs in a process of its own, so this is the record as the process starts.
TEST(EditorGrid, StartsWithSnappingOffAndItsDefaultSteps) {
    // Uses no fixture: the brush fixture resets the grid in its SetUp, which would hide the values
    // the process starts with.
    const GridSettings& grid = editorGrid();
    EXPECT_FALSE(grid.snapLocation);
    EXPECT_FALSE(grid.snapRotation);
    EXPECT_TRUE(near(grid.gridSize, {16, 16, 16}, 0));
    EXPECT_EQ(grid.rotationGrid.Pitch, 1024);
    EXPECT_EQ(grid.rotationGrid.Yaw, 1024);
    EXPECT_EQ(grid.rotationGrid.Roll, 1024);
}

} // namespace
} // namespace vc::test
