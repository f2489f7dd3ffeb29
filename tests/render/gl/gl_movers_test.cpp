// A lightmapped mover drawn through OpenGL in the reference room: its face
// lit by a static light shows the texture times four times the face's
// lightmap texel, and keeps those values when the mover moves.

#include "engine/core/vector_ops.h"
#include "engine/render/model_transform.h"
#include "engine/render/scene_renderer.h"
#include "engine/render/surface_lightmap.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/render/fixtures/lightmap_fixture.h"
#include "tests/render/fixtures/mover_fixture.h"
#include "tests/render/fixtures/ref_room.h"
#include "tests/render/gl/ref_room_gl_test.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace vc::test {
namespace {

using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;

namespace A = offsets::Actor;

using MoverGLTest = RefRoomGLTest;

TEST_F(MoverGLTest, LitFaceShowsTextureTimesItsLightmapBeforeAndAfterMoving) {
    if (IsSkipped()) return;
    constexpr uint8_t kIndex = 60;
    constexpr float kHalf = 32.0f;
    // The box's -X face looks at the camera; its lightmap covers it with 9 x 9 texels.
    UModel* brush = brushModel(boxPolys({kHalf, kHalf, kHalf}, solidP8Texture(kIndex, kIndex, false)));
    LightSpec spec{{-200, 20, 140}};
    spec.brightness = 96;
    spec.radius = 10;
    addPolyLightmap(*brush, 0, 9, 9, 8.0f, {makeLight(spec)});
    UObject* mover = moverActor(brush, {0, -64, 128});
    writeBoolField(mover, A::bHidden, false);

    std::vector<UObject*> actors = room->actors();
    actors.push_back(mover);
    auto frame = [&] { return roomFrame(actors); };
    // The texels of the face as the surface lightmap computes them.
    auto texels = [&](const ModelTransform& transform) {
        const UModel& copy = *renderer->moverCache.at(mover).modelCopy;
        return computeSurfaceLightmap(copy, 0, {}, transform, nullptr);
    };
    // The pixel nearest the world point on the face (x = location.X - kHalf).
    auto pixelAt = [&](const Vector& p) {
        int best[2] = {0, 0};
        float nearest = INFINITY;
        for (int y = 0; y < RefRoom::Height; ++y)
            for (int x = 0; x < RefRoom::Width; ++x) {
                const Vector d = room->rayThrough(x, y);
                const Vector hit = room->eye + d * ((p.X - room->eye.X) / d.X);
                const float e = std::hypot(hit.Y - p.Y, hit.Z - p.Z);
                if (e < nearest) nearest = e, best[0] = x, best[1] = y;
            }
        EXPECT_LT(nearest, 2.0f);
        return std::pair{best[0], best[1]};
    };

    const std::vector<uint8_t> before = frame();
    ASSERT_EQ(renderer->moverCache.count(mover), 1u) << "the mover was drawn";
    const ModelTransform placed = makeModelTransform({0, -64, 128}, {}, {1, 1, 1}, {});
    const SurfaceLighting lighting = texels(placed);
    ASSERT_EQ(lighting.width, 9);
    const auto colour = RefRoom::paletteColour(kIndex);
    for (const Vector& move : {Vector{}, Vector{0, 64, 0}}) {
        SCOPED_TRACE(move.Y);
        const std::vector<uint8_t> pixels = move.Y == 0.0f ? before : [&] {
            writeField(mover, A::Location, Vector{0, -64, 128} + move);
            return frame();
        }();
        int checked = 0;
        for (int32_t ty = 2; ty <= 6; ty += 2)
            for (int32_t tx = 2; tx <= 6; tx += 2) {
                const int L = lighting.staticTexels[(size_t(ty) * size_t(lighting.width) + size_t(tx)) * 3];
                ASSERT_GT(L, 4);
                const Vector p =
                    transformPoint(placed,
                                   texelWorldPosition(*renderer->moverCache.at(mover).modelCopy, 0, tx, ty)) +
                    move;
                const auto [x, y] = pixelAt(p);
                const size_t at = (size_t(y) * RefRoom::Width + size_t(x)) * 4;
                for (size_t c = 0; c < 3; ++c)
                    EXPECT_NEAR(pixels[at + c], std::min(255, colour[c] * 4 * L / 255), 3)
                        << "texel " << tx << "," << ty << " channel " << c;
                ++checked;
            }
        EXPECT_EQ(checked, 9);
    }
}

} // namespace
} // namespace vc::test
