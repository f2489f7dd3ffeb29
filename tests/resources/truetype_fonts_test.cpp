/*
 * Checks that text in interface fonts is drawn with TrueType glyphs in place of the bitmap ones,
 * and when it is not. A draw first measures the font's bitmap "H" and its character widths,
 * derives a pixel height per face, then takes glyphs from an atlas keyed by face and size. A
 * RecordingCanvas keeps the resulting calls for inspection. A false result from drawTrueTypeText
 * leaves the text to the bitmap path of drawText. The font cache is shared by all tests, so SetUp
 * resets it before TrueType is switched on.
 */
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/resources/texture.h"
#include "engine/resources/truetype_faces.h"
#include "engine/resources/truetype_fonts.h"
#include "tests/fixtures/bitmap_fonts.h"
#include "tests/fixtures/recording_canvas.h"
#include "tests/resources/resource_fixture.h"

#include <cmath>

namespace vc::test {
namespace {

// The faces opened here, apart from the cache, for expected values.
struct ReferenceFace {
    // stb_truetype keeps a pointer to the font data and does not copy it, so the bytes behind data
    // have to outlive this object.
    explicit ReferenceFace(int face) {
        const auto data = trueTypeFaceData(face);
        EXPECT_TRUE(stbtt_InitFont(&info, data.data(), stbtt_GetFontOffsetForIndex(data.data(), 0)));
        int x0, y0, x1, y1;
        // The top edge of the "H" box, in font units above the baseline, is the cap height.
        stbtt_GetCodepointBox(&info, 'H', &x0, &y0, &x1, &y1);
        capHeight = float(y1);
    }
    // Gives unscaled font units; multiplying by pixel height / capHeight turns them into pixels.
    float advanceUnits(int codePoint) const {
        int advance = 0, bearing = 0;
        stbtt_GetCodepointHMetrics(&info, codePoint, &advance, &bearing);
        return float(advance);
    }
    stbtt_fontinfo info{};
    float capHeight = 0;
};

class TrueTypeFonts : public ResourceTest {
protected:
    // The reset comes first and the switch second, as in the tests that reset the cache between
    // their own cases.
    void SetUp() override {
        ResourceTest::SetUp();
        resetTrueTypeFontCache();
        setTrueTypeFonts(true);
    }
    TrueTypeFontCache& cache() { return trueTypeFontCache(); }

    UFont* interfaceFont(const std::string& name = "Tahoma10", int32_t width = 6, const char* package = "UWindowFonts") {
        return makeBitmapFont(package, name, asciiGlyphs(width));
    }
    // Returns true when TrueType has dealt with the text, even if nothing had to be drawn. The
    // scale stays set on the canvas afterwards.
    bool drawTT(UFont* font, const std::string& text, float scale = 2.0f, uint8_t style = 1, float x = 0,
                float y = 0, CanvasColor color = {}) {
        canvas.scaleFactor = scale;
        return canvas.drawTrueTypeText(font, text.size(), text.data(), style, x, y, color, 0.0f);
    }
    // Measures the font (at scale 0, which draws nothing) and fixes its pixel height.
    void setPixelHeight(UFont* font, float height, int face = 0) {
        // The draw must come before the lookup: it creates the fontInfo entry that at() requires,
        // and the measured height is then overwritten.
        EXPECT_FALSE(drawTT(font, "H", 0.0f));
        cache().fontInfo.at(font).pixelHeight[size_t(face)] = height;
    }
    const TrueTypeFontCache::GlyphAtlas& onlyAtlas() {
        EXPECT_EQ(cache().atlases.size(), 1u);
        return *cache().atlases.begin()->second;
    }

