#include "editor/assets/glyph_grid.h"

#include "tests/assets/glyph_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace vc::test {
namespace {

using namespace compiler;

// The font rectangles of the cells, set on every code that maps to a cell.
std::vector<Glyph> rectanglesOfCells(const std::vector<std::pair<int, Glyph>>& cells) {
    std::vector<Glyph> glyphs(256);
    for (size_t code = 0; code < 256; ++code)
        for (const auto& [cell, glyph] : cells)
            if (glyphCellTable()[code] == cell) glyphs[code] = glyph;
    return glyphs;
}

TEST(GlyphGrid, ScanFollowsFramesBandByBand) {
    // Three cells on top row 0, the third the tallest; a fourth on the band
    // below, which starts on the third cell's bottom border row 13.
    PalettedImage image = blankImage(32, 32);
    drawFrame(image, 0, 0, 8, 10);
    drawFrame(image, 9, 0, 5, 10);
    drawFrame(image, 15, 0, 8, 12);
    drawFrame(image, 0, 13, 3, 4);
    std::array<Glyph, 256> glyphs = parseGlyphGrid(image);
    EXPECT_EQ(glyphs[32], (Glyph{1, 1, 8, 10}));
    EXPECT_EQ(glyphs[33], (Glyph{10, 1, 5, 10}));
    EXPECT_EQ(glyphs[34], (Glyph{16, 1, 8, 12}));
    EXPECT_EQ(glyphs[35], (Glyph{1, 14, 3, 4}));
    EXPECT_EQ(glyphs[36], Glyph{});

    // A band sought on row 12 instead would have found no cell there.
    image = blankImage(32, 32);
    drawFrame(image, 0, 0, 8, 10);
    drawFrame(image, 9, 0, 5, 12);
    drawFrame(image, 0, 12, 3, 4);
    glyphs = parseGlyphGrid(image);
    EXPECT_EQ(glyphs[34], Glyph{});

    // Nothing of 255: no cell at all.
    for (const Glyph& glyph : parseGlyphGrid(blankImage(16, 16)))
        EXPECT_EQ(glyph, Glyph{});

    // A lone pixel ends its band at once; the cell under it is still found,
    // and so is a cell of zero width (two border columns side by side).
    image = blankImage(16, 16);
    setPixel(image, 5, 0, 255);
    drawFrame(image, 2, 2, 3, 3);
    drawFrame(image, 6, 2, 0, 3);
    glyphs = parseGlyphGrid(image);
    EXPECT_EQ(glyphs[32], (Glyph{3, 3, 3, 3}));
    EXPECT_EQ(glyphs[33], (Glyph{7, 3, 0, 0}));
}

TEST(GlyphGrid, ScanReadsAtMost224Cells) {
    const auto size = [](int n) { return std::pair{2 + n % 3, 3}; };
    const GlyphGridFixture full = glyphGrid(64, 128, 224, size);
    const GlyphGridFixture more = glyphGrid(64, 128, 240, size);
    const std::array<Glyph, 256> glyphs = parseGlyphGrid(more.image);
    EXPECT_EQ(glyphs, parseGlyphGrid(full.image));
    // Codes with cells get them; the last cell, 255, holds the 224th frame.
    for (size_t code = 0; code < 256; ++code) {
        const uint8_t cell = glyphCellTable()[code];
        if (cell >= 32)
            EXPECT_EQ(glyphs[code], full.cells[cell - 32u]) << code;
        else
            EXPECT_EQ(glyphs[code], Glyph{}) << code;
    }
}

TEST(GlyphGrid, CellTable) {
    const std::array<uint8_t, 256>& table = glyphCellTable();
    for (size_t code = 0; code < 128; ++code)
        EXPECT_EQ(table[code], code);
    for (size_t code = 128; code <= 160; ++code)
        EXPECT_EQ(table[code], 0) << code;
    EXPECT_EQ(table[168], 0);
    for (auto [code, cell] : {std::pair{162, 184},
                              {169, 184},
                              {173, 196},
                              {227, 196},
                              {176, 248},
                              {186, 248},
                              {166, 124},
                              {124, 124},
                              {161, 173},
                              {255, 152}})
        EXPECT_EQ(table[size_t(code)], cell) << code;
    std::set<int> used;
    for (uint8_t cell : table)
        if (cell >= 32) used.insert(cell);
    EXPECT_EQ(224 - int(used.size()), 38);
}

TEST(GlyphGrid, ReconstructionNeedsTheSpaceFirst) {
    const PalettedImage image = blankImage(64, 32);
    std::vector<GlyphFrame> frames;
    EXPECT_FALSE(reconstructGlyphGrid(image, rectanglesOfCells({{33, Glyph{5, 1, 3, 3}}}), frames));
    frames.clear();
    // Codes below 32 and zero rectangles make no cell known.
    std::vector<Glyph> glyphs(256);
    glyphs[5] = Glyph{3, 3, 2, 2};
    glyphs[40] = Glyph{0, 0, 7, 7};
    EXPECT_TRUE(reconstructGlyphGrid(image, glyphs, frames));
    EXPECT_TRUE(frames.empty());
}

TEST(GlyphGrid, MissingRunOnOneBandTakesTheFirstEmptyColumns) {
    // Cells 32 and 35 on one band; ink in columns 6 to 9 leaves column 10 as
    // the first empty one after cell 32's right border, column 5.
    PalettedImage image = blankImage(64, 16);
    for (int x = 6; x <= 9; ++x)
        setPixel(image, x, 4, 9);
    const Glyph space{1, 1, 4, 10}, dollar{30, 1, 4, 10};
    std::vector<GlyphFrame> frames;
    ASSERT_TRUE(reconstructGlyphGrid(image, rectanglesOfCells({{32, space}, {35, dollar}}), frames));
    EXPECT_EQ(frames,
              (std::vector<GlyphFrame>{{0, 0, 4, 10}, {5, 0, 4, 10}, {10, 0, 18, 10}, {29, 0, 4, 10}}));
    drawGlyphFrames(image, frames);
    const std::array<Glyph, 256> glyphs = parseGlyphGrid(image);
    EXPECT_EQ(glyphs[32], space);
    EXPECT_EQ(glyphs[33], (Glyph{6, 1, 4, 10}));
    EXPECT_EQ(glyphs[34], (Glyph{11, 1, 18, 10}));
    EXPECT_EQ(glyphs[35], dollar);

    // Ink on the band's top border row leaves no room.
    image = blankImage(64, 16);
    setPixel(image, 20, 0, 9);
    frames.clear();
    EXPECT_FALSE(reconstructGlyphGrid(image, rectanglesOfCells({{32, space}, {35, dollar}}), frames));
    // placeGlyphCells on its own: a span too narrow for its cells appends nothing.
    frames.clear();
    EXPECT_TRUE(placeGlyphCells(blankImage(64, 16), 5, 8, 0, 10, 3, frames));
    EXPECT_EQ(frames, (std::vector<GlyphFrame>{{5, 0, 0, 10}, {6, 0, 0, 10}, {7, 0, 0, 10}}));
    frames.clear();
    EXPECT_FALSE(placeGlyphCells(blankImage(64, 16), 5, 8, 0, 10, 4, frames));
    EXPECT_FALSE(placeGlyphCells(blankImage(64, 16), 5, 8, 0, 15, 1, frames));
    EXPECT_TRUE(frames.empty());
}

TEST(GlyphGrid, MissingRunAcrossTwoBands) {
    // Cell 32 ends band one; cell 35 sits on band two at column 13. The two
    // missing cells go at the start of band two when that has room for both.
    const Glyph space{1, 1, 4, 10}, dollar{13, 12, 4, 8};
    PalettedImage image = blankImage(32, 32);
    for (int y = 12; y <= 19; ++y)
        for (int x = 1; x <= 4; ++x)
            setPixel(image, x, y, 9);
    std::vector<GlyphFrame> frames;
    ASSERT_TRUE(reconstructGlyphGrid(image, rectanglesOfCells({{32, space}, {35, dollar}}), frames));
    EXPECT_EQ(frames, (std::vector<GlyphFrame>{{0, 0, 4, 10}, {0, 11, 4, 8}, {5, 11, 6, 8}, {12, 11, 4, 8}}));

    // Band two inked up to cell 35: one cell ends band one, one starts band two.
    for (int y = 12; y <= 19; ++y)
        for (int x = 1; x <= 11; ++x)
            setPixel(image, x, y, 9);
    frames.clear();
    ASSERT_TRUE(reconstructGlyphGrid(image, rectanglesOfCells({{32, space}, {35, dollar}}), frames));
    EXPECT_EQ(frames,
              (std::vector<GlyphFrame>{{0, 0, 4, 10}, {5, 0, 0, 10}, {0, 11, 11, 8}, {12, 11, 4, 8}}));

    // Cell 35 at the band's left end: both missing cells end band one, in its
    // first empty columns (7 is inked).
    const Glyph left{1, 12, 4, 8};
    image = blankImage(32, 32);
    setPixel(image, 7, 5, 9);
    frames.clear();
    ASSERT_TRUE(reconstructGlyphGrid(image, rectanglesOfCells({{32, space}, {35, left}}), frames));
    EXPECT_EQ(frames, (std::vector<GlyphFrame>{{0, 0, 4, 10}, {5, 0, 0, 10}, {6, 0, 1, 10}, {0, 11, 4, 8}}));
    drawGlyphFrames(image, frames);
    EXPECT_EQ(parseGlyphGrid(image)[35], left);
}

TEST(GlyphGrid, FramesNeverReachOutsideTheImage) {
    // A known glyph at X = 0, or one whose frame passes the right or bottom
    // edge, cannot be framed; nothing is drawn for it.
    const PalettedImage image = blankImage(16, 16);
    for (const Glyph& bad : {Glyph{0, 3, 2, 2}, Glyph{3, 0, 2, 2}, Glyph{12, 3, 4, 2}, Glyph{3, 12, 2, 4},
                             Glyph{3, 3, -2, 2}, Glyph{INT32_MIN, 3, 2, 2}, Glyph{3, 3, INT32_MAX, 2}}) {
        std::vector<GlyphFrame> frames;
        EXPECT_FALSE(reconstructGlyphGrid(image, rectanglesOfCells({{32, bad}}), frames))
            << bad.X << " " << bad.Y;
    }
    // Drawing clips whatever it is given.
    PalettedImage drawn = image;
    drawGlyphFrames(drawn, {{-1, -1, 20, 20}, {14, 14, 5, 5}});
    EXPECT_EQ(drawn.pixels.size(), 256u);
    EXPECT_EQ(drawn.pixels[15 * 16 + 14], 255);
}

} // namespace
} // namespace vc::test
