#pragma once

#include <cstdint>

namespace vc {

class UTexture;
struct GLTextureRecord;

// The device's texture cache. Uploading texture objects is not built yet:
// every texture answers null (drawing code then skips it or uses the white
// texture), and an animation chain shows its first frame.
class GLTextureCache {
public:
    GLTextureCache() = default;
    ~GLTextureCache();
    GLTextureCache(const GLTextureCache&) = delete;
    GLTextureCache& operator=(const GLTextureCache&) = delete;

    void beginFrame(double time);
    UTexture* animationFrameOf(UTexture* texture);
    const GLTextureRecord* textureFor(UTexture* texture);
    // 1 x 1 opaque white, made on first use.
    uint32_t whiteTexture();
    void setUseS3TC(bool use);
    void setFiltering(bool trilinear, float anisotropy);
    void setAnimationRate(float rate);
    void clear();

    double frameTime = 0.0;
    bool useS3TC = false;
    bool trilinear = false;
    float anisotropy = 1.0f;
    float animationRate = 1.0f;
    uint32_t white = 0;
};

} // namespace vc
