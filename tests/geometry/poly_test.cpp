// The polygon record and the operations on one polygon.

#include "tests/geometry/geometry_fixture.h"

#include <limits>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using namespace vc::geometry;

TEST_F(GeometryTest, DefaultPolygonCopiesAndCurrentTexture) {
    Poly poly;
    EXPECT_EQ(poly.link, -1);
    EXPECT_EQ(poly.brushPoly, -1);
    EXPECT_EQ(poly.itemName, Name());
    EXPECT_TRUE(poly.vertices.empty());
    EXPECT_TRUE(isZero(poly.base) && isZero(poly.normal) && isZero(poly.textureU) && isZero(poly.textureV));
    EXPECT_EQ(poly.polyFlags, 0u);
    EXPECT_EQ(poly.actor, nullptr);
    EXPECT_EQ(poly.texture, nullptr);
    EXPECT_EQ(poly.panU, 0);
    EXPECT_EQ(poly.panV, 0);

    Poly source = polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    source.polyFlags = PolyFlag::Masked;
    // Copying and assigning must give each polygon its own vertices: the changes to the copies
    // leave the source with three, and its second X at 1.
    Poly copy = source;
    copy.vertices[1].X = 7;
    Poly assigned;
    assigned = source;
    assigned.vertices.push_back({5, 5, 5});
    EXPECT_EQ(source.vertices[1].X, 1.0f);
    EXPECT_EQ(source.vertices.size(), 3u);
    EXPECT_EQ(copy.polyFlags, PolyFlag::Masked);

    // Assigning a polygon to itself must not empty its vertex list on the way.
    Poly& self = source;
    source = self;
    EXPECT_EQ(source.vertices.size(), 3u);
    EXPECT_TRUE(near(source.vertices[1], {1, 0, 0}, 0));

    EXPECT_EQ(currentTexture(), nullptr);
    UObject texture;
    setCurrentTexture(&texture);
    EXPECT_EQ(currentTexture(), &texture);
}

TEST_F(GeometryTest, SurfaceMaskDropsTheTransientBits) {
    uint32_t all = 0xffffffffu;
    EXPECT_EQ(all & PolyFlag::SurfaceMask & (PolyFlag::Cut | PolyFlag::Grouped | 0x01000000u | 0x02000000u),
              0u);
    EXPECT_EQ(PolyFlag::Translucent & PolyFlag::SurfaceMask, PolyFlag::Translucent);
    // The count and the position of a label are both fixed here, so adding or moving an entry in
    // the table has to be matched in this test.
    EXPECT_EQ(polyFlagLabels().size(), 24u);
    EXPECT_EQ(std::string(polyFlagLabels()[2].label), "Translucent");
}

TEST_F(GeometryTest, DuplicateVerticesNormalAndFinalize) {
    struct Case {
        const char* name;
        std::vector<Vector> vertices;
        std::vector<Vector> kept;
    };
    const Vector a{3, 4, 5}, b{10, 4, 5}, c{10, 12, 5};
    // Vertices count as equal only when they are close on all three axes. Of an equal pair the
    // earlier one goes, so in the third case the list starts at b and keeps the last vertex. The
    // first case is left with two vertices, too few, so the polygon is emptied.
    const Case cases[] = {
        {"0.001 apart on every axis", {a, {a.X + 0.001f, a.Y + 0.001f, a.Z + 0.001f}, b}, {}},
        {"0.002 apart on one axis", {a, {a.X + 0.002f, a.Y, a.Z}, c}, {a, {a.X + 0.002f, a.Y, a.Z}, c}},
        {"first compared with last",
         {a, b, c, {a.X + 0.001f, a.Y + 0.001f, a.Z + 0.001f}},
         {b, c, {a.X + 0.001f, a.Y + 0.001f, a.Z + 0.001f}}},
        {"empty", {}, {}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        Poly poly;
        poly.vertices = entry.vertices;
        EXPECT_EQ(removeDuplicateVertices(poly), int(entry.kept.size()));
        ASSERT_EQ(poly.vertices.size(), entry.kept.size());
        for (size_t i = 0; i < entry.kept.size(); ++i)
            EXPECT_TRUE(near(poly.vertices[i], entry.kept[i], 0));
        // A second polygon is needed because the first has already lost its duplicates.
        Poly again;
        again.vertices = entry.vertices;
        // Finalize reports success as 0 and a dropped polygon as -1, whereas computeNormal below
        // returns 1 for success and 0 for failure.
        EXPECT_EQ(finalize(again), entry.kept.empty() ? -1 : 0);
    }

    // The edges of 0.01 give a cross product of length 0.0001, too small for a normal; those of
    // 0.2 below give 0.04, which is enough.
    Poly tiny = polygon({{0, 0, 0}, {0.01f, 0, 0}, {0, 0.01f, 0}});
    EXPECT_EQ(computeNormal(tiny), 0);
    Poly small = polygon({{0, 0, 0}, {0.2f, 0, 0}, {0, 0.2f, 0}});
    EXPECT_EQ(computeNormal(small), 1);
    EXPECT_TRUE(near(small.normal, {0, 0, 1}));
    // No usable normal from vertices off the float range or edges whose product overflows it.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const std::vector<Vector>& vertices : std::vector<std::vector<Vector>>{
             {{0, 0, 0}, {64, 0, 0}, {0, nan, 0}},
             {{0, 0, 0}, {inf, 0, 0}, {0, 64, 0}},
             {{-inf, 0, 0}, {64, 0, 0}, {0, 64, 0}},
             {{0, 0, 0}, {1e20f, 0, 0}, {0, 1e20f, 0}},
         }) {
        Poly poly;
        poly.vertices = vertices;
        EXPECT_EQ(computeNormal(poly), 0) << vertices[1].X << " " << vertices[2].Y;
        // On failure the normal stays zero, so no NaN or infinity gets into later plane tests.
        EXPECT_TRUE(isZero(poly.normal));
        EXPECT_EQ(finalize(poly), -1);
    }
}

