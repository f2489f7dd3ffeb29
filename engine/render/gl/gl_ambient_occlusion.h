#pragma once

#include <array>
#include <cstdint>

namespace vc {

// Screen-space ambient occlusion at three levels: 8 and 12 samples at half
// resolution, 16 at full. Each stage works on one packed 32-bit texture
// (linear depth in bits 8..31, a byte of mask or visibility in bits 0..7);
// the blurred visibility multiplies the frame. A run saves and restores the
// GL state it touches.
class GLAmbientOcclusion {
public:
    // One post pass: its program and the locations of its uniforms (-1 when absent).
    struct Pass {
        uint32_t program = 0;
        int32_t linearize = -1;
        int32_t divisor = -1;
        int32_t unproject = -1;
        int32_t direction = -1;
        int32_t mapping = -1;
    };
    enum PassIndex : int { Packing, Samples8, Samples12, Samples16, Blur, BlurResolve, Apply, PassCount };

    GLAmbientOcclusion();
    ~GLAmbientOcclusion();
    GLAmbientOcclusion(const GLAmbientOcclusion&) = delete;
    GLAmbientOcclusion& operator=(const GLAmbientOcclusion&) = delete;

    // Darkens the frame of the scene framebuffer. Depth and mask textures of
    // 0 (a multisampled frame) make the run resolve the frame's own
    // attachments first. level is 1 to 3.
    void run(uint32_t sceneFramebuffer, uint32_t depthInput, uint32_t maskInput, int32_t frameWidth,
             int32_t frameHeight, uint8_t level, float nearPlane, float farPlane, float tanHalfFovX,
             float tanHalfFovY);
    // Frees the resolve targets and shrinks the work textures to 0 x 0; the programs stay.
    void releaseTargets();

    std::array<Pass, PassCount> passes{};
    uint32_t vertexArray = 0;
    uint32_t resolveFramebuffer = 0;
    uint32_t resolvedDepth = 0;
    uint32_t resolvedMask = 0;
    int32_t resolvedWidth = 0;
    int32_t resolvedHeight = 0;
    std::array<uint32_t, 3> workFramebuffers{};
    // Packed depth, occlusion, blurred occlusion.
    std::array<uint32_t, 3> workTextures{};
    uint32_t outputFramebuffer = 0;
    // R8, linear filtering.
    uint32_t outputTexture = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t divisor = 0;
    int32_t reducedWidth = 0;
    int32_t reducedHeight = 0;

private:
    void sizeTargets(int32_t frameWidth, int32_t frameHeight, int32_t newDivisor);
    void resolveInputs(uint32_t sceneFramebuffer, int32_t frameWidth, int32_t frameHeight);
    void deleteResolveTargets();
    // Binds the framebuffer, sizes the viewport, uses the pass and binds its input on unit 0.
    void beginPass(uint32_t framebuffer, int32_t passWidth, int32_t passHeight, const Pass& pass, uint32_t input);
};

} // namespace vc
