/*
 * Draws a grey floor meeting a wall, with a pillar in front, and compares pixels from before and
 * after the ambient occlusion run. The tests get their scene from occlusionRun, which configures a
 * frame, draws each face under its own occlusion weight and returns the readings. They check where
 * darkening falls and how weights scale it, which working size a level picks, and that the run
 * leaves the GL state as it was. The pixel bounds follow from the projection and the face
 * positions, so changing either means working them out again.
 */
#include "engine/render/gl/gl_render_device.h"
#include "tests/render/gl/gl_harness.h"

#include <epoxy/gl.h>

#include <vector>

namespace vc::test {
namespace {

using AmbientOcclusionTest = GLTest;

// At z = -150 the view reaches 150 * 0.5625 = 84.375 up and down, so y = -40 lands at -0.474 of
// the half height, about 37.9 rows up a 144 row frame.
constexpr float TanX = 1.0f;
constexpr float TanY = 0.5625f;
constexpr float Near = 4.0f;
constexpr float Far = 4000.0f;
// The floor (y = -40) meets the wall (z = -150) between rows 37 and 38.
constexpr int SeamRow = 38;

// The corners must go round the outline in order, because the two triangles share the diagonal
// from a to c.
std::vector<SceneVertex> face(Vector a, Vector b, Vector c, Vector d, float grey) {
    std::array<float, 4> color = {grey, grey, grey, 1.0f};
    SceneVertex va = vertexAt(a.X, a.Y, a.Z, color), vb = vertexAt(b.X, b.Y, b.Z, color);
    SceneVertex vc = vertexAt(c.X, c.Y, c.Z, color), vd = vertexAt(d.X, d.Y, d.Z, color);
    return {va, vb, vc, va, vc, vd};
}

std::vector<SceneVertex> floorFace() {
    return face({-400, -40, -10}, {400, -40, -10}, {400, -40, -150}, {-400, -40, -150}, 0.8f);
}

std::vector<SceneVertex> wallFace() {
    return face({-400, -40, -150}, {400, -40, -150}, {400, 300, -150}, {-400, 300, -150}, 0.8f);
}

// A face standing in front of the wall, drawn without occlusion weight.
std::vector<SceneVertex> pillarFace() {
    return face({-20, -40, -140}, {20, -40, -140}, {20, -10, -140}, {-20, -10, -140}, 0.5f);
}
// The sides at x = -20 and 20, z = -140, project to 0.143 of the half width, about columns 110 and
// 146 of 256. These bounds leave some four columns more on each side.
constexpr int PillarLeft = 105;
constexpr int PillarRight = 150;

// A multisampled run fills only after, so darkening() must not be called on its result: the empty
// before would be read out of bounds.
struct Frames {
    std::vector<uint8_t> before;
    std::vector<uint8_t> after;
    // Darkening of a pixel as a fraction of its value before the run.
    double darkening(int x, int y) const {
        // Red stands for the pixel since the faces are grey. A fall from 204 to 194 gives 10 /
        // 204, about 0.049; a pixel that was black would divide by zero.
        double was = GLTest::pixel(before, x, y)[0];
        return (was - GLTest::pixel(after, x, y)[0]) / was;
    }
};

// Draws floor and wall (and the pillar) with their weights into an occlusion
// frame and runs the occlusion at the level.
Frames occlusionRun(GLRenderDevice& device, uint8_t level, OcclusionWeight floorWeight, OcclusionWeight wallWeight,
                    int samples = 0, int width = GLTestSize::Width, int height = GLTestSize::Height) {
    device.configureFrame(width, height, samples, level, false);
    auto matrix = perspectiveMatrix(TanX, TanY, Near, Far);
    device.setViewProjection(matrix.data());
    device.setSurfaceFlags(0);
    device.setDepthTest(true);
    device.setBlendMode(uint8_t(BlendMode::Opaque));
    // A weight stays in force for the draws that follow, so each face sets its own first.
    device.setOcclusionWeight(uint8_t(floorWeight));
    device.drawVertices(floorFace(), false);
    device.setOcclusionWeight(uint8_t(wallWeight));
    device.drawVertices(wallFace(), false);
    device.setOcclusionWeight(uint8_t(OcclusionWeight::None));
    device.drawVertices(pillarFace(), false);
    Frames frames;
    // glReadPixels cannot read a multisampled framebuffer, so there is no reading before the run,
    // and the one after it has to wait for resolveFrame.
    if (samples > 1) {
        // Multisampled colour is read through the resolve.
        device.renderAmbientOcclusion(Near, Far, TanX, TanY);
        device.resolveFrame(width, height, false);
        frames.after = GLTest::readFrame(width, height);
        return frames;
    }
    // Both readings come from the offscreen frame and must be taken before resolveFrame leaves it.
    frames.before = GLTest::readFrame(width, height);
    device.renderAmbientOcclusion(Near, Far, TanX, TanY);
    frames.after = GLTest::readFrame(width, height);
    device.resolveFrame(width, height, false);
    return frames;
}

bool outsidePillar(int x) {
    return x < PillarLeft || x > PillarRight;
}

TEST_F(AmbientOcclusionTest, TheSeamDarkensAndUnweightedPixelsStay) {
    ColorTarget caller;
    GLRenderDevice device;
    Frames full = occlusionRun(device, 3, OcclusionWeight::Full, OcclusionWeight::Full);
    for (int y = SeamRow - 4; y < SeamRow + 4; ++y)
        for (int x = 16; x < Width - 16; x += 8)
            if (outsidePillar(x)) {
                EXPECT_GE(full.darkening(x, y), 0.05) << x << "," << y;
            }
    // Rows 36 to 61 and columns 113 to 141 lie wholly inside the pillar, so their values must stay
    // exactly equal, not just close.
    for (int y = 36; y < 62; ++y)
        for (int x = PillarLeft + 8; x < PillarRight - 8; ++x)
            EXPECT_EQ(pixel(full.after, x, y), pixel(full.before, x, y)) << x << "," << y;
    // Far from the seam nothing changes.
    EXPECT_EQ(pixel(full.after, 40, 120), pixel(full.before, 40, 120));

    // A floor weighted Full receives half the occlusion of one weighted Quarter.
    Frames quarter = occlusionRun(device, 3, OcclusionWeight::Quarter, OcclusionWeight::Full);
    double fullSum = 0, quarterSum = 0;
    // Rows 30 to 36 hold floor alone, as row 37 contains the seam. The wall is weighted Full in
    // both runs, so only the floor's weight can move the ratio.
    for (int y = SeamRow - 8; y < SeamRow - 1; ++y)
        for (int x = 16; x < Width - 16; ++x)
            if (outsidePillar(x)) {
                fullSum += full.darkening(x, y);
                quarterSum += quarter.darkening(x, y);
            }
    ASSERT_GT(quarterSum, 0.0);
    EXPECT_NEAR(fullSum / quarterSum, 0.5, 0.05);

    // Without weights nothing darkens.
    Frames none = occlusionRun(device, 3, OcclusionWeight::None, OcclusionWeight::None);
    EXPECT_EQ(none.after, none.before);

    // A multisampled frame resolves depth and mask first and darkens alike.
    Frames multisampled = occlusionRun(device, 3, OcclusionWeight::Full, OcclusionWeight::Full, integer(GL_MAX_SAMPLES));
    for (int x = 16; x < Width - 16; x += 8)
        if (outsidePillar(x)) {
            // The faces are drawn at 0.8, which is 204. With no earlier reading to divide by, 194
            // stands in for the five percent bound used above.
            EXPECT_LE(pixel(multisampled.after, x, SeamRow)[0], 194) << x;
        }
}

TEST_F(AmbientOcclusionTest, LevelsChooseTheWorkSize) {
    // Odd sides show which way halving rounds: 255 by 143 becomes 128 by 72, where rounding down
    // would give 127 by 71.
    ColorTarget caller(255, 143);
    GLRenderDevice device;
    auto textureSize = [](uint32_t texture) {
        glBindTexture(GL_TEXTURE_2D, texture);
        // Starting at -1 keeps a failed query from passing for the 0 by 0 that a texture without
        // storage reports.
        GLint width = -1, height = -1;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        return std::pair{int(width), int(height)};
    };
    struct Case {
        uint8_t level;
        std::pair<int, int> size;
    };
    // Going from level 3 to level 1 has to resize textures that already exist, while 1 to 2 keeps
    // their size.
    for (Case c : {Case{3, {255, 143}}, Case{1, {128, 72}}, Case{2, {128, 72}}}) {
        occlusionRun(device, c.level, OcclusionWeight::Full, OcclusionWeight::Full, 0, 255, 143);
        for (uint32_t texture : device.ambientOcclusion->workTextures)
            EXPECT_EQ(textureSize(texture), c.size) << int(c.level);
        EXPECT_EQ(textureSize(device.ambientOcclusion->outputTexture), c.size);
    }
    // Half resolution still darkens the seam.
    Frames half = occlusionRun(device, 1, OcclusionWeight::Full, OcclusionWeight::Full, 0, 255, 143);
    EXPECT_GE(half.darkening(40, SeamRow), 0.05);

    // Level 0 gives up the textures but keeps the ambientOcclusion object, which is still read
    // below.
    device.configureFrame(255, 143, 0, 0, false);
    for (uint32_t texture : device.ambientOcclusion->workTextures)
        EXPECT_EQ(textureSize(texture), (std::pair{0, 0}));
    EXPECT_EQ(device.ambientOcclusion->resolveFramebuffer, 0u);
}

TEST_F(AmbientOcclusionTest, TheRunLeavesTheStateItFound) {
    ColorTarget caller;
    GLRenderDevice device;
    device.configureFrame(Width, Height, 0, 2, false);
    // A state unlike the run's own.
    uint32_t textures[3] = {device.whiteTexture(), device.createLightmapPage(4, nullptr),
                            device.createLightmapPage(4, nullptr)};
    for (GLenum unit = 0; unit < 3; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, textures[unit]);
    }
    glActiveTexture(GL_TEXTURE2);
    device.setBlendMode(uint8_t(BlendMode::Translucent));
    device.setViewport(3, 4, 100, 50);
    device.setScissor(1, 2, 30, 40);
    device.setDepthTest(true);
    device.setCulling(true);
    device.setColorWrite(false);
    device.setDepthWrite(false);
    const float planes[8] = {1, 0, 0, 0, 0, 1, 0, 0};
    device.setClipPlanes(planes, 2);
    device.streamVertices(quad(0, 0, 1, 1, 0));

