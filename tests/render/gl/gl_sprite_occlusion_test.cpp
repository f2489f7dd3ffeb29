// Sprites and occlusion queries through OpenGL in the reference room: a
// sprite covers the square it projects to, and a mesh actor hidden behind a
// pillar is dropped once its query's result arrives while one in the open
// stays.

#include "engine/core/object.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/render/fixtures/ref_room.h"
#include "tests/render/fixtures/render_objects.h"
#include "tests/render/gl/ref_room_gl_test.h"

#include <cmath>
#include <set>
#include <vector>

namespace vc::test {
namespace {

namespace A = offsets::Actor;

// A closed-enough cylinder of 8 rings of 8 vertices (64 in all), radius 20,
// 42 high around its origin.
UMesh* cylinderMesh() {
    auto* mesh = static_cast<UMesh*>(makeObject("Engine.Mesh"));
    mesh->scale = {1, 1, 1};
    constexpr int kAround = 8, kRings = 8;
    for (int ring = 0; ring < kRings; ++ring)
        for (int i = 0; i < kAround; ++i) {
            const double a = 2.0 * 3.14159265358979 * i / kAround;
            mesh->vertices.push_back({float(20 * std::cos(a)), float(20 * std::sin(a)), float(-21 + 6 * ring)});
        }
    for (int ring = 0; ring + 1 < kRings; ++ring)
        for (int i = 0; i < kAround; ++i) {
            auto at = [&](int r, int k) { return uint16_t(r * kAround + k % kAround); };
            const uint16_t quad[4] = {at(ring, i), at(ring, i + 1), at(ring + 1, i + 1), at(ring + 1, i)};
            for (const auto& corners : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
                MeshTriangle t;
                for (int k = 0; k < 3; ++k)
                    t.vertex[k] = quad[corners[size_t(k)]];
                mesh->triangles.push_back(t);
            }
        }
    mesh->frameVertexCount = kAround * kRings;
    mesh->frameCount = 1;
    return mesh;
}

class SpriteOcclusionGLTest : public RefRoomGLTest {
protected:
    UObject* actor(uint8_t drawType, const Vector& at) {
        UObject* a = makeObject("Engine.Actor");
        writeField<uint8_t>(a, A::DrawType, drawType);
        writeBoolField(a, A::bHidden, false);
        writeField(a, A::Location, at);
        writeField(a, A::DrawScale, 1.0f);
        writeField(a, A::ScaleGlow, 1.0f);
        writeField<uint8_t>(a, A::Style, 1);
        return a;
    }
    // One scene of the room with the actors; its pixels, rows from the top.
    std::vector<uint8_t> scene(const std::vector<UObject*>& extra) {
        std::vector<UObject*> actors = room->actors();
        actors.insert(actors.end(), extra.begin(), extra.end());
        return roomFrame(actors);
    }
};

TEST_F(SpriteOcclusionGLTest, SpriteCoversItsProjectedSquare) {
    if (IsSkipped()) return;
    UObject* sprite = actor(1, {0, 0, 256});
    writeField<UObject*>(sprite, A::Texture, solidColourTexture(32, 32, 255, 255, 0));
    writeField(sprite, A::DrawScale, 4.0f);
    const std::vector<uint8_t> pixels = scene({sprite});
    // Half size 64 at depth 448 under a 90 degree view 256 pixels wide: a
    // square of 2 x 64 / 448 x 128 = 36.6 pixels around the frame's centre.
    const double side = 2.0 * 64.0 / 448.0 * 128.0;
    int yellow = 0, outside = 0;
    for (int y = 0; y < RefRoom::Height; ++y)
        for (int x = 0; x < RefRoom::Width; ++x) {
            const uint8_t* p = &pixels[(size_t(y) * RefRoom::Width + size_t(x)) * 4];
            if (p[0] < 200 || p[1] < 200 || p[2] > 60) continue;
            ++yellow;
            const double dx = x + 0.5 - RefRoom::Width / 2.0, dy = y + 0.5 - RefRoom::Height / 2.0;
            outside += std::fabs(dx) > side / 2 + 1 || std::fabs(dy) > side / 2 + 1;
        }
    EXPECT_NEAR(double(yellow), side * side, 0.1 * side * side);
    EXPECT_EQ(outside, 0);
}

TEST_F(SpriteOcclusionGLTest, ActorBehindThePillarIsDroppedOnceItsResultArrives) {
    if (IsSkipped()) return;
    room = makeRefRoom(true);
    UMesh* mesh = cylinderMesh();
    UTexture* skin = solidColourTexture(16, 16, 200, 200, 200);
    UObject* hidden = actor(2, {100, 0, 200});
    UObject* open = actor(2, {100, 300, 200});
    for (UObject* a : {hidden, open}) {
        writeField<UObject*>(a, A::Mesh, mesh);
        writeField<UObject*>(a, A::Skin, skin);
        writeBoolField(a, A::bUnlit, true);
    }
    std::set<UObject*> drawn;
    renderer->passSeam.drawCall = [&](std::string_view call, UObject* a) {
        if (call == "drawMeshActor") drawn.insert(a);
    };
    constexpr int kScenes = 8;
    for (int s = 1; s <= kScenes; ++s) {
        SCOPED_TRACE(s);
        drawn.clear();
        scene({hidden, open});
        EXPECT_TRUE(drawn.contains(open)) << "in the open";
        // Scene 1 poses it; scene 2 issues its first query and draws it;
        // from scene 3 on, each scene reads the last one's result.
        EXPECT_EQ(drawn.contains(hidden), s <= 2) << "behind the pillar, its leaf reached";
    }
    const SceneRenderer::OcclusionQuery& behind = renderer->occlusionQueries[hidden];
    EXPECT_TRUE(behind.hasResult && !behind.visible);
    const SceneRenderer::OcclusionQuery& seen = renderer->occlusionQueries[open];
    EXPECT_TRUE(seen.hasResult && seen.visible);
}

} // namespace
} // namespace vc::test
