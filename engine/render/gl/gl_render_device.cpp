/*
 * Carries out the renderer's drawing requests by setting OpenGL state directly or by passing them
 * to the scene program, frame targets, gamma pass, ambient occlusion, texture cache and canvas.
 * Scene geometry reaches the GPU either through the scene program's streaming buffer or as static
 * meshes with their own vertex arrays. configureFrame records the frame size and occlusion level
 * that the later depth copy and occlusion pass read. Between calls the code here keeps texture
 * unit 0 active, and the scene setters expect the scene program to be the one in use.
 */
#include "engine/render/gl/gl_render_device.h"

#include "engine/render/gl/gl_blend_state.h"

#include <epoxy/gl.h>

namespace vc {

namespace {

// Indexed by setDepthFunc's argument: 0 passes depths less than or equal to the stored one, 1 only
// equal ones, 2 everything. Values from 3 up are ignored there and leave the previous function in
// force.
constexpr GLenum DepthFuncs[] = {GL_LEQUAL, GL_EQUAL, GL_ALWAYS};

void setEnabled(GLenum capability, bool enable) {
    if (enable) glEnable(capability);
    else glDisable(capability);
}

} // namespace

GLRenderDevice::GLRenderDevice()
    : sceneProgram(std::make_unique<GLSceneProgram>()), gammaPass(std::make_unique<GLGammaPass>()),
      frameTargets(std::make_unique<GLFrameTargets>()), textureCache(std::make_unique<GLTextureCache>()),
      glCanvas(std::make_unique<GLCanvas>(*sceneProgram, *textureCache)) {
    // The post passes used their own programs while they were built.
    sceneProgram->use();
}

GLRenderDevice::~GLRenderDevice() {
    // Meshes still registered go with the context.
    staticMeshes.clear();
}

// Asks only for the draw binding, so a different framebuffer bound for reading does not affect the
// answer.
bool GLRenderDevice::isDefaultFramebuffer() {
    GLint binding = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &binding);
    return binding == 0;
}

void GLRenderDevice::beginGammaCapture(int width, int height) {
    gammaPass->beginCapture(width, height);
}

void GLRenderDevice::finishGammaCapture(int width, int height, float exponent) {
    gammaPass->finishCapture(width, height, exponent);
}

void GLRenderDevice::applyGammaInPlace(int width, int height, float exponent) {
    gammaPass->applyInPlace(width, height, exponent);
}

// Level 0 releases the ambient-occlusion targets but keeps the object, so a later non-zero level
// finds it already made. Width, height and level are stored because renderAmbientOcclusion and
// captureSceneDepth take no size of their own; a changed frame size has to pass through here
// before either of them runs.
void GLRenderDevice::configureFrame(int width, int height, int samples, uint8_t level, bool softParticles) {
    if (level == 0) {
        if (ambientOcclusion) ambientOcclusion->releaseTargets();
    } else if (!ambientOcclusion) {
        ambientOcclusion = std::make_unique<GLAmbientOcclusion>();
    }
    frameWidth = width;
    frameHeight = height;
    aoLevel = level;
    frameTargets->configure(width, height, samples, level != 0, softParticles);
}

void GLRenderDevice::resolveFrame(int width, int height, bool fxaa) {
    frameTargets->resolve(width, height, fxaa);
}

void GLRenderDevice::clearOcclusionMask() {
    frameTargets->clearOcclusionMask();
}

// Turns a surface kind into the occlusion uniform: kind 1, for example, sends 0.25. A kind of 3 or
// more is ignored, so the weight of the previous call stays in effect.
void GLRenderDevice::setOcclusionWeight(uint8_t kind) {
    static constexpr float Weights[] = {0.0f, 0.25f, 1.0f};
    if (kind < 3) sceneProgram->setOcclusion(Weights[kind]);
}

