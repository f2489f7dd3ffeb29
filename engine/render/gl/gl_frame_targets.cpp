/*
 * Decides where a frame is drawn and brings it back to the framebuffer that was bound before. The
 * order in a frame is configure, then scene drawing, during which copySceneDepth and the two mask
 * methods may be called, then resolve. configure goes offscreen for multisampling, ambient
 * occlusion or soft particles and otherwise leaves the bound framebuffer in use. The active and
 * ambientOcclusion flags carry that choice: the calls in between do nothing when their flag is
 * off, and resolve switches both off. Storage is kept between frames and specified anew only when
 * size, sample count or layout changes.
 */
#include "engine/render/gl/gl_frame_targets.h"

#include "engine/render/gl/gl_shaders.h"

#include <epoxy/gl.h>

#include <algorithm>

namespace vc {

namespace {

// Runs the body with the 2D texture binding of the active unit kept.
template <typename Body> void keepingTextureBinding(Body body) {
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    body();
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
}

void specifyNearestTexture(GLuint texture, GLint internalFormat, int32_t width, int32_t height, GLenum format,
                           GLenum type) {
    glBindTexture(GL_TEXTURE_2D, texture);
    // The null pointer reserves storage without filling it, so the contents are undefined until
    // something is drawn, cleared or blitted into it. The filters must be set too, since the
    // default minifying filter expects mipmaps that are not there.
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

void deleteRenderbuffer(uint32_t& name) {
    if (name != 0) glDeleteRenderbuffers(1, &name);
    name = 0;
}

void deleteTexture(uint32_t& name) {
    if (name != 0) glDeleteTextures(1, &name);
    name = 0;
}

} // namespace

GLFrameTargets::GLFrameTargets() {
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    glGenVertexArrays(1, &vertexArray);
    glGenTextures(1, &fxaaTexture);
    // Only the sampling settings are fixed here; the texture gets its storage in resolve, once a
    // frame size is known.
    keepingTextureBinding([&] {
        glBindTexture(GL_TEXTURE_2D, fxaaTexture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    });
}

GLFrameTargets::~GLFrameTargets() {
    deleteDepthCopy();
    deleteTargets();
    glDeleteTextures(1, &fxaaTexture);
    glDeleteVertexArrays(1, &vertexArray);
    // The program is still 0 if FXAA was not used, and GL ignores deleting program 0.
    glDeleteProgram(fxaaProgram);
}

void GLFrameTargets::deleteTargets() {
    if (sceneFramebuffer != 0) glDeleteFramebuffers(1, &sceneFramebuffer);
    sceneFramebuffer = 0;
    deleteRenderbuffer(colorRenderbuffer);
    deleteRenderbuffer(depthRenderbuffer);
    deleteRenderbuffer(maskRenderbuffer);
    deleteTexture(depthTexture);
    deleteTexture(maskTexture);
    // The zero width no longer matches a real frame, so the next offscreen configure allocates the
    // storage again.
    width = 0;
}

void GLFrameTargets::deleteDepthCopy() {
    if (depthCopyFramebuffer != 0) glDeleteFramebuffers(1, &depthCopyFramebuffer);
    depthCopyFramebuffer = 0;
    deleteTexture(depthCopyTexture);
    depthCopyWidth = depthCopyHeight = 0;
}

void GLFrameTargets::configure(int32_t frameWidth, int32_t frameHeight, int32_t requestedSamples, bool ao,
                               bool softParticles) {
    // A request above the driver's limit is lowered to it: 8 samples with a limit of 4 gives 4.
    int32_t effective = std::min(requestedSamples, maxSamples);
    bool offscreen = effective > 1;
    if (!offscreen) {
        offscreen = ao || softParticles;
        // Zero samples asks glRenderbufferStorageMultisample for ordinary single-sample storage,
        // so requests of 0 and 1 end up with the same targets.
        effective = 0;
    }
    if (!softParticles) deleteDepthCopy();
    ambientOcclusion = ao;
    active = offscreen;
    if (!offscreen) {
        if (sceneFramebuffer != 0) deleteTargets();
        maskOutput = false;
        return;
    }

    // Configured again before the resolve, the scene framebuffer is still
    // bound: the frame still goes to the framebuffer of the first configure.
    GLint output = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &output);
    if (sceneFramebuffer == 0 || GLuint(output) != sceneFramebuffer) outputFramebuffer = output;
    if (sceneFramebuffer == 0) {
        glGenFramebuffers(1, &sceneFramebuffer);
        glGenRenderbuffers(1, &colorRenderbuffer);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, sceneFramebuffer);

    // The occlusion flag is part of the comparison because it changes the attachments themselves,
    // not only their size.
    if (frameWidth != width || frameHeight != height || effective != samples || ao != ambientOcclusionTargets) {
        glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, effective, GL_RGB8, frameWidth, frameHeight);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorRenderbuffer);
        if (effective == 0 && ao) {
            // Single-sample: the occlusion pass reads depth and mask directly.
            if (depthTexture == 0) glGenTextures(1, &depthTexture);
            if (maskTexture == 0) glGenTextures(1, &maskTexture);
            keepingTextureBinding([&] {
                specifyNearestTexture(depthTexture, GL_DEPTH24_STENCIL8, frameWidth, frameHeight, GL_DEPTH_STENCIL,
                                      GL_UNSIGNED_INT_24_8);
                specifyNearestTexture(maskTexture, GL_R8, frameWidth, frameHeight, GL_RED, GL_UNSIGNED_BYTE);
            });
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, depthTexture, 0);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, maskTexture, 0);
            // The textures have already taken over these attachment points, so the renderbuffers
            // are no longer in use by the framebuffer.
            deleteRenderbuffer(depthRenderbuffer);
            deleteRenderbuffer(maskRenderbuffer);
        } else {
            if (depthRenderbuffer == 0) glGenRenderbuffers(1, &depthRenderbuffer);
            glBindRenderbuffer(GL_RENDERBUFFER, depthRenderbuffer);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, effective, GL_DEPTH24_STENCIL8, frameWidth,
                                             frameHeight);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                      depthRenderbuffer);
            if (ao) {
                if (maskRenderbuffer == 0) glGenRenderbuffers(1, &maskRenderbuffer);
                glBindRenderbuffer(GL_RENDERBUFFER, maskRenderbuffer);
                glRenderbufferStorageMultisample(GL_RENDERBUFFER, effective, GL_R8, frameWidth, frameHeight);
                glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_RENDERBUFFER, maskRenderbuffer);
            } else {
                glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_RENDERBUFFER, 0);
                // The list of draw buffers belongs to the framebuffer object and outlives the
                // frame, so it has to drop the mask attachment along with its storage.
                const GLenum colorOnly = GL_COLOR_ATTACHMENT0;
                glDrawBuffers(1, &colorOnly);
                deleteRenderbuffer(maskRenderbuffer);
            }
            deleteTexture(depthTexture);
            deleteTexture(maskTexture);
        }
        width = frameWidth;
        height = frameHeight;
        samples = effective;
        ambientOcclusionTargets = ao;
    }

    if (ao) {
        maskOutput = true;
        // Set on each configure, since setOcclusionMaskOutput may have left the mask switched off
        // in the previous frame.
        const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        glDrawBuffers(2, both);
    } else {
        maskOutput = false;
    }
    // glClear obeys both the scissor box and the depth mask, so they are reset before it. With
    // occlusion on, the colour clear also reaches the mask attachment and sets it to 0.
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, frameWidth, frameHeight);
    glDepthMask(GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void GLFrameTargets::resolve(int32_t frameWidth, int32_t frameHeight, bool fxaa) {
    if (active) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, sceneFramebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(outputFramebuffer));
        // Averages the samples when the scene is multisampled and is a plain copy otherwise. A
        // multisampled source requires both rectangles to have the same size.
        glBlitFramebuffer(0, 0, frameWidth, frameHeight, 0, 0, frameWidth, frameHeight, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        // Binds the output for reading as well as drawing, because the FXAA copy below takes its
        // pixels from the read framebuffer.
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(outputFramebuffer));
        active = false;
        ambientOcclusion = false;
    }
    if (!fxaa) return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, fxaaTexture);
    if (frameWidth != fxaaWidth || frameHeight != fxaaHeight) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, frameWidth, frameHeight, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        fxaaWidth = frameWidth;
        fxaaHeight = frameHeight;
    }
    // The shader cannot sample the framebuffer it draws to, so it reads this copy while the
    // filtered picture overwrites the original.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, frameWidth, frameHeight);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, frameWidth, frameHeight);
    // Built on first use: a start without FXAA, the default, never compiles it.
    if (fxaaProgram == 0) {
        fxaaProgram = linkProgram("", shaders::FxaaFragment);
        inverseSizeLocation = glGetUniformLocation(fxaaProgram, "uInverseSize");
        glUseProgram(fxaaProgram);
        // The program keeps its uniform values, so the texture unit is set once, while the inverse
        // size is set on every run.
        glUniform1i(glGetUniformLocation(fxaaProgram, "uFrame"), 0);
    }
    glUseProgram(fxaaProgram);
    glUniform2f(inverseSizeLocation, 1.0f / float(frameWidth), 1.0f / float(frameHeight));
    glBindVertexArray(vertexArray);
    drawFullScreenTriangle();
}

