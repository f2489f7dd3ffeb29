#pragma once

#include <cstddef>
#include <cstdint>

// The 2D drawing surface that text and the script canvas natives draw on: tiles of textures, plain rectangles
// and lines in screen coordinates (origin top left, y down), with a clip rectangle.
namespace vc {

class UFont;
class UTexture;

// Red, green, blue, alpha, nominally 0 to 1; multiplied with the texture colour.
struct CanvasColor {
    float R = 1.0f;
    float G = 1.0f;
    float B = 1.0f;
    float A = 1.0f;
};

// The operations are declared in this order on purpose: the device's canvas,
// the scaled canvas and the test canvases all implement the same slots.
class Canvas2D {
public:
    virtual ~Canvas2D() = default;
    // Size in canvas units.
    virtual float width() const = 0;
    virtual float height() const = 0;
    // Limits later drawing to the rectangle, in canvas units; replaces an earlier clip.
    virtual void setClip(float x, float y, float width, float height) = 0;
    virtual void clearClip() = 0;
    // Draws the texture rectangle (u, v, ul, vl), in texels, stretched over
    // (x, y, width, height). Styles: 0 nothing, 1 normal, 2 masked,
    // 3 translucent, 4 modulated, 5 premultiplied alpha, 6 and above alpha
    // blended. A null texture draws a plain coloured rectangle.
    virtual void drawTile(UTexture* texture, uint8_t style, bool smooth, float x, float y, float width,
                          float height, float u, float v, float ul, float vl, const CanvasColor& color) = 0;
    virtual void drawRect(uint8_t style, float x, float y, float width, float height,
                          const CanvasColor& color) = 0;
    // A one-pixel line.
    virtual void drawLine(float x1, float y1, float x2, float y2, const CanvasColor& color) = 0;
    // Pixels per canvas unit.
    virtual float scale() const = 0;

    // Draws the string glyph by glyph with its first glyph's top-left corner
    // at (x, y); each byte is one character code. Defined with the font code
    // (engine/resources/font_text.cpp): it works through drawTile and scale only.
    void drawText(const UFont* font, size_t length, const char* text, uint8_t style, float x, float y,
                  const CanvasColor& color, float spacing);
    // The same string drawn with TrueType glyphs in place of an interface
    // font's bitmap glyphs; false when that does not apply, and nothing was
    // drawn (engine/resources/truetype_fonts.cpp).
    bool drawTrueTypeText(const UFont* font, size_t length, const char* text, uint8_t style, float x, float y,
                          const CanvasColor& color, float spacing);
};

} // namespace vc