void GLRenderDevice::renderAmbientOcclusion(float nearPlane, float farPlane, float tanHalfFovX, float tanHalfFovY) {
    // The occlusion object outlives a return to level 0, so its existence does not show that the
    // pass is wanted; the frame targets' flag decides that.
    if (!frameTargets->hasAmbientOcclusion() || !ambientOcclusion) return;
    ambientOcclusion->run(frameTargets->sceneFramebufferName(), frameTargets->depthTextureName(),
                          frameTargets->maskTextureName(), frameWidth, frameHeight, aoLevel, nearPlane, farPlane,
                          tanHalfFovX, tanHalfFovY);
}

bool GLRenderDevice::captureSceneDepth(float nearPlane, float farPlane) {
    uint32_t texture = frameTargets->copySceneDepth(frameWidth, frameHeight);
    if (texture == 0) return false;
    // Unit 3 is where the scene program's uSceneDepth sampler points. Unit 0 is made active again
    // because the texture calls that follow, such as updateLightmapPage, bind on whichever unit is
    // active.
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, texture);
    glActiveTexture(GL_TEXTURE0);
    sceneProgram->setLinearize(nearPlane, farPlane);
    return true;
}

void GLRenderDevice::setSoftParticles(float fadeDistance, float fadeGrey) {
    sceneProgram->setSoft(fadeDistance, fadeGrey);
}

void GLRenderDevice::readPixels(int width, int height, uint8_t* rgba) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

void GLRenderDevice::setViewport(int x, int y, int width, int height) {
    glViewport(x, y, width, height);
}

void GLRenderDevice::setScissor(int x, int y, int width, int height) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, width, height);
}

void GLRenderDevice::disableScissor() {
    glDisable(GL_SCISSOR_TEST);
}

void GLRenderDevice::clear(bool color, bool depth, float depthValue) {
    // A clear depth of 1.0 is what holds between calls. Any other value is set for this clear
    // alone and put back at the end, so the common case needs no extra state change.
    if (depthValue != 1.0f) glClearDepth(depthValue);
    GLbitfield bits = 0;
    if (color) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (depth) bits |= GL_DEPTH_BUFFER_BIT;
    // glClear obeys the write masks and the scissor box: after setDepthWrite(false) a depth clear
    // changes nothing, and with a scissor set only that rectangle is cleared.
    if (bits != 0) glClear(bits);
    if (depthValue != 1.0f) glClearDepth(1.0);
}

void GLRenderDevice::setDepthTest(bool enable) {
    setEnabled(GL_DEPTH_TEST, enable);
}

void GLRenderDevice::setDepthWrite(bool enable) {
    glDepthMask(enable ? GL_TRUE : GL_FALSE);
}

void GLRenderDevice::setDepthFunc(uint8_t func) {
    if (func < 3) glDepthFunc(DepthFuncs[func]);
}

void GLRenderDevice::setDepthRange(float nearValue, float farValue) {
    glDepthRange(nearValue, farValue);
}

void GLRenderDevice::setColorWrite(bool enable) {
    GLboolean value = enable ? GL_TRUE : GL_FALSE;
    glColorMask(value, value, value, value);
}

void GLRenderDevice::setCulling(bool enable) {
    setEnabled(GL_CULL_FACE, enable);
}

void GLRenderDevice::setFrontFaceClockwise(bool clockwise) {
    glFrontFace(clockwise ? GL_CW : GL_CCW);
}

void GLRenderDevice::setWireframe(bool enable) {
    // A core profile accepts only GL_FRONT_AND_BACK here, so front and back faces cannot be given
    // different modes.
    glPolygonMode(GL_FRONT_AND_BACK, enable ? GL_LINE : GL_FILL);
}

void GLRenderDevice::setPolygonOffset(bool enable, float factor, float units) {
    setEnabled(GL_POLYGON_OFFSET_FILL, enable);
    if (enable) glPolygonOffset(factor, units);
}

void GLRenderDevice::setBlendMode(uint8_t mode) {
    applyBlendMode(mode);
    // The occlusion mask follows the blend mode: modes numbered up to Masked write it, later ones
    // switch the output off. The comparison relies on the numeric order of BlendMode, so a new
    // mode's position decides which group it joins.
    frameTargets->setOcclusionMaskOutput(mode <= uint8_t(BlendMode::Masked));
}

