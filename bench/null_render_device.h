#pragma once

#include "tests/render/recording_render_device.h"

#include <cstdint>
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
    void drawStaticMeshRanges(uint32_t, const int*, const int*, int count) override {
        draws += 1;
        ranges += count;
    }
    void setTexturePan(float, float) override {}
    void setTextureScale(float, float) override {}
    vc::UTexture* animationFrameOf(vc::UTexture* texture) override { return texture; }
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
