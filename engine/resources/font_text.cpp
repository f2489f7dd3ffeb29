// Measuring and drawing text with a bitmap font.

#include "engine/resources/canvas_2d.h"
#include "engine/resources/resource_classes.h"

namespace vc {

// Spacing is added after the last glyph too: three glyphs of width 8 with spacing 1 measure 27.
// Characters without a glyph add nothing.
float UFont::textWidth(const UFont* font, size_t length, const char* text, float spacing) {
    if (!font || length == 0) return 0.0f;
    float width = 0.0f;
    for (size_t i = 0; i < length; ++i)
        if (const Glyph* glyph = font->glyph(uint8_t(text[i]))) width += float(glyph->width) + spacing;
    return width;
}

float UFont::lineHeight(const UFont* font) {
    if (!font) return 0.0f;
    // The height of 'A' stands for the whole font, with the space as second choice.
    if (const Glyph* glyph = font->glyph('A')) return float(glyph->height);
    if (const Glyph* glyph = font->glyph(' ')) return float(glyph->height);
    return 0.0f;
}

void Canvas2D::drawText(const UFont* font, size_t length, const char* text, uint8_t style, float x, float y,
                        const CanvasColor& color, float spacing) {
    if (!font) return;
    // Tried before the length check, so an empty string reaches it as well.
    if (drawTrueTypeText(font, length, text, style, x, y, color, spacing)) return;
    if (length == 0) return;
    // Normal text keeps the page's transparent texels out.
    const uint8_t drawStyle = style == 1 ? 2 : style;
    for (size_t i = 0; i < length; ++i) {
        UTexture* page = nullptr;
        const Glyph* glyph = font->glyph(uint8_t(text[i]), &page);
        if (!glyph) continue;
        const float width = float(glyph->width);
        const float height = float(glyph->height);
        // A glyph without area or texture draws nothing but still moves the position on.
        if (page && glyph->width > 0 && glyph->height > 0)
            drawTile(page, drawStyle, false, x, y, width, height, float(glyph->X), float(glyph->Y), width, height,
                     color);
        // The same step as in textWidth, so measured and drawn widths agree for bitmap glyphs.
        x += width + spacing;
    }
}

} // namespace vc
