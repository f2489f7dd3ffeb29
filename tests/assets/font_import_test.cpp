/*
 * Runs the font import commands in a sandbox package and checks the UFont objects and log lines
 * they leave. Two routes are covered: a single glyph-grid image that serves 256 character codes,
 * and a text of rectangles with numbered page images. Textures and palettes have the font as their
 * outer, so the tests follow that chain to see that a replaced or failed font takes them along.
 * The source files have to be on disk before the command runs.
 */
#include "editor/assets/font_import.h"

#include "editor/assets/glyph_grid.h"
#include "engine/resources/texture.h"
#include "tests/assets/font_fixture.h"
#include "tests/assets/texture_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vc::test {
namespace {

using namespace compiler;
using Rgba = std::array<uint8_t, 4>;

class FontImportTest : public TextureSandboxTest {
protected:
    // Finds live fonts only, so once a font is replaced this returns its successor.
    UFont* font(const char* name) { return dynamic_cast<UFont*>(find(package, name, "Font")); }

    // Every object whose outer chain reaches the outer.
    static std::vector<UObject*> inside(const UObject* outer) {
        // The climb starts at the object's outer, so the outer itself isn't in the result, and
        // empty slots are skipped. Killed objects are included, which the tests need for looking
        // at what a dropped font held.
        std::vector<UObject*> found;
        for (UObject* object : objects::allObjects())
            for (const UObject* o = object ? object->outer : nullptr; o; o = o->outer)
                if (o == outer) {
                    found.push_back(object);
                    break;
                }
        return found;
    }
};

TEST_F(FontImportTest, GridOfAllCells) {
    const GlyphGridFixture grid = fullGlyphGrid();
    writeBytes(directory / "Fonts/Small.pcx", writePcx(grid.image));
    ASSERT_TRUE(run("FONT IMPORT FILE=Fonts\\Small.pcx")) << log.front();
    UFont* small = font("Small");
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->objectFlags, 0x80004u);
    EXPECT_EQ(small->charsPerPage, 256u);
    ASSERT_EQ(small->pages.size(), 1u);
    const std::vector<Glyph>& glyphs = small->pages[0].glyphs;
    ASSERT_EQ(glyphs.size(), 256u);
    for (size_t code = 0; code < 256; ++code) {
        const uint8_t cell = glyphCellTable()[code];
        const bool none = code < 32 || (code >= 128 && code <= 160) || code == 168;
        EXPECT_EQ(cell == 0 || cell < 32, none) << code;
        // grid.cells begins at cell 32: cell 65 is compared with cells[33]. Codes without a glyph
        // must have a default Glyph, and the ternary keeps them from indexing below the start.
        EXPECT_EQ(glyphs[code], none ? Glyph{} : grid.cells[cell - 32u]) << code;
    }

    UTexture* page = small->pages[0].texture;
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->outer, small);
    EXPECT_EQ(page->objectFlags, 0u);
    EXPECT_TRUE(textureFlag(*page, "bMasked"));
    for (const char* cleared : {"bInvisible", "bTransparent", "bModulate", "bTwoSided"})
        EXPECT_FALSE(textureFlag(*page, cleared)) << cleared;
    // The grid lines are gone from every mip; the glyph ink stays.
    ASSERT_FALSE(page->mips.empty());
    for (const Mip& mip : page->mips)
        EXPECT_EQ(std::count(mip.data.begin(), mip.data.end(), 255), 0);
    // The expected picture is the source with index 255 turned into 0 and nothing else touched, so
    // the cells keep their positions and the glyph rectangles still fit the page.
    std::vector<uint8_t> expected = grid.image.pixels;
    std::replace(expected.begin(), expected.end(), uint8_t(255), uint8_t(0));
    EXPECT_EQ(page->mips[0].data, expected);
    UPalette* palette = paletteProperty(page);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->outer, small);
    const Rgba seven = paletteColor(palette, 7);
    EXPECT_EQ((std::array<uint8_t, 3>{seven[0], seven[1], seven[2]}), (std::array<uint8_t, 3>{7, 248, 49}));

    // Name= names the font; the file's name does otherwise.
    ASSERT_TRUE(run("FONT IMPORT FILE=Fonts\\Small.pcx NAME=Big"));
    ASSERT_NE(font("Big"), nullptr);
    EXPECT_EQ(font("Big")->pages[0].glyphs, glyphs);
    // The path differs in case from Fonts/Small.pcx on disk and must be found all the same;
    // PACKAGE= puts the font into another package than the sandbox's own.
    ASSERT_TRUE(run("NEW FONTFACTORY FILE=fonts/small.PCX PACKAGE=Other"));
    EXPECT_NE(find(objects::findOrCreatePackage(Name("Other")), "small", "Font"), nullptr);
}