// Copies the scene's depth as it stands now into a texture that shaders can read while drawing
// goes on against the real depth buffer. Answers 0 when the frame is not drawn offscreen, so
// callers must handle having no copy. Later drawing does not show up in the texture until the next
// call.
uint32_t GLFrameTargets::copySceneDepth(int32_t frameWidth, int32_t frameHeight) {
    if (!active) return 0;
    if (depthCopyFramebuffer == 0) {
        glGenFramebuffers(1, &depthCopyFramebuffer);
        glGenTextures(1, &depthCopyTexture);
    }
    if (frameWidth != depthCopyWidth || frameHeight != depthCopyHeight) {
        keepingTextureBinding([&] {
            specifyNearestTexture(depthCopyTexture, GL_DEPTH24_STENCIL8, frameWidth, frameHeight, GL_DEPTH_STENCIL,
                                  GL_UNSIGNED_INT_24_8);
        });
        glBindFramebuffer(GL_FRAMEBUFFER, depthCopyFramebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, depthCopyTexture, 0);
        // This framebuffer has no colour attachment, so neither drawing nor reading may name one.
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
        depthCopyWidth = frameWidth;
        depthCopyHeight = frameHeight;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, sceneFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, depthCopyFramebuffer);
    glBlitFramebuffer(0, 0, frameWidth, frameHeight, 0, 0, frameWidth, frameHeight, GL_DEPTH_BUFFER_BIT,
                      GL_NEAREST);
    // The blit left two different framebuffers bound; the scene needs its own back for the drawing
    // that follows.
    glBindFramebuffer(GL_FRAMEBUFFER, sceneFramebuffer);
    return depthCopyTexture;
}

// Turns writing to the mask on or off for the draws that follow, leaving its contents alone. The
// scene framebuffer must be bound, because glDrawBuffers changes the one that is. The early return
// spares the GL call when nothing changes.
void GLFrameTargets::setOcclusionMaskOutput(bool on) {
    if (!ambientOcclusion || on == maskOutput) return;
    maskOutput = on;
    const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, on ? GLenum(GL_COLOR_ATTACHMENT1) : GLenum(GL_NONE)};
    glDrawBuffers(2, buffers);
}

void GLFrameTargets::clearOcclusionMask() {
    if (!ambientOcclusion) return;
    const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, both);
    const GLfloat zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // The 1 is an index into the list of draw buffers, not an attachment number, so the mask has
    // to be in that list even if its output is off; the list is put back afterwards. Colour and
    // depth stay untouched.
    glClearBufferfv(GL_COLOR, 1, zero);
    if (!maskOutput) {
        const GLenum colorOnly[2] = {GL_COLOR_ATTACHMENT0, GL_NONE};
        glDrawBuffers(2, colorOnly);
    }
}

} // namespace vc
