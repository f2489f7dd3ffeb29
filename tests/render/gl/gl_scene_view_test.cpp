/*
 * Drives SceneRenderer in a GL window and checks the resulting pixels: a scene confined to a
 * rectangle, a mirror's mask, and the gamma pass. Each test begins a frame before drawing, and
 * uses flat quads as known content around the step under test. Readback rows count from the
 * bottom, while the scene rectangle and screenshots count from the top.
 */
#include "engine/render/scene_renderer.h"
#include "tests/render/gl/gl_harness.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vc::test {
namespace {

using SceneViewGLTest = GLTest;

// Flat colours in clip space through the renderer's device.
void drawFlat(RenderDevice& device, const std::vector<SceneVertex>& vertices) {
    const auto matrix = identityMatrix();
    // Sets again the program, matrix, flags and blending that renderer passes may have changed.
    // Depth and culling are not set here, so they remain the caller's choice.
    device.bindSceneProgram();
    device.setViewProjection(matrix.data());
    device.setSurfaceFlags(0);
    device.setBlendMode(uint8_t(BlendMode::Opaque));
    device.drawVertices(vertices, false);
}

TEST_F(SceneViewGLTest, ARectangleIsClearedAndTheRestOfTheFrameKept) {
    SceneRenderer renderer;
    renderer.beginFrame(Width, Height);
    drawFlat(*renderer.device, quad(-1, -1, 1, 1, 0, {0.2f, 0.6f, 0.4f, 1.0f}));
    // A culled, clockwise state as a mirrored view may leave it.
    renderer.device->setCulling(true);
    // An empty level leaves the rectangle with nothing but its clear colour.
    ULevel level;
    renderer.renderScene(&level, {}, {}, {}, nullptr, 90, 10, 20, 100, 50);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE)) << "post passes must not be culled";
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));

    // Top-left origin: rows 20..69 from the top are 74..123 from the bottom.
    const std::vector<uint8_t> frame = readFrame();
    // The other pixels are compared exactly with this corner, so the driver's rounding of the
    // colour does not matter.
    const std::array<int, 4> green = pixel(frame, 0, 0);
    EXPECT_NEAR(green[1], 153, 1);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            const bool inside = x >= 10 && x < 110 && y >= 74 && y < 124;
            const auto got = pixel(frame, x, y);
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(got[size_t(c)], inside ? 0 : green[size_t(c)]) << x << "," << y;
        }
    }

    std::vector<uint8_t> shot;
    int32_t w = 0, h = 0;
    renderer.captureScreenshot(shot, w, h);
    ASSERT_EQ(w, Width);
    ASSERT_EQ(h, Height);
    // Row 20 from the top crosses the rectangle; row 0 is the window's top.
    auto shotPixel = [&](int x, int row) { return shot[size_t((row * Width + x) * 4 + 1)]; };
    EXPECT_EQ(shotPixel(50, 0), green[1]);
    EXPECT_EQ(shotPixel(50, 19), green[1]);
    // Row 19 and column 9 are the last ones outside the rectangle, so an offset of one pixel would
    // fail here.
    EXPECT_EQ(shotPixel(50, 20), 0);
    EXPECT_EQ(shotPixel(9, 20), green[1]);
}

// The distance in pixels of (x, y) inside the triangle's edges: positive
// inside, negative outside.
float insideBy(const std::array<std::array<float, 2>, 3>& t, float x, float y) {
    float least = 1e9f;
    for (size_t i = 0; i < 3; ++i) {
        const auto& a = t[i];
        const auto& b = t[(i + 1) % 3];
        const float ex = b[0] - a[0], ey = b[1] - a[1];
        // The cross product divided by the edge length is the signed distance to that edge's line.
        // It is positive on the left, so the corners must run counter-clockwise.
        const float d = (ex * (y - a[1]) - ey * (x - a[0])) / std::sqrt(ex * ex + ey * ey);
        least = std::min(least, d);
    }
    return least;
}

TEST_F(SceneViewGLTest, AMaskedMirrorFootprintTakesTheNextDrawOnlyThere) {
    SceneRenderer renderer;
    renderer.beginFrame(Width, Height);
    RenderDevice& device = *renderer.device;
    // Counter-clockwise in clip space.
    renderer.levelCache.mirrorMesh =
        device.createStaticMesh({vertexAt(-0.5f, -0.5f, 0), vertexAt(0.5f, -0.5f, 0), vertexAt(0, 0.5f, 0)});
    SceneRenderer::MirrorSurface mirror;
    mirror.vertexCount = 3;
    SceneRenderer::View parent;
    parent.viewProjection = identityMatrix();
    renderer.maskMirrorFootprint(parent, mirror);

    device.setDepthTest(true);
    device.setDepthFunc(uint8_t(DepthFunc::LessEqual));
    // The quad covers the whole frame, so only the state left by the mask can confine it to the
    // triangle.
    drawFlat(device, quad(-1, -1, 1, 1, 0.5f));
    const std::vector<uint8_t> frame = readFrame();
    // The mesh corners in pixels: -0.5 becomes 0.25 x 256 = 64 across and 0.25 x 144 = 36 up.
    const std::array<std::array<float, 2>, 3> footprint = {{{64, 36}, {192, 36}, {128, 108}}};
    int inside = 0;
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            const float by = insideBy(footprint, float(x) + 0.5f, float(y) + 0.5f);
            // Pixels within one pixel of an edge line are skipped, as their coverage depends on
            // rasterisation.
            if (std::fabs(by) <= 1.0f) continue;
            inside += by > 0;
            ASSERT_EQ(pixel(frame, x, y)[0], by > 0 ? 255 : 0) << x << "," << y;
        }
    }
    // The triangle covers 128 x 72 / 2 = 4608 pixels, and the skipped border takes roughly 320 of
    // them.
    EXPECT_GT(inside, 4000);
}

// The frame drawn between beginFrame and applyBrightness reaches the window
// through the gamma pass.
TEST_F(SceneViewGLTest, ABrightFrameIsCapturedAndShownWithItsGamma) {
    SceneRenderer renderer;
    // The exponent must be known before beginFrame, which then starts the capture; the second call
    // below ends it.
    renderer.applyBrightness(0.5f);
    ASSERT_FLOAT_EQ(renderer.gammaExponent, 0.8f);
    renderer.beginFrame(Width, Height);
    ASSERT_TRUE(renderer.gammaCaptureActive);
    const float grey = 128.0f / 255.0f;
    drawFlat(*renderer.device, quad(-1, -1, 1, 1, 0, {grey, grey, grey, 1.0f}));
    renderer.flushCanvas();
    renderer.applyBrightness(0.5f);
    EXPECT_FALSE(renderer.gammaCaptureActive);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // 255 x (128/255)^0.8 is about 147; without the gamma pass the grey would stay 128.
    const auto got = pixel(readFrame(), 100, 50);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[size_t(c)], 147, 1) << c;
}

} // namespace
} // namespace vc::test
