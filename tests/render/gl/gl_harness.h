#pragma once

#include "engine/render/render_device.h"
#include "tests/render/gl/gl_context.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace vc::test {

// Every GL test runs in the one hidden window of its process (256 x 144,
// OpenGL 3.3 core). A GL error reported by the driver fails the test, and so
// does a process where no context can be made (with the reason): the GL
// tests run on a virtual X server with the software rasteriser.
struct GLTestSize {
    static constexpr int Width = 256;
    static constexpr int Height = 144;
};

class GLTest : public ::testing::Test, public GLTestSize {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    // RGBA of the read framebuffer, rows bottom-up.
    static std::vector<uint8_t> readFrame(int width = Width, int height = Height);
    static std::array<int, 4> pixel(const std::vector<uint8_t>& frame, int x, int y, int width = Width);
    static int integer(uint32_t query);
    static int programInUse();
    // The value of an int or float uniform of a program, read back.
    static int uniformInt(uint32_t program, const char* name);
    static float uniformFloat(uint32_t program, const char* name, int component = 0);
};

// An RGBA8 framebuffer with depth and stencil, bound while it lives (the
// window's framebuffer has no alpha to read back).
class ColorTarget {
public:
    explicit ColorTarget(int width = GLTestSize::Width, int height = GLTestSize::Height);
    ~ColorTarget();
    ColorTarget(const ColorTarget&) = delete;
    ColorTarget& operator=(const ColorTarget&) = delete;
    void bind() const;

    uint32_t framebuffer = 0;
    uint32_t color = 0;
    uint32_t depth = 0;
};

// A vertex at a position with a colour.
SceneVertex vertexAt(float x, float y, float z, std::array<float, 4> color = {1.0f, 1.0f, 1.0f, 1.0f});
// Two counter-clockwise triangles over (x0, y0)-(x1, y1) at depth z.
std::vector<SceneVertex> quad(float x0, float y0, float x1, float y1, float z,
                              std::array<float, 4> color = {1.0f, 1.0f, 1.0f, 1.0f});
// Column-major; perspectiveMatrix is beside the hidden window.
std::array<float, 16> identityMatrix();

} // namespace vc::test