    const GLenum queries[] = {GL_CURRENT_PROGRAM, GL_ACTIVE_TEXTURE, GL_VERTEX_ARRAY_BINDING, GL_BLEND_SRC_RGB,
                              GL_BLEND_DST_RGB, GL_BLEND_SRC_ALPHA, GL_BLEND_DST_ALPHA, GL_DRAW_BUFFER0,
                              GL_DRAW_BUFFER1, GL_DEPTH_WRITEMASK, GL_DRAW_FRAMEBUFFER_BINDING};
    const GLenum enables[] = {GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE, GL_SCISSOR_TEST, GL_CLIP_DISTANCE0,
                              GL_CLIP_DISTANCE0 + 1, GL_CLIP_DISTANCE0 + 2, GL_CLIP_DISTANCE0 + 7};
    auto snapshot = [&] {
        std::vector<int> state;
        for (GLenum query : queries) state.push_back(integer(query));
        for (GLenum enable : enables) state.push_back(glIsEnabled(enable));
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        state.insert(state.end(), viewport, viewport + 4);
        GLboolean colorMask[4];
        glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
        state.insert(state.end(), colorMask, colorMask + 4);
        // Reading each unit's binding means switching units, so the active one is put back
        // afterwards; otherwise the snapshot would alter the state it measures.
        GLint active = integer(GL_ACTIVE_TEXTURE);
        for (GLenum unit = 0; unit < 3; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            state.push_back(integer(GL_TEXTURE_BINDING_2D));
        }
        glActiveTexture(GLenum(active));
        return state;
    };
    auto before = snapshot();
    // Index 8 is GL_DRAW_BUFFER1, so this number depends on the order of queries. Translucent
    // blending has turned that output off, and the run must leave it off again.
    EXPECT_EQ(before[8], GL_NONE);
    device.renderAmbientOcclusion(Near, Far, TanX, TanY);
    EXPECT_EQ(snapshot(), before);
    device.resolveFrame(Width, Height, false);
    device.destroyTextures({textures[1], textures[2]});
}

} // namespace
} // namespace vc::test