TEST_F(FontImportTest, FailuresOfTheGridImport) {
    // Killed objects stay in this list, so an equal count at the end means that a refused import
    // made no object, not that it made one and killed it.
    const size_t before = objects::allObjects().size();
    // In the second line a blank follows FILE= at once; the value reads as empty and is refused
    // like a missing key.
    for (const char* line : {"FONT IMPORT NAME=A", "FONT IMPORT FILE= NAME=A", "NEW FONTFACTORY NAME=A"}) {
        log.clear();
        EXPECT_FALSE(run(line));
        EXPECT_EQ(log, std::vector<std::string>{"Warning: Font import missing FILE="}) << line;
    }
    writeFile(directory / "Bad.pcx", "not an image");
    for (const char* verb : {"FONT IMPORT", "NEW FONTFACTORY", "new  public   fontfactory"}) {
        log.clear();
        EXPECT_FALSE(run(std::string(verb) + " FILE=Bad.pcx NAME=A"));
        ASSERT_EQ(log.size(), 2u) << verb;
        EXPECT_EQ(log[0].rfind("Warning: ", 0), 0u);
        EXPECT_NE(log[0].find("Bad.pcx"), std::string::npos) << log[0];
        // Whichever verb was typed, the second log line names FONT IMPORT and keeps the options.
        EXPECT_EQ(log[1], "Warning: Failed factoring: FONT IMPORT FILE=Bad.pcx NAME=A") << verb;
    }
    EXPECT_EQ(objects::allObjects().size(), before);
}

TEST_F(FontImportTest, AReplacedFontTakesItsPagesAlong) {
    writeBytes(directory / "Small.bmp", writeBmp(fullGlyphGrid().image));
    ASSERT_TRUE(run("FONT IMPORT FILE=Small.bmp"));
    UFont* first = font("Small");
    ASSERT_NE(first, nullptr);
    // Collected before the second import, while the first font is still live; the pointers are
    // read again afterwards, which relies on killed objects staying allocated.
    const std::vector<UObject*> held = inside(first);
    EXPECT_GE(held.size(), 2u);
    ASSERT_TRUE(run("FONT IMPORT FILE=Small.bmp"));
    UFont* second = font("Small");
    ASSERT_NE(second, first);
    EXPECT_TRUE(first->pendingKill);
    for (UObject* object : held)
        EXPECT_TRUE(object->pendingKill) << object->name.toString();
    UTexture* page = second->pages.at(0).texture;
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->pendingKill);
    ASSERT_NE(paletteProperty(page), nullptr);
    EXPECT_FALSE(paletteProperty(page)->pendingKill);
}