    // Calls pile up over several draws, so tests clear them before counting again.
    RecordingCanvas canvas;
};

TEST_F(TrueTypeFonts, AppliesOnlyToInterfaceFontsInTextStyles) {
    UFont* font = interfaceFont();
    // The name is the same as that of the interface font, so the package makes the difference.
    UFont* other = makeBitmapFont("Gameplay", "Tahoma10", asciiGlyphs(6));
    for (uint8_t style : {0, 4, 5})
        EXPECT_FALSE(drawTT(font, "Hi", 2.0f, style)) << int(style);
    EXPECT_FALSE(drawTT(other, "Hi"));
    setTrueTypeFonts(false);
    EXPECT_FALSE(drawTT(font, "Hi"));
    EXPECT_TRUE(canvas.calls.empty());
    // drawText then draws the two bitmap glyphs on the font page.
    canvas.drawText(font, 2, "Hi", 1, 0, 0, {}, 0);
    ASSERT_EQ(canvas.calls.size(), 2u);
    EXPECT_EQ(canvas.calls[0].texture, fontPage(*font));

    setTrueTypeFonts(true);
    canvas.calls.clear();
    // Empty text counts as handled and still builds the atlas, but adds no draw call.
    EXPECT_TRUE(drawTT(font, ""));
    EXPECT_TRUE(canvas.calls.empty());
    EXPECT_EQ(cache().atlases.size(), 1u);
    // Drawn with TrueType, drawText adds no bitmap glyph.
    canvas.drawText(font, 2, "Hi", 1, 0, 0, {}, 0);
    ASSERT_EQ(canvas.calls.size(), 2u);
    EXPECT_EQ(canvas.calls[0].texture, onlyAtlas().texture);
}

TEST_F(TrueTypeFonts, MeasuresTheInkOfH) {
    UFont* font = interfaceFont();
    EXPECT_TRUE(drawTT(font, "H"));
    const TrueTypeFontCache::FontInfo& info = cache().fontInfo.at(font);
    EXPECT_TRUE(info.valid);
    // The ink is 8 rows high and ends 10 rows below the top of the glyph; 10 is also the baseline
    // used when drawing.
    EXPECT_EQ(info.inkHeight, 8);
    EXPECT_EQ(info.inkBottom, 10);
    EXPECT_FALSE(info.bold);

    // Grey ink does not count: invalid, and never decoded again.
    UFont* grey = makeBitmapFont("UWindowFonts", "Grey", asciiGlyphs(6), kGreyIndex);
    // Counts from here, so that the two draws below must cost one decode together: the failed
    // measurement is remembered.
    const uint32_t before = cache().decodes;
    EXPECT_FALSE(drawTT(grey, "H"));
    EXPECT_FALSE(drawTT(grey, "H"));
    EXPECT_FALSE(cache().fontInfo.at(grey).valid);
    EXPECT_EQ(cache().decodes - before, 1u);

    // White texels of alpha 0 are no ink either.
    UFont* clear = interfaceFont("Clear");
    UTexture* page = fontPage(*clear);
    *page->propertyValue(Name("Format"), 0) = uint8_t(TextureFormat::RGBA8);
    std::vector<uint8_t> rgba;
    // Reads the old palette indices while they are still in the mip; the four-byte texels replace
    // them after the loop. The alpha is 0 everywhere, also where the color is white.
    for (uint8_t index : page->mips[0].data) {
        const uint8_t c = index == kInkIndex ? 255 : 0;
        rgba.insert(rgba.end(), {c, c, c, 0});
    }
    page->mips[0].data = rgba;
    EXPECT_FALSE(drawTT(clear, "H"));
    EXPECT_FALSE(cache().fontInfo.at(clear).valid);
}

TEST_F(TrueTypeFonts, InkIsScannedOnlyWhereTheHLiesOnItsPage) {
    // An inkBottom of 0 marks rows where that value is not compared. The ink ends 10 rows down the
    // page and inkBottom counts from the glyph's top, so a glyph starting at -5 gives 15.
    const struct {
        Glyph rect;
        bool valid;
        int32_t inkBottom;
    } cases[] = {
        {{-3, -5, 20, 40}, true, 15},                // cut to the page on every side
        {{0, INT32_MIN, 6, INT32_MAX}, false, 0},    // wholly above the page, reached without a walk there
        {{0, INT32_MIN + 12, 6, INT32_MAX}, true, 0}, // its last rows on the page
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rect.Y);
        UFont* font = interfaceFont("R" + std::to_string(c.rect.Y));
        Glyph& h = font->pages['H'].glyphs[0];
        // X relative to where the inked "H" lies.
        h = {h.X + c.rect.X, c.rect.Y, c.rect.width, c.rect.height};
        // The result is ignored because the measurement alone matters here.
        drawTT(font, "H");
        const TrueTypeFontCache::FontInfo& info = cache().fontInfo.at(font);
        EXPECT_EQ(info.valid, c.valid);
        if (c.inkBottom) {
            EXPECT_EQ(info.inkBottom, c.inkBottom);
        }
        if (c.valid) {
            EXPECT_EQ(info.inkHeight, 8);
        }
    }
}

// The name has to begin with "TahomaB" in upper or lower case. "TahomB" lacks a letter and
// "TahoBB12" differs inside the prefix, so both stay Regular.
TEST_F(TrueTypeFonts, BoldPrefixSelectsTheBoldFace) {
    const struct {
        const char* name;
        int face;
    } cases[] = {{"TahomaB12", 1}, {"tAhOmAb", 1}, {"Tahoma10", 0}, {"TahomB", 0}, {"TahoBB12", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with an empty cache, so that the single atlas belongs to this case; its key
        // begins with the face.
        resetTrueTypeFontCache();
        setTrueTypeFonts(true);
        UFont* font = interfaceFont(c.name, 6, "LadderFonts");
        EXPECT_TRUE(drawTT(font, "H"));
        ASSERT_EQ(cache().atlases.size(), 1u);
        EXPECT_EQ(cache().atlases.begin()->first.first, c.face);
    }
    // An unusable Bold face leaves bold fonts to the Regular one.
    resetTrueTypeFontCache();
    setTrueTypeFonts(true);
    cache().loadFaces();
    // Marks the face after loadFaces has filled it in. The draw must then succeed with face 0.
    cache().faces[1].usable = false;
    EXPECT_TRUE(drawTT(interfaceFont("TahomaB14", 6, "LadderFonts"), "H"));
    ASSERT_EQ(cache().atlases.size(), 1u);
    EXPECT_EQ(cache().atlases.begin()->first.first, 0);
}

TEST_F(TrueTypeFonts, PixelHeightFollowsTheSampleWidthsWithinTwelvePercent) {
    const ReferenceFace face(0);
    for (int32_t width : {2, 5, 6, 7, 30}) {
        SCOPED_TRACE(width);
        UFont* font = interfaceFont("W" + std::to_string(width), width);
        EXPECT_FALSE(drawTT(font, "H", 0.0f));
        // sumB is the width of the 62 sample characters in the bitmap font, 62 x 6 = 372 for width
        // 6. sumT is their TrueType width when the "H" is 8 pixels high, like the bitmap ink.
        float sumB = 0, sumT = 0;
        for (const char* c = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"; *c; ++c) {
            sumB += float(width);
            sumT += face.advanceUnits(*c) * 8.0f / face.capHeight;
        }
        // The ratio adapts the height to the bitmap widths but is held within 12 percent, so 8
        // pixels can become 7.04 at least and 8.96 at most. Widths 2 and 30 reach the two limits.
        const float ratio = std::clamp(sumB / sumT, 0.88f, 1.12f);
        EXPECT_FLOAT_EQ(cache().fontInfo.at(font).pixelHeight[0], 8.0f * ratio);
        if (width == 2) {
            EXPECT_FLOAT_EQ(ratio, 0.88f);
        }
        if (width == 30) {
            EXPECT_FLOAT_EQ(ratio, 1.12f);
        }
    }
}

TEST_F(TrueTypeFonts, SmallSizesFallBackAndEqualSizesShareAnAtlas) {
    UFont* font = interfaceFont();
    // At scale 1 this is 9.5 pixels, which is declined before an atlas is built. At scale 2 it is
    // 19, which is large enough.
    setPixelHeight(font, 9.5f);
    EXPECT_FALSE(drawTT(font, "H", 1.0f));
    EXPECT_TRUE(cache().atlases.empty());
    EXPECT_TRUE(drawTT(font, "H", 2.0f));
    EXPECT_TRUE(drawTT(font, "HH", 2.0f));
    ASSERT_EQ(cache().atlases.size(), 1u);
    // The key stores the size in 64ths of a pixel, so 19 pixels is 1216. Different texts at that
    // size share the atlas.
    EXPECT_EQ(cache().atlases.begin()->first, (std::pair<int32_t, int64_t>{0, 19 * 64}));
}

TEST_F(TrueTypeFonts, AtlasesAreTransientRgbaTextures) {
    UFont* font = interfaceFont();
    UFont* bold = interfaceFont("TahomaB10");
    setPixelHeight(font, 20.0f);
    // 20.01 x 64 is 1280.64, which rounds to 1281, while the Regular face at 20 gives 1280.
    setPixelHeight(bold, 20.01f, 1);
    EXPECT_TRUE(drawTT(font, "H", 1.0f));
    EXPECT_TRUE(drawTT(bold, "H", 1.0f));
    ASSERT_EQ(cache().atlases.size(), 2u);
    const std::pair<std::pair<int32_t, int64_t>, const char*> expected[] = {{{0, 1280}, "TrueTypeAtlas1"},
                                                                            {{1, 1281}, "TrueTypeAtlas2"}};
    for (const auto& [key, name] : expected) {
        SCOPED_TRACE(name);
        UTexture* texture = cache().atlases.at(key)->texture;
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->name.toString(), name);
        EXPECT_EQ(texture->outer, objects::findOrCreatePackage(Name("Transient")));
        EXPECT_EQ(texture->objectFlags, 0x4000u);
        EXPECT_EQ(texture->objectClass, objects::findClass("Engine.Texture"));
        EXPECT_TRUE(texture->loaded);
        EXPECT_EQ(textureFormat(*texture), uint8_t(TextureFormat::RGBA8));
        ASSERT_EQ(texture->mips.size(), 1u);
        const Mip& mip = texture->mips[0];
        EXPECT_EQ(mip.USize, 512u);
        // The sizes are powers of two and the bit fields hold their exponents: 512 goes with 9.
        EXPECT_EQ(1u << mip.UBits, mip.USize);
        EXPECT_EQ(1u << mip.VBits, mip.VSize);
        ASSERT_EQ(mip.data.size(), size_t(mip.USize) * mip.VSize * 4);
        size_t inked = 0;
        for (size_t i = 0; i < mip.data.size(); i += 4) {
            // The four channels are equal: the glyph is white with its color already multiplied by
            // its coverage.
            EXPECT_TRUE(mip.data[i] == mip.data[i + 1] && mip.data[i] == mip.data[i + 2] &&
                        mip.data[i] == mip.data[i + 3])
                << i;
            inked += mip.data[i] != 0;
        }
        // Guards against an atlas that has the right shape but hardly any glyph pixels in it.
        EXPECT_GT(inked, 1000u);
    }
}

TEST_F(TrueTypeFonts, AtlasWidthGrowsWithThePixelSizeUpToTheBound) {
    const ReferenceFace face(0);
    const struct {
        float px;
        int32_t width; // 0: declined, nothing built
    } cases[] = {{10.0f, 256}, {11.0f, 512}, {30.0f, 1024}, {170.0f, 4096}, {171.0f, 0}};
    // A width of 0 doubles as the expected failure: 171 pixels is over the bound, so no atlas may
    // be left behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.px);
        resetTrueTypeFontCache();
        setTrueTypeFonts(true);
        UFont* font = interfaceFont("P" + std::to_string(int(c.px)));
        setPixelHeight(font, c.px);
        canvas.calls.clear();
        EXPECT_EQ(drawTT(font, "H", 1.0f), c.width != 0);
        if (c.width == 0) {
            EXPECT_TRUE(cache().atlases.empty());
            // drawText draws the bitmap glyph instead.
            canvas.drawText(font, 1, "H", 1, 0, 0, {}, 0);
            ASSERT_EQ(canvas.calls.size(), 1u);
            EXPECT_EQ(canvas.calls[0].texture, fontPage(*font));
            continue;
        }
        const TrueTypeFontCache::GlyphAtlas& atlas = onlyAtlas();
        const Mip& mip = atlas.texture->mips.at(0);
        EXPECT_EQ(int32_t(mip.USize), c.width);
        int32_t bottom = 0;
        for (const TrueTypeFontCache::GlyphEntry& entry : atlas.entries) {
            bottom = std::max(bottom, entry.Y + entry.height);
            // Strictly less, so a free column remains at the right of the glyphs.
            EXPECT_LT(entry.X + entry.width, c.width);
        }
        // Together the two checks demand the smallest power of two above the lowest glyph edge. A
        // bottom of 300 needs a height of 512: 512 is greater, and its half, 256, is not.
        EXPECT_GT(int32_t(mip.VSize), bottom);
        EXPECT_LE(int32_t(mip.VSize) / 2, bottom);

        // These codes are control characters or have no character in Windows-1252, so the atlas
        // has no glyph for them.
        for (int code : {129, 141, 143, 144, 157, 0, 10, 31})
            EXPECT_FALSE(atlas.entries[size_t(code)].present) << code;
        // Code 128 is the euro sign in Windows-1252, so its advance is compared with that of
        // U+20AC.
        EXPECT_TRUE(atlas.entries[128].present);
        EXPECT_FLOAT_EQ(atlas.entries[128].advance, face.advanceUnits(0x20AC) * c.px / face.capHeight);
        EXPECT_FLOAT_EQ(atlas.entries['H'].advance, face.advanceUnits('H') * c.px / face.capHeight);
    }
}

