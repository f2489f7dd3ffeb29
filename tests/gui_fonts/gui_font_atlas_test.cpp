#include "engine/resources/truetype_fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace vc::editor {
namespace {

// The engine's TrueType faces and the GUI's font atlas rasterise with the same
// TrueType code; a binary holding both must still pack the atlas (a second,
// differently configured copy of that code once made the packing divide by zero).
TEST(GuiFontAtlas, PacksBesideTheEngineTrueTypeFaces) {
    TrueTypeFontCache cache;
    cache.loadFaces();
    EXPECT_TRUE(cache.faces[0].usable);
    EXPECT_TRUE(cache.faces[1].usable);

    ImFontAtlas atlas;
    ImFont* font = atlas.AddFontDefault();
    ASSERT_NE(font, nullptr);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    ASSERT_NE(pixels, nullptr);
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    const ImFontGlyph* glyph = font->FindGlyphNoFallback('A');
    ASSERT_NE(glyph, nullptr);
    EXPECT_GT(glyph->X1, glyph->X0);
    EXPECT_GT(glyph->Y1, glyph->Y0);
}

} // namespace
} // namespace vc::editor
