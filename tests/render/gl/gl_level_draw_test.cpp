// The level drawn through OpenGL in the reference room: flat face colours in
// the unlit mode against the ray caster, the floor's lightmap in the
// lighting-only mode, and translucent and masked geometry over the far wall.

#include "engine/core/vector_ops.h"
#include "engine/render/light_model.h"
#include "engine/render/scene_renderer.h"
#include "engine/render/gl_texture_record.h"
#include "engine/render/surface_lightmap.h"
#include "engine/vm/field_access.h"
#include "engine/vm/natives_vector.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "tests/render/fixtures/ref_room.h"
#include "tests/render/gl/ref_room_gl_test.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vc::test {
namespace {

using vector_ops::operator-;

class LevelDrawGLTest : public RefRoomGLTest {
protected:
    // One frame of the reference camera, as RGBA rows from the top.
    std::vector<uint8_t> frame(uint8_t mode) {
        renderer->setRenderMode(mode);
        return roomFrame(room->actors());
    }
    static std::array<int, 3> rgb(const std::vector<uint8_t>& pixels, int x, int y) {
        const size_t at = (size_t(y) * Width + size_t(x)) * 4;
        return {pixels[at], pixels[at + 1], pixels[at + 2]};
    }
    static int luminance(const std::vector<uint8_t>& pixels, int x, int y) {
        const auto c = rgb(pixels, x, y);
        return c[0] + c[1] + c[2];
    }
    // The pixel rectangle whose centres a quad at x = 500 spanning y0..y1 and z0..z1 covers.
    struct Rect {
        int x0, x1, y0, y1;
    };
    Rect screenRect(float y0, float y1, float z0, float z1) const {
        Rect r{Width, 0, Height, 0};
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                const Vector d = room->rayThrough(x, y);
                const float t = (500.0f - room->eye.X) / d.X;
                const float py = room->eye.Y + d.Y * t, pz = room->eye.Z + d.Z * t;
                if (py < y0 || py > y1 || pz < z0 || pz > z1) continue;
                r = {std::min(r.x0, x), std::max(r.x1, x + 1), std::min(r.y0, y), std::max(r.y1, y + 1)};
            }
        return r;
    }
    // Two triangles at x = 500, facing the camera, with uv 0..1 over it.
    static std::vector<SceneVertex> wallQuad(float y0, float y1, float z0, float z1, float grey) {
        auto at = [&](float y, float z, float u, float v) {
            SceneVertex s;
            s.position[0] = 500.0f;
            s.position[1] = y;
            s.position[2] = z;
            s.uv[0] = u;
            s.uv[1] = v;
            std::fill(std::begin(s.color), std::end(s.color), grey);
            s.color[3] = 1.0f;
            return s;
        };
        const SceneVertex a = at(y0, z0, 0, 1), b = at(y1, z0, 1, 1), c = at(y1, z1, 1, 0), d = at(y0, z1, 0, 0);
        return {a, b, c, a, c, d};
    }
};

TEST_F(LevelDrawGLTest, UnlitFacesShowTheirFlatColourWhereTheRayCasterSeesThem) {
    if (IsSkipped()) return;
    const std::vector<uint8_t> pixels = frame(SceneRenderer::Unlit);
    int matching = 0;
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            const auto got = rgb(pixels, x, y);
            const auto roomB = room->faceColour(RefRoom::RoomB);
            ASSERT_FALSE(got[0] == roomB[0] && got[1] == roomB[1] && got[2] == roomB[2]) << "room B at " << x << "," << y;
            const auto want = room->faceColour(room->faceAt(x, y));
            matching += got[0] == want[0] && got[1] == want[1] && got[2] == want[2];
        }
    }
    EXPECT_GE(matching, Width * Height * 99 / 100);
    for (int x = 0; x < Width; ++x) {
        ASSERT_EQ(room->faceAt(x, 0), RefRoom::Ceiling);
        ASSERT_EQ(room->faceAt(x, Height - 1), RefRoom::Floor);
    }
    const auto ceiling = room->faceColour(RefRoom::Ceiling);
    const auto floor = room->faceColour(RefRoom::Floor);
    for (int x = 0; x < Width; ++x) {
        EXPECT_EQ(rgb(pixels, x, 0), (std::array<int, 3>{ceiling[0], ceiling[1], ceiling[2]})) << x;
        EXPECT_EQ(rgb(pixels, x, Height - 1), (std::array<int, 3>{floor[0], floor[1], floor[2]})) << x;
    }
}

