#pragma once

#include "engine/core/math_types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The drawing interface between the scene renderer and the graphics API: one
// vertex format, one scene shader configured by flags and uniforms, small
// enums for fixed-function state, textures from the device's cache and the
// frame-level operations.
namespace vc {

class Canvas2D;
class UTexture;
struct GLTextureRecord;

// The only vertex format of the device: 32-bit floats, tightly packed.
struct SceneVertex {
    // World units; canvas pixels (x right, y down, z 0) for 2D drawing.
    float position[3] = {0.0f, 0.0f, 0.0f};
    // Normalised to the texture size (1.0 = one texture width).
    float uv[2] = {0.0f, 0.0f};
    // Normalised to the lightmap page size.
    float lightUV[2] = {0.0f, 0.0f};
    // RGBA, multiplied with the tint and the texture.
    float color[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // For dynamic lights; the shader normalises it.
    float normal[3] = {0.0f, 0.0f, 0.0f};
    // RGB added to the lit colour before the final clamp.
    float fog[3] = {0.0f, 0.0f, 0.0f};
};

// The shader's attribute layout depends on these offsets.
static_assert(sizeof(SceneVertex) == 68);
static_assert(offsetof(SceneVertex, position) == 0);
static_assert(offsetof(SceneVertex, uv) == 12);
static_assert(offsetof(SceneVertex, lightUV) == 20);
static_assert(offsetof(SceneVertex, color) == 28);
static_assert(offsetof(SceneVertex, normal) == 44);
static_assert(offsetof(SceneVertex, fog) == 56);

// Blending, depth writes and occlusion-mask output of later draws. A value
// above Premultiplied leaves blending and depth writes alone and switches the
// occlusion-mask output off.
enum class BlendMode : uint8_t {
    Opaque = 0,
    Masked = 1,
    Translucent = 2,
    Modulated = 3,
    Alpha = 4,
    Premultiplied = 5,
};

// Bits of the scene shader's flags; other bits have no effect.
namespace ShaderFlags {
inline constexpr int32_t Textured = 1;
inline constexpr int32_t Lightmapped = 2;
inline constexpr int32_t AlphaTest = 4;
inline constexpr int32_t DynamicLights = 16;
inline constexpr int32_t Detail = 32;
inline constexpr int32_t LightmapOnly = 64;
inline constexpr int32_t FlatTint = 128;
} // namespace ShaderFlags

// Other values change nothing.
enum class DepthFunc : uint8_t {
    LessEqual = 0,
    Equal = 1,
    Always = 2,
};

// The value later opaque draws write into the occlusion mask: 0.0, 0.25, 1.0.
enum class OcclusionWeight : uint8_t {
    None = 0,
    Quarter = 1,
    Full = 2,
};

// One dynamic light of the scene shader.
struct DeviceLight {
    Vector position;
    // The falloff reaches zero here.
    float radius = 0.0f;
    Vector color;
    // Unit spot axis pointing from the lit area back towards the light.
    Vector direction;
    // Cosine of the spot half angle; 1.0 or more: omnidirectional.
    float cone = 2.0f;
    // Read by the level drawing, not by the device.
    bool specialLit = false;
};

// Handles are 32-bit object names of the graphics API; the frame size is the
// one last given to configureFrame. Implementations declare the operations
// in this order: the slot order is part of the interface.
class RenderDevice {
public:
    // Releases everything the device made (programs, targets, texture cache, canvas).
    virtual ~RenderDevice() = default;