TEST_F(TrueTypeFonts, GlyphsSitOnTheBitmapBaselineInTheAtlasTexels) {
    UFont* font = interfaceFont();
    setPixelHeight(font, 12.0f);
    const CanvasColor color{0.5f, 0.25f, 1.0f, 0.5f};
    const struct {
        uint8_t style, drawn;
        // Styles 1 and 2 are both drawn as style 5 with the color multiplied by its alpha: 0.5,
        // 0.25 and 1.0 at alpha 0.5 become 0.25, 0.125 and 0.5. Style 3 passes through unchanged.
        CanvasColor color;
    } styles[] = {{1, 5, {0.25f, 0.125f, 0.5f, 0.5f}}, {2, 5, {0.25f, 0.125f, 0.5f, 0.5f}}, {3, 3, color}};
    for (const auto& s : styles) {
        SCOPED_TRACE(int(s.style));
        canvas.calls.clear();
        ASSERT_TRUE(drawTT(font, "H", 1.5f, s.style, 3.0f, 7.25f, color));
        ASSERT_EQ(canvas.calls.size(), 1u);
        const RecordingCanvas::Call& call = canvas.calls[0];
        const TrueTypeFontCache::GlyphEntry& h = onlyAtlas().entries['H'];
        EXPECT_EQ(call.style, s.drawn);
        EXPECT_EQ(call.color.R, s.color.R);
        EXPECT_EQ(call.color.G, s.color.G);
        EXPECT_EQ(call.color.B, s.color.B);
        EXPECT_EQ(call.color.A, s.color.A);
        EXPECT_FALSE(call.smooth);
        EXPECT_EQ(call.texture, onlyAtlas().texture);
        // The baseline is the bitmap one, 10 below y, rounded to a whole pixel: (7.25 + 10) x 1.5
        // = 25.875 gives 26, and offsetY is added to that.
        EXPECT_NEAR(call.y * 1.5f, roundf((7.25f + 10.0f) * 1.5f) + float(h.offsetY), 1e-4);
        // Dividing by the scale cancels the canvas scaling, so one atlas texel covers one screen
        // pixel.
        EXPECT_FLOAT_EQ(call.width, float(h.width) / 1.5f);
        EXPECT_FLOAT_EQ(call.height, float(h.height) / 1.5f);
        EXPECT_EQ(call.u, float(h.X));
        EXPECT_EQ(call.v, float(h.Y));
        EXPECT_EQ(call.ul, float(h.width));
        EXPECT_EQ(call.vl, float(h.height));
        // Whole pixels from x = 3 (4.5 px), centred in the bitmap width.
        EXPECT_NEAR(call.x * 1.5f, roundf(call.x * 1.5f), 1e-4);
        EXPECT_NEAR(call.x * 1.5f, 4.5f + float(h.offsetX), 6.0f);
    }
}

