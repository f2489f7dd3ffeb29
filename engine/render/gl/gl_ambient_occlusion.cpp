/*
 * Darkens a rendered scene by ambient occlusion computed from its depth, in five full-screen
 * draws. run() saves the GL state, sizes the targets and packs depth and mask into a reduced
 * integer image, estimates occlusion from it, blurs that along one axis and then the other, and
 * multiplies the result into the scene's first colour attachment. Each of the first four draws
 * reads what the draw before it wrote through texture unit 0, while units 1 and 2 carry the depth
 * and mask inputs. The targets persist between runs and are reallocated when the frame size or the
 * divisor changes.
 */
#include "engine/render/gl/gl_ambient_occlusion.h"

#include "engine/render/gl/gl_shaders.h"

#include <epoxy/gl.h>

namespace vc {

namespace {

// The prefix goes in front of the body at link time, so one shader body can serve several passes
// with different defines.
struct PassSource {
    const char* prefix;
    const char* body;
};
// Indexed by the pass constants, so the order must match them. The three sample counts sit at 1, 2
// and 3 because run() uses the quality level itself as the index: level 2 picks the 12-sample
// program.
const PassSource PassSources[GLAmbientOcclusion::PassCount] = {
    {"", shaders::OcclusionPackFragment},
    {"#version 330 core\n#define SAMPLES 8\n", shaders::OcclusionFragment},
    {"#version 330 core\n#define SAMPLES 12\n", shaders::OcclusionFragment},
    {"#version 330 core\n#define SAMPLES 16\n", shaders::OcclusionFragment},
    {"#version 330 core\n", shaders::OcclusionBlurFragment},
    {"#version 330 core\n#define RESOLVE\n", shaders::OcclusionBlurFragment},
    {"", shaders::OcclusionApplyFragment},
};

// save() switches all of these off, since a leftover scissor, clip distance, depth test or blend
// could cut or alter a full-screen draw. A capability that a pass needs must be enabled
// afterwards, as the last pass does with blending.
constexpr GLenum SavedEnables[] = {
    GL_BLEND,           GL_DEPTH_TEST,      GL_CULL_FACE,       GL_SCISSOR_TEST,    GL_CLIP_DISTANCE0,
    GL_CLIP_DISTANCE0 + 1, GL_CLIP_DISTANCE0 + 2, GL_CLIP_DISTANCE0 + 3, GL_CLIP_DISTANCE0 + 4,
    GL_CLIP_DISTANCE0 + 5, GL_CLIP_DISTANCE0 + 6, GL_CLIP_DISTANCE0 + 7,
};
constexpr size_t SavedEnableCount = sizeof(SavedEnables) / sizeof(SavedEnables[0]);

// The state a run changes, taken before it and put back after it.
struct SavedState {
    GLint program = 0;
    GLint viewport[4] = {};
    GLint activeUnit = GL_TEXTURE0;
    GLint textures[3] = {};
    GLint vertexArray = 0;
    // Source RGB, destination RGB, source alpha, destination alpha, in the argument order of
    // glBlendFuncSeparate.
    GLint blend[4] = {};
    // Draw buffers belong to the bound framebuffer object, not to the context, so these are the
    // scene's values only if its framebuffer is bound when save() runs.
    GLint drawBuffers[2] = {};
    GLboolean depthMask = GL_TRUE;
    GLboolean colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    GLboolean enabled[SavedEnableCount] = {};

    void save() {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
        // Units 0 to 2 are the ones the passes bind. The loop leaves unit 2 active, so code after
        // save() must select its own unit.
        for (GLenum unit = 0; unit < 3; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures[unit]);
        }
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blend[0]);
        glGetIntegerv(GL_BLEND_DST_RGB, &blend[1]);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend[2]);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &blend[3]);
        glGetIntegerv(GL_DRAW_BUFFER0, &drawBuffers[0]);
        glGetIntegerv(GL_DRAW_BUFFER1, &drawBuffers[1]);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
        glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
        for (size_t i = 0; i < SavedEnableCount; ++i) {
            enabled[i] = glIsEnabled(SavedEnables[i]);
            // Recording and disabling happen together, so a run starts with every listed
            // capability off.
            glDisable(SavedEnables[i]);
        }
    }

    // With the scene framebuffer bound, as at the start.
    void restore() const {
        const GLenum buffers[2] = {GLenum(drawBuffers[0]), GLenum(drawBuffers[1])};
        glDrawBuffers(2, buffers);
        glBlendFuncSeparate(GLenum(blend[0]), GLenum(blend[1]), GLenum(blend[2]), GLenum(blend[3]));
        for (size_t i = 0; i < SavedEnableCount; ++i) {
            if (enabled[i]) glEnable(SavedEnables[i]);
            else glDisable(SavedEnables[i]);
        }
        glDepthMask(depthMask);
        glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
        for (GLenum unit = 0; unit < 3; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, GLuint(textures[unit]));
        }
        // Must come after the loop above, which moves the active unit.
        glActiveTexture(GLenum(activeUnit));
        glBindVertexArray(GLuint(vertexArray));
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glUseProgram(GLuint(program));
    }
};