TEST_F(LevelDrawGLTest, TheFloorLightmapPeaksUnderTheLight) {
    if (IsSkipped()) return;
    const std::vector<uint8_t> pixels = frame(SceneRenderer::LightingOnly);

    // The pixel whose floor point is nearest below the light.
    int lx = 0, ly = 0;
    float nearest = INFINITY;
    for (int y = Height / 2; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            Vector hit;
            if (room->faceAt(x, y, &hit) != RefRoom::Floor) continue;
            const float d = std::hypot(hit.X - 128.0f, hit.Y);
            if (d < nearest) nearest = d, lx = x, ly = y;
        }
    ASSERT_LT(nearest, 16.0f);

    // L: the floor's texel at that point as the surface lightmap gives it.
    const SurfaceLighting lighting =
        computeSurfaceLightmap(room->model, room->floorSurface, {}, identityModelTransform(), nullptr);
    Vector hit;
    room->faceAt(lx, ly, &hit);
    int32_t tx = 0, ty = 0;
    float best = INFINITY;
    for (int32_t y = 0; y < lighting.height; ++y)
        for (int32_t x = 0; x < lighting.width; ++x) {
            const Vector p = texelWorldPosition(room->model, room->floorSurface, x, y);
            const float d = std::hypot(p.X - hit.X, p.Y - hit.Y);
            if (d < best) best = d, tx = x, ty = y;
        }
    const int L = lighting.staticTexels[(size_t(ty) * size_t(lighting.width) + size_t(tx)) * 3];
    ASSERT_GT(L, 0);
    const auto under = rgb(pixels, lx, ly);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(under[size_t(c)], std::min(255, 4 * L), 3) << "channel " << c;

    // Along the row: no brighter outward of the peak, and the same on both sides.
    int peak = lx;
    for (int x = 0; x < Width; ++x)
        if (luminance(pixels, x, ly) > luminance(pixels, peak, ly)) peak = x;
    EXPECT_LE(std::abs(peak - lx), 1);
    for (int x = peak + 1; x < Width; ++x)
        EXPECT_LE(luminance(pixels, x, ly), luminance(pixels, x - 1, ly)) << x;
    for (int x = peak - 1; x >= 0; --x)
        EXPECT_LE(luminance(pixels, x, ly), luminance(pixels, x + 1, ly)) << x;
    // The light is on the frame's centre line, between columns W/2 - 1 and W/2.
    for (int k = 0; k < Width / 2; ++k) {
        const int left = luminance(pixels, Width / 2 - 1 - k, ly), right = luminance(pixels, Width / 2 + k, ly);
        EXPECT_LE(std::abs(left - right), std::max(3, std::max(left, right) / 100)) << k;
    }
}

TEST_F(LevelDrawGLTest, TranslucentAndMaskedGeometryOverTheFarWall) {
    if (IsSkipped()) return;
    // An ambient light so that the wall behind is not black.
    writeField<uint8_t>(room->levelInfo, offsets::ZoneInfo::AmbientBrightness, 96);
    writeField<uint8_t>(room->levelInfo, offsets::ZoneInfo::AmbientSaturation, 255);
    const std::vector<uint8_t> wall = frame(SceneRenderer::Textured);

    // An unlit translucent grey quad, drawn with the frame's translucent items.
    const Rect r = screenRect(-300, 300, 100, 400);
    ASSERT_GT(r.x1 - r.x0, 40);
    const auto centre = rgb(wall, (r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
    ASSERT_GT(centre[0] + centre[1] + centre[2], 60) << "the wall behind should not be black";
    renderer->addTranslucentItem(0x400004, renderer->device->whiteTexture(), {}, wallQuad(-300, 300, 100, 400, 0.5f),
                                 0.0f);
    const std::vector<uint8_t> blended = frame(SceneRenderer::Textured);
    EXPECT_EQ(renderer->translucentCount, 0u);
    for (int y = r.y0 + 1; y < r.y1 - 1; ++y)
        for (int x = r.x0 + 1; x < r.x1 - 1; ++x) {
            const auto dst = rgb(wall, x, y);
            const auto got = rgb(blended, x, y);
            for (int c = 0; c < 3; ++c) {
                ASSERT_NEAR(got[size_t(c)], 127.5 + dst[size_t(c)] * 0.5, 2.0) << x << "," << y << " channel " << c;
            }
        }

    // A masked quad with holes in every other texel, drawn as an actor batch.
    const std::vector<uint8_t> again = frame(SceneRenderer::Textured);
    UTexture* checker = solidP8Texture(150, 0, true);
    const GLTextureRecord* record = renderer->device->textureFor(checker);
    ASSERT_NE(record, nullptr);
    SceneRenderer::View view;
    const RotatorAxes axes = rotatorAxes(room->rotation);
    renderer->makeView(view, room->eye, axes.X, axes.Y, axes.Z, room->fov, 4.0f);
    renderer->setupViewState(view);
    renderer->drawBatch(0x2, record->glTexture, {}, wallQuad(-300, 300, 100, 400, 1.0f));
    std::vector<uint8_t> masked;
    int32_t w = 0, h = 0;
    renderer->captureScreenshot(masked, w, h);
    int holes = 0, total = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            const auto before = rgb(again, x, y);
            const auto now = rgb(masked, x, y);
            bool same = true;
            for (int c = 0; c < 3; ++c)
                same = same && std::abs(before[size_t(c)] - now[size_t(c)]) <= 1;
            holes += same;
            total += 1;
        }
    EXPECT_NEAR(double(holes) / double(total), 0.5, 0.03);
}

} // namespace
} // namespace vc::test