TEST_F(TrueTypeFonts, WordsStartWhereTheBitmapWordsStart) {
    UFont* font = interfaceFont();
    setPixelHeight(font, 12.0f);
    ASSERT_TRUE(drawTT(font, "a   b", 2.0f, 1, 5.0f));
    // The three spaces add no calls, so the second one is the "b".
    ASSERT_EQ(canvas.calls.size(), 2u);
    // A copy, since the list it comes from is cleared on the next line.
    const RecordingCanvas::Call b = canvas.calls[1];
    canvas.calls.clear();
    // "a" and the three spaces are 6 + 3 × 3 wide in the bitmap font.
    ASSERT_TRUE(drawTT(font, "b", 2.0f, 1, 5.0f + 15.0f));
    ASSERT_EQ(canvas.calls.size(), 1u);
    EXPECT_EQ(canvas.calls[0].x, b.x);

    // Bytes with a bitmap glyph but no atlas entry draw nothing and move by their bitmap width.
    UFont* wide = makeBitmapFont("UWindowFonts", "Wide", [] {
        // Gives codes 129 and 10 a bitmap glyph, which they do not have in the atlas.
        auto glyphs = asciiGlyphs(6);
        glyphs.push_back({129, 6, 12});
        glyphs.push_back({10, 6, 12});
        return glyphs;
    }());
    setPixelHeight(wide, 12.0f);
    canvas.calls.clear();
    ASSERT_TRUE(drawTT(wide, "\x81\n", 2.0f));
    EXPECT_TRUE(canvas.calls.empty());
    // The literal is split because "b" is a hex digit and would otherwise become part of the \x
    // escape.
    ASSERT_TRUE(drawTT(wide, "\x81" "b", 2.0f));
    ASSERT_EQ(canvas.calls.size(), 1u);
    EXPECT_EQ(canvas.calls[0].u, float(onlyAtlas().entries['b'].X));
}

