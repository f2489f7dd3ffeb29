/*
 * Gives each GL test a current context with known state and turns GL errors into test failures.
 * SetUp gets the shared context, installs the debug callback, resets state and empties the error
 * queue; TearDown checks that queue and removes the callback. The static helpers read pixels and
 * state from whatever is bound, and ColorTarget supplies an offscreen framebuffer that stays bound
 * after construction. The vertex helpers build plain geometry for the scenes.
 */
#include "tests/render/gl/gl_harness.h"

#include "tests/render/gl/gl_context.h"

#include <epoxy/gl.h>

#include <string>

namespace vc::test {

namespace {

void GLAPIENTRY reportError(GLenum source, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message,
                            const void*) {
    // Compiler logs arrive as errors too; the shader tests provoke them.
    if (type == GL_DEBUG_TYPE_ERROR && source == GL_DEBUG_SOURCE_API) ADD_FAILURE() << "GL error: " << message;
}

} // namespace

void GLTest::SetUp() {
    std::string error;
    // A failure, never a skip: a run without a display would otherwise pass
    // with nothing drawn. scripts/test.sh gives these tests a virtual X server.
    if (!makeHiddenGLContext(Width, Height, true, error))
        FAIL() << "no OpenGL 3.3 core context (" << error << "); run the GL tests under an X server";
    if (epoxy_has_gl_extension("GL_KHR_debug")) {
        glEnable(GL_DEBUG_OUTPUT);
        // Synchronous output runs the callback inside the call that caused the error, on the
        // test's own thread, so the failure is reported at the right moment.
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        glDebugMessageCallback(reportError, nullptr);
    }
    // A fresh state for each test, as a new process would have it.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, Width, Height);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    // glClear obeys the scissor test and the write masks, so these resets must come before it or
    // parts of the old frame could remain.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Errors left from earlier work are dropped, so the check in TearDown speaks for this test
    // alone.
    while (glGetError() != GL_NO_ERROR) {
    }
}

void GLTest::TearDown() {
    std::string error;
    // After a failed SetUp there is no context to query, and the stored failure makes this call
    // return false at once.
    if (IsSkipped() || !makeHiddenGLContext(Width, Height, true, error)) return;
    // Also catches errors on a driver without debug output.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    if (epoxy_has_gl_extension("GL_KHR_debug")) glDebugMessageCallback(nullptr, nullptr);
}

// Reads from the bound framebuffer, bottom row first. The width and height should be that
// framebuffer's, as pixels outside it come back undefined.
std::vector<uint8_t> GLTest::readFrame(int width, int height) {
    std::vector<uint8_t> frame(size_t(width) * size_t(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    return frame;
}

std::array<int, 4> GLTest::pixel(const std::vector<uint8_t>& frame, int x, int y, int width) {
    // Pixel (3, 2) of a 256 wide frame starts at (2 * 256 + 3) * 4 = 2060. The width must be the
    // one the frame was read with, and nothing checks the bounds.
    size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
    return {frame[at], frame[at + 1], frame[at + 2], frame[at + 3]};
}

// Only for queries with a single result; one that returns several, such as the viewport, would
// write past value.
int GLTest::integer(uint32_t query) {
    GLint value = 0;
    glGetIntegerv(query, &value);
    return value;
}

int GLTest::programInUse() {
    return integer(GL_CURRENT_PROGRAM);
}

int GLTest::uniformInt(uint32_t program, const char* name) {
    GLint value = 0;
    // An unknown name gives location -1, which raises a GL error and leaves value at 0.
    glGetUniformiv(program, glGetUniformLocation(program, name), &value);
    return value;
}

float GLTest::uniformFloat(uint32_t program, const char* name, int component) {
    // glGetUniformfv writes the whole uniform, so there is room for the 16 floats of a 4 by 4
    // matrix; component picks one of them, from 0 to 15.
    GLfloat values[16] = {};
    glGetUniformfv(program, glGetUniformLocation(program, name), values);
    return values[component];
}

ColorTarget::ColorTarget(int width, int height) {
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &color);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    // The viewport is set to the target's size and is not put back by the destructor; the next
    // SetUp resets it.
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

ColorTarget::~ColorTarget() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &color);
    glDeleteRenderbuffers(1, &depth);
}

void ColorTarget::bind() const {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
}

SceneVertex vertexAt(float x, float y, float z, std::array<float, 4> color) {
    SceneVertex v;
    v.position[0] = x, v.position[1] = y, v.position[2] = z;
    for (int i = 0; i < 4; ++i) v.color[i] = color[size_t(i)];
    v.normal[2] = 1.0f;
    return v;
}

std::vector<SceneVertex> quad(float x0, float y0, float x1, float y1, float z, std::array<float, 4> color) {
    SceneVertex a = vertexAt(x0, y0, z, color), b = vertexAt(x1, y0, z, color);
    SceneVertex c = vertexAt(x1, y1, z, color), d = vertexAt(x0, y1, z, color);
    // Texture coordinates run from (0, 0) at (x0, y0) to (1, 1) at (x1, y1), and the lightmap
    // coordinates repeat them. Both are filled in before the corners are copied into the two
    // triangles.
    a.uv[0] = 0, a.uv[1] = 0, b.uv[0] = 1, b.uv[1] = 0, c.uv[0] = 1, c.uv[1] = 1, d.uv[0] = 0, d.uv[1] = 1;
    for (SceneVertex* v : {&a, &b, &c, &d}) v->lightUV[0] = v->uv[0], v->lightUV[1] = v->uv[1];
    return {a, b, c, a, c, d};
}

std::array<float, 16> identityMatrix() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

} // namespace vc::test
