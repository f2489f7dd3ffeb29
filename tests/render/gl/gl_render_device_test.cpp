/*
 * Drives the OpenGL render device directly and checks the pixels it draws, the GL state it leaves
 * and the objects it creates and destroys. The drawing tests go through FlatDevice, which pairs a
 * device with an offscreen target and an identity matrix, so that vertex positions are clip
 * coordinates and the pixels they cover can be worked out by hand. Results come back through
 * readFrame, glGetTexImage or GL state queries, all of which need the context the fixture sets up.
 * The last test reaches the device through a SceneRenderer instead.
 */
#include "engine/render/gl/gl_render_device.h"
#include "engine/render/scene_renderer.h"
#include "tests/render/gl/gl_harness.h"

#include <epoxy/gl.h>

#include <cmath>
#include <vector>

namespace vc::test {
namespace {

using RenderDeviceGLTest = GLTest;

// A device drawing flat colours in clip space into an RGBA target.
struct FlatDevice {
    // Declared before the device, so the target is bound before the device is built and outlives
    // it.
    ColorTarget target;
    GLRenderDevice device;
    FlatDevice() {
        auto matrix = identityMatrix();
        device.setViewProjection(matrix.data());
        device.setSurfaceFlags(0);
    }
};

// Works out each blend formula on the CPU, then draws the background b and the colour c over the
// whole target and compares one pixel.
TEST_F(RenderDeviceGLTest, BlendModesCombineColourAndBackground) {
    FlatDevice flat;
    GLRenderDevice& device = flat.device;
    const std::array<float, 4> b = {0.4f, 0.6f, 0.2f, 1.0f};
    const std::array<float, 4> c = {0.5f, 0.25f, 0.8f, 0.6f};
    struct Case {
        uint8_t mode;
        std::array<float, 3> expected;
    };
    auto channel = [&](int i) { return std::pair{c[size_t(i)], b[size_t(i)]}; };
    std::vector<Case> cases;
    for (uint8_t mode : {2, 3, 4, 5}) {
        Case item{mode, {}};
        for (int i = 0; i < 3; ++i) {
            auto [cc, bb] = channel(i);
            float a = c[3];
            // For red, with c = 0.5, b = 0.4 and alpha 0.6, mode 3 gives 2 * 0.5 * 0.4 = 0.4
            // (102), mode 4 gives 0.3 + 0.16 = 0.46 (117) and mode 5 gives 0.5 + 0.16 = 0.66
            // (168).
            float value = mode == 2 ? cc + bb * (1 - cc) : mode == 3 ? 2 * cc * bb : mode == 4 ? cc * a + bb * (1 - a)
                                                                                               : cc + bb * (1 - a);
            item.expected[size_t(i)] = std::min(value, 1.0f);
        }
        cases.push_back(item);
    }
    for (const Case& item : cases) {
        SCOPED_TRACE(int(item.mode));
        // The opaque background covers what the previous case left, so no case depends on the one
        // before.
        device.setBlendMode(uint8_t(BlendMode::Opaque));
        device.drawVertices(quad(-1, -1, 1, 1, 0, b), false);
        device.setBlendMode(item.mode);
        EXPECT_EQ(integer(GL_DEPTH_WRITEMASK), GL_FALSE);
        device.drawVertices(quad(-1, -1, 1, 1, 0, c), false);
        auto got = pixel(readFrame(), 100, 50);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[size_t(i)], std::lround(item.expected[size_t(i)] * 255), 1) << i;
    }
    // Mode 6 keeps blending and the depth mask as they are.
    for (uint8_t before : {uint8_t(0), uint8_t(4)}) {
        // The two starting modes leave opposite states: 0 has blending off and depth writes on, 4
        // the reverse. A mode 6 that set either state itself would fail from one of them.
        device.setBlendMode(before);
        device.setBlendMode(6);
        EXPECT_EQ(bool(glIsEnabled(GL_BLEND)), before == 4);
        EXPECT_EQ(integer(GL_DEPTH_WRITEMASK), before == 0 ? GL_TRUE : GL_FALSE);
    }
}

TEST_F(RenderDeviceGLTest, ClearClipPlanesAndFrontFace) {
    FlatDevice flat;
    GLRenderDevice& device = flat.device;
    glClearColor(0.2f, 0.2f, 0.2f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // With both flags false nothing may be cleared: the grey stays at 0.2 * 255 = 51, and the
    // depth of 0.5 must not reach the GL clear value, which is still its initial 1.
    device.clear(false, false, 0.5f);
    EXPECT_EQ(pixel(readFrame(), 5, 5)[0], 51);
    GLfloat depthClear = 0.0f;
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &depthClear);
    EXPECT_EQ(depthClear, 1.0f);
    // The result is opaque black although the GL clear colour was set to grey above, so the device
    // has to supply its own.
    device.clear(true, false, 1.0f);
    EXPECT_EQ(pixel(readFrame(), 5, 5), (std::array<int, 4>{0, 0, 0, 255}));

    // The plane x >= 0 keeps the right half of a centred quad.
    const float plane[4] = {1, 0, 0, 0};
    // The quad spans x from -0.5 to 0.5, which is columns 64 to 191 of 256. The plane cuts it at x
    // = 0, column 128, so 128 to 191 stay lit. Row 72 runs through its middle.
    device.setClipPlanes(plane, 1);
    device.drawVertices(quad(-0.5f, -0.5f, 0.5f, 0.5f, 0), false);
    auto frame = readFrame();
    int firstLit = -1, lastLit = -1;
    for (int x = 0; x < Width; ++x)
        if (pixel(frame, x, 72)[0] == 255) {
            if (firstLit < 0) firstLit = x;
            lastLit = x;
        }
    EXPECT_NEAR(firstLit, 128, 1);
    EXPECT_NEAR(lastLit, 191, 1);
    EXPECT_TRUE(glIsEnabled(GL_CLIP_DISTANCE0));
    device.setClipPlanes(nullptr, 0);
    // OpenGL 3.3 guarantees at least eight clip distances, so these enums are valid.
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(glIsEnabled(GLenum(GL_CLIP_DISTANCE0 + i))) << i;

    device.setFrontFaceClockwise(true);
    EXPECT_EQ(integer(GL_FRONT_FACE), GL_CW);
    device.setFrontFaceClockwise(false);
    EXPECT_EQ(integer(GL_FRONT_FACE), GL_CCW);
}

TEST_F(RenderDeviceGLTest, StaticMeshRangesDrawAsSeparateDraws) {
    FlatDevice flat;
    GLRenderDevice& device = flat.device;
    std::vector<SceneVertex> vertices;
    // Three quads that do not overlap, in different colours, so a missing or wrong range shows in
    // the frame. Each has 6 vertices, hence the starts 0, 6 and 12 below.
    for (auto part : {quad(-0.9f, -0.9f, -0.5f, 0.9f, 0, {1, 0, 0, 1}), quad(-0.3f, -0.5f, 0.2f, 0.5f, 0, {0, 1, 0, 1}),
                      quad(0.4f, -0.2f, 0.9f, 0.7f, 0, {0, 0, 1, 1})})
        vertices.insert(vertices.end(), part.begin(), part.end());
    uint32_t mesh = device.createStaticMesh(vertices);
    EXPECT_NE(mesh, 0u);
    uint32_t other = device.createStaticMesh(quad(0, 0, 1, 1, 0));
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mesh);
    device.destroyStaticMesh(other);
    // Destroying an id a second time, or one that was never given out, must leave the remaining
    // mesh alone.
    device.destroyStaticMesh(other);
    device.destroyStaticMesh(987654);
    EXPECT_EQ(device.staticMeshes.size(), 1u);

