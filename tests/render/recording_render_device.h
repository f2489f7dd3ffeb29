#pragma once

#include "engine/render/gl_texture_record.h"
#include "engine/render/render_device.h"
#include "engine/resources/canvas_2d.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vc::test {

// One call on the recording device or its canvas: the operation's name and
// its arguments as text ("2,2,0.8"; floats in their shortest exact form,
// bools as true/false, id lists as [1,2], vertex lists by their count).
struct DeviceCall {
    std::string name;
    std::string args;
    // A copy of the vertex list, for the operations that take one.
    std::vector<SceneVertex> vertices;
    std::string text() const { return name + "(" + args + ")"; }
};

// The calls in order. It lives apart from the device so that a test can read
// it after the device is destroyed (the destructor logs "~RenderDevice").
struct DeviceLog {
    std::vector<DeviceCall> calls;
    std::vector<std::string> texts() const;
    // The calls of that name, in order.
    std::vector<const DeviceCall*> named(std::string_view name) const;
    void clear() { calls.clear(); }
};

// The argument text of a float as the log writes it.
std::string floatText(float value);

// A render device that draws nothing and logs every call with its arguments.
// Ids of each kind (static meshes, queries, textures) count up from 1.
// What the graphics API would answer is set by the test.
class RecordingRenderDevice : public RenderDevice {
public:
    // The device's canvas: logs its calls as "canvas.<operation>" into the
    // device's log; its size is the one of the last beginCanvas.
    class Canvas : public Canvas2D {
    public:
        explicit Canvas(DeviceLog& log) : log_(&log) {}
        float width() const override { return width_; }
        float height() const override { return height_; }
        void setClip(float x, float y, float width, float height) override;
        void clearClip() override;
        void drawTile(UTexture* texture, uint8_t style, bool smooth, float x, float y, float width, float height,
                      float u, float v, float ul, float vl, const CanvasColor& color) override;
        void drawRect(uint8_t style, float x, float y, float width, float height, const CanvasColor& color) override;
        void drawLine(float x1, float y1, float x2, float y2, const CanvasColor& color) override;
        float scale() const override { return 1.0f; }

        void resize(int width, int height);

    private:
        DeviceLog* log_;
        float width_ = 1.0f;
        float height_ = 1.0f;
    };

    explicit RecordingRenderDevice(std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>());
    ~RecordingRenderDevice() override;

    bool isDefaultFramebuffer() override;
    void beginGammaCapture(int width, int height) override;
    void finishGammaCapture(int width, int height, float exponent) override;
    void applyGammaInPlace(int width, int height, float exponent) override;
    void configureFrame(int width, int height, int samples, uint8_t aoLevel, bool softParticles) override;
    void resolveFrame(int width, int height, bool fxaa) override;
    void clearOcclusionMask() override;
    void setOcclusionWeight(uint8_t kind) override;
    void renderAmbientOcclusion(float nearPlane, float farPlane, float tanHalfFovX, float tanHalfFovY) override;
    bool captureSceneDepth(float nearPlane, float farPlane) override;
    void setSoftParticles(float fadeDistance, float fadeGrey) override;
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
    void setClipPlanes(const float* planes, int count) override;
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
    void drawStreamed(int first, int count) override;
    uint32_t createStaticMesh(const std::vector<SceneVertex>& vertices) override;
    void destroyStaticMesh(uint32_t id) override;
    void bindStaticMesh(uint32_t id) override;
    void drawStaticMesh(uint32_t id, int first, int count) override;
    void drawStaticMeshRanges(uint32_t id, const int* firsts, const int* counts, int rangeCount) override;
    uint32_t createQuery() override;
    void destroyQuery(uint32_t id) override;
    void beginQuery(uint32_t id) override;
    void endQuery() override;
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

    const std::shared_ptr<DeviceLog>& log() const { return log_; }

    // Answers set by the test.
    bool defaultFramebuffer = true;
    bool sceneDepthAvailable = false;
    // What readPixels hands out, rows bottom-up as the framebuffer stores
    // them, each framebufferWidth pixels long; pixels outside read as 0.
    std::vector<uint8_t> framebuffer;
    int framebufferWidth = 0;
    // Per query id: unset or nullopt not ready, else whether any sample passed.
    std::map<uint32_t, std::optional<bool>> queryAnswers;

    // What the device holds: the vertices of each live static mesh, the
    // pixels of each live lightmap page (size x size x 4, rows as given), the
    // texture records by texture.
    std::map<uint32_t, std::vector<SceneVertex>> staticMeshes;
    std::map<uint32_t, std::vector<uint8_t>> lightmapPages;
    std::map<uint32_t, int> lightmapPageSizes;
    std::vector<SceneVertex> streamed;
    std::unordered_map<const UTexture*, GLTextureRecord> textureRecords;

private:
    void record(std::string name, std::string args, const std::vector<SceneVertex>* vertices = nullptr);
    uint32_t newTexture() { return nextTexture_++; }

    std::shared_ptr<DeviceLog> log_;
    Canvas canvas_;
    uint32_t nextMesh_ = 1;
    uint32_t nextQuery_ = 1;
    uint32_t nextTexture_ = 1;
    uint32_t white_ = 0;
    bool useS3TC_ = false;
};

} // namespace vc::test