TEST_F(FontImportTest, TrueTypeFactoryPages) {
    const FactoryFont source = rasterisedFont(200, 64);
    writeFactoryFont(directory, "Small", source);
    // No FILE= here: NAME=Small leads to Fonts/Small.txt and to the pages Fonts/Small_0.pcx up to
    // Small_3.pcx.
    ASSERT_TRUE(run("NEW TRUETYPEFONTFACTORY NAME=Small CharactersPerPage=64")) << log.front();
    UFont* small = font("Small");
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->objectFlags, 0x80004u);
    EXPECT_EQ(small->charsPerPage, 64u);
    ASSERT_EQ(small->pages.size(), 4u);
    UPalette* shared = paletteProperty(small->pages[0].texture);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->outer, small);
    EXPECT_EQ(shared->objectFlags, 0x4u);
    // 200 glyphs at 64 to a page make three full pages and a last one of 200 - 192 = 8.
    const size_t counts[4] = {64, 64, 64, 8};
    for (size_t n = 0; n < 4; ++n) {
        const FontPage& page = small->pages[n];
        ASSERT_NE(page.texture, nullptr);
        EXPECT_EQ(page.glyphs.size(), counts[n]);
        EXPECT_TRUE(
            std::equal(page.glyphs.begin(), page.glyphs.end(), source.glyphs.begin() + ptrdiff_t(n * 64)));
        EXPECT_EQ(paletteProperty(page.texture), shared);
        EXPECT_EQ(page.texture->outer, small);
        EXPECT_EQ(page.texture->objectFlags, 0u);
        EXPECT_TRUE(textureFlag(*page.texture, "bMasked"));
        ASSERT_EQ(page.texture->mips.size(), 1u);
        EXPECT_EQ(page.texture->mips[0].data, source.pages[n].pixels);
    }
    EXPECT_EQ(paletteColor(shared, 0), (Rgba{0, 0, 0, 0}));
    // Without AntiAlias even half coverage is opaque white; with it, further down, entry 128 is
    // 128 in all four channels.
    EXPECT_EQ(paletteColor(shared, 128), (Rgba{255, 255, 255, 255}));

    // Anti-aliased: a grey ramp with alpha; a second run replaces the font.
    ASSERT_TRUE(run("NEW TRUETYPEFONTFACTORY NAME=Small CharactersPerPage=64 AntiAlias=True"));
    EXPECT_TRUE(small->pendingKill);
    UFont* ramp = font("Small");
    ASSERT_NE(ramp, nullptr);
    UPalette* grey = paletteProperty(ramp->pages.at(0).texture);
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(paletteColor(grey, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(paletteColor(grey, 128), (Rgba{128, 128, 128, 128}));
    EXPECT_EQ(paletteColor(grey, 255), (Rgba{255, 255, 255, 255}));
    EXPECT_TRUE(shared->pendingKill);

    // An empty text file gives a font without pages.
    writeFile(directory / "Fonts/Empty.txt", "");
    // No glyphs means no pages, so no image file has to exist.
    ASSERT_TRUE(run("NEW TRUETYPEFONTFACTORY NAME=Empty"));
    ASSERT_NE(font("Empty"), nullptr);
    EXPECT_TRUE(font("Empty")->pages.empty());
    EXPECT_EQ(fontPagePath("dir", "MediumFont", 12), std::filesystem::path("dir/Fonts/MediumFont_12.pcx"));
    EXPECT_EQ(fontPagePath("dir", "MediumFont", 0), std::filesystem::path("dir/Fonts/MediumFont_0.pcx"));
    EXPECT_EQ(fontTextPath("dir", "MediumFont"), std::filesystem::path("dir/Fonts/MediumFont.txt"));
}

TEST_F(FontImportTest, TrueTypeFactoryFailures) {
    const FactoryFont source = rasterisedFont(200, 64);
    writeFactoryFont(directory, "Small", source);
    const std::string needs = "Warning: TrueTypeFontFactory needs the glyphs of ";
    const size_t before = objects::allObjects().size();
    // A name that could leave the folder is never read, nor is a text above 1 MiB.
    writeFile(directory / "Fonts/Huge.txt", std::string((1u << 20) + 1, ' '));
    // Fonts/../x.txt leads here, so the name ../x isn't refused for want of a file.
    writeFile(directory / "x.txt", "");
    // The first element is a spelled-out pair so that the list's type can be deduced; the others
    // may then be bare braces. CharactersPerPage=0 is refused though Small's files are all
    // present, and a line without NAME= reports the path Fonts/.txt.
    for (auto [line, name] : {std::pair{"NAME=Missing", "Missing"},
                              {"NAME=Small CharactersPerPage=0", "Small"},
                              {"CharactersPerPage=64", ""},
                              {"NAME=Huge", "Huge"},
                              {"NAME=../x", "../x"}}) {
        log.clear();
        EXPECT_FALSE(run(std::string("NEW TRUETYPEFONTFACTORY ") + line));
        EXPECT_EQ(log,
                  std::vector<std::string>{needs + name + " in " +
                                           (directory / "Fonts" / (std::string(name) + ".txt")).string() +
                                           ", font was not created"})
            << line;
    }
    EXPECT_EQ(objects::allObjects().size(), before);
    // Exactly 1 MiB is still read.
    writeFile(directory / "Fonts/Full.txt", std::string(1u << 20, ' '));
    EXPECT_TRUE(run("NEW TRUETYPEFONTFACTORY NAME=Full"));

    // A missing page: the reader's line only; the font and what it made go.
    std::filesystem::remove(directory / "Fonts/Small_3.pcx");
    log.clear();
    EXPECT_FALSE(run("NEW TRUETYPEFONTFACTORY NAME=Small"));
    // Unlike the grid import, this route adds no "Failed factoring" line.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "Warning: Can't open file " + (directory / "Fonts/Small_3.pcx").string());
    // font() skips killed objects, so the list is searched directly; the cast sets the font apart
    // from other objects of that name.
    UFont* dropped = nullptr;
    for (UObject* object : objects::allObjects())
        if (object && object->name == Name("Small") && dynamic_cast<UFont*>(object))
            dropped = dynamic_cast<UFont*>(object);
    ASSERT_NE(dropped, nullptr);
    EXPECT_TRUE(dropped->pendingKill);
    // Pages 0 to 2 were read before Small_3.pcx turned out missing; their three textures and the
    // shared palette make the four objects expected below.
    EXPECT_EQ(dropped->pages.size(), 3u);
    const std::vector<UObject*> held = inside(dropped);
    EXPECT_GE(held.size(), 4u);
    for (UObject* object : held)
        EXPECT_TRUE(object->pendingKill) << object->name.toString();
}

} // namespace
} // namespace vc::test
