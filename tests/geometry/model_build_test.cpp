// Shared vectors and the bounding box and sphere of a model.

#include "tests/geometry/geometry_fixture.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/vm/startup.h"
#include "tests/support/sandbox.h"

#include <cmath>

namespace vc::test {
namespace {

using namespace vc::geometry;

// Both functions return the index of a matching entry, or append the vector and return its new
// index. The values lie on either side of the limits.
TEST_F(GeometryTest, SharedVectorsWithinTheirTolerance) {
    UModel model;
    EXPECT_EQ(findOrAddVector(model, {1, 0, 0}, true), 0);
    EXPECT_EQ(findOrAddVector(model, {1, 0.00001f, 0}, true), 0);
    // As a normal, a difference of 0.00001 was merged and 0.0001 is not, so this becomes entry 1.
    EXPECT_EQ(findOrAddVector(model, {1, 0.0001f, 0}, true), 1);
    // A texture axis takes the wider tolerance, and the first entry within it wins.
    EXPECT_EQ(findOrAddVector(model, {1, 0.00005f, 0}, false), 0);
    EXPECT_EQ(model.vectors.size(), 2u);

    std::vector<Vector> points{{0, 0, 0}};
    EXPECT_EQ(addUniqueVector(points, {0.001f, 0.001f, 0.001f}, true, 0.002f), 0);
    // A difference equal to the limit already counts as apart, so this point is added.
    EXPECT_EQ(addUniqueVector(points, {0.002f, 0, 0}, true, 0.002f), 1);
    // Passing false skips the search, so even an exact duplicate of entry 0 is appended.
    EXPECT_EQ(addUniqueVector(points, {0, 0, 0}, false, 0.002f), 2);
}

TEST_F(GeometryTest, BuildBoundFromThePolygonList) {
    UModel model;
    UPolys polys;
    model.polys = &polys;
    // The odd sphere value shows whether buildBound writes to it: an empty polygon list resets the
    // box but leaves the sphere alone.
    model.boundingSphere = {7, 7, 7, 7};
    buildBound(model);
    EXPECT_EQ(model.boundingBox.valid, 0);
    EXPECT_TRUE(near(model.boundingBox.min, {}, 0) && near(model.boundingBox.max, {}, 0));
    EXPECT_EQ(model.boundingSphere.W, 7.0f);

    polys.polys.push_back(polygon({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}));
    buildBound(model);
    EXPECT_EQ(model.boundingBox.valid, 1);
    EXPECT_TRUE(near(model.boundingBox.min, {0, 0, 0}, 0));
    EXPECT_TRUE(near(model.boundingBox.max, {2, 2, 0}, 0));
    EXPECT_TRUE(near({model.boundingSphere.X, model.boundingSphere.Y, model.boundingSphere.Z}, {1, 1, 0}, 0));
    // The centre is the middle of the box, (1, 1, 0), and all three corners lie sqrt(2) from it.
    // The radius is that distance enlarged by a factor of 1.001.
    EXPECT_NEAR(model.boundingSphere.W, std::sqrt(2.0) * 1.001, 1e-6);

    // Without a polygon list the box must become invalid again, although the previous call had
    // made it valid.
    model.polys = nullptr;
    buildBound(model);
    EXPECT_EQ(model.boundingBox.valid, 0);
}

TEST_F(GeometryTest, PlanePolygonCoversThePlane) {
    const Vector base{1, 2, 3};
    Poly floor = planePolygon(base, {0, 0, 1});
    // For an upward normal U runs along +X and V along -Y, so the corners go clockwise when seen
    // from the side the normal points to.
    const Vector u{65536, 0, 0}, v{0, -65536, 0};
    ASSERT_EQ(floor.vertices.size(), 4u);
    EXPECT_TRUE(near(floor.vertices[0], base + u + v, 0));
    EXPECT_TRUE(near(floor.vertices[1], base - u + v, 0));
    EXPECT_TRUE(near(floor.vertices[2], base - u - v, 0));
    EXPECT_TRUE(near(floor.vertices[3], base + u - v, 0));
    EXPECT_EQ(floor.link, -1);
    EXPECT_EQ(floor.brushPoly, -1);
    EXPECT_TRUE(near(floor.base, base, 0));

    Poly wall = planePolygon({}, {1, 0, 0});
    EXPECT_TRUE(near(wall.vertices[0], {0, 65536, 65536}, 0)); // U (0,0,1), V (0,1,0)
    EXPECT_TRUE(near(wall.vertices[1], {0, 65536, -65536}, 0));
    // A zero normal keeps the reference axis as U and gets no V.
    Poly none = planePolygon(base, {});
    // Corner 2 is base - U - V. With V zero and U along Z, only z moves, from 3 down by 65536.
    EXPECT_TRUE(near(none.vertices[2], {1, 2, 3 - 65536}, 0));
}

TEST_F(GeometryTest, EnsurePolysMakesThePolygonObjectInTheOutermostPackage) {
    ASSERT_FALSE(kitGameDataDir().empty()) << "KELVOX_GAME_DATA is not set";
    initEngine(kitGameDataDir().string());
    UObject* package = objects::findOrCreatePackage(Name("MyLevel"));
    // The extra object between package and model tells the two owners apart: the polygon object
    // must belong to the package, not to the model's direct outer.
    UObject* group =
        objects::constructObject(objects::findClass("Engine.Texture"), package, Name("Group"), 0);
    auto* model = dynamic_cast<UModel*>(
        objects::constructObject(objects::findClass("Engine.Model"), group, Name("M"), 0));
    ASSERT_NE(model, nullptr);
    UPolys* polys = ensurePolys(*model);
    ASSERT_NE(polys, nullptr);
    EXPECT_EQ(model->polys, polys);
    EXPECT_EQ(polys->outer, package);
    EXPECT_EQ(polys->objectFlags, 0x70001u);
    EXPECT_TRUE(polys->loaded);
    // Once the model has its polygon object, a further call hands back the same one instead of
    // making another.
    EXPECT_EQ(ensureModelPolys(*model), polys);

    UModel loose;
    // A model without an outer has no package to hold the object, so the result is null and the
    // model stays unchanged.
    EXPECT_EQ(ensurePolys(loose), nullptr);
    EXPECT_EQ(loose.polys, nullptr);
}

} // namespace
} // namespace vc::test
