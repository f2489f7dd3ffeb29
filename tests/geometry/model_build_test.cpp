// Shared vectors and the bounding box and sphere of a model.

#include "tests/geometry/geometry_fixture.h"

#include <cmath>

namespace vc::test {
namespace {

using namespace vc::geometry;

TEST_F(GeometryTest, SharedVectorsWithinTheirTolerance) {
    UModel model;
    EXPECT_EQ(findOrAddVector(model, {1, 0, 0}, true), 0);
    EXPECT_EQ(findOrAddVector(model, {1, 0.00001f, 0}, true), 0);
    EXPECT_EQ(findOrAddVector(model, {1, 0.0001f, 0}, true), 1);
    // A texture axis takes the wider tolerance, and the first entry within it wins.
    EXPECT_EQ(findOrAddVector(model, {1, 0.00005f, 0}, false), 0);
    EXPECT_EQ(model.vectors.size(), 2u);

    std::vector<Vector> points{{0, 0, 0}};
    EXPECT_EQ(addUniqueVector(points, {0.001f, 0.001f, 0.001f}, true, 0.002f), 0);
    EXPECT_EQ(addUniqueVector(points, {0.002f, 0, 0}, true, 0.002f), 1);
    EXPECT_EQ(addUniqueVector(points, {0, 0, 0}, false, 0.002f), 2);
}

TEST_F(GeometryTest, BuildBoundFromThePolygonList) {
    UModel model;
    UPolys polys;
    model.polys = &polys;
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
    EXPECT_NEAR(model.boundingSphere.W, std::sqrt(2.0) * 1.001, 1e-6);

    model.polys = nullptr;
    buildBound(model);
    EXPECT_EQ(model.boundingBox.valid, 0);
}

} // namespace
} // namespace vc::test
