// Clipping a brush by a plane: the plane from clip markers, the split with
// its cap and the clip of a brush model.

#include "tests/geometry/brush_check.h"
#include "tests/geometry/builder_brush_fixture.h"

#include "editor/geometry/brush_clip.h"
#include "editor/geometry/brush_transform.h"
#include "editor/geometry/primitive_brushes.h"

#include <cmath>
#include <vector>

namespace vc::test {
namespace {

using geometry::operator-;

double area(const Poly& poly) {
    double x = 0, y = 0, z = 0;
    const std::vector<Vector>& v = poly.vertices;
    for (size_t k = 0; k < v.size(); ++k) {
        const Vector &a = v[k], &b = v[(k + 1) % v.size()];
        x += double(a.Y) * b.Z - double(a.Z) * b.Y;
        y += double(a.Z) * b.X - double(a.X) * b.Z;
        z += double(a.X) * b.Y - double(a.Y) * b.X;
    }
    return 0.5 * std::sqrt(x * x + y * y + z * z);
}

bool inPlaneZ(const Poly& poly, float z) {
    for (const Vector& v : poly.vertices)
        if (std::fabs(v.Z - z) > 1e-3f) return false;
    return !poly.vertices.empty();
}

class BrushClipTest : public BuilderBrushTest {
protected:
    void SetUp() override {
        BuilderBrushTest::SetUp();
        texture = newObject("Engine.Texture");
        ASSERT_NE(texture, nullptr);
    }
    // The 256 cube centred on the origin; face 4 is the top, 5 the bottom.
    void cube() { buildCubeBrush(*polys, texture, 256, 256, 256); }
    UObject* texture = nullptr;
};

TEST_F(BrushClipTest, PlaneFromMarkers) {
    const Vector untouched{5, 6, 7};
    Vector point = untouched, normal = untouched;
    const std::vector<Vector> one{{1, 2, 3}};
    const std::vector<Vector> inLine{{0, 0, 0}, {10, 10, 10}, {30, 30, 30}};
    EXPECT_FALSE(clipPlaneFromMarkers(brush, one, 2, point, normal));
    EXPECT_FALSE(clipPlaneFromMarkers(brush, inLine, 2, point, normal));
    EXPECT_TRUE(near(point, untouched, 0) && near(normal, untouched, 0));

    // Two markers in the top view: a vertical plane through both.
    const std::vector<Vector> two{{0, -50, 0}, {0, 50, 0}};
    ASSERT_TRUE(clipPlaneFromMarkers(brush, two, 2, point, normal));
    EXPECT_EQ(normal.Z, 0);
    EXPECT_TRUE(near(normal, {-1, 0, 0}));
    for (const Vector& m : two)
        EXPECT_NEAR(geometry::dot(m - point, normal), 0, 1e-4);
    const std::vector<Vector> slanted{{10, 20, 30}, {110, 70, 30}};
    ASSERT_TRUE(clipPlaneFromMarkers(brush, slanted, 2, point, normal));
    EXPECT_NEAR(normal.Z, 0, 1e-6);
    EXPECT_NEAR(geometry::dot(slanted[1] - point, normal), 0, 1e-3);
    // Side view along X: the third point is 64 below in X.
    ASSERT_TRUE(clipPlaneFromMarkers(brush, two, 0, point, normal));
    EXPECT_TRUE(near(normal, {0, 0, 1}));

    // A mirroring brush turns the normal round so the plane keeps its world side.
    ASSERT_TRUE(writeField<Vector>(brush, offsets::Brush::MainScale, Vector{-1, 1, 1}));
    ASSERT_TRUE(clipPlaneFromMarkers(brush, two, 2, point, normal));
    EXPECT_TRUE(near(normal, {1, 0, 0}));
    const Vector worldFront{-10, 0, 0};
    EXPECT_GT(geometry::dot(worldToBrush(brush, worldFront) - point, normal), 0);

    // Four markers: the fourth is ignored.
    ASSERT_TRUE(writeField<Vector>(brush, offsets::Brush::MainScale, Vector{1, 1, 1}));
    const std::vector<Vector> three{{0, 0, 0}, {100, 0, 0}, {0, 100, 40}};
    std::vector<Vector> four = three;
    four.push_back({5, 5, 500});
    Vector p3, n3;
    ASSERT_TRUE(clipPlaneFromMarkers(brush, three, 2, p3, n3));
    ASSERT_TRUE(clipPlaneFromMarkers(brush, four, 2, point, normal));
    EXPECT_TRUE(near(point, p3, 0) && near(normal, n3, 0));

    // A degenerate frame has no plane.
    ASSERT_TRUE(writeField<Vector>(brush, offsets::Brush::MainScale, Vector{0, 1, 1}));
    EXPECT_FALSE(clipPlaneFromMarkers(brush, three, 2, point, normal));
}

TEST_F(BrushClipTest, CubeClippedThroughItsMiddleIsCapped) {
    cube();
    const std::vector<Poly> split = splitPolysByPlane(written(), {0, 0, 0}, {0, 0, 1});
    // The bottom, four lower halves and the cap's pieces, which share one link.
    int32_t capLink = -1;
    double capArea = 0;
    for (size_t i = 0; i < split.size(); ++i) {
        EXPECT_EQ(split[i].polyFlags & PolyFlag::Cut, 0u);
        if (!inPlaneZ(split[i], 0)) {
            EXPECT_EQ(split[i].link, int32_t(i));
            continue;
        }
        if (capLink < 0) capLink = int32_t(i);
        EXPECT_EQ(split[i].link, capLink);
        EXPECT_TRUE(near(split[i].normal, {0, 0, 1}));
        EXPECT_EQ(split[i].texture, texture);
        capArea += area(split[i]);
    }
    EXPECT_EQ(capLink, 5);
    EXPECT_NEAR(capArea, 256.0 * 256, 1);

    ASSERT_TRUE(geometry::clipByPlane(*model, {0, 0, 0}, {0, 0, 1}));
    ASSERT_EQ(written().size(), 6u);
    EXPECT_TRUE(checkBrush(*model, {.volume = 256.0 * 256 * 128}));
    int caps = 0;
    for (const Poly& poly : written())
        if (inPlaneZ(poly, 0)) {
            ++caps;
            EXPECT_TRUE(near(poly.normal, {0, 0, 1}));
            EXPECT_NEAR(area(poly), 256.0 * 256, 1e-2);
            ASSERT_EQ(poly.vertices.size(), 4u);
            for (const Vector& v : poly.vertices)
                EXPECT_TRUE(std::fabs(std::fabs(v.X) - 128) < 1e-3f && std::fabs(std::fabs(v.Y) - 128) < 1e-3f);
        }
    EXPECT_EQ(caps, 1);
}

TEST_F(BrushClipTest, PlanesBesideTheBrush) {
    // All in front: nothing left, the brush unchanged.
    cube();
    const std::vector<Poly> before = written();
    EXPECT_TRUE(splitPolysByPlane(written(), {0, 0, -200}, {0, 0, 1}).empty());
    EXPECT_FALSE(geometry::clipByPlane(*model, {0, 0, -200}, {0, 0, 1}));
    ASSERT_EQ(written().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(near(written()[i].vertices[0], before[i].vertices[0], 0));

    // All behind: the same shape and no cap.
    EXPECT_EQ(splitPolysByPlane(written(), {0, 0, 200}, {0, 0, 1}).size(), 6u);
    ASSERT_TRUE(geometry::clipByPlane(*model, {0, 0, 200}, {0, 0, 1}));
    EXPECT_EQ(written().size(), 6u);
    EXPECT_TRUE(checkBrush(*model, {.volume = 256.0 * 256 * 256}));

    // No polygon object.
    UModel bare;
    EXPECT_FALSE(geometry::clipByPlane(bare, {0, 0, 0}, {0, 0, 1}));
    EXPECT_TRUE(splitPolysByPlane({}, {0, 0, 0}, {0, 0, 1}).empty());
}

TEST_F(BrushClipTest, PolygonsInThePlaneGoWhicheverWayTheyFace) {
    // The top lies in the plane facing along it: the cap takes its place.
    cube();
    written()[4].polyFlags = PolyFlag::NoSmooth;
    ASSERT_TRUE(geometry::clipByPlane(*model, {0, 0, 128}, {0, 0, 1}));
    EXPECT_EQ(written().size(), 6u);
    EXPECT_TRUE(checkBrush(*model, {.volume = 256.0 * 256 * 256}));
    for (const Poly& poly : written())
        EXPECT_EQ(poly.polyFlags & PolyFlag::NoSmooth, 0u);

    // The bottom lies in the plane facing against it: gone too, and the rest is in front.
    cube();
    EXPECT_TRUE(splitPolysByPlane(written(), {0, 0, -128}, {0, 0, 1}).empty());

    // A brush of non-solid and semisolid polygons gets no cap.
    cube();
    for (size_t i = 0; i < written().size(); ++i)
        written()[i].polyFlags = i % 2 ? PolyFlag::NotSolid : PolyFlag::Semisolid;
    const std::vector<Poly> split = splitPolysByPlane(written(), {0, 0, 0}, {0, 0, 1});
    EXPECT_EQ(split.size(), 5u);
    for (const Poly& poly : split)
        EXPECT_FALSE(inPlaneZ(poly, 0));
}

TEST_F(BrushClipTest, ManySidedCylinderClipsWithoutDeepRecursion) {
    // Its cap's tree is a chain as deep as the walls are many.
    constexpr int32_t sides = 4096;
    buildCylinderBrush(*polys, sides, texture, 2048, 256);
    ASSERT_TRUE(geometry::clipByPlane(*model, {0, 0, 0}, {0, 0, 1}));
    double capArea = 0;
    for (const Poly& poly : written())
        if (inPlaneZ(poly, 0)) capArea += area(poly);
    const double polygonArea = 0.5 * sides * 2048.0 * 2048.0 * std::sin(6.283185307179586 / sides);
    EXPECT_NEAR(capArea, polygonArea, polygonArea * 1e-3);
}

} // namespace
} // namespace vc::test