// The program must already be in use, because glUniform1i writes to the current one. A program
// without that sampler yields location -1 and is skipped, which lets the constructor offer every
// name to every pass.
void setSampler(GLuint program, const char* name, GLint unit) {
    GLint location = glGetUniformLocation(program, name);
    if (location >= 0) glUniform1i(location, unit);
}

// Acts on the texture bound to the active unit. The minifying filter has to be set because the
// default expects mipmaps, and these textures have level 0 only.
void setClampedFilter(GLint filter) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

} // namespace

GLAmbientOcclusion::GLAmbientOcclusion() {
    // Made in the middle of a frame: the scene program stays in use.
    GLint previousProgram = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    try {
        for (int i = 0; i < PassCount; ++i) {
            Pass& pass = passes[size_t(i)];
            pass.program = linkProgram(PassSources[i].prefix, PassSources[i].body);
            pass.linearize = glGetUniformLocation(pass.program, "uLinearize");
            pass.divisor = glGetUniformLocation(pass.program, "uDivisor");
            pass.unproject = glGetUniformLocation(pass.program, "uUnproject");
            pass.direction = glGetUniformLocation(pass.program, "uDirection");
            pass.mapping = glGetUniformLocation(pass.program, "uMapping");
            glUseProgram(pass.program);
            setSampler(pass.program, "uPacked", 0);
            setSampler(pass.program, "uOcclusion", 0);
            setSampler(pass.program, "uDepth", 1);
            setSampler(pass.program, "uMask", 2);
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so programs linked so far are
        // deleted here. No other GL object exists yet at this point.
        for (const Pass& pass : passes)
            if (pass.program != 0) glDeleteProgram(pass.program);
        glUseProgram(GLuint(previousProgram));
        throw;
    }
    glUseProgram(GLuint(previousProgram));
    // A core profile context refuses to draw without a bound vertex array, even when no attributes
    // are read from it.
    glGenVertexArrays(1, &vertexArray);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glGenFramebuffers(3, workFramebuffers.data());
    glGenTextures(3, workTextures.data());
    for (uint32_t texture : workTextures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        // Integer textures, which sizeTargets() makes of these, are incomplete under linear
        // filtering and would not sample properly.
        setClampedFilter(GL_NEAREST);
    }
    glGenFramebuffers(1, &outputFramebuffer);
    glGenTextures(1, &outputTexture);
    glBindTexture(GL_TEXTURE_2D, outputTexture);
    // Linear, so that the last pass interpolates when it stretches a half-size result over the
    // frame.
    setClampedFilter(GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
}

GLAmbientOcclusion::~GLAmbientOcclusion() {
    deleteResolveTargets();
    glDeleteTextures(1, &outputTexture);
    glDeleteFramebuffers(1, &outputFramebuffer);
    glDeleteTextures(3, workTextures.data());
    glDeleteFramebuffers(3, workFramebuffers.data());
    glDeleteVertexArrays(1, &vertexArray);
    for (const Pass& pass : passes) glDeleteProgram(pass.program);
}

// Zeroing names and sizes makes a repeated call harmless and has the next resolveInputs() create
// and allocate everything again.
void GLAmbientOcclusion::deleteResolveTargets() {
    if (resolveFramebuffer != 0) glDeleteFramebuffers(1, &resolveFramebuffer);
    if (resolvedDepth != 0) glDeleteTextures(1, &resolvedDepth);
    if (resolvedMask != 0) glDeleteTextures(1, &resolvedMask);
    resolveFramebuffer = resolvedDepth = resolvedMask = 0;
    resolvedWidth = resolvedHeight = 0;
}

void GLAmbientOcclusion::releaseTargets() {
    deleteResolveTargets();
    // All zero means the targets were never sized or have already been released.
    if (width == 0 && height == 0 && divisor == 0) return;
    width = height = divisor = reducedWidth = reducedHeight = 0;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    for (uint32_t texture : {workTextures[0], workTextures[1], workTextures[2], outputTexture}) {
        glBindTexture(GL_TEXTURE_2D, texture);
        // A zero-sized image frees the storage but keeps the texture names, so sizeTargets() can
        // fill them again; the sizes cleared above make sure that it does.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 0, 0, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
}

// Changes the texture binding of the active unit and the bound framebuffer without putting them
// back; run() has saved the former and binds a framebuffer for each pass.
void GLAmbientOcclusion::sizeTargets(int32_t frameWidth, int32_t frameHeight, int32_t newDivisor) {
    if (frameWidth == width && frameHeight == height && newDivisor == divisor) return;
    width = frameWidth;
    height = frameHeight;
    divisor = newDivisor;
    // Rounds up so that an odd last column or row is still covered: 801 pixels with divisor 2 give
    // 401, not 400.
    reducedWidth = (width + divisor - 1) / divisor;
    reducedHeight = (height + divisor - 1) / divisor;
    for (size_t i = 0; i < 3; ++i) {
        glBindTexture(GL_TEXTURE_2D, workTextures[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R32UI, reducedWidth, reducedHeight, 0, GL_RED_INTEGER, GL_UNSIGNED_INT,
                     nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, workFramebuffers[i]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, workTextures[i], 0);
    }
    glBindTexture(GL_TEXTURE_2D, outputTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, reducedWidth, reducedHeight, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, outputFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputTexture, 0);
}

// Copies the scene's depth and its second colour attachment, the mask, into plain textures the
// packing pass can sample. A multisampled scene is reduced to one sample per pixel by the blit.
void GLAmbientOcclusion::resolveInputs(uint32_t sceneFramebuffer, int32_t frameWidth, int32_t frameHeight) {
    if (resolveFramebuffer == 0) {
        glGenFramebuffers(1, &resolveFramebuffer);
        glGenTextures(1, &resolvedDepth);
        glGenTextures(1, &resolvedMask);
    }
    if (frameWidth != resolvedWidth || frameHeight != resolvedHeight) {
        glBindTexture(GL_TEXTURE_2D, resolvedDepth);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, frameWidth, frameHeight, 0, GL_DEPTH_STENCIL,
                     GL_UNSIGNED_INT_24_8, nullptr);
        setClampedFilter(GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, resolvedMask);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, frameWidth, frameHeight, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        setClampedFilter(GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, resolveFramebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolvedMask, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, resolvedDepth, 0);
        resolvedWidth = frameWidth;
        resolvedHeight = frameHeight;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, sceneFramebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT1);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFramebuffer);
    // Both rectangles have the same size and the filter is nearest, as GL demands for depth and
    // for multisampled sources.
    glBlitFramebuffer(0, 0, frameWidth, frameHeight, 0, 0, frameWidth, frameHeight,
                      GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    // The read buffer is state of the scene framebuffer that SavedState does not cover, so it is
    // set to the first attachment here.
    glReadBuffer(GL_COLOR_ATTACHMENT0);
}

// Leaves the program in use and unit 0 active, so the caller can set the pass's uniforms and draw
// straight away.
void GLAmbientOcclusion::beginPass(uint32_t framebuffer, int32_t passWidth, int32_t passHeight, const Pass& pass,
                                   uint32_t input) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, passWidth, passHeight);
    glUseProgram(pass.program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, input);
}

// Expects the scene framebuffer to be bound on entry. A depthInput of 0 means the inputs must be
// copied out of that framebuffer; otherwise depthInput and maskInput are sampled directly.
void GLAmbientOcclusion::run(uint32_t sceneFramebuffer, uint32_t depthInput, uint32_t maskInput, int32_t frameWidth,
                             int32_t frameHeight, uint8_t level, float nearPlane, float farPlane, float tanHalfFovX,
                             float tanHalfFovY) {
    // The level doubles as an index into the passes, so a value outside 1 to 3 would select a
    // program of another kind.
    if (level < 1 || level > 3 || frameWidth <= 0 || frameHeight <= 0) return;
    SavedState saved;
    saved.save();
    glDepthMask(GL_FALSE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    glActiveTexture(GL_TEXTURE0);
    // Level 3 works at full resolution, the lower levels at half.
    sizeTargets(frameWidth, frameHeight, level == 3 ? 1 : 2);
    bool textureInputs = depthInput != 0;
    if (!textureInputs) {
        resolveInputs(sceneFramebuffer, frameWidth, frameHeight);
        depthInput = resolvedDepth;
        maskInput = resolvedMask;
    } else {
        // The copies are of no use while the caller supplies textures, so their memory is given
        // back.
        deleteResolveTargets();
    }

    glBindVertexArray(vertexArray);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, depthInput);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, maskInput);

    const Pass& packing = passes[Packing];
    beginPass(workFramebuffers[0], reducedWidth, reducedHeight, packing, 0);
    // The terms of n*f / (f - d*(f - n)), which turns window depth d into view distance: with n =
    // 4 and f = 1000, d = 0 gives 4 and d = 1 gives 1000.
    glUniform3f(packing.linearize, nearPlane * farPlane, farPlane, farPlane - nearPlane);
    glUniform1i(packing.divisor, divisor);
    drawFullScreenTriangle();
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);

    const Pass& occlusion = passes[size_t(level)];
    beginPass(workFramebuffers[1], reducedWidth, reducedHeight, occlusion, workTextures[0]);
    // Scale and offset from a reduced pixel index to a view-plane position, where index i stands
    // for frame pixel i * divisor. With width 800, divisor 2 and tangent 1, index 1 gives 0.005 -
    // 0.99875 = -0.99375, the centre of frame pixel 2.
    glUniform4f(occlusion.unproject, 2.0f * float(divisor) * tanHalfFovX / float(frameWidth),
                2.0f * float(divisor) * tanHalfFovY / float(frameHeight),
                (1.0f / float(frameWidth) - 1.0f) * tanHalfFovX, (1.0f / float(frameHeight) - 1.0f) * tanHalfFovY);
    drawFullScreenTriangle();

    beginPass(workFramebuffers[2], reducedWidth, reducedHeight, passes[Blur], workTextures[1]);
    glUniform2i(passes[Blur].direction, 1, 0);
    drawFullScreenTriangle();
    beginPass(outputFramebuffer, reducedWidth, reducedHeight, passes[BlurResolve], workTextures[2]);
    glUniform2i(passes[BlurResolve].direction, 0, 1);
    drawFullScreenTriangle();

    // The frame is multiplied by the upsampled visibility.
    const Pass& apply = passes[Apply];
    glBindFramebuffer(GL_FRAMEBUFFER, sceneFramebuffer);
    // The mask is still bound on unit 2, so it is detached while the scene is drawn to, lest one
    // texture be both attached and bound for sampling. It is attached again after the draw.
    if (textureInputs) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
    const GLenum colorOnly = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &colorOnly);
    glEnable(GL_BLEND);
    // Result is destination times source: visibility 1 keeps a pixel, 0 turns it black.
    glBlendFunc(GL_ZERO, GL_SRC_COLOR);
    glViewport(0, 0, frameWidth, frameHeight);
    glUseProgram(apply.program);
    // Shifts the lookup so that frame pixel i * divisor hits the centre of reduced texel i. With
    // divisor 2, pixel 0 has its centre at 0.5, giving 0.25 + 0.25 = 0.5 texels; with divisor 1
    // the shift is 0. Dividing by divisor * reducedWidth rather than the frame width keeps this
    // exact for odd sizes.
    float scaled = 0.5f - 0.5f / float(divisor);
    glUniform4f(apply.mapping, 1.0f / float(divisor * reducedWidth), 1.0f / float(divisor * reducedHeight),
                scaled / float(reducedWidth), scaled / float(reducedHeight));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, outputTexture);
    drawFullScreenTriangle();
    if (textureInputs) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, maskInput, 0);

    // The last pass left the scene framebuffer bound, which restore() needs to put the draw
    // buffers back on the right object.
    saved.restore();
}

} // namespace vc
