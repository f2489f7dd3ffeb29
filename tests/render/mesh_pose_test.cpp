/*
 * Checks how the scene renderer picks a level of detail for a mesh and then poses it.
 * selectMeshLod turns actor, mesh and view into a vertex count with a morph range; poseMesh takes
 * that result and a triangle list, fills the renderer's world positions and normals, and may point
 * the caller at a reduced list instead. The tests read those renderer members directly, and the
 * next pose overwrites them. A frame must have begun first, because its width enters the count.
 */
#include "engine/core/object.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/render/fixtures/lightmap_fixture.h"
#include "tests/render/fixtures/mesh_fixture.h"
#include "tests/render/fixtures/render_objects.h"
#include "tests/render/fixtures/sample_engine_test.h"
#include "tests/render/recording_render_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace vc::test {
namespace {

namespace A = offsets::Actor;
using Lod = SceneRenderer::MeshLod;
using Transform = SceneRenderer::MeshTransform;
using Faces = std::vector<DrawTriangle>;

// Counts its triangle list builds.
class CountingMesh : public UMesh {
public:
    std::vector<DrawTriangle> buildTriangles() const override {
        ++builds;
        return UMesh::buildTriangles();
    }
    mutable int builds = 0;
};

// A view from the origin along +X at fov 90, a renderer whose frame is
// 640 wide, and an actor of the sample Actor class at LOD bias 1.
class MeshPose : public SampleEngineTest {
protected:
    void SetUp() override {
        SampleEngineTest::SetUp();
        renderer = std::make_unique<SceneRenderer>(std::make_unique<RecordingRenderDevice>(log));
        // selectMeshLod scales its count by the frame width, so this must come before the first
        // lodAt; 640 is the width at which the resolution factor is 1.
        renderer->beginFrame(640, 480);
        view.forward = {1, 0, 0};
        view.fov = 90.0f;
        actor = makeLight({});
        writeField(actor, A::LODBias, 1.0f);
        grid = gridLodMesh();
    }
    // With the grid's 250 vertices, 0.25 · depth · (250 · 0.003 + 0.25) · tan 45° is depth / 4,
    // so x = 250 · DrawScale · 430 / (depth / 4) at width 640.
    Lod lodAt(float depth, float drawScale = 0.25f) {
        // With the default scale the formula reduces to 107500 / depth: 1075 gives 100 vertices,
        // 10 gives 10750 and 1.0e6 gives about 0.1. The last two lie outside the grid's range and
        // show the clamping. Both fields are written on the shared actor and stay there for later
        // calls.
        writeField(actor, A::Location, Vector{depth, 0, 0});
        writeField(actor, A::DrawScale, drawScale);
        return renderer->selectMeshLod(actor, grid, view);
    }
    static Transform identity() { return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; }

    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    std::unique_ptr<SceneRenderer> renderer;
    SceneRenderer::View view;
    UObject* actor = nullptr;
    ULodMesh* grid = nullptr;
};

TEST_F(MeshPose, FullDetailWithoutLevelsOfDetail) {
    UMesh* plain = tetrahedronMesh();
    ULodMesh* weak = gridLodMesh();
    weak->lodStrength = 0.0f;
    ULodMesh* untabled = gridLodMesh();
    untabled->collapsePoints.clear();
    // The casts give the braced list one element type; with UMesh and ULodMesh pointers mixed, it
    // could not be deduced. Each mesh lacks something different: the first is no ULodMesh, the
    // second has strength 0, the third has no collapse table.
    for (UMesh* mesh : {plain, static_cast<UMesh*>(weak), static_cast<UMesh*>(untabled)}) {
        const Lod lod = renderer->selectMeshLod(actor, mesh, view);
        EXPECT_FALSE(lod.lodActive);
        EXPECT_FALSE(lod.morphing);
        EXPECT_EQ(lod.lodCount, 0);
        EXPECT_EQ(lod.lodValue, -1.0f);
    }
    EXPECT_EQ(renderer->selectMeshLod(actor, plain, view).lodMesh, nullptr);
    EXPECT_EQ(renderer->selectMeshLod(actor, weak, view).lodMesh, weak);
}

// Every actor of the sample classes starts at LOD bias 1: near, a mesh keeps
// its full detail instead of falling to its minimum.
TEST_F(MeshPose, SampleActorsStartAtBiasOne) {
    for (const char* className : {"Engine.Actor", "Engine.Light", "Engine.Pawn", "Engine.Decoration"}) {
        SCOPED_TRACE(className);
        actor = makeObject(className);
        EXPECT_EQ(readField<float>(actor, A::LODBias), 1.0f);
        EXPECT_EQ(lodAt(10.0f).lodCount, kGridVertices);
    }
}

TEST_F(MeshPose, LevelOfDetailFollowsDistanceAndWidth) {
    {
        SCOPED_TRACE("x = 100 at width 640: the resolution factor is exactly 1");
        const Lod lod = lodAt(1075.0f);
        EXPECT_EQ(lod.lodMesh, grid);
        EXPECT_TRUE(lod.lodActive);
        EXPECT_TRUE(lod.morphing);
        EXPECT_EQ(lod.lodCount, 100);
        // Morphing covers the upper part of the kept range: with lodMorph 0.5 it starts at 100 ·
        // 0.5 = 50, so the vertices above 50 are on their way to collapsing.
        EXPECT_EQ(lod.morphStart, 50);
        EXPECT_EQ(lod.lodValue, 100.0f);
    }
    {
        SCOPED_TRACE("far: never below the minimum");
        grid->lodMinVerts = 30;
        const Lod lod = lodAt(1.0e6f);
        EXPECT_EQ(lod.lodCount, 30);
        EXPECT_EQ(lod.lodValue, 30.0f);
        // Put back because the blocks below use the same grid, as are lodMorph and the frame width
        // further down.
        grid->lodMinVerts = 10;
    }
    {
        SCOPED_TRACE("near: never above the model vertex count");
        const Lod lod = lodAt(10.0f);
        EXPECT_EQ(lod.lodCount, kGridVertices);
        // The target of 10750 is cut to 250, the full count. Nothing is left to collapse, so
        // morphing is off and lodValue is -1, yet lodActive stays true at this stage; poseMesh
        // clears it later, as FullCountAfterPosingDropsTheLodFaces shows.
        EXPECT_TRUE(lod.lodActive);
        EXPECT_FALSE(lod.morphing);
        EXPECT_EQ(lod.lodValue, -1.0f);
    }
    {
        SCOPED_TRACE("without morphing, x = 100 keeps its value");
        grid->lodMorph = 0.0f;
        const Lod lod = lodAt(1075.0f);
        EXPECT_FALSE(lod.morphing);
        EXPECT_EQ(lod.lodCount, 100);
        EXPECT_EQ(lod.lodValue, 100.0f);
        grid->lodMorph = 0.5f;
    }
    {
        SCOPED_TRACE("a wider frame keeps more vertices");
        renderer->beginFrame(1280, 720);
        EXPECT_GT(lodAt(1075.0f).lodCount, 100);
        renderer->beginFrame(640, 480);
    }
}

// A fov of 0 or 360, or a DrawScale or LODBias that is not finite, must not
// reach the conversion to int.
TEST_F(MeshPose, UnboundedTargetsStayWithinTheModel) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float fov;
        float drawScale;
        float bias;
        bool active;
        float morph = 0.5f;
    };
    // A fov of 0 makes the divisor 0 and the target infinite, which clamps to a valid count. With
    // DrawScale 0 as well the quotient is 0 / 0, a NaN that no clamp can order, so detail
    // reduction is switched off, the same as for a NaN DrawScale. In the last row lodMorph is 1,
    // and the morph start has to stay in range there too.
    const Case cases[] = {
        {"fov 0", 0.0f, 0.25f, 1.0f, true},         {"fov 360", 360.0f, 0.25f, 1.0f, true},
        {"DrawScale NaN", 90.0f, nan, 1.0f, false}, {"DrawScale infinite", 90.0f, inf, 1.0f, true},
        {"DrawScale -inf", 90.0f, -inf, 1.0f, true}, {"LODBias infinite", 90.0f, 0.25f, inf, true},
        {"fov 0 and DrawScale 0", 0.0f, 0.0f, 1.0f, false},
        {"an infinite target at morph 1", 0.0f, 0.25f, 1.0f, true, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view.fov = c.fov;
        grid->lodMorph = c.morph;
        writeField(actor, A::LODBias, c.bias);
        const Lod lod = lodAt(1075.0f, c.drawScale);
        EXPECT_EQ(lod.lodActive, c.active);
        EXPECT_GE(lod.lodCount, 0);
        EXPECT_LE(lod.lodCount, kGridVertices);
        EXPECT_GE(lod.morphStart, 0);
        EXPECT_LE(lod.morphStart, kGridVertices);
        if (!c.active) {
            EXPECT_EQ(lod.lodValue, -1.0f);
        }
    }
}