    const int firsts[] = {0, 6, 12};
    const int counts[] = {6, 6, 6};
    // Clears before each draw, so that whole frames can be compared without traces of the last
    // one.
    auto drawn = [&](auto draw) {
        glClear(GL_COLOR_BUFFER_BIT);
        draw();
        return readFrame();
    };
    auto separate = drawn([&] {
        for (int i = 0; i < 3; ++i) device.drawStaticMesh(mesh, firsts[i], counts[i]);
    });
    EXPECT_EQ(drawn([&] { device.drawStaticMeshRanges(mesh, firsts, counts, 3); }), separate);
    // Moving both arrays on by one makes the call start at the range (6, 6), the middle quad.
    EXPECT_EQ(drawn([&] { device.drawStaticMeshRanges(mesh, firsts + 1, counts + 1, 1); }),
              drawn([&] { device.drawStaticMesh(mesh, 6, 6); }));
    // Shows that the comparisons can fail: one range alone does not give the full picture.
    EXPECT_NE(drawn([&] { device.drawStaticMesh(mesh, 6, 6); }), separate);
    device.destroyStaticMesh(mesh);
    EXPECT_TRUE(device.staticMeshes.empty());
}

TEST_F(RenderDeviceGLTest, OcclusionQueriesTellWhetherAnySamplePassed) {
    FlatDevice flat;
    GLRenderDevice& device = flat.device;
    device.setDepthTest(true);
    device.setDepthFunc(uint8_t(DepthFunc::LessEqual));
    device.clear(true, true, 1.0f);
    // The occluder. Its depth of -0.5 becomes 0.25 in the depth buffer; around it the cleared
    // value is 1.
    device.drawVertices(quad(-0.5f, -0.5f, 0.5f, 0.5f, -0.5f), false);
    auto answer = [&](float x0, float z) {
        uint32_t query = device.createQuery();
        EXPECT_NE(query, 0u);
        device.beginQuery(query);
        device.drawVertices(quad(x0, -0.2f, x0 + 0.2f, 0.2f, z), false);
        device.endQuery();
        glFinish();
        // Starts as true, so a false answer must have been written by queryResult. The bounded
        // loop turns a query that never gets ready into a failure rather than a hang.
        bool passed = true;
        bool ready = false;
        for (int tries = 0; tries < 1000 && !ready; ++tries) ready = device.queryResult(query, &passed);
        EXPECT_TRUE(ready);
        device.destroyQuery(query);
        return passed;
    };
    // Both quads have depth 0.75. The first lies within the occluder and fails against 0.25; the
    // second starts at x = 0.6, beyond the occluder's edge at 0.5, and passes against 1.
    EXPECT_FALSE(answer(-0.1f, 0.5f));
    EXPECT_TRUE(answer(0.6f, 0.5f));
}

