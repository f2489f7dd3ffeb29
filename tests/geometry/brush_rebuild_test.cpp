// The model of a Brush actor of the sample game data rebuilt in place.

#include "tests/geometry/geometry_fixture.h"
#include "tests/support/sandbox.h"

#include "editor/geometry/bsp_build.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "tests/geometry/model_check.h"

#include <algorithm>

namespace vc::test {
namespace {

using namespace vc::geometry;

// Builds a box of six polygons by hand, hangs it on a newly constructed Brush actor and has
// rebuildBrushBsp turn it into nodes, surfaces, points, bounds and collision hulls. The engine has
// to be started first, because the Brush and Model classes are looked up by name. The rebuild runs
// once without a model and once with one.
TEST_F(GeometryTest, RebuildBrushBspBuildsTheBrushModel) {
    ASSERT_FALSE(kitGameDataDir().empty()) << "KELVOX_GAME_DATA is not set";
    ::testing::internal::CaptureStderr();
    startEngine(kitGameDataDir().string());
    ::testing::internal::GetCapturedStderr();
    UClass* brushClass = objects::findClass("Engine.Brush");
    UClass* modelClass = objects::findClass("Engine.Model");
    ASSERT_NE(brushClass, nullptr);
    ASSERT_NE(modelClass, nullptr);
    UObject* brush = objects::constructObject(brushClass, nullptr, Name(), 0);
    ASSERT_NE(brush, nullptr);
    rebuildBrushBsp(brush); // no model: nothing happens

    auto* model = dynamic_cast<UModel*>(objects::constructObject(modelClass, nullptr, Name(), 0));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(writeField<UObject*>(brush, offsets::Actor::Brush, model));
    // Lives on the stack while the model holds a bare pointer to it, which is why that pointer is
    // cleared at the end.
    UPolys polys;
    const Vector normals[6] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    for (const Vector& n : normals) {
        Poly face = geometry::planePolygon(n * 32.0f, n);
        // Shrinks the huge plane polygon about its centre, n * 32: a corner offset of 65536
        // becomes 32, which leaves a face of the box from -32 to 32.
        for (Vector& v : face.vertices)
            v = n * 32.0f + (v - n * 32.0f) * (32.0f / 65536.0f);
        face.base = face.vertices[0];
        polys.polys.push_back(face);
    }
    model->polys = &polys;
    model->points.push_back({999, 999, 999}); // dropped: the build starts afresh
    rebuildBrushBsp(brush);
    EXPECT_TRUE(checkModel(*model, {.compacted = true}));
    // A convex box needs no cuts, so there is one node and one surface per face, and the 24 face
    // corners share 8 points.
    EXPECT_EQ(model->nodes.size(), 6u);
    EXPECT_EQ(model->surfaces.size(), 6u);
    EXPECT_EQ(model->points.size(), 8u);
    EXPECT_EQ(model->boundingBox.valid, 1);
    EXPECT_TRUE(near(model->boundingBox.max, {32, 32, 32}, 0.01f));
    EXPECT_FALSE(model->leafHulls.empty());
    EXPECT_TRUE(std::any_of(model->nodes.begin(), model->nodes.end(),
                            [](const BspNode& node) { return node.collisionHull >= 0; }));
    model->polys = nullptr;
}

} // namespace
} // namespace vc::test
