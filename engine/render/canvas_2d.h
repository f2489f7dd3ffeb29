#pragma once

#include <cstddef>
#include <cstdint>

// The 2D drawing surface that text and the script canvas natives draw on.
namespace vc {

class UFont;
class UTexture;

// Red, green, blue, alpha, nominally 0 to 1.
struct CanvasColor {
    float R = 1.0f;
    float G = 1.0f;
    float B = 1.0f;
    float A = 1.0f;
};

class Canvas2D {
public:
    virtual ~Canvas2D() = default;

    // Limits later drawing to the rectangle, in canvas units; replaces an earlier clip.
    virtual void setClip(float x, float y, float width, float height) = 0;
    virtual void clearClip() = 0;
    // Draws the texture rectangle (u, v, ul, vl), in texels, stretched over
    // (x, y, width, height). Styles: 1 normal, 2 masked, 3 translucent,
    // 4 modulated, 5 premultiplied alpha.
    virtual void drawTile(UTexture* texture, uint8_t style, bool smooth, float x, float y, float width,
                          float height, float u, float v, float ul, float vl, const CanvasColor& color) = 0;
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
