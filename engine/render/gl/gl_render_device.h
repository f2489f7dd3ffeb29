/*
 * Gives the renderer one RenderDevice interface and owns the GL helpers behind it. Shading state
 * and streamed vertices live in the scene program, the offscreen frame in the frame targets, and
 * the occlusion and gamma passes work on that frame's images or on the finished picture. Ids for
 * meshes, queries and lightmap pages are plain GL names that the caller keeps and hands back to
 * the matching destroy method.
 */
#pragma once

#include "engine/render/gl/gl_ambient_occlusion.h"
#include "engine/render/gl/gl_canvas.h"
#include "engine/render/gl/gl_frame_targets.h"
#include "engine/render/gl/gl_gamma_pass.h"
#include "engine/render/gl/gl_scene_program.h"
#include "engine/render/gl/gl_texture_cache.h"
#include "engine/render/render_device.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace vc {

// The render device over an OpenGL 3.3 core context, which must be current
// for the device's whole life. GL errors are never queried.
class GLRenderDevice : public RenderDevice {
public:
    // Builds every program it needs; throws std::runtime_error when a shader
    // does not compile or link.
    GLRenderDevice();
    ~GLRenderDevice() override;
    GLRenderDevice(const GLRenderDevice&) = delete;
    GLRenderDevice& operator=(const GLRenderDevice&) = delete;

    bool isDefaultFramebuffer() override;
    void beginGammaCapture(int width, int height) override;
    void finishGammaCapture(int width, int height, float exponent) override;
    void applyGammaInPlace(int width, int height, float exponent) override;
    void configureFrame(int width, int height, int samples, uint8_t aoLevel, bool softParticles) override;
    void resolveFrame(int width, int height, bool fxaa) override;
    void clearOcclusionMask() override;
    void setOcclusionWeight(uint8_t kind) override;
    void renderAmbientOcclusion(float nearPlane, float farPlane, float tanHalfFovX, float tanHalfFovY) override;
    // Returns false when there is no offscreen frame to copy; the depth texture binding and the
    // linearizing terms then stay as they were.
    bool captureSceneDepth(float nearPlane, float farPlane) override;
    void setSoftParticles(float fadeDistance, float fadeGrey) override;
    // Needs room for width * height * 4 bytes, so 640x480 takes 1,228,800. The first row written
    // is the bottom one of the picture.
    void readPixels(int width, int height, uint8_t* rgba) override;
    void setViewport(int x, int y, int width, int height) override;
    void setScissor(int x, int y, int width, int height) override;
    void disableScissor() override;
    void clear(bool color, bool depth, float depthValue) override;
    void setDepthTest(bool enable) override;
    void setDepthWrite(bool enable) override;
    void setDepthFunc(uint8_t func) override;
    void setDepthRange(float nearValue, float farValue) override;
    void setColorWrite(bool enable) override;
    void setCulling(bool enable) override;
    void setFrontFaceClockwise(bool clockwise) override;
    void setWireframe(bool enable) override;
    void setPolygonOffset(bool enable, float factor, float units) override;
    void setBlendMode(uint8_t mode) override;
    // Reads four floats per plane. With a count of 0 the pointer is not read, and planes past the
    // eighth are ignored.
    void setClipPlanes(const float* planes, int count) override;
    // Call this after a pass that uses another program, such as the gamma pass: the scene setters
    // below write their uniforms to whichever program is current.
    void bindSceneProgram() override;
    void setViewProjection(const float* matrix) override;
    void setSurfaceFlags(int flags) override;
    void setLightmapOptions(bool smooth, float detailDistance) override;
    void setTexturePan(float u, float v) override;
    void setTextureScale(float u, float v) override;
    void setTint(float r, float g, float b, float a) override;
    void setEye(const Vector& eye, const Vector& forward) override;
    void setDynamicLights(const std::vector<DeviceLight>& lights) override;
    void bindTexture(uint32_t texture) override;
    void bindLightmap(uint32_t texture) override;
    void drawVertices(const std::vector<SceneVertex>& vertices, bool lines) override;
    void streamVertices(const std::vector<SceneVertex>& vertices) override;
    // Counts first from the start of the vertices given to the last streamVertices call, not from
    // the start of the buffer.
    void drawStreamed(int first, int count) override;
    uint32_t createStaticMesh(const std::vector<SceneVertex>& vertices) override;
    void destroyStaticMesh(uint32_t id) override;
    void bindStaticMesh(uint32_t id) override;
    void drawStaticMesh(uint32_t id, int first, int count) override;
    // Both arrays hold rangeCount entries, and range i covers counts[i] vertices starting at
    // firsts[i].
    void drawStaticMeshRanges(uint32_t id, const int* firsts, const int* counts, int rangeCount) override;
    uint32_t createQuery() override;
    void destroyQuery(uint32_t id) override;
    void beginQuery(uint32_t id) override;
    void endQuery() override;
    // Leaves *anyPassed untouched when it returns false, so the caller can keep using an earlier
    // answer until the new one arrives.
    bool queryResult(uint32_t id, bool* anyPassed) override;
    void beginTextureFrame(double time) override;
    UTexture* animationFrameOf(UTexture* texture) override;
    const GLTextureRecord* textureFor(UTexture* texture) override;
    uint32_t whiteTexture() override;
    void setTextureOptions(bool trilinear, bool useS3TC, float anisotropy, float animationRate) override;
    void clearTextureCache() override;
    uint32_t createLightmapPage(int size, const uint8_t* rgba) override;
    void updateLightmapPage(uint32_t texture, int x, int y, int width, int height, const uint8_t* rgba) override;
    void destroyTextures(const std::vector<uint32_t>& textures) override;
    Canvas2D* canvas() override;
    void beginCanvas(int width, int height) override;
    void flushCanvas() override;

    // Declaration order matters here: glCanvas is built from the scene program and the texture
    // cache, so both must be declared before it. Destruction runs in reverse and takes the canvas
    // down first.
    std::unique_ptr<GLSceneProgram> sceneProgram;
    std::unique_ptr<GLGammaPass> gammaPass;
    std::unique_ptr<GLFrameTargets> frameTargets;
    // Made by the first configureFrame with an ambient-occlusion level.
    std::unique_ptr<GLAmbientOcclusion> ambientOcclusion;
    std::unique_ptr<GLTextureCache> textureCache;
    std::unique_ptr<GLCanvas> glCanvas;
    // Vertex-array name (the mesh id) to vertex-buffer name.
    std::unordered_map<uint32_t, uint32_t> staticMeshes;
    // The values of the last configureFrame.
    int32_t frameWidth = 0;
    // 0 means ambient occlusion is off; any other value is passed on to the occlusion pass.
    uint8_t aoLevel = 0;
    int32_t frameHeight = 0;
};

} // namespace vc
