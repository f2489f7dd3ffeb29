/*
 * Turns 2D draw calls into vertices and draws them in batches through the scene program. Each draw
 * call works out the state its vertices need and hands it to prepare, which draws the pending
 * batch if that state differs; only then are the new vertices appended. Colours and texture
 * coordinates are baked into the vertices, while texture, style and sampler choice wait in the
 * shared state until drawBatch turns them into GL calls. A frame starts with beginFrame and has to
 * end with flush, because whatever is still pending at the next beginFrame is dropped.
 */
#include "engine/render/gl/gl_canvas.h"

#include "engine/render/gl/gl_blend_state.h"
#include "engine/render/gl/gl_scene_program.h"
#include "engine/render/gl/gl_texture_cache.h"
#include "engine/render/gl_texture_record.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vc {

namespace {

// Canvas coordinates in whole pixels; far-off and NaN values are held to a
// range where every sum of two stays an int32.
int32_t pixelOf(float value) {
    // Only NaN differs from itself. It would pass through the clamp, and converting it to an
    // integer is undefined.
    if (!(value == value)) return 0;
    return int32_t(std::clamp(value, -1073741824.0f, 1073741824.0f));
}

SceneVertex canvasVertex(float x, float y, float u, float v, const CanvasColor& color) {
    SceneVertex vertex;
    vertex.position[0] = x;
    vertex.position[1] = y;
    vertex.uv[0] = u;
    vertex.uv[1] = v;
    vertex.color[0] = color.R;
    vertex.color[1] = color.G;
    vertex.color[2] = color.B;
    vertex.color[3] = color.A;
    vertex.normal[2] = 1.0f;
    return vertex;
}

GLuint makeSampler(GLint minify, GLint magnify, GLint wrap) {
    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, minify);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, magnify);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, wrap);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, wrap);
    return sampler;
}

} // namespace

GLCanvas::GLCanvas(GLSceneProgram& program, GLTextureCache& textures)
    : sceneProgram(&program), textureCache(&textures) {
    nearestSampler = makeSampler(GL_NEAREST, GL_NEAREST, GL_REPEAT);
    linearSampler = makeSampler(GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, GL_CLAMP_TO_EDGE);
}

GLCanvas::~GLCanvas() {
    glDeleteSamplers(1, &nearestSampler);
    glDeleteSamplers(1, &linearSampler);
}

float GLCanvas::width() const {
    return float(canvasWidth);
}

float GLCanvas::height() const {
    return float(canvasHeight);
}

float GLCanvas::scale() const {
    return 1.0f;
}

void GLCanvas::beginFrame(int32_t frameWidth, int32_t frameHeight) {
    canvasWidth = std::max(frameWidth, 1);
    canvasHeight = std::max(frameHeight, 1);
    batch.clear();
    clipEnabled = false;
}

void GLCanvas::flush() {
    if (!batch.empty()) drawBatch();
}

void GLCanvas::setClip(float x, float y, float w, float h) {
    const int32_t nx = pixelOf(std::floor(x)), ny = pixelOf(std::floor(y));
    const int32_t nw = std::max(0, pixelOf(std::ceil(w))), nh = std::max(0, pixelOf(std::ceil(h)));
    if (clipEnabled && nx == clipX && ny == clipY && nw == clipWidth && nh == clipHeight) return;
    // Pending items were collected under the old clip, and drawBatch reads the clip only when it
    // draws, so they must go out before the fields change.
    flush();
    clipEnabled = true;
    clipX = nx, clipY = ny, clipWidth = nw, clipHeight = nh;
}

void GLCanvas::clearClip() {
    if (!clipEnabled) return;
    flush();
    clipEnabled = false;
}

void GLCanvas::prepare(const BatchState& wanted) {
    // An empty batch has nothing tied to the old state, so the state is simply replaced.
    if (!batch.empty() && !(state == wanted)) drawBatch();
    state = wanted;
}

