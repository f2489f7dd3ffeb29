// New surfaces share normals and texture axes within their tolerances; a
// build's search scope finds them through grids and must pick what the list
// search picks.

#include "tests/geometry/geometry_fixture.h"

#include "editor/geometry/model_nodes.h"

#include <random>
#include <vector>

namespace vc::test {
namespace {

class SurfaceVectorsTest : public GeometryTest {};

TEST_F(SurfaceVectorsTest, ScopeSharesWhatTheListSearchShares) {
    std::mt19937 random(7);
    // Directions a few tolerances apart, so many fall within 2e-5 or 4e-4 of an earlier one and many not.
    std::uniform_int_distribution<int> step(-3, 3);
    std::vector<Poly> polys;
    for (int i = 0; i < 400; ++i) {
        Poly poly = regularPolygon(3);
        poly.normal = {0.6f + float(step(random)) * 1.3e-5f, 0.8f + float(step(random)) * 1.3e-5f,
                       float(step(random)) * 1.1e-5f};
        poly.textureU = {1 + float(step(random)) * 2.7e-4f, float(step(random)) * 2.9e-4f, 0};
        poly.textureV = {float(step(random)) * 2.1e-4f, 1, float(i % 2) * 5e-4f};
        poly.link = -1;
        polys.push_back(poly);
    }
    UModel listed, scoped;
    for (const Poly& poly : polys)
        geometry::addNode(listed, -1, geometry::RootNode, 0, poly);
    {
        geometry::PointSearchScope search(scoped);
        for (const Poly& poly : polys)
            geometry::addNode(scoped, -1, geometry::RootNode, 0, poly);
    }
    ASSERT_EQ(scoped.vectors.size(), listed.vectors.size());
    EXPECT_LT(listed.vectors.size(), 3 * polys.size());
    for (size_t i = 0; i < listed.vectors.size(); ++i)
        EXPECT_TRUE(near(scoped.vectors[i], listed.vectors[i], 0)) << i;
    ASSERT_EQ(scoped.surfaces.size(), listed.surfaces.size());
    for (size_t i = 0; i < listed.surfaces.size(); ++i) {
        EXPECT_EQ(scoped.surfaces[i].normal, listed.surfaces[i].normal) << i;
        EXPECT_EQ(scoped.surfaces[i].textureU, listed.surfaces[i].textureU) << i;
        EXPECT_EQ(scoped.surfaces[i].textureV, listed.surfaces[i].textureV) << i;
    }
}

} // namespace
} // namespace vc::test
