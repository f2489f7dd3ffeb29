/*
 * Checks the offscreen frame that configureFrame sets up and resolveFrame ends: which attachments
 * it gets, when it is reused or dropped, and what edge smoothing, gamma and soft particles do to
 * its pixels. Most tests bind a ColorTarget first to play the caller's framebuffer, and expect it
 * to be bound again after each resolve. Queries about attachments read the framebuffer bound at
 * that moment, so they sit between the configure and the resolve. The gamma test has no such
 * target and works on the window's own framebuffer.
 */
#include "engine/render/gl/gl_render_device.h"
#include "tests/render/gl/gl_harness.h"

#include <epoxy/gl.h>

#include <cmath>
#include <vector>

namespace vc::test {
namespace {

using FrameTargetsTest = GLTest;

// Leaves the renderbuffer bound. The -1 shows a failed query, since 0 is a real answer here: it
// means storage without multisampling.
int renderbufferSamples(uint32_t renderbuffer) {
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    GLint samples = -1;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
    return samples;
}

// The kind of object attached to the bound framebuffer at an attachment point.
int attachmentType(GLenum attachment) {
    GLint type = -1;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    return type;
}

// With the identity matrix, positions are already clip coordinates, so a quad from -1 to 1 covers
// the frame.
void drawFlat(GLRenderDevice& device, const std::vector<SceneVertex>& vertices) {
    auto matrix = identityMatrix();
    device.setViewProjection(matrix.data());
    device.setSurfaceFlags(0);
    device.drawVertices(vertices, false);
}

TEST_F(FrameTargetsTest, ConfigureChoosesTheTargetsAndKeepsTheCallersFramebuffer) {
    ColorTarget caller;
    GLRenderDevice device;
    GLFrameTargets& targets = *device.frameTargets;
    int maxSamples = integer(GL_MAX_SAMPLES);
    // With a maximum of one, no multisampled target would be made and the checks below would say
    // nothing.
    ASSERT_GE(maxSamples, 2);

    // Too many samples are reduced to the context's maximum.
    device.configureFrame(Width, Height, 2 * maxSamples, 0, false);
    EXPECT_EQ(targets.samples, maxSamples);
    EXPECT_EQ(renderbufferSamples(targets.colorRenderbuffer), maxSamples);
    EXPECT_FALSE(device.isDefaultFramebuffer());
    EXPECT_EQ(integer(GL_DRAW_FRAMEBUFFER_BINDING), int(targets.sceneFramebuffer));

    // A repeated configure makes nothing new and clears again.
    uint32_t scene = targets.sceneFramebuffer, color = targets.colorRenderbuffer, depth = targets.depthRenderbuffer;
    // This quad covers the probed pixel, so black after the resolve proves that the second
    // configure cleared it.
    drawFlat(device, quad(-1, -1, 1, 1, 0));
    device.configureFrame(Width, Height, 2 * maxSamples, 0, false);
    EXPECT_EQ(targets.sceneFramebuffer, scene);
    EXPECT_EQ(targets.colorRenderbuffer, color);
    EXPECT_EQ(targets.depthRenderbuffer, depth);
    device.resolveFrame(Width, Height, false);
    EXPECT_EQ(integer(GL_DRAW_FRAMEBUFFER_BINDING), int(caller.framebuffer));
    EXPECT_EQ(pixel(readFrame(), 100, 50)[0], 0);

    // One sample, no occlusion, no soft particles: the targets go and the
    // caller's framebuffer is neither rebound nor cleared.
    glClearColor(0.2f, 0.2f, 0.2f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    device.configureFrame(Width, Height, 1, 0, false);
    EXPECT_EQ(targets.sceneFramebuffer, 0u);
    EXPECT_FALSE(glIsFramebuffer(scene));
    EXPECT_FALSE(glIsRenderbuffer(color));
    EXPECT_EQ(integer(GL_DRAW_FRAMEBUFFER_BINDING), int(caller.framebuffer));
    EXPECT_EQ(pixel(readFrame(), 100, 50)[0], 51);
    // Without an offscreen frame there is no scene depth to copy, so the capture reports false.
    EXPECT_FALSE(device.captureSceneDepth(4, 65536));

    // Soft particles alone: a single-sample offscreen frame with a depth copy.
    device.configureFrame(Width, Height, 1, 0, true);
    EXPECT_NE(targets.sceneFramebuffer, 0u);
    EXPECT_EQ(renderbufferSamples(targets.colorRenderbuffer), 0);
    EXPECT_TRUE(device.captureSceneDepth(4, 65536));
    EXPECT_NE(targets.depthCopyTexture, 0u);
    // The capture leaves its depth copy bound on unit 3. The query reads the active unit, so that
    // unit has to be selected first.
    glActiveTexture(GL_TEXTURE3);
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), int(targets.depthCopyTexture));
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    EXPECT_EQ(integer(GL_DRAW_FRAMEBUFFER_BINDING), int(targets.sceneFramebuffer));
    device.resolveFrame(Width, Height, false);
    // The resolve has ended the offscreen frame, so a capture is refused although soft particles
    // are still configured.
    EXPECT_FALSE(device.captureSceneDepth(4, 65536));
}

TEST_F(FrameTargetsTest, AmbientOcclusionTargetsAreTexturesOnlyWithoutMultisampling) {
    ColorTarget caller;
    GLRenderDevice device;
    GLFrameTargets& targets = *device.frameTargets;
    // The object does not exist until a configure asks for an occlusion level above 0.
    EXPECT_EQ(device.ambientOcclusion, nullptr);

    device.configureFrame(Width, Height, 0, 3, false);
    ASSERT_NE(device.ambientOcclusion, nullptr);
    // Building the occlusion passes mid-frame leaves the scene program in use.
    EXPECT_EQ(programInUse(), int(device.sceneProgram->programs[1]));
    EXPECT_NE(targets.depthTextureName(), 0u);
    EXPECT_NE(targets.maskTextureName(), 0u);
    EXPECT_EQ(attachmentType(GL_DEPTH_STENCIL_ATTACHMENT), GL_TEXTURE);
    EXPECT_EQ(attachmentType(GL_COLOR_ATTACHMENT1), GL_TEXTURE);
    EXPECT_EQ(integer(GL_DRAW_BUFFER1), GL_COLOR_ATTACHMENT1);
    device.renderAmbientOcclusion(4, 4000, 1, 0.5625f);
    // Single-sampled depth and mask are textures the passes can read directly, so no resolve
    // framebuffer is made.
    EXPECT_EQ(device.ambientOcclusion->resolveFramebuffer, 0u);
    device.resolveFrame(Width, Height, false);

    int maxSamples = integer(GL_MAX_SAMPLES);
    device.configureFrame(Width, Height, maxSamples, 3, false);
    // A multisampled frame keeps depth and mask in renderbuffers, which shaders cannot read. The
    // run therefore makes a framebuffer of its own to resolve them into, as the checks after it
    // show.
    EXPECT_EQ(targets.depthTextureName(), 0u);
    EXPECT_EQ(attachmentType(GL_DEPTH_STENCIL_ATTACHMENT), GL_RENDERBUFFER);
    EXPECT_EQ(attachmentType(GL_COLOR_ATTACHMENT1), GL_RENDERBUFFER);
    EXPECT_EQ(renderbufferSamples(targets.maskRenderbuffer), maxSamples);
    device.renderAmbientOcclusion(4, 4000, 1, 0.5625f);
    EXPECT_NE(device.ambientOcclusion->resolveFramebuffer, 0u);
    EXPECT_EQ(device.ambientOcclusion->resolvedWidth, Width);

    // Blending other than opaque or masked stops mask writes; the clear
    // writes the mask whatever the output.
    device.setBlendMode(uint8_t(BlendMode::Translucent));
    EXPECT_EQ(integer(GL_DRAW_BUFFER1), GL_NONE);
    // The clear has to switch the mask output on to write it, and must then leave it off again as
    // Translucent had set it.
    device.clearOcclusionMask();
    EXPECT_EQ(integer(GL_DRAW_BUFFER1), GL_NONE);
    device.setBlendMode(uint8_t(BlendMode::Masked));
    EXPECT_EQ(integer(GL_DRAW_BUFFER1), GL_COLOR_ATTACHMENT1);
    device.resolveFrame(Width, Height, false);
    EXPECT_EQ(integer(GL_DRAW_FRAMEBUFFER_BINDING), int(caller.framebuffer));
}

// Whether any pixel of the frame lies strictly between black and white.
int mixedPixels(const std::vector<uint8_t>& frame) {
    int mixed = 0;
    for (size_t i = 0; i < frame.size(); i += 4)
        if (frame[i] != 0 && frame[i] != 255) ++mixed;
    return mixed;
}

// A white triangle over the lower left half: its edge runs from the lower
// right corner to the upper left one.
std::vector<SceneVertex> halfTriangle() {
    return {vertexAt(-1, -1, 0), vertexAt(1, -1, 0), vertexAt(-1, 1, 0)};
}

TEST_F(FrameTargetsTest, MultisamplingAndFxaaSoftenOnlyTheEdge) {
    ColorTarget caller;
    GLRenderDevice device;
    // Without multisampling a pixel is either covered or not, so no grey appears. With four
    // samples the sloping edge leaves partly covered pixels along its whole length.
    for (int samples : {0, 4}) {
        device.configureFrame(Width, Height, samples, 0, false);
        // Starts from a known black background and the farthest depth before the triangle is
        // drawn.
        device.clear(true, true, 1.0f);
        drawFlat(device, halfTriangle());
        device.resolveFrame(Width, Height, false);
        EXPECT_EQ(integer(GL_DRAW_FRAMEBUFFER_BINDING), int(caller.framebuffer));
        if (samples == 0) EXPECT_EQ(mixedPixels(readFrame()), 0);
        else EXPECT_GT(mixedPixels(readFrame()), 100);
    }

    // FXAA without an offscreen frame, over the caller's framebuffer.
    device.configureFrame(Width, Height, 0, 0, false);
    device.clear(true, true, 1.0f);
    drawFlat(device, halfTriangle());
    auto before = readFrame();
    // There is no offscreen frame here, so the smoothing works on the framebuffer the triangle was
    // drawn to.
    device.resolveFrame(Width, Height, true);
    device.bindSceneProgram();
    auto after = readFrame();
    int changed = 0;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            if (pixel(before, x, y) == pixel(after, x, y)) continue;
            ++changed;
            // Distance of the pixel centre from the edge, in pixels.
            double distance = std::fabs(144.0 * (x + 0.5) + 256.0 * (y + 0.5) - 256.0 * 144.0) /
                              std::sqrt(144.0 * 144.0 + 256.0 * 256.0);
            EXPECT_LE(distance, 2.0) << x << "," << y;
        }
    EXPECT_GT(changed, 100);
    EXPECT_GT(mixedPixels(after), 100);
}

