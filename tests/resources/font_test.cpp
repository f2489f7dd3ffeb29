/*
 * Checks how a font finds the glyph of a code, when it hands out and loads the page's texture, and
 * what its serialized form holds. The lookup cases run on fonts filled in memory; the other tests
 * read fonts back from a saved package or from bytes written by hand.
 */
#include "engine/core/registry.h"
#include "tests/resources/resource_fixture.h"

namespace vc::test {
namespace {

// Makes a font of `pages` pages of `glyphs` glyphs each, glyph X = page * 1000 + entry.
void fill(UFont& font, size_t pages, size_t glyphs, uint32_t perPage) {
    font.charsPerPage = perPage;
    font.pages.resize(pages);
    for (size_t p = 0; p < pages; ++p)
        for (size_t e = 0; e < glyphs; ++e)
            font.pages[p].glyphs.push_back({int32_t(p * 1000 + e), 0, 8, 8});
}

TEST(FontGlyphs, LookupByPageAndEntry) {
    struct Case {
        size_t pages, glyphs;
        uint32_t perPage, code;
        int32_t expected; // -1: none
    };
    // With 64 codes a page, code 65 is entry 1 of page 1, so X is 1001, and code 200 would need
    // page 3 of a font that ends at page 2. One page of 256 still answers code 321 with entry 65
    // (321 - 256). No glyph comes back for an entry past a short page, a font without pages or a
    // page size of 0.
    const Case cases[] = {
        {1, 256, 256, 65, 65},   {4, 64, 64, 65, 1001}, {3, 64, 64, 200, -1}, {1, 256, 256, 321, 65},
        {1, 256, 256, 255, 255}, {1, 10, 256, 65, -1},  {0, 0, 256, 65, -1},  {2, 64, 0, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        UFont font;
        fill(font, c.pages, c.glyphs, c.perPage);
        const Glyph* glyph = font.glyph(c.code);
        if (c.expected < 0) {
            EXPECT_EQ(glyph, nullptr);
        } else {
            ASSERT_NE(glyph, nullptr);
            EXPECT_EQ(glyph->X, c.expected);
        }
    }
}

class FontTest : public ResourceTest {};

TEST_F(FontTest, PageTextureIsGivenLoadedOnlyWhenFound) {
    auto* texture = make<UTexture>("Texture", "Page");
    texture->mips.push_back({.USize = 1, .VSize = 1, .data = {3}});
    auto* font = make<UFont>("Font", "Small");
    font->pages.resize(1);
    font->pages[0].texture = texture;
    font->pages[0].glyphs.resize(96);
    font->pages[0].glyphs[65] = {1, 2, 3, 4};
    // The 0 does not survive the round trip: it reads back as 96, the glyph count of the only
    // page.
    font->charsPerPage = 0;
    font->codePairs = {{1, 2}, {0xFFFF, 7}};
    font->codePairsValue = 0x12345678;

    auto* back = RawPackage::loadExport<UFont>(saveAndOpen({font, texture}), 1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->charsPerPage, 96u);
    EXPECT_EQ(back->codePairs, font->codePairs);
    EXPECT_EQ(back->codePairsValue, 0x12345678u);
    UTexture* page = back->pages[0].texture;
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->loaded);

    // A made-up address, only compared and never followed. Code 200 lies past the 96 glyphs, so
    // the failed lookup must leave the argument as it was and the page unloaded.
    auto* untouched = reinterpret_cast<UTexture*>(uintptr_t(0x1234));
    UTexture* given = untouched;
    EXPECT_EQ(back->glyph(200, &given), nullptr);
    EXPECT_EQ(given, untouched);
    EXPECT_FALSE(page->loaded);
    const Glyph* glyph = back->glyph(65, &given);
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->height, 4);
    EXPECT_EQ(given, page);
    EXPECT_TRUE(page->loaded);
    EXPECT_EQ(page->mips.at(0).data, std::vector<uint8_t>{3});
}

TEST_F(FontTest, PageNamingANonTextureHasNoTexture) {
    RawPackage raw(69);
    int32_t palette = raw.add("Palette", "Pal", Bytes().compact(0));
    // In order: one page, its texture reference (here the palette), one glyph of four integers,
    // 256 codes a page, an empty pair list and the pair value.
    int32_t font = raw.add(
        "Font", "F",
        Bytes().compact(1).compact(palette).compact(1).i32(5).i32(6).i32(7).i32(8).u32(256).compact(0).u32(
            0));
    auto* loaded = raw.load<UFont>(font);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->pages.size(), 1u);
    EXPECT_EQ(loaded->pages[0].texture, nullptr);
    UTexture* given = nullptr;
    const Glyph* glyph = loaded->glyph(0, &given);
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->X, 5);
    EXPECT_EQ(given, nullptr);
}

TEST_F(FontTest, PairListOnlyFromVersion69) {
    for (uint16_t version : {68, 69}) {
        SCOPED_TRACE(version);
        RawPackage raw(version);
        Bytes native;
        native.compact(0).u32(64);
        // At 68 the data ends after the page size, and the pair value of the loaded font stays 0.
        if (version > 68) native.compact(0).u32(0xCAFE);
        int32_t index = raw.add("Font", "F", native);
        Linker* linker = raw.install("Fonts" + std::to_string(version));
        // The problem list outlives a single load, so it is emptied to count only this font's
        // problems.
        objects::loadProblems().clear();
        auto* font = RawPackage::loadExport<UFont>(linker, index);
        ASSERT_NE(font, nullptr);
        // The streamed front() is evaluated only when the check fails, that is, when the list has
        // an entry.
        EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
        EXPECT_EQ(font->charsPerPage, 64u);
        EXPECT_EQ(font->codePairsValue, version > 68 ? 0xCAFEu : 0u);
    }
}

} // namespace
} // namespace vc::test