TEST_F(MeshPose, CollapsingVerticesMorphTowardTheirTargets) {
    Lod lod = lodAt(1075.0f);
    // poseMesh takes this pointer by reference and may redirect it. It starts at the full list,
    // whose size is saved first for the comparison below.
    const Faces* faces = &renderer->meshTriangles(grid);
    const size_t fullFaces = faces->size();
    renderer->poseMesh(actor, grid, Name(), 0.0f, lod, identity(), faces);

    EXPECT_TRUE(lod.lodActive);
    EXPECT_TRUE(lod.morphing);
    EXPECT_EQ(lod.lodCount, 100);
    ASSERT_EQ(faces, &renderer->meshLodFaces) << "the LOD faces replace the triangle list";
    EXPECT_LT(faces->size(), fullFaces);
    Faces direct;
    grid->buildLodFaces(100, true, 50, renderer->meshCollapseWeights, direct);
    EXPECT_EQ(*faces, direct);

    const std::vector<Vector>& p = renderer->meshWorldPositions;
    ASSERT_EQ(p.size(), size_t(kGridVertices));
    // Vertex 75 at (0, 48) moves half way to vertex 37 at (192, 16).
    EXPECT_EQ(renderer->meshCollapseWeights[75], 0.5f);
    // The identity transform leaves world equal to mesh space: X is 0 + 0.5 · 192 = 96 and Y is 48
    // - 0.5 · 32 = 32. The weight is (75 - 50) / (100 - 50).
    EXPECT_EQ(p[75].X, 96.0f);
    EXPECT_EQ(p[75].Y, 32.0f);
    // Vertex 99 at (384, 48) moves 49/50 of the way to vertex 49 at (384, 16).
    EXPECT_EQ(renderer->meshCollapseWeights[99], 49.0f / 50.0f);
    EXPECT_FLOAT_EQ(p[99].Y, 48.0f - 32.0f * 0.98f);
    EXPECT_EQ(renderer->meshCollapseWeights[kFarCollapse], 0.0f) << "its target is outside the vertex array";
    EXPECT_EQ(p[kFarCollapse].X, 16.0f * float(kFarCollapse % kGridColumns));
    EXPECT_EQ(p[kFarCollapse].Y, 16.0f * float(kFarCollapse / kGridColumns));
    EXPECT_EQ(renderer->meshCollapseWeights[50], 0.0f) << "morphStart itself stays";
}