void GLCanvas::drawTile(UTexture* texture, uint8_t style, bool smooth, float x, float y, float w, float h, float u,
                        float v, float ul, float vl, const CanvasColor& color) {
    if (style == 0) return;
    uint32_t name = 0;
    bool masked = false;
    float texelWidth = 1.0f, texelHeight = 1.0f;
    if (texture) {
        texture = textureCache->animationFrameOf(texture);
        const GLTextureRecord* record =
            style == 2 ? textureCache->maskedTextureFor(texture) : textureCache->textureFor(texture);
        if (!record) return;
        name = record->glTexture;
        masked = record->masked;
        texelWidth = float(record->width);
        texelHeight = float(record->height);
    } else {
        name = textureCache->whiteTexture();
    }
    // Tells whether the tile's texels stay within the texture. With u 48, ul 32 and a width of 64
    // the right edge is 80, so the tile repeats and must not get the clamping sampler.
    const bool inside = u >= 0.0f && v >= 0.0f && u + ul <= texelWidth && v + vl <= texelHeight;
    prepare({name, style, masked, smooth, inside, GL_TRIANGLES});
    const CanvasColor tint = style == 4 ? CanvasColor{} : color;
    if (!smooth) {
        // Rounds both edges rather than the size, so neighbouring tiles meet without a gap. With x
        // 10.4 and w 5.3 the left edge becomes 10 and the right edge, 15.7, becomes 16, giving a
        // width of 6; a tile starting at 15.7 also starts at 16. The sizes are computed before x
        // and y are overwritten.
        const float left = std::floor(x + 0.5f), top = std::floor(y + 0.5f);
        w = std::floor(x + w + 0.5f) - left;
        h = std::floor(y + h + 0.5f) - top;
        x = left, y = top;
    }
    const float u0 = u / texelWidth, v0 = v / texelHeight;
    const float u1 = (u + ul) / texelWidth, v1 = (v + vl) / texelHeight;
    const SceneVertex corners[4] = {
        canvasVertex(x, y, u0, v0, tint),
        canvasVertex(x + w, y, u1, v0, tint),
        canvasVertex(x + w, y + h, u1, v1, tint),
        canvasVertex(x, y + h, u0, v1, tint),
    };
    for (int corner : {0, 1, 2, 0, 2, 3}) batch.push_back(corners[corner]);
}

void GLCanvas::drawRect(uint8_t style, float x, float y, float w, float h, const CanvasColor& color) {
    // A rectangle has no texture to mask, so style 2 is drawn as style 1, which blends by alpha
    // when the texture is the white one.
    drawTile(nullptr, style == 2 ? 1 : style, false, x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f, color);
}

void GLCanvas::drawLine(float x1, float y1, float x2, float y2, const CanvasColor& color) {
    // Lines need no filtering: with "not inside" no sampler is bound.
    prepare({textureCache->whiteTexture(), 1, false, true, false, GL_LINES});
    // The half pixel moves the end points from pixel corners to pixel centres.
    batch.push_back(canvasVertex(x1 + 0.5f, y1 + 0.5f, 0.0f, 0.0f, color));
    batch.push_back(canvasVertex(x2 + 0.5f, y2 + 0.5f, 0.0f, 0.0f, color));
}

void GLCanvas::drawBatch() {
    GLSceneProgram& program = *sceneProgram;
    program.use();
    const float w = float(canvasWidth), h = float(canvasHeight);
    // Column by column, this maps pixels to clip space with y pointing down: x from 0 to w becomes
    // -1 to 1, and y from 0 to h becomes 1 to -1.
    const float ortho[16] = {2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, -1.0f, 0, -1.0f, 1.0f, 0, 1.0f};
    program.setViewProjection(ortho);
    program.setTexturePan(0.0f, 0.0f);
    // Texel coordinates are normalised already; a scale left by the scene would stretch them.
    program.setTextureScale(1.0f, 1.0f);
    program.setTint(1.0f, 1.0f, 1.0f, 1.0f);

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    if (clipEnabled) {
        glEnable(GL_SCISSOR_TEST);
        // GL measures the scissor box from the bottom edge: a canvas 600 high with a clip at y 100
        // and height 50 gives 450. The sum is done in 64 bits because the clip values can be very
        // large.
        const int64_t bottom = int64_t(canvasHeight) - clipY - clipHeight;
        glScissor(clipX, GLint(std::clamp<int64_t>(bottom, INT32_MIN, INT32_MAX)), clipWidth, clipHeight);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }

    BlendMode mode = BlendMode::Alpha;
    int32_t flags = ShaderFlags::Textured;
    switch (state.style) {
    case 1:
        if (state.masked) mode = BlendMode::Masked, flags |= ShaderFlags::AlphaTest;
        else mode = state.texture == textureCache->whiteTexture() ? BlendMode::Alpha : BlendMode::Opaque;
        break;
    case 2: mode = BlendMode::Masked, flags |= ShaderFlags::AlphaTest; break;
    case 3: mode = BlendMode::Translucent; break;
    case 4:
        mode = BlendMode::Modulated;
        if (state.masked) flags |= ShaderFlags::AlphaTest;
        break;
    case 5: mode = BlendMode::Premultiplied; break;
    default: break;
    }
    program.setSurfaceFlags(flags);
    applyBlendMode(uint8_t(mode));

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, state.texture);
    // Sampler 0 leaves the texture's own filter and wrap settings in force, which smooth tiles
    // reaching past their texture rely on.
    glBindSampler(0, !state.smooth ? nearestSampler : state.inside ? linearSampler : 0);
    const int32_t first = program.stream(batch);
    glDrawArrays(GLenum(state.primitive), first, GLsizei(batch.size()));
    program.countDraw();

    // A bound sampler overrides the settings of every texture later used on this unit, so it is
    // removed again.
    glBindSampler(0, 0);
    batch.clear();
    glDisable(GL_SCISSOR_TEST);
    // Blended styles switched depth writes off, and with the mask off a later depth clear would
    // have no effect.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
}

} // namespace vc
