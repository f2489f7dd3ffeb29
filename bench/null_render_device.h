/*
 * Lets the renderer run without a graphics API, so that a benchmark measures the renderer's own
 * work. One class takes the recording device and silences its level pass; the other implements the
 * device interface by itself, including a canvas and a texture cache. State setters drop their
 * arguments, while draw calls feed public counters. No method here resets those counters, so a
 * figure for one frame needs a difference or a division by the frames drawn.
 */
#pragma once

#include "engine/resources/texture.h"
#include "tests/render/recording_render_device.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace bench {

// The recording device with every operation of the level pass made a no-op,
// so that only the renderer's own work is measured; draws are counted.
class NullLevelDevice : public vc::test::RecordingRenderDevice {
public:
    void bindSceneProgram() override {}
    void setViewProjection(const float*) override {}
    void setTint(float, float, float, float) override {}
    void setDepthTest(bool) override {}
    void setDepthFunc(uint8_t) override {}
    void setFrontFaceClockwise(bool) override {}
    void bindStaticMesh(uint32_t) override {}
    void setBlendMode(uint8_t) override {}
    void setSurfaceFlags(int) override {}
    void setColorWrite(bool) override {}
    void setCulling(bool) override {}
    // One call is one draw however many ranges it carries: a call with count 5 adds 1 to draws and
    // 5 to ranges.
    void drawStaticMeshRanges(uint32_t, const int*, const int*, int count) override {
        draws += 1;
        ranges += count;
    }
    void setTexturePan(float, float) override {}
    void setTextureScale(float, float) override {}
    vc::UTexture* animationFrameOf(vc::UTexture* texture) override { return texture; }
    // No texture ever has a record on this device, so callers must cope with null. The class below
    // does hand out records.
    const vc::GLTextureRecord* textureFor(vc::UTexture*) override { return nullptr; }
    uint32_t whiteTexture() override { return 1; }
    void bindTexture(uint32_t) override {}
    void bindLightmap(uint32_t) override {}
    void setDynamicLights(const std::vector<vc::DeviceLight>&) override {}
    void setOcclusionWeight(uint8_t) override {}

    int64_t draws = 0;
    int64_t ranges = 0;
};

} // namespace bench

namespace bench {

// A render device that does nothing and answers as a fast graphics API would:
// every query has passed, textures are made once per texture like the real
// cache, the canvas drops what it is given. A whole frame on it measures the
// renderer's own CPU time without the driver's.
class NullRenderDevice : public vc::RenderDevice {
public:
    class Canvas : public vc::Canvas2D {
    public:
        float width() const override { return width_; }
        float height() const override { return height_; }
        void setClip(float, float, float, float) override {}
        void clearClip() override {}
        void drawTile(vc::UTexture*, uint8_t, bool, float, float, float, float, float, float, float, float,
                      const vc::CanvasColor&) override {
            tiles += 1;
        }
        void drawRect(uint8_t, float, float, float, float, const vc::CanvasColor&) override {}
        void drawLine(float, float, float, float, const vc::CanvasColor&) override {}
        float scale() const override { return 1.0f; }

        // Public so that beginCanvas of the device can set them. They start at 1, so dividing by
        // the size is valid even before the first beginCanvas.
        float width_ = 1.0f;
        float height_ = 1.0f;
        int64_t tiles = 0;
    };