TEST_F(TrueTypeFonts, NarrowRunsAreStretchedAndCentred) {
    const ReferenceFace face(0);
    // A bitmap "l" 10 wide over a TrueType "l" 20 % narrower: px = 10 × cap / (1.25 × advance).
    const float advance = face.advanceUnits('l');
    // The chosen size makes the TrueType "l" advance 10 / 1.25 = 8 pixels.
    const float px = 10.0f * face.capHeight / (1.25f * advance);
    // Sizes below 10 pixels are left to the bitmap font, which would make the rest of the test
    // pointless.
    ASSERT_GE(px, 10.0f);
    auto glyphs = asciiGlyphs(6);
    for (GlyphSpec& g : glyphs)
        if (g.code == 'l') g.width = 10;
    UFont* font = makeBitmapFont("UWindowFonts", "Narrow", glyphs);
    setPixelHeight(font, px);
    ASSERT_TRUE(drawTT(font, "ll", 1.0f));
    ASSERT_EQ(canvas.calls.size(), 2u);
    const TrueTypeFontCache::GlyphEntry& l = onlyAtlas().entries['l'];
    // T is the unstretched run, about 16 pixels, against 20 in the bitmap font. Filling the gap
    // would need a stretch of 1.25, but the limit applied is 1.1.
    const float T = 2.0f * l.advance;
    ASSERT_NEAR(20.0f, 1.25f * T, 0.01f);
    // Stretched by 1.1, the run leaves 0.15 T, half of it before the first glyph.
    const float pen0 = 0.075f * T;
    // With an advance of 8 the margin is 1.2 and half of the glyph's own stretch is 0.4, so the
    // first pen is 1.6, rounded to 2. The second is 1.2 + 8.8 + 0.4 = 10.4, rounded to 10. offsetX
    // is added after rounding.
    EXPECT_EQ(canvas.calls[0].x, roundf(pen0 + 0.05f * l.advance) + float(l.offsetX));
    EXPECT_EQ(canvas.calls[1].x, roundf(pen0 + 1.1f * l.advance + 0.05f * l.advance) + float(l.offsetX));
}