TEST_F(GeometryTest, FinalizeDerivesOnlyMissingNormalAndAxes) {
    Poly square = polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    // Differs from every vertex, to show that finalize leaves the base alone.
    square.base = {4, 4, 4};
    EXPECT_EQ(finalize(square), 0);
    EXPECT_TRUE(near(square.normal, {0, 0, 1}));
    // Both axes lie in the polygon's plane at right angles, and V is the cross product of the
    // normal and U.
    EXPECT_TRUE(near(square.textureU, {0, 1, 0}));
    EXPECT_TRUE(near(square.textureV, {-1, 0, 0}));
    EXPECT_TRUE(near(square.base, {4, 4, 4}, 0));

    Poly keepsNormal = polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    // Points against the winding, and is kept all the same: a normal that is already set is not
    // checked against the vertices.
    keepsNormal.normal = {0, 0, -1};
    // One axis that is set is enough to stop both from being derived, so U stays zero.
    keepsNormal.textureV = {0, 0, 3};
    EXPECT_EQ(finalize(keepsNormal), 0);
    EXPECT_TRUE(near(keepsNormal.normal, {0, 0, -1}, 0));
    EXPECT_TRUE(near(keepsNormal.textureU, {0, 0, 0}, 0));
    EXPECT_TRUE(near(keepsNormal.textureV, {0, 0, 3}, 0));
}

// A triangle whose vertices lie at the given distances in front of the plane z = 0.
Poly triangle(float d0, float d1, float d2) {
    // The plane is z = 0, so each vertex's z is its distance. The x and y values are fixed, which
    // lets the tests work out crossing points by hand.
    Poly poly = polygon({{0, 0, d0}, {1, 0, d1}, {0, 1, d2}});
    poly.polyFlags = PolyFlag::Masked;
    poly.link = 5;
    return poly;
}

// The same plane in two forms: split and splitByPlane take a point and a normal, classify takes a
// Plane.
const Vector kBase{0, 0, 0}, kNormal{0, 0, 1};
const Plane kPlane{0, 0, 1, 0};

