#pragma once

#include <cstdint>

namespace vc {

// The offscreen scene frame: optional multisampling, an occlusion-mask
// attachment for ambient occlusion, the resolve into the framebuffer that was
// bound when the frame was configured, FXAA, and the depth copy that soft
// particles read. Attachments are made again only when the configuration
// changes.
class GLFrameTargets {
public:
    GLFrameTargets();
    ~GLFrameTargets();
    GLFrameTargets(const GLFrameTargets&) = delete;
    GLFrameTargets& operator=(const GLFrameTargets&) = delete;

    // An offscreen frame is used when samples (reduced to the context's
    // maximum) exceed 1, or with ambient occlusion or soft particles; it is
    // then bound and cleared. Otherwise the targets are deleted and nothing
    // is bound or cleared.
    void configure(int32_t width, int32_t height, int32_t samples, bool ambientOcclusion, bool softParticles);
    // Copies the offscreen frame into the output framebuffer and leaves that
    // bound; then FXAA over it when asked (also without an offscreen frame).
    void resolve(int32_t width, int32_t height, bool fxaa);
    void clearOcclusionMask();
    void setOcclusionMaskOutput(bool on);
    // A single-sample copy of the frame's depth; 0 without an offscreen frame.
    uint32_t copySceneDepth(int32_t width, int32_t height);

    bool hasAmbientOcclusion() const { return ambientOcclusion; }
    uint32_t sceneFramebufferName() const { return sceneFramebuffer; }
    // Non-zero only while the ambient-occlusion targets are single-sample textures.
    uint32_t depthTextureName() const { return depthTexture; }
    uint32_t maskTextureName() const { return maskTexture; }

    uint32_t fxaaProgram = 0;
    uint32_t vertexArray = 0;
    uint32_t fxaaTexture = 0;
    uint32_t sceneFramebuffer = 0;
    uint32_t colorRenderbuffer = 0;
    uint32_t depthRenderbuffer = 0;
    uint32_t maskRenderbuffer = 0;
    uint32_t depthTexture = 0;
    uint32_t maskTexture = 0;
    uint32_t depthCopyFramebuffer = 0;
    uint32_t depthCopyTexture = 0;
    int32_t depthCopyWidth = 0;
    int32_t depthCopyHeight = 0;
    int32_t outputFramebuffer = 0;
    int32_t maxSamples = 0;
    int32_t inverseSizeLocation = -1;
    // The configuration the attachments were made for (width 0: none).
    int32_t width = 0;
    int32_t height = 0;
    int32_t samples = 0;
    bool ambientOcclusionTargets = false;
    int32_t fxaaWidth = 0;
    int32_t fxaaHeight = 0;
    bool active = false;
    bool ambientOcclusion = false;
    bool maskOutput = false;

private:
    void deleteTargets();
    void deleteDepthCopy();
};

} // namespace vc
