#pragma once

// Glyph grids: a font page drawn as an 8-bit image in which every glyph sits
// in a cell framed by one-pixel lines of index 255. Import scans the frames;
// export rebuilds frames around a font's glyph rectangles so that a scan
// gives the same rectangles back.

#include "editor/assets/image_files.h"
#include "engine/resources/resource_classes.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vc::compiler {

// A frame's (X, Y) is its top-left border pixel; width and height are the
// interior's size, so the interior is (X + 1, Y + 1, width, height).
struct GlyphFrame {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t width = 0;
    int32_t height = 0;
    friend bool operator==(const GlyphFrame&, const GlyphFrame&) = default;
};

// Character code to grid cell; 0 means the code has no cell. Cells from 32
// up are numbered in the order the scan finds them.
const std::array<uint8_t, 256>& glyphCellTable();

// The 256 glyph rectangles, by character code, of the framed cells found in
// the image (at most 224). Never fails: frames it cannot follow end a band.
std::array<Glyph, 256> parseGlyphGrid(const PalettedImage& image);

// Appends frames around the known cells of the font's rectangles and around
// the missing cells between them, placed in empty columns of the image, so
// that scanning the framed image gives the rectangles back. False when that
// cannot be done, or when a frame would reach outside the image; the list
// may then hold a partial set.
bool reconstructGlyphGrid(const PalettedImage& image, const std::vector<Glyph>& glyphs,
                          std::vector<GlyphFrame>& frames);

// Appends `count` frames exactly filling the span from border column a to
// border column b on the band with top border row r and interior height h,
// separated by the first columns that are empty on the band's rows; or
// appends nothing and returns false.
bool placeGlyphCells(const PalettedImage& image, int32_t a, int32_t b, int32_t r, int32_t h, int32_t count,
                     std::vector<GlyphFrame>& frames);

// False when the rectangle from (x0, y0) to (x1, y1), both inclusive, starts
// before the image or ends past it; else true when every pixel in it is 0 (an
// inverted range holds no pixel and counts as empty).
bool regionIsEmpty(const PalettedImage& image, int64_t x0, int64_t y0, int64_t x1, int64_t y1);

// Sets the border pixels of each frame to 255; pixels outside the image are
// left out.
void drawGlyphFrames(PalettedImage& image, const std::vector<GlyphFrame>& frames);

} // namespace vc::compiler