TEST_F(MeshPose, FullCountAfterPosingDropsTheLodFaces) {
    Lod lod = lodAt(10.0f);
    ASSERT_TRUE(lod.lodActive);
    const Faces* faces = &renderer->meshTriangles(grid);
    const Faces* full = faces;
    renderer->poseMesh(actor, grid, Name(), 0.0f, lod, identity(), faces);
    // lod is passed by reference too: at the full 250 vertices poseMesh turns lodActive off and
    // leaves the caller's list as it was.
    EXPECT_FALSE(lod.lodActive);
    EXPECT_EQ(faces, full);
    EXPECT_EQ(renderer->meshWorldPositions.size(), size_t(kGridVertices));
}

// Normals of the tetrahedron: per vertex the sum of the unit normals of the
// faces around it, placed by a scaling, turning transform.
TEST_F(MeshPose, NormalsAndWorldPlacement) {
    UMesh* mesh = tetrahedronMesh();
    // The axes are neither unit length nor aligned: X goes to 2·Y, Y to -2·X and Z to 3·Z, so a
    // mixed-up axis or a missing renormalise shows in the results.
    const Transform t{{100, 200, 300}, {0, 2, 0}, {-2, 0, 0}, {0, 0, 3}};
    Lod lod = renderer->selectMeshLod(actor, mesh, view);
    const Faces& own = renderer->meshTriangles(mesh);
    ASSERT_EQ(own.size(), 4u);

    auto pose = [&](const Faces& list) {
        const Faces* faces = &list;
        renderer->poseMesh(actor, mesh, Name("Rise"), 0.0f, lod, t, faces);
        EXPECT_EQ(faces, &list) << "a plain mesh keeps its triangle list";
        // make_pair copies both arrays. The renderer refills the same members on the next pose, so
        // references would make the later comparison look at one array twice.
        return std::make_pair(renderer->meshWorldPositions, renderer->meshWorldNormals);
    };
    const auto [positions, normals] = pose(own);
    ASSERT_EQ(positions.size(), 4u);
    // Vertex 3 at (0, 0, 64): origin + Z·64.
    EXPECT_EQ(positions[3].X, 100.0f);
    EXPECT_EQ(positions[3].Y, 200.0f);
    EXPECT_EQ(positions[3].Z, 300.0f + 3 * kTetraEdge);
    // Vertex 1 at (64, 0, 0): origin + X·64.
    EXPECT_EQ(positions[1].Y, 200.0f + 2 * kTetraEdge);

    // Vertex 0 touches the three faces on the axis planes: the local sum is
    // (-1, -1, -1) up to the 0.001 term; the transform carries it to
    // (2, -2, -3) before renormalising.
    const float length = std::sqrt(4.0f + 4.0f + 9.0f);
    EXPECT_NEAR(normals[0].X, 2.0f / length, 1e-5f);
    EXPECT_NEAR(normals[0].Y, -2.0f / length, 1e-5f);
    EXPECT_NEAR(normals[0].Z, -3.0f / length, 1e-5f);
    for (const Vector& n : normals)
        EXPECT_NEAR(n.X * n.X + n.Y * n.Y + n.Z * n.Z, 1.0f, 1e-5f);

    struct Case {
        const char* what;
        DrawTriangle extra;
    };
    const Case cases[] = {{"a zero-area face adds nothing", {{0, 1, 1}, {}, {}, 0, 0}},
                          {"a corner outside the array is skipped", {{0, 1, 9}, {}, {}, 0, 0}},
                          {"a negative corner is skipped", {{-1, 1, 2}, {}, {}, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Faces list = own;
        list.push_back(c.extra);
        const auto [again, withExtra] = pose(list);
        for (size_t i = 0; i < 4; ++i) {
            // Exact equality holds because a skipped face is left out of the sum altogether. A
            // zero-area face has no unit normal, and dividing by its length would spread NaN to
            // its vertices.
            EXPECT_EQ(withExtra[i].X, normals[i].X) << i;
            EXPECT_EQ(withExtra[i].Y, normals[i].Y) << i;
            EXPECT_EQ(withExtra[i].Z, normals[i].Z) << i;
        }
    }
}

TEST_F(MeshPose, TriangleListsAreBuiltOncePerMesh) {
    CountingMesh a, b;
    renderer->meshTriangles(&a);
    renderer->meshTriangles(&a);
    renderer->meshTriangles(&b);
    EXPECT_EQ(a.builds, 1);
    EXPECT_EQ(b.builds, 1);
    Lod lod;
    const Faces* faces = nullptr;
    renderer->poseMesh(actor, &a, Name(), 0.0f, lod, identity(), faces);
    EXPECT_EQ(faces, &renderer->meshTriangles(&a));
    EXPECT_EQ(a.builds, 1);
    renderer->invalidateCaches();
    renderer->meshTriangles(&a);
    EXPECT_EQ(a.builds, 2);
}

// A negative AnimFrame tweens from the pose the same (actor, mesh) was left
// in; another actor's state is its own.
TEST_F(MeshPose, NegativeFramesTweenFromTheLastPose) {
    UMesh* mesh = tetrahedronMesh();
    UObject* other = makeLight({});
    Lod lod;
    const Faces* faces = nullptr;
    auto z3 = [&](UObject* animActor, float frame) {
        renderer->poseMesh(animActor, mesh, Name("Rise"), frame, lod, identity(), faces);
        return renderer->meshWorldPositions[3].Z;
    };
    // The calls run in order, and the pose one leaves is where the next starts for the same actor.
    // Frame 0.5 lands on the raised key; -1 still shows it in full and -0.5 has gone half of the
    // way to the first key, hence half of kTetraRise. The second actor has no earlier pose to come
    // from, so the same -0.5 gives no rise at all.
    EXPECT_EQ(z3(actor, 0.5f), kTetraEdge + kTetraRise) << "frame 1";
    EXPECT_EQ(z3(actor, -1.0f), kTetraEdge + kTetraRise) << "the first negative frame starts the tween";
    EXPECT_EQ(z3(actor, -0.5f), kTetraEdge + kTetraRise / 2) << "half way back to the first frame";
    EXPECT_EQ(z3(other, -0.5f), kTetraEdge) << "a fresh state starts at the first frame";
    EXPECT_EQ(renderer->meshAnimStates.size(), 2u);
}

} // namespace
} // namespace vc::test