TEST_F(FrameTargetsTest, GammaPassesRaiseEveryChannelToTheExponent) {
    GLRenderDevice device;
    // Bands of 0, 128 and 255 and a ramp, on the window's own framebuffer.
    auto drawBands = [&] {
        device.clear(true, true, 1.0f);
        // The bands are 64 columns wide on a 256 column frame: black from 0, grey from 64, white
        // from 128 and the ramp from 192. The probes at 10, 80 and 150 each fall inside one of the
        // first three.
        drawFlat(device, quad(-1, -1, -0.5f, 1, 0, {0, 0, 0, 1}));
        drawFlat(device, quad(-0.5f, -1, 0, 1, 0, {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1}));
        drawFlat(device, quad(0, -1, 0.5f, 1, 0, {1, 1, 1, 1}));
        std::vector<SceneVertex> ramp = quad(0.5f, -1, 1, 1, 0, {0, 0, 0, 1});
        // Whitening only the right-hand corners makes a ramp from black to white, so the
        // comparisons of whole frames cover many levels between the bands.
        for (SceneVertex& v : ramp)
            if (v.position[0] > 0.9f) v.color[0] = v.color[1] = v.color[2] = 1.0f;
        drawFlat(device, ramp);
    };
    auto rgb = [](std::vector<uint8_t> frame) {
        // Alpha is blanked so that only colour is compared; the window is created without asking
        // for alpha bits.
        for (size_t i = 3; i < frame.size(); i += 4) frame[i] = 0;
        return frame;
    };
    drawBands();
    auto original = rgb(readFrame());
    // An exponent of 1 must give back every byte unchanged, rounding included.
    device.applyGammaInPlace(Width, Height, 1.0f);
    EXPECT_EQ(rgb(readFrame()), original);

    device.bindSceneProgram();
    drawBands();
    device.applyGammaInPlace(Width, Height, 0.8f);
    auto inPlace = rgb(readFrame());
    EXPECT_EQ(pixel(inPlace, 10, 70)[0], 0);
    // (128 / 255) ^ 0.8 is 0.576, or 147. Black and white are fixed points of any positive
    // exponent.
    EXPECT_NEAR(pixel(inPlace, 80, 70)[1], 147, 1);
    EXPECT_EQ(pixel(inPlace, 150, 70)[2], 255);

    device.bindSceneProgram();
    device.beginGammaCapture(Width, Height);
    EXPECT_FALSE(device.isDefaultFramebuffer());
    // The same bands go through the capture this time, and the result must match the in-place pass
    // byte for byte.
    drawBands();
    device.finishGammaCapture(Width, Height, 0.8f);
    EXPECT_TRUE(device.isDefaultFramebuffer());
    EXPECT_EQ(rgb(readFrame()), inPlace);
}