void GLRenderDevice::setClipPlanes(const float* planes, int count) {
    // All eight distances are switched on every call, so planes left over from a larger count are
    // disabled. With a count of 2, distances 0 and 1 are enabled and 2 to 7 are turned off.
    for (int i = 0; i < 8; ++i) setEnabled(GLenum(GL_CLIP_DISTANCE0 + i), i < count);
    sceneProgram->setClipPlanes(planes, count);
}

void GLRenderDevice::bindSceneProgram() {
    sceneProgram->use();
}

void GLRenderDevice::setViewProjection(const float* matrix) {
    sceneProgram->setViewProjection(matrix);
}

void GLRenderDevice::setSurfaceFlags(int flags) {
    sceneProgram->setSurfaceFlags(flags);
}

void GLRenderDevice::setLightmapOptions(bool smooth, float detailDistance) {
    sceneProgram->setLightmapOptions(smooth, detailDistance);
}

void GLRenderDevice::setTexturePan(float u, float v) {
    sceneProgram->setTexturePan(u, v);
}

void GLRenderDevice::setTextureScale(float u, float v) {
    sceneProgram->setTextureScale(u, v);
}

void GLRenderDevice::setTint(float r, float g, float b, float a) {
    sceneProgram->setTint(r, g, b, a);
}

void GLRenderDevice::setEye(const Vector& eye, const Vector& forward) {
    sceneProgram->setEye(eye, forward);
}

void GLRenderDevice::setDynamicLights(const std::vector<DeviceLight>& lights) {
    sceneProgram->setDynamicLights(lights);
}

void GLRenderDevice::bindTexture(uint32_t texture) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
}

// The lightmap goes on unit 1, which the uLightmap sampler reads, and unit 0 is selected again so
// that the next plain bind does not replace the lightmap.
void GLRenderDevice::bindLightmap(uint32_t texture) {
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, texture);
    glActiveTexture(GL_TEXTURE0);
}

void GLRenderDevice::drawVertices(const std::vector<SceneVertex>& vertices, bool lines) {
    if (vertices.empty()) return;
    // stream leaves the streaming vertex array bound, which is why the draw needs no bind of its
    // own. The index it returns changes with every upload.
    int32_t first = sceneProgram->stream(vertices);
    glDrawArrays(lines ? GL_LINES : GL_TRIANGLES, first, GLsizei(vertices.size()));
    sceneProgram->countDraw();
}

// Uploads once so that several drawStreamed calls can draw parts of the same data. The stored base
// is valid only until a later upload wraps or grows the streaming buffer, so the parts should be
// drawn before more vertices are streamed.
void GLRenderDevice::streamVertices(const std::vector<SceneVertex>& vertices) {
    sceneProgram->streamBase = sceneProgram->stream(vertices);
}

void GLRenderDevice::drawStreamed(int first, int count) {
    // Bound again for each draw because a static mesh may have been bound since the upload.
    glBindVertexArray(sceneProgram->streamVertexArray);
    glDrawArrays(GL_TRIANGLES, sceneProgram->streamBase + first, count);
    sceneProgram->countDraw();
}

// The vertex array's name doubles as the mesh id, and the map remembers which buffer belongs to it
// so that destroyStaticMesh can delete both.
uint32_t GLRenderDevice::createStaticMesh(const std::vector<SceneVertex>& vertices) {
    GLuint vertexArray = 0;
    GLuint buffer = 0;
    glGenVertexArrays(1, &vertexArray);
    glGenBuffers(1, &buffer);
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(SceneVertex)), vertices.data(),
                 GL_STATIC_DRAW);
    // The attribute pointers record the buffer bound at this moment, so the new vertex array and
    // buffer must both be bound first.
    GLSceneProgram::declareVertexLayout();
    staticMeshes[vertexArray] = buffer;
    return vertexArray;
}

void GLRenderDevice::destroyStaticMesh(uint32_t id) {
    auto found = staticMeshes.find(id);
    if (found == staticMeshes.end()) return;
    // Both names are read from the map entry itself, so the entry is erased last. Destroying an
    // unknown or already destroyed id does nothing.
    glDeleteVertexArrays(1, &found->first);
    glDeleteBuffers(1, &found->second);
    staticMeshes.erase(found);
}

