/*
 * Applies a power curve to a finished frame by sampling it from a texture and redrawing it with a
 * full-screen triangle. The texture is filled either by drawing straight into it between
 * beginCapture and finishCapture, or by applyInPlace copying what is already drawn. Both routes
 * share the texture and its recorded size and end in draw, which restores no state: the caller
 * sets its program, viewport, blending, depth and scissor tests again.
 */
#include "engine/render/gl/gl_gamma_pass.h"

#include "engine/render/gl/gl_shaders.h"

#include <epoxy/gl.h>

namespace vc {

GLGammaPass::GLGammaPass() {
    program = linkProgram("", shaders::GammaFragment);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "uFrame"), 0);
    exponentLocation = glGetUniformLocation(program, "uExponent");
    glGenVertexArrays(1, &vertexArray);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
}

GLGammaPass::~GLGammaPass() {
    glDeleteRenderbuffers(1, &renderbuffer);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteProgram(program);
}

void GLGammaPass::ensureSize(int32_t newWidth, int32_t newHeight) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    if (newWidth == width && newHeight == height) return;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, newWidth, newHeight, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    width = newWidth;
    height = newHeight;
    // The depth-stencil storage follows the texture's size, because rendering reaches only the
    // area common to all attachments. Before the first capture there is no renderbuffer to size.
    if (framebuffer != 0) {
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    }
}

void GLGammaPass::beginCapture(int32_t captureWidth, int32_t captureHeight) {
    if (framebuffer == 0) {
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &renderbuffer);
        // applyInPlace may already have sized the texture, say to 800x600. A first capture at
        // 800x600 would then return early from ensureSize and leave the new renderbuffer without
        // storage, so the recorded size is zeroed to force both allocations.
        width = height = 0;
    }
    ensureSize(captureWidth, captureHeight);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
}

void GLGammaPass::finishCapture(int32_t drawWidth, int32_t drawHeight, float exponent) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    draw(drawWidth, drawHeight, exponent);
}

void GLGammaPass::applyInPlace(int32_t drawWidth, int32_t drawHeight, float exponent) {
    ensureSize(drawWidth, drawHeight);
    // The frame is copied first because a framebuffer cannot be sampled while it is being drawn
    // to.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, drawWidth, drawHeight);
    draw(drawWidth, drawHeight, exponent);
}

void GLGammaPass::draw(int32_t drawWidth, int32_t drawHeight, float exponent) {
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, drawWidth, drawHeight);
    glUseProgram(program);
    glUniform1f(exponentLocation, exponent);
    glBindVertexArray(vertexArray);
    drawFullScreenTriangle();
}

} // namespace vc