TEST_F(RenderDeviceGLTest, LightmapPagesAreClampedLinearAndUpdateInPlace) {
    GLRenderDevice device;
    std::vector<uint8_t> page(8 * 8 * 4, 10);
    uint32_t texture = device.createLightmapPage(8, page.data());
    std::vector<uint8_t> patch = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Replaces the 2 x 2 block at (2, 3). Texel (3, 4) is its last, so its red comes from patch[(1
    // * 2 + 1) * 4], which is 13.
    device.updateLightmapPage(texture, 2, 3, 2, 2, patch.data());
    glBindTexture(GL_TEXTURE_2D, texture);
    std::vector<uint8_t> back(8 * 8 * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 4; ++c) {
                bool inside = x >= 2 && x < 4 && y >= 3 && y < 5;
                int expected = inside ? patch[size_t(((y - 3) * 2 + (x - 2)) * 4 + c)] : 10;
                EXPECT_EQ(back[size_t((y * 8 + x) * 4 + c)], expected) << x << "," << y;
            }
    GLint value = -1;
    // The page has one level and filters linearly. Clamping keeps samples at its edge from
    // blending with the opposite side.
    for (auto [name, expected] : {std::pair{GL_TEXTURE_MAX_LEVEL, 0}, std::pair{GL_TEXTURE_MIN_FILTER, GL_LINEAR},
                                  std::pair{GL_TEXTURE_MAG_FILTER, GL_LINEAR},
                                  std::pair{GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE},
                                  std::pair{GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE}}) {
        glGetTexParameteriv(GL_TEXTURE_2D, GLenum(name), &value);
        EXPECT_EQ(value, expected) << name;
    }
    device.destroyTextures({texture});
    EXPECT_FALSE(glIsTexture(texture));
    // An empty list must be accepted as well.
    device.destroyTextures({});
}

TEST_F(RenderDeviceGLTest, TheSceneRendererMakesAGLDeviceByDefault) {
    SceneRenderer renderer;
    auto* device = dynamic_cast<GLRenderDevice*>(renderer.device.get());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(renderer.levelAtlas.pageSize, 1024);
    // Asked before anything is drawn, so construction alone has to put this program in use.
    EXPECT_EQ(programInUse(), int(device->sceneProgram->programs[1]));
    EXPECT_NE(renderer.canvas(), nullptr);
    EXPECT_EQ(device->textureFor(nullptr), nullptr);
    EXPECT_TRUE(glIsTexture(device->whiteTexture()));
}

} // namespace
} // namespace vc::test
