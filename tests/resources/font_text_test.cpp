/*
 * Measures and draws text with small bitmap fonts: string widths, line height, the tiles each
 * glyph produces and the style they arrive with. The drawing tests go through draw(), which
 * records the calls of one string on a fresh canvas for them to compare.
 */
#include "engine/resources/truetype_fonts.h"
#include "tests/fixtures/bitmap_fonts.h"
#include "tests/fixtures/recording_canvas.h"
#include "tests/resources/resource_fixture.h"

namespace vc::test {
namespace {

class FontText : public ResourceTest {
protected:
    void SetUp() override {
        ResourceTest::SetUp();
        // Runs before each test, so no cached TrueType font carries over from the one before.
        resetTrueTypeFontCache();
    }
    // Draws with spacing 1 at (10, 20) in white.
    std::vector<RecordingCanvas::Call> draw(const UFont* font, const std::string& text, uint8_t style = 1) {
        RecordingCanvas canvas;
        canvas.drawText(font, text.size(), text.data(), style, 10.0f, 20.0f, {}, 1.0f);
        return canvas.calls;
    }
};

TEST_F(FontText, NullFontAndWidths) {
    EXPECT_EQ(UFont::textWidth(nullptr, 2, "AB", 1.0f), 0.0f);
    EXPECT_EQ(UFont::lineHeight(nullptr), 0.0f);
    EXPECT_TRUE(draw(nullptr, "AB").empty());

    UFont* font = makeBitmapFont("Other", "F", {{'A', 5, 9}, {'B', 7, 9}});
    // Each glyph adds its width plus the spacing, the last one included: AB is (5 + 1) + (7 + 1) =
    // 14. Code 0xC8 has no glyph here and adds neither. The literal is split because the B would
    // otherwise be read as another hex digit of the escape.
    const struct {
        std::string text;
        float width;
    } cases[] = {{"AB", 14.0f}, {"A\xC8" "B", 14.0f}, {"", 0.0f}, {"\xC8", 0.0f}, {"BBB", 24.0f}};
    for (const auto& c : cases)
        EXPECT_EQ(UFont::textWidth(font, c.text.size(), c.text.data(), 1.0f), c.width) << c.text;
    EXPECT_TRUE(draw(font, "").empty());
}

TEST_F(FontText, LineHeightFallsBackFromAToTheSpace) {
    EXPECT_EQ(UFont::lineHeight(makeBitmapFont("Other", "Both", {{'A', 5, 9}, {' ', 3, 4}})), 9.0f);
    EXPECT_EQ(UFont::lineHeight(makeBitmapFont("Other", "Space", {{'B', 5, 9}, {' ', 3, 4}})), 4.0f);
    // B is 9 high, but only A and the space are consulted, so the height is 0.
    EXPECT_EQ(UFont::lineHeight(makeBitmapFont("Other", "Neither", {{'B', 5, 9}})), 0.0f);
}

TEST_F(FontText, EachGlyphIsOneTileOfItsTexels) {
    UFont* font = makeBitmapFont("Other", "F", {{'A', 5, 9}, {'B', 0, 9}, {'C', 4, 9}, {200, 6, 8}});
    font->pages['C'].texture = nullptr;
    // Five characters give three tiles, since B and C only move the pen. The last byte must be
    // looked up as 200, not as a negative char.
    const auto calls = draw(font, "ABCA\xC8");
    ASSERT_EQ(calls.size(), 3u);
    const Glyph& a = font->pages['A'].glyphs[0];
    const Glyph& high = font->pages[200].glyphs[0];
    // A at 10; B (width 0) moves by the spacing, C (no page texture) by 4 + 1.
    const struct {
        float x, u, width, height;
    } expected[] = {{10, float(a.X), 5, 9}, {10 + 6 + 1 + 5, float(a.X), 5, 9}, {10 + 6 + 1 + 5 + 6, float(high.X), 6, 8}};
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        const RecordingCanvas::Call& call = calls[i];
        EXPECT_EQ(call.kind, "tile");
        EXPECT_EQ(call.texture, fontPage(*font));
        EXPECT_FALSE(call.smooth);
        EXPECT_EQ(call.x, expected[i].x);
        EXPECT_EQ(call.y, 20.0f);
        EXPECT_EQ(call.width, expected[i].width);
        EXPECT_EQ(call.height, expected[i].height);
        EXPECT_EQ(call.u, expected[i].u);
        EXPECT_EQ(call.v, 0.0f);
        // The texel extent equals the drawn size, so glyphs are not scaled.
        EXPECT_EQ(call.ul, expected[i].width);
        EXPECT_EQ(call.vl, expected[i].height);
    }
}

TEST_F(FontText, NormalTextArrivesMasked) {
    UFont* font = makeBitmapFont("Other", "F", {{'A', 5, 9}});
    // Pairs of the style given and the style recorded; only 1 changes, to 2.
    const std::pair<uint8_t, uint8_t> styles[] = {{1, 2}, {0, 0}, {2, 2}, {3, 3}, {4, 4}};
    for (auto [given, arrives] : styles) {
        const auto calls = draw(font, "A", given);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].style, arrives) << int(given);
    }
}

} // namespace
} // namespace vc::test
