/*
 * Checks the way back from imported textures and fonts to source files. Most tests import a
 * fixture file, delete it and then run the same kind of command line through the exporter, so that
 * a file found afterwards must have been written by it. Results are compared with the image
 * writers' bytes, with decoded pixels, or by importing the exported files again. Refusals are
 * checked through the returned value, the exact log and the absence of files. Objects and log are
 * shared within a test, so damage done to a texture or font on purpose lasts until the test
 * restores it.
 */
#include "editor/assets/texture_export.h"

#include "editor/assets/font_import.h"
#include "editor/assets/glyph_grid.h"
#include "tests/assets/font_fixture.h"
#include "tests/assets/texture_fixture.h"

#include <gtest/gtest.h>

namespace vc::test {
namespace {

using namespace compiler;
namespace fs = std::filesystem;

class TextureExportTest : public TextureSandboxTest {
protected:
    // False can mean either that the line is not an export line of this handler or that the export
    // failed; only the log tells the two apart.
    bool exportLine(const std::string& line) { return exportTextureSources(context(), line); }
    // Looks the font up anew on each call, so after a second import it gives the replacement and
    // not the object fetched before.
    UFont* font(const char* name) { return dynamic_cast<UFont*>(find(package, name, "Font")); }

    PalettedImage decoded(const fs::path& file) {
        PalettedImage image;
        // An EXPECT, because the fatal ASSERT forms cannot be used in a function that returns a
        // value. The path is added so that a failure names the file.
        EXPECT_EQ(decodeImageFile(readBytes(file), image), "") << file;
        return image;
    }

    // A 16 × 16 texture of distinct indices imported from the file.
    UTexture* imported(const std::string& file, const char* name) {
        // x + 16 * y runs from 0 to 255 over the 16 × 16 texels, so each index occurs once and a
        // swapped or shifted texel shows.
        writeImage(file, patternImage(16, 16, [](uint32_t x, uint32_t y) { return uint8_t(x + 16 * y); }));
        EXPECT_TRUE(run("TEXTURE IMPORT FILE=" + file));
        // Without this a later check could read the import's own file and pass although nothing
        // was exported.
        fs::remove(directory / file);
        return texture(name);
    }