TEST_F(GeometryTest, PlaneOperationsClassify) {
    struct Case {
        const char* name;
        float d[3];
        bool precise;
        int byPlane, split, classify;
    };
    // The precise flag reaches only splitByPlane. A vertex at 0.02 is in front for the precise
    // test but still on the plane for the other two, whose tolerance is wider.
    const Case cases[] = {
        {"all within 0.24", {0.24f, -0.2f, 0.1f}, false, Coplanar, Coplanar, Coplanar},
        {"precise, one vertex at 0.02", {0.02f, 0, 0}, true, Front, Coplanar, Coplanar},
        {"one near, two far in front", {0.1f, 1, 1}, false, Front, Front, Front},
        {"all behind", {-0.1f, -1, -1}, false, Back, Back, Back},
        {"spanning", {0.1f, 1, -0.3f}, false, Spanning, Spanning, Spanning},
        {"through a vertex", {0, 1, -1}, false, Spanning, Spanning, Spanning},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        Poly poly = triangle(entry.d[0], entry.d[1], entry.d[2]);
        Poly untouched = polygon({{9, 9, 9}});
        // A marker that no cut would produce. With no front output given, the back one must stay
        // untouched even when the polygon spans the plane.
        Poly back = untouched;
        EXPECT_EQ(splitByPlane(poly, kBase, kNormal, nullptr, &back, entry.precise), entry.byPlane);
        EXPECT_EQ(split(poly, kBase, kNormal, nullptr, &back), entry.split);
        EXPECT_EQ(classify(poly, kPlane, nullptr, &back), entry.classify);
        ASSERT_EQ(back.vertices.size(), 1u);
        EXPECT_TRUE(near(back.vertices[0], {9, 9, 9}, 0));
    }
}