TEST_F(TrueTypeFonts, UndecodablePageFallsBackWithoutThrowing) {
    UFont* font = interfaceFont();
    UTexture* page = fontPage(*font);
    // Enough bytes to pass for data, too few for the decoder.
    *page->propertyValue(Name("Format"), 0) = uint8_t(TextureFormat::DXT1);
    // A 5 x 5 DXT1 mip needs 32 bytes to decode but passes textureHasData from 12, so 20 lies
    // between the two.
    page->mips[0] = {.USize = 5, .VSize = 5, .data = std::vector<uint8_t>(20)};
    ASSERT_TRUE(textureHasData(*page));
    EXPECT_ANY_THROW(decodeMip(*page, 0));
    canvas.scaleFactor = 2.0f;
    // The decoder's exception must be caught while measuring; the font is then marked invalid and
    // both characters come from the bitmap page.
    EXPECT_NO_THROW(canvas.drawText(font, 2, "Hi", 1, 0, 0, {}, 0));
    EXPECT_FALSE(cache().fontInfo.at(font).valid);
    ASSERT_EQ(canvas.calls.size(), 2u);
    EXPECT_EQ(canvas.calls[0].texture, page);
}

TEST_F(TrueTypeFonts, ErasedFontsAndAtlasesAreForgotten) {
    UFont* font = interfaceFont();
    ASSERT_TRUE(drawTT(font, "H"));
    UTexture* atlas = onlyAtlas().texture;
    objects::eraseObjects({atlas});
    // The cache entry outlives its texture, but its pointer is cleared. Later draws with it must
    // decline and not use the erased object.
    EXPECT_EQ(onlyAtlas().texture, nullptr);
    canvas.calls.clear();
    EXPECT_FALSE(drawTT(font, "H"));
    EXPECT_TRUE(canvas.calls.empty());

    objects::eraseObjects({font});
    // Entries are keyed by font pointer, so one left behind could be taken for a later font at the
    // same address.
    EXPECT_TRUE(cache().fontInfo.empty());
}

} // namespace
} // namespace vc::test