    // A grid font imported from Fonts/Small.pcx, whose file is then removed.
    UFont* gridFont(const GlyphGridFixture& grid) {
        writeBytes(directory / "Fonts/Small.pcx", writePcx(grid.image));
        EXPECT_TRUE(run("FONT IMPORT FILE=Fonts/Small.pcx"));
        fs::remove(directory / "Fonts/Small.pcx");
        return font("Small");
    }
};

TEST_F(TextureExportTest, TextureFiles) {
    UTexture* sky = imported("Sky.bmp", "Sky");
    ASSERT_NE(sky, nullptr);
    // A copy taken while the texture is intact; it stays the expected picture after the texture is
    // damaged below.
    const PalettedImage image = *textureImage(*sky);
    // The format name is matched in lower case only, unlike the file extension at the end of this
    // test.
    EXPECT_FALSE(exportTextureObject(sky, "PCX", directory / "a.pcx"));
    EXPECT_FALSE(exportTextureObject(nullptr, "bmp", directory / "a.bmp"));
    EXPECT_FALSE(exportTextureObject(paletteProperty(sky), "bmp", directory / "a.bmp"));
    EXPECT_FALSE(fs::exists(directory / "a.pcx") || fs::exists(directory / "a.bmp"));
    ASSERT_TRUE(exportTextureObject(sky, "bmp", directory / "a.bmp"));
    EXPECT_EQ(readBytes(directory / "a.bmp"), writeBmp(image));
    ASSERT_TRUE(exportTextureObject(sky, "pcx", directory / "a.pcx"));
    EXPECT_EQ(readBytes(directory / "a.pcx"), writePcx(image));

    // Compressed or short data is not written.
    set<uint8_t>(sky, "Format", 3);
    EXPECT_FALSE(exportTextureObject(sky, "bmp", directory / "dxt.bmp"));
    // Put back first, so that the next refusal comes from the data alone: 10 bytes where 16 × 16
    // texels need 256.
    set<uint8_t>(sky, "Format", 0);
    sky->mips[0].data.resize(10);
    EXPECT_FALSE(exportTextureObject(sky, "bmp", directory / "short.bmp"));
    sky->mips.clear();
    EXPECT_FALSE(exportTextureObject(sky, "bmp", directory / "none.bmp"));
    EXPECT_FALSE(fs::exists(directory / "dxt.bmp") || fs::exists(directory / "short.bmp") ||
                 fs::exists(directory / "none.bmp"));

    // By the path's extension, in any case; anything else is PCX.
    for (auto [name, bmp] : {std::pair{"b.BMP", true},
                             {"b.png", false},
                             {"b", false},
                             {".bmp", false},
                             {"c.x.bmp", true},
                             {"c.bmp.pcx", false}}) {
        // The standard path rules decide what the extension is: a name that is only .bmp has none,
        // and of several the last counts, so c.x.bmp is BMP and c.bmp.pcx is PCX.
        ASSERT_TRUE(writeImageFile(image, directory / name)) << name;
        EXPECT_EQ(readBytes(directory / name), bmp ? writeBmp(image) : writePcx(image)) << name;
    }
}

TEST_F(TextureExportTest, TextureSources) {
    const PalettedImage sky = *textureImage(*imported("Sky.bmp", "Sky"));
    const PalettedImage upper = *textureImage(*imported("SKY2.BMP", "SKY2"));
    const PalettedImage stone = *textureImage(*imported("Stone.bmp", "Stone"));
    // The import above removed this file, so it is written again with the same pattern. Gem
    // therefore has the same picture as Stone, and its export is compared with that one.
    writeImage("Stone.bmp", patternImage(16, 16, [](uint32_t x, uint32_t y) { return uint8_t(x + 16 * y); }));
    ASSERT_TRUE(run("TEXTURE IMPORT FILE=Stone.bmp NAME=Gem GROUP=Rocks"));
    // Without NAME= the texture is named after the file. Backslashes separate folders, .dat and
    // .png fall back to PCX, and a single step up still lies within the folder that holds the
    // packages.
    for (auto [line, file, bytes] :
         {std::tuple{"TEXTURE IMPORT FILE=Sky.bmp", "Sky.bmp", writeBmp(sky)},
          {"texture import FILE=SKY2.BMP", "SKY2.BMP", writeBmp(upper)},
          {"TEXTURE IMPORT FILE=Textures\\Stone.dat NAME=Stone", "Textures/Stone.dat", writePcx(stone)},
          {"TEXTURE IMPORT FILE=Gem.png NAME=Gem GROUP=Rocks", "Gem.png", writePcx(stone)},
          {"TEXTURE IMPORT FILE=..\\Shared\\Top.pcx NAME=Sky", "../Shared/Top.pcx", writePcx(sky)}}) {
        log.clear();
        EXPECT_TRUE(exportLine(line)) << line;
        EXPECT_TRUE(log.empty()) << line;
        EXPECT_EQ(readBytes(directory / file), bytes) << line;
    }
    // A File= that climbs above the package folders is refused, not written elsewhere.
    log.clear();
    // One step further up than the Shared line above, which was still accepted.
    EXPECT_FALSE(exportLine("TEXTURE IMPORT FILE=../../Top.pcx NAME=Sky"));
    EXPECT_EQ(log, std::vector<std::string>{
                       "Warning: ../../Top.pcx lies outside the folder that holds the packages"});
    // Looks both where the path really leads and where it would end if the steps up were just
    // dropped.
    EXPECT_FALSE(fs::exists(directory.parent_path().parent_path() / "Top.pcx") ||
                 fs::exists(directory / "Top.pcx"));

    // Not this handler's lines.
    for (const char* line : {"TEXTURE NEW NAME=Sky CLASS=Texture USIZE=8 VSIZE=8", "TEXTURE IMPORT NAME=Sky",
                             "NEW PUBLIC FONTFACTORY FILE=Sky.bmp", "AUDIO IMPORT FILE=Sky.wav"}) {
        // Together with the false result, an empty log is what marks a line as somebody else's; a
        // failed export always leaves a message in these tests.
        log.clear();
        EXPECT_FALSE(exportLine(line)) << line;
        EXPECT_TRUE(log.empty()) << line;
    }

    // Missing: "not found" while the package has no file.
    for (const char* line : {"TEXTURE IMPORT FILE=Cloud.bmp", "TEXTURE IMPORT FILE=Sky.bmp GROUP=Nowhere"}) {
        log.clear();
        EXPECT_FALSE(exportLine(line)) << line;
        ASSERT_EQ(log.size(), 1u);
        // The prefix has 17 characters and the ending 10; the name between them is left open, as
        // it differs from line to line.
        EXPECT_EQ(log[0].substr(0, 17), "Warning: texture ");
        EXPECT_EQ(log[0].substr(log[0].size() - 10), " not found");
    }
    // A write that fails is reported with its path.
    fs::create_directories(directory / "Taken.bmp");
    log.clear();
    EXPECT_FALSE(exportLine("TEXTURE IMPORT FILE=Taken.bmp NAME=Sky"));
    EXPECT_EQ(log, std::vector<std::string>{"Warning: cannot write " + (directory / "Taken.bmp").string()});
    // So is a texture whose data gives no image; nothing is written.
    texture("Sky")->mips[0].data.resize(3);
    log.clear();
    EXPECT_FALSE(exportLine("TEXTURE IMPORT FILE=Short.bmp NAME=Sky"));
    EXPECT_EQ(log, std::vector<std::string>{"Warning: cannot write " + (directory / "Short.bmp").string()});
    EXPECT_FALSE(fs::exists(directory / "Short.bmp"));
}

// Only a P8 texture has a source image: the texels of another format read
// as palette indices would make another picture, and the import takes 8-bit
// images only. The file already there stays.
TEST_F(TextureExportTest, TexturesOfOtherFormatsHaveNoSourceImage) {
    UTexture* sky = imported("Sky.bmp", "Sky");
    ASSERT_NE(sky, nullptr);
    const fs::path file = directory / "Sky.bmp";
    // The sizes suit four bytes and half a byte to a texel: 1024 and 128 bytes. The first is more
    // than the 256 bytes a P8 reading needs, so a check of the length alone would let it through;
    // the format has to be looked at.
    for (auto [format, bytes] : {std::pair{uint8_t(5), size_t(16 * 16 * 4)}, {uint8_t(3), size_t(16 * 16 / 2)}}) {
        set<uint8_t>(sky, "Format", format);
        sky->mips[0].data.assign(bytes, 9);
        // Written anew for each format, so that a file emptied or replaced by a failed export is
        // noticed.
        writeFile(file, "old");
        log.clear();
        EXPECT_FALSE(exportLine("TEXTURE IMPORT FILE=Sky.bmp")) << int(format);
        EXPECT_EQ(log, std::vector<std::string>{"Warning: cannot write " + file.string()});
        EXPECT_EQ(readFile(file), "old");
    }
}

TEST_F(TextureExportTest, MissingTexturesOfAPackageWithAFile) {
    UTexture* floor = make<UTexture>("Texture", "Floor");
    // Saving gives the package a file. That is what separates this test from the one above, where
    // a missing texture is simply not found.
    saveAndOpen({floor});
    UObject* saved = objects::findOrCreatePackage(Name("Saved"));
    std::vector<std::string> messages;
    // This context has its own package and its own list of messages; the fixture's log does not
    // see these lines.
    const AssetContext savedContext{saved, directory,
                                    [&](const std::string& line) { messages.push_back(line); }};
    // A name that the package's file does not hold is skipped and counts as success. Floor is in
    // the file, so asking for it in the wrong group or package is an error. Ceiling is skipped
    // even with a group that does not exist.
    for (auto [line, result, message] :
         {std::tuple{"TEXTURE IMPORT FILE=Ceiling.bmp", true, "Skipping texture Ceiling: not in the package"},
          {"TEXTURE IMPORT FILE=Floor.bmp GROUP=Nowhere", false, "Warning: texture Floor not found"},
          {"TEXTURE IMPORT FILE=Ceiling.bmp GROUP=Nowhere", true,
           "Skipping texture Ceiling: not in the package"},
          {"TEXTURE IMPORT FILE=Floor.bmp PACKAGE=Elsewhere", false, "Warning: texture Floor not found"}}) {
        messages.clear();
        EXPECT_EQ(exportTextureSources(savedContext, line), result) << line;
        EXPECT_EQ(messages, std::vector<std::string>{message}) << line;
    }
}

TEST_F(TextureExportTest, GridFontRoundTrip) {
    const GlyphGridFixture grid = fullGlyphGrid();
    UFont* first = gridFont(grid);
    ASSERT_NE(first, nullptr);
    // The page is copied but its texture is still shared through the pointer, so the pixels are
    // copied separately on the next line.
    const FontPage original = first->pages.at(0);
    const std::vector<uint8_t> pixels = original.texture->mips.at(0).data;

    ASSERT_TRUE(exportLine("FONT IMPORT FILE=Fonts/Small.pcx")) << log.front();
    const PalettedImage framed = decoded(directory / "Fonts/Small.pcx");
    // Compares the glyphs found in both images, not the images: the exporter draws frames of its
    // own, which need not match the fixture's pixel for pixel.
    EXPECT_EQ(parseGlyphGrid(framed), parseGlyphGrid(grid.image));
    // The ink is kept; frames are drawn only where the page was transparent.
    ASSERT_EQ(framed.pixels.size(), pixels.size());
    // The one change let through is 0 turning into 255, a frame pixel on an empty spot. A 7 that
    // became 255 fails, and so does a 0 that became 7.
    for (size_t i = 0; i < pixels.size(); ++i)
        if (pixels[i] != 0 || framed.pixels[i] != 255) {
            ASSERT_EQ(framed.pixels[i], pixels[i]) << i;
        }

    // Reads the exported file, as the fixture's was deleted. The new font must be a different
    // object, or the comparisons below would compare a font with itself.
    ASSERT_TRUE(run("FONT IMPORT FILE=Fonts/Small.pcx"));
    UFont* second = font("Small");
    ASSERT_NE(second, first);
    EXPECT_EQ(second->pages.at(0).glyphs, original.glyphs);
    EXPECT_EQ(second->pages.at(0).texture->mips.at(0).data, pixels);
    // NEW FONTFACTORY writes the same file.
    ASSERT_TRUE(exportLine("NEW FONTFACTORY FILE=Copy.bmp NAME=Small"));
    // Pixels are compared and not bytes, because the copy is a BMP and the first file a PCX.
    EXPECT_EQ(decoded(directory / "Copy.bmp").pixels, framed.pixels);
}

TEST_F(TextureExportTest, GridFontsThatCannotBeExported) {
    const GlyphGridFixture grid = fullGlyphGrid();
    const std::string line = "FONT IMPORT FILE=Fonts/Small.pcx";
    // Expects one exact message and no file, so anything that exports successfully in between must
    // delete its file before the next call.
    const auto refused = [&](const std::string& reason) {
        log.clear();
        EXPECT_FALSE(exportLine(line));
        EXPECT_EQ(log, std::vector<std::string>{"Warning: font Small: " + reason});
        EXPECT_FALSE(fs::exists(directory / "Fonts/Small.pcx"));
    };
    refused("not found");
    UFont* small = gridFont(grid);
    ASSERT_NE(small, nullptr);
    // Shares its texture with the font's page. Changes made through kept.texture therefore reach
    // the font, while the glyphs here stay a clean copy to restore from.
    const FontPage kept = small->pages.at(0);

    kept.texture->mips[0].data[5] = 255;
    refused("font texture contains color 255");
    kept.texture->mips[0].data[5] = 0;
    small->pages.push_back(kept);
    refused("font has 2 pages");
    // The count is right this time; the page is refused because it has no texture, under the same
    // wording as a wrong count.
    small->pages.assign(1, FontPage{nullptr, kept.glyphs});
    refused("font has 1 pages");
    small->pages.clear();
    refused("font has 0 pages");
    small->pages.assign(1, kept);
    // Unchanged, it exports.
    ASSERT_TRUE(exportLine(line));
    fs::remove(directory / "Fonts/Small.pcx");

    // Codes sharing a cell with different rectangles.
    small->pages[0].glyphs[162] = Glyph{1, 1, 2, 2};
    refused("reconstructed glyph grid does not rescan identically");
    small->pages[0].glyphs[162] = kept.glyphs[162];

    // Frames that would reach outside the image, and a page without usable data.
    for (const Glyph& outside : {Glyph{0, 5, 3, 3}, Glyph{250, 5, 8, 3}, Glyph{5, 250, 3, 8}}) {
        // Overwrites the same glyph each time. The first starts at 0, with no pixel before it for
        // a frame; the others reach 250 + 8 = 258. All glyphs are restored after the loop.
        small->pages[0].glyphs[33] = outside;
        refused("cannot reconstruct the glyph grid");
    }
    small->pages[0].glyphs = kept.glyphs;
    small->pages[0].texture->mips[0].data.resize(100);
    refused("cannot reconstruct the glyph grid");
}

TEST_F(TextureExportTest, TrueTypeFontRoundTrip) {
    // 100 characters at 64 to a page make two pages, with 64 and 36 characters. The text has one
    // line for each character, hence the count of 100 below.
    const FactoryFont source = rasterisedFont(100, 64);
    writeFactoryFont(directory, "Small", source);
    ASSERT_TRUE(run("NEW TRUETYPEFONTFACTORY NAME=Small CharactersPerPage=64"));
    fs::remove_all(directory / "Fonts");

    ASSERT_TRUE(exportLine("NEW TRUETYPEFONTFACTORY NAME=Small CharactersPerPage=64"));
    EXPECT_EQ(readFile(directory / "Fonts/Small.txt"), source.text);
    EXPECT_EQ(std::count(source.text.begin(), source.text.end(), '\n'), 100);
    for (size_t n = 0; n < 2; ++n)
        EXPECT_EQ(decoded(fontPagePath(directory, "Small", uint32_t(n))).pixels, source.pages[n].pixels) << n;
    // No page beyond the two; a stray third one would mislead whoever reads the folder.
    EXPECT_FALSE(fs::exists(fontPagePath(directory, "Small", 2)));

    // The exported files build the same font again.
    UFont* first = font("Small");
    // Only exported files are left in the folder at this point, so this import proves that they
    // are complete.
    ASSERT_TRUE(run("NEW TRUETYPEFONTFACTORY NAME=Small CharactersPerPage=64"));
    UFont* second = font("Small");
    ASSERT_NE(second, first);
    ASSERT_EQ(second->pages.size(), 2u);
    for (size_t n = 0; n < 2; ++n) {
        EXPECT_EQ(second->pages[n].glyphs, first->pages[n].glyphs);
        EXPECT_EQ(second->pages[n].texture->mips[0].data, first->pages[n].texture->mips[0].data);
    }

    // A page whose data gives no image, or without texture; a name that is no
    // font or could leave the folder.
    second->pages[1].texture->mips[0].data.resize(7);
    // Pages are numbered from 0, so the damaged second page is reported as page 1. Short data and
    // a null texture share one message.
    log.clear();
    EXPECT_FALSE(exportLine("NEW TRUETYPEFONTFACTORY NAME=Small"));
    EXPECT_EQ(log, std::vector<std::string>{"Warning: font Small page 1 has no texture"});
    second->pages[1].texture = nullptr;
    // Names that would climb out of the folder are reported like unknown fonts. Without NAME= the
    // name is empty, which leaves two spaces in the message.
    for (auto [line, message] :
         {std::pair{"NEW TRUETYPEFONTFACTORY NAME=Small", "Warning: font Small page 1 has no texture"},
          {"NEW TRUETYPEFONTFACTORY NAME=Other", "Warning: font Other not found"},
          {"NEW TRUETYPEFONTFACTORY NAME=../x", "Warning: font ../x not found"},
          {"NEW TRUETYPEFONTFACTORY NAME=..", "Warning: font .. not found"},
          {"NEW TRUETYPEFONTFACTORY", "Warning: font  not found"}}) {
        log.clear();
        EXPECT_FALSE(exportLine(line)) << line;
        EXPECT_EQ(log, std::vector<std::string>{message}) << line;
    }
    // From the Fonts folder, ../x would land here; the next check covers the name with its steps
    // dropped.
    EXPECT_FALSE(fs::exists(directory / "x.txt"));
    EXPECT_FALSE(fs::exists(directory / "Fonts/x.txt"));
}

// The files of a font are replaced together or not at all: whatever fails,
// an earlier set stays whole and no page of the new one is left.
TEST_F(TextureExportTest, TrueTypeFontWritesThatFailKeepTheOldFiles) {
    writeFactoryFont(directory, "Small", rasterisedFont(100, 64));
    ASSERT_TRUE(run("NEW TRUETYPEFONTFACTORY NAME=Small CharactersPerPage=64"));
    fs::remove_all(directory / "Fonts");
    // The order matters for the cases below: page 0, page 1, then the text. Blocking an entry
    // behind page 0 tests a failure with other files of the set still at stake.
    const std::vector<fs::path> files{fontPagePath(directory, "Small", 0), fontPagePath(directory, "Small", 1),
                                      fontTextPath(directory, "Small")};
    UTexture* second = font("Small")->pages[1].texture;
    struct Case {
        // Left empty, it equals none of the files, so all three start as ordinary old files.
        fs::path taken; // a folder stands there
        bool textureless;
        std::string message;
    };
    for (const auto& [taken, textureless, message] :
         {Case{files[1], false, "Warning: cannot write " + files[1].string()},
          Case{files[2], false, "Warning: cannot write " + files[2].string()},
          Case{{}, true, "Warning: font Small page 1 has no texture"}}) {
        for (const fs::path& file : files)
            if (file == taken)
                fs::create_directories(file);
            else
                writeFile(file, "old");
        // Set in every pass, so the missing texture of one case cannot carry over to another.
        font("Small")->pages[1].texture = textureless ? nullptr : second;
        log.clear();
        EXPECT_FALSE(exportLine("NEW TRUETYPEFONTFACTORY NAME=Small")) << message;
        EXPECT_EQ(log, std::vector<std::string>{message});
        for (const fs::path& file : files)
            if (file != taken) {
                EXPECT_EQ(readFile(file), "old") << file;
            }
        // Exactly the three entries set up above: neither new pages nor temporary files may
        // remain.
        EXPECT_EQ(std::distance(fs::directory_iterator(directory / "Fonts"), {}), 3) << message;
        fs::remove_all(directory / "Fonts");
    }
    // Where nothing was there before, nothing is left.
    font("Small")->pages[1].texture = second;
    // This time only the text's path is blocked and there are no old pages, so the blocking folder
    // must be the sole entry afterwards.
    fs::create_directories(files[2]);
    EXPECT_FALSE(exportLine("NEW TRUETYPEFONTFACTORY NAME=Small"));
    EXPECT_EQ(std::distance(fs::directory_iterator(directory / "Fonts"), {}), 1);
}

// The font is looked for where the factory of the line puts it: in Package=
// when the line names one (made when missing, as for the other lines); its
// GROUP= is not read, by the factory or here.
TEST_F(TextureExportTest, TrueTypeFontOfAnotherPackage) {
    // 10 and 70 characters give different texts, which is how the checks tell which of the two
    // fonts named Small was exported.
    const FactoryFont mine = rasterisedFont(10, 64), other = rasterisedFont(70, 64);
    writeFactoryFont(directory, "Small", mine);
    ASSERT_TRUE(run("NEW TRUETYPEFONTFACTORY NAME=Small"));
    // Replaces the source files of the first font; that font is already imported and keeps its own
    // glyphs.
    writeFactoryFont(directory, "Small", other);
    ASSERT_TRUE(run("NEW TRUETYPEFONTFACTORY NAME=Small PACKAGE=Other GROUP=Letters"));
    for (auto [line, text] : {std::pair{"NEW TRUETYPEFONTFACTORY NAME=Small", mine.text},
                              {"NEW TRUETYPEFONTFACTORY NAME=Small PACKAGE=Other", other.text},
                              {"NEW TRUETYPEFONTFACTORY NAME=Small PACKAGE=other GROUP=Letters", other.text}}) {
        // Clears the folder, so the text compared below was written by this line and not by the
        // one before.
        fs::remove_all(directory / "Fonts");
        log.clear();
        EXPECT_TRUE(exportLine(line)) << line;
        EXPECT_TRUE(log.empty()) << line;
        EXPECT_EQ(readFile(fontTextPath(directory, "Small")), text) << line;
    }
    log.clear();
    // The context's own package does have a Small, but a named package is the only place searched;
    // there is no falling back.
    EXPECT_FALSE(exportLine("NEW TRUETYPEFONTFACTORY NAME=Small PACKAGE=Elsewhere"));
    EXPECT_EQ(log, std::vector<std::string>{"Warning: font Small not found"});
}

} // namespace
} // namespace vc::test
