#pragma once

#include <cstdint>

namespace vc {

// Brightness as a power curve over the finished frame: either the frame is
// drawn into the pass's own colour texture and then to the window, or the
// current read framebuffer is copied and redrawn in place.
class GLGammaPass {
public:
    GLGammaPass();
    ~GLGammaPass();
    GLGammaPass(const GLGammaPass&) = delete;
    GLGammaPass& operator=(const GLGammaPass&) = delete;

    // Redirects drawing into the texture, with a depth-stencil buffer.
    void beginCapture(int32_t width, int32_t height);
    // Draws the capture into framebuffer 0 with the exponent applied.
    void finishCapture(int32_t width, int32_t height, float exponent);
    // Copies width x height of the read framebuffer and redraws it with the exponent.
    void applyInPlace(int32_t width, int32_t height, float exponent);

    uint32_t program = 0;
    uint32_t vertexArray = 0;
    // RGB8, nearest filtering.
    uint32_t texture = 0;
    // 0 until the first capture.
    uint32_t framebuffer = 0;
    uint32_t renderbuffer = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t exponentLocation = -1;

private:
    void ensureSize(int32_t newWidth, int32_t newHeight);
    void draw(int32_t drawWidth, int32_t drawHeight, float exponent);
};

} // namespace vc