void GLRenderDevice::bindStaticMesh(uint32_t id) {
    glBindVertexArray(id);
}

void GLRenderDevice::drawStaticMesh(uint32_t id, int first, int count) {
    glBindVertexArray(id);
    glDrawArrays(GL_TRIANGLES, first, count);
    sceneProgram->countDraw();
}

void GLRenderDevice::drawStaticMeshRanges(uint32_t id, const int* firsts, const int* counts, int rangeCount) {
    glBindVertexArray(id);
    // With no ranges the mesh is still left bound, but nothing is drawn or counted. Several ranges
    // go out in a single call and count as one draw, however many there are.
    if (rangeCount < 1) return;
    if (rangeCount == 1) glDrawArrays(GL_TRIANGLES, firsts[0], counts[0]);
    else glMultiDrawArrays(GL_TRIANGLES, firsts, counts, rangeCount);
    sceneProgram->countDraw();
}

uint32_t GLRenderDevice::createQuery() {
    GLuint query = 0;
    glGenQueries(1, &query);
    return query;
}

void GLRenderDevice::destroyQuery(uint32_t id) {
    glDeleteQueries(1, &id);
}

// GL allows one active query per target, so each query has to be ended before the next begins.
void GLRenderDevice::beginQuery(uint32_t id) {
    glBeginQuery(GL_ANY_SAMPLES_PASSED, id);
}

void GLRenderDevice::endQuery() {
    glEndQuery(GL_ANY_SAMPLES_PASSED);
}

bool GLRenderDevice::queryResult(uint32_t id, bool* anyPassed) {
    GLuint available = 0;
    glGetQueryObjectuiv(id, GL_QUERY_RESULT_AVAILABLE, &available);
    // Reading the result before it is available would make the CPU wait for the GPU, so
    // availability is polled first and the caller can try again later.
    if (available == 0) return false;
    GLuint passed = 0;
    glGetQueryObjectuiv(id, GL_QUERY_RESULT, &passed);
    *anyPassed = passed != 0;
    return true;
}

void GLRenderDevice::beginTextureFrame(double time) {
    textureCache->beginFrame(time);
}

UTexture* GLRenderDevice::animationFrameOf(UTexture* texture) {
    return textureCache->animationFrameOf(texture);
}

const GLTextureRecord* GLRenderDevice::textureFor(UTexture* texture) {
    return textureCache->textureFor(texture);
}

uint32_t GLRenderDevice::whiteTexture() {
    return textureCache->whiteTexture();
}

void GLRenderDevice::setTextureOptions(bool trilinear, bool useS3TC, float anisotropy, float animationRate) {
    textureCache->setUseS3TC(useS3TC);
    textureCache->setFiltering(trilinear, anisotropy);
    textureCache->setAnimationRate(animationRate);
}

void GLRenderDevice::clearTextureCache() {
    textureCache->clear();
}

uint32_t GLRenderDevice::createLightmapPage(int size, const uint8_t* rgba) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // Only level 0 has an image. Capping the mipmap range there keeps the texture complete, and
    // clamping stops filtering at one edge from blending in texels of the opposite edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

// Replaces a rectangle inside an existing page without reallocating it. The page is bound on the
// active unit and stays bound there, so with unit 0 active it displaces the surface texture, which
// must be bound again before drawing.
void GLRenderDevice::updateLightmapPage(uint32_t texture, int x, int y, int width, int height,
                                        const uint8_t* rgba) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

void GLRenderDevice::destroyTextures(const std::vector<uint32_t>& textures) {
    if (textures.empty()) return;
    glDeleteTextures(GLsizei(textures.size()), textures.data());
}

Canvas2D* GLRenderDevice::canvas() {
    return glCanvas.get();
}

void GLRenderDevice::beginCanvas(int width, int height) {
    glCanvas->beginFrame(width, height);
}

void GLRenderDevice::flushCanvas() {
    glCanvas->flush();
}

} // namespace vc
