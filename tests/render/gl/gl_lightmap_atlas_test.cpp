// The lightmap atlas on the GL device: the page textures hold exactly what
// the recording device was given, and an animated relight changes only the
// rectangle it sends.

#include "engine/render/gl/gl_render_device.h"
#include "engine/render/light_model_state.h"
#include "engine/render/lightmap_atlas.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/startup.h"
#include "tests/render/fixtures/lightmap_fixture.h"
#include "tests/render/gl/gl_harness.h"
#include "tests/render/recording_render_device.h"

#include <epoxy/gl.h>

#include <vector>

namespace vc::test {
namespace {

using LightmapAtlasGLTest = GLTest;

// Copies level 0 out as tightly packed RGBA rows. glGetTexImage writes the whole level whatever
// the buffer holds, so size must be the texture's real side or the write runs past the vector. The
// texture stays bound afterwards.
std::vector<uint8_t> readTexture(uint32_t texture, int size) {
    std::vector<uint8_t> pixels(size_t(size) * size_t(size) * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// Fills the slots of the state lightModelState() returns, which belongs to no atlas, so one call
// before two builds gives both the same light values.
void flickerTo(float value) {
    for (float& slot : lightModelState().raw)
        slot = value;
}

TEST_F(LightmapAtlasGLTest, PagesMatchTheRecordedOnesAndRelightsSendOnlyTheirRectangle) {
    if (IsSkipped()) return;
    ::testing::internal::CaptureStderr();
    startEngine(KELVOX_GL_GAME_DATA);
    ::testing::internal::GetCapturedStderr();

    // Three lightmaps over two pages of 64: the first with a flickering light.
    UModel model;
    // This lightmap has to be added first: the checks below read it as placements[0] and
    // animatedSurfaces[0].
    const int32_t flickering = addFloorSurface(model);
    addLightmap(model, flickering, 6, 5, 16.0f);
    setSurfaceLights(model, 0, {makeLight({.location = {40, 30, 8}, .effect = 1})});
    fillMask(model, 0, 0);
    // With two border texels a side, this lightmap and the next take 44 x 34 and 54 x 54. Both 44
    // + 54 and 34 + 54 exceed 64, so they cannot share a page.
    addLightmap(model, addFloorSurface(model), 40, 30, 16.0f);
    addLightmap(model, addFloorSurface(model), 50, 50, 16.0f);
    const std::vector<LightRgb> ambients{{0.2f, 0.4f, 0.6f}, {0.9f, 0.1f, 0.5f}, {0.3f, 0.3f, 0.3f}};

    flickerTo(0.0f);
    RecordingRenderDevice recording;
    LightmapAtlas recorded(recording, 64);
    recorded.build(model, ambients, identityModelTransform(), nullptr, nullptr, 0.0f);
    GLRenderDevice device;
    LightmapAtlas atlas(device, 64);
    atlas.build(model, ambients, identityModelTransform(), nullptr, nullptr, 0.0f);
    ASSERT_EQ(atlas.pageTextures.size(), 2u);
    ASSERT_EQ(recorded.pageTextures.size(), 2u);
    // Each device hands out its own texture ids, so each page is looked up through the atlas that
    // made it.
    for (int32_t page = 0; page < 2; ++page)
        EXPECT_EQ(readTexture(atlas.pageTexture(page), 64), recording.lightmapPages.at(recorded.pageTexture(page)))
            << page;

    const std::vector<uint8_t> before = readTexture(atlas.pageTexture(0), 64);
    flickerTo(1.0f);
    atlas.updateAnimated(model, 1, nullptr, 0.0f);
    const std::vector<uint8_t> after = readTexture(atlas.pageTexture(0), 64);
    const LightmapAtlas::Placement a = atlas.placements[0];
    bool changed = false;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // The border belongs to the rectangle: a width of 6 covers the 10 columns from a.x - 2
            // to a.x + 7.
            const bool inside = x >= a.x - 2 && x < a.x + a.width + 2 && y >= a.y - 2 && y < a.y + a.height + 2;
            const size_t at = (size_t(y) * 64 + size_t(x)) * 4;
            const bool same = std::equal(before.begin() + ptrdiff_t(at), before.begin() + ptrdiff_t(at) + 4,
                                         after.begin() + ptrdiff_t(at));
            if (!inside) {
                ASSERT_TRUE(same) << x << "," << y;
            }
            // Without this flag, a relight that sent nothing would pass the outside check.
            changed = changed || !same;
        }
    }
    EXPECT_TRUE(changed);
    // The rectangle holds the block the atlas sent.
    std::vector<uint8_t> block;
    // The expanded block includes the border, so its texel (0, 0) lies at (a.x - 2, a.y - 2) on
    // the page and its rows are a.width + 4 long.
    expandLightmapBlock(atlas.animatedSurfaces[0].currentTexels, a.width, a.height, block);
    for (int y = 0; y < a.height + 4; ++y)
        for (int x = 0; x < a.width + 4; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(after[(size_t(y + a.y - 2) * 64 + size_t(x + a.x - 2)) * 4 + size_t(c)],
                          block[(size_t(y) * size_t(a.width + 4) + size_t(x)) * 4 + size_t(c)]);
}

} // namespace
} // namespace vc::test