TEST_F(FrameTargetsTest, SoftParticlesFadeTowardsTheGreyNearTheSceneDepth) {
    ColorTarget caller;
    GLRenderDevice device;
    device.configureFrame(Width, Height, 1, 0, true);
    auto matrix = perspectiveMatrix(1.0f, 0.5625f, 4.0f, 65536.0f);
    device.setViewProjection(matrix.data());
    device.setSurfaceFlags(0);
    device.setDepthTest(true);
    device.setDepthFunc(uint8_t(DepthFunc::LessEqual));
    device.setBlendMode(uint8_t(BlendMode::Opaque));
    device.drawVertices(quad(-400, -300, 400, 300, -200, {0, 0, 0, 1}), false);
    // The near and far distances must be those of the projection, since stored depth can be turned
    // back into distance only with them. The black wall has to be drawn by now, as it is the
    // surface the particles fade against.
    ASSERT_TRUE(device.captureSceneDepth(4.0f, 65536.0f));
    device.setBlendMode(uint8_t(BlendMode::Alpha));
    device.setSoftParticles(16.0f, 0.5f);
    // A white quad faded half way: (0.75, alpha 0.5) over black gives 0.375.
    struct Case {
        float distance;
        int expected;
    };
    // At 192 the quad is 8 in front of the wall, half of the fade distance of 16. At 184 the gap
    // is the full 16, so nothing fades and the quad stays white.
    for (Case c : {Case{192, 96}, Case{184, 255}}) {
        device.drawVertices(quad(-20, -20, 20, 20, -c.distance, {1, 1, 1, 1}), false);
        auto frame = readFrame();
        EXPECT_NEAR(pixel(frame, 128, 72)[0], c.expected, 2) << c.distance;
        device.setBlendMode(uint8_t(BlendMode::Opaque));
        // Painting the wall again renews the black background for the next quad. It lies at the
        // depth already stored, which LessEqual accepts.
        device.drawVertices(quad(-400, -300, 400, 300, -200, {0, 0, 0, 1}), false);
        device.setBlendMode(uint8_t(BlendMode::Alpha));
    }
    // A fade distance of 0 turns the effect off: the quad at 192, which gave 96 before, now comes
    // out white.
    device.setSoftParticles(0.0f, 0.5f);
    device.drawVertices(quad(-20, -20, 20, 20, -192, {1, 1, 1, 1}), false);
    EXPECT_EQ(pixel(readFrame(), 128, 72)[0], 255);
    device.resolveFrame(Width, Height, false);
}

} // namespace
} // namespace vc::test
