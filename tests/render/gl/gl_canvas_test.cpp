/*
 * Draws tiles, rectangles and lines through the device's canvas and checks both the number of draw
 * calls and the resulting pixels. Items wait in the canvas until a flush, a change of state or a
 * new clip sends them out, so the batching test counts draws around such events. The others read
 * the frame back through CanvasRig::frame(), which flushes first, and compare colours with values
 * worked out by hand. Positions count from the top left, while the frame read back starts at the
 * bottom, and at() converts between them.
 */
#include "engine/render/gl/gl_render_device.h"
#include "tests/render/gl/texture_fixture.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

namespace vc::test {
namespace {

using CanvasGLTest = TextureGLTest;

// The device's canvas over an RGBA target of the window's size.
struct CanvasRig {
    // The order of these members matters: the target binds its framebuffer before the device is
    // built, and canvas refers to an object the device owns.
    ColorTarget target;
    GLRenderDevice device;
    GLCanvas& canvas = *device.glCanvas;
    CanvasRig() { canvas.beginFrame(GLTestSize::Width, GLTestSize::Height); }
    // The counter runs on over the device's life, so tests compare it with an earlier reading.
    uint64_t draws() const { return device.sceneProgram->drawCount; }
    // Draws the pending items and reads the frame back.
    std::vector<uint8_t> frame() {
        canvas.flush();
        return GLTest::readFrame();
    }
    // This clears at once, without flushing, so items still pending would be drawn over the new
    // background.
    void clearTo(Rgba colour) {
        glClearColor(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, colour[3] / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

// Pixel (x, y) counted from the top-left corner.
Rgba at(const std::vector<uint8_t>& frame, int x, int y) {
    // OpenGL returns the bottom row first, so y = 0 reads row Height - 1.
    auto p = GLTest::pixel(frame, x, GLTestSize::Height - 1 - y);
    return {uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]), uint8_t(p[3])};
}

bool lit(const std::vector<uint8_t>& frame, int x, int y) {
    return at(frame, x, y)[0] > 128;
}

TEST_F(CanvasGLTest, ItemsBatchUntilTheStateOrTheClipChanges) {
    CanvasRig rig;
    GLCanvas& canvas = rig.canvas;
    UTexture* wall = rgbaTexture("Wall", {{4, 4}});
    const CanvasColor white;
    auto tile = [&](float x) { canvas.drawTile(wall, 1, false, x, 0, 4, 4, 0, 0, 4, 4, white); };

    uint64_t before = rig.draws();
    tile(0), tile(8);
    canvas.flush();
    EXPECT_EQ(rig.draws() - before, 1u) << "two tiles, one draw";

    // Items keep their order, so the second tile cannot join the first across the line.
    before = rig.draws();
    tile(0);
    canvas.drawLine(0, 10, 20, 10, white);
    tile(8);
    canvas.flush();
    EXPECT_EQ(rig.draws() - before, 3u) << "a line between them";

    before = rig.draws();
    tile(0);
    // The new clip sends out the first tile, which was added without it. The second tile waits
    // through the repeated rectangle and goes out when the left edge moves to 2. That leaves
    // nothing pending for clearClip.
    canvas.setClip(1, 1, 50, 50);
    tile(8);
    canvas.setClip(1.0f, 1.0f, 50.0f, 50.0f);
    EXPECT_EQ(rig.draws() - before, 1u) << "the same rectangle again draws nothing";
    canvas.setClip(2, 1, 50, 50);
    EXPECT_EQ(rig.draws() - before, 2u) << "a new rectangle flushes";
    canvas.clearClip();
    canvas.clearClip();
    EXPECT_EQ(rig.draws() - before, 2u);

    before = rig.draws();
    tile(0);
    canvas.drawTile(wall, 0, false, 0, 0, 4, 4, 0, 0, 4, 4, white);
    canvas.beginFrame(GLTestSize::Width, GLTestSize::Height);
    canvas.flush();
    EXPECT_EQ(rig.draws() - before, 0u) << "beginFrame drops undrawn items; style 0 adds none";
}

// Each style over a known background: the blend mode shows in the result.
TEST_F(CanvasGLTest, StylesChooseBlendModesAndTextureVariants) {
    const Rgba background = {100, 150, 200, 255};
    const Rgba texelColour = {200, 100, 50, 128};
    const CanvasColor colour{0.5f, 1.0f, 1.0f, 0.5f};
    auto channel = [](uint8_t value) { return value / 255.0f; };
    // The texel times the colour, per channel.
    auto source = [&](int i, bool white) {
        const float c[4] = {colour.R, colour.G, colour.B, colour.A};
        // Style 4 is expected to ignore the item's colour, so its source is the bare texel.
        return white ? 1.0f * channel(texelColour[size_t(i)]) : c[i] * channel(texelColour[size_t(i)]);
    };
    enum Blend { Opaque, Alpha, Translucent, Modulated, Premultiplied };
    struct Case {
        uint8_t style;
        Blend blend;
        bool colourIgnored;
    };
    const Case cases[] = {{1, Opaque, false},     {3, Translucent, false}, {4, Modulated, true},
                          {5, Premultiplied, false}, {6, Alpha, false},       {9, Alpha, false}};
    CanvasRig rig;
    UTexture* wall = rgbaTexture("Wall", {{2, 2}}, texelColour);
    for (const Case& item : cases) {
        SCOPED_TRACE(int(item.style));
        rig.clearTo(background);
        rig.canvas.drawTile(wall, item.style, false, 10, 10, 8, 8, 0, 0, 2, 2, colour);
        Rgba got = at(rig.frame(), 14, 14);
        for (int i = 0; i < 3; ++i) {
            float s = source(i, item.colourIgnored), a = source(3, item.colourIgnored);
            float d = channel(background[size_t(i)]);
            // Red alone cannot tell the modes apart: source and background are both 100, so Opaque
            // and Alpha agree. Green can: with s = 100 / 255, d = 150 / 255 and a = 0.5 * 128 /
            // 255 = 0.251, Opaque gives 100 and Alpha 137.
            float expected = item.blend == Opaque          ? s
                             : item.blend == Alpha         ? s * a + d * (1 - a)
                             : item.blend == Translucent   ? s + d * (1 - s)
                             : item.blend == Modulated     ? 2 * s * d
                                                           : s + d * (1 - a);
            EXPECT_NEAR(got[size_t(i)], std::lround(std::min(expected, 1.0f) * 255), 2) << i;
        }
    }

    // Untextured style 1 is alpha blended; drawRect with style 2 draws like style 1.
    for (uint8_t style : {1, 2}) {
        SCOPED_TRACE(int(style));
        rig.clearTo(background);
        rig.canvas.drawRect(style, 10, 10, 8, 8, colour);
        Rgba got = at(rig.frame(), 14, 14);
        // For red this is 0.25 + 0.196 = 0.446, or 114.
        EXPECT_NEAR(got[0], std::lround((0.5f * 0.5f + channel(background[0]) * 0.5f) * 255), 2);
        EXPECT_EQ(rig.device.sceneProgram->flags & ShaderFlags::AlphaTest, 0);
    }

    // A masked record (style 1 on a masked texture, style 2 on any palette
    // texture) tests alpha: index 0 leaves the background.
    UTexture* maskedGrate = p8Texture("MaskedGrate", {{2, 1}}, {0, 7}, true);
    UTexture* grate = p8Texture("Grate", {{2, 1}}, {0, 7});
    for (auto [texture, style] : {std::pair{maskedGrate, uint8_t(1)}, std::pair{grate, uint8_t(2)}}) {
        SCOPED_TRACE(int(style));
        rig.clearTo(background);
        // Two texels stretched over eight pixels: index 0 covers columns 10 to 13 and index 7
        // columns 14 to 17, so the probes at 11 and 16 each sit inside one texel.
        rig.canvas.drawTile(texture, style, false, 10, 10, 8, 8, 0, 0, 2, 1, CanvasColor{});
        auto frame = rig.frame();
        EXPECT_NE(rig.device.sceneProgram->flags & ShaderFlags::AlphaTest, 0);
        EXPECT_EQ(at(frame, 11, 14), background);
        Rgba seven = paletteColour(7);
        EXPECT_EQ(at(frame, 16, 14), (Rgba{seven[0], seven[1], seven[2], 255}));
    }
    EXPECT_EQ(rig.device.textureCache->maskedTextures.size(), 1u) << "style 2 used the masked variant";
}

TEST_F(CanvasGLTest, PixelsSnapClipRepeatAndLinesLightTheirRow) {
    CanvasRig rig;
    GLCanvas& canvas = rig.canvas;
    const CanvasColor white;

    // A non-smooth tile at x 10.4, width 20.3: columns 10 to 30.
    canvas.drawRect(1, 10.4f, 5, 20.3f, 4, white);
    auto frame = rig.frame();
    EXPECT_FALSE(lit(frame, 9, 6));
    EXPECT_TRUE(lit(frame, 10, 6));
    EXPECT_TRUE(lit(frame, 30, 6));
    EXPECT_FALSE(lit(frame, 31, 6));

    // A clip keeps drawing inside its rectangle, counted from the top left.
    rig.clearTo({0, 0, 0, 255});
    // The far edges are exclusive: 20 + 30 = 50 and 10 + 20 = 30, so (49, 29) is the last pixel
    // inside. Each of the four dark probes lies one pixel beyond a different side.
    canvas.setClip(20, 10, 30, 20);
    canvas.drawRect(1, 0, 0, GLTestSize::Width, GLTestSize::Height, white);
    frame = rig.frame();
    EXPECT_TRUE(lit(frame, 20, 10));
    EXPECT_TRUE(lit(frame, 49, 29));
    EXPECT_FALSE(lit(frame, 19, 10));
    EXPECT_FALSE(lit(frame, 20, 9));
    EXPECT_FALSE(lit(frame, 50, 29));
    EXPECT_FALSE(lit(frame, 49, 30));
    canvas.clearClip();

    // A tile reaching past its texture repeats it, smooth or not.
    UTexture* stripes = rgbaTexture("Stripes", {{2, 1}}, {255, 255, 255, 255});
    stripes->mips[0].data = {0, 0, 255, 255, 0, 255, 0, 255}; // red, green (stored blue first)
    // With bNoSmooth set, the tile that asks for smoothing must show the same hard stripes, which
    // is why exact colours can be compared in both passes.
    set<uint32_t>(stripes, "bNoSmooth", 1u);
    for (bool smooth : {false, true}) {
        SCOPED_TRACE(smooth);
        rig.clearTo({0, 0, 0, 255});
        // Four texels are asked of a texture two wide, over 16 pixels. Each texel covers four
        // columns, and the pair of colours starts again at column 8.
        canvas.drawTile(stripes, 1, smooth, 0, 40, 16, 4, 0, 0, 4, 1, white);
        frame = rig.frame();
        for (int x = 0; x < 16; ++x) {
            const bool red = (x / 4) % 2 == 0;
            EXPECT_EQ(at(frame, x, 41), red ? (Rgba{255, 0, 0, 255}) : (Rgba{0, 255, 0, 255})) << x;
        }
    }

    // A line from (2, 2) to (12, 2) lights row 2.
    rig.clearTo({0, 0, 0, 255});
    canvas.drawLine(2, 2, 12, 2, white);
    frame = rig.frame();
    // Columns 2 and 12 are left out because OpenGL's line rules treat the end pixels differently
    // from those between.
    for (int x = 3; x < 12; ++x) {
        EXPECT_TRUE(lit(frame, x, 2)) << x;
        EXPECT_FALSE(lit(frame, x, 1)) << x;
        EXPECT_FALSE(lit(frame, x, 3)) << x;
    }
}

TEST_F(CanvasGLTest, UnusableTexturesDrawNothingAndSizesStayPositive) {
    CanvasRig rig;
    GLCanvas& canvas = rig.canvas;
    UTexture* empty = rgbaTexture("Empty", {{4, 4}});
    // The texture keeps its 4 by 4 size but has no pixels to upload, and the tile must be dropped
    // without a draw.
    empty->mips[0].data.clear();
    const uint64_t before = rig.draws();
    canvas.drawTile(empty, 1, false, 0, 0, 4, 4, 0, 0, 4, 4, CanvasColor{});
    canvas.flush();
    EXPECT_EQ(rig.draws(), before);

    // Zero and negative sizes become 1, which keeps later divisions by the size defined.
    canvas.beginFrame(0, -5);
    EXPECT_EQ(canvas.width(), 1.0f);
    EXPECT_EQ(canvas.height(), 1.0f);
    // A clip that is no usable number must still give whole, non-negative values: NaN becomes 0, a
    // width of -4 becomes 0 and a height of 2.5 becomes 3.
    canvas.setClip(std::nanf(""), 1e30f, -4.0f, 2.5f);
    EXPECT_EQ(canvas.clipX, 0);
    EXPECT_EQ(canvas.clipWidth, 0);
    EXPECT_EQ(canvas.clipHeight, 3);
}

} // namespace
} // namespace vc::test