    bool isDefaultFramebuffer() override { return true; }
    void beginGammaCapture(int, int) override {}
    void finishGammaCapture(int, int, float) override {}
    void applyGammaInPlace(int, int, float) override {}
    void configureFrame(int, int, int, uint8_t, bool) override {}
    void resolveFrame(int, int, bool) override {}
    void clearOcclusionMask() override {}
    void setOcclusionWeight(uint8_t) override {}
    void renderAmbientOcclusion(float, float, float, float) override {}
    // False tells the caller that no scene depth was captured.
    bool captureSceneDepth(float, float) override { return false; }
    void setSoftParticles(float, float) override {}
    // The one read-back that has to write something, since the caller will look at the buffer. It
    // must hold width × height × 4 bytes: 640 × 480 fills 1,228,800. A negative size counts as
    // zero, and widening before the product keeps large sizes from overflowing int.
    void readPixels(int width, int height, uint8_t* rgba) override {
        std::fill(rgba, rgba + size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 4, uint8_t(0));
    }
    void setViewport(int, int, int, int) override {}
    void setScissor(int, int, int, int) override {}
    void disableScissor() override {}
    void clear(bool, bool, float) override {}
    void setDepthTest(bool) override {}
    void setDepthWrite(bool) override {}
    void setDepthFunc(uint8_t) override {}
    void setDepthRange(float, float) override {}
    void setColorWrite(bool) override {}
    void setCulling(bool) override {}
    void setFrontFaceClockwise(bool) override {}
    void setWireframe(bool) override {}
    void setPolygonOffset(bool, float, float) override {}
    void setBlendMode(uint8_t) override {}
    void setClipPlanes(const float*, int) override {}
    void bindSceneProgram() override {}
    void setViewProjection(const float*) override {}
    void setSurfaceFlags(int) override {}
    void setLightmapOptions(bool, float) override {}
    void setTexturePan(float, float) override {}
    void setTextureScale(float, float) override {}
    void setTint(float, float, float, float) override {}
    void setEye(const vc::Vector&, const vc::Vector&) override {}
    void setDynamicLights(const std::vector<vc::DeviceLight>&) override {}
    void bindTexture(uint32_t) override {}
    void bindLightmap(uint32_t) override {}
    // Counts both the draw and its vertices, as upload and draw are one call here.
    void drawVertices(const std::vector<vc::SceneVertex>& vertices, bool) override {
        draws += 1;
        vertexCount += int64_t(vertices.size());
    }
    // Counts vertices only; drawStreamed counts the draws. One upload drawn in three parts thus
    // adds its vertices once and three draws.
    void streamVertices(const std::vector<vc::SceneVertex>& vertices) override {
        vertexCount += int64_t(vertices.size());
    }
    void drawStreamed(int, int) override { draws += 1; }
    uint32_t createStaticMesh(const std::vector<vc::SceneVertex>&) override { return nextId_++; }
    void destroyStaticMesh(uint32_t) override {}
    void bindStaticMesh(uint32_t) override {}
    // Static meshes add nothing to vertexCount, which therefore covers only vertices passed in by
    // drawVertices and streamVertices.
    void drawStaticMesh(uint32_t, int, int) override { draws += 1; }
    void drawStaticMeshRanges(uint32_t, const int*, const int*, int count) override {
        draws += 1;
        ranges += count;
    }
    uint32_t createQuery() override { return nextId_++; }
    void destroyQuery(uint32_t) override {}
    void beginQuery(uint32_t) override {}
    void endQuery() override {}
    // The result is ready at once and positive, so a renderer that hides what failed its query
    // hides nothing here. The pointer must not be null.
    bool queryResult(uint32_t, bool* anyPassed) override {
        *anyPassed = true;
        return true;
    }
    void beginTextureFrame(double) override {}
    vc::UTexture* animationFrameOf(vc::UTexture* texture) override { return texture; }
    // Makes a record on the first request and returns the same one afterwards. The address stays
    // valid while other textures are added, because unordered_map does not move its elements when
    // it grows; clearTextureCache ends its life.
    const vc::GLTextureRecord* textureFor(vc::UTexture* texture) override {
        if (!texture) return nullptr;
        auto it = textures_.find(texture);
        if (it == textures_.end()) {
            vc::GLTextureRecord made;
            // A texture without data is cached too, with the record left at its defaults, and is
            // not examined again. Size and mask are likewise read once, so later changes to the
            // texture show only after the cache is cleared.
            if (vc::textureHasData(*texture)) {
                made.glTexture = nextId_++;
                made.width = vc::textureWidth(*texture);
                made.height = vc::textureHeight(*texture);
                made.masked = vc::textureMasked(*texture);
                made.filtered = true;
                made.mipCount = int32_t(texture->mips.size());
            }
            it = textures_.emplace(texture, made).first;
        }
        return &it->second;
    }
    uint32_t whiteTexture() override { return 1; }
    void setTextureOptions(bool, bool, float, float) override {}
    // Invalidates every pointer textureFor has returned. The handle counter runs on, so rebuilt
    // records get new numbers.
    void clearTextureCache() override { textures_.clear(); }
    uint32_t createLightmapPage(int, const uint8_t*) override { return nextId_++; }
    void updateLightmapPage(uint32_t, int, int, int, int, const uint8_t*) override {}
    void destroyTextures(const std::vector<uint32_t>&) override {}
    // Always the same canvas, owned by the device, so the pointer lasts as long as the device
    // does.
    vc::Canvas2D* canvas() override { return &canvas_; }
    // Sizes are raised to at least 1, so 0 × 600 becomes 1 × 600 and the canvas never reports an
    // empty extent. The tile count carries on from earlier frames.
    void beginCanvas(int width, int height) override {
        canvas_.width_ = float(std::max(1, width));
        canvas_.height_ = float(std::max(1, height));
    }
    void flushCanvas() override {}

    int64_t tiles() const { return canvas_.tiles; }

    int64_t draws = 0;
    int64_t ranges = 0;
    int64_t vertexCount = 0;

private:
    Canvas canvas_;
    // Keyed by address and not owning the textures: a new texture at a reused address would find
    // the old record unless the cache was cleared in between.
    std::unordered_map<const vc::UTexture*, vc::GLTextureRecord> textures_;
    // One counter serves meshes, queries, textures and lightmap pages, so no two of them share a
    // number and none is used again after a destroy call. It starts at 2 because whiteTexture
    // answers 1.
    uint32_t nextId_ = 2;
};

} // namespace bench