void expectVertices(const Poly& poly, const std::vector<Vector>& expected) {
    ASSERT_EQ(poly.vertices.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(near(poly.vertices[i], expected[i])) << "vertex " << i;
}

TEST_F(GeometryTest, PlaneOperationsCut) {
    Poly poly = triangle(0.1f, 1, -0.3f);
    const Vector v0 = poly.vertices[0], v1 = poly.vertices[1], v2 = poly.vertices[2];
    // The distances 1 and -0.3 put the crossing 1/1.3 of the way from v1 to v2. On v2v0 they are
    // -0.3 and 0.1, so the crossing lies 0.75 of the way, at y = 0.25.
    const Vector x{1 - 1 / 1.3f, 1 / 1.3f, 0}; // on v1v2
    const Vector x0{0, 0.25f, 0};              // on v2v0
    Poly front, back;
    EXPECT_EQ(split(poly, kBase, kNormal, &front, &back), Spanning);
    // For split, v0 at 0.1 is within the tolerance and counts as on the plane. It goes into both
    // pieces, and no crossing is made on v2v0.
    expectVertices(front, {v0, v1, x});
    expectVertices(back, {v0, x, v2});
    // Split marks both pieces as cut and keeps the other flags; classify, below, leaves the flags
    // as they were.
    EXPECT_EQ(front.polyFlags, PolyFlag::Masked | PolyFlag::Cut);
    EXPECT_EQ(back.polyFlags, PolyFlag::Masked | PolyFlag::Cut);
    EXPECT_EQ(front.link, 5);

    Poly cf, cb;
    EXPECT_EQ(classify(poly, kPlane, &cf, &cb), Spanning);
    // For classify, v0 is in front, so v2v0 is crossed too. The pieces start with x0 because the
    // edge from the last vertex to the first is handled first.
    expectVertices(cf, {x0, v0, v1, x});
    expectVertices(cb, {x0, x, v2});
    EXPECT_EQ(cf.polyFlags, PolyFlag::Masked);
    EXPECT_EQ(cb.polyFlags, PolyFlag::Masked);

    // The plane through v0: no crossing point there for split, twice v0 for classify.
    Poly through = triangle(0, 1, -1);
    const Vector t0 = through.vertices[0], t1 = through.vertices[1], t2 = through.vertices[2];
    EXPECT_EQ(split(through, kBase, kNormal, &front, &back), Spanning);
    expectVertices(front, {t0, t1, {0.5f, 0.5f, 0}});
    expectVertices(back, {t0, {0.5f, 0.5f, 0}, t2});
    EXPECT_EQ(classify(through, kPlane, &cf, &cb), Spanning);
    // The edge from t2 crosses the plane exactly at t0, and then t0 itself is added. Callers of
    // classify have to expect such repeated vertices.
    expectVertices(cf, {t0, t0, t1, {0.5f, 0.5f, 0}});

    // An output may be the source itself.
    Poly same = triangle(0.1f, 1, -0.3f);
    // The source must be fully read before the front piece replaces it.
    EXPECT_EQ(split(same, kBase, kNormal, &same, &back), Spanning);
    expectVertices(same, {v0, v1, x});
}

// Every field, the vertices bit for bit.
void expectSamePoly(const Poly& a, const Poly& b) {
    auto bits = [](const Vector& v) { return std::vector<float>{v.X, v.Y, v.Z}; };
    EXPECT_EQ(bits(a.base), bits(b.base));
    EXPECT_EQ(bits(a.normal), bits(b.normal));
    EXPECT_EQ(bits(a.textureU), bits(b.textureU));
    EXPECT_EQ(bits(a.textureV), bits(b.textureV));
    EXPECT_EQ(a.polyFlags, b.polyFlags);
    EXPECT_EQ(a.actor, b.actor);
    EXPECT_EQ(a.texture, b.texture);
    EXPECT_EQ(a.itemName, b.itemName);
    EXPECT_EQ(a.link, b.link);
    EXPECT_EQ(a.brushPoly, b.brushPoly);
    EXPECT_EQ(a.panU, b.panU);
    EXPECT_EQ(a.panV, b.panV);
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    for (size_t i = 0; i < a.vertices.size(); ++i)
        EXPECT_EQ(bits(a.vertices[i]), bits(b.vertices[i])) << "vertex " << i;
}

// Outputs that held other polygons (more vertices, other fields) are cut into as fresh ones are.
TEST_F(GeometryTest, CutIntoUsedOutputsGivesWhatFreshOnesGet) {
    Poly poly = triangle(0.1f, 1, -0.3f);
    // The fields get values other than the defaults, so that one not carried over to a piece would
    // show.
    poly.base = {1, 2, 3};
    poly.textureU = {0, 2, 0};
    poly.textureV = {3, 0, 0};
    poly.itemName = Name("Sheet");
    poly.brushPoly = 4;
    poly.panU = 7;
    poly.panV = -2;
    UObject actor, texture;
    poly.actor = &actor;
    poly.texture = &texture;
    // Six vertices are more than any piece gets here, so leftovers from the old polygon would show
    // in the count.
    Poly used = polygon({{5, 5, 5}, {6, 5, 5}, {6, 6, 5}, {5, 6, 5}, {5, 7, 5}, {4, 6, 5}});
    used.polyFlags = PolyFlag::NotSolid;
    used.link = 9;
    used.itemName = Name("Other");
    used.panU = 3;
    for (bool precise : {false, true}) {
        SCOPED_TRACE(precise ? "precise" : "split");
        // Fresh copies for each round, since the cut overwrites them.
        Poly front, back, usedFront = used, usedBack = used;
        ASSERT_EQ(splitByPlane(poly, kBase, kNormal, &front, &back, precise), Spanning);
        ASSERT_EQ(splitByPlane(poly, kBase, kNormal, &usedFront, &usedBack, precise), Spanning);
        expectSamePoly(usedFront, front);
        expectSamePoly(usedBack, back);
    }
    Poly front, back, usedFront = used, usedBack = used;
    ASSERT_EQ(classify(poly, kPlane, &front, &back), Spanning);
    ASSERT_EQ(classify(poly, kPlane, &usedFront, &usedBack), Spanning);
    expectSamePoly(usedFront, front);
    expectSamePoly(usedBack, back);
}

TEST_F(GeometryTest, DegeneratePieceReportsTheWholeSide) {
    // A tall thin triangle whose tip just crosses the plane: the tip piece is
    // under 0.002 wide, so the whole polygon counts as the other side.
    Poly frontTip = polygon({{0, 0, 0.26f}, {0.3f, 0, -100}, {-0.3f, 0, -100}});
    Poly backTip = polygon({{0, 0, -0.26f}, {0.3f, 0, 100}, {-0.3f, 0, 100}});
    Poly front, back;
    // The tip reaches 0.26, past the tolerance of 0.25. The plane cuts it about 0.0026 of the way
    // down, where the triangle is only 0.0016 wide, so the piece collapses and the rest decides
    // the answer.
    EXPECT_EQ(splitByPlane(frontTip, kBase, kNormal, &front, &back, false), Back);
    EXPECT_EQ(splitByPlane(backTip, kBase, kNormal, &front, &back, false), Front);
}

TEST_F(GeometryTest, VertexExactlyAtTheToleranceStaysInsideThePieces) {
    // The middle vertex lies exactly 0.25 above the plane, so the cut counts it
    // as on the plane; no crossing may be projected from it.
    const Vector a{0, 0, -1}, b{4, 0, 0.25f}, c{0, 0, 0.26f};
    // Extending the edge from b to c down to z = 0 would take 25 times its length backwards and
    // land at x = 104, far outside the triangle. The range check on X below catches this.
    Poly poly = polygon({a, b, c});
    Poly front, back;
    ASSERT_EQ(split(poly, kBase, kNormal, &front, &back), Spanning);
    for (const Poly* piece : {&front, &back})
        for (const Vector& v : piece->vertices)
            EXPECT_TRUE(v.X >= -0.01f && v.X <= 4.01f) << v.X;
    // The one crossing is on the edge from c to a, at the origin. As b counts as on the plane, it
    // belongs to both pieces.
    expectVertices(back, {{0, 0, 0}, a, b});
    expectVertices(front, {{0, 0, 0}, b, c});
}

TEST_F(GeometryTest, SplitInHalfAndConvexCleanup) {
    for (int n : {16, 14}) {
        SCOPED_TRACE(n);
        Poly poly;
        for (int i = 0; i < n; ++i)
            poly.vertices.push_back({float(i), float(i * i), 0});
        Poly other;
        splitInHalf(poly, other);
        size_t half = size_t(n / 2);
        // The first piece keeps vertices 0 to half, the other runs from half to the end and then
        // back to 0. Both own the two ends of the new edge, so sixteen vertices become nine and
        // nine, and fourteen become eight and eight.
        ASSERT_EQ(poly.vertices.size(), half + 1);
        ASSERT_EQ(other.vertices.size(), size_t(n) - half + 1);
        EXPECT_TRUE(near(poly.vertices.back(), other.vertices.front(), 0));
        EXPECT_TRUE(near(poly.vertices.front(), other.vertices.back(), 0));
        EXPECT_EQ(poly.vertices.back().X, float(half));
        EXPECT_TRUE(poly.polyFlags & PolyFlag::Cut);
        EXPECT_TRUE(other.polyFlags & PolyFlag::Cut);
    }

    Poly shapeL = polygon({{0, 0, 0}, {20, 0, 0}, {20, 10, 0}, {10, 10, 0}, {10, 20, 0}, {0, 20, 0}});
    shapeL.normal = {0, 0, 1};
    // The corner at (10,10) turns inwards, so the shape is not convex.
    EXPECT_FALSE(cleanupConvex(shapeL));
    Poly square = polygon({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
    square.normal = {0, 0, 1};
    // The vertex at (5,0) lies on a straight edge. It is removed, and the polygon still counts as
    // convex.
    EXPECT_TRUE(cleanupConvex(square));
    expectVertices(square, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
    Poly repeated = polygon({{0, 0, 0}, {0, 0, 0}, {10, 0, 0}});
    repeated.normal = {0, 0, 1};
    // Without the repeated vertex only two are left, so the polygon is emptied and reported as a
    // failure. One that was empty from the start, below, gives true, so the result alone doesn't
    // tell whether vertices remain.
    EXPECT_FALSE(cleanupConvex(repeated));
    EXPECT_TRUE(repeated.vertices.empty());
    Poly empty;
    EXPECT_TRUE(cleanupConvex(empty));
}

TEST_F(GeometryTest, FlipAndTransform) {
    Poly poly = polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    poly.normal = {0, 0, 1};
    poly.base = {1, 2, 3};
    poly.textureU = {1, 0, 0};
    flip(poly);
    EXPECT_TRUE(near(poly.normal, {0, 0, -1}, 0));
    // Reversing the vertices together with the normal keeps the winding in step with it; the base
    // and the texture axes don't change.
    expectVertices(poly, {{0, 1, 0}, {1, 0, 0}, {0, 0, 0}});
    EXPECT_TRUE(near(poly.base, {1, 2, 3}, 0));
    EXPECT_TRUE(near(poly.textureU, {1, 0, 0}, 0));

    BrushScale twice{{2, 1, 1}, 0, 0}, unit{{1, 1, 1}, 0, 0};
    ModelCoords coords;
    float orientation = brushCoords(twice, {}, unit, &coords, nullptr);
    Poly moved = polygon({{1, 1, 0}, {1, 2, 0}, {1, 1, 1}});
    moved.normal = {1, 0, 0};
    moved.textureU = {1, 0, 0};
    transform(moved, coords, {0, 1, 0}, {0, 0, 10}, orientation);
    // The pivot is taken off first, then the scale applied, then the offset added: (1,1,0) becomes
    // (1,0,0), then (2,0,0), then (2,0,10).
    EXPECT_TRUE(near(moved.vertices[0], {2, 0, 10}));
    EXPECT_TRUE(near(moved.normal, {1, 0, 0}));
    // The axis scales inversely, so the texture stretches with the face: 2 times 0.5 gives the
    // same texture coordinate as 1 times 1 did before.
    EXPECT_TRUE(near(moved.textureU, {0.5f, 0, 0}));
}

} // namespace
} // namespace vc::test