    // Whether drawing goes to the window's own framebuffer.
    virtual bool isDefaultFramebuffer() = 0;
    // Redirects drawing into an offscreen colour texture with depth and stencil.
    virtual void beginGammaCapture(int width, int height) = 0;
    // Draws the capture into the window with every channel raised to the exponent.
    virtual void finishGammaCapture(int width, int height, float exponent) = 0;
    // Redraws the read framebuffer (width x height from the origin) with the exponent applied.
    virtual void applyGammaInPlace(int width, int height, float exponent) = 0;
    // Prepares the scene frame; an offscreen frame is used, bound and cleared
    // when samples > 1, aoLevel (0..3) is not 0 or softParticles is set.
    virtual void configureFrame(int width, int height, int samples, uint8_t aoLevel, bool softParticles) = 0;
    // Copies the offscreen frame back to the framebuffer bound at
    // configureFrame, then runs FXAA over it when asked.
    virtual void resolveFrame(int width, int height, bool fxaa) = 0;
    virtual void clearOcclusionMask() = 0;
    // kind is an OcclusionWeight.
    virtual void setOcclusionWeight(uint8_t kind) = 0;
    virtual void renderAmbientOcclusion(float nearPlane, float farPlane, float tanHalfFovX, float tanHalfFovY) = 0;
    // Keeps the depth drawn so far for soft particles; false without an offscreen frame.
    virtual bool captureSceneDepth(float nearPlane, float farPlane) = 0;
    // Fade distance in world units (0: off) and the grey that faded fragments approach.
    virtual void setSoftParticles(float fadeDistance, float fadeGrey) = 0;
    // RGBA bytes from the origin of the read framebuffer, rows bottom-up, tightly packed.
    virtual void readPixels(int width, int height, uint8_t* rgba) = 0;
    // Origin bottom left.
    virtual void setViewport(int x, int y, int width, int height) = 0;
    virtual void setScissor(int x, int y, int width, int height) = 0;
    virtual void disableScissor() = 0;
    // Colour to opaque black and/or depth to depthValue; the depth clear value is 1.0 again afterwards.
    virtual void clear(bool color, bool depth, float depthValue) = 0;
    virtual void setDepthTest(bool enable) = 0;
    virtual void setDepthWrite(bool enable) = 0;
    // func is a DepthFunc.
    virtual void setDepthFunc(uint8_t func) = 0;
    virtual void setDepthRange(float nearValue, float farValue) = 0;
    virtual void setColorWrite(bool enable) = 0;
    virtual void setCulling(bool enable) = 0;
    // True: clockwise front faces.
    virtual void setFrontFaceClockwise(bool clockwise) = 0;
    virtual void setWireframe(bool enable) = 0;
    virtual void setPolygonOffset(bool enable, float factor, float units) = 0;
    // mode is a BlendMode.
    virtual void setBlendMode(uint8_t mode) = 0;
    // count planes (a, b, c, d), at most 8; a point survives where a·x + b·y + c·z + d >= 0.
    virtual void setClipPlanes(const float* planes, int count) = 0;
    virtual void bindSceneProgram() = 0;
    // 16 floats, column-major, world to clip space.
    virtual void setViewProjection(const float* matrix) = 0;
    // flags are ShaderFlags bits.
    virtual void setSurfaceFlags(int flags) = 0;
    virtual void setLightmapOptions(bool smooth, float detailDistance) = 0;
    virtual void setTexturePan(float u, float v) = 0;
    virtual void setTextureScale(float u, float v) = 0;
    virtual void setTint(float r, float g, float b, float a) = 0;
    virtual void setEye(const Vector& eye, const Vector& forward) = 0;
    // Only the first eight are used.
    virtual void setDynamicLights(const std::vector<DeviceLight>& lights) = 0;
    virtual void bindTexture(uint32_t texture) = 0;
    virtual void bindLightmap(uint32_t texture) = 0;
    // A line list or a triangle list; an empty list draws nothing.
    virtual void drawVertices(const std::vector<SceneVertex>& vertices, bool lines) = 0;
    virtual void streamVertices(const std::vector<SceneVertex>& vertices) = 0;
    // Triangles from the list of the last streamVertices.
    virtual void drawStreamed(int first, int count) = 0;
    // Never 0.
    virtual uint32_t createStaticMesh(const std::vector<SceneVertex>& vertices) = 0;
    // An id that names no static mesh is ignored.
    virtual void destroyStaticMesh(uint32_t id) = 0;
    virtual void bindStaticMesh(uint32_t id) = 0;
    virtual void drawStaticMesh(uint32_t id, int first, int count) = 0;
    virtual void drawStaticMeshRanges(uint32_t id, const int* firsts, const int* counts, int rangeCount) = 0;
    virtual uint32_t createQuery() = 0;
    virtual void destroyQuery(uint32_t id) = 0;
    // One query active at a time.
    virtual void beginQuery(uint32_t id) = 0;
    virtual void endQuery() = 0;
    // False while the result is not available; anyPassed is then left alone.
    virtual bool queryResult(uint32_t id, bool* anyPassed) = 0;
    // Animation and procedural textures advance against this time (seconds).
    virtual void beginTextureFrame(double time) = 0;
    // The frame of the texture's animation chain to show now.
    virtual UTexture* animationFrameOf(UTexture* texture) = 0;
    // Uploaded or refreshed as needed; null when the texture cannot be used.
    virtual const GLTextureRecord* textureFor(UTexture* texture) = 0;
    // 1 x 1 opaque white.
    virtual uint32_t whiteTexture() = 0;
    virtual void setTextureOptions(bool trilinear, bool useS3TC, float anisotropy, float animationRate) = 0;
    // Every texture uploads again on its next use.
    virtual void clearTextureCache() = 0;
    // A square RGBA8 page; rgba may be null.
    virtual uint32_t createLightmapPage(int size, const uint8_t* rgba) = 0;
    virtual void updateLightmapPage(uint32_t texture, int x, int y, int width, int height, const uint8_t* rgba) = 0;
    virtual void destroyTextures(const std::vector<uint32_t>& textures) = 0;
    // Owned by the device.
    virtual Canvas2D* canvas() = 0;
    // Starts a canvas frame, dropping undrawn 2D items.
    virtual void beginCanvas(int width, int height) = 0;
    // Draws the pending 2D items.
    virtual void flushCanvas() = 0;
};

} // namespace vc
